#include "app/ProgramStart.h"

#include <exception>
#include <optional>
#include <stdexcept>
#include <utility>

#include "app/Corvane.h"
#include "update/AppUpdater.h"
#include "update/UpdateRecords.h"

namespace {

// A record's line of the update warning.
std::vector<std::string> WarningLines(const std::vector<std::string>& warnings)
{
    std::vector<std::string> lines;
    for (const std::string& warning : warnings) lines.push_back("Updater Warning: " + warning);
    return lines;
}

}  // namespace

std::string JoinedLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    return text;
}

ProgramStart::ProgramStart(std::string updateSite, std::string version)
    : updateSite(std::move(updateSite)), version(std::move(version)), timeBudget(kUpdateBudget)
{
}

void ProgramStart::SetTimeBudget(std::chrono::milliseconds budget)
{
    timeBudget = budget;
}

bool ProgramStart::ReadProgramFolder(Corvane& model, std::string& error)
{
    // The model never sees half of one version and half of the other: an update cut off part
    // way is put back before the model reads the folder, and another instance's update waits
    // until it has read it.
    JournalLock lock;
    std::string lockError;
    const JournalLock::Taken taken = lock.Take(std::chrono::steady_clock::now() + timeBudget, lockError);
    const bool held = taken == JournalLock::Taken::held;
    if (!held)
        notLocked = LockNotTakenText(taken, lockError, std::chrono::duration_cast<std::chrono::seconds>(timeBudget));
    try {
        if (held) {
            const std::vector<NotPutBack> notPutBack = RecoverInterruptedUpdate(warnings);
            if (!notPutBack.empty()) {
                error = UndoNotFinishedText(notPutBack);
                return false;
            }
        }
        model.Initialize();
        if (held) {
            model.RemoveCutOffSaves();
            model.RemoveCutOffReports();
        }
    } catch (const std::exception& failure) {
        error = failure.what();
        return false;
    } catch (...) {
        error = "Corvane Error: start-up failed";
        return false;
    }
    return true;
}

bool ProgramStart::UpdateProgram(std::string& warning)
{
    std::vector<std::string> lines;
    bool installed = false;
    if (notLocked.empty()) {
        installed = RunUpdater(lines);
    } else {
        lines.push_back(notLocked);
    }
    const std::vector<std::string> recordLines = WarningLines(warnings);
    lines.insert(lines.end(), recordLines.begin(), recordLines.end());
    warning = JoinedLines(lines);
    return installed;
}

// The updater's construction removes what an earlier update left; a failure there is reported
// like the update's own.
bool ProgramStart::RunUpdater(std::vector<std::string>& failures)
{
    std::optional<AppUpdater> updater;
    bool installed = false;
    try {
        updater.emplace(updateSite, version);
        updater->SetTimeBudget(timeBudget);
        installed = updater->CheckForUpdate() && updater->Update();
    } catch (const std::exception& failure) {
        failures.push_back(failure.what());
    } catch (...) {
        failures.push_back("Updater Error: update failed");
    }
    if (updater) warnings.insert(warnings.end(), updater->Warnings().begin(), updater->Warnings().end());
    return installed;
}
