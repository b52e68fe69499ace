// Start-up of the real application object: model initialisation, the update step with
// its message boxes, the relaunch and the end of the event loop. Each case runs in a
// child process of its own, where the toolkit starts and ends once, as in the program.

#include "tests/gui/GuiTestSupport.h"

#include "gui/MainFrame.h"
#include "gui/MyApp.h"

#include <gtest/gtest.h>

#include <wx/init.h>
#include <wx/stdpaths.h>
#include <wx/timer.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CorvaneVersion.h"
#include "app/Corvane.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpsServer.h"
#include "update/AppUpdater.h"

namespace fs = std::filesystem;
using namespace corvane_test;

namespace {

using Tree = std::map<std::string, std::string>;

Tree Snapshot(const std::string& folder)
{
    return FolderSnapshot(folder);
}

// What one start-up showed and asked for.
struct StartUpRun {
    std::vector<MessageBoxSeen> boxes;
    bool onInit = false;
    bool frameMade = false;
    bool frameShownAfterInit = false;
    bool frameIsTopWindow = false;
    bool loopEnded = false;
    Tree filesBeforeExit;
    std::vector<wxString> launches;
};

// The toolkit's entry in its steps (wxEntry does the same): the registered factory makes
// MyApp, OnInit runs, the loop runs when it returned true, the clean-up destroys the
// windows and the application object. While the loop runs, File > Exit is chosen.
// expectedBoxes message boxes are expected, each answered OK.
StartUpRun RunStartUp(int expectedBoxes)
{
    StartUpRun run;
    MyApp::launcher = [&run](const wxString& path) { run.launches.push_back(path); };
    int argc = 1;
    char arg0[] = "Corvane";
    char* argv[] = {arg0, nullptr};
    if (!wxEntryStart(argc, argv)) {
        ToolkitFailures().push_back("the toolkit did not start");
        return run;
    }
    RecordToolkitAssertions();
    MyApp& app = wxGetApp();
    const auto onInit = [&] { run.onInit = app.CallOnInit(); };
    if (expectedBoxes == 0) {
        RecordingModalHook hook;
        onInit();
        hook.CheckUnmetExpectations();
    } else if (expectedBoxes == 1) {
        wxTEST_DIALOG(onInit(), ExpectMessageBox(run.boxes));
    } else if (expectedBoxes == 2) {
        wxTEST_DIALOG(onInit(), ExpectMessageBox(run.boxes), ExpectMessageBox(run.boxes));
    } else {
        ToolkitFailures().push_back("at most two boxes are expected");
    }
    run.frameMade = app.mainFrame != nullptr;
    run.frameShownAfterInit = run.frameMade && app.mainFrame->IsShown();
    run.frameIsTopWindow = run.frameMade && app.GetTopWindow() == app.mainFrame;

    if (run.onInit) {
        wxTimer giveUp;
        giveUp.Bind(wxEVT_TIMER, [&app](wxTimerEvent&) {
            ToolkitFailures().push_back("File > Exit did not end the event loop");
            app.ExitMainLoop();
        });
        giveUp.StartOnce(20000);
        app.CallAfter([&run, &app] {
            run.filesBeforeExit = Snapshot(".");
            wxCommandEvent exit(wxEVT_MENU, wxID_EXIT);
            app.mainFrame->GetEventHandler()->ProcessEvent(exit);
        });
        app.OnRun();
        giveUp.Stop();
        run.loopEnded = true;
        app.OnExit();
    }
    wxEntryCleanup();
    return run;
}

// The child's checks, gathered and reported together by Finish.
struct Checks {
    std::vector<std::string> failures;
    void operator()(bool ok, const std::string& what)
    {
        if (!ok) failures.push_back(what);
    }
};

// A box of the given caption whose style holds the given icon and OK.
void CheckBox(Checks& check, const MessageBoxSeen& box, const std::string& caption, long icon)
{
    check(box.caption == caption, "caption " + box.caption + ", wanted " + caption);
    check((box.style & icon) != 0 && (box.style & wxOK) != 0, caption + " box style");
}

// The same, with exactly this text.
void CheckBox(Checks& check, const MessageBoxSeen& box, const std::string& caption, long icon,
              const std::string& message)
{
    CheckBox(check, box, caption, icon);
    check(box.message == message, caption + " box text \"" + box.message + "\"");
}

// The one box of a start, with exactly this text.
void CheckOnlyBox(Checks& check, const StartUpRun& run, const std::string& caption, long icon,
                  const std::string& message)
{
    check(run.boxes.size() == 1, "one box");
    if (run.boxes.size() == 1) CheckBox(check, run.boxes[0], caption, icon, message);
}

// The update manifest the loopback site serves: the given version, one listed file.
std::string UpdateManifest(const std::string& version)
{
    return "<?xml version=\"1.0\"?>\n<corvaneUpdate>\n  <version>" + version +
           "</version>\n  <releaseNotes>Notes</releaseNotes>\n  <fileList>\n"
           "    <file><fileName>notes.txt</fileName></file>\n  </fileList>\n</corvaneUpdate>\n";
}

// The loopback update site, set as the program's, offering the given version with its
// "notes.txt".
struct UpdateSiteOffering {
    UpdateSiteOffering(const std::string& folder, const std::string& version) : server(folder)
    {
        server.Serve("/app-store/corvane/app_manifest.xml", UpdateManifest(version));
        server.Serve("/app-store/corvane/notes.txt", "new notes");
    }

    TestHttpsServer server;
    ScopedEnv site{"CORVANE_UPDATE_URL", server.BaseUrl()};
    ScopedEnv ca{"CORVANE_CA_BUNDLE", server.CaFile()};
};

// Runs the checks in the child and ends it: status 0 when all held, else the failures
// on standard error.
[[noreturn]] void Finish(const std::vector<std::string>& failures)
{
    std::vector<std::string> all = ToolkitFailures();
    all.insert(all.end(), failures.begin(), failures.end());
    for (const auto& failure : all) std::fprintf(stderr, "FAILED: %s\n", failure.c_str());
    std::fflush(stderr);
    std::_Exit(all.empty() ? 0 : 1);
}

class StartUp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
    }

    // The shipped manifest and source data, so that no source data file is fetched.
    void CopyShippedSourceModels()
    {
        const fs::path resources = fs::path(CORVANE_SOURCE_DIR) / "resources";
        fs::copy(resources / "source_model_manifest.xml", fs::path(folder.Path()) / "source_model_manifest.xml");
        fs::copy(resources / "SourceData", fs::path(folder.Path()) / "SourceData", fs::copy_options::recursive);
    }

    static std::string ExecutablePath()
    {
        return fs::canonical("/proc/self/exe").string();
    }

    TempDir folder{"corvane-startup"};
    TempDir serverFolder{"corvane-startup-site"};
    ScopedChdir chdir{folder.Path()};
};

TEST_F(StartUp, MissingManifestShowsErrorAndEnds)
{
    ScopedEnv site("CORVANE_UPDATE_URL", "https://127.0.0.1:9/app-store/corvane/");
    EXPECT_EXIT(
        {
            const StartUpRun run = RunStartUp(1);
            Checks check;
            // A start that fails writes nothing in the folder it was started in.
            check(Snapshot(".").empty(), "the folder is left empty");
            check(run.boxes.size() == 1, "one box");
            if (run.boxes.size() == 1) {
                CheckBox(check, run.boxes[0], "Error", wxICON_ERROR);
                check(run.boxes[0].message == "Corvane Error: no source manifest", "text " + run.boxes[0].message);
            }
            check(!run.onInit, "OnInit returned false");
            check(!run.frameMade, "no main window");
            check(run.launches.empty(), "no relaunch");
            Finish(check.failures);
        },
        ::testing::ExitedWithCode(0), "");
}

// An update killed between moving the manifest aside and placing the new one is put back
// before the model reads the folder: the start opens its main window on the old version.
TEST_F(StartUp, CutOffUpdateIsPutBackBeforeTheFolderIsRead)
{
    CopyShippedSourceModels();
    const Tree before = Snapshot(".");
    fs::rename("source_model_manifest.xml", "_old_source_model_manifest.xml");
    WriteFileBytes("update_journal.txt", "swapping\nreplace 0 source_model_manifest.xml\n");
    WriteFileBytes("update_leftovers.txt", "old _old_source_model_manifest.xml\nnew source_model_manifest.xml\n");
    ScopedEnv site("CORVANE_UPDATE_URL", "https://127.0.0.1:9/app-store/corvane/");
    EXPECT_EXIT(
        {
            const StartUpRun run = RunStartUp(1);
            Checks check;
            check(run.boxes.size() == 1, "one box");
            if (run.boxes.size() == 1) {
                CheckBox(check, run.boxes[0], "Updater Warning", wxICON_WARNING);
                check(run.boxes[0].message.rfind("cURL Error: ", 0) == 0, "text " + run.boxes[0].message);
            }
            check(run.onInit, "OnInit returned true");
            check(run.frameShownAfterInit, "main window shown");
            Tree seen = run.filesBeforeExit;
            seen.erase("Preferences.ini");
            check(seen == before, "the old version is whole");
            Finish(check.failures);
        },
        ::testing::ExitedWithCode(0), "");
}

// An undo that cannot finish, since a folder of the user's stands where two files are to go
// back, stops the start before the model reads the folder: one "Error" box names the journal
// and both files and says what to do; no main window is made; the journal and the side copies
// stay for the next start.
TEST_F(StartUp, UndoThatCannotFinishStopsTheStart)
{
    CopyShippedSourceModels();
    WriteFileBytes("_old_notes.txt", "old notes");
    WriteFileBytes("_old_lib/a.so", "old a");
    WriteFileBytes("notes.txt/in-the-way", "the user's");
    WriteFileBytes("lib/a.so/in-the-way", "the user's");
    WriteFileBytes("update_journal.txt", "swapping\nfolder _old_lib\nreplace 0 notes.txt\nreplace 0 lib/a.so\n");
    WriteFileBytes("update_leftovers.txt", "old _old_notes.txt\nold _old_lib/a.so\nnew notes.txt\nnew lib/a.so\n");
    const Tree before = Snapshot(".");
    const std::string here = fs::current_path().string() + "/";
    ScopedEnv site("CORVANE_UPDATE_URL", "https://127.0.0.1:9/app-store/corvane/");
    EXPECT_EXIT(
        {
            const StartUpRun run = RunStartUp(1);
            Checks check;
            CheckOnlyBox(check, run, "Error", wxICON_ERROR,
                         "Corvane Error: an update of the program was cut off, and undoing it could not finish. "
                         "These files could not be put back:\n\"" + here + "lib/a.so\": Is a directory\n\"" + here +
                             "notes.txt\": Is a directory\nThe program folder may hold parts of two versions, so the "
                             "program does not start. \"" + here + "update_journal.txt\" lists the update and is "
                             "kept. Move away what stands in the place of these files (or put them back from a copy "
                             "of the program), then start the program again to finish the undo.");
            check(!run.onInit, "OnInit returned false");
            check(!run.frameMade, "no main window");
            check(run.launches.empty(), "no relaunch");
            check(Snapshot(".") == before, "the journal, the side copies and the user's folders are kept");
            Finish(check.failures);
        },
        ::testing::ExitedWithCode(0), "");
}

// An update whose program, once it runs, still reports the old version is installed once:
// the start after it says that it did not take, installs nothing and opens the main window.
TEST_F(StartUp, UpdateThatDidNotTakeIsNotInstalledAgain)
{
    CopyShippedSourceModels();
    UpdateSiteOffering offering(serverFolder.Path(), "\n    9.9.9\n  ");
    TestHttpsServer& server = offering.server;
    {
        AppUpdater installed(server.BaseUrl(), CORVANE_VERSION);
        ASSERT_TRUE(installed.CheckForUpdate() && installed.Update());
    }
    EXPECT_EXIT(
        {
            const StartUpRun run = RunStartUp(1);
            Checks check;
            CheckOnlyBox(check, run, "Updater Warning", wxICON_WARNING,
                         "Updater Warning: the update to version 9.9.9 did not take: the program still reports "
                         "version 1.0.3. The update is not installed again; start-up goes on with the program as "
                         "it is.");
            check(run.onInit && run.frameShownAfterInit, "main window shown");
            check(run.launches.empty(), "no relaunch");
            std::vector<std::string> requested = server.RequestLog();
            check(requested.size() == 3 && requested.back() == "/app-store/corvane/app_manifest.xml",
                  "only the manifest is fetched again");
            Finish(check.failures);
        },
        ::testing::ExitedWithCode(0), "");
}

// A site that sends 2 kB/s, fast enough for the low-speed limit, holds the update step no
// longer than its budget of 120 s; the old files are kept and the warning says so.
TEST_F(StartUp, SlowUpdateSiteHoldsStartUpOnlyForTheUpdateBudget)
{
    CopyShippedSourceModels();
    WriteFileBytes("Corvane", "old program");
    WriteFileBytes("notes.txt", "old notes");
    TestHttpsServer server(serverFolder.Path());
    server.Serve("/app-store/corvane/app_manifest.xml",
                 "<corvaneUpdate><version>9.9.9</version><fileList><file><fileName>notes.txt</fileName></file>"
                 "<file><fileName>Corvane</fileName></file></fileList></corvaneUpdate>");
    HttpResponse slow{200, std::string(1 << 20, 'n'), {}};
    slow.trickleMilliseconds = 10;
    slow.trickleBytes = 20;
    server.Serve("/app-store/corvane/notes.txt", slow);
    server.Serve("/app-store/corvane/Corvane", slow);
    ScopedEnv site("CORVANE_UPDATE_URL", server.BaseUrl());
    ScopedEnv ca("CORVANE_CA_BUNDLE", server.CaFile());
    const Tree before = Snapshot(".");
    EXPECT_EXIT(
        {
            const auto start = std::chrono::steady_clock::now();
            const StartUpRun run = RunStartUp(1);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::fprintf(stderr, "start-up with a 2 kB/s update site took %.1f s\n", seconds);
            Checks check;
            // Without the budget the two files would take over 1000 s; any load leaves far less.
            check(seconds < 400.0, "start-up took " + std::to_string(seconds) + " s");
            CheckOnlyBox(check, run, "Updater Warning", wxICON_WARNING,
                         "Updater Warning: the update site did not finish within 120 s; nothing was replaced, the "
                         "program runs unchanged and the next start tries again");
            check(run.onInit && run.frameShownAfterInit, "main window shown");
            Tree seen = run.filesBeforeExit;
            seen.erase("Preferences.ini");
            check(seen == before, "the old files are kept and no download is left");
            Finish(check.failures);
        },
        ::testing::ExitedWithCode(0), "");
}

// The error names the line of Preferences.ini with its check source ID, which a hand edit
// may have written outside ASCII: the box must still say what is wrong.
TEST_F(StartUp, UnreadablePreferencesLineIsShownWithItsText)
{
    ScopedEnv site("CORVANE_UPDATE_URL", "https://127.0.0.1:9/app-store/corvane/");
    WriteFileBytes("Preferences.ini",
                   "Plan Path = ./Plans\nReport Path = ./Reports\nPass Fail Threshold = 5\n"
                   "Source = B\xC3\xBChne 1,Ir-192,40700,ab/01/2025 10:00:00,Flexisource Ir-192\n");
    EXPECT_EXIT(
        {
            const StartUpRun run = RunStartUp(1);
            Checks check;
            CheckOnlyBox(check, run, "Error", wxICON_ERROR,
                         "Corvane Error: Preferences.ini line 4: check source \"B\xC3\xBChne 1\": the reference "
                         "date and time \"ab/01/2025 10:00:00\" cannot be read (expected a real date and time "
                         "as MM/DD/YYYY hh:mm:ss)");
            check(!run.onInit, "OnInit returned false");
            check(!run.frameMade, "no main window");
            Finish(check.failures);
        },
        ::testing::ExitedWithCode(0), "");
}

// Lines of a hand-written Preferences.ini that the reader cannot use are named, with
// their line numbers, in one "Warning" box; start-up goes on and the lines stay in the file.
TEST_F(StartUp, UnusableHandWrittenLinesAreNamedAndKept)
{
    CopyShippedSourceModels();
    ScopedEnv site("CORVANE_UPDATE_URL", "https://127.0.0.1:9/app-store/corvane/");
    const std::string file = "\xEF\xBB\xBFPlan Path=./Plans\n# calibrated 2025\nsource = A1,Ir-192,40700,"
                             "07/01/2025 10:00:00,Flexisource Ir-192\nColour = blue\n";
    WriteFileBytes("Preferences.ini", file);
    EXPECT_EXIT(
        {
            const StartUpRun run = RunStartUp(2);
            Checks check;
            check(run.boxes.size() == 2, "two boxes");
            if (run.boxes.size() == 2) {
                // The comment on line 2 is kept without a word.
                CheckBox(check, run.boxes[0], "Warning", wxICON_WARNING,
                         "Corvane Warning: Preferences.ini line 4 cannot be used and is kept as it is: "
                         "\"Colour = blue\"");
                CheckBox(check, run.boxes[1], "Updater Warning", wxICON_WARNING);
            }
            check(run.onInit, "OnInit returned true");
            check(run.frameShownAfterInit, "main window shown");
            check(AppData.GetNumUserSources() == 1 && AppData.GetUserSource(0).id == "A1", "the source is read");
            check(run.filesBeforeExit.count("Preferences.ini") == 1 && run.filesBeforeExit.at("Preferences.ini") == file, "the file is left as the user wrote it");
            // A save writes the kept lines back, each in its place.
            AppData.SaveUserPreferences();
            check(ReadFileBytes("Preferences.ini") ==
                      "Plan Path = ./Plans\nReport Path = ./Reports\nPass Fail Threshold = 5\n# calibrated 2025\n"
                      "Source = A1,Ir-192,40700,07/01/2025 10:00:00,Flexisource Ir-192\n"
                      "Colour = blue\n",
                  "saved: \"" + ReadFileBytes("Preferences.ini") + "\"");
            Finish(check.failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StartUp, UnreachableUpdateSiteWarnsThenShowsWindow)
{
    CopyShippedSourceModels();
    ScopedEnv site("CORVANE_UPDATE_URL", "https://127.0.0.1:9/app-store/corvane/");
    EXPECT_EXIT(
        {
            const StartUpRun run = RunStartUp(1);
            Checks check;
            check(run.boxes.size() == 1, "one box");
            if (run.boxes.size() == 1) {
                CheckBox(check, run.boxes[0], "Updater Warning", wxICON_WARNING);
                check(run.boxes[0].message.rfind("cURL Error: ", 0) == 0, "text " + run.boxes[0].message);
            }
            check(run.onInit, "OnInit returned true");
            check(run.frameShownAfterInit, "main window shown");
            check(run.frameIsTopWindow, "main window is the top window");
            check(run.loopEnded, "loop ended");
            check(run.launches.empty(), "no relaunch");
            Finish(check.failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StartUp, UnreadableSourceModelIsShownOnceAndStartUpGoesOn)
{
    CopyShippedSourceModels();
    WriteFileBytes((fs::path(folder.Path()) / "SourceData" / "SpecM19.txt").string(), "not a source data file\n");
    ScopedEnv site("CORVANE_UPDATE_URL", "https://127.0.0.1:9/app-store/corvane/");
    EXPECT_EXIT(
        {
            const StartUpRun run = RunStartUp(2);
            Checks check;
            check(run.boxes.size() == 2, "two boxes");
            if (run.boxes.size() == 2) {
                CheckBox(check, run.boxes[0], "Warning", wxICON_WARNING);
                check(run.boxes[0].message.find("SpecM19.txt") != std::string::npos &&
                          run.boxes[0].message.find("unavailable") != std::string::npos &&
                          run.boxes[0].message.find('\n') == std::string::npos,
                      "one line naming the file: " + run.boxes[0].message);
                CheckBox(check, run.boxes[1], "Updater Warning", wxICON_WARNING);
            }
            check(run.onInit, "OnInit returned true");
            check(run.frameShownAfterInit, "main window shown");
            Finish(check.failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StartUp, DownloadedUpdateRelaunchesWithoutShowingWindow)
{
    CopyShippedSourceModels();
    UpdateSiteOffering offering(serverFolder.Path(), "9.9.9");
    const std::string executable = ExecutablePath();
    EXPECT_EXIT(
        {
            const StartUpRun run = RunStartUp(1);
            Checks check;
            check(run.boxes.size() == 1, "one box");
            if (run.boxes.size() == 1) {
                CheckBox(check, run.boxes[0], "Corvane Software Update", wxICON_INFORMATION);
                check(run.boxes[0].message == "Software update downloaded sucessfully, restarting app.",
                      "text " + run.boxes[0].message);
            }
            check(!run.onInit, "OnInit returned false");
            check(run.frameMade && !run.frameShownAfterInit, "main window made and never shown");
            check(ReadFileBytes("notes.txt") == "new notes", "update in place");
            check(run.launches.size() == 1, "one relaunch, got " + std::to_string(run.launches.size()));
            if (run.launches.size() == 1) {
                check(run.launches[0].ToStdString() == executable, "relaunch path " + run.launches[0].ToStdString());
            }
            Finish(check.failures);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(StartUp, NoUpdateShowsNothingAndExitWritesNothing)
{
    CopyShippedSourceModels();
    UpdateSiteOffering offering(serverFolder.Path(), "1.0.3");
    EXPECT_EXIT(
        {
            const StartUpRun run = RunStartUp(0);
            Checks check;
            check(run.onInit, "OnInit returned true");
            check(run.frameShownAfterInit && run.frameIsTopWindow, "main window shown on top");
            check(run.loopEnded, "File > Exit ended the loop");
            check(!run.filesBeforeExit.empty(), "files seen before exit");
            check(Snapshot(".") == run.filesBeforeExit, "nothing written at exit");
            check(run.launches.empty(), "no relaunch");
            Finish(check.failures);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
