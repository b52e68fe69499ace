// The preferences window and the new check source window, built for real on the X server
// that the test command provides: each change reaches the model, Preferences.ini and
// every window that shows the check sources, in step.

// First: the date picker's calendar is then declared as the toolkit's own calendar class.
#include <wx/calctrl.h>

#include "tests/gui/GuiTestSupport.h"

#include "gui/Identifiers.h"
#include "gui/MainFrame.h"
#include "gui/MyApp.h"
#include "gui/PreferencesFrame.h"
#include "gui/SourceFrame.h"

#include <gtest/gtest.h>

#include <wx/combo.h>
#include <wx/dirdlg.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/statusbr.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Corvane.h"
#include "app/Utilities.h"
#include "tests/app/PlanCheckFixture.h"
#include "tests/support/CalendarRecord.h"
#include "tests/support/TempDir.h"

using namespace corvane_test;

namespace {

::testing::Environment* const toolkit = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

// Builds a UserSource from the five fields the tests compare. Every other member keeps whatever a
// default-constructed UserSource holds.
UserSource Source(const std::string& id, const std::string& isotope, double strength, const std::tm& date,
                  const std::string& label)
{
    UserSource source;
    source.id = id;
    source.isotope = isotope;
    source.airKermaStrength = strength;
    source.referenceDateTime = date;
    source.sourceModelLabel = label;
    return source;
}

// Derives every name of a SourceDataModel from one label, so "Model A" gets the file "Model
// A.txt". AddSourceRefusesAnIsotopeThatIsNotTheModelsNuclide writes its source data under exactly
// those file names. The available flag is what NewSourceWindowShowsTheChoices checks: the
// unavailable model is absent from the new source window's model choice.
SourceDataModel Model(const std::string& label, bool available)
{
    SourceDataModel model;
    model.label = label;
    model.fileName = label + ".txt";
    model.version = "1";
    model.model = label;
    model.available = available;
    return model;
}

// Reads one column of every row, top to bottom, converted to UTF-8. This lets non-ASCII cells
// compare equal to std::string literals written as UTF-8 bytes.
std::vector<std::string> Column(const wxListCtrl* list, int column)
{
    std::vector<std::string> texts;
    for (long row = 0; row < list->GetItemCount(); ++row) texts.push_back(list->GetItemText(row, column).utf8_string());
    return texts;
}

// Reads the whole list as row-major text. The column count is taken from the list itself, so this
// works for the five-column preferences list and for the main window's list alike.
std::vector<std::vector<std::string>> Rows(const wxListCtrl* list)
{
    std::vector<std::vector<std::string>> rows;
    for (long row = 0; row < list->GetItemCount(); ++row) {
        std::vector<std::string> cells;
        for (int column = 0; column < list->GetColumnCount(); ++column) {
            cells.push_back(list->GetItemText(row, column).utf8_string());
        }
        rows.push_back(cells);
    }
    return rows;
}

// Lists a choice's items in display order, as UTF-8.
std::vector<std::string> Items(const wxChoice* choice)
{
    std::vector<std::string> items;
    for (unsigned int i = 0; i < choice->GetCount(); ++i) items.push_back(choice->GetString(i).utf8_string());
    return items;
}

// What a restart would show: a new model reading the same Preferences.ini, in the rows
// of the preferences list.
std::vector<std::vector<std::string>> RowsAfterRestart()
{
    // A separate Corvane, not AppData, so only what actually reached Preferences.ini can appear in
    // these rows.
    Corvane model;
    model.preferencesFile = "Preferences.ini";
    model.LoadUserPreferences();
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < model.GetNumUserSources(); ++i) {
        // GetUserSource takes an int index while the count is a size_t, hence the cast.
        const UserSource source = model.GetUserSource(static_cast<int>(i));
        // Formats each cell as the preferences list is expected to show it: the strength with six
        // decimals and the date through DateTimeString. Rows(list) == RowsAfterRestart() therefore
        // means the file round-trips to the same text the windows show.
        rows.push_back({source.id, source.isotope, FixedNumberString(source.airKermaStrength, 6),
                        DateTimeString(source.referenceDateTime), source.sourceModelLabel});
    }
    return rows;
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The free-text field of the date picker (the generic control's text beside its calendar).
wxTextCtrl* DateField(wxDatePickerCtrl* picker)
{
    // Looks only at the picker's direct children. A picker without a wxComboCtrl child yields
    // nullptr, which TypeDate then turns into a failed assertion.
    for (wxWindow* child : picker->GetChildren()) {
        if (auto* combo = wxDynamicCast(child, wxComboCtrl)) return combo->GetTextCtrl();
    }
    return nullptr;
}

// The user types into the date field, then moves on (to the button), which takes the focus
// from the field.
void TypeDate(wxDatePickerCtrl* picker, const std::string& text)
{
    wxTextCtrl* field = DateField(picker);
    // ASSERT_NE in a void helper returns only from this helper; the calling test goes on, with the
    // failure already recorded.
    ASSERT_NE(field, nullptr);
    // ChangeValue sends no text event, so the picker learns of the typed text only from the focus
    // loss sent next.
    field->ChangeValue(wxString::FromUTF8(text));
    // The focus loss is synthesised and given straight to the field's handler chain. The picker
    // therefore reacts at once, whether or not a real focus change would be delivered on this X
    // server.
    wxFocusEvent leave(wxEVT_KILL_FOCUS, field->GetId());
    leave.SetEventObject(field);
    field->GetEventHandler()->ProcessEvent(leave);
}

// Runs code that must show no dialog at all.
template <class Code>
void WithoutDialogs(Code code)
{
    // The hook exists for the whole run of code and its expectations are checked only after code
    // returns, so a dialog opened anywhere inside code is caught.
    RecordingModalHook hook;
    code();
    hook.CheckUnmetExpectations();
}

// Each test works in its own folder with three check sources stored in Preferences.ini
// and a main window that the application object knows.
class CheckSourceWindows : public ::testing::Test {
protected:
    // The declaration order matters. The temporary folder is created before the working directory
    // moves into it. Members are destroyed in reverse order, so the old working directory is back
    // before the folder goes. Relative names such as "Preferences.ini" and "./Plans" resolve
    // inside this folder.
    TempDir dir{"corvane-preferences-window"};
    ScopedChdir chdir{dir.Path()};

    void SetUp() override
    {
        // Failures left over from an earlier test are dropped, so the check in TearDown judges
        // this test alone.
        ToolkitFailures().clear();
        // AppData is the one model that every window reads and changes. Each test resets every
        // field it relies on.
        AppData.preferencesFile = "Preferences.ini";
        AppData.planPath = "./Plans";
        AppData.reportPath = "./Reports";
        // Stored as 5.0. The preferences window shows it as "5.00", with two decimals.
        AppData.passFailThreshold = 5.0;
        // The order fixes the indices the tests use: 0 is "HDR 1", 1 is "LDR", 2 is "Co 7". Co 7's
        // strength, 1234570.000000 with six decimals, is the widest strength cell the column must
        // fit.
        AppData.userSources = {
            Source("HDR 1", "Ir-192", 40700.0, LocalTime(2026, 12, 14, 9, 5, 3), "Model A"),
            Source("LDR", "I-131", 12.5, LocalTime(2026, 1, 2, 3, 4, 5), "Model B"),
            Source("Co 7", "Co-60", 1234570.0, LocalTime(2025, 6, 30, 23, 59, 59), "Model A"),
        };
        // The unavailable model sits between the two available ones. Choice positions 0 and 1 in
        // the new source window therefore map to Model A and Model B only if unavailable models
        // are left out.
        AppData.sourceModels = {Model("Model A", true), Model("Missing", false), Model("Model B", true)};
        // Saved before any window exists, so every File() comparison starts from this state. With
        // three sources the file has six lines: three settings and three sources.
        AppData.SaveUserPreferences();
        // The main window is created after the save and registered with the application.
        // ExpectAllInStep and the windows under test find it through wxGetApp().mainFrame.
        main = new MainFrame("Corvane");
        wxGetApp().mainFrame = main;
    }

    void TearDown() override
    {
        while (!wxTopLevelWindows.empty()) delete wxTopLevelWindows.GetFirst()->GetData();
        // Destroying the MainFrame must have cleared the application's pointer to it. Otherwise
        // the next test would start with a dangling mainFrame.
        EXPECT_EQ(wxGetApp().mainFrame, nullptr);
        // Empties the global lists. SetUp overwrites the other AppData fields before each test.
        AppData.userSources.clear();
        AppData.sourceModels.clear();
        // The streamed message, including front(), is evaluated only when the expectation fails,
        // that is, when the list is not empty.
        EXPECT_TRUE(ToolkitFailures().empty()) << ToolkitFailures().front();
    }

    // Raw bytes, so "the file did not change" is checked byte for byte.
    std::string File() const { return ReadFileBytes("Preferences.ini"); }

    // The main window as Load Source leaves it: a selection and the source's values.
    void LoadSourceInMain(int index)
    {
        // Copies only what Load Source leaves visible: a selection in the choice and a value in
        // column 1 of the main list's four rows. No model data is loaded.
        main->sourceChoice->SetSelection(index);
        for (long row = 0; row < 4; ++row) main->sourceList->SetItem(row, 1, "shown");
    }

    // After any change to the check sources, the main window must drop its selection and blank the
    // four values. Column 0 keeps the field names from GetSourceFields.
    void ExpectMainShowsNoSource() const
    {
        EXPECT_EQ(main->sourceChoice->GetSelection(), wxNOT_FOUND);
        EXPECT_EQ(Column(main->sourceList, 1), std::vector<std::string>(4, ""));
        EXPECT_EQ(Column(main->sourceList, 0), AppData.GetSourceFields());
    }

    // The invariant: row i of every list, item i of the main choice and source i of the
    // model and of the file are the same check source.
    void ExpectAllInStep(const std::vector<PreferencesFrame*>& windows) const
    {
        // The stored rows come from a fresh model reading the file. A change kept only in memory
        // would break the comparison with the lists.
        const std::vector<std::vector<std::string>> stored = RowsAfterRestart();
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < AppData.GetNumUserSources(); ++i) {
            ids.push_back(AppData.GetUserSource(static_cast<int>(i)).id);
        }
        // The IDs are compared position by position, so a reordering in the file or the model
        // fails here as surely as a missing source.
        ASSERT_EQ(stored.size(), ids.size());
        for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(stored[i][0], ids[i]);
        // The main window may already be closed, as in WindowsOutliveTheMainWindowAndTheirOwner.
        // Its choice is then left out of the check.
        if (wxGetApp().mainFrame != nullptr) {
            EXPECT_EQ(Items(wxGetApp().mainFrame->sourceChoice), ids);
        }
        // Every given window's list must equal the stored rows cell for cell: same order, same
        // formatting.
        for (const PreferencesFrame* window : windows) {
            EXPECT_EQ(Rows(window->userSourceList), stored);
        }
    }

    // A raw pointer. The frame belongs to the toolkit and is deleted with the others in TearDown.
    MainFrame* main = nullptr;
};

TEST_F(CheckSourceWindows, PreferencesWindowShowsTheModel)
{
    // Windows made with new are never deleted by the tests; TearDown deletes all top-level
    // windows.
    auto* window = new PreferencesFrame("Preferences");
    EXPECT_EQ(window->GetTitle(), "Preferences");
    ASSERT_EQ(window->GetIcons().GetIconCount(), 1u);
    EXPECT_TRUE(window->GetIcons().GetIconByIndex(0).IsOk());
    // No parent: the window is a top-level window on its own, not owned by the main window.
    EXPECT_EQ(window->GetParent(), nullptr);
    EXPECT_EQ(window->planPathLabel->GetLabel(), "Default Plan Folder: ");
    EXPECT_EQ(window->planPathText->GetLabel(), "./Plans");
    EXPECT_EQ(window->reportPathLabel->GetLabel(), "Default Report Folder: ");
    EXPECT_EQ(window->reportPathText->GetLabel(), "./Reports");
    // Long folder paths are shortened in the middle, so the start and end of the path stay
    // readable.
    EXPECT_TRUE(window->planPathText->HasFlag(wxST_ELLIPSIZE_MIDDLE));
    EXPECT_EQ(window->thresholdLabel->GetLabel(), "Pass-Fail Threshold (%): ");
    // The 5.0 from SetUp, shown with two decimals both in the label and in the entry.
    EXPECT_EQ(window->thresholdText->GetLabel(), "5.00");
    EXPECT_EQ(window->thresholdEntry->GetValue(), "5.00");
    // The strength entry starts empty; nothing is copied into it from the sources.
    EXPECT_EQ(window->strengthEntry->GetValue(), "");
    EXPECT_EQ(window->GetStatusBar()->GetStatusText(0), "View/edit user preferences");
    EXPECT_EQ(window->planPathButton->GetLabel(), "Change Path");
    EXPECT_EQ(window->thresholdButton->GetLabel(), "Update");
    EXPECT_EQ(window->newSourceButton->GetLabel(), "New Source");
    EXPECT_EQ(window->removeSourceButton->GetLabel(), "Remove Source");
    EXPECT_EQ(window->updateSourceButton->GetLabel(), "Update Source Strength");
    // Single selection: "the selected row" that Remove and Update act on is always one row.
    EXPECT_TRUE(window->userSourceList->HasFlag(wxLC_SINGLE_SEL));

    // Each column's header and the width it is given at least.
    const std::vector<std::pair<std::string, int>> headers = {
        {"ID", 140}, {"Isotope", 80}, {"AKS (U)", 100}, {"Ref. Date/Time", 170}, {"Source Data", 170}};
    ASSERT_EQ(window->userSourceList->GetColumnCount(), 5);
    for (int i = 0; i < 5; ++i) {
        wxListItem item;
        item.SetMask(wxLIST_MASK_TEXT);
        window->userSourceList->GetColumn(i, item);
        EXPECT_EQ(item.GetText(), headers[i].first);
        // The stated width, grown where a cell needs more to show whole (1234570.000000).
        EXPECT_GE(window->userSourceList->GetColumnWidth(i), headers[i].second);
        // Each cell must be narrower than its column, so no text is cut. With the strength column,
        // that is what forces the growth past 100.
        for (long row = 0; row < window->userSourceList->GetItemCount(); ++row) {
            const wxString cell = window->userSourceList->GetItemText(row, i);
            EXPECT_GT(window->userSourceList->GetColumnWidth(i), window->userSourceList->GetTextExtent(cell).x)
                << cell;
        }
    }
    // The ID column stays at exactly its stated 140, since no ID here needs more.
    EXPECT_EQ(window->userSourceList->GetColumnWidth(0), 140);
    // Strengths with six decimals and dates as DateTimeString writes them, in the order the
    // sources were stored.
    EXPECT_EQ(Rows(window->userSourceList),
              (std::vector<std::vector<std::string>>{
                  {"HDR 1", "Ir-192", "40700.000000", "12/14/2026 09:05:03", "Model A"},
                  {"LDR", "I-131", "12.500000", "01/02/2026 03:04:05", "Model B"},
                  {"Co 7", "Co-60", "1234570.000000", "06/30/2025 23:59:59", "Model A"},
              }));
    // The pickers start at the current date.
    const wxDateTime today = wxDateTime::Today();
    // IsSameDate ignores the time of day, so the check holds whatever time the picker carries.
    EXPECT_TRUE(window->datePicker->GetValue().IsSameDate(today));
    // The date field shows the four-digit year, whole.
    EXPECT_NE(window->datePicker->GetWindowStyleFlag() & wxDP_SHOWCENTURY, 0);
    wxTextCtrl* field = DateField(window->datePicker);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->GetValue(), today.Format("%m/%d/%Y"));
    // The field must fit the sample text plus its own frame and padding, not just the bare text.
    EXPECT_GE(field->GetSize().GetWidth(), field->GetSizeFromTextSize(field->GetTextExtent("12/28/2888").x).x);

    wxMenuBar* menus = window->GetMenuBar();
    // One menu holding one item, Exit, which closes this window only, as
    // PreferencesCommandOpensIndependentWindows shows.
    ASSERT_EQ(menus->GetMenuCount(), 1u);
    EXPECT_EQ(menus->GetMenuLabel(0), "&File");
    ASSERT_EQ(menus->GetMenu(0)->GetMenuItemCount(), 1u);
    EXPECT_EQ(menus->GetMenu(0)->FindItemByPosition(0)->GetId(), wxID_EXIT);
}

// The threshold field is sized from its font: every threshold it is made for shows whole,
// the one in force with two decimals too.
TEST_F(CheckSourceWindows, ThresholdFieldShowsItsValuesWhole)
{
    auto* window = new PreferencesFrame("Preferences");
    // Shown and yielded so that layout has run and the sizes read below are the real ones.
    window->Show();
    wxYield();
    wxTextCtrl* field = window->thresholdEntry;
    // Candidate thresholds of several lengths and decimal counts, ending with the one in force,
    // "5.00".
    for (const char* value : {"99.5", "0.25", "12.345", "99.50", "5.00"}) {
        SCOPED_TRACE(value);
        field->ChangeValue(value);
        const int text = field->GetTextExtent(value).x;
        // The client area must fit the text's drawn width.
        EXPECT_GE(field->GetClientSize().GetWidth(), text);
        // With the field's own frame and padding around the text.
        EXPECT_GE(field->GetSize().GetWidth(), field->GetSizeFromTextSize(text).x);
    }
}

TEST_F(CheckSourceWindows, PreferencesCommandOpensIndependentWindows)
{
    // Chosen twice, the command gives two windows; it does not bring back the first one.
    ChooseMenu(main, ID_EditPreferences);
    ChooseMenu(main, ID_EditPreferences);
    std::vector<PreferencesFrame*> windows;
    // The new windows are found by scanning all top-level windows, since the command returns no
    // pointer.
    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* preferences = dynamic_cast<PreferencesFrame*>(window)) windows.push_back(preferences);
    }
    ASSERT_EQ(windows.size(), 2u);
    for (PreferencesFrame* window : windows) {
        EXPECT_EQ(window->GetTitle(), "Preferences");
        EXPECT_TRUE(window->IsShown());
        EXPECT_EQ(window->GetParent(), nullptr);
    }
    // Either window may end up as the application's top window; only one of the two is required.
    EXPECT_TRUE(wxGetApp().GetTopWindow() == windows[0] || wxGetApp().GetTopWindow() == windows[1]);

    // File, Exit closes only its own window.
    ChooseMenu(windows[0], wxID_EXIT);
    // Closed frames are deleted at idle time, so idle processing has to run before counting.
    wxTheApp->ProcessIdle();
    int open = 0;
    for (wxWindow* window : wxTopLevelWindows) open += dynamic_cast<PreferencesFrame*>(window) != nullptr;
    EXPECT_EQ(open, 1);
    // Closing a preferences window leaves the main window registered and alive.
    EXPECT_EQ(wxGetApp().mainFrame, main);
}

TEST_F(CheckSourceWindows, ThresholdTexts)
{
    auto* window = new PreferencesFrame("Preferences");
    // label is what the threshold label must show after Update; stored is the text the file's
    // threshold line must end with.
    struct Case {
        const char* typed;
        const char* label;  // nullptr: refused with the error box
        const char* stored;
    };
    // The cases run in order on one window, and each refusal leaves the last accepted value. For
    // example, after "7.5" is accepted, every refusal up to "0.001" expects "7.5" stored. Likewise
    // "0.001" shows as "0.00" but is stored as "0.001", so the rounding of the label never reaches
    // the file.
    const Case cases[] = {
        {"0", nullptr, "5"},   {"-3", nullptr, "5"},           {"abc", nullptr, "5"},
        {"", nullptr, "5"},    {"7.5", "7.50", "7.5"},         {" 12abc", nullptr, "7.5"},
        {"0.001", "0.00", "0.001"}, {"7.5 %", "7.50", "7.5"},  {"-0.5", nullptr, "7.5"},
        {"7,25", nullptr, "7.5"},  // the decimal point is always "."
        {"2.5e1", "25.00", "25"},  {"2.75", "2.75", "2.75"},
        // 100 % or more would pass doses nowhere near the planned ones.
        {"500", nullptr, "2.75"},  {"100", nullptr, "2.75"},   {"1e300", nullptr, "2.75"},
        {"99.5", "99.50", "99.5"},
    };
    // The second of the two refusal texts, used when the typed number is read but not below 100.
    const std::string limitRefusal = "Error: Pass-fail threshold must be a number less than 100";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        const std::string fileBefore = File();
        const wxString labelBefore = window->thresholdText->GetLabel();
        window->thresholdEntry->ChangeValue(c.typed);
        if (c.label == nullptr) {
            std::vector<MessageBoxSeen> boxes;
            // wxTEST_DIALOG answers the box that the press opens and records it in boxes.
            wxTEST_DIALOG(Press(window->thresholdButton), ExpectMessageBox(boxes));
            ASSERT_EQ(boxes.size(), 1u);
            double typed = 0.0;
            // Which of the two messages is expected depends only on whether ReadTypedNumber reads
            // the text with "%" as its unit. If it does, the limit message is expected; if not,
            // TypedNumberRefusal builds the greater-than-zero message around the typed text.
            EXPECT_EQ(boxes[0].message,
                      ReadTypedNumber(c.typed, "%", typed)
                          ? limitRefusal
                          : TypedNumberRefusal("Error: Pass-fail threshold must be a number greater than zero", c.typed));
            EXPECT_EQ(boxes[0].caption, "Error");
            // Only the OK button and error icon bits are required; other style bits may be set.
            EXPECT_EQ(boxes[0].style & (wxOK | wxICON_ERROR), wxOK | wxICON_ERROR);
            EXPECT_EQ(File(), fileBefore);
            EXPECT_EQ(window->thresholdText->GetLabel(), labelBefore);
        } else {
            WithoutDialogs([&] { Press(window->thresholdButton); });
            EXPECT_EQ(window->thresholdText->GetLabel(), c.label);
        }
        EXPECT_EQ(Lines(File()).at(2), std::string("Pass Fail Threshold = ") + c.stored);
        // The model's value, written in stored form, must match the file's text exactly.
        EXPECT_EQ(StoredNumberString(AppData.GetPassFailThreshold()), c.stored);
        // The entry keeps an applied text; a refused one gives way to the threshold in force.
        EXPECT_EQ(window->thresholdEntry->GetValue(), c.label != nullptr ? wxString(c.typed) : labelBefore);
    }
}

// Enter in the threshold field applies the typed threshold as Update does, or refuses it with
// the same box. The field shows no threshold that is not in force: a refused text, or one left
// unapplied when the field loses the focus, gives way to the threshold in force.
TEST_F(CheckSourceWindows, EnterInTheThresholdField)
{
    auto* window = new PreferencesFrame("Preferences");
    auto* other = new PreferencesFrame("Preferences");
    wxTextCtrl* field = window->thresholdEntry;
    // Without wxTE_PROCESS_ENTER the field would never send the Enter event tested here.
    EXPECT_TRUE(field->HasFlag(wxTE_PROCESS_ENTER));
    // Sent through ProcessWindowEvent, so handlers bound on the field and handlers the event
    // reaches beyond it both see it.
    const auto enter = [field] {
        wxCommandEvent event(wxEVT_TEXT_ENTER, field->GetId());
        event.SetEventObject(field);
        field->ProcessWindowEvent(event);
    };
    const auto leave = [field] {
        wxFocusEvent event(wxEVT_KILL_FOCUS, field->GetId());
        event.SetEventObject(field);
        field->ProcessWindowEvent(event);
        // Queued events are run, so anything the focus handler posts has happened before the
        // checks.
        wxTheApp->ProcessPendingEvents();
    };

    field->ChangeValue("4");
    WithoutDialogs(enter);
    EXPECT_EQ(AppData.GetPassFailThreshold(), 4.0);
    EXPECT_EQ(Lines(File()).at(2), "Pass Fail Threshold = 4");
    EXPECT_EQ(window->thresholdText->GetLabel(), "4.00");
    // The applied text stays as typed ("4"); only the label is reformatted.
    EXPECT_EQ(field->GetValue(), "4");
    // The other window was never touched, yet it must show the new threshold in both label and
    // entry.
    EXPECT_EQ(other->thresholdText->GetLabel(), "4.00") << "every open window shows the threshold in force";
    EXPECT_EQ(other->thresholdEntry->GetValue(), "4.00");

    // Each refused text goes through Enter. The threshold stays 4 and the field is reset to
    // "4.00", the threshold in force.
    for (const char* refused : {"0", "abc", "", "7,5"}) {
        SCOPED_TRACE(refused);
        field->ChangeValue(refused);
        std::vector<MessageBoxSeen> boxes;
        wxTEST_DIALOG(enter(), ExpectMessageBox(boxes));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].caption, "Error");
        EXPECT_EQ(boxes[0].message,
                  TypedNumberRefusal("Error: Pass-fail threshold must be a number greater than zero", refused));
        EXPECT_EQ(AppData.GetPassFailThreshold(), 4.0);
        EXPECT_EQ(Lines(File()).at(2), "Pass Fail Threshold = 4");
        EXPECT_EQ(field->GetValue(), "4.00");
    }

    // "6" was typed but never applied. Leaving the field puts back "4.00" and the model keeps 4.
    field->ChangeValue("6");
    leave();
    EXPECT_EQ(field->GetValue(), "4.00");
    EXPECT_EQ(AppData.GetPassFailThreshold(), 4.0);
    // A text that reads as the threshold in force stays as typed.
    field->ChangeValue("4 %");
    leave();
    EXPECT_EQ(field->GetValue(), "4 %");
}

// A user whose locale writes decimal commas still types the threshold and the strength
// with ".", and the file keeps ".".
TEST_F(CheckSourceWindows, NumbersIgnoreTheUsersLocale)
{
    // The locale name is copied into a std::string, since a later setlocale call may overwrite the
    // buffer the returned pointer points to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // The test is skipped where that locale is not installed.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale here";
    auto* window = new PreferencesFrame("Preferences");
    window->thresholdEntry->ChangeValue("2.5");
    window->strengthEntry->ChangeValue("40700.5");
    Select(window->userSourceList, 0);
    WithoutDialogs([&] {
        Press(window->thresholdButton);
        Press(window->updateSourceButton);
    });
    // The previous locale is restored before the checks.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(window->thresholdText->GetLabel(), "2.50");
    EXPECT_EQ(window->userSourceList->GetItemText(0, 2), "40700.500000");
    EXPECT_EQ(Lines(File()).at(2), "Pass Fail Threshold = 2.5");
    // rfind with position 0 is a starts-with test. The strength is stored as typed, "40700.5",
    // with a dot.
    EXPECT_EQ(Lines(File()).at(3).rfind("Source = HDR 1,Ir-192,40700.5,", 0), 0u) << Lines(File()).at(3);
}

TEST_F(CheckSourceWindows, FolderChoices)
{
    auto* window = new PreferencesFrame("Preferences");
    // The dialogs are answered with these paths; the folders themselves are never created.
    const std::string plans = dir.Path() + "/plan folder";
    const std::string reports = dir.Path() + "/reports";
    std::vector<DirDialogSeen> seen;

    wxTEST_DIALOG(Press(window->planPathButton), ExpectDirDialog(seen, plans));
    wxTEST_DIALOG(Press(window->reportPathButton), ExpectDirDialog(seen, reports));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, "Choose Default Plan Folder");
    EXPECT_EQ(seen[1].message, "Choose Default Report Folder");
    for (const DirDialogSeen& dialog : seen) {
        // Each dialog opens without a preset folder and accepts only an existing folder.
        EXPECT_EQ(dialog.defaultPath, "");
        EXPECT_EQ(dialog.style & wxDD_DIR_MUST_EXIST, wxDD_DIR_MUST_EXIST);
    }
    EXPECT_EQ(window->planPathText->GetLabelText(), plans);
    EXPECT_EQ(window->reportPathText->GetLabelText(), reports);
    EXPECT_EQ(Lines(File()).at(0), "Plan Path = " + plans);
    EXPECT_EQ(Lines(File()).at(1), "Report Path = " + reports);

    // Cancelled: nothing changes.
    const std::string before = File();
    // A dialog cancelled with wxID_CANCEL leaves the file, the label and the model's plan path as
    // they were.
    wxTEST_DIALOG(Press(window->planPathButton), ExpectDirDialog(seen, "/elsewhere", wxID_CANCEL));
    EXPECT_EQ(File(), before);
    EXPECT_EQ(window->planPathText->GetLabelText(), plans);
    EXPECT_EQ(AppData.GetPlanPath(), plans);
}

// A folder is stored in UTF-8 whatever the C library's locale; one that would break its
// line of Preferences.ini is refused with a box.
TEST_F(CheckSourceWindows, FolderPathsTheFileCannotKeepAreRefused)
{
    auto* window = new PreferencesFrame("Preferences");
    // Only the character-type category is switched per case, then restored after the loop.
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    struct Case {
        const char* locale;
        wxString path;
        bool stored;
    };
    const Case cases[] = {
        {"C", wxString::FromUTF8("/data/Pl\xC3\xA4ne"), true},  // stored in UTF-8 whatever the locale
        {"C.UTF-8", wxString::FromUTF8("/data/Pl\xC3\xA4ne"), true},
        {"C.UTF-8", "/data/two\nlines", false},
        {"C", "/data/plain ascii", true},
        {"C", "/data/R&D plans", true},  // shown as text, not as a mnemonic
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.utf8_string());
        // Each case runs in its own locale, so the storing must not depend on it.
        ASSERT_NE(std::setlocale(LC_CTYPE, c.locale), nullptr);
        const std::string before = File();
        const wxString labelBefore = window->reportPathText->GetLabel();
        std::vector<DirDialogSeen> seen;
        std::vector<MessageBoxSeen> boxes;
        if (c.stored) {
            wxTEST_DIALOG(Press(window->reportPathButton), ExpectDirDialog(seen, c.path));
            // The model holds the folder as UTF-8 bytes, whatever the locale.
            EXPECT_EQ(AppData.GetReportPath(), c.path.utf8_string());
            EXPECT_EQ(Lines(File()).at(1), "Report Path = " + c.path.utf8_string());
            EXPECT_EQ(window->reportPathText->GetLabelText(), c.path);
        } else {
            // The dialog is answered with the path and then the refusal box, in that order.
            wxTEST_DIALOG(Press(window->reportPathButton), ExpectDirDialog(seen, c.path), ExpectMessageBox(boxes));
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, "Error");
            // Only the start of the message is fixed; the rest is free.
            EXPECT_EQ(boxes[0].message.rfind("Error: The folder path", 0), 0u) << boxes[0].message;
            EXPECT_EQ(File(), before);
            EXPECT_EQ(window->reportPathText->GetLabel(), labelBefore);
        }
    }
    std::setlocale(LC_CTYPE, previous.c_str());
}

TEST_F(CheckSourceWindows, RemoveMiddleOfThreeKeepsEverythingAligned)
{
    auto* window = new PreferencesFrame("Preferences");
    // The main window shows source 2. The removal of source 1 below must still clear it.
    LoadSourceInMain(2);

    // No row selected: nothing happens and nothing is shown.
    const std::string before = File();
    // With no row selected, Remove does nothing and opens no dialog.
    WithoutDialogs([&] { Press(window->removeSourceButton); });
    EXPECT_EQ(File(), before);
    EXPECT_EQ(window->userSourceList->GetItemCount(), 3);
    EXPECT_EQ(main->sourceChoice->GetSelection(), 2);

    Select(window->userSourceList, 1);
    WithoutDialogs([&] { Press(window->removeSourceButton); });
    EXPECT_EQ(Column(window->userSourceList, 0), (std::vector<std::string>{"HDR 1", "Co 7"}));
    // Five lines: the three settings and the two remaining sources.
    EXPECT_EQ(Lines(File()).size(), 5u);
    ExpectAllInStep({window});
    // Cleared even though the removed source was not the one loaded in the main window.
    ExpectMainShowsNoSource();
    // A removal leaves the status bar at its first text.
    EXPECT_EQ(window->GetStatusBar()->GetStatusText(0), "View/edit user preferences");
}

TEST_F(CheckSourceWindows, UpdateSourceStrength)
{
    auto* window = new PreferencesFrame("Preferences");
    LoadSourceInMain(0);
    window->strengthEntry->ChangeValue("41000.25");
    // The date and time to be stored with the strength.
    window->datePicker->SetValue(wxDateTime(29, wxDateTime::Mar, 2026));
    window->timePicker->SetTime(12, 30, 15);

    const std::string before = File();
    // With no row selected, the refusal is the status bar text, not a box, and nothing is stored.
    WithoutDialogs([&] { Press(window->updateSourceButton); });
    EXPECT_EQ(window->GetStatusBar()->GetStatusText(0), "Error: Select source from list before updating strength");
    EXPECT_EQ(File(), before);
    EXPECT_EQ(main->sourceChoice->GetSelection(), 0);

    struct Case {
        const char* typed;
        double strength;
        const char* shown;
        const char* stored;
    };
    const Case cases[] = {
        // The strength is stored as typed, so a restart reads what the list shows.
        {"41000.25", 41000.25, "41000.250000", "41000.25"},
        {"12 U", 12.0, "12.000000", "12"},
        {"1e3", 1000.0, "1000.000000", "1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        window->strengthEntry->ChangeValue(c.typed);
        // The row is selected anew in each round, so each press updates source 1.
        Select(window->userSourceList, 1);
        WithoutDialogs([&] { Press(window->updateSourceButton); });
        const UserSource updated = AppData.GetUserSource(1);
        // The typed text read as a number: "1e3" becomes 1000, and "12 U" becomes 12 with the unit
        // dropped.
        EXPECT_EQ(updated.airKermaStrength, c.strength);
        EXPECT_EQ(DateTimeString(updated.referenceDateTime), "03/29/2026 12:30:15");
        EXPECT_EQ(updated.referenceDateTime.tm_isdst, -1);  // mktime decides daylight saving
        EXPECT_EQ(Lines(File()).at(4), std::string("Source = LDR,I-131,") + c.stored + ",03/29/2026 12:30:15,Model B");
        EXPECT_EQ(window->userSourceList->GetItemText(1, 2), c.shown);
        EXPECT_EQ(window->userSourceList->GetItemText(1, 3), "03/29/2026 12:30:15");
        ExpectMainShowsNoSource();
        // A successful update leaves the earlier error line.
        EXPECT_EQ(window->GetStatusBar()->GetStatusText(0), "Error: Select source from list before updating strength");
    }
    // The other sources are untouched; the file reads back as the list shows it.
    window->strengthEntry->ChangeValue("41000.5");
    // Row 1 is still selected from the last round, so this updates LDR again.
    WithoutDialogs([&] { Press(window->updateSourceButton); });
    // 41000.5 read back from the file shows as "41000.500000", as the list does.
    EXPECT_EQ(RowsAfterRestart().at(1).at(2), "41000.500000");
    ExpectAllInStep({window});
}

// The typed strength and threshold: one number greater than 0 with "." as the decimal
// point and at most the entry's unit. A refused text shows why in an "Error" box and
// changes nothing: not the model, not a byte of the file, not a window. An accepted one is
// stored exactly as typed.
TEST_F(CheckSourceWindows, TypedNumbersAreStoredAsTypedOrRefused)
{
    // The refusal texts that TypedNumberRefusal builds on, one per entry.
    const std::string strengthRefusal =
        "Error: The source strength must be a number greater than zero in U, for example 40700 or 40700.5";
    const std::string thresholdRefusal = "Error: Pass-fail threshold must be a number greater than zero";
    struct Case {
        const char* typed;
        const char* strength;   // stored text; nullptr: refused
        const char* threshold;  // stored text; nullptr: refused
    };
    // Every text is tried in both entries. "7.5 %" carries the threshold's unit and is accepted
    // only there; "41000.25 U" carries the strength's unit and is accepted only as a strength.
    // "93.11" fits both.
    const Case cases[] = {
        {"abc", nullptr, nullptr},      {"", nullptr, nullptr},         {"40,700", nullptr, nullptr},
        {"5,5", nullptr, nullptr},      {"-40700", nullptr, nullptr},   {"0", nullptr, nullptr},
        {"nan", nullptr, nullptr},      {"inf", nullptr, nullptr},      {"1e400", nullptr, nullptr},
        {" 12abc", nullptr, nullptr},   {"7.5 %", nullptr, "7.5"},      {"41000.25 U", "41000.25", nullptr},
        {"93.11", "93.11", "93.11"},  // a threshold lies below 100 %
    };
    auto* window = new PreferencesFrame("Preferences");
    // The date and time that accepted strengths are stored with, checked in the file line below.
    window->datePicker->SetValue(wxDateTime(14, wxDateTime::Dec, 2026));
    window->timePicker->SetTime(9, 5, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("typed \"") + c.typed + "\"");
        // Ties an entry to its button, the stored text expected from it and its refusal text. The
        // reference points to a string that outlives the loop.
        struct Entry {
            wxTextCtrl* entry;
            wxButton* button;
            const char* stored;
            const std::string& refusal;
        };
        for (const Entry& e : {Entry{window->strengthEntry, window->updateSourceButton, c.strength, strengthRefusal},
                               Entry{window->thresholdEntry, window->thresholdButton, c.threshold, thresholdRefusal}}) {
            // The threshold and strength cases differ only in what is checked after an accepted
            // press.
            const bool strength = e.entry == window->strengthEntry;
            SCOPED_TRACE(strength ? "strength" : "threshold");
            // Selection and main window are set again each time, since an accepted strength clears
            // the main window and every check starts from the same state.
            Select(window->userSourceList, 1);
            LoadSourceInMain(1);
            const std::string fileBefore = File();
            const std::vector<std::vector<std::string>> rowsBefore = Rows(window->userSourceList);
            const wxString thresholdBefore = window->thresholdText->GetLabel();
            const double thresholdValueBefore = AppData.GetPassFailThreshold();
            const double strengthBefore = AppData.GetUserSource(1).airKermaStrength;
            e.entry->ChangeValue(wxString::FromUTF8(c.typed));
            if (e.stored == nullptr) {
                std::vector<MessageBoxSeen> boxes;
                wxTEST_DIALOG(Press(e.button), ExpectMessageBox(boxes));
                ASSERT_EQ(boxes.size(), 1u);
                EXPECT_EQ(boxes[0].caption, "Error");
                EXPECT_EQ(boxes[0].style & (wxOK | wxICON_ERROR), wxOK | wxICON_ERROR);
                EXPECT_EQ(boxes[0].message, TypedNumberRefusal(e.refusal, c.typed));
                // A refusal must not even rewrite the file with the same content.
                EXPECT_EQ(File(), fileBefore) << "byte for byte";
                EXPECT_EQ(Rows(window->userSourceList), rowsBefore);
                EXPECT_EQ(window->thresholdText->GetLabel(), thresholdBefore);
                EXPECT_EQ(AppData.GetPassFailThreshold(), thresholdValueBefore);
                EXPECT_EQ(AppData.GetUserSource(1).airKermaStrength, strengthBefore);
                // A refusal also leaves the main window's loaded source in place.
                EXPECT_EQ(main->sourceChoice->GetSelection(), 1) << "the main window is left as it was";
                EXPECT_EQ(Column(main->sourceList, 1), std::vector<std::string>(4, "shown"));
            } else if (strength) {
                WithoutDialogs([&] { Press(e.button); });
                // The date and time set on the pickers before the loop are stored with the new
                // strength.
                EXPECT_EQ(Lines(File()).at(4), std::string("Source = LDR,I-131,") + e.stored +
                                                   ",12/14/2026 09:05:03,Model B");
                EXPECT_EQ(StoredNumberString(AppData.GetUserSource(1).airKermaStrength), e.stored);
                // The list shows the stored value with six decimals, so the cell and the file
                // agree.
                EXPECT_EQ(window->userSourceList->GetItemText(1, 2).utf8_string(),
                          FixedNumberString(AppData.GetUserSource(1).airKermaStrength, 6));
                ExpectMainShowsNoSource();
            } else {
                WithoutDialogs([&] { Press(e.button); });
                EXPECT_EQ(Lines(File()).at(2), std::string("Pass Fail Threshold = ") + e.stored);
                EXPECT_EQ(StoredNumberString(AppData.GetPassFailThreshold()), e.stored);
                EXPECT_EQ(window->thresholdText->GetLabel().utf8_string(),
                          FixedNumberString(AppData.GetPassFailThreshold(), 2));
            }
        }
    }
    // After all cases, one final check that model, file and list still match.
    ExpectAllInStep({window});
}

// A typed reference date is stored as typed when the whole text reads as one date with a
// four-digit year; any other text is refused with an "Error" box and stores nothing.
TEST_F(CheckSourceWindows, TypedDatesAreStoredAsTypedOrRefused)
{
    auto* window = new PreferencesFrame("Preferences");
    // A fixed strength, so only the date varies in the stored line.
    window->strengthEntry->ChangeValue("40700");
    window->timePicker->SetTime(9, 5, 3);
    struct Case {
        const char* typed;
        const char* stored;  // nullptr: refused
    };
    // An accepted text may differ from its stored form: a one-digit month or day is stored
    // zero-padded, and surrounding spaces are dropped. Trailing text, a time, a two-digit or
    // five-digit year, a day the month lacks, or a date in another order are refused.
    const Case cases[] = {
        {"07/23/2025", "07/23/2025"}, {"7/4/2025", "07/04/2025"},   {" 02/29/2024 ", "02/29/2024"},
        {"12/31/9999", "12/31/9999"}, {"01/01/1000", "01/01/1000"}, {"07/23/2025x", nullptr},
        {"13/01/2025", nullptr},      {"07/23/25", nullptr},        {"02/30/2025", nullptr},
        {"02/29/2025", nullptr},      {"07/23/20255", nullptr},     {"07/23/0999", nullptr},
        {"2025-07-23", nullptr},      {"", nullptr},                {"07/23/2025 12:00", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.typed + "\"");
        // The date is typed first and the row selected second, as a user would move from field to
        // list.
        TypeDate(window->datePicker, c.typed);
        Select(window->userSourceList, 0);
        const std::string before = File();
        if (c.stored != nullptr) {
            WithoutDialogs([&] { Press(window->updateSourceButton); });
            const std::string dateTime = std::string(c.stored) + " 09:05:03";
            EXPECT_EQ(Lines(File()).at(3), "Source = HDR 1,Ir-192,40700," + dateTime + ",Model A");
            EXPECT_EQ(RowsAfterRestart().at(0).at(3), dateTime);
            EXPECT_EQ(window->userSourceList->GetItemText(0, 3), dateTime);
        } else {
            // The field keeps the text the user typed, for the user to mend.
            EXPECT_EQ(DateField(window->datePicker)->GetValue().utf8_string(), c.typed);
            std::vector<MessageBoxSeen> boxes;
            wxTEST_DIALOG(Press(window->updateSourceButton), ExpectMessageBox(boxes));
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, "Error");
            EXPECT_TRUE(boxes[0].style & wxICON_ERROR);
            // The message quotes the typed text exactly as typed.
            EXPECT_EQ(boxes[0].message, std::string("Error: The reference date \"") + c.typed +
                                            "\" is not one date of the form MM/DD/YYYY");
            EXPECT_EQ(File(), before);
            // A refusal keeps the source's last stored date. If the source's tm_year is zero, the
            // test expects an empty date cell after a restart.
            EXPECT_EQ(RowsAfterRestart().at(0).at(3), AppData.GetUserSource(0).referenceDateTime.tm_year == 0
                                                          ? ""
                                                          : DateTimeString(AppData.GetUserSource(0).referenceDateTime));
        }
        // The check runs after every case, accepted or refused.
        ExpectAllInStep({window});
    }
}

// A date picked in the calendar drop-down is stored.
TEST_F(CheckSourceWindows, CalendarPickIsStored)
{
    auto* window = new PreferencesFrame("Preferences");
    window->strengthEntry->ChangeValue("40700");
    window->timePicker->SetTime(9, 5, 3);
    // An invalid text is typed first, so the calendar pick must replace it, not add to it.
    TypeDate(window->datePicker, "13/01/2025");
    wxCalendarCtrl* calendar = window->datePicker->GetCalendar();
    ASSERT_NE(calendar, nullptr);
    const wxDateTime picked(23, wxDateTime::Jul, 2025);
    calendar->SetDate(picked);
    // The selection event is sent by hand, so the picker's handler runs as it would on a click in
    // the calendar.
    wxCalendarEvent pick(calendar, picked, wxEVT_CALENDAR_SEL_CHANGED);
    calendar->GetEventHandler()->ProcessEvent(pick);
    // The pick shows in the field in the picker's MM/DD/YYYY form.
    EXPECT_EQ(DateField(window->datePicker)->GetValue(), "07/23/2025");
    Select(window->userSourceList, 0);
    WithoutDialogs([&] { Press(window->updateSourceButton); });
    EXPECT_EQ(RowsAfterRestart().at(0).at(3), "07/23/2025 09:05:03");
}

// The check source list takes the room a larger window gives, in both directions.
TEST_F(CheckSourceWindows, SourceListGrowsWithItsWindow)
{
    auto* window = new PreferencesFrame("Preferences");
    window->Show();
    wxYield();
    const wxSize before = window->userSourceList->GetSize();
    // The window grows by 200 by 300 pixels, and all of it must go to the list.
    window->SetSize(window->GetSize() + wxSize(200, 300));
    window->Layout();
    // The list's own parent is laid out too, so the list gets its new size at once.
    window->userSourceList->GetParent()->Layout();
    const wxSize after = window->userSourceList->GetSize();
    EXPECT_EQ(after.GetWidth(), before.GetWidth() + 200);
    EXPECT_EQ(after.GetHeight(), before.GetHeight() + 300);
    // Hidden again; TearDown deletes it.
    window->Hide();
}

// A reference date whose text would not read back (a year of other than four digits) is
// refused: the next start would stop on it.
TEST_F(CheckSourceWindows, ReferenceDatesTheFileCannotReadBackAreRefused)
{
    auto* window = new PreferencesFrame("Preferences");
    window->strengthEntry->ChangeValue("40700");
    window->timePicker->SetTime(9, 5, 3);
    const struct {
        int year;
        bool stored;
    } cases[] = {{999, false}, {10000, false}, {1000, true}, {9999, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.year);
        window->datePicker->SetValue(wxDateTime(1, wxDateTime::Jan, c.year));
        // The picker itself must take these years, so any refusal comes from the Update button,
        // not from the picker.
        ASSERT_EQ(window->datePicker->GetValue().GetYear(), c.year);
        Select(window->userSourceList, 0);
        const std::string before = File();
        if (c.stored) {
            WithoutDialogs([&] { Press(window->updateSourceButton); });
            EXPECT_EQ(RowsAfterRestart().at(0).at(3), "01/01/" + std::to_string(c.year) + " 09:05:03");
        } else {
            std::vector<MessageBoxSeen> boxes;
            wxTEST_DIALOG(Press(window->updateSourceButton), ExpectMessageBox(boxes));
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].caption, "Error");
            EXPECT_EQ(boxes[0].message, "Error: The reference date must lie in the years 1000 to 9999");
            EXPECT_EQ(File(), before);
        }
        ExpectAllInStep({window});
    }
}

TEST_F(CheckSourceWindows, NewSourceWindowShowsTheChoices)
{
    auto* preferences = new PreferencesFrame("Preferences");
    // The button opens a New Source window but returns no pointer to it, so it is found by
    // scanning.
    Press(preferences->newSourceButton);
    SourceFrame* source = nullptr;
    for (wxWindow* window : wxTopLevelWindows) {
        if (auto* found = dynamic_cast<SourceFrame*>(window)) source = found;
    }
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->GetTitle(), "New Source");
    EXPECT_TRUE(source->IsShown());
    EXPECT_EQ(source->GetParent(), nullptr);
    // owner points to the preferences window that opened it, while the toolkit parent stays null.
    EXPECT_EQ(source->owner, preferences);
    EXPECT_EQ(wxGetApp().GetTopWindow(), source);
    ASSERT_EQ(source->GetIcons().GetIconCount(), 1u);
    EXPECT_TRUE(source->GetIcons().GetIconByIndex(0).IsOk());
    // The new source window has no status bar; its refusals come as boxes.
    EXPECT_EQ(source->GetStatusBar(), nullptr);
    EXPECT_EQ(source->idLabel->GetLabel(), "ID: ");
    EXPECT_EQ(source->isotopeLabel->GetLabel(), "Isotope: ");
    EXPECT_EQ(source->modelLabel->GetLabel(), "Source Data Model: ");
    EXPECT_EQ(source->idEntry->GetValue(), "New Source ID");
    EXPECT_EQ(source->addSourceButton->GetLabel(), "Add Source");
    EXPECT_EQ(Items(source->isotopeChoice), (std::vector<std::string>{"Co-60", "I-131", "Ir-192"}));
    // Only the available models are offered; the unavailable one is absent.
    EXPECT_EQ(Items(source->modelChoice), (std::vector<std::string>{"Model A", "Model B"}));
    // Nothing is preselected, so adding without a choice is refused.
    EXPECT_EQ(source->isotopeChoice->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(source->modelChoice->GetSelection(), wxNOT_FOUND);
}

TEST_F(CheckSourceWindows, AddSourceRefusalsStoreNothing)
{
    auto* preferences = new PreferencesFrame("Preferences");
    // Made directly with its owner, as the New Source button would make it.
    auto* source = new SourceFrame("New Source", preferences);
    source->Show();
    struct Case {
        int isotope, model;
        const char* id;
        const char* message;  // start of the box's text
        const char* caption;
    };
    // A missing selection is refused with the caption "Message"; the ID refusals use "Error". The
    // cases run from missing selections to the ID's content.
    const Case cases[] = {
        {2, wxNOT_FOUND, "S", "Error: Make sure isotope and source model are selected", "Message"},
        {wxNOT_FOUND, 0, "S", "Error: Make sure isotope and source model are selected", "Message"},
        {wxNOT_FOUND, wxNOT_FOUND, "S", "Error: Make sure isotope and source model are selected", "Message"},
        {2, 0, "HDR,2", "Error: The source ID cannot contain a comma", "Error"},
        {2, 0, ",", "Error: The source ID cannot contain a comma", "Error"},
        {2, 0, "", "Error: Enter an ID", "Error"},
    };
    const std::string before = File();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        source->isotopeChoice->SetSelection(c.isotope);
        source->modelChoice->SetSelection(c.model);
        source->idEntry->ChangeValue(c.id);
        std::vector<MessageBoxSeen> boxes;
        wxTEST_DIALOG(Press(source->addSourceButton), ExpectMessageBox(boxes));
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].message.rfind(c.message, 0), 0u) << boxes[0].message;
        EXPECT_EQ(boxes[0].caption, c.caption);
        // A refused add keeps the window open and does not schedule it for deletion.
        EXPECT_TRUE(source->IsShown());
        EXPECT_FALSE(wxPendingDelete.Member(source));
        EXPECT_EQ(AppData.GetNumUserSources(), 3u);
        EXPECT_EQ(File(), before);
        ExpectAllInStep({preferences});
    }

    // A line break stays refused, also with other characters around it.
    source->idEntry->ChangeValue(wxString::FromUTF8("B\xC3\xBChne\n1"));
    std::vector<MessageBoxSeen> boxes;
    wxTEST_DIALOG(Press(source->addSourceButton), ExpectMessageBox(boxes));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].message.rfind("Error: The source ID cannot contain a line break", 0), 0u) << boxes[0].message;
    EXPECT_EQ(File(), before);
    EXPECT_TRUE(source->IsShown());
}

// Window texts reach the model in UTF-8 whatever the C library's locale: a non-ASCII ID
// is stored as typed and shown again everywhere.
TEST_F(CheckSourceWindows, NonAsciiIdIsStoredInUtf8)
{
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // The plain C locale, in which the non-ASCII text must still reach the model unchanged.
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    auto* preferences = new PreferencesFrame("Preferences");
    auto* source = new SourceFrame("New Source", preferences);
    source->idEntry->ChangeValue(wxString::FromUTF8("B\xC3\xBChne 1"));
    source->isotopeChoice->SetSelection(2);
    source->modelChoice->SetSelection(0);
    WithoutDialogs([&] { Press(source->addSourceButton); });
    // Restored once the add is done.
    std::setlocale(LC_ALL, previous.c_str());

    ASSERT_EQ(AppData.GetNumUserSources(), 4u);
    EXPECT_EQ(AppData.GetUserSource(3).id, "B\xC3\xBChne 1");
    EXPECT_EQ(Lines(File()).at(6).rfind("Source = B\xC3\xBChne 1,Ir-192,0,", 0), 0u) << Lines(File()).at(6);
    EXPECT_EQ(Column(preferences->userSourceList, 0).at(3), "B\xC3\xBChne 1");
    EXPECT_EQ(Items(main->sourceChoice).at(3), "B\xC3\xBChne 1");
    ExpectAllInStep({preferences});
}

TEST_F(CheckSourceWindows, FourthSourceAdded)
{
    auto* preferences = new PreferencesFrame("Preferences");
    auto* source = new SourceFrame("New Source", preferences);
    // The main window shows source 1, and adding a source must clear it.
    LoadSourceInMain(1);
    source->idEntry->ChangeValue("New Source ID");
    source->isotopeChoice->SetSelection(2);
    source->modelChoice->SetSelection(1);

    // The two times bracket the press, so the new source's reference time must lie between them.
    const std::time_t before = std::time(nullptr);
    WithoutDialogs([&] { Press(source->addSourceButton); });
    const std::time_t after = std::time(nullptr);

    ASSERT_EQ(AppData.GetNumUserSources(), 4u);
    const UserSource added = AppData.GetUserSource(3);
    EXPECT_EQ(added.id, "New Source ID");
    EXPECT_EQ(added.isotope, "Ir-192");
    EXPECT_EQ(added.airKermaStrength, 0.0);
    EXPECT_EQ(added.sourceModelLabel, "Model B");
    std::tm reference = added.referenceDateTime;
    // mktime normalises its argument, so it works on a copy. The converted time must fall within
    // the press.
    const std::time_t stamped = std::mktime(&reference);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, after);

    const std::string date = DateTimeString(added.referenceDateTime);
    // The new source's line holds strength 0 and the stamped time.
    EXPECT_EQ(Lines(File()).at(6), "Source = New Source ID,Ir-192,0," + date + ",Model B");
    EXPECT_EQ(Rows(preferences->userSourceList).at(3),
              (std::vector<std::string>{"New Source ID", "Ir-192", "0.000000", date, "Model B"}));
    EXPECT_EQ(Items(main->sourceChoice).at(3), "New Source ID");
    // Adding a source clears the main window's selection.
    EXPECT_EQ(main->sourceChoice->GetSelection(), wxNOT_FOUND);
    // The choice lost its selection: no check source's values stay shown.
    EXPECT_EQ(Column(main->sourceList, 1), std::vector<std::string>(4, ""));
    ExpectAllInStep({preferences});
    wxTheApp->ProcessIdle();  // the closed window is deleted
    EXPECT_FALSE(wxTopLevelWindows.Member(source));
}

TEST_F(CheckSourceWindows, TwoPreferencesWindowsStayInStep)
{
    auto* first = new PreferencesFrame("Preferences");
    auto* second = new PreferencesFrame("Preferences");
    // The second window selects Co 7 at row 2 before the first window removes row 0.
    Select(second->userSourceList, 2);  // "Co 7"
    Select(first->userSourceList, 0);

    // A removal in the first window; the second's selection still names "Co 7".
    WithoutDialogs([&] { Press(first->removeSourceButton); });
    ExpectAllInStep({first, second});
    ASSERT_EQ(second->userSourceList->GetItemCount(), 2);
    const long selected = second->userSourceList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    // The selection follows its source: after the removal, Co 7 sits at row 1 and is still
    // selected.
    ASSERT_EQ(selected, 1);
    EXPECT_EQ(second->userSourceList->GetItemText(selected, 0), "Co 7");

    // An update in the second window reaches the source it shows, and the first list.
    second->strengthEntry->ChangeValue("99");
    // The update acts on the second window's selection, now row 1, Co 7.
    WithoutDialogs([&] { Press(second->updateSourceButton); });
    EXPECT_EQ(AppData.GetUserSource(1).id, "Co 7");
    EXPECT_EQ(AppData.GetUserSource(1).airKermaStrength, 99.0);
    EXPECT_EQ(first->userSourceList->GetItemText(1, 2), "99.000000");

    // A source added from a window opened by the first shows in both.
    auto* source = new SourceFrame("New Source", first);
    source->idEntry->ChangeValue("Added");
    source->isotopeChoice->SetSelection(0);
    source->modelChoice->SetSelection(0);
    WithoutDialogs([&] { Press(source->addSourceButton); });
    ExpectAllInStep({first, second});
    EXPECT_EQ(Column(second->userSourceList, 0), (std::vector<std::string>{"LDR", "Co 7", "Added"}));
}

// The main window closed first, then the owner of a new source window: the other windows
// go on changing the model and the file and never reach a destroyed window.
TEST_F(CheckSourceWindows, WindowsOutliveTheMainWindowAndTheirOwner)
{
    auto* owner = new PreferencesFrame("Preferences");
    auto* other = new PreferencesFrame("Preferences");
    auto* source = new SourceFrame("New Source", owner);
    // The main window exits first, then the owner of the new source window.
    ChooseMenu(main, wxID_EXIT);
    ChooseMenu(owner, wxID_EXIT);
    // Closed frames are deleted at idle time. Afterwards the application's and the source window's
    // pointers must be null.
    wxTheApp->ProcessIdle();  // the toolkit deletes the closed frames
    EXPECT_EQ(wxGetApp().mainFrame, nullptr);
    EXPECT_EQ(source->owner, nullptr);

    source->idEntry->ChangeValue("Orphan");
    source->isotopeChoice->SetSelection(1);
    source->modelChoice->SetSelection(0);
    // The orphaned window still adds its source, and the main window is no longer touched.
    WithoutDialogs([&] { Press(source->addSourceButton); });
    EXPECT_EQ(AppData.GetNumUserSources(), 4u);
    ExpectAllInStep({other});

    Select(other->userSourceList, 0);
    other->strengthEntry->ChangeValue("1");
    WithoutDialogs([&] { Press(other->updateSourceButton); });
    // The update and then the removal both act on row 0, HDR 1, so after that only LDR, Co 7 and
    // Orphan are left.
    WithoutDialogs([&] { Press(other->removeSourceButton); });
    ExpectAllInStep({other});
    EXPECT_EQ(Column(other->userSourceList, 0), (std::vector<std::string>{"LDR", "Co 7", "Orphan"}));

    // The new source window still opens, without a dialog, when the main window is gone.
    WithoutDialogs([&] { Press(other->newSourceButton); });
}

// A new model reading the same Preferences.ini shows what the windows showed.
// IDs and folders edited by hand into Preferences.ini may hold characters that the
// program's "C" locale cannot convert: they are still shown, never as blank items that
// leave the user guessing which check source a choice item is.
TEST_F(CheckSourceWindows, HandEditedTextsTheLocaleCannotReadAreShown)
{
    struct Case {
        std::string stored;  // bytes in the file
        std::string shown;   // window text, as UTF-8
    };
    const Case ids[] = {
        {"B\xC3\xBChne 1", "B\xC3\xBChne 1"},  // UTF-8
        {"B\xC3\xBChne 2", "B\xC3\xBChne 2"},
        {"B\xFChne 3", "B\\374hne 3"},          // Latin-1: not UTF-8, shown escaped
        {"Plain", "Plain"},
    };
    // Three sources rebuilt from the first three cases before any window is made, so the windows'
    // first fill shows them.
    AppData.userSources.clear();
    for (std::size_t i = 0; i < 3; ++i) {
        AppData.userSources.push_back(
            Source(ids[i].stored, "Ir-192", 40700.0, LocalTime(2026, 1, 2, 3, 4, 5), "Model A"));
    }
    AppData.planPath = "/data/Pl\xC3\xA4ne";
    // The folder's last byte is not UTF-8; the expected label shows it as a backslash escape.
    AppData.reportPath = "/data/Berichte \xFC";
    // The main window is rebuilt so that its choice is filled from the new source list.
    delete main;
    main = new MainFrame("Corvane");
    wxGetApp().mainFrame = main;
    auto* window = new PreferencesFrame("Preferences");

    // The fourth and fifth sources reach the windows through ShowSourceAdded, not through the
    // windows' first fill, so both paths must show the text.
    AppData.AddUserSource(Source(ids[3].stored, "Ir-192", 1.0, LocalTime(2026, 1, 2, 3, 4, 5), "Model A"));
    PreferencesFrame::ShowSourceAdded();
    AppData.AddUserSource(Source("B\xC3\xBChne 4", "Ir-192", 2.0, LocalTime(2026, 1, 2, 3, 4, 5), "Model A"));
    PreferencesFrame::ShowSourceAdded();

    const std::vector<std::string> expected = {ids[0].shown, ids[1].shown, ids[2].shown, "Plain",
                                               "B\xC3\xBChne 4"};
    // Every item must be non-empty and distinguishable, including the escaped one.
    EXPECT_EQ(Items(main->sourceChoice), expected);
    EXPECT_EQ(Column(window->userSourceList, 0), expected);
    EXPECT_EQ(window->planPathText->GetLabel().utf8_string(), "/data/Pl\xC3\xA4ne");
    EXPECT_EQ(window->reportPathText->GetLabel().utf8_string(), "/data/Berichte \\374");
}

TEST_F(CheckSourceWindows, RestartShowsWhatTheWindowsShowed)
{
    auto* window = new PreferencesFrame("Preferences");
    window->thresholdEntry->ChangeValue("3.25");
    Select(window->userSourceList, 0);
    window->strengthEntry->ChangeValue("40723.26");
    window->datePicker->SetValue(wxDateTime(25, wxDateTime::Oct, 2026));
    window->timePicker->SetTime(2, 30, 0);
    auto* source = new SourceFrame("New Source", window);
    source->idEntry->ChangeValue("Fresh");
    source->isotopeChoice->SetSelection(2);
    source->modelChoice->SetSelection(0);
    // Threshold, strength update and add, in this order, in one run without dialogs.
    WithoutDialogs([&] {
        Press(window->thresholdButton);
        Press(window->updateSourceButton);
        Press(source->addSourceButton);
    });

    // A fresh model reads back the file written by these three actions.
    Corvane restarted;
    restarted.preferencesFile = "Preferences.ini";
    restarted.LoadUserPreferences();
    // The restarted threshold, with two decimals, must match the label.
    EXPECT_EQ(FixedNumberString(restarted.GetPassFailThreshold(), 2), window->thresholdText->GetLabel());
    EXPECT_EQ(restarted.GetPlanPath(), window->planPathText->GetLabelText());
    EXPECT_EQ(restarted.GetReportPath(), window->reportPathText->GetLabelText());
    EXPECT_EQ(RowsAfterRestart(), Rows(window->userSourceList));
    // A second main window, filled from AppData, must list the same items as the one already open.
    MainFrame restartedMain("Corvane");
    EXPECT_EQ(Items(restartedMain.sourceChoice), Items(main->sourceChoice));
}

// A save that fails is shown; the change stays in the model and every window shows it.
TEST_F(CheckSourceWindows, FailedSavesAreShownAndTheWindowsFollowTheModel)
{
    auto* window = new PreferencesFrame("Preferences");
    // Read-only for its owner, so each of the saves below is expected to fail.
    std::filesystem::permissions("Preferences.ini", std::filesystem::perms::owner_read);
    const std::string before = File();

    // The four boxes collect in one vector and are checked together at the end.
    std::vector<MessageBoxSeen> boxes;
    Select(window->userSourceList, 1);
    // The removal still reaches the list and the main choice even though the save fails.
    wxTEST_DIALOG(Press(window->removeSourceButton), ExpectMessageBox(boxes));
    EXPECT_EQ(Column(window->userSourceList, 0), (std::vector<std::string>{"HDR 1", "Co 7"}));
    EXPECT_EQ(Items(main->sourceChoice), (std::vector<std::string>{"HDR 1", "Co 7"}));

    Select(window->userSourceList, 0);
    window->strengthEntry->ChangeValue("123");
    wxTEST_DIALOG(Press(window->updateSourceButton), ExpectMessageBox(boxes));
    EXPECT_EQ(window->userSourceList->GetItemText(0, 2), "123.000000");

    window->thresholdEntry->ChangeValue("2.5");
    wxTEST_DIALOG(Press(window->thresholdButton), ExpectMessageBox(boxes));
    EXPECT_EQ(window->thresholdText->GetLabel(), "2.50");

    auto* source = new SourceFrame("New Source", window);
    source->idEntry->ChangeValue("Fresh");
    source->isotopeChoice->SetSelection(0);
    source->modelChoice->SetSelection(0);
    wxTEST_DIALOG(Press(source->addSourceButton), ExpectMessageBox(boxes));
    EXPECT_EQ(Column(window->userSourceList, 0), (std::vector<std::string>{"HDR 1", "Co 7", "Fresh"}));

    // One box for each failed save: remove, update, threshold and add.
    ASSERT_EQ(boxes.size(), 4u);
    for (const MessageBoxSeen& box : boxes) {
        EXPECT_EQ(box.caption, "Error");
        EXPECT_NE(box.message.find("Preferences.ini"), std::string::npos) << box.message;
        EXPECT_TRUE(box.style & wxICON_ERROR);
    }
    // The file holds the state from SetUp. In memory: 3 - 1 removed + 1 added = 3 sources.
    EXPECT_EQ(File(), before);
    EXPECT_EQ(AppData.GetNumUserSources(), 3u);
    // Write permission is given back.
    std::filesystem::permissions("Preferences.ini", std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_write);
}

// The isotope of a new check source must be its model's nuclide (from the model's data file):
// otherwise an "Error" box names both, and nothing is stored anywhere.
TEST_F(CheckSourceWindows, AddSourceRefusesAnIsotopeThatIsNotTheModelsNuclide)
{
    std::string iodine = plan_check_test::SourceDataText();
    // Replaces the 15 characters of "Nuclide: Ir-192" in a copy of the source data text. This
    // gives Model B a different nuclide while Model A keeps the original.
    iodine.replace(iodine.find("Nuclide: Ir-192"), 15, "Nuclide: Iodine-131");
    plan_check_test::PutSourceData(AppData, "Model A.txt", plan_check_test::SourceDataText());
    plan_check_test::PutSourceData(AppData, "Model B.txt", iodine);
    auto* preferences = new PreferencesFrame("Preferences");
    struct Case {
        // Choice positions: isotopes 0 to 2, and models 0 and 1.
        int isotope, model;  // Co-60, I-131, Ir-192; Model A (Ir-192), Model B (Iodine-131)
        const char* refusal;  // "" when the source is added
    };
    const Case cases[] = {
        {0, 0, "Error: The isotope Co-60 is not the nuclide of the source model Model A (Ir-192)"},
        {1, 0, "Error: The isotope I-131 is not the nuclide of the source model Model A (Ir-192)"},
        {2, 1, "Error: The isotope Ir-192 is not the nuclide of the source model Model B (Iodine-131)"},
        {0, 1, "Error: The isotope Co-60 is not the nuclide of the source model Model B (Iodine-131)"},
        {2, 0, ""},
        {1, 1, ""},
    };
    // Counts the sources expected in the model, raised by one for each accepted case.
    std::size_t count = AppData.GetNumUserSources();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.isotope) + " with " + std::to_string(c.model));
        // A new window for each case, since an accepted add closes its window.
        auto* source = new SourceFrame("New Source", preferences);
        source->Show();
        source->idEntry->ChangeValue("Checked");
        source->isotopeChoice->SetSelection(c.isotope);
        source->modelChoice->SetSelection(c.model);
        const std::string before = File();
        std::vector<MessageBoxSeen> boxes;
        // An empty refusal text marks a case that must be added.
        if (*c.refusal == '\0') {
            WithoutDialogs([&] { Press(source->addSourceButton); });
            ++count;
            EXPECT_NE(File(), before);
            // An accepted add schedules its window for deletion.
            EXPECT_TRUE(wxPendingDelete.Member(source)) << "the window closes";
        } else {
            wxTEST_DIALOG(Press(source->addSourceButton), ExpectMessageBox(boxes));
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].message.rfind(c.refusal, 0), 0u) << boxes[0].message;
            EXPECT_EQ(boxes[0].caption, "Error");
            EXPECT_TRUE(boxes[0].style & wxICON_ERROR);
            EXPECT_EQ(File(), before);
            EXPECT_TRUE(source->IsShown());
            EXPECT_FALSE(wxPendingDelete.Member(source));
        }
        EXPECT_EQ(AppData.GetNumUserSources(), count);
        ExpectAllInStep({preferences});
    }
    // The two accepted cases were appended as sources 3 and 4, in case order.
    EXPECT_EQ(AppData.GetUserSource(3).isotope, "Ir-192");
    EXPECT_EQ(AppData.GetUserSource(4).isotope, "I-131");
}

// Writes pictures of both windows when CORVANE_SCREENSHOT_DIR names a folder.
class Screenshot : public CheckSourceWindows {
protected:
    void Take(wxFrame* window, const std::string& name)
    {
        const char* folder = std::getenv("CORVANE_SCREENSHOT_DIR");
        // GTEST_SKIP here returns only from Take, and the test is marked skipped.
        if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "set CORVANE_SCREENSHOT_DIR=<folder> to take them";
        // Moved to the screen corner and shown before the picture is taken.
        window->Move(0, 0);
        window->Show();
        EXPECT_TRUE(SaveScreenshot(window, std::string(folder) + "/" + name));
    }
};

TEST_F(Screenshot, PreferencesWindow)
{
    AppData.planPath = "/data/Pl\xC3\xA4ne";
    // Non-ASCII folders and a fourth source, so the picture shows these shown whole.
    AppData.reportPath = "/data/Berichte \xC3\xA4";
    AppData.userSources.push_back(
        Source("B\xC3\xBChne 1", "Ir-192", 19393.11, LocalTime(2026, 12, 14, 9, 5, 3), "Model A"));
    auto* window = new PreferencesFrame("Preferences");
    // Selects the added fourth source and scrolls it into view.
    Select(window->userSourceList, 3);
    window->userSourceList->EnsureVisible(3);
    window->thresholdEntry->ChangeValue("12.5");
    // "12.5" is applied, so the label shows "12.50" in the picture.
    WithoutDialogs([&] { Press(window->thresholdButton); });
    window->strengthEntry->ChangeValue("40700");
    Take(window, "preferences.png");
}

// The threshold field showing "99.5" at the window's smallest size and at 1600 x 1000.
TEST_F(Screenshot, PreferencesWindowSmallestAndLarge)
{
    const char* folder = std::getenv("CORVANE_SCREENSHOT_DIR");
    // Checked here because this test writes its pictures itself instead of through Take.
    if (folder == nullptr || *folder == '\0') GTEST_SKIP() << "set CORVANE_SCREENSHOT_DIR=<folder> to take them";
    AppData.userSources.push_back(
        Source("QA Ir-192", "Ir-192", 23842.34, LocalTime(2025, 7, 1, 8, 30, 0), "Model A"));
    auto* window = new PreferencesFrame("Preferences");
    window->thresholdEntry->ChangeValue("99.5");
    WithoutDialogs([&] { Press(window->thresholdButton); });
    ASSERT_EQ(window->thresholdText->GetLabel(), "99.50");
    window->Show();
    // The smallest size the window allows; the label must still show "99.50".
    window->SetSize(window->GetMinSize());
    EXPECT_TRUE(SaveClientPicture(window, std::string(folder) + "/preferences-smallest.png"));
    window->SetSize(wxSize(1600, 1000));
    EXPECT_TRUE(SaveClientPicture(window, std::string(folder) + "/preferences-1600x1000.png"));
}

TEST_F(Screenshot, NewSourceWindow)
{
    // No owner: the window is made only for its picture.
    auto* source = new SourceFrame("New Source", nullptr);
    source->isotopeChoice->SetSelection(2);
    source->modelChoice->SetSelection(0);
    // Both choices are set, so the picture shows the selected items.
    Take(source, "new-source.png");
}

}  // namespace
