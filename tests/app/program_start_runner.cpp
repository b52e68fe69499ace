// One start of the program's folder without its windows, as a process of its own, so that
// tests can run it as another user, in a read-only folder or beside another instance.
// Usage:
//   program_start_runner start <program folder> <budget in ms>
//     reads the folder and runs the update step; writes "error: <text>", "warning: <text>"
//     and "installed" lines as they apply (line breaks in a text written as " | ").
//   program_start_runner hold <program folder>
//     takes the lock on the program folder, writes "held" (or "not held: <text>") and holds it
//     until its standard input ends.
// The update site and the CA bundle come from the environment.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/Corvane.h"
#include "app/ProgramStart.h"
#include "update/UpdateRecords.h"
#include "update/UpdateSite.h"

namespace {

void WriteLine(const std::string& kind, std::string text)
{
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos;) text.replace(at, 1, " | ");
    std::printf("%s%s\n", kind.c_str(), text.c_str());
    std::fflush(stdout);
}

int Start(long budgetMs)
{
    Corvane model;
    ProgramStart start(UpdateSiteAddress(), "1.0.3");
    start.SetTimeBudget(std::chrono::milliseconds(budgetMs));
    std::string error;
    if (!start.ReadProgramFolder(model, error)) {
        WriteLine("error: ", error);
        return 0;
    }
    std::string warning;
    const bool installed = start.UpdateProgram(warning);
    if (!warning.empty()) WriteLine("warning: ", warning);
    if (installed) WriteLine("installed", "");
    return 0;
}

int Hold()
{
    JournalLock lock;
    std::string error;
    const JournalLock::Taken taken = lock.Take(std::chrono::steady_clock::now() + std::chrono::seconds(60), error);
    WriteLine(taken == JournalLock::Taken::held ? "held" : "not held: ", error);
    while (std::getchar() != EOF) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (!((mode == "start" && argc == 4) || (mode == "hold" && argc == 3))) {
        std::fprintf(stderr, "usage: program_start_runner start <folder> <budget ms> | hold <folder>\n");
        return 2;
    }
    std::filesystem::current_path(argv[2]);
    return mode == "start" ? Start(std::stol(argv[3])) : Hold();
}
