// A new user's first check in the real program, in a copy of the build's program folder:
// start-up with the update site as built, Open Plan on the demonstration plan, the check
// source "Demo", Calculate Dose, Print PDF.

#include "tests/gui/GuiTestSupport.h"

#include "gui/Identifiers.h"
#include "gui/MainFrame.h"
#include "gui/MyApp.h"
#include "gui/PreferencesFrame.h"
#include "gui/SourceFrame.h"

#include <gtest/gtest.h>

#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "app/Utilities.h"
#include "tests/support/DemoTool.h"
#include "tests/support/PdfReadBack.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpsServer.h"

namespace fs = std::filesystem;
using namespace corvane_test;

namespace {

// Both tests expect the report under exactly this name: in the copy's Reports folder in the first
// test, and in the typed report folder in the second.
const char* const kReportName = "DEMO, PLAN (DEMO-1) - Demonstration Calculation.pdf";

// The program folder as the build leaves it, with the preferences file a first build writes
// (the build's own folder may hold the developer's edited file).
void CopyProgramFolder(const fs::path& to)
{
    // CORVANE_PROGRAM_DIR names the build's program folder. Only copies of it are used, so
    // preferences and reports are written inside the temporary folder.
    const fs::path program(CORVANE_PROGRAM_DIR);
    // copy_file with default options throws if the target already exists, so `to` must be an
    // empty, freshly made folder.
    fs::copy_file(program / "source_model_manifest.xml", to / "source_model_manifest.xml");
    fs::copy(program / "SourceData", to / "SourceData", fs::copy_options::recursive);
    fs::create_directory(to / "Plans");
    fs::copy_file(program / "Plans" / "DemoPlan.dcm", to / "Plans" / "DemoPlan.dcm");
    // Reports starts empty, so the first test can require that it holds exactly one file after
    // Print PDF.
    fs::create_directory(to / "Reports");
    // A fatal assertion inside a void helper only returns from the helper. The calling test goes
    // on even if the demo tool failed to write Preferences.ini.
    ASSERT_EQ(RunDemoTool({"--preferences", (to / "Preferences.ini").string()}), 0);
}

// The event goes straight to the frame's handler with no event object set. `selection` rides in
// SetInt, as a choice control would carry its chosen index. Dialogs that the handler opens are not
// answered here, so callers wrap the call in wxTEST_DIALOG.
void Command(MainFrame* frame, wxEventType type, int id, int selection = 0)
{
    wxCommandEvent event(type, id);
    event.SetInt(selection);
    frame->GetEventHandler()->ProcessEvent(event);
}

// Runs a command; returns the message boxes it showed (each answered OK).
std::vector<MessageBoxSeen> RunCommand(MainFrame* frame, wxEventType type, int id, int selection = 0)
{
    std::vector<MessageBoxSeen> seen;
    // Optional() lets a command that shows no box pass. A single expectation covers one box only.
    wxTEST_DIALOG(Command(frame, type, id, selection), ExpectMessageBox(seen).Optional());
    return seen;
}

// Formats each box as "[caption] message" on its own line, for failure output. No boxes give an
// empty string.
std::string Boxes(const std::vector<MessageBoxSeen>& seen)
{
    std::string text;
    for (const MessageBoxSeen& box : seen) text += "[" + box.caption + "] " + box.message + "\n";
    return text;
}

std::string StatusText(MainFrame* frame)
{
    // Field 0 is where the frame's commands report their outcome.
    return frame->GetStatusBar()->GetStatusText(0).ToStdString();
}

// With CORVANE_SCREENSHOT_DIR set, the window is saved there as a PNG.
void Screenshot(wxFrame* frame, const std::string& name)
{
    const char* folder = std::getenv("CORVANE_SCREENSHOT_DIR");
    // An unset or empty variable skips the picture, so normal runs write no files.
    if (folder == nullptr || *folder == '\0') return;
    EXPECT_TRUE(SaveClientPicture(frame, std::string(folder) + "/" + name + ".png"));
}

// The toolkit's entry in its steps, ended on every path out of the test.
class Toolkit {
public:
    Toolkit()
    {
        int argc = 1;
        char arg0[] = "Corvane";
        char* argv[] = {arg0, nullptr};
        // The start result is kept so that the destructor cleans up only a toolkit that actually
        // started. An ASSERT that returns early after this line still ends the toolkit.
        started = wxEntryStart(argc, argv);
        if (started) RecordToolkitAssertions();
    }
    ~Toolkit()
    {
        if (started) wxEntryCleanup();
    }
    bool started = false;
};

TEST(FirstCheck, DemonstrationPlanPassesWithTheDemoSourceAndItsReportIsInReports)
{
    ASSERT_TRUE(fs::is_regular_file(fs::path(CORVANE_PROGRAM_DIR) / "Plans" / "DemoPlan.dcm"))
        << "program folder not prepared: build first";
    TempDir folder{"corvane-first-check"};
    CopyProgramFolder(folder.Path());
    // The program reads and writes relative paths such as Preferences.ini in the current folder,
    // which is now the temporary copy.
    ScopedChdir chdir(folder.Path());
    // The update site as built: nothing answers at the built-in address.
    ScopedEnv site("CORVANE_UPDATE_URL", "");
    ScopedEnv ca("CORVANE_CA_BUNDLE", "");
    // Any call of MyApp::launcher is recorded as a failure instead of running.
    MyApp::launcher = [](const wxString& path) { ToolkitFailures().push_back("relaunch of " + path.ToStdString()); };

    Toolkit toolkit;
    ASSERT_TRUE(toolkit.started) << "no display: run under xvfb-run";
    MyApp& app = wxGetApp();
    std::vector<MessageBoxSeen> boxes;
    bool started = false;
    // The expectation is not optional here: OnInit must show the warning box, and it is answered
    // OK.
    wxTEST_DIALOG(started = app.CallOnInit(), ExpectMessageBox(boxes));
    ASSERT_TRUE(started);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Updater Warning");
    // rfind with position 0 is a prefix test. A result of 0 means the message starts with the
    // text.
    EXPECT_EQ(boxes[0].message.rfind("cURL Error: ", 0), 0u) << boxes[0].message;
    MainFrame* frame = app.mainFrame;
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsShown());

    // The native file dialog takes its path while the toolkit's events run.
    wxGUIEventLoop loop;
    // The activator stays active until the end of the test. Declared after `toolkit`, it and
    // `loop` are destroyed before wxEntryCleanup runs.
    wxEventLoopActivator active(&loop);

    ChooseFile::Seen fileDialog;
    const std::string plan = (fs::path(folder.Path()) / "Plans" / "DemoPlan.dcm").string();
    std::vector<MessageBoxSeen> seen;
    // The expectations are met in order: first the file dialog with the copied plan, then at most
    // one message box.
    wxTEST_DIALOG(Command(frame, wxEVT_BUTTON, ID_OpenPlan), ChooseFile(plan, fileDialog),
                  ExpectMessageBox(seen).Optional());
    EXPECT_TRUE(seen.empty()) << Boxes(seen);
    // weakly_canonical normalises both paths, so a trailing separator or "." segment does not make
    // equal folders differ.
    EXPECT_EQ(fs::weakly_canonical(fileDialog.directory), fs::weakly_canonical(fs::path(folder.Path()) / "Plans"));
    EXPECT_EQ(StatusText(frame), "RT brachytherapy plan loaded successfully");
    EXPECT_EQ(frame->planList->GetItemText(0, 1).ToStdString(), "DEMO, PLAN (DEMO-1)");
    EXPECT_EQ(frame->planList->GetItemText(1, 1).ToStdString(), "Demonstration (INTRACAVITARY HDR)");
    // The demonstration plan must give five dose points; the loop below checks every one of them.
    ASSERT_EQ(frame->doseList->GetItemCount(), 5);

    // true makes the search case-sensitive.
    const int demo = frame->sourceChoice->FindString("Demo", true);
    ASSERT_NE(demo, wxNOT_FOUND) << "no check source \"Demo\"";
    // The control's selection and the event's int both carry the index, whichever one the handler
    // reads.
    frame->sourceChoice->SetSelection(demo);
    seen = RunCommand(frame, wxEVT_CHOICE, ID_LoadSource, demo);
    EXPECT_TRUE(seen.empty()) << Boxes(seen);
    EXPECT_EQ(StatusText(frame), "Check source loaded successfully");
    // The same strength text must reappear on the first page of the PDF further down.
    EXPECT_EQ(frame->sourceList->GetItemText(3, 1).ToStdString(), "40700.00 U (07/01/2025 10:00:00)");

    seen = RunCommand(frame, wxEVT_BUTTON, ID_Calculate);
    EXPECT_TRUE(seen.empty()) << Boxes(seen);
    EXPECT_EQ(frame->decayList->GetItemText(0, 2).ToStdString(), "1.0000");
    EXPECT_EQ(frame->notesText->GetLabel().ToStdString(), "Calculation performed successfully");
    const wxColour pass(0, 160, 0);
    for (long row = 0; row < frame->doseList->GetItemCount(); ++row) {
        const std::string difference = frame->doseList->GetItemText(row, 3).ToStdString();
        SCOPED_TRACE("dose point " + frame->doseList->GetItemText(row, 0).ToStdString() + ", difference " + difference);
        double percent = 0.0;
        // A difference that does not start with a number stops the test here, since the tolerance
        // below would mean nothing.
        ASSERT_TRUE(ReadLeadingNumber(difference, percent));
        // abs lets a negative difference count too: -0.3 passes, while 0.6 fails.
        EXPECT_LE(std::abs(percent), 0.5);
        // Each row must also be drawn in the green used for a pass.
        EXPECT_EQ(frame->doseList->GetItemTextColour(row), pass);
    }
    Screenshot(frame, "first-check");

    seen = RunCommand(frame, wxEVT_BUTTON, ID_PrintPDF);
    EXPECT_TRUE(seen.empty()) << Boxes(seen);
    EXPECT_EQ(StatusText(frame), "PDF report printed successfully: " +
                                     (fs::absolute(folder.Path()) / "Reports" / kReportName).string());
    std::vector<std::string> reports;
    for (const auto& entry : fs::directory_iterator(fs::path(folder.Path()) / "Reports")) {
        reports.push_back(entry.path().filename().string());
    }
    // Comparing whole vectors means the folder holds this one report and nothing else.
    ASSERT_EQ(reports, std::vector<std::string>{kReportName});
    const std::vector<std::string> pages = PdfLayoutText((fs::path(folder.Path()) / "Reports" / kReportName).string());
    ASSERT_FALSE(pages.empty());
    for (const char* text : {"Demonstration", "40700.00 U (07/01/2025 10:00:00)"}) {
        EXPECT_NE(pages[0].find(text), std::string::npos) << text;
    }

    Command(frame, wxEVT_MENU, wxID_EXIT);
    // gtest evaluates the streamed message only on failure, so front() is never called on an empty
    // list.
    EXPECT_TRUE(ToolkitFailures().empty()) << ToolkitFailures().front();
}

// The one open window of this class, or null.
template <class Frame>
Frame* OpenWindow()
{
    Frame* found = nullptr;
    for (wxWindow* window : wxTopLevelWindows) {
        // Windows already closed but still waiting in wxPendingDelete are skipped. If several
        // windows match, the last one in the list is returned.
        if (auto* frame = dynamic_cast<Frame*>(window); frame != nullptr && !wxPendingDelete.Member(frame)) {
            found = frame;
        }
    }
    return found;
}

// One start of the program in the current folder: OnInit with its one "Updater Warning".
MainFrame* Start(MyApp& app)
{
    std::vector<MessageBoxSeen> boxes;
    bool started = false;
    // The same single warning box is expected at every start, because the update site stays unset.
    wxTEST_DIALOG(started = app.CallOnInit(), ExpectMessageBox(boxes));
    EXPECT_TRUE(started);
    EXPECT_EQ(boxes.size(), 1u) << Boxes(boxes);
    // EXPECT instead of ASSERT lets the caller decide what to do. A failed OnInit gives null.
    return started ? app.mainFrame : nullptr;
}

// What the preferences window shows: folders, threshold, the check source rows.
std::vector<std::string> PreferencesShown(const PreferencesFrame* window)
{
    // The first four entries are fixed. After them come the list's cells, row by row and column by
    // column, so the last row's cells end the vector.
    std::vector<std::string> shown = {window->planPathText->GetLabelText().utf8_string(),
                                      window->reportPathText->GetLabelText().utf8_string(),
                                      window->thresholdText->GetLabel().utf8_string(),
                                      window->thresholdEntry->GetValue().utf8_string()};
    for (long row = 0; row < window->userSourceList->GetItemCount(); ++row) {
        for (int column = 0; column < window->userSourceList->GetColumnCount(); ++column) {
            shown.push_back(window->userSourceList->GetItemText(row, column).utf8_string());
        }
    }
    return shown;
}

// What a user types into the real windows, a strength with two decimals, a threshold,
// folders and an ID outside ASCII, is what the next start shows; Open Plan starts in the
// typed plan folder and the report lands in the typed report folder. The C library's
// locale stays "C", which cannot convert those characters.
TEST(FirstCheck, TypedPreferencesComeBackAfterARestart)
{
    ASSERT_TRUE(fs::is_regular_file(fs::path(CORVANE_PROGRAM_DIR) / "Plans" / "DemoPlan.dcm"))
        << "program folder not prepared: build first";
    TempDir folder{"corvane-typed-preferences"};
    CopyProgramFolder(folder.Path());
    const std::string plans = folder.Path() + "/Pl\xC3\xA4ne";
    const std::string reports = folder.Path() + "/Berichte \xC3\xA4";
    fs::create_directory(plans);
    fs::create_directory(reports);
    fs::copy_file(fs::path(folder.Path()) / "Plans" / "DemoPlan.dcm", fs::path(plans) / "DemoPlan.dcm");
    ScopedChdir chdir(folder.Path());
    ScopedEnv site("CORVANE_UPDATE_URL", "");
    ScopedEnv ca("CORVANE_CA_BUNDLE", "");
    // With LC_ALL set to "C", the non-ASCII folder names and source ID must survive without any
    // conversion through the C library.
    ScopedEnv locale("LC_ALL", "C");
    MyApp::launcher = [](const wxString& path) { ToolkitFailures().push_back("relaunch of " + path.ToStdString()); };

    Toolkit toolkit;
    ASSERT_TRUE(toolkit.started) << "no display: run under xvfb-run";
    // A box that no step expects is recorded and closed instead of waiting for a user.
    struct Fallback : CancelUnexpectedDialogs {
        // Registered only after the toolkit started, and unregistered before `toolkit` is
        // destroyed, since it is declared later.
        Fallback() { Register(); }
        ~Fallback() override { Unregister(); }
    } fallback;
    MyApp& app = wxGetApp();
    MainFrame* frame = Start(app);
    ASSERT_NE(frame, nullptr);

    // First run: everything typed in the preferences window and the new source window.
    ChooseMenu(frame, ID_EditPreferences);
    // The menu handler hands back no pointer, so the window is found among the top-level windows.
    PreferencesFrame* preferences = OpenWindow<PreferencesFrame>();
    ASSERT_NE(preferences, nullptr);
    // ChangeValue sends no text event; pressing the button is what applies the value.
    preferences->thresholdEntry->ChangeValue("2.75");
    Press(preferences->thresholdButton);
    std::vector<DirDialogSeen> folderDialogs;
    // Each folder dialog is answered with its folder, and how it was asked is added to
    // folderDialogs.
    wxTEST_DIALOG(Press(preferences->planPathButton), ExpectDirDialog(folderDialogs, wxString::FromUTF8(plans)));
    wxTEST_DIALOG(Press(preferences->reportPathButton), ExpectDirDialog(folderDialogs, wxString::FromUTF8(reports)));
    Press(preferences->newSourceButton);
    SourceFrame* newSource = OpenWindow<SourceFrame>();
    ASSERT_NE(newSource, nullptr);
    newSource->idEntry->ChangeValue(wxString::FromUTF8("B\xC3\xBChne 1"));
    newSource->isotopeChoice->SetSelection(newSource->isotopeChoice->FindString("Ir-192", true));
    newSource->modelChoice->SetSelection(newSource->modelChoice->FindString("Flexisource Ir-192", true));
    ASSERT_NE(newSource->modelChoice->GetSelection(), wxNOT_FOUND);
    Press(newSource->addSourceButton);
    // The new source is the list's last row. At least one row must come before it.
    const long added = preferences->userSourceList->GetItemCount() - 1;
    ASSERT_GE(added, 1);
    Select(preferences->userSourceList, added);
    preferences->strengthEntry->ChangeValue("19393.11");
    preferences->datePicker->SetValue(wxDateTime(14, wxDateTime::Dec, 2026));
    preferences->timePicker->SetTime(9, 5, 3);
    Press(preferences->updateSourceButton);
    EXPECT_TRUE(ToolkitFailures().empty()) << ToolkitFailures().front();

    const std::vector<std::string> typed = {plans, reports, "2.75", "2.75"};
    const std::vector<std::string> shownBefore = PreferencesShown(preferences);
    // 4 fixed entries plus at least two source rows of five cells each.
    ASSERT_GE(shownBefore.size(), 4u + 10u);
    EXPECT_EQ(std::vector<std::string>(shownBefore.begin(), shownBefore.begin() + 4), typed);
    // The strength is shown with six decimals but written to the file with two, as the next check
    // requires.
    EXPECT_EQ(std::vector<std::string>(shownBefore.end() - 5, shownBefore.end()),
              (std::vector<std::string>{"B\xC3\xBChne 1", "Ir-192", "19393.110000", "12/14/2026 09:05:03",
                                        "Flexisource Ir-192"}));
    // Read from the current folder, which is the temporary copy.
    const std::string file = ReadFileBytes("Preferences.ini");
    EXPECT_NE(file.find("Pass Fail Threshold = 2.75\n"), std::string::npos) << file;
    EXPECT_NE(file.find("Source = B\xC3\xBChne 1,Ir-192,19393.11,12/14/2026 09:05:03,Flexisource Ir-192\n"),
              std::string::npos)
        << file;
    ChooseMenu(preferences, wxID_EXIT);
    ChooseMenu(frame, wxID_EXIT);
    // ProcessIdle deletes the closed windows, so OpenWindow cannot find a leftover from the first
    // run.
    wxTheApp->ProcessIdle();

    // The next start reads the file from the beginning.
    AppData.userSources.clear();
    AppData.sourceModels.clear();
    AppData.startupWarnings.clear();
    AppData.keptLines.clear();
    frame = Start(app);
    ASSERT_NE(frame, nullptr);
    ChooseMenu(frame, ID_EditPreferences);
    preferences = OpenWindow<PreferencesFrame>();
    ASSERT_NE(preferences, nullptr);
    EXPECT_EQ(PreferencesShown(preferences), shownBefore);
    const int source = frame->sourceChoice->FindString(wxString::FromUTF8("B\xC3\xBChne 1"), true);
    // The choice must list the sources in the same order as the preferences list, so the new
    // source has the same index in both.
    ASSERT_EQ(source, static_cast<int>(added));

    // Open Plan starts in the plan folder; the report is written into the report folder.
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    ChooseFile::Seen fileDialog;
    std::vector<MessageBoxSeen> seen;
    wxTEST_DIALOG(Command(frame, wxEVT_BUTTON, ID_OpenPlan), ChooseFile(plans + "/DemoPlan.dcm", fileDialog),
                  ExpectMessageBox(seen).Optional());
    EXPECT_TRUE(seen.empty()) << Boxes(seen);
    // Open Plan must now start in the typed plan folder.
    EXPECT_EQ(fs::weakly_canonical(fileDialog.directory), fs::weakly_canonical(plans));
    EXPECT_EQ(StatusText(frame), "RT brachytherapy plan loaded successfully");
    frame->sourceChoice->SetSelection(source);
    for (const auto& [type, id] : {std::pair<wxEventType, int>{wxEVT_CHOICE, ID_LoadSource},
                                   {wxEVT_BUTTON, ID_Calculate}, {wxEVT_BUTTON, ID_PrintPDF}}) {
        // `source` is passed to all three commands; it is the choice index that the load command
        // needs.
        seen = RunCommand(frame, type, id, source);
        EXPECT_TRUE(seen.empty()) << Boxes(seen);
    }
    // utf8_string avoids a conversion through the "C" locale, which could not handle the folder
    // name.
    EXPECT_EQ(frame->GetStatusBar()->GetStatusText(0).utf8_string(),
              "PDF report printed successfully: " + (fs::path(reports) / kReportName).string());
    EXPECT_TRUE(fs::is_regular_file(fs::path(reports) / kReportName));
    // The report must not also land in the default Reports folder.
    EXPECT_FALSE(fs::exists(fs::path(folder.Path()) / "Reports" / kReportName));

    ChooseMenu(preferences, wxID_EXIT);
    Command(frame, wxEVT_MENU, wxID_EXIT);
    EXPECT_TRUE(ToolkitFailures().empty()) << ToolkitFailures().front();
}

}  // namespace
