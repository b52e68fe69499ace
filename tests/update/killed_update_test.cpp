#include "update/AppUpdater.h"

#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpsServer.h"
#include "tests/support/UpdateManifest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <vector>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

using corvane_test::FolderTree;
using corvane_test::HttpResponse;
using corvane_test::ScopedChdir;
using corvane_test::ScopedEnv;
using corvane_test::TempDir;
using corvane_test::TestHttpsServer;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

const std::string site = "/app-store/corvane/";
const char* const journalName = "update_journal.txt";
const char* const installedRecord = "update_installed.txt";  // the version an update installed

// The program folder before and after the update. The update lists 24 files: 19 that it
// replaces and 5 that it adds, four of them in folders that do not exist yet. The user's
// own files, one of them where the executable's side copy would go, belong to both.
struct Versions {
    std::vector<std::string> listed;
    std::map<std::string, std::string> newBodies;
    FolderTree before;
    FolderTree after;  // as the next start leaves it: side copies gone, their folders kept, the
                       // version installed recorded
};

std::string Body(const std::string& tag, const std::string& name, std::size_t size)
{
    const std::string line = tag + " " + name + "\n";
    std::string body;
    while (body.size() < size) body += line;
    return body;
}

Versions MakeVersions()
{
    std::vector<std::string> replaced = {"Corvane", "source_model_manifest.xml", "resources/icon.png"};
    for (int i = 0; i < 10; ++i) replaced.push_back("lib/libkyros_" + std::to_string(i) + ".so");
    for (int i = 0; i < 6; ++i) replaced.push_back("SourceData/model_" + std::to_string(i) + ".txt");
    const std::vector<std::string> added = {"lib/libextra.so", "plugins/dose/p_0.dat", "plugins/dose/p_1.dat",
                                            "plugins/dose/p_2.dat", "docs/readme.txt"};
    const FolderTree usersOwn = {{"Preferences.ini", "Plan Path = ./Plans\n"},
                                 {"Plans", "<dir>"},
                                 {"Plans/plan.dcm", "plan"},
                                 {"Reports", "<dir>"},
                                 {"Reports/_old_report.pdf", "report"},
                                 {"_old_Corvane", "the user's own"}};
    Versions v;
    v.before = usersOwn;
    v.after = usersOwn;
    for (const std::string folder : {"lib", "SourceData", "resources"}) {
        v.before[folder] = v.after[folder] = "<dir>";
        v.after["_old_" + folder] = "<dir>";
    }
    for (const char* folder : {"plugins", "plugins/dose", "docs"}) v.after[folder] = "<dir>";
    const auto size = [](const std::string& name) -> std::size_t { return name == "Corvane" ? 65536 : 2048; };
    for (const std::string& name : replaced) v.before[name] = Body("old", name, size(name));
    v.listed = replaced;
    v.listed.insert(v.listed.end(), added.begin(), added.end());
    for (const std::string& name : v.listed) v.newBodies[name] = v.after[name] = Body("new", name, size(name));
    v.after[installedRecord] = "1.1.0\n";
    return v;
}

// What differs between two folders, by name.
std::string Differences(const FolderTree& seen, const FolderTree& wanted)
{
    std::ostringstream text;
    for (const auto& [name, content] : wanted) {
        const auto it = seen.find(name);
        if (it == seen.end())
            text << " missing " << name << ";";
        else if (it->second != content)
            text << " changed " << name << ";";
    }
    for (const auto& entry : seen)
        if (!wanted.count(entry.first)) text << " extra " << entry.first << ";";
    return text.str();
}

// The journal's first line, "" when there is none.
std::string JournalState(const std::string& folder)
{
    std::ifstream in(folder + "/" + journalName);
    std::string line;
    std::getline(in, line);
    return line;
}

// The updater as a process of its own, its output discarded.
// How a process ended, for a failure's message.
std::string StatusText(int status)
{
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

class Runner {
public:
    Runner(const std::string& folder, const std::string& url) : Runner({CORVANE_UPDATE_RUNNER, folder, url}) {}

    // argv[0] is the program; settings are added to (or replace) this process's environment;
    // standard output goes to outputFile and standard error to errorFile when they are given.
    explicit Runner(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& settings = {},
                    const std::string& outputFile = "", const std::string& errorFile = "")
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.empty() ? "/dev/null" : outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.empty() ? "/dev/null" : errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<std::string> argumentTexts = arguments;
        const std::vector<char*> argv = corvane_test::PointersTo(argumentTexts);
        std::vector<std::string> environment = corvane_test::EnvironmentWith(settings);
        const std::vector<char*> envp = corvane_test::PointersTo(environment);
        const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) throw std::runtime_error("cannot start " + arguments[0]);
    }
    ~Runner()
    {
        if (!reaped) {
            Kill();
            Reap();
        }
    }
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // True once it has ended. It is not reaped, so its process id stays its own for Kill.
    bool Ended()
    {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
    }
    void Kill() { kill(pid, SIGKILL); }
    // The wait status.
    int Reap()
    {
        int status = 0;
        waitpid(pid, &status, 0);
        reaped = true;
        return status;
    }

private:
    pid_t pid = -1;
    bool reaped = false;
};

// Sees the updater put a new journal in place (it renames each one over the last) and
// remove it at the end. The state is told by the events themselves, in the order the updater
// writes the journal (prepared, swapping, done, then removed): on a busy machine the watch may
// read them only after the journal has changed again, so the file cannot tell it.
class JournalWatch {
public:
    explicit JournalWatch(const std::string& folder)
    {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_DELETE) < 0)
            throw std::runtime_error("cannot watch " + folder);
    }
    ~JournalWatch() { close(fd); }
    JournalWatch(const JournalWatch&) = delete;
    JournalWatch& operator=(const JournalWatch&) = delete;

    // Waits at most timeout for the journal to change: each state it took since, in order ("" when
    // it was removed); none when it did not change.
    std::vector<std::string> Next(std::chrono::milliseconds timeout)
    {
        static const char* const states[] = {"prepared", "swapping", "done"};
        std::vector<std::string> seen;
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return seen;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string(event->name) == journalName) {
                    if (event->mask & IN_DELETE)
                        seen.push_back("");
                    else if (written < 3)
                        seen.push_back(states[written++]);
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return seen;
    }

    // Waits until the journal has taken a state other than those given, or ended is true.
    void WaitBeyond(const std::set<std::string>& states, const std::function<bool()>& ended)
    {
        while (!ended())
            for (const std::string& state : Next(std::chrono::milliseconds(1)))
                if (!states.count(state)) return;
    }

private:
    int fd = -1;
    int written = 0;  // journals put in place so far
};

void NextStart(const std::string& folder, const std::string& url)
{
    ScopedChdir inFolder{folder};
    AppUpdater start(url, "1.0.3");
}

class KilledUpdate : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.Serve(site + "app_manifest.xml", corvane_test::UpdateManifest("1.1.0", versions.listed));
        for (const auto& [name, body] : versions.newBodies) server.Serve(site + name, body);
    }

    // A program folder of the old version.
    void LayOutOldVersion(const TempDir& folder) const
    {
        ScopedChdir inFolder{folder.Path()};
        corvane_test::LayOutFolder(versions.before);
    }

    struct Timing {
        Seconds whole{0};  // from the start of the process to its end, the longest seen
        Seconds swap{0};   // from the journal saying "swapping" to its removal, the shortest seen
    };

    // Uncut updates, timed; each must end in the new version.
    Timing Measure()
    {
        Timing timing;
        for (int run = 0; run < 3; ++run) {
            TempDir folder{"corvane-killed"};
            LayOutOldVersion(folder);
            JournalWatch watch(folder.Path());
            const auto start = Clock::now();
            Runner runner(folder.Path(), server.BaseUrl());
            Clock::time_point swapping{};
            Clock::time_point removed{};
            while (!runner.Ended()) {
                for (const std::string& state : watch.Next(std::chrono::milliseconds(1))) {
                    if ((state == "swapping" || state == "done") && swapping == Clock::time_point{})
                        swapping = Clock::now();
                    if (state.empty() && removed == Clock::time_point{}) removed = Clock::now();
                }
            }
            const auto end = Clock::now();
            const int status = runner.Reap();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "uncut update " << run;
            EXPECT_TRUE(swapping != Clock::time_point{} && removed > swapping) << "journal not seen in update " << run;
            NextStart(folder.Path(), server.BaseUrl());
            EXPECT_EQ(corvane_test::FolderSnapshot(folder.Path()), versions.after) << "uncut update " << run;
            timing.whole = std::max(timing.whole, Seconds(end - start));
            const Seconds swap(removed - swapping);
            if (run == 0 || swap < timing.swap) timing.swap = swap;
        }
        return timing;
    }

    Versions versions = MakeVersions();
    TempDir serverDir{"corvane-killed-site"};
    TestHttpsServer server{serverDir.Path()};
    ScopedEnv trust{"CORVANE_CA_BUNDLE", server.CaFile()};
};

// 100 updates of 24 files, each killed at a random moment: a third anywhere in the update,
// the rest at a random moment after the journal says the swap has begun. After each, a start
// finds the whole old or the whole new version, and from the old one a further update works.
TEST_F(KilledUpdate, EveryKillLeavesTheWholeOldOrTheWholeNewVersion)
{
    const Timing timing = Measure();
    ASSERT_FALSE(HasFailure());
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    RecordProperty("seed", std::to_string(seed));

    const int runs = 100;
    std::map<std::string, int> landed;  // where the kills landed, by the journal they left
    int cameBackOld = 0;
    int cameBackNew = 0;
    int updatedAgain = 0;
    int failures = 0;
    int run = 0;
    for (; run < runs && failures < 3; ++run) {
        TempDir folder{"corvane-killed"};
        LayOutOldVersion(folder);
        const bool anyMoment = run % 3 == 0;
        const Seconds delay(std::uniform_real_distribution<double>(
            0, anyMoment ? 1.1 * timing.whole.count() : timing.swap.count())(random));

        std::string state;
        bool endedFirst = false;
        {
            JournalWatch watch(folder.Path());
            Runner runner(folder.Path(), server.BaseUrl());
            if (!anyMoment) watch.WaitBeyond({"prepared"}, [&] { return runner.Ended(); });
            // Waited out on the clock: a sleep would overshoot the shortest delays.
            for (const auto until = Clock::now() + delay; Clock::now() < until;) {
            }
            endedFirst = runner.Ended();
            runner.Kill();
            runner.Reap();
            state = JournalState(folder.Path());
        }

        NextStart(folder.Path(), server.BaseUrl());
        FolderTree seen = corvane_test::FolderSnapshot(folder.Path());
        seen.erase("app.xml");  // a check cut off after the manifest arrived; the next check replaces it
        const bool isOld = seen == versions.before;
        const bool isNew = seen == versions.after;
        landed[endedFirst ? "after the update ended"
               : state == "swapping" ? "inside the swap"
               : state == "done" || (state.empty() && isNew) ? "after the swap"
                                                              : "before the swap"]++;
        if (!isOld && !isNew) {
            ++failures;
            ADD_FAILURE() << "run " << run << " (seed " << seed << ", journal \"" << state
                          << "\") left a mix; against the old version:" << Differences(seen, versions.before)
                          << " against the new version:" << Differences(seen, versions.after);
            continue;
        }
        isOld ? ++cameBackOld : ++cameBackNew;
        // That the next start may update again is shown on the first dozen put back from inside the swap.
        if (isOld && state == "swapping" && ++updatedAgain <= 12) {
            ScopedChdir inFolder{folder.Path()};
            AppUpdater updater(server.BaseUrl(), "1.0.3");
            EXPECT_TRUE(updater.CheckForUpdate() && updater.Update()) << "run " << run;
            NextStart(folder.Path(), server.BaseUrl());
            EXPECT_EQ(corvane_test::FolderSnapshot(folder.Path()), versions.after) << "run " << run;
        }
    }

    std::ostringstream summary;
    summary << run << " killed updates (seed " << seed << "):";
    for (const auto& [where, count] : landed) summary << " " << count << " " << where << ";";
    summary << " " << cameBackOld << " came back as the old version, " << cameBackNew << " as the new";
    std::cout << summary.str() << std::endl;
    RecordProperty("summary", summary.str());
    EXPECT_GE(landed["inside the swap"], runs / 10) << "too few kills inside the swap to show anything";
}


// A program folder the real program starts in, before and after the update: the shipped
// source model manifest and data files (the new release's data files with CR LF line ends,
// which the reader takes alike, and its manifest with a comment of its own), an executable,
// libraries, and files that the update adds. The user's own files belong to both.
Versions MakeProgramVersions()
{
    namespace fs = std::filesystem;
    const fs::path shipped = fs::path(CORVANE_SOURCE_DIR) / "resources";
    const auto shippedFile = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const auto crlf = [](const std::string& text) {
        std::string converted;
        for (char c : text) converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return converted;
    };
    Versions v;
    v.before = {{"Preferences.ini", "Plan Path = ./Plans\nReport Path = ./Reports\nPass Fail Threshold = 5\n"},
                {"Plans", "<dir>"},
                {"Plans/plan.dcm", "plan"},
                {"Reports", "<dir>"},
                {"Reports/x.pdf", "report"},
                {"_old_Corvane", "the user's own"},
                {"SourceData", "<dir>"},
                {"lib", "<dir>"}};
    v.after = v.before;
    for (const char* folder : {"_old_SourceData", "_old_lib", "plugins", "docs"}) v.after[folder] = "<dir>";
    std::vector<std::string> replaced = {"Corvane", "source_model_manifest.xml"};
    const std::string manifest = shippedFile(shipped / "source_model_manifest.xml");
    v.before["source_model_manifest.xml"] = manifest;
    v.after["source_model_manifest.xml"] = manifest + "<!-- release 1.1.0 -->\n";
    for (const auto& entry : fs::directory_iterator(shipped / "SourceData")) {
        const std::string name = "SourceData/" + entry.path().filename().string();
        replaced.push_back(name);
        v.before[name] = shippedFile(entry.path());
        v.after[name] = crlf(v.before[name]);
    }
    for (int i = 0; i < 6; ++i) replaced.push_back("lib/libkyros_" + std::to_string(i) + ".so");
    for (const std::string& name : replaced)
        if (!v.before.count(name)) {
            v.before[name] = Body("old", name, name == "Corvane" ? 65536 : 2048);
            v.after[name] = Body("new", name, name == "Corvane" ? 65536 : 2048);
        }
    v.listed = replaced;
    for (const std::string name : {"lib/libextra.so", "plugins/p_0.dat", "docs/readme.txt"}) {
        v.listed.push_back(name);
        v.after[name] = Body("new", name, 2048);
    }
    for (const std::string& name : v.listed) v.newBodies[name] = v.after[name];
    v.after[installedRecord] = "1.1.0\n";
    return v;
}

// Every kill of an update, at every step of its work in the program folder, at random moments
// of its downloads, and at every step of the next start's undo, is followed by a start of the
// real program (its application object's OnInit, in a process of its own). Each start must
// open the main window on the whole old or the whole new version, with no file missing and
// the user's files unchanged.
class KilledUpdateThenStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (!display || !*display) GTEST_SKIP() << "no display for the program's start; run under xvfb-run";
        server.Serve(site + "app_manifest.xml", corvane_test::UpdateManifest("1.1.0", versions.listed));
        for (const auto& [name, body] : versions.newBodies) server.Serve(site + name, body);
        // The starts after a kill ask a site that has no update, so that each shows the folder
        // as the kill and the undo left it.
        quietServer.Serve(site + "app_manifest.xml", corvane_test::UpdateManifest("1.0.3", {}));
    }

    void LayOut(const TempDir& folder) const
    {
        ScopedChdir inFolder{folder.Path()};
        corvane_test::LayOutFolder(versions.before);
    }

    static std::map<std::string, std::string> KillAt(long step, bool after)
    {
        if (step == 0) return {};
        return {{"LD_PRELOAD", CORVANE_KILL_AT_STEP},
                {"CORVANE_KILL_AT_STEP", std::to_string(step)},
                {"CORVANE_KILL_AFTER_STEP", after ? "1" : "0"}};
    }

    // The update step, killed at the given step (0: not killed); true when it was killed.
    bool KilledUpdater(const TempDir& folder, long step, bool after)
    {
        Runner runner({CORVANE_UPDATE_RUNNER, folder.Path(), server.BaseUrl()}, KillAt(step, after));
        const int status = runner.Reap();
        return WIFSIGNALED(status);
    }

    // A start of the program, killed at the given step (0: not killed): its wait status, its
    // boxes in boxes, and what it wrote to standard error in errors.
    int Start(const TempDir& folder, long step, bool after, std::string& boxes, std::string* errors = nullptr)
    {
        std::map<std::string, std::string> settings = KillAt(step, after);
        settings["CORVANE_UPDATE_URL"] = quietServer.BaseUrl();
        settings["CORVANE_CA_BUNDLE"] = quietServer.CaFile();
        const std::string output = logs.Path() + "/start.txt";
        const std::string errorOutput = logs.Path() + "/start-errors.txt";
        Runner runner({CORVANE_START_RUNNER, folder.Path()}, settings, output, errorOutput);
        const int status = runner.Reap();
        boxes = corvane_test::ReadFileBytes(output);
        if (errors) *errors = corvane_test::ReadFileBytes(errorOutput);
        return status;
    }

    // The next start after a kill, and what it found.
    void StartAndCheck(const TempDir& folder, const std::string& what)
    {
        ++kills;
        std::string boxes;
        std::string errors;
        const int status = Start(folder, 0, false, boxes, &errors);
        const bool opened = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        const FolderTree seen = corvane_test::FolderSnapshot(folder.Path());
        const bool isOld = seen == versions.before;
        const bool isNew = seen == versions.after;
        bool missing = false;
        bool usersChanged = false;
        for (const auto& [name, content] : versions.before) {
            const auto it = seen.find(name);
            missing = missing || it == seen.end();
            const bool usersOwn = name.rfind("Preferences.ini", 0) == 0 || name.rfind("Plans", 0) == 0 ||
                                  name.rfind("Reports", 0) == 0 || name == "_old_Corvane";
            usersChanged = usersChanged || (usersOwn && (it == seen.end() || it->second != content));
        }
        failedStarts += !opened;
        mixed += !isOld && !isNew;
        filesMissing += missing;
        usersFilesChanged += usersChanged;
        startsWithABox += !boxes.empty();
        isOld ? ++cameBackOld : isNew ? ++cameBackNew : 0;
        if (!opened || (!isOld && !isNew) || missing || usersChanged)
            ADD_FAILURE() << what << ": the start " << (opened ? "opened the main window" : "failed") << " ("
                          << StatusText(status) << "; " << boxes << errors << ")" << "; against the old version:" << Differences(seen, versions.before)
                          << " against the new version:" << Differences(seen, versions.after);
    }

    Versions versions = MakeProgramVersions();
    TempDir serverDir{"corvane-killed-site"};
    TestHttpsServer server{serverDir.Path()};
    TempDir quietDir{"corvane-quiet-site"};
    TestHttpsServer quietServer{quietDir.Path()};
    ScopedEnv trust{"CORVANE_CA_BUNDLE", server.CaFile()};
    TempDir logs{"corvane-killed-logs"};

    int kills = 0;
    int failedStarts = 0;
    int mixed = 0;
    int filesMissing = 0;
    int usersFilesChanged = 0;
    int startsWithABox = 0;
    int cameBackOld = 0;
    int cameBackNew = 0;
};

TEST_F(KilledUpdateThenStart, EveryKillIsFollowedByAStartThatOpensTheWholeOldOrNewVersion)
{
    // Every step of the update, the process killed just before it and just after it.
    std::vector<std::pair<long, bool>> insideTheSwap;
    std::map<std::string, int> landed;
    long steps = 0;
    for (long step = 1; step < 400; ++step) {
        bool anyKilled = false;
        for (const bool after : {false, true}) {
            TempDir folder{"corvane-killed"};
            LayOut(folder);
            const bool killed = KilledUpdater(folder, step, after);
            anyKilled = anyKilled || killed;
            if (!killed) continue;
            const std::string state = JournalState(folder.Path());
            if (state == "swapping") insideTheSwap.push_back({step, after});
            landed["update step, journal \"" + state + "\""]++;
            StartAndCheck(folder, "update killed " + std::string(after ? "after" : "before") + " step " +
                                      std::to_string(step) + " (journal \"" + state + "\")");
        }
        if (!anyKilled) break;
        steps = step;
        if (HasFailure() && failedStarts + mixed + filesMissing + usersFilesChanged > 5) break;
    }
    ASSERT_GE(insideTheSwap.size(), 2u) << "no kill inside the swap";

    // Random moments of the downloads: after the journal says "prepared", before "swapping".
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    RecordProperty("seed", std::to_string(seed));
    Seconds downloads{0};
    {
        TempDir folder{"corvane-killed"};
        LayOut(folder);
        JournalWatch watch(folder.Path());
        Runner runner({CORVANE_UPDATE_RUNNER, folder.Path(), server.BaseUrl()});
        Clock::time_point prepared{};
        while (!runner.Ended()) {
            for (const std::string& state : watch.Next(std::chrono::milliseconds(1))) {
                if (state == "prepared" && prepared == Clock::time_point{}) prepared = Clock::now();
                if (state == "swapping" && prepared != Clock::time_point{}) downloads = Clock::now() - prepared;
            }
        }
        runner.Reap();
    }
    ASSERT_GT(downloads.count(), 0) << "the downloads were not seen";
    for (int run = 0; run < 30; ++run) {
        TempDir folder{"corvane-killed"};
        LayOut(folder);
        {
            JournalWatch watch(folder.Path());
            Runner runner({CORVANE_UPDATE_RUNNER, folder.Path(), server.BaseUrl()});
            watch.WaitBeyond({}, [&] { return runner.Ended(); });
            const Seconds delay(std::uniform_real_distribution<double>(0, downloads.count())(random));
            for (const auto until = Clock::now() + delay; Clock::now() < until;) {
            }
            runner.Kill();
            runner.Reap();
        }
        const std::string state = JournalState(folder.Path());
        landed[state == "prepared" ? "downloads" : "download kill landed at journal \"" + state + "\""]++;
        StartAndCheck(folder, "update killed during its downloads (seed " + std::to_string(seed) + ")");
    }

    // Every step of the undo, the start killed just before it, after kills early, midway and
    // late in the swap.
    int undoSteps = 0;
    for (const std::size_t index : {std::size_t{0}, insideTheSwap.size() / 2, insideTheSwap.size() - 1}) {
        const auto [updateStep, updateAfter] = insideTheSwap[index];
        for (long step = 1; step < 200; ++step) {
            TempDir folder{"corvane-killed"};
            LayOut(folder);
            ASSERT_TRUE(KilledUpdater(folder, updateStep, updateAfter));
            std::string boxes;
            const int status = Start(folder, step, false, boxes);
            if (!WIFSIGNALED(status)) break;
            const bool journalLeft = !JournalState(folder.Path()).empty();
            StartAndCheck(folder, "update killed at step " + std::to_string(updateStep) +
                                      ", its undo killed before step " + std::to_string(step));
            if (!journalLeft) {
                landed["start, after the undo"]++;
                break;
            }
            landed["start, inside the undo"]++;
            ++undoSteps;
        }
    }

    std::ostringstream summary;
    summary << kills << " kills, each followed by a start (" << steps << " steps of the update, seed " << seed
            << "):";
    for (const auto& [where, count] : landed) summary << " " << count << " " << where << ";";
    summary << " starts that failed " << failedStarts << ", folders left mixed " << mixed << ", with files missing "
            << filesMissing << ", with the user's files changed " << usersFilesChanged << "; " << cameBackOld
            << " old, " << cameBackNew << " new, " << startsWithABox << " starts showed a box";
    std::cout << summary.str() << std::endl;
    RecordProperty("summary", summary.str());
    EXPECT_GE(kills, 100);
    EXPECT_GT(undoSteps, 0);
    EXPECT_EQ(failedStarts, 0);
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(filesMissing, 0);
    EXPECT_EQ(usersFilesChanged, 0);
}

// Sees temporary download files removed from the folders watched.
class DownloadRemovals {
public:
    explicit DownloadRemovals(const std::vector<std::string>& folders)
    {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) throw std::runtime_error("cannot watch");
        for (const std::string& folder : folders)
            if (inotify_add_watch(fd, folder.c_str(), IN_DELETE) < 0) throw std::runtime_error("cannot watch " + folder);
    }
    ~DownloadRemovals() { close(fd); }
    DownloadRemovals(const DownloadRemovals&) = delete;
    DownloadRemovals& operator=(const DownloadRemovals&) = delete;

    // The names of those removed so far.
    std::vector<std::string> Seen()
    {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len > 0 && std::string(event->name).find(".download-") != std::string::npos)
                    removed.push_back(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return removed;
    }

private:
    int fd = -1;
    std::vector<std::string> removed;
};

// Two starts of the real program in one program folder while the site offers an update, the
// second started at a random moment of the first's start, its update included. Only one
// instance at a time undoes, cleans up or updates: one of them installs the update, the other
// waits for it and then says that the update did not take (both report version 1.0.3), and
// neither removes a download of the other. Neither abandons a download of its own here, so any
// download that vanishes was removed by the other.
class TwoStarts : public KilledUpdateThenStart {
protected:
    struct Pair {
        int installed = 0;
        int warned = 0;
        std::vector<std::string> removed;
        std::string boxes;
        Seconds first{0};
    };

    // The two starts, the second delay after the first.
    Pair Run(const TempDir& folder, Seconds delay)
    {
        const std::map<std::string, std::string> settings = {{"CORVANE_UPDATE_URL", server.BaseUrl()},
                                                             {"CORVANE_CA_BUNDLE", server.CaFile()}};
        const std::string firstOutput = logs.Path() + "/first.txt";
        const std::string secondOutput = logs.Path() + "/second.txt";
        const std::string firstErrors = logs.Path() + "/first-errors.txt";
        const std::string secondErrors = logs.Path() + "/second-errors.txt";
        DownloadRemovals removals({folder.Path(), folder.Path() + "/lib", folder.Path() + "/SourceData"});
        Pair pair;
        int statuses[2] = {0, 0};
        {
            const auto start = Clock::now();
            Runner first({CORVANE_START_RUNNER, folder.Path()}, settings, firstOutput, firstErrors);
            for (const auto until = start + delay; Clock::now() < until && !first.Ended();) {
            }
            std::optional<Runner> second;
            if (delay.count() > 0)
                second.emplace(std::vector<std::string>{CORVANE_START_RUNNER, folder.Path()}, settings, secondOutput,
                               secondErrors);
            statuses[0] = first.Reap();
            pair.first = Clock::now() - start;
            if (second) statuses[1] = second->Reap();
        }
        pair.removed = removals.Seen();
        const std::string installedBox =
            "box Corvane Software Update: Software update downloaded sucessfully, restarting app.\n";
        const std::string warnedBox =
            "box Updater Warning: Updater Warning: the update to version 1.1.0 did not take: the program still "
            "reports version 1.0.3. The update is not installed again; start-up goes on with the program as it is.\n";
        for (int i = 0; i < (delay.count() > 0 ? 2 : 1); ++i) {
            const std::string boxes = corvane_test::ReadFileBytes(i == 0 ? firstOutput : secondOutput);
            pair.boxes += (i == 0 ? "first (" : "; second (") + StatusText(statuses[i]) + "): " + boxes +
                          corvane_test::ReadFileBytes(i == 0 ? firstErrors : secondErrors);
            const bool exited = WIFEXITED(statuses[i]);
            pair.installed += exited && WEXITSTATUS(statuses[i]) == 3 && boxes == installedBox;
            pair.warned += exited && WEXITSTATUS(statuses[i]) == 0 && boxes == warnedBox;
        }
        return pair;
    }

    // What the next start leaves: the side copies of the update go.
    FolderTree AfterTheNextStart(const TempDir& folder)
    {
        ScopedChdir inFolder{folder.Path()};
        {
            AppUpdater nextStart(quietServer.BaseUrl(), "1.0.3");
        }
        return corvane_test::FolderSnapshot(folder.Path());
    }
};

TEST_F(TwoStarts, EachOfFiftyPairsInstallsTheUpdateOnceAndKeepsTheOthersDownloads)
{
    // One file comes slowly, so that the first start's downloads take a second.
    HttpResponse slow{200, versions.newBodies.at("lib/libkyros_0.so"), {}};
    slow.trickleMilliseconds = 10;
    slow.trickleBytes = 20;
    server.Serve(site + "lib/libkyros_0.so", slow);
    Seconds alone{0};
    {
        TempDir folder{"corvane-two-starts"};
        LayOut(folder);
        const Pair pair = Run(folder, Seconds(0));
        ASSERT_EQ(pair.installed, 1) << pair.boxes;
        ASSERT_EQ(AfterTheNextStart(folder), versions.after);
        alone = pair.first;
    }

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    RecordProperty("seed", std::to_string(seed));
    int whole = 0;
    int keptDownloads = 0;
    int oneInstall = 0;
    const int runs = 50;
    for (int run = 0; run < runs; ++run) {
        TempDir folder{"corvane-two-starts"};
        LayOut(folder);
        const Seconds delay(std::uniform_real_distribution<double>(0.001, alone.count())(random));
        const Pair pair = Run(folder, delay);
        const FolderTree seen = AfterTheNextStart(folder);
        const bool isWhole = seen == versions.after;
        whole += isWhole;
        keptDownloads += pair.removed.empty();
        oneInstall += pair.installed == 1 && pair.warned == 1;
        if (!isWhole || !pair.removed.empty() || pair.installed != 1 || pair.warned != 1) {
            std::string removed;
            for (const std::string& name : pair.removed) removed += " " + name;
            ADD_FAILURE() << "run " << run << " (seed " << seed << ", second start after " << delay.count()
                          << " s): " << pair.boxes << "; downloads removed:" << removed
                          << "; against the new version:" << Differences(seen, versions.after);
        }
        if (HasFailure() && run - oneInstall > 5) break;
    }
    std::ostringstream summary;
    summary << runs << " pairs of starts (seed " << seed << ", the first alone takes " << alone.count()
            << " s): " << whole << " left the whole new version, " << oneInstall
            << " installed it once and warned once, " << keptDownloads << " removed no download of the other";
    std::cout << summary.str() << std::endl;
    RecordProperty("summary", summary.str());
}

}  // namespace
