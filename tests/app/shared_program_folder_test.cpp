// Starts of one program folder by two users (two user IDs, through setpriv) and in a
// read-only folder, each a process of its own (program_start_runner). They need root to
// become other users or to mount a folder read-only, and skip without it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpsServer.h"
#include "tests/support/UpdateManifest.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using corvane_test::FolderSnapshot;
using corvane_test::FolderTree;
using corvane_test::WriteFileBytes;
using Clock = std::chrono::steady_clock;

const char* const kSite = "/app-store/corvane/";
const uid_t kFirstUser = 4101;
const uid_t kSecondUser = 4102;
const gid_t kGroup = 4100;
const std::string kSkipped = "this start runs no undo, no clean-up and no update step, and goes on with the program "
                             "as it is";

bool CanRun(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A process with its standard input and output on pipes; killed and reaped when destroyed.
class Process {
public:
    Process(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& settings)
    {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> texts = arguments;
        const std::vector<char*> argv = corvane_test::PointersTo(texts);
        std::vector<std::string> environment = corvane_test::EnvironmentWith(settings);
        const std::vector<char*> envp = corvane_test::PointersTo(environment);
        const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input = in[1];
        output = ::fdopen(out[0], "r");
        if (error != 0) throw std::runtime_error("cannot start " + arguments[0]);
    }
    ~Process()
    {
        CloseInput();
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            Reap();
        }
        if (output) std::fclose(output);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // The next line written, "" at the end.
    std::string Line()
    {
        char buffer[8192];
        if (!std::fgets(buffer, sizeof buffer, output)) return "";
        std::string line = buffer;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        return line;
    }
    // Everything written until the process ends, then its exit status.
    std::string Rest(int& status)
    {
        std::string text;
        for (std::string line; !(line = Line()).empty();) text += line + "\n";
        status = Reap();
        return text;
    }
    void CloseInput()
    {
        if (input >= 0) ::close(input);
        input = -1;
    }
    void Kill() { ::kill(pid, SIGKILL); }
    int Reap()
    {
        int status = -1;
        if (pid > 0) ::waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }

private:
    pid_t pid = -1;
    int input = -1;
    FILE* output = nullptr;
};

std::vector<std::string> AsUser(uid_t user, std::vector<std::string> command)
{
    std::vector<std::string> arguments = {"setpriv", "--reuid=" + std::to_string(user),
                                          "--regid=" + std::to_string(kGroup), "--clear-groups", "--"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

class SharedProgramFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0 || !CanRun("setpriv --reuid=4102 --regid=4100 --clear-groups true"))
            GTEST_SKIP() << "needs root and setpriv to start the program as two users";
        // Both users may read the runner's CA bundle and change the program folder.
        fs::permissions(base.Path(), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
        fs::copy_file(server.CaFile(), caFile);
        fs::permissions(caFile, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        fs::create_directory(folder);
        fs::permissions(folder, fs::perms::all);
        WriteFileBytes(folder + "/source_model_manifest.xml", "<sourceModelList/>");
        WriteFileBytes(folder + "/Preferences.ini", "Plan Path = ./Plans\n");
        // The first user's update, cut off in its swap (or live): an undo would put the old
        // "a.txt" back; and the site offers the next version.
        WriteFileBytes(folder + "/update_journal.txt", "swapping\nversion 1.1.0\nreplace 0 a.txt\n");
        WriteFileBytes(folder + "/a.txt", "new a");
        WriteFileBytes(folder + "/_old_a.txt", "old a");
        server.Serve(std::string(kSite) + "app_manifest.xml", corvane_test::UpdateManifest("1.1.0", {"a.txt"}));
        server.Serve(std::string(kSite) + "a.txt", "new a");
    }

    std::map<std::string, std::string> Settings() const
    {
        return {{"CORVANE_UPDATE_URL", server.BaseUrl()}, {"CORVANE_CA_BUNDLE", caFile}};
    }

    // A start as user with a budget of budgetMs, to its end: what it wrote.
    std::string StartAs(uid_t user, long budgetMs, double* seconds = nullptr) const
    {
        const auto start = Clock::now();
        Process run(AsUser(user, {CORVANE_PROGRAM_START_RUNNER, "start", folder, std::to_string(budgetMs)}), Settings());
        int status = 0;
        const std::string text = run.Rest(status);
        if (seconds) *seconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        return text;
    }

    std::string Lock() const { return folder + "/update_journal.lock"; }

    corvane_test::TempDir base{"corvane-shared"};
    std::string folder = base.Path() + "/program";
    std::string caFile = base.Path() + "/ca.pem";
    corvane_test::TempDir serverFolder{"corvane-shared-site"};
    corvane_test::TestHttpsServer server{serverFolder.Path()};
};

// While the first user holds the lock, the second user's start waits for it, then goes on
// without undo, clean-up or update step; once it is let go, the second user takes it. Whatever
// made the lock file: an earlier release with the first user's umask, or a start of the first
// user that was killed.
TEST_F(SharedProgramFolder, SecondUsersStartWaitsWhileTheFirstHoldsTheLock)
{
    const struct {
        std::string what;
        std::function<void()> prepare;
    } cases[] = {
        {"lock file made by the first user with mode 0644",
         [&] {
             WriteFileBytes(Lock(), "");
             ASSERT_EQ(::chown(Lock().c_str(), kFirstUser, kGroup), 0);
             fs::permissions(Lock(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::others_read);
         }},
        {"lock file left by a killed start of the first user",
         [&] {
             Process killed(AsUser(kFirstUser, {"sh", "-c", "umask 077; exec \"$0\" hold \"$1\"",
                                                CORVANE_PROGRAM_START_RUNNER, folder}),
                            Settings());
             ASSERT_EQ(killed.Line(), "held");
             killed.Kill();
             killed.Reap();
             struct stat lock {};
             ASSERT_EQ(::stat(Lock().c_str(), &lock), 0) << "the lock file stays";
             EXPECT_EQ(lock.st_mode & 07777, 0666u) << "readable and writable for all, whatever the umask";
             EXPECT_EQ(lock.st_uid, kFirstUser);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove(Lock(), ignored);
        c.prepare();
        const FolderTree before = FolderSnapshot(folder);
        const std::size_t requests = server.RequestLog().size();
        {
            Process first(AsUser(kFirstUser, {CORVANE_PROGRAM_START_RUNNER, "hold", folder}), Settings());
            ASSERT_EQ(first.Line(), "held");
            double waited = 0;
            EXPECT_EQ(StartAs(kSecondUser, 2000, &waited),
                      "warning: Updater Warning: another instance of the program holds the lock \"" + Lock() +
                          "\" on the program folder; after waiting 2 s for it, " + kSkipped + "\n");
            EXPECT_GE(waited, 2.0) << "the second start waited for the first";
            EXPECT_EQ(FolderSnapshot(folder), before) << "the first user's update is left alone";
            EXPECT_EQ(server.RequestLog().size(), requests) << "no update step";
        }
        // The first user has let go: the second user's start undoes the cut-off update and
        // runs its update step.
        EXPECT_EQ(StartAs(kSecondUser, 20000), "installed\n");
        EXPECT_EQ(corvane_test::ReadFileBytes(folder + "/a.txt"), "new a");
        EXPECT_FALSE(fs::exists(folder + "/update_journal.txt"));
        // The next case starts from the cut-off update again.
        WriteFileBytes(folder + "/update_journal.txt", "swapping\nversion 1.1.0\nreplace 0 a.txt\n");
        WriteFileBytes(folder + "/_old_a.txt", "old a");
        fs::remove(folder + "/update_installed.txt", ignored);
        fs::remove(folder + "/update_leftovers.txt", ignored);
    }
}

// A lock file that the second user cannot open at all: no undo, clean-up or update, and a
// warning naming it.
TEST_F(SharedProgramFolder, LockFileThatCannotBeOpenedStopsUndoCleanUpAndUpdate)
{
    WriteFileBytes(Lock(), "");
    ASSERT_EQ(::chown(Lock().c_str(), kFirstUser, kGroup), 0);
    fs::permissions(Lock(), fs::perms::none);
    const FolderTree before = FolderSnapshot(folder);
    EXPECT_EQ(StartAs(kSecondUser, 2000), "warning: Updater Warning: cannot open \"" + Lock() +
                                               "\": Permission denied; another instance may be changing the program "
                                               "folder, so " + kSkipped + "\n");
    EXPECT_EQ(FolderSnapshot(folder), before);
    EXPECT_TRUE(server.RequestLog().empty());
}

// A folder that no start can change, on a read-only file system or without the user's write
// permission: the warning names the folder and the system's reason.
TEST_F(SharedProgramFolder, FolderThatCannotBeChangedSaysSo)
{
    const FolderTree before = FolderSnapshot(folder);
    const std::string readOnly = "warning: Updater Warning: the program folder \"" + folder + "\" cannot be changed: ";
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    EXPECT_EQ(StartAs(kSecondUser, 2000), readOnly + "Permission denied; " + kSkipped + "\n");

    const std::string mountReadOnly = "mount --bind \"$1\" \"$1\" && mount -o remount,ro,bind \"$1\" \"$1\"";
    if (!CanRun("unshare -m sh -c '" + mountReadOnly + "' sh " + folder)) {
        GTEST_SKIP() << "no read-only mount can be made here";
    }
    Process run({"unshare", "-m", "sh", "-c", mountReadOnly + " && exec \"$0\" start \"$1\" 2000",
                 CORVANE_PROGRAM_START_RUNNER, folder},
                Settings());
    int status = 0;
    EXPECT_EQ(run.Rest(status), readOnly + "Read-only file system; " + kSkipped + "\n");
    EXPECT_EQ(FolderSnapshot(folder), before);
    EXPECT_TRUE(server.RequestLog().empty());
}

}  // namespace
