// The undo of an update cut off in its swap: every file of lib/ moved aside as "_old_lib/..."
// and replaced by its new version, then put back from the journal. The undo reads each folder
// once, so its time grows with the number of files, not with their square.

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "update/UpdateRecords.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& text)
{
    std::ofstream(path) << text;
}

// The folder as the swap of count files left it, and the journal that lists them.
UpdateJournal LayOutSwap(int count)
{
    fs::remove_all("lib");
    fs::remove_all("_old_lib");
    fs::create_directory("lib");
    fs::create_directory("_old_lib");
    UpdateJournal journal;
    journal.state = UpdateJournal::State::swapping;
    for (int i = 0; i < count; ++i) {
        const std::string name = "lib/f" + std::to_string(i) + ".so";
        WriteFile(name, "new");
        WriteFile("_old_" + name, "old");
        UpdateJournal::Entry entry;
        entry.name = name;
        entry.replaces = true;
        journal.files.push_back(entry);
    }
    return journal;
}

void BM_UndoOfASwap(benchmark::State& state)
{
    char pattern[] = "/tmp/corvane-undo-bench-XXXXXX";
    const fs::path folder = ::mkdtemp(pattern);
    const fs::path before = fs::current_path();
    fs::current_path(folder);
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        const UpdateJournal journal = LayOutSwap(count);
        state.ResumeTiming();
        const std::vector<NotPutBack> notPutBack = RollBack(journal);
        benchmark::DoNotOptimize(notPutBack);
        if (!notPutBack.empty()) state.SkipWithError("a file was not put back");
    }
    state.counters["files"] = count;
    state.counters["seconds_per_file"] =
        benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    fs::current_path(before);
    fs::remove_all(folder);
}
BENCHMARK(BM_UndoOfASwap)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
