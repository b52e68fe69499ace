// The main window and the event tables of the three windows, built for real on the X
// server that the test command provides.

#include "tests/gui/GuiTestSupport.h"

#include "gui/Identifiers.h"
#include "gui/MainFrame.h"
#include "gui/MyApp.h"
#include "gui/PreferencesFrame.h"
#include "gui/SourceFrame.h"

#include <gtest/gtest.h>

#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/init.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/Corvane.h"
#include "tests/support/TempDir.h"
#include "update/UpdateSite.h"

using namespace corvane_test;

namespace {

::testing::Environment* const toolkit = ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);

// Reads the protected event tables: a window's own and the frame's.
struct HandlerTableReader : wxEvtHandler {
    // GetEventTable is protected in wxEvtHandler, but naming it through this derived type makes
    // the member pointer legal to take; calling it on the base object still dispatches virtually,
    // so the result is the table of the handler's most derived class, such as MainFrame's, not
    // wxEvtHandler's.
    static const wxEventTable* TableOf(const wxEvtHandler& handler)
    {
        return (handler.*(&HandlerTableReader::GetEventTable))();
    }
};
// Derives from wxFrame only to reach its protected static table, which every window table checked
// below must name as its base.
struct FrameTableReader : wxFrame {
    static const wxEventTable* FrameTable() { return &FrameTableReader::sm_eventTable; }
};

// An absent file reads as empty, so a poll that stops on non-empty text keeps waiting both before
// the file appears and while it is still empty.
std::string ReadFileIfAny(const std::string& path)
{
    return std::filesystem::exists(path) ? ReadFileBytes(path) : std::string();
}

// Only the id is set; every other field keeps its default, which is enough to fill the check
// source choice.
UserSource Source(const std::string& id)
{
    UserSource source;
    source.id = id;
    return source;
}

// Collects one column's text for every row, top to bottom; a list with no rows gives an empty
// vector.
std::vector<std::string> Column(wxListCtrl* list, int column)
{
    std::vector<std::string> texts;
    for (long row = 0; row < list->GetItemCount(); ++row) texts.push_back(list->GetItemText(row, column).ToStdString());
    return texts;
}

// Pairs each header's text with the column's current pixel width, in column order, and as a side
// effect expects every column to be left aligned.
std::vector<std::pair<std::string, int>> Headers(wxListCtrl* list)
{
    std::vector<std::pair<std::string, int>> headers;
    for (int i = 0; i < list->GetColumnCount(); ++i) {
        wxListItem item;
        // Without both mask bits GetColumn would not fill in the text or the alignment read below.
        item.SetMask(wxLIST_MASK_TEXT | wxLIST_MASK_FORMAT);
        list->GetColumn(i, item);
        EXPECT_EQ(item.GetAlign(), wxLIST_FORMAT_LEFT) << item.GetText();
        headers.emplace_back(item.GetText().utf8_string(), list->GetColumnWidth(i));
    }
    return headers;
}

// The stated widths, grown where the toolkit's font needs more room: a header, or in a
// list without headers each label of column 0, shows whole; the list keeps its margin.
void ExpectColumns(wxListCtrl* list, const std::vector<std::pair<std::string, int>>& stated, int statedListWidth,
                   bool stretched)
{
    // Both vectors must have one entry per column, or the index loop below would read past the
    // shorter one.
    const std::vector<std::pair<std::string, int>> headers = Headers(list);
    ASSERT_EQ(headers.size(), stated.size());
    int total = 0;
    for (std::size_t i = 0; i < stated.size(); ++i) {
        SCOPED_TRACE(stated[i].first);
        EXPECT_EQ(headers[i].first, stated[i].first);
        // A column may be wider than stated, never narrower; the growth is summed into total for
        // the list width check.
        EXPECT_GE(headers[i].second, stated[i].second);
        total += headers[i].second;
        if (!list->HasFlag(wxLC_NO_HEADER)) {
            // Strictly wider than the header text, so the label shows whole with some margin
            // instead of being cut off at the edge.
            EXPECT_GT(headers[i].second, list->GetTextExtent(wxString::FromUTF8(stated[i].first)).x);
        }
    }
    // Without headers the labels to fit are the row texts of column 0, so each of them is measured
    // against the first column.
    if (list->HasFlag(wxLC_NO_HEADER)) {
        for (long row = 0; row < list->GetItemCount(); ++row) {
            EXPECT_GT(headers[0].second, list->GetTextExtent(list->GetItemText(row, 0)).x) << list->GetItemText(row, 0);
        }
    }
    int statedTotal = 0;
    for (const auto& column : stated) statedTotal += column.second;
    // Growth is total minus statedTotal. For the dose list, stated 470 in a 480 list: if the font
    // widens one column by 15, total is 485 and the minimum width must be exactly 495; with no
    // widening it stays 480, and std::max keeps it from falling below 480.
    if (stretched) {
        // The value columns also take the width the window gives the list beyond its minimum.
        EXPECT_GE(list->GetMinSize().GetWidth(), statedListWidth);
        // A stretched list's columns may also hold width the window added beyond the minimum, so
        // total can overstate growth and only an upper bound holds.
        EXPECT_LE(list->GetMinSize().GetWidth(), std::max(statedListWidth, statedListWidth + total - statedTotal));
    } else {
        EXPECT_EQ(list->GetMinSize().GetWidth(), std::max(statedListWidth, statedListWidth + total - statedTotal));
    }
}

// Builds a fresh, unshown main frame for each test from three check sources, two of them with the
// same id.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared first so toolkit failures left by an earlier test are not charged to this one.
        ToolkitFailures().clear();
        // Set before the frame is built, since the constructor fills the source choice from this
        // list.
        AppData.userSources = {Source("HDR 1"), Source("Twin"), Source("Twin")};
        frame = new MainFrame("Corvane");
    }
    void TearDown() override
    {
        // Null when the test already handed the frame to the toolkit for deletion, so it is not
        // deleted twice.
        if (frame != nullptr) delete frame;
        AppData.userSources.clear();
        // gtest streams the message only when the check fails, so front() is read only from a
        // non-empty list.
        EXPECT_TRUE(ToolkitFailures().empty()) << ToolkitFailures().front();
    }

    MainFrame* frame = nullptr;
};

TEST_F(MainWindow, ControlsAndInitialContents)
{
    EXPECT_EQ(frame->GetTitle(), "Corvane");
    // Constructed only; nothing here shows it.
    EXPECT_FALSE(frame->IsShown());
    ASSERT_EQ(frame->GetIcons().GetIconCount(), 1u);
    EXPECT_TRUE(frame->GetIcons().GetIconByIndex(0).IsOk());
    // Masked so extra style bits are allowed, but every bit of the default frame style must be
    // present.
    EXPECT_EQ(frame->GetWindowStyleFlag() & wxDEFAULT_FRAME_STYLE, static_cast<long>(wxDEFAULT_FRAME_STYLE));

    // Every control is a child of the one panel, in order of creation.
    wxWindowList frameChildren;
    // Children that are not panels are skipped, so exactly one panel must remain and hold every
    // control.
    for (wxWindow* child : frame->GetChildren()) {
        if (wxDynamicCast(child, wxPanel) != nullptr) frameChildren.push_back(child);
    }
    ASSERT_EQ(frameChildren.size(), 1u);
    const wxWindowList& controls = frameChildren.front()->GetChildren();  // NOLINT
    const std::vector<wxWindow*> expectedOrder = {
        frame->openPlanButton, frame->calculateButton, frame->printPDFButton, frame->planList,
        frame->planTree,       frame->checkSourceLabel, frame->sourceChoice,  frame->sourceList,
        frame->decayList,      frame->doseList,         frame->notesText,     frame->removePointButton};
    ASSERT_EQ(controls.size(), expectedOrder.size());
    std::size_t i = 0;
    // The message is built after the index has advanced, so it reports the control's position
    // counting from 1.
    for (wxWindow* control : controls) EXPECT_EQ(control, expectedOrder[i++]) << "control " << i;

    // An id of wxID_ANY, an empty label or wxDefaultSize each mean that property is not checked
    // for that control.
    struct ControlCase {
        wxWindow* control;
        int id;
        std::string label;
        wxSize size;  // wxDefaultSize: the control's own
    };
    const ControlCase cases[] = {
        {frame->openPlanButton, ID_OpenPlan, "Open Plan", wxDefaultSize},
        {frame->calculateButton, ID_Calculate, "Calculate Dose", wxDefaultSize},
        {frame->printPDFButton, ID_PrintPDF, "Print PDF", wxDefaultSize},
        {frame->planList, wxID_ANY, "", wxSize(400, 90)},
        {frame->planTree, wxID_ANY, "", wxSize(400, 500)},
        {frame->checkSourceLabel, wxID_ANY, "Check Source: ", wxDefaultSize},
        {frame->sourceChoice, ID_LoadSource, "", wxSize(200, 30)},
        {frame->sourceList, wxID_ANY, "", wxSize(480, 80)},
        {frame->decayList, wxID_ANY, "", wxSize(480, 60)},
        {frame->doseList, wxID_ANY, "", wxSize(480, 300)},
        {frame->notesText, wxID_ANY, "Calculation Notes", wxSize(480, 60)},
        {frame->removePointButton, ID_RemovePoint, "Remove Point", wxDefaultSize},
    };
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.control->GetClassInfo()->GetClassName());
        if (c.id != wxID_ANY) {
            EXPECT_EQ(c.control->GetId(), c.id);
        }
        if (!c.label.empty()) {
            EXPECT_EQ(c.control->GetLabel().ToStdString(), c.label);
        }
        if (c.size != wxDefaultSize) {
            // The minimum size is where the constructor's stated size ends up, and what the sizers
            // lay out from.
            const wxSize size = c.control->GetMinSize();
            // Lists grow with columns widened for the toolkit's font (checked below).
            if (wxDynamicCast(c.control, wxListCtrl) != nullptr) {
                EXPECT_GE(size.GetWidth(), c.size.GetWidth());
            } else {
                EXPECT_EQ(size.GetWidth(), c.size.GetWidth());
            }
            // The summary lists may grow to show every row where rows are taller.
            const bool summary = c.control == frame->planList || c.control == frame->sourceList;
            if (summary) {
                EXPECT_GE(size.GetHeight(), c.size.GetHeight());
            } else {
                EXPECT_EQ(size.GetHeight(), c.size.GetHeight());
            }
        }
    }

    // Only these five style bits are compared; each list must have exactly the listed subset and
    // none of the others.
    const long listStyle = wxLC_REPORT | wxLC_HRULES | wxLC_VRULES | wxLC_NO_HEADER | wxLC_SINGLE_SEL;
    // The two summary lists have no header and no vertical rules, and allow more than one selected
    // row.
    EXPECT_EQ(frame->planList->GetWindowStyleFlag() & listStyle, wxLC_REPORT | wxLC_HRULES | wxLC_NO_HEADER);
    EXPECT_EQ(frame->sourceList->GetWindowStyleFlag() & listStyle, wxLC_REPORT | wxLC_HRULES | wxLC_NO_HEADER);
    EXPECT_EQ(frame->decayList->GetWindowStyleFlag() & listStyle, wxLC_REPORT | wxLC_HRULES);
    EXPECT_EQ(frame->doseList->GetWindowStyleFlag() & listStyle, wxLC_REPORT | wxLC_HRULES | wxLC_SINGLE_SEL);

    using Columns = std::vector<std::pair<std::string, int>>;
    // The summary and decay lists take extra window width into their columns; the dose list keeps
    // its stated layout, so its minimum width is checked exactly.
    ExpectColumns(frame->planList, Columns{{"Field", 160}, {"Value", 210}}, 400, true);
    ExpectColumns(frame->sourceList, Columns{{"Field", 190}, {"Value", 280}}, 480, true);
    ExpectColumns(frame->decayList,
                  Columns{{"Nuclide (Half-Life)", 120}, {"Elapsed Time", 100}, {"Decay Factor", 100},
                          {"Calc. Strength (U)", 120}},
                  480, true);
    ExpectColumns(frame->doseList,
                  Columns{{"ID: (X, Y, Z)", 120},
                          {"Plan Dose (cGy)", 95},
                          {"Calc Dose (cGy)", 95},
                          {"Error (%)", 60},
                          {"r (cm)", 50},
                          {"\xCE\xB8 (deg)", 50}},
                  480, false);
    // Reads the sixth header back to check its first character is the single code point U+03B8, so
    // the bytes in the header text were decoded as UTF-8.
    wxListItem theta;
    theta.SetMask(wxLIST_MASK_TEXT);
    frame->doseList->GetColumn(5, theta);
    EXPECT_EQ(theta.GetText()[0], wxUniChar(0x03B8));

    // Row labels come from the model's field lists; the value column starts blank, five rows for
    // the plan and four for the source.
    EXPECT_EQ(Column(frame->planList, 0), AppData.GetPlanFields());
    EXPECT_EQ(Column(frame->planList, 1), std::vector<std::string>(5, ""));
    EXPECT_EQ(Column(frame->sourceList, 0), AppData.GetSourceFields());
    EXPECT_EQ(Column(frame->sourceList, 1), std::vector<std::string>(4, ""));
    // Before any plan loads, the decay list holds one placeholder row: "NA" and three blank cells.
    EXPECT_EQ(frame->decayList->GetItemCount(), 1);
    EXPECT_EQ(frame->decayList->GetItemText(0, 0), "NA");
    for (int column = 1; column < 4; ++column) EXPECT_EQ(frame->decayList->GetItemText(0, column), "");
    EXPECT_EQ(frame->doseList->GetItemCount(), 0);

    // Two check sources with one id give two items, in the model's order; none chosen.
    EXPECT_EQ(frame->sourceChoice->GetStrings(), wxArrayString(3, std::vector<wxString>{"HDR 1", "Twin", "Twin"}.data()));
    EXPECT_EQ(frame->sourceChoice->GetSelection(), wxNOT_FOUND);

    wxTreeCtrl* tree = frame->planTree;
    EXPECT_EQ(tree->GetWindowStyleFlag() & wxTR_DEFAULT_STYLE, static_cast<long>(wxTR_DEFAULT_STYLE));
    EXPECT_EQ(tree->GetRootItem(), frame->rootItem);
    EXPECT_EQ(tree->GetItemText(frame->rootItem), "Plan Data");
    // The recursive count is 2, so the two group items exist but neither has children yet.
    EXPECT_EQ(tree->GetChildrenCount(frame->rootItem, true), 2u);
    wxTreeItemIdValue cookie;
    EXPECT_EQ(tree->GetFirstChild(frame->rootItem, cookie), frame->sourcesItem);
    EXPECT_EQ(tree->GetNextSibling(frame->sourcesItem), frame->applicatorsItem);
    EXPECT_EQ(tree->GetItemText(frame->sourcesItem), "Source(s)");
    EXPECT_EQ(tree->GetItemText(frame->applicatorsItem), "Applicator(s)");
    EXPECT_FALSE(tree->IsExpanded(frame->rootItem));

    // One status field, holding the welcome text.
    wxStatusBar* status = frame->GetStatusBar();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetFieldsCount(), 1);
    EXPECT_EQ(status->GetStatusText(0),
              "Welcome to Corvane version 1.0.3! Check here for any status/error messages.");
}

// The frame built in SetUp is replaced by one built with no check sources at all.
TEST_F(MainWindow, NoCheckSourcesGiveAnEmptyChoice)
{
    delete frame;
    AppData.userSources.clear();
    frame = new MainFrame("Corvane");
    EXPECT_EQ(frame->sourceChoice->GetCount(), 0u);
    EXPECT_EQ(frame->sourceChoice->GetSelection(), wxNOT_FOUND);
}

TEST_F(MainWindow, MenusAndAccelerators)
{
    wxMenuBar* bar = frame->GetMenuBar();
    ASSERT_NE(bar, nullptr);
    // Exactly two menus, File then Help; the & marks each menu's mnemonic.
    ASSERT_EQ(bar->GetMenuCount(), 2u);
    EXPECT_EQ(bar->GetMenuLabel(0), "&File");
    EXPECT_EQ(bar->GetMenuLabel(1), "&Help");

    // One expected File menu entry; key is the letter used with Ctrl, and 0 means no accelerator
    // is checked.
    struct ItemCase {
        int id;
        std::string label;  // without mnemonic and accelerator
        std::string help;
        int key;            // with Ctrl; 0: none
    };
    // Order matters: the loop pairs these with the menu's items by position.
    const ItemCase fileItems[] = {
        {ID_EditPreferences, "Preferences", "Edit preferences", 'E'},
        {ID_OpenPlan, "Open Plan", "Open brachytherapy plan", 'O'},
        {ID_Calculate, "Calculate Dose", "Calculate dose", 'C'},
        {ID_PrintPDF, "Print PDF", "Print PDF report", 'P'},
        {wxID_SEPARATOR, "", "", 0},
        {wxID_EXIT, "", "", 0},
    };
    const wxMenuItemList& items = bar->GetMenu(0)->GetMenuItems();
    ASSERT_EQ(items.size(), std::size(fileItems));
    std::size_t i = 0;
    for (const wxMenuItem* item : items) {
        const ItemCase& c = fileItems[i++];
        SCOPED_TRACE(c.label);
        EXPECT_EQ(item->GetId(), c.id);
        // A separator is checked only for its id and separator kind.
        if (c.id == wxID_SEPARATOR) {
            EXPECT_TRUE(item->IsSeparator());
            continue;
        }
        EXPECT_EQ(item->GetKind(), wxITEM_NORMAL);
        // Exit uses the stock label, so only its presence is checked.
        if (c.id == wxID_EXIT) {
            EXPECT_FALSE(item->GetItemLabelText().empty());  // the stock label
            continue;
        }
        EXPECT_EQ(item->GetItemLabelText().ToStdString(), c.label);
        EXPECT_EQ(item->GetHelp().ToStdString(), c.help);
        // GetAccel returns a new entry that the caller owns, hence the unique_ptr; a null result
        // means the item has no accelerator.
        std::unique_ptr<wxAcceleratorEntry> accel(item->GetAccel());
        ASSERT_NE(accel, nullptr);
        EXPECT_EQ(accel->GetFlags(), wxACCEL_CTRL);
        EXPECT_EQ(accel->GetKeyCode(), c.key);
    }
    const wxMenuItemList& helpItems = bar->GetMenu(1)->GetMenuItems();
    ASSERT_EQ(helpItems.size(), 1u);
    EXPECT_EQ(helpItems.front()->GetId(), wxID_ABOUT);
    EXPECT_FALSE(helpItems.front()->GetItemLabelText().empty());  // the stock label
}

TEST_F(MainWindow, OpensAtItsMinimumSizeAndKeepsColumnsSideBySide)
{
    // Showing and yielding lets the toolkit run sizing and layout before any geometry is read.
    frame->Show();
    wxYield();
    // The top sizer belongs to the panel that holds every control.
    wxSizer* top = frame->planList->GetParent()->GetSizer();
    ASSERT_NE(top, nullptr);
    // Client size equal to the sizer's minimum means the window opens at its minimum; the second
    // check shows it cannot shrink below that.
    EXPECT_EQ(frame->GetClientSize(), top->GetMinSize());
    EXPECT_EQ(frame->GetMinClientSize(), top->GetMinSize());

    const wxRect plan = frame->planList->GetRect();
    const wxRect dose = frame->doseList->GetRect();
    const wxRect remove = frame->removePointButton->GetRect();
    // Row buttons sit above the left column, the dose list column sits right of the plan list, and
    // Remove Point and the notes follow the dose list downward.
    EXPECT_LT(frame->openPlanButton->GetRect().GetBottom(), plan.GetTop());  // buttons on top
    EXPECT_LT(plan.GetRight(), dose.GetLeft());                              // two columns
    EXPECT_EQ(frame->sourceList->GetRect().GetWidth(), dose.GetWidth());     // stretched to the column
    EXPECT_EQ(remove.GetLeft(), dose.GetLeft());                             // own width, at the left
    EXPECT_LT(remove.GetWidth(), dose.GetWidth());
    EXPECT_LT(dose.GetBottom(), remove.GetTop());
    EXPECT_LT(remove.GetBottom(), frame->notesText->GetRect().GetTop());

    // Every label row of the summary lists is visible without scrolling.
    for (wxListCtrl* list : {frame->planList, frame->sourceList}) {
        // The last row's rectangle must end within the client height, which is true only if every
        // row above it is visible too; both lists have rows, so the index is never -1.
        wxRect last;
        ASSERT_TRUE(list->GetItemRect(list->GetItemCount() - 1, last));
        EXPECT_LE(last.GetBottom(), list->GetClientSize().GetHeight()) << list->GetItemText(0);
    }
}

// The exit handler closes the frame; destruction is deferred to idle time, and the test checks
// that it leaves the application's mainFrame null.
TEST_F(MainWindow, ExitClosesAndClearsTheApplicationsPointer)
{
    wxGetApp().mainFrame = frame;
    wxCommandEvent exit(wxEVT_MENU, wxID_EXIT);
    // Sent straight to the frame's handler, as a menu click would be, without showing the window.
    frame->GetEventHandler()->ProcessEvent(exit);
    EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
    wxTheApp->ProcessIdle();  // the toolkit deletes the closed frame
    EXPECT_EQ(wxGetApp().mainFrame, nullptr);
    // The toolkit has deleted the frame, so TearDown must not delete it again.
    frame = nullptr;
}

TEST_F(MainWindow, AboutBoxContents)
{
    // Checks the about box's contents without showing it.
    const wxAboutDialogInfo info = AboutInfo();
    EXPECT_EQ(info.GetName(), "Corvane");
    EXPECT_EQ(info.GetVersion(), "1.0.3");
    EXPECT_FALSE(info.HasDescription());
    EXPECT_FALSE(info.HasDevelopers() || info.HasDocWriters() || info.HasArtists() || info.HasTranslators());
    ASSERT_TRUE(info.HasIcon());
    EXPECT_TRUE(info.GetIcon().IsOk());
    EXPECT_EQ(info.GetIcon().GetWidth(), 64);
    // In Matches each ? stands for any single character, so any four characters are accepted in
    // that place.
    EXPECT_TRUE(info.GetCopyright().Matches("Copyright (C) ???? Corvane")) << info.GetCopyright();
    EXPECT_EQ(info.GetWebSiteURL().ToStdString(), UpdateSiteAddress());
    // The link's shown text is the address itself.
    EXPECT_EQ(info.GetWebSiteDescription(), info.GetWebSiteURL());
}

// One expected event table entry: event type, window id and member function.
struct Row {
    wxEventType type;
    int id;
    wxObjectEventFunction handler;
};

// Walks the window's static table in declaration order; each entry must handle one id, not a
// range, and carry no user data.
void ExpectTable(const wxEvtHandler& window, const std::vector<Row>& rows)
{
    const wxEventTable* table = HandlerTableReader::TableOf(window);
    ASSERT_NE(table, nullptr);
    // Events without an entry here fall through to wxFrame's own table.
    EXPECT_EQ(table->baseTable, FrameTableReader::FrameTable());  // unhandled events reach the frame's own
    std::size_t i = 0;
    for (; i < rows.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1));
        const wxEventTableEntry& entry = table->entries[i];
        EXPECT_EQ(entry.m_eventType, rows[i].type);
        EXPECT_EQ(entry.m_id, rows[i].id);
        EXPECT_EQ(entry.m_lastId, -1);
        EXPECT_EQ(entry.m_callbackUserData, nullptr);
        ASSERT_NE(entry.m_fn, nullptr);
        EXPECT_TRUE(entry.m_fn->GetEvtMethod() == rows[i].handler);
    }
    // Here i equals rows.size(), so the entry after the last expected row must be the table's null
    // terminator; any extra entry fails.
    EXPECT_EQ(table->entries[i].m_eventType, wxEVT_NULL);
    EXPECT_EQ(table->entries[i].m_fn, nullptr);
}

TEST_F(MainWindow, EventTablesOfTheThreeWindows)
{
    // The ids are pinned to fixed numbers, so a change to their numbering in Identifiers.h shows
    // up here.
    EXPECT_EQ(ID_EditPreferences, 6000);
    EXPECT_EQ(ID_AddSource, 6012);
    // Menu items and buttons share ids, so Open Plan, Calculate and Print PDF each appear twice,
    // once per event type.
    ExpectTable(*frame, {
                            {wxEVT_MENU, wxID_EXIT, wxCommandEventHandler(MainFrame::OnExit)},
                            {wxEVT_MENU, wxID_ABOUT, wxCommandEventHandler(MainFrame::OnAbout)},
                            {wxEVT_MENU, ID_EditPreferences, wxCommandEventHandler(MainFrame::OnEditPreferences)},
                            {wxEVT_MENU, ID_OpenPlan, wxCommandEventHandler(MainFrame::OnOpenPlan)},
                            {wxEVT_MENU, ID_Calculate, wxCommandEventHandler(MainFrame::OnCalculate)},
                            {wxEVT_MENU, ID_PrintPDF, wxCommandEventHandler(MainFrame::OnPrintPDF)},
                            {wxEVT_BUTTON, ID_OpenPlan, wxCommandEventHandler(MainFrame::OnOpenPlan)},
                            {wxEVT_CHOICE, ID_LoadSource, wxCommandEventHandler(MainFrame::OnLoadSource)},
                            {wxEVT_BUTTON, ID_Calculate, wxCommandEventHandler(MainFrame::OnCalculate)},
                            {wxEVT_BUTTON, ID_PrintPDF, wxCommandEventHandler(MainFrame::OnPrintPDF)},
                            {wxEVT_BUTTON, ID_RemovePoint, wxCommandEventHandler(MainFrame::OnRemovePoint)},
                        });
    // The other two windows are built only to read their tables and are never shown.
    auto* preferences = new PreferencesFrame("Preferences");
    ExpectTable(*preferences,
                {
                    {wxEVT_MENU, wxID_EXIT, wxCommandEventHandler(PreferencesFrame::OnExit)},
                    {wxEVT_BUTTON, ID_EditPlanPath, wxCommandEventHandler(PreferencesFrame::OnEditPlanPath)},
                    {wxEVT_BUTTON, ID_EditReportPath, wxCommandEventHandler(PreferencesFrame::OnEditReportPath)},
                    {wxEVT_BUTTON, ID_ChangeThreshold, wxCommandEventHandler(PreferencesFrame::OnChangeThreshold)},
                    {wxEVT_BUTTON, ID_NewSource, wxCommandEventHandler(PreferencesFrame::OnNewSource)},
                    {wxEVT_BUTTON, ID_RemoveSource, wxCommandEventHandler(PreferencesFrame::OnRemoveSource)},
                    {wxEVT_BUTTON, ID_UpdateSource, wxCommandEventHandler(PreferencesFrame::OnUpdateSource)},
                });
    auto* source = new SourceFrame("New Source", preferences);
    ExpectTable(*source, {
                             {wxEVT_MENU, wxID_EXIT, wxCommandEventHandler(SourceFrame::OnExit)},
                             {wxEVT_BUTTON, ID_AddSource, wxCommandEventHandler(SourceFrame::OnAddSource)},
                         });
    // Deleted in reverse order of creation.
    delete source;
    delete preferences;
}

// The relaunch starts the program by its path as one argument: blanks and shell
// characters in the path are not read by a shell, and no arguments are added.
TEST(Relaunch, StartsProgramByItsPathWithoutArguments)
{
    // The folder and program names hold a blank, a semicolon and a dollar sign, which a shell
    // would split, chain or expand.
    TempDir folder("corvane-relaunch");
    const std::string programFolder = folder.Path() + "/Program Files; echo x";
    const std::string program = programFolder + "/Corvane $HOME";
    const std::string mark = folder.Path() + "/ran";
    // The script records its argument count and $0, so any added argument or rewritten path shows
    // in the mark file.
    WriteFileBytes(program, "#!/bin/sh\necho \"$# $0\" > '" + mark + "'\n");
    // Owner read, write and execute, so the script can be started directly.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    LaunchProgram(wxString(program));
    // A minute is far beyond what starting a script takes on any load.
    for (int i = 0; i < 1200 && ReadFileIfAny(mark).empty(); ++i) wxMilliSleep(50);
    // "0" means no arguments were passed, and $0 must equal the path exactly as given.
    EXPECT_EQ(ReadFileIfAny(mark), "0 " + program + "\n");
}

// Writes a picture of the shown main window when CORVANE_SCREENSHOT names a PNG file.
TEST_F(MainWindow, Screenshot)
{
    // Skipped unless the variable names a file; an empty value counts as unset.
    const char* target = std::getenv("CORVANE_SCREENSHOT");
    if (target == nullptr || *target == '\0') GTEST_SKIP() << "set CORVANE_SCREENSHOT=<file.png> to take one";
    frame->Show();
    // Moved to the screen origin before the picture is taken.
    frame->Move(0, 0);
    EXPECT_TRUE(SaveScreenshot(frame, target));
}

}  // namespace
