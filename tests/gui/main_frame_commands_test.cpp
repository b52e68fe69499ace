// The main window's commands, driven through its buttons, menu items and choice on the X
// server that the test command provides; the file dialog and the message boxes are
// answered through wx/testing.h.

#include "tests/gui/GuiTestSupport.h"

#include "gui/Identifiers.h"
#include "gui/MainFrame.h"
#include "gui/MainFrameCommands.h"
#include "gui/WindowParts.h"
#include "gui/MyApp.h"
#include "gui/PreferencesFrame.h"
#include "gui/SourceFrame.h"

#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/display.h>
#include <wx/dcclient.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/init.h>
#include <wx/stopwatch.h>
#include <wx/utils.h>

#include <gtk/gtk.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/Corvane.h"
#include "app/Utilities.h"
#include "tests/app/PlanCheckFixture.h"
#include "tests/support/CalendarRecord.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestHttpsServer.h"

using namespace corvane_test;
namespace fs = std::filesystem;

namespace {

::testing::Environment* const toolkit = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

// Rows that pass or fail the threshold get these text colours. The tests compare them exactly with
// GetItemTextColour, so any change to the shades in the window must be made here too.
const wxColour kPass(0, 160, 0);
const wxColour kFail(200, 0, 0);
// The status line and message box texts are compared word for word. Changing the window's wording
// breaks each test that names one of them.
const std::string kLoaded = "RT brachytherapy plan loaded successfully";
const std::string kLoadFailed = "RT brachytherapy plan load failed";
const std::string kNoPlan = "Error: No plan loaded (open a plan first)";
const std::string kNoResults = "Error: No dose calculation data (calculate dose first)";
const std::string kCalculateAgain =
    "The check source or the pass/fail threshold changed since the last calculation: calculate the dose again.";
// Box's operator== masks both styles to their low 16 bits before comparing, so these expectations
// only need the button and icon flags.
const long kErrorStyle = wxOK | wxICON_ERROR;
const long kWarningStyle = wxOK | wxICON_WARNING;

// A message box reduced to the three things the tests compare: its caption, its text and its
// style.
struct Box {
    std::string caption;
    std::string message;
    long style;
};

// Copies the seen boxes in the order they were shown. No box gives an empty vector, which is how
// the tests say that a command showed nothing.
std::vector<Box> Boxes(const std::vector<MessageBoxSeen>& seen)
{
    std::vector<Box> boxes;
    for (const MessageBoxSeen& box : seen) boxes.push_back({box.caption, box.message, box.style});
    return boxes;
}

bool operator==(const Box& a, const Box& b)
{
    // Only the low 16 bits of each style take part. Two boxes whose styles differ only in higher
    // bits compare equal.
    return a.caption == b.caption && a.message == b.message && (a.style & 0xffff) == (b.style & 0xffff);
}

// gtest calls this to print a Box in a failure message. The style is printed in hex, then the
// stream is set back to decimal.
void PrintTo(const Box& box, std::ostream* out)
{
    *out << "[" << box.caption << "] " << box.message << " (style " << std::hex << box.style << std::dec << ")";
}

// Returns the text in the given column for each row, from the top down. An empty list gives an
// empty vector.
std::vector<std::string> Column(wxListCtrl* list, int column)
{
    std::vector<std::string> texts;
    for (long row = 0; row < list->GetItemCount(); ++row) {
        texts.push_back(list->GetItemText(row, column).utf8_string());
    }
    return texts;
}

// Only the direct children of parent are read, not their descendants. The cookie carries the
// position from one GetNextChild call to the next.
std::vector<std::string> Children(wxTreeCtrl* tree, const wxTreeItemId& parent)
{
    std::vector<std::string> texts;
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(parent, cookie); child.IsOk();
         child = tree->GetNextChild(parent, cookie)) {
        texts.push_back(tree->GetItemText(child).utf8_string());
    }
    return texts;
}

// Index 0 is the first child. When parent has no more than index children, the loop stops on an
// invalid id and returns it, so callers get an id whose IsOk() is false.
wxTreeItemId Child(wxTreeCtrl* tree, const wxTreeItemId& parent, std::size_t index)
{
    wxTreeItemIdValue cookie;
    wxTreeItemId child = tree->GetFirstChild(parent, cookie);
    for (std::size_t i = 0; i < index && child.IsOk(); ++i) child = tree->GetNextChild(parent, cookie);
    return child;
}

// Whether the window's scrollbar stands beside its content, shown, rather than laid over it
// until the pointer comes.
bool ScrollbarShown(wxWindow* window, wxOrientation orientation)
{
    // Only a GtkScrolledWindow has the scrollbars asked about here. A window without a native
    // widget, or with another kind of widget, counts as having none shown.
    GtkWidget* widget = window->GetHandle();
    if (widget == nullptr || !GTK_IS_SCROLLED_WINDOW(widget)) return false;
    GtkScrolledWindow* scrolled = GTK_SCROLLED_WINDOW(widget);
    GtkWidget* bar = orientation == wxVERTICAL ? gtk_scrolled_window_get_vscrollbar(scrolled)
                                               : gtk_scrolled_window_get_hscrollbar(scrolled);
    // With overlay scrolling on, the bar floats over the content, so the scrollbar only counts
    // when overlay scrolling is off. The bar must also exist, be visible and be child-visible. An
    // allocation of one pixel or less in either direction counts as not shown.
    return !gtk_scrolled_window_get_overlay_scrolling(scrolled) && bar != nullptr && gtk_widget_get_visible(bar) &&
           gtk_widget_get_child_visible(bar) && gtk_widget_get_allocated_width(bar) > 1 &&
           gtk_widget_get_allocated_height(bar) > 1;
}

// The vertical case, which the dose list and panel checks use.
bool VerticalScrollbarShown(wxWindow* list)
{
    return ScrollbarShown(list, wxVERTICAL);
}

// Rows whose whole height lies inside the list's client area, below its header.
int VisibleRows(wxListCtrl* list)
{
    // Each row's rect is in client coordinates. A row scrolled above the top has a negative top
    // and is not counted, and neither is a row cut off at the bottom edge.
    int visible = 0;
    for (long row = 0; row < list->GetItemCount(); ++row) {
        wxRect rect;
        if (list->GetItemRect(row, rect) && rect.GetTop() >= 0 && rect.GetBottom() < list->GetClientSize().GetHeight()) {
            ++visible;
        }
    }
    return visible;
}

// Lets the toolkit finish what is under way, however busy the machine: the X server answers
// every request made so far (a round trip), then the events that brought are handled, a few
// times over for the chains a resize starts; and this for at least the time given.
void Settle(int milliseconds = 300)
{
    // The loop body runs at least once, so Settle(10) still makes a full sync-and-yield pass even
    // when it takes longer than 10 ms.
    const wxStopWatch watch;
    do {
        for (int round = 0; round < 3; ++round) {
            // The sync makes the X server answer every pending request. The yield then handles the
            // events that came back. Three rounds catch the events that handling the first ones
            // causes.
            gdk_display_sync(gdk_display_get_default());
            wxYield();
        }
        // The short sleep keeps the loop from spinning at full speed while it waits out the given
        // time.
        wxMilliSleep(10);
    } while (watch.Time() < milliseconds);
}

// Settles until done() holds; false when it still does not after a minute, far beyond what
// laying out a window takes on any load: only a window that never gets there fails.
bool SettleUntil(const std::function<bool()>& done)
{
    // done() is tested before any settling, so a condition that already holds returns true at
    // once.
    const wxStopWatch watch;
    while (!done()) {
        // The limit is 60000 ms, one minute, counted from the first test of done().
        if (watch.Time() > 60000) return false;
        Settle(10);
    }
    return true;
}

// Takes the C locale from the environment for the life of the object, then goes back to "C".
class EnvironmentLocale {
public:
    // An empty name makes setlocale take the locale from the environment, from LC_ALL or LANG and
    // the like. The destructor always sets "C", whatever was in force before.
    EnvironmentLocale() { std::setlocale(LC_ALL, ""); }
    ~EnvironmentLocale() { std::setlocale(LC_ALL, "C"); }
    // Copying is deleted so that only one object restores the "C" locale, and only once.
    EnvironmentLocale(const EnvironmentLocale&) = delete;
    EnvironmentLocale& operator=(const EnvironmentLocale&) = delete;
};

// The model instance as a fresh start leaves it, before Initialize.
void ResetModel()
{
    // AppData is global, so each test's plan, points, results and sources would otherwise carry
    // into the next test.
    AppData.plan = {};
    AppData.dosePoints.clear();
    AppData.calcStats.clear();
    AppData.doseDifferences.clear();
    AppData.sourceModels.clear();
    AppData.userSources.clear();
    AppData.patientModule.patientName.value.clear();
    AppData.patientModule.patientID.value.clear();
    AppData.generalPlanModule.rtPlanLabel.value.clear();
    // These paths are relative, so once SetUp has changed directory they resolve inside the test's
    // own temporary folder.
    AppData.planPath = "./Plans";
    AppData.reportPath = "./Reports";
    AppData.passFailThreshold = 5.0;
}

// A program folder made the working directory, the model reset, and the main window built
// on it; the toolkit's event loop is active so that the file dialog can take its path.
class MainWindowCommands : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The failure list is cleared first, so the check in TearDown only sees failures from this
        // test.
        ToolkitFailures().clear();
        ResetModel();
        // The directory change comes before the two folders are created, so Plans and Reports are
        // made inside the temporary folder.
        chdir = std::make_unique<ScopedChdir>(folder.Path());
        fs::create_directories("Plans");
        fs::create_directories("Reports");
        // The activator makes this loop the active one until TearDown resets it. The dialogs that
        // wxTEST_DIALOG drives run with an active loop.
        loop = std::make_unique<wxGUIEventLoop>();
        active = std::make_unique<wxEventLoopActivator>(loop.get());
    }
    void TearDown() override
    {
        // A frame that was never shown is only deleted. One that was shown is hidden first, then
        // given 200 ms of event handling so the screen takes away the window.
        if (frame != nullptr && frame->IsShown()) {
            // A window left on the screen would stand in the next screenshot.
            frame->Hide();
            const wxStopWatch watch;
            while (watch.Time() < 200) {
                wxYield();
                wxMilliSleep(10);
            }
        }
        // Deleting a null frame does nothing, so a test that never built the window also tears
        // down.
        delete frame;
        // Teardown runs in the reverse order of SetUp. The activator goes before the loop it
        // points at, and the directory is restored before the model is reset.
        active.reset();
        loop.reset();
        chdir.reset();
        ResetModel();
        // gtest only streams the message when the expectation fails, so front() is only read when
        // the list is not empty.
        EXPECT_TRUE(ToolkitFailures().empty()) << ToolkitFailures().front();
    }

    // The test source data of the plan check tests under the label "Test HDR".
    void AddTestSourceModel()
    {
        // The entry is marked available and its data file is written under its fileName. Check
        // sources whose model label is kModelLabel then find source data to calculate with.
        SourceDataModel entry;
        entry.label = plan_check_test::ProgramFolder::kModelLabel;
        entry.fileName = "TestHDR.txt";
        entry.version = "1.0";
        entry.model = "M";
        entry.available = true;
        AppData.sourceModels.push_back(entry);
        plan_check_test::PutSourceData(AppData, entry.fileName, plan_check_test::SourceDataText());
    }

    // The frame is owned through a raw pointer that TearDown deletes. Tests build it after setting
    // up the model's sources and plan files.
    void BuildWindow() { frame = new MainFrame("Corvane"); }

    // The notes as one line: wrapping breaks them at blanks.
    std::string Notes() const
    {
        // Wrapping puts line breaks where blanks stood, so replacing them with blanks gives back
        // the one-line text the tests compare.
        wxString notes = frame->notesText->GetLabel();
        notes.Replace("\n", " ");
        return notes.utf8_string();
    }

    // Status field 0 is where the commands write their result lines.
    std::string Status() const { return frame->GetStatusBar()->GetStatusText(0).utf8_string(); }

    // The event is sent straight to the button and handled before the call returns. The button
    // does not need to be shown or to have focus.
    void Click(wxWindow* button)
    {
        wxCommandEvent event(wxEVT_BUTTON, button->GetId());
        event.SetEventObject(button);
        button->ProcessWindowEvent(event);
    }

    // Menu commands are sent to the frame itself, the way a menu item's event reaches it.
    void Menu(int id)
    {
        wxCommandEvent event(wxEVT_MENU, id);
        event.SetEventObject(frame);
        frame->ProcessWindowEvent(event);
    }

    // The selection is set before the event is sent, so a handler that reads GetSelection sees the
    // same index as the event's int. wxNOT_FOUND leaves the choice with nothing selected.
    void Choose(int index)
    {
        frame->sourceChoice->SetSelection(index);
        wxCommandEvent event(wxEVT_CHOICE, ID_LoadSource);
        event.SetInt(index);
        event.SetEventObject(frame->sourceChoice);
        frame->sourceChoice->ProcessWindowEvent(event);
    }

    // Open Plan on the given file; returns the message boxes it showed.
    std::vector<Box> OpenPlan(const std::string& path)
    {
        // The file dialog is answered with path, then at most two message boxes are accepted. Each
        // box is optional, so an open that shows none also passes.
        std::vector<MessageBoxSeen> seen;
        wxTEST_DIALOG(Click(frame->openPlanButton), ChooseFile(path, fileDialog),
                      ExpectMessageBox(seen).Optional(), ExpectMessageBox(seen).Optional());
        return Boxes(seen);
    }

    // Runs a command and returns the message boxes it showed.
    template <class Command>
    std::vector<Box> Run(Command command)
    {
        // Only one optional message box is accepted. A command that shows a second box makes
        // wxTEST_DIALOG fail.
        std::vector<MessageBoxSeen> seen;
        wxTEST_DIALOG(command(), ExpectMessageBox(seen).Optional());
        return Boxes(seen);
    }

    // With CORVANE_SCREENSHOT_DIR set, the shown window is saved there as a PNG.
    void Screenshot(const std::string& name)
    {
        // When the variable is unset or empty, nothing is saved and the test runs the same way.
        const char* folder = std::getenv("CORVANE_SCREENSHOT_DIR");
        if (folder == nullptr || *folder == '\0') return;
        EXPECT_TRUE(SaveClientPicture(frame, std::string(folder) + "/" + name + ".png"));
    }

    // The row is marked selected without clicking it, so Remove Point finds it as the selected
    // row.
    void SelectRow(long row) { frame->doseList->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED); }

    // Members are destroyed in reverse order, so the temporary folder is removed last, after
    // TearDown has left it through chdir.reset().
    TempDir folder{"corvane-commands"};
    std::unique_ptr<ScopedChdir> chdir;
    std::unique_ptr<wxGUIEventLoop> loop;
    std::unique_ptr<wxEventLoopActivator> active;
    // Records the message, start directory and style that ChooseFile saw, for tests that check how
    // Open Plan set up the file dialog.
    ChooseFile::Seen fileDialog;
    MainFrame* frame = nullptr;
};

}  // namespace

namespace {

using plan_check_test::PlanContent;
using plan_check_test::PointContent;
using plan_check_test::SourceContent;

// --- Plans exported by planning systems ---------------------------------------------

struct RealPlan {
    // The plan's folder name under the shared plans directory, the label of its source model, its
    // source strength and reference time, and the number of dose points the dose list must show.
    const char* folder;
    const char* sourceModelLabel;
    double strengthU;
    std::tm referenceDateTime;
    std::size_t points;
};

// gtest prints the parameter by its folder name alone.
void PrintTo(const RealPlan& plan, std::ostream* out)
{
    *out << plan.folder;
}

class RealPlanWindow : public MainWindowCommands, public ::testing::WithParamInterface<RealPlan> {
protected:
    // The shipped manifest and source data, so that Initialize fetches nothing.
    void SetUpProgram()
    {
        // The shipped manifest and source data are copied into the working directory that SetUp
        // made current. Initialize then finds them there.
        const fs::path resources = fs::path(CORVANE_SOURCE_DIR) / "resources";
        fs::copy_file(resources / "source_model_manifest.xml", "source_model_manifest.xml");
        fs::copy(resources / "SourceData", "SourceData", fs::copy_options::recursive);
        // The variable only holds while this scope runs, which covers the call to Initialize. Its
        // value is a loopback address.
        const ScopedEnv unreachableSite("CORVANE_UPDATE_URL", "https://127.0.0.1:9/app-store/corvane/");
        AppData.Initialize();
    }

    // The program folder with the plan in its plan folder; skips when the plan is absent.
    void SetUpProgramWithPlan()
    {
        // GTEST_SKIP inside a helper only returns from the helper. Each caller therefore checks
        // IsSkipped() and stops itself.
        const fs::path planFile = fs::path(CORVANE_SHARED_DATA) / "plans" / GetParam().folder / "RP.dcm";
        if (!fs::is_regular_file(planFile)) {
            GTEST_SKIP() << "reference plan " << planFile << " is absent";
        }
        SetUpProgram();
        // The plan is copied into Plans after SetUpProgram, so the file dialog's start folder
        // holds it.
        fs::copy_file(planFile, "Plans/RP.dcm");
    }
};

TEST_P(RealPlanWindow, OpenCheckPrintAndRemoveAPoint)
{
    // The check source takes the plan's own strength and reference time. The decay is then 0 days
    // with a factor of 1.0000, and every calculated dose should match its planned dose closely.
    const RealPlan& real = GetParam();
    SetUpProgramWithPlan();
    if (IsSkipped()) return;
    UserSource check;
    check.id = "Plan strength";
    check.isotope = "Ir-192";
    check.airKermaStrength = real.strengthU;
    check.referenceDateTime = real.referenceDateTime;
    check.sourceModelLabel = real.sourceModelLabel;
    AppData.AddUserSource(check);
    BuildWindow();

    // An empty result means that opening showed no message box.
    EXPECT_TRUE(OpenPlan(folder.Path() + "/Plans/RP.dcm").empty());
    EXPECT_EQ(fileDialog.message, "Open DICOM RT Plan");
    // equivalent() resolves the relative "Plans" against the working directory, so the start
    // folder must be the program's plan folder.
    EXPECT_TRUE(fs::equivalent(fileDialog.directory, "Plans")) << "start folder " << fileDialog.directory;
    // Only these two flags are masked out and tested, so other style bits the dialog gets do not
    // matter here.
    EXPECT_EQ(fileDialog.style & (wxFD_OPEN | wxFD_FILE_MUST_EXIST), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    EXPECT_EQ(Status(), kLoaded);
    // Column 1 of the plan summary must hold the model's plan info, entry for entry.
    EXPECT_EQ(Column(frame->planList, 1), AppData.GetPlanInfo());
    ASSERT_EQ(frame->doseList->GetItemCount(), static_cast<int>(real.points));
    // The points are kept here so that the removal check further down can compare the rows left
    // with the originals.
    const std::vector<std::pair<std::string, std::string>> points = AppData.GetDosePoints();
    for (std::size_t j = 0; j < points.size(); ++j) {
        EXPECT_EQ(frame->doseList->GetItemText(static_cast<long>(j), 0).utf8_string(), points[j].first);
        EXPECT_EQ(frame->doseList->GetItemText(static_cast<long>(j), 1).utf8_string(), points[j].second);
    }

    // Index 0 is the only check source that was added.
    EXPECT_TRUE(Run([&] { Choose(0); }).empty());
    EXPECT_EQ(Status(), "Check source loaded successfully");
    EXPECT_EQ(Column(frame->sourceList, 1), AppData.GetSourceInfo(0));

    EXPECT_TRUE(Run([&] { Click(frame->calculateButton); }).empty());
    EXPECT_EQ(Status(), "Check source loaded successfully") << "a calculation writes no status line";
    // With equal dates and strengths the decay row shows zero elapsed days and a decay factor of
    // exactly 1.
    EXPECT_EQ(frame->decayList->GetItemText(0, 1).utf8_string(), "0.00 days");
    EXPECT_EQ(frame->decayList->GetItemText(0, 2).utf8_string(), "1.0000");
    EXPECT_EQ(Notes(), "Calculation performed successfully");
    for (long row = 0; row < frame->doseList->GetItemCount(); ++row) {
        const std::string cell = frame->doseList->GetItemText(row, 3).utf8_string();
        double difference = 0.0;
        // Each difference cell must start with a number. Its magnitude must be under 0.5, and the
        // row must be coloured as passing.
        ASSERT_TRUE(ReadLeadingNumber(cell, difference)) << cell;
        EXPECT_LT(std::abs(difference), 0.5) << "row " << row;
        EXPECT_EQ(frame->doseList->GetItemTextColour(row), kPass) << "row " << row << ": " << cell;
    }
    Screenshot(std::string("main-window-") + real.folder);

    // Printing writes the report into the Reports folder under the working directory, so exactly
    // one file is expected there.
    EXPECT_TRUE(Run([&] { Click(frame->printPDFButton); }).empty());
    std::vector<fs::path> reports;
    for (const auto& entry : fs::directory_iterator("Reports")) reports.push_back(entry.path());
    ASSERT_EQ(reports.size(), 1u);
    const std::string reportName = reports[0].filename().string();
    // The report is named after the first plan info entry, then " - ", the plan's label and "
    // Calculation", with a ".pdf" extension.
    const std::string reportStem =
        AppData.GetPlanInfo()[0] + " - " + AppData.generalPlanModule.rtPlanLabel.GetValue() + " Calculation";
    EXPECT_EQ(reportName, reportStem + ".pdf");
    // Anything over 1000 bytes is taken as a real PDF rather than an empty or stub file.
    EXPECT_GT(fs::file_size(reports[0]), 1000u);
    const std::string reportFolder = fs::current_path().string() + "/Reports/";
    EXPECT_EQ(Status(), "PDF report printed successfully: " + reportFolder + reportName);
    // Printing again keeps the first report and names the second.
    EXPECT_TRUE(Run([&] { Click(frame->printPDFButton); }).empty());
    EXPECT_EQ(Status(), "PDF report printed successfully: " + reportFolder + reportStem + " (2).pdf");
    EXPECT_TRUE(fs::is_regular_file(reportFolder + reportStem + " (2).pdf"));
    EXPECT_TRUE(fs::is_regular_file(reports[0]));

    // Remove the second point: the list, the model's points and its results stay aligned.
    SelectRow(1);
    Click(frame->removePointButton);
    // Removing a point shrinks the dose list, the points, the stats and the differences together,
    // each by one.
    ASSERT_EQ(frame->doseList->GetItemCount(), static_cast<int>(real.points - 1));
    ASSERT_EQ(AppData.dosePoints.size(), real.points - 1);
    ASSERT_EQ(AppData.calcStats.size(), real.points - 1);
    ASSERT_EQ(AppData.doseDifferences.size(), real.points - 1);
    const std::vector<std::pair<std::string, std::string>> kept = AppData.GetDosePoints();
    const std::vector<std::vector<std::string>> results = AppData.GetCalculationResults();
    for (std::size_t j = 0; j < kept.size(); ++j) {
        const long row = static_cast<long>(j);
        // Row 1 is gone, so kept[j] matches points[j] for j = 0 and points[j+1] after that. With
        // 16 points, kept[1] is points[2] and kept[14] is points[15].
        EXPECT_EQ(kept[j].first, points[j == 0 ? 0 : j + 1].first);
        EXPECT_EQ(frame->doseList->GetItemText(row, 0).utf8_string(), kept[j].first);
        EXPECT_EQ(frame->doseList->GetItemText(row, 1).utf8_string(), kept[j].second);
        // Columns 2 to 5 of each row must equal the four result cells the model gives for the
        // point left at that index.
        for (int cell = 0; cell < 4; ++cell) {
            EXPECT_EQ(frame->doseList->GetItemText(row, cell + 2).utf8_string(), results[j][cell]) << "row " << row;
        }
    }
}

// Whether a control lies inside the panel's client area, as the panel is scrolled now.
bool InsideClientArea(wxWindow* control)
{
    // The control's rect is in its parent's client coordinates, so the parent's visible area is
    // the rect at the origin with the client size. Contains() needs the whole control inside it.
    const wxRect client(wxPoint(0, 0), control->GetParent()->GetClientSize());
    return client.Contains(control->GetRect());
}

// Every cell of the list is at least as wide as its text, and its columns lie inside the list.
void ExpectListShowsItsTextsWhole(wxListCtrl* list)
{
    // The trace names the list by its first cell, so a failure says which list it came from.
    SCOPED_TRACE(list->GetItemText(0, 0).utf8_string());
    int columns = 0;
    for (int column = 0; column < list->GetColumnCount(); ++column) {
        const int width = list->GetColumnWidth(column);
        columns += width;
        for (long row = 0; row < list->GetItemCount(); ++row) {
            const wxString text = list->GetItemText(row, column);
            // ColumnWidthFor gives the width the text needs in that list. The column must be at
            // least that wide for every row.
            EXPECT_GE(width, ColumnWidthFor(list, text)) << "row " << row << ": " << text;
        }
    }
    // The column widths together must fit in the client width. Otherwise the last column runs past
    // the visible edge.
    EXPECT_LE(columns, list->GetClientSize().GetWidth()) << "a column reaches past the list's edge";
}

// How many whole rows the list's height shows below its header.
int RowsTheHeightShows(wxListCtrl* list)
{
    wxRect first;
    // An empty list, or a top item without a rect, gives 0. Otherwise the top item's rect gives
    // both the header offset and the row height.
    if (list->GetItemCount() == 0 || !list->GetItemRect(list->GetTopItem(), first)) return 0;
    // Integer division drops a partly shown row. A client height of 300 with the first row at 30
    // and rows of 27 gives (300 - 30) / 27 = 10 rows.
    return (list->GetClientSize().GetHeight() - first.GetTop()) / first.GetHeight();
}

wxScrolledWindow* Panel(MainFrame* frame)
{
    // The panel is the plan list's parent. The result is nullptr when that parent is not a
    // wxScrolledWindow.
    return dynamic_cast<wxScrolledWindow*>(frame->planList->GetParent());
}

// At the window's smallest size every value shows whole, the patient text too, and the dose
// list shows at least five rows. The smallest size is the layout's, inside the client area
// without scrollbars, unless the display is smaller (a long machine or source model name
// makes a wide layout).
void ExpectEveryValueWholeAtTheSmallestSize(MainFrame* frame)
{
    wxScrolledWindow* panel = Panel(frame);
    ASSERT_NE(panel, nullptr) << "the panel scrolls where the display is too small";
    // The frame is set to its own minimum size. Settle then lets the relayout and resize events
    // finish before anything is measured.
    frame->SetSize(frame->GetMinSize());
    Settle();
    // The first plan summary cell must hold the full patient text, not a shortened one.
    EXPECT_EQ(frame->planList->GetItemText(0, 1).utf8_string(), AppData.GetPlanInfo().at(0));
    for (wxListCtrl* list : {frame->planList, frame->sourceList, frame->decayList, frame->doseList}) {
        ExpectListShowsItsTextsWhole(list);
    }
    EXPECT_GE(RowsTheHeightShows(frame->doseList), 5);
    // The layout's need is the sizer's minimum size. The display's room is its usable area, turned
    // into a client size so the two can be compared.
    const wxSize layout = panel->GetSizer()->GetMinSize();
    const wxSize display = frame->WindowToClientSize(wxDisplay(frame).GetClientArea().GetSize());
    // When the layout fits the display, the client area must be exactly the layout, with no
    // scrollbars. Otherwise each dimension of the minimum client size is capped at the display's:
    // a 1300 x 900 layout on a 1280 x 1024 display gives 1280 x 900.
    if (layout.GetWidth() <= display.GetWidth() && layout.GetHeight() <= display.GetHeight()) {
        EXPECT_EQ(frame->GetClientSize(), layout);
        EXPECT_EQ(panel->GetClientSize(), layout) << "no scrollbar at the smallest size";
        for (wxWindow* control : panel->GetChildren()) {
            // Each child of the panel must lie wholly inside the unscrolled client area. A failure
            // names its class and position.
            EXPECT_TRUE(InsideClientArea(control)) << control->GetClassInfo()->GetClassName() << " at "
                                                   << control->GetRect().x << "," << control->GetRect().y;
        }
    } else {
        EXPECT_EQ(frame->GetMinClientSize(), wxSize(std::min(layout.GetWidth(), display.GetWidth()),
                                                    std::min(layout.GetHeight(), display.GetHeight())));
    }
}

// The plan's own strength, measured 22 days before the plan's reference date: the decay
// row shows a real decay and the doses still agree with the plan.
UserSource CheckSourceBefore(const RealPlan& real)
{
    // The half-life is 73.83 days. The strength 22 days earlier is the plan's strength times
    // 2^(22/73.83), about 1.229, so 40700 U becomes about 50038 U, rounded to hundredths.
    constexpr double kDaysBefore = 22.0;
    constexpr double kIr192HalfLifeDays = 73.83;
    UserSource check;
    check.id = "QA Ir-192";
    check.isotope = "Ir-192";
    check.airKermaStrength = std::round(real.strengthU * std::exp2(kDaysBefore / kIr192HalfLifeDays) * 100.0) / 100.0;
    std::tm date = real.referenceDateTime;
    // Taking 22 from the day can leave it at zero or below. mktime normalizes this in place, so
    // March 20, 2018 becomes February 26, 2018. Setting tm_isdst to -1 lets mktime decide daylight
    // saving for the new date.
    date.tm_mday -= static_cast<int>(kDaysBefore);
    date.tm_isdst = -1;
    std::mktime(&date);
    check.referenceDateTime = date;
    check.sourceModelLabel = real.sourceModelLabel;
    return check;
}

// With a real plan checked, the window at its smallest size shows every value whole. On a
// display of 800 x 600 the panel scrolls, and each control keeps its size.
TEST_P(RealPlanWindow, EveryValueShowsWholeAtTheSmallestSize)
{
    const RealPlan& real = GetParam();
    SetUpProgramWithPlan();
    if (IsSkipped()) return;
    // This check source is dated 22 days before the plan. The decay row then shows a nonzero
    // number of days, which the later test on the decay cell relies on.
    AppData.AddUserSource(CheckSourceBefore(real));
    BuildWindow();
    frame->Show();
    ASSERT_TRUE(OpenPlan(folder.Path() + "/Plans/RP.dcm").empty());
    EXPECT_TRUE(Run([&] { Choose(0); }).empty());
    EXPECT_TRUE(Run([&] { Click(frame->calculateButton); }).empty());
    ASSERT_EQ(Notes(), "Calculation performed successfully");
    // Row 3 of the source summary and column 3 of the decay row must show the model's own texts.
    // These are among the widest values to show whole.
    EXPECT_EQ(frame->sourceList->GetItemText(3, 1).utf8_string(), AppData.GetSourceInfo(0).at(3));
    EXPECT_EQ(frame->decayList->GetItemText(0, 3).utf8_string(), AppData.GetDecayResults().at(3));
    EXPECT_NE(frame->decayList->GetItemText(0, 1).utf8_string(), "0.00 days");

    // The frame is first made large, so shrinking it to the minimum size proves that the layout
    // shrinks back correctly.
    frame->SetSize(wxSize(1600, 1000));
    Settle();
    Screenshot(std::string("main-1600x1000-") + real.folder);
    ExpectEveryValueWholeAtTheSmallestSize(frame);
    Screenshot(std::string("main-smallest-") + real.folder);

    // The window may be no larger than the display.
    wxScrolledWindow* panel = Panel(frame);
    ASSERT_NE(panel, nullptr);
    const wxSize layout = panel->GetSizer()->GetMinSize();
    // Removing the minimum size lets SetSize go below the layout's width, as it would on a small
    // display.
    frame->SetMinSize(wxDefaultSize);
    frame->SetSize(wxSize(800, 600));
    Settle();
    // The panel is now narrower than the layout. Its virtual size stays the layout's, and both
    // scrollbars must stand beside the content.
    ASSERT_LT(panel->GetClientSize().GetWidth(), layout.GetWidth());
    EXPECT_EQ(panel->GetVirtualSize(), layout);
    EXPECT_TRUE(VerticalScrollbarShown(panel));
    EXPECT_TRUE(ScrollbarShown(panel, wxHORIZONTAL));
    int unitX = 0, unitY = 0;
    // Scroll takes scroll units, not pixels. Each control's unscrolled pixel position is divided
    // by the unit size: at (0, 450) with 10-pixel units, the scroll goes to (0, 45).
    panel->GetScrollPixelsPerUnit(&unitX, &unitY);
    for (wxWindow* control : panel->GetChildren()) {
        SCOPED_TRACE(control->GetClassInfo()->GetClassName());
        EXPECT_GE(control->GetSize().GetWidth(), control->GetMinSize().GetWidth());
        EXPECT_GE(control->GetSize().GetHeight(), control->GetMinSize().GetHeight());
        const wxPoint at = panel->CalcUnscrolledPosition(control->GetPosition());
        panel->Scroll(at.x / unitX, at.y / unitY);
        // SettleUntil waits until the scroll has moved the control fully into view, giving up
        // after a minute.
        EXPECT_TRUE(SettleUntil([&] { return InsideClientArea(control); })) << "scrolled into view";
    }
    EXPECT_GE(RowsTheHeightShows(frame->doseList), 5);
    // The panel is scrolled back to its origin, so the screenshot shows the window's top-left.
    panel->Scroll(0, 0);
    // The whole window, its menu and status bar too, as the screen shows it: the only
    // screen picture of the test.
    if (const char* shots = std::getenv("CORVANE_SCREENSHOT_DIR"); shots != nullptr && *shots != '\0') {
        // The frame is moved to the screen's origin, so the whole window is on screen for the
        // picture.
        frame->Move(0, 0);
        EXPECT_TRUE(SaveScreenshot(frame, std::string(shots) + "/main-800x600-" + real.folder + ".png"));
    }
}

// The two shared plans are a tandem-and-ovoids plan with 2 dose points and a vaginal cylinder plan
// with 16. Each gives its source model, strength and reference time.
INSTANTIATE_TEST_SUITE_P(SharedPlans, RealPlanWindow,
                         ::testing::Values(RealPlan{"hdr-tandem-ovoids", "GammaMed Plus HDR", 40700.0,
                                                    LocalTime(2018, 3, 20, 0, 0, 0), 2},
                                           RealPlan{"hdr-vaginal-cylinder", "Flexisource Ir-192", 19393.11,
                                                    LocalTime(2025, 7, 23, 8, 30, 0), 16}),
                         [](const ::testing::TestParamInfo<RealPlan>& info) {
                             // gtest only accepts letters, digits and underscores in parameter
                             // names, so each '-' in the folder name becomes '_'.
                             std::string name = info.param.folder;
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

}  // namespace

namespace {

// --- Plans made by the tests ----------------------------------------------------------

class MadePlans : public MainWindowCommands {
protected:
    // The test source data, one check source on it, and the window.
    void SetUp() override
    {
        // The order matters: the base SetUp resets the model first, then the source model and a
        // 40700 U check source are added, and only then is the window built on them.
        MainWindowCommands::SetUp();
        AddTestSourceModel();
        AppData.AddUserSource(plan_check_test::CheckSource(40700.0, LocalTime(2024, 7, 15, 12, 0, 0)));
        BuildWindow();
    }

    std::string Write(const std::string& name, const PlanContent& content)
    {
        // Returns the path of the written file inside Plans, ready for OpenPlan.
        return plan_check_test::WritePlan(folder.Path() + "/Plans/" + name, content);
    }

    // A plan without its application setup sequence.
    std::string WriteWithoutApplicators(const std::string& name, const PlanContent& content)
    {
        // The plan is filled like any other, then its application setup sequence is taken out
        // before writing, so it has sources and points but no applicators.
        DcmDataset dataset;
        plan_check_test::FillPlan(dataset, content);
        fixture::Remove(dataset, DCM_ApplicationSetupSequence);
        const std::string path = folder.Path() + "/Plans/" + name;
        fixture::WriteDicom(dataset, path);
        return path;
    }

    // Only the points are set; every other field keeps PlanContent's default.
    static PlanContent WithPoints(std::vector<PointContent> points)
    {
        PlanContent content;
        content.points = std::move(points);
        return content;
    }

    static PlanContent ThreePoints()
    {
        // Each point is a label, an x\y\z position separated by backslashes, and a planned dose.
        // The dose list shows "7" as "700.0".
        return WithPoints({{"1", "10\\0\\2.5", "7"}, {"2", "0\\15\\2.5", "7"}, {"3", "-20\\0\\2.5", "7"}});
    }
};

TEST_F(MadePlans, ThresholdEdgesColourTheRows)
{
    // The dose the test source gives at one point, from a check through the model.
    const std::string point = "10\\0\\2.5";
    // Before any plan, the plan summary has five rows with empty values.
    ASSERT_EQ(Column(frame->planList, 1), std::vector<std::string>(5, ""));
    // The probe plan is read and calculated in the model directly, not through the window, only to
    // learn the dose this source model gives at the point.
    AppData.ReadPlanFile(Write("probe.dcm", WithPoints({{"1", point, "1"}})));
    AppData.CalculateDose(0);
    ASSERT_EQ(AppData.calcStats.size(), 1u);
    const double dose = AppData.calcStats[0].dose;  // cGy

    // Each row's planned dose makes the model's difference the given one; a threshold of
    // 2.5 catches a reading that drops the decimals.
    enum Planned { kDifference, kZero, kMissing };
    struct Edge {
        Planned planned;
        double differencePercent;
        const char* cell;
        bool passesAt5;
        bool passesAt2_5;
    };
    // Each cell is the difference at two decimals. Plus or minus 4.996 shows as plus or minus 5.00
    // and fails at 5, while 4.9904 shows as 4.99 and passes. At 2.5, 2.60 fails and -2.40 passes.
    // A zero or missing planned dose shows NA and fails at every threshold.
    const Edge edges[] = {
        {kDifference, 5.002, "5.00", false, false},   {kDifference, -5.002, "-5.00", false, false},
        {kDifference, 4.996, "5.00", false, false},   {kDifference, -4.996, "-5.00", false, false},
        {kDifference, 4.9904, "4.99", true, false},   {kDifference, -4.9904, "-4.99", true, false},
        {kDifference, 2.6, "2.60", true, false},      {kDifference, -2.4, "-2.40", true, true},
        {kDifference, 0.001, "0.00", true, true},     {kDifference, -0.001, "-0.00", true, true},
        {kZero, 0.0, "NA", false, false},             {kMissing, 0.0, "NA", false, false},
    };
    std::vector<PointContent> points;
    for (const Edge& edge : edges) {
        std::optional<std::string> plannedGy;
        if (edge.planned == kZero) {
            plannedGy = "0";
        } else if (edge.planned == kDifference) {
            char text[32];
            // The planned dose is written as dose / (1 + d/100), turned from cGy to Gy, so the
            // calculated difference comes back as d percent. A dose of 700 cGy with d = 5.002
            // gives about 6.6665 Gy. Twelve significant digits keep d after the round trip through
            // the file.
            std::snprintf(text, sizeof text, "%.12g", dose / (1.0 + edge.differencePercent / 100.0) / 100.0);
            plannedGy = text;
        }
        // Labels run 1, 2, 3 and so on in table order. A missing planned dose leaves the optional
        // empty.
        points.push_back({std::to_string(points.size() + 1), point, plannedGy});
    }
    const std::string plan = Write("edges.dcm", WithPoints(points));

    // The C locale of the user's environment, as a desktop program may run under it; the
    // comma-decimal run of this test sets LC_ALL=de_DE.UTF-8.
    const EnvironmentLocale locale;
    // Only the comma-decimal run sets this variable. There the test stops if the decimal point is
    // not a comma, since the run would then prove nothing about comma locales.
    if (std::getenv("CORVANE_EXPECT_DECIMAL_COMMA") != nullptr) {
        ASSERT_STREQ(std::localeconv()->decimal_point, ",") << "the comma locale did not take";
    }

    EXPECT_TRUE(OpenPlan(plan).empty());
    Choose(0);
    for (const double threshold : {5.0, 2.5}) {
        SCOPED_TRACE("threshold " + GeneralNumberString(threshold));
        // The threshold is set in the model, and the calculation is then started through the menu,
        // so the rows are coloured for the new threshold.
        AppData.SetPassFailThreshold(threshold);
        EXPECT_TRUE(Run([&] { Menu(ID_Calculate); }).empty());
        ASSERT_EQ(frame->doseList->GetItemCount(), static_cast<int>(std::size(edges)));
        for (std::size_t j = 0; j < std::size(edges); ++j) {
            const long row = static_cast<long>(j);
            // Each row's expected colour comes from the column in the edge table that belongs to
            // the current threshold.
            const bool passes = threshold == 5.0 ? edges[j].passesAt5 : edges[j].passesAt2_5;
            EXPECT_EQ(frame->doseList->GetItemText(row, 3).utf8_string(), edges[j].cell) << "row " << row;
            EXPECT_EQ(frame->doseList->GetItemTextColour(row), passes ? kPass : kFail)
                << "row " << row << ": " << frame->doseList->GetItemText(row, 3);
        }
        Screenshot("threshold-edges-" + GeneralNumberString(threshold));
    }
}

TEST_F(MadePlans, PlanTreeAndTheWarningForSeveralSources)
{
    PlanContent content = ThreePoints();
    // The second source is Co-60, a point source, given strength "1234567.5" and reference date
    // and time 20240229 083000.
    content.sources.push_back(SourceContent{"Co-60", "POINT", "1234567.5", "20240229", "083000"});
    const std::vector<Box> boxes = OpenPlan(Write("two-sources.dcm", content));

    const std::vector<Box> expected = {
        {"Warning", "Plan has multiple sources; only the first source (ID = 0) will be used for calculation",
         kWarningStyle}};
    // Opening shows exactly one warning box. The plan still loads, and only its first source is
    // used.
    EXPECT_EQ(boxes, expected);
    EXPECT_EQ(Status(), kLoaded);

    wxTreeCtrl* tree = frame->planTree;
    EXPECT_EQ(Children(tree, frame->rootItem), (std::vector<std::string>{"Source(s)", "Applicator(s)"}));
    EXPECT_EQ(Children(tree, frame->sourcesItem), (std::vector<std::string>{"1: Ir-192 (LINE)", "2: Co-60 (POINT)"}));
    // The strength text uses six significant digits, so 40700 shows whole and 1234567.5 shows as
    // "1.23457e+06". Dates are shown month first.
    EXPECT_EQ(Children(tree, Child(tree, frame->sourcesItem, 0)),
              (std::vector<std::string>{"Half Life: 73.83 days", "Strength: 40700 (AIR_KERMA_RATE)",
                                        "Date-Time: 07/15/2024 12:00:00"}));
    EXPECT_EQ(Children(tree, Child(tree, frame->sourcesItem, 1)),
              (std::vector<std::string>{"Half Life: 73.83 days", "Strength: 1.23457e+06 (AIR_KERMA_RATE)",
                                        "Date-Time: 02/29/2024 08:30:00"}));
    EXPECT_EQ(Children(tree, frame->applicatorsItem), std::vector<std::string>{"1: VAGINAL"});
    const wxTreeItemId channel = Child(tree, Child(tree, frame->applicatorsItem, 0), 0);
    EXPECT_EQ(tree->GetItemText(channel), "Channel 1 (Source 1)");
    // The channel's children are its movement type, total time, cumulative time weight and a
    // "Control Points" node. Child 3 of the channel is that node.
    EXPECT_EQ(Children(tree, channel),
              (std::vector<std::string>{"Source Movement Type: STEPWISE", "Total Time: 100 s",
                                        "Cumulative Time Weight: 1", "Control Points"}));
    EXPECT_EQ(Children(tree, Child(tree, channel, 3)),
              (std::vector<std::string>{"0: (0, 0, 0), 0", "1: (0, 0, 0), 0.5", "2: (0, 0, 5), 0.5",
                                        "3: (0, 0, 5), 1"}));

    // Opening expands the root and the two branch nodes but leaves every source, applicator and
    // channel node collapsed.
    EXPECT_TRUE(tree->IsExpanded(frame->rootItem));
    EXPECT_TRUE(tree->IsExpanded(frame->sourcesItem));
    EXPECT_TRUE(tree->IsExpanded(frame->applicatorsItem));
    EXPECT_FALSE(tree->IsExpanded(Child(tree, frame->sourcesItem, 0)));
    EXPECT_FALSE(tree->IsExpanded(Child(tree, frame->applicatorsItem, 0)));
    EXPECT_FALSE(tree->IsExpanded(channel));

    // Each point label is its number and its position to one decimal place.
    EXPECT_EQ(Column(frame->doseList, 0),
              (std::vector<std::string>{"1: (10.0, 0.0, 2.5)", "2: (0.0, 15.0, 2.5)", "3: (-20.0, 0.0, 2.5)"}));
    EXPECT_EQ(Column(frame->doseList, 1), (std::vector<std::string>{"700.0", "700.0", "700.0"}));

    // A second open rebuilds the branches rather than adding to them.
    EXPECT_EQ(OpenPlan(Write("two-sources.dcm", content)), expected);
    EXPECT_EQ(Children(tree, frame->sourcesItem).size(), 2u);
    EXPECT_EQ(Children(tree, frame->applicatorsItem).size(), 1u);
    EXPECT_EQ(frame->doseList->GetItemCount(), 3);
}

// A failed open leaves no plan in the model or the window, whatever it failed on: the
// reader, or the window's own refusal of a plan without sources, applicators or points.
// Calculate and Print then refuse, and no report is written.
TEST_F(MadePlans, FailedOpensLeaveNoPlan)
{
    PlanContent noSources = ThreePoints();
    noSources.sources.clear();
    PlanContent noApplicators = ThreePoints();
    PlanContent noPoints = WithPoints({});

    struct Failure {
        std::string name;
        std::string path;
        // An empty error accepts any non-empty message, since the text for a file that is not a
        // plan comes from the DICOM reader.
        std::string error;  // empty: any text from the reader
    };
    const std::string notes = folder.Path() + "/Plans/notes.txt";
    WriteFileBytes(notes, "Patient notes, not DICOM\n");
    const std::string empty = folder.Path() + "/Plans/empty.dcm";
    WriteFileBytes(empty, "");
    const Failure failures[] = {
        {"not DICOM", notes,
         "Error: \"" + notes +
             "\" is not a DICOM file: it has no DICOM file header, and its content does not read as DICOM data"},
        {"empty", empty, "Error: \"" + empty + "\" is not a DICOM file: the file is empty"},
        {"not a plan", plan_check_test::WriteCtImage(folder.Path() + "/Plans/ct.dcm"), ""},
        {"no sources", Write("no-sources.dcm", noSources), "Plan has no sources; dose calculation not possible"},
        {"no applicators", WriteWithoutApplicators("no-applicators.dcm", noApplicators),
         "Plan has no applicators; dose calculation not possible"},
        {"no dose points", Write("no-points.dcm", noPoints), "Plan has no dose points; dose calculation not possible"},
    };
    // Each failure follows a good plan that was opened and calculated, so the failed open has to
    // clear a loaded plan and its results, not just find the window empty.
    const std::string good = Write("good.dcm", ThreePoints());
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.name);
        ASSERT_TRUE(OpenPlan(good).empty());
        Choose(0);
        ASSERT_TRUE(Run([&] { Click(frame->calculateButton); }).empty());
        // A non-empty decay factor proves that the calculation ran before the failing open.
        ASSERT_NE(frame->decayList->GetItemText(0, 2), "");

        const std::vector<Box> boxes = OpenPlan(failure.path);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_EQ(boxes[0].style & 0xffff, kErrorStyle);
        if (failure.error.empty()) {
            EXPECT_FALSE(boxes[0].message.empty());
        } else {
            EXPECT_EQ(boxes[0].message, failure.error);
        }
        EXPECT_EQ(Status(), kLoadFailed);
        // After the failure the plan summary shows five empty values, the tree branches are empty,
        // and the dose list has no rows. The decay row is reset to NA with empty cells.
        EXPECT_EQ(Column(frame->planList, 1), std::vector<std::string>(5, ""));
        EXPECT_FALSE(frame->planTree->ItemHasChildren(frame->sourcesItem));
        EXPECT_FALSE(frame->planTree->ItemHasChildren(frame->applicatorsItem));
        EXPECT_EQ(frame->doseList->GetItemCount(), 0);
        EXPECT_EQ(Column(frame->decayList, 0), std::vector<std::string>{"NA"});
        for (int column = 1; column < 4; ++column) EXPECT_EQ(frame->decayList->GetItemText(0, column), "");
        EXPECT_EQ(Notes(), "Calculation Notes");
        EXPECT_FALSE(AppData.HasPlan());
        // With no plan, the model's plan info gives five entries, each "NA", the third as "NA,
        // NA".
        EXPECT_EQ(AppData.GetPlanInfo(), (std::vector<std::string>{"NA", "NA", "NA, NA", "NA", "NA"}));
        EXPECT_TRUE(AppData.calcStats.empty());

        // The check source stays selected: the refusals come from the missing plan.
        EXPECT_EQ(frame->sourceChoice->GetSelection(), 0);
        const std::vector<Box> noPlan = {{"Error", kNoPlan, kErrorStyle}};
        // Calculate and Print show the same no-plan box and write their own failure status.
        EXPECT_EQ(Run([&] { Click(frame->calculateButton); }), noPlan);
        EXPECT_EQ(Status(), "Calculation failed");
        EXPECT_EQ(Run([&] { Click(frame->printPDFButton); }), noPlan);
        EXPECT_EQ(Status(), "PDF report print failed");
        EXPECT_TRUE(fs::is_empty("Reports"));
        EXPECT_EQ(Notes(), "Calculation Notes");
        if (failure.name == "no dose points") Screenshot("main-window-after-failed-open");
    }
}

TEST_F(MadePlans, CancelledOpenChangesNothing)
{
    // The status before the command is kept, so the test can prove that cancelling writes nothing
    // to it.
    const std::string welcome = Status();
    std::vector<MessageBoxSeen> seen;
    // The dialog is cancelled and no message box is expected. A box shown here would make
    // wxTEST_DIALOG fail.
    wxTEST_DIALOG(Menu(ID_OpenPlan), ChooseFile("", fileDialog, wxID_CANCEL));
    EXPECT_EQ(Status(), welcome);
    EXPECT_EQ(Column(frame->planList, 1), std::vector<std::string>(5, ""));
    EXPECT_EQ(frame->doseList->GetItemCount(), 0);
    EXPECT_FALSE(frame->planTree->ItemHasChildren(frame->sourcesItem));
    EXPECT_EQ(fileDialog.message, "Open DICOM RT Plan");
}

TEST_F(MadePlans, CommandsWithoutACheckSourceSelected)
{
    ASSERT_TRUE(OpenPlan(Write("good.dcm", ThreePoints())).empty());
    struct Case {
        const char* name;
        std::function<void()> command;
        const char* status;
    };
    // Each case runs with no check source selected. Choose(wxNOT_FOUND) clears the selection for
    // the two cases after it, and no other call selects one again.
    const Case cases[] = {
        {"choice", [&] { Choose(wxNOT_FOUND); }, "Check source load failed"},
        {"calculate", [&] { Click(frame->calculateButton); }, "Calculation failed"},
        {"print", [&] { Menu(ID_PrintPDF); }, "PDF report print failed"},
    };
    const std::vector<Box> expected = {{"Error", "Error: no check source selected", kErrorStyle}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Status is set to "before" first, so each case's status line must come from its own
        // command.
        frame->SetStatusText("before", 0);
        EXPECT_EQ(Run(c.command), expected);
        EXPECT_EQ(Status(), c.status);
    }
    EXPECT_EQ(Notes(), "Calculation Notes");
    EXPECT_TRUE(AppData.calcStats.empty());
}

TEST_F(MadePlans, PrintBeforeAPlanOrACalculation)
{
    // A source is chosen first, so the first refusal can only come from the missing plan. After
    // opening, the second refusal can only come from the missing calculation.
    Choose(0);
    EXPECT_EQ(Run([&] { Click(frame->printPDFButton); }), (std::vector<Box>{{"Error", kNoPlan, kErrorStyle}}));
    EXPECT_EQ(Status(), "PDF report print failed");
    ASSERT_TRUE(OpenPlan(Write("good.dcm", ThreePoints())).empty());
    EXPECT_EQ(Run([&] { Click(frame->printPDFButton); }),
              (std::vector<Box>{{"Error", "Error: No dose calculation data (calculate dose first)", kErrorStyle}}));
    EXPECT_TRUE(fs::is_empty("Reports"));
}

TEST_F(MadePlans, CalculationNotes)
{
    // On the source's axis beyond its far end every dwell sees the point at 180 degrees.
    ASSERT_TRUE(OpenPlan(Write("axis.dcm", WithPoints({{"1", "10\\0\\2.5", "7"}, {"2", "0\\0\\30", "7"}}))).empty());
    Choose(0);
    EXPECT_TRUE(Run([&] { Click(frame->calculateButton); }).empty());
    EXPECT_EQ(frame->doseList->GetItemText(1, 5), "180.0");
    EXPECT_EQ(Notes(), "Warning: calculation points with radii < 0.2 cm and angles > 179 "
                                            "degrees have reduced calculation accuracy.");

    // The choice still holds index 0 from before, so this calculation runs without choosing again.
    ASSERT_TRUE(OpenPlan(Write("good.dcm", ThreePoints())).empty());
    EXPECT_TRUE(Run([&] { Click(frame->calculateButton); }).empty());
    EXPECT_EQ(Notes(), "Calculation performed successfully");

    // A check source whose source model is not available: the notes stay.
    AppData.userSources[0].sourceModelLabel = "Not installed";
    frame->SetStatusText("before", 0);
    EXPECT_EQ(Run([&] { Click(frame->calculateButton); }),
              (std::vector<Box>{{"Error", "BrachyDoseTG43 Error: bad ifstream", kErrorStyle}}));
    EXPECT_EQ(Status(), "Calculation failed");
    EXPECT_EQ(Notes(), "Calculation performed successfully");
}

TEST_F(MadePlans, SecondPlanAfterACalculationAndRemovePoint)
{
    ASSERT_TRUE(OpenPlan(Write("three.dcm", ThreePoints())).empty());
    Choose(0);
    EXPECT_TRUE(Run([&] { Click(frame->calculateButton); }).empty());
    const std::vector<std::string> decay = Column(frame->decayList, 2);
    ASSERT_NE(decay[0], "");

    // No selected row: Remove Point does nothing.
    Click(frame->removePointButton);
    EXPECT_EQ(frame->doseList->GetItemCount(), 3);
    EXPECT_EQ(AppData.dosePoints.size(), 3u);

    // Removing the middle row takes point and result 2 out of the list and the model alike.
    const std::vector<std::string> calculated = Column(frame->doseList, 2);
    SelectRow(1);
    Click(frame->removePointButton);
    EXPECT_EQ(Column(frame->doseList, 0), (std::vector<std::string>{"1: (10.0, 0.0, 2.5)", "3: (-20.0, 0.0, 2.5)"}));
    EXPECT_EQ(Column(frame->doseList, 2), (std::vector<std::string>{calculated[0], calculated[2]}));
    ASSERT_EQ(AppData.dosePoints.size(), 2u);
    // The second point left is the one whose reference number is 3, so the model dropped point 2
    // and not the last point.
    EXPECT_EQ(AppData.dosePoints[1].doseReferenceNumber, 3);
    ASSERT_EQ(AppData.GetCalculationResults().size(), 2u);
    EXPECT_EQ(AppData.GetCalculationResults()[1][0], calculated[2]);
    // No row stays selected after the removal.
    EXPECT_EQ(frame->doseList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED), -1);

    // A second plan: new points with empty result columns; nothing of the first plan's check
    // stays, in the window or the model.
    ASSERT_TRUE(OpenPlan(Write("one.dcm", WithPoints({{"7", "0\\10\\0", "5"}}))).empty());
    EXPECT_EQ(Column(frame->doseList, 0), std::vector<std::string>{"7: (0.0, 10.0, 0.0)"});
    for (int column = 2; column < 6; ++column) EXPECT_EQ(frame->doseList->GetItemText(0, column), "");
    EXPECT_EQ(Column(frame->decayList, 0), std::vector<std::string>{"NA"});
    for (int column = 1; column < 4; ++column) EXPECT_EQ(frame->decayList->GetItemText(0, column), "");
    EXPECT_EQ(Notes(), "Calculation Notes");
    EXPECT_TRUE(AppData.calcStats.empty());
}

// A 14-point plan in a window of 1600 x 1000: the dose list takes the height below it, and
// every row shows. Where the rows exceed the list, its scrollbar stands beside them.
TEST_F(MadePlans, EveryDoseRowShowsOrTheScrollbarDoes)
{
    std::vector<PointContent> points;
    // Fourteen points with x from 9 to 22 and the same y and z, each planned at 7.
    for (int j = 1; j <= 14; ++j) points.push_back({std::to_string(j), std::to_string(8 + j) + "\\0\\2.5", "7"});
    ASSERT_TRUE(OpenPlan(Write("fourteen.dcm", WithPoints(points))).empty());
    Choose(0);
    ASSERT_TRUE(Run([&] { Click(frame->calculateButton); }).empty());
    frame->Show();
    frame->SetSize(wxSize(1600, 1000));
    Settle();
    ASSERT_EQ(frame->doseList->GetItemCount(), 14);
    // At 1600 x 1000 the dose list must be tall enough to show all 14 rows.
    EXPECT_EQ(VisibleRows(frame->doseList), 14) << "list height " << frame->doseList->GetClientSize().GetHeight();
    Screenshot("fourteen-points-1600x1000");

    // At the window's smallest size the rows exceed the list: the scrollbar shows.
    frame->SetSize(frame->GetMinSize());
    Settle();
    const int visible = VisibleRows(frame->doseList);
    // At the minimum size, either all 14 rows still fit or the vertical scrollbar stands beside
    // them.
    EXPECT_TRUE(visible == 14 || VerticalScrollbarShown(frame->doseList)) << visible << " rows visible";
    std::vector<PointContent> many;
    // Forty rows cannot fit at the minimum size, so fewer are visible and the scrollbar must show.
    for (int j = 1; j <= 40; ++j) many.push_back({std::to_string(j), std::to_string(8 + j) + "\\0\\2.5", "7"});
    ASSERT_TRUE(OpenPlan(Write("forty.dcm", WithPoints(many))).empty());
    Settle();
    EXPECT_LT(VisibleRows(frame->doseList), 40);
    EXPECT_TRUE(VerticalScrollbarShown(frame->doseList));
    Screenshot("forty-points-smallest");
}

// Values wider than their stated columns (point labels far from the origin, a planned dose of
// five digits) widen their columns and the window's smallest size, so that every value,
// the last dose column too, shows whole there.
TEST_F(MadePlans, WideValuesWidenTheSmallestSize)
{
    std::vector<PointContent> points;
    // Labels run from 101 to 112, with x from -141.3 to -152.3, y at -260.7 and z at -120.5. The
    // first point is planned at 12345.6, the others at 7.
    for (int j = 1; j <= 12; ++j) {
        points.push_back({std::to_string(100 + j), "-" + std::to_string(140 + j) + ".3\\-260.7\\-120.5",
                          j == 1 ? "12345.6" : "7"});
    }
    ASSERT_TRUE(OpenPlan(Write("wide.dcm", WithPoints(points))).empty());
    Choose(0);
    ASSERT_TRUE(Run([&] { Click(frame->calculateButton); }).empty());
    frame->Show();
    ASSERT_EQ(frame->doseList->GetItemText(0, 0).utf8_string(), "101: (-141.3, -260.7, -120.5)");
    ExpectEveryValueWholeAtTheSmallestSize(frame);
    Screenshot("wide-values-smallest");
}

// A long name gives way to the patient ID in the plan summary, at the window's first size
// and wider: the ID shows whole, as in the report.
TEST_F(MadePlans, LongPatientNameKeepsTheIdWhole)
{
    // The ID is 28 characters long and the name is 64. The asserts fix these lengths so the text
    // stays too long for the column at the first size.
    const std::string id = "MRN-2026-0001-CHR-4455-77889";
    PlanContent content = ThreePoints();
    content.patientName = std::string("Vandersteenhoven-Oppenheimer^Maximiliane Alexandra Charlotte Eva");
    content.patientID = id;
    ASSERT_EQ(content.patientName->size(), 64u);
    ASSERT_EQ(id.size(), 28u);
    ASSERT_TRUE(OpenPlan(Write("long-identity.dcm", content)).empty());
    // In the summary, the name's '^' becomes ", " and the ID follows in parentheses.
    const std::string whole = "Vandersteenhoven-Oppenheimer, Maximiliane Alexandra Charlotte Eva (" + id + ")";
    ASSERT_EQ(AppData.GetPlanInfo()[0], whole);
    frame->Show();
    Settle();

    wxListCtrl* list = frame->planList;
    std::size_t shownBefore = 0;
    // A width of 0 means the first size the window had when shown. The other widths are set and
    // then settled.
    for (const int width : {0, 1100, 1600, 2600}) {
        SCOPED_TRACE("window width " + std::to_string(width));
        if (width > 0) {
            frame->SetSize(wxSize(width, frame->GetSize().GetHeight()));
            Settle();
        }
        const std::string shown = list->GetItemText(0, 1).utf8_string();
        const std::string suffix = " (" + id + ")";
        ASSERT_GE(shown.size(), suffix.size()) << shown;
        // Whether shortened or not, the text must end with " (ID)", so the ID always shows whole.
        EXPECT_EQ(shown.substr(shown.size() - suffix.size()), suffix) << shown;
        EXPECT_LE(ColumnWidthFor(list, list->GetItemText(0, 1)), list->GetColumnWidth(1)) << shown;
        // A shortened text has "..." just before the ID, and what comes before it must be the
        // start of the full text.
        if (shown != whole) {
            EXPECT_EQ(shown.substr(shown.size() - suffix.size() - 3, 3), "...") << shown;
            EXPECT_EQ(whole.rfind(shown.substr(0, shown.size() - suffix.size() - 3), 0), 0u) << shown;
        }
        // Each wider window must show a text at least as long as the narrower one did.
        EXPECT_GE(shown.size(), shownBefore) << "a wider window shows no less";
        shownBefore = shown.size();
        if (width == 0) Screenshot("long-identity-first-size");
        if (width == 1600) Screenshot("long-identity-1600");
    }
    EXPECT_EQ(list->GetItemText(0, 1).utf8_string(), whole) << "wide enough, the text shows whole";
}

// --- Results belong to their inputs ---------------------------------------------------

class ChangedInputs : public MadePlans {
protected:
    void SetUp() override
    {
        MadePlans::SetUp();
        // The test's frame is set as the app's main frame before any preferences window is opened
        // in a test.
        wxGetApp().mainFrame = frame;
        // A second check source, twice as strong: its check fails every point.
        UserSource strong = plan_check_test::CheckSource(81400.0, LocalTime(2024, 7, 15, 12, 0, 0));
        strong.id = "QA2";
        AppData.AddUserSource(strong);
        // The window was built before QA2 was added, so the choice needs its entry appended to
        // match the model.
        frame->sourceChoice->Append("QA2");
        // Preferences are saved to a file in the temporary folder, so that preferences windows
        // have a file to update.
        AppData.preferencesFile = "Preferences.ini";
        AppData.SaveUserPreferences();

        // Planned doses equal to what the first source gives, so that its check passes.
        const std::vector<std::string> positions = {"10\\0\\2.5", "0\\15\\2.5", "-20\\0\\2.5"};
        std::vector<PointContent> probe;
        for (const std::string& position : positions) {
            probe.push_back({std::to_string(probe.size() + 1), position, "1"});
        }
        // As in the threshold test, the model is probed directly. The matched plan's planned doses
        // are then set to these doses in Gy, so the first source's differences come out near zero.
        AppData.ReadPlanFile(Write("probe.dcm", WithPoints(probe)));
        AppData.CalculateDose(0);
        std::vector<PointContent> points;
        for (std::size_t j = 0; j < positions.size(); ++j) {
            char gray[32];
            std::snprintf(gray, sizeof gray, "%.12g", AppData.calcStats.at(j).dose / 100.0);
            points.push_back({std::to_string(j + 1), positions[j], std::string(gray)});
        }
        plan = Write("matched.dcm", WithPoints(points));
    }

    void TearDown() override
    {
        // Deleting a window changes wxTopLevelWindows, so the scan restarts after each deletion.
        // It stops when only the frame is left for the base TearDown.
        while (wxTopLevelWindows.size() > 1) {
            for (wxWindow* window : wxTopLevelWindows) {
                if (window != frame) {
                    delete window;
                    break;
                }
            }
        }
        MadePlans::TearDown();
    }

    // Open the matched plan, pick the first source and calculate: every row passes.
    void CalculateGreen()
    {
        ASSERT_TRUE(OpenPlan(plan).empty());
        Choose(0);
        ASSERT_TRUE(Run([&] { Click(frame->calculateButton); }).empty());
        ASSERT_EQ(frame->doseList->GetItemCount(), 3);
        for (long row = 0; row < 3; ++row) ASSERT_EQ(frame->doseList->GetItemTextColour(row), kPass) << row;
        ASSERT_EQ(Notes(), "Calculation performed successfully");
    }

    // Update Source Strength in a preferences window for the first check source, at noon.
    static void UpdateFirstSource(const char* strength, const wxDateTime& date)
    {
        // The preferences window is not deleted here; TearDown deletes it with the other top-level
        // windows. The entry, date and time are set, row 0 is selected, and then Update is
        // pressed.
        auto* preferences = new PreferencesFrame("Preferences");
        preferences->strengthEntry->ChangeValue(strength);
        preferences->datePicker->SetValue(date);
        preferences->timePicker->SetTime(12, 0, 0);
        Select(preferences->userSourceList, 0);
        Press(preferences->updateSourceButton);
    }

    std::string plan;
};

TEST_F(ChangedInputs, ResultsAreClearedWhenTheirInputsChange)
{
    struct Change {
        const char* name;
        std::function<void()> make;
    };
    // Each change touches something the last calculation used: the selected source, a strength, a
    // reference date, the source list or the threshold. Each one must clear the results.
    const Change changes[] = {
        {"another check source picked", [&] { Choose(1); }},
        {"a strength updated", [&] { UpdateFirstSource("40800", wxDateTime(15, wxDateTime::Jul, 2024)); }},
        {"a reference date updated", [&] { UpdateFirstSource("40700", wxDateTime(16, wxDateTime::Jul, 2024)); }},
        {"a source removed",
         [&] {
             auto* preferences = new PreferencesFrame("Preferences");
             Select(preferences->userSourceList, 1);
             Press(preferences->removeSourceButton);
         }},
        {"the threshold changed",
         [&] {
             auto* preferences = new PreferencesFrame("Preferences");
             preferences->thresholdEntry->ChangeValue("4.5");
             Press(preferences->thresholdButton);
         }},
        {"the threshold entered",
         [&] {
             auto* preferences = new PreferencesFrame("Preferences");
             preferences->thresholdEntry->ChangeValue("4.5");
             wxCommandEvent enter(wxEVT_TEXT_ENTER, preferences->thresholdEntry->GetId());
             enter.SetEventObject(preferences->thresholdEntry);
             preferences->thresholdEntry->ProcessWindowEvent(enter);
         }},
        {"a source added",
         [&] {
             auto* preferences = new PreferencesFrame("Preferences");
             auto* source = new SourceFrame("New Source", preferences);
             source->idEntry->ChangeValue("QA3");
             source->isotopeChoice->SetStringSelection("Ir-192");
             source->modelChoice->SetSelection(0);
             Press(source->addSourceButton);
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // The removal case takes out QA2. It is added back with the same values, so each case
        // starts with two check sources.
        if (AppData.GetNumUserSources() < 2) {
            UserSource strong = plan_check_test::CheckSource(81400.0, LocalTime(2024, 7, 15, 12, 0, 0));
            strong.id = "QA2";
            AppData.AddUserSource(strong);
            PreferencesFrame::ShowSourceAdded();
        }
        CalculateGreen();
        const std::vector<std::string> labels = Column(frame->doseList, 0);
        const std::vector<std::string> planned = Column(frame->doseList, 1);

        // The change must show no message box. Labels and planned doses stay, while results,
        // colours and the decay row are cleared and the notes ask for a new calculation.
        EXPECT_TRUE(Run(change.make).empty());
        EXPECT_EQ(Column(frame->doseList, 0), labels);
        EXPECT_EQ(Column(frame->doseList, 1), planned);
        for (long row = 0; row < 3; ++row) {
            for (int column = 2; column < 6; ++column) EXPECT_EQ(frame->doseList->GetItemText(row, column), "");
            // A row with no colour set returns an invalid colour, so IsOk() being false means the
            // pass or fail colour was taken away.
            EXPECT_FALSE(frame->doseList->GetItemTextColour(row).IsOk()) << "row " << row << " keeps its colour";
        }
        EXPECT_EQ(Column(frame->decayList, 0), std::vector<std::string>{"NA"});
        for (int column = 1; column < 4; ++column) EXPECT_EQ(frame->decayList->GetItemText(0, column), "");
        EXPECT_EQ(Notes(), kCalculateAgain);
        // A choice left without a selection shows no check source's values either.
        if (frame->sourceChoice->GetSelection() == wxNOT_FOUND) {
            EXPECT_EQ(Column(frame->sourceList, 1), std::vector<std::string>(4, ""));
        }
        if (std::string(change.name) == "another check source picked") Screenshot("main-window-after-source-change");

        // Print refuses with the check source selected, and writes nothing.
        const int source = std::string(change.name) == "another check source picked" ? 1 : 0;
        frame->sourceChoice->SetSelection(source);
        EXPECT_EQ(Run([&] { Click(frame->printPDFButton); }), (std::vector<Box>{{"Error", kNoResults, kErrorStyle}}));
        EXPECT_TRUE(fs::is_empty("Reports"));

        // Calculating again colours the rows.
        EXPECT_TRUE(Run([&] { Click(frame->calculateButton); }).empty());
        // QA2 is twice as strong, so every point fails with it. With the first source, the small
        // strength, date and threshold changes still leave every point passing.
        const wxColour colour = source == 1 ? kFail : kPass;
        for (long row = 0; row < 3; ++row) EXPECT_EQ(frame->doseList->GetItemTextColour(row), colour) << row;
        EXPECT_NE(frame->doseList->GetItemText(0, 2), "");
        EXPECT_NE(Notes(), kCalculateAgain);
        // The threshold is set back to 5, since the two threshold cases left it at 4.5.
        AppData.SetPassFailThreshold(5.0);
    }
}

// The summaries' value columns take the width of a wider window, so that a long patient
// name and ID show whole.
TEST_F(ChangedInputs, WiderWindowShowsTheWholeSummaries)
{
    PlanContent content = ThreePoints();
    content.patientName = std::string("Vandersteenhoven^Maximiliane");
    content.patientID = std::string("CHR-2026-000123456789");
    content.label = std::string("Cervix Tandem and Ring Fx 3");
    ASSERT_TRUE(OpenPlan(Write("long.dcm", content)).empty());
    Choose(0);
    ASSERT_TRUE(Run([&] { Click(frame->calculateButton); }).empty());
    frame->Show();
    const std::string patient = "Vandersteenhoven, Maximiliane (CHR-2026-000123456789)";
    EXPECT_EQ(AppData.GetPlanInfo()[0], patient);
    // At the first size the patient column is narrower than the full text, so the wider window
    // must widen it.
    EXPECT_LT(frame->planList->GetColumnWidth(1), ColumnWidthFor(frame->planList, patient))
        << "at its first size the window shortens the patient text";
    frame->SetSize(wxSize(1270, frame->GetSize().GetHeight()));
    Settle();

    struct Summary {
        wxListCtrl* list;
        int firstValue;
    };
    // The plan and source summaries have their values from column 1; the decay row's values start
    // at column 0.
    for (const Summary& summary : {Summary{frame->planList, 1}, Summary{frame->sourceList, 1},
                                   Summary{frame->decayList, 0}}) {
        wxListCtrl* list = summary.list;
        int total = 0;
        for (int column = 0; column < list->GetColumnCount(); ++column) total += list->GetColumnWidth(column);
        // The column widths together must fill at least the list's client width.
        EXPECT_GE(total, list->GetClientSize().GetWidth()) << "the columns fill the list";
        for (long row = 0; row < list->GetItemCount(); ++row) {
            for (int column = summary.firstValue; column < list->GetColumnCount(); ++column) {
                const wxString text = list->GetItemText(row, column);
                // Each value column must be strictly wider than its text's extent.
                EXPECT_GT(list->GetColumnWidth(column), list->GetTextExtent(text).x) << text;
            }
        }
    }
    EXPECT_EQ(frame->planList->GetItemText(0, 1).utf8_string(), patient);
    // The point labels show whole at any window size ("3: (-20.0, 0.0, 2.5)" is the widest).
    for (long row = 0; row < frame->doseList->GetItemCount(); ++row) {
        const wxString label = frame->doseList->GetItemText(row, 0);
        EXPECT_GE(frame->doseList->GetColumnWidth(0), ColumnWidthFor(frame->doseList, label)) << label;
    }
    Screenshot("main-window-widened");
}

// --- Texts between the model and the window --------------------------------------------

TEST(MainFrameCommandText, ResultCellsAgainstThresholdAndAccuracy)
{
    struct PassCase {
        const char* cell;
        double threshold;
        bool passes;
    };
    // A cell passes only when it reads as a number whose magnitude is strictly under the
    // threshold. "5.00" at 5 fails, and "0.00" at 0 fails. NA, empty, nan, infinities and an
    // overflowing "1e999" always fail.
    const PassCase passes[] = {
        {"5.00", 5, false}, {"-5.00", 5, false}, {"4.99", 5, true},  {"-4.99", 5, true}, {"0.00", 5, true},
        {"-0.00", 5, true}, {"0.00", 0, false},  {"NA", 5, false},   {"", 5, false},     {"nan", 5, false},
        {"inf", 5, false},  {"-inf", 5, false},  {"1e999", 5, false}, {"7.5", 10, true},
    };
    for (const PassCase& c : passes) {
        EXPECT_EQ(DifferencePasses(c.cell, c.threshold), c.passes) << c.cell << " against " << c.threshold;
    }

    struct AccuracyCase {
        const char* radius;
        const char* angle;
        bool reduced;
    };
    // Accuracy is reduced when the radius is under 0.2 or the angle is over 179. The edge values
    // 0.2 and 179.0 are not reduced. A radius or angle that does not read as a number is reduced.
    const AccuracyCase accuracy[] = {
        {"0.2", "179.0", false}, {"0.1", "90.0", true}, {"1.0", "179.1", true}, {"1.0", "0.0", false},
        {"NA", "90.0", true},    {"1.0", "nan", true},
    };
    for (const AccuracyCase& c : accuracy) {
        EXPECT_EQ(ReducedAccuracy(c.radius, c.angle), c.reduced) << c.radius << ", " << c.angle;
    }
}

TEST(MainFrameCommandText, ChosenPathsAndModelTexts)
{
    std::string text;
    // ModelPathText gives the path as the model's text. ASCII and UTF-8 names come back unchanged.
    EXPECT_TRUE(ModelPathText("/tmp/plans/RP.dcm", text));
    EXPECT_EQ(text, "/tmp/plans/RP.dcm");
    EXPECT_TRUE(ModelPathText(wxString::FromUTF8("/tmp/Pl\xC3\xA4ne/\xCE\xB8.dcm"), text));
    EXPECT_EQ(text, "/tmp/Pl\xC3\xA4ne/\xCE\xB8.dcm");
    // A name whose bytes are not UTF-8 comes back byte for byte.
    const std::string raw = "/tmp/\xFF\xFE.dcm";
    // The name is built through the file name converter, and the text must equal the original raw
    // bytes.
    EXPECT_TRUE(ModelPathText(wxString(raw.c_str(), *wxConvFileName), text));
    EXPECT_EQ(text, raw);

    // On failure the output must keep its old value, so it is filled first and checked after each
    // false result.
    text = "unchanged";
    EXPECT_FALSE(ModelPathText(wxString(), text));
    // An empty path, or one with an embedded NUL character, is refused.
    EXPECT_FALSE(ModelPathText(wxString("/tmp/a.dcm") + wxUniChar(0) + "/etc/passwd", text));
    EXPECT_EQ(text, "unchanged");

    // ModelText turns model strings into window text. ASCII and valid UTF-8 pass through
    // unchanged.
    EXPECT_EQ(ModelText("Ir-192 (74.00 days)"), "Ir-192 (74.00 days)");
    EXPECT_EQ(ModelText("M\xC3\xBCller, J\xC3\xB6rg").utf8_string(), "M\xC3\xBCller, J\xC3\xB6rg");
    // A byte that is not valid UTF-8 comes out as a backslash followed by three octal digits, not
    // dropped or replaced.
    EXPECT_EQ(ModelText("M\xFCller").utf8_string(), "M\\374ller");
}

}  // namespace
