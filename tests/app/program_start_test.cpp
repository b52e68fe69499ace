#include "app/ProgramStart.h"

#include "app/Corvane.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/LockHolder.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TemporaryNames.h"
#include "tests/support/TestHttpsServer.h"
#include "tests/support/UpdateManifest.h"
#include "update/UpdateRecords.h"

namespace {

namespace fs = std::filesystem;
using corvane_test::FolderSnapshot;
using corvane_test::FolderTree;
using corvane_test::ReadFileBytes;
using corvane_test::TemporaryName;
using corvane_test::WriteFileBytes;

const std::string kSite = "/app-store/corvane/";

// A program folder with no source model, its report folder "Shared reports", and the loopback
// update site, set as the program's.
class ProgramStartTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFileBytes("source_model_manifest.xml", "<sourceModelList/>");
        WriteFileBytes("Preferences.ini", "Report Path = ./Shared reports\n");
        fs::create_directory("Shared reports");
    }

    ProgramStart Start(std::chrono::milliseconds budget = kUpdateBudget) const
    {
        ProgramStart start(server.BaseUrl(), "1.0.3");
        start.SetTimeBudget(budget);
        return start;
    }

    // Offers version 1.1.0 of "a.txt".
    void OfferAnUpdate()
    {
        server.Serve(kSite + "app_manifest.xml", corvane_test::UpdateManifest("1.1.0", {"a.txt"}));
        server.Serve(kSite + "a.txt", "new a");
    }

    corvane_test::TempDir folder{"corvane-program-start"};
    corvane_test::ScopedChdir inFolder{folder.Path()};
    corvane_test::TempDir serverFolder{"corvane-program-start-site"};
    corvane_test::TestHttpsServer server{serverFolder.Path()};
    corvane_test::ScopedEnv trust{"CORVANE_CA_BUNDLE", server.CaFile()};
};

// A folder may be shared by several workstations: only this machine's temporary files of
// writers that have ended go at once; another machine's, and those named without a machine,
// once untouched for over an hour; the user's own copies never.
TEST_F(ProgramStartTest, CleanUpRemovesOnlyWritesKnownToBeCutOff)
{
    const auto ended = corvane_test::EndedProcess();
    const auto running = ::getppid();
    const std::string endedText = std::to_string(ended);
    const struct {
        std::string name;
        bool old;  // untouched for two hours
        bool removed;
    } cases[] = {
        {TemporaryName("Preferences.ini", "save", ended), false, true},
        {TemporaryName("Shared reports/a.pdf", "report", ended), false, true},
        {TemporaryName("update_journal.txt", "record", ended), false, true},
        {TemporaryName("Preferences.ini", "save", running), true, false},
        {TemporaryName("Shared reports/a.pdf", "report", running, 3), true, false},
        {"Shared reports/.b.pdf.report-other-workstation-" + endedText + "-0", false, false},
        {"Shared reports/.c.pdf.report-other-workstation-" + endedText + "-0", true, true},
        {".Preferences.ini.save-" + endedText + "-0", false, false},
        {".Preferences.ini.save-" + endedText + "-1", true, true},
        {"Preferences.ini.tmp", true, false},
        {"Preferences.ini.20240101.tmp", true, false},
        {"Preferences.ini." + endedText + "-1.tmp", true, false},
        {"update_journal.txt.new", true, false},
        {"Shared reports/.corvane-report-Ab12Cd", true, false},
        {TemporaryName("Other.ini", "save", ended), true, false},
        {TemporaryName("Shared reports/a.pdf", "save", ended), true, false},
    };
    const auto twoHoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& c : cases) {
        WriteFileBytes(c.name, "a write");
        if (c.old) fs::last_write_time(c.name, twoHoursAgo);
    }
    FolderTree expected = FolderSnapshot();
    for (const auto& c : cases)
        if (c.removed) expected.erase(c.name);

    Corvane model;
    std::string error;
    ASSERT_TRUE(Start().ReadProgramFolder(model, error)) << error;
    EXPECT_EQ(FolderSnapshot(), expected);
}

// A start that does not hold the lock on the program folder (another instance holds it past
// the budget, or its file cannot be opened) reads the folder and changes nothing in it: no
// undo, no clean-up, no update step. Its warning names the lock and the reason.
TEST_F(ProgramStartTest, StartWithoutTheLockChangesNothing)
{
    const std::string lock = folder.Path() + "/update_journal.lock";
    const std::string skipped = "this start runs no undo, no clean-up and no update step, and goes on with the "
                                "program as it is";
    const struct {
        std::string what;
        std::function<void()> prepare;
        std::string warning;
    } cases[] = {
        {"another instance holds the lock", [] {},
         "Updater Warning: another instance of the program holds the lock \"" + lock +
             "\" on the program folder; after waiting 1 s for it, " + skipped},
        {"the lock file cannot be opened", [] { fs::create_symlink("elsewhere", "update_journal.lock"); },
         "Updater Warning: cannot open \"" + lock + "\": Too many levels of symbolic links; another instance may "
         "be changing the program folder, so " + skipped},
    };
    OfferAnUpdate();
    const auto ended = corvane_test::EndedProcess();
    // An update cut off in its swap, the side copy of an earlier one and cut-off writes: each
    // would be undone or removed by a start that holds the lock.
    corvane_test::LayOutFolder({{"update_journal.txt", "swapping\nversion 1.1.0\nreplace 0 a.txt\n"},
                                {"update_leftovers.txt", "old _old_b.txt\n"},
                                {"a.txt", "new a"},
                                {"_old_a.txt", "old a"},
                                {"b.txt", "b"},
                                {"_old_b.txt", "old b"},
                                {TemporaryName("Preferences.ini", "save", ended), "cut off"},
                                {TemporaryName("Shared reports/r.pdf", "report", ended), "cut off"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        fs::remove("update_journal.lock", ignored);
        c.prepare();
        const FolderTree before = FolderSnapshot();
        std::optional<corvane_test::LockHolder> other;
        if (!fs::is_symlink(fs::symlink_status("update_journal.lock"))) {
            other.emplace();
            ASSERT_TRUE(other->Holds());
        }
        Corvane model;
        ProgramStart start = Start(std::chrono::seconds(1));
        std::string error;
        ASSERT_TRUE(start.ReadProgramFolder(model, error)) << error;
        EXPECT_EQ(model.GetReportPath(), "./Shared reports");
        std::string warning;
        EXPECT_FALSE(start.UpdateProgram(warning));
        EXPECT_EQ(warning, c.warning);
        EXPECT_EQ(FolderSnapshot(), before);
        EXPECT_TRUE(server.RequestLog().empty());
    }
}

// Without the record of the version an update installed, a later start cannot tell an update
// that did not take: a record that cannot be written is named in the update warning, and the
// update itself stands.
TEST_F(ProgramStartTest, InstalledVersionThatCannotBeRecordedIsNamed)
{
    const std::string notRecorded = "Updater Warning: the version the update installed (1.1.0) cannot be recorded, "
                                    "so a later start cannot tell whether the update took: cannot write \"" +
                                    folder.Path() + "/update_installed.txt\": Is a directory";
    fs::create_directories("update_installed.txt/in the way");
    WriteFileBytes("a.txt", "old a");

    // Installed now.
    OfferAnUpdate();
    Corvane model;
    ProgramStart start = Start();
    std::string error;
    ASSERT_TRUE(start.ReadProgramFolder(model, error)) << error;
    std::string warning;
    EXPECT_TRUE(start.UpdateProgram(warning));
    EXPECT_EQ(warning, notRecorded);
    EXPECT_EQ(ReadFileBytes("a.txt"), "new a");

    // Installed by an update whose journal was done when its process was killed: the next
    // start records the version from the journal.
    WriteFileBytes("update_journal.txt", "done\nversion 1.1.0\nreplace 0 a.txt\n");
    server.Serve(kSite + "app_manifest.xml", corvane_test::UpdateManifest("1.0.3", {"a.txt"}));
    Corvane next;
    ProgramStart nextStart = Start();
    ASSERT_TRUE(nextStart.ReadProgramFolder(next, error)) << error;
    EXPECT_FALSE(nextStart.UpdateProgram(warning));
    EXPECT_EQ(warning, notRecorded);
    EXPECT_FALSE(fs::exists("update_journal.txt"));
}

}  // namespace
