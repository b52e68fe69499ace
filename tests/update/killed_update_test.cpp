#include "update/AppUpdater.h"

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
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

using corvane_test::FolderTree;
using corvane_test::ScopedChdir;
using corvane_test::ScopedEnv;
using corvane_test::TempDir;
using corvane_test::TestHttpsServer;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

const std::string site = "/app-store/corvane/";
const char* const journalName = "update_journal.txt";

// The program folder before and after the update. The update lists 24 files: 19 that it
// replaces and 5 that it adds, four of them in folders that do not exist yet. The user's
// own files, one of them where the executable's side copy would go, belong to both.
struct Versions {
    std::vector<std::string> listed;
    std::map<std::string, std::string> newBodies;
    FolderTree before;
    FolderTree after;  // as the next start leaves it: side copies gone, their folders kept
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
class Runner {
public:
    Runner(const std::string& folder, const std::string& url)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string program = CORVANE_UPDATE_RUNNER;
        std::string folderArgument = folder;
        std::string urlArgument = url;
        char* argv[] = {program.data(), folderArgument.data(), urlArgument.data(), nullptr};
        const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) throw std::runtime_error("cannot start " + program);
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
// remove it at the end.
class JournalWatch {
public:
    explicit JournalWatch(const std::string& folder) : folder(folder)
    {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_DELETE) < 0)
            throw std::runtime_error("cannot watch " + folder);
    }
    ~JournalWatch() { close(fd); }
    JournalWatch(const JournalWatch&) = delete;
    JournalWatch& operator=(const JournalWatch&) = delete;

    // Waits at most timeout for the journal to change: its state then ("" when it is gone),
    // or "no change".
    std::string Next(std::chrono::milliseconds timeout)
    {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return "no change";
        alignas(inotify_event) char buffer[4096];
        bool journal = false;
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                journal = journal || (event->len > 0 && std::string(event->name) == journalName);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return journal ? JournalState(folder) : "no change";
    }

private:
    std::string folder;
    int fd = -1;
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
            while (!runner.Ended() && Clock::now() - start < std::chrono::seconds(60)) {
                const std::string state = watch.Next(std::chrono::milliseconds(1));
                if ((state == "swapping" || state == "done") && swapping == Clock::time_point{})
                    swapping = Clock::now();
                if (state.empty() && removed == Clock::time_point{}) removed = Clock::now();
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
            const auto start = Clock::now();
            if (!anyMoment) {
                while (!runner.Ended() && Clock::now() - start < std::chrono::seconds(60)) {
                    const std::string state = watch.Next(std::chrono::milliseconds(2));
                    if (state != "no change" && state != "prepared") break;
                }
            }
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

}  // namespace
