/*
 * The main window: its constructor lays out a scrolling panel with the plan list and plan tree on
 * the left and the check-source choice, source, decay and dose lists, the Remove Point button and
 * the notes on the right, and the event table sends each menu item and control to its handler.
 * Each handler calls the model AppData, then shows its values, or shows the failure through
 * ShowCommandFailure. A new plan or check source first drops the model's results, and the lists
 * are cleared to match. patientText holds the plan's patient line for ShowPatient, which fits it
 * to the plan list's value column. After most changes FitToValues resizes the lists and the frame
 * to what they now show.
 */
#include "gui/MainFrame.h"

#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "CorvaneVersion.h"
#include "app/Corvane.h"
#include "app/FitText.h"
#include "gui/AppIcon.h"
#include "gui/Identifiers.h"
#include "gui/MainFrameCommands.h"
#include "gui/MyApp.h"
#include "gui/PreferencesFrame.h"
#include "gui/WindowParts.h"
#include "update/UpdateSite.h"

// clang-format off
wxBEGIN_EVENT_TABLE(MainFrame, wxFrame)
    EVT_MENU(wxID_EXIT, MainFrame::OnExit)
    EVT_MENU(wxID_ABOUT, MainFrame::OnAbout)
    EVT_MENU(ID_EditPreferences, MainFrame::OnEditPreferences)
    EVT_MENU(ID_OpenPlan, MainFrame::OnOpenPlan)
    EVT_MENU(ID_Calculate, MainFrame::OnCalculate)
    EVT_MENU(ID_PrintPDF, MainFrame::OnPrintPDF)
    EVT_BUTTON(ID_OpenPlan, MainFrame::OnOpenPlan)
    EVT_CHOICE(ID_LoadSource, MainFrame::OnLoadSource)
    EVT_BUTTON(ID_Calculate, MainFrame::OnCalculate)
    EVT_BUTTON(ID_PrintPDF, MainFrame::OnPrintPDF)
    EVT_BUTTON(ID_RemovePoint, MainFrame::OnRemovePoint)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// The notes' text while no calculation is shown; ShowNoCalculation puts it back.
const char* const kNoNotes = "Calculation Notes";
// The decay row's first cell while no calculation is shown.
const char* const kNoDecay = "NA";
// The notes' text once results are dropped after a change to the check source or threshold
// (ShowResultsDropped).
const char* const kCalculateAgain =
    "The check source or the pass/fail threshold changed since the last calculation: calculate the dose again.";
// The notes wrap at the notes control's initial width of 480 pixels, so a long warning stays
// within the right column.
constexpr int kNotesWrapPx = 480;

// Each pair is a column's header and its width in pixels, inserted left-aligned in the order
// given.
void AddColumns(wxListCtrl* list, const std::vector<std::pair<wxString, int>>& columns)
{
    for (std::size_t i = 0; i < columns.size(); ++i) {
        list->InsertColumn(static_cast<long>(i), columns[i].first, wxLIST_FORMAT_LEFT, columns[i].second);
    }
}

// One row per label, the label in column 0.
void AddLabelRows(wxListCtrl* list, const std::vector<std::string>& labels)
{
    // Row i gets labels[i]; the value column stays empty until a handler fills it.
    for (std::size_t i = 0; i < labels.size(); ++i) list->InsertItem(static_cast<long>(i), wxString(labels[i]));
}

// The summary lists' heights suit the Windows row height; where rows are taller (GTK),
// the list grows so that every label row stays visible without scrolling.
void FitRows(wxListCtrl* list)
{
    // Needed height = bottom of the last row + 1 + top and bottom border + 2. Example: last row's
    // bottom at 87 with a 1-pixel border gives 87 + 1 + 2 + 2 = 92, above the plan list's 90, so
    // its minimum becomes 92 high, width unchanged. A list with no rows, or whose last row cannot
    // be measured, keeps its minimum.
    const int count = list->GetItemCount();
    wxRect last;
    if (count == 0 || !list->GetItemRect(count - 1, last)) return;
    const int needed = last.GetBottom() + 1 + 2 * list->GetWindowBorderSize().GetHeight() + 2;
    const wxSize size = list->GetMinSize();
    if (needed > size.GetHeight()) list->SetMinSize(wxSize(size.GetWidth(), needed));
}

// Columns side by side that share the width equally, except that a column never gets less
// than its minimum: a narrower column gives way first. Together they need the sum of their
// minimums, not twice the larger one as a box sizer of equal proportions reports.
class ColumnsSizer : public wxBoxSizer {
public:
    ColumnsSizer() : wxBoxSizer(wxHORIZONTAL) {}

    // The width is the sum of the visible children's minimum widths with their borders; the height
    // is the box sizer's. Example: columns needing 420 and 500 pixels need 920, not 1000.
    wxSize CalcMin() override
    {
        // The box sizer's own pass also counts the proportions its layout uses.
        const wxSize boxMinimum = wxBoxSizer::CalcMin();
        int width = 0;
        for (const wxSizerItem* item : GetChildren()) {
            if (item->IsShown()) width += item->GetMinSizeWithBorder().GetWidth();
        }
        return wxSize(width, boxMinimum.GetHeight());
    }
};

// Sizer flags from a proportion and an alignment, with Expand when asked and a 10-pixel border on
// every side when asked.
wxSizerFlags Item(int proportion, int alignment, bool expand, bool border)
{
    wxSizerFlags flags(proportion);
    flags.Align(alignment);
    if (expand) flags.Expand();
    if (border) flags.Border(wxALL, 10);
    return flags;
}

}  // namespace

// The first text of the status bar.
wxString WelcomeLine()
{
    return wxString("Welcome to ") + CORVANE_PRODUCT_NAME + " version " + CORVANE_VERSION +
           "! Check here for any status/error messages.";
}

// The About box's facts; the web site is the update site's address, with no separate description.
wxAboutDialogInfo AboutInfo()
{
    wxAboutDialogInfo info;
    info.SetName(CORVANE_PRODUCT_NAME);
    info.SetVersion(CORVANE_VERSION);
    info.SetIcon(CorvaneIcon());
    info.SetCopyright(wxString("Copyright (C) ") + CORVANE_COPYRIGHT_YEAR + " " + CORVANE_PRODUCT_NAME);
    info.SetWebSite(wxString(UpdateSiteAddress()), wxString());
    return info;
}

MainFrame::MainFrame(const wxString& title)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE)
{
    SetIcon(CorvaneIcon());

    auto* fileMenu = new wxMenu;
    fileMenu->Append(ID_EditPreferences, "&Preferences\tCtrl-E", "Edit preferences");
    fileMenu->Append(ID_OpenPlan, "&Open Plan\tCtrl-O", "Open brachytherapy plan");
    fileMenu->Append(ID_Calculate, "&Calculate Dose\tCtrl-C", "Calculate dose");
    fileMenu->Append(ID_PrintPDF, "&Print PDF\tCtrl-P", "Print PDF report");
    fileMenu->AppendSeparator();
    fileMenu->Append(wxID_EXIT);
    auto* helpMenu = new wxMenu;
    helpMenu->Append(wxID_ABOUT);
    auto* menuBar = new wxMenuBar;
    menuBar->Append(fileMenu, "&File");
    menuBar->Append(helpMenu, "&Help");
    SetMenuBar(menuBar);

    // Where the display is smaller than the layout's minimum, the panel scrolls rather than
    // squeezing or cutting off its controls.
    auto* panel = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                       wxTAB_TRAVERSAL | wxNO_BORDER | wxHSCROLL | wxVSCROLL);
    // One scroll step is 10 pixels in each direction.
    panel->SetScrollRate(10, 10);
    KeepScrollbarsShown(panel);
    auto* topSizer = new wxBoxSizer(wxVERTICAL);
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    auto* mainRow = new ColumnsSizer;
    auto* leftColumn = new wxBoxSizer(wxVERTICAL);
    auto* rightColumn = new wxBoxSizer(wxVERTICAL);
    auto* checkSourceRow = new wxBoxSizer(wxHORIZONTAL);

    openPlanButton = new wxButton(panel, ID_OpenPlan, "Open Plan");
    calculateButton = new wxButton(panel, ID_Calculate, "Calculate Dose");
    printPDFButton = new wxButton(panel, ID_PrintPDF, "Print PDF");

    planList = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(400, 90),
                              wxLC_REPORT | wxLC_HRULES | wxLC_NO_HEADER);
    // The two value columns, 160 + 210 = 370 pixels, fit the list's 400-pixel width.
    AddColumns(planList, {{"Field", 160}, {"Value", 210}});
    AddLabelRows(planList, AppData.GetPlanFields());
    FitRows(planList);
    // ShowPatient is passed as the callback; it rewrites row 0's value from patientText at column
    // 1's current width.
    KeepColumnsWhole(planList, 1, [this] { ShowPatient(); });

    planTree = new wxTreeCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(400, 500), wxTR_DEFAULT_STYLE);
    // OnOpenPlan adds each source and applicator under these two branches, and ShowNoPlan removes
    // only their children, so the root and branches remain.
    rootItem = planTree->AddRoot("Plan Data");
    sourcesItem = planTree->AppendItem(rootItem, "Source(s)");
    applicatorsItem = planTree->AppendItem(rootItem, "Applicator(s)");

    checkSourceLabel = new wxStaticText(panel, wxID_ANY, "Check Source: ");
    wxArrayString sourceIds;
    // The choice's items follow the model's user sources in index order.
    for (std::size_t i = 0; i < AppData.GetNumUserSources(); ++i) {
        sourceIds.Add(ModelText(AppData.GetUserSource(static_cast<int>(i)).id));
    }
    sourceChoice = new wxChoice(panel, ID_LoadSource, wxDefaultPosition, wxSize(200, 30), sourceIds);

    sourceList = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(480, 80),
                                wxLC_REPORT | wxLC_HRULES | wxLC_NO_HEADER);
    AddColumns(sourceList, {{"Field", 190}, {"Value", 280}});
    AddLabelRows(sourceList, AppData.GetSourceFields());
    FitRows(sourceList);
    KeepColumnsWhole(sourceList, 1);

    // This list keeps a header and exactly one row, row 0, which ShowNoCalculation,
    // ShowResultsDropped and OnCalculate write and nothing here deletes.
    decayList = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(480, 60), wxLC_REPORT | wxLC_HRULES);
    AddColumns(decayList,
               {{"Nuclide (Half-Life)", 120}, {"Elapsed Time", 100}, {"Decay Factor", 100}, {"Calc. Strength (U)", 120}});
    decayList->InsertItem(0, kNoDecay);
    KeepColumnsWhole(decayList, 0);

    // One point selected at a time; OnCalculate writes columns 2 to 5 of the rows ShowDosePoints
    // makes, and OnRemovePoint deletes the selected row.
    doseList = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(480, 300),
                              wxLC_REPORT | wxLC_HRULES | wxLC_SINGLE_SEL);
    AddColumns(doseList, {{"ID: (X, Y, Z)", 120},
                          {"Plan Dose (cGy)", 95},
                          {"Calc Dose (cGy)", 95},
                          {"Error (%)", 60},
                          {"r (cm)", 50},
                          {wxString::FromUTF8("\xCE\xB8 (deg)"), 50}});
    KeepColumnsWhole(doseList, -1);
    // Every row of the check must be reachable: a hidden row may be a failing point.
    KeepScrollbarsShown(doseList);

    notesText = new wxStaticText(panel, wxID_ANY, kNoNotes, wxDefaultPosition, wxSize(480, 60));
    removePointButton = new wxButton(panel, ID_RemovePoint, "Remove Point");

    // The button row keeps its natural size; the main row takes all extra height and width.
    topSizer->Add(buttonRow, Item(0, wxALIGN_CENTER, false, false));
    topSizer->Add(mainRow, Item(1, wxALIGN_TOP, true, false));
    buttonRow->Add(openPlanButton, Item(1, wxALIGN_LEFT, false, true));
    buttonRow->Add(calculateButton, Item(1, wxALIGN_LEFT, false, true));
    buttonRow->Add(printPDFButton, Item(1, wxALIGN_LEFT, false, true));
    // Equal proportions: the two columns split the width, within the minimums ColumnsSizer keeps.
    mainRow->Add(leftColumn, Item(1, wxALIGN_TOP, true, false));
    mainRow->Add(rightColumn, Item(1, wxALIGN_TOP, true, false));
    leftColumn->Add(planList, Item(0, wxALIGN_LEFT, true, true));
    leftColumn->Add(planTree, Item(0, wxALIGN_LEFT, true, true));
    rightColumn->Add(checkSourceRow, Item(0, wxALIGN_CENTER, false, false));
    rightColumn->Add(sourceList, Item(0, wxALIGN_LEFT, true, true));
    rightColumn->Add(decayList, Item(0, wxALIGN_LEFT, true, true));
    // The dose list takes the height the window gives beyond its minimum.
    rightColumn->Add(doseList, Item(1, wxALIGN_LEFT, true, true));
    rightColumn->Add(removePointButton, Item(0, wxALIGN_LEFT, false, true));
    rightColumn->Add(notesText, Item(0, wxALIGN_LEFT, true, true));
    // Right alignment has no effect in a horizontal row and beside Expand; it is left out.
    checkSourceRow->Add(checkSourceLabel, Item(0, wxALIGN_LEFT, true, true));
    checkSourceRow->Add(sourceChoice, Item(0, wxALIGN_LEFT, true, true));

    // One status field, the one every handler writes with SetStatusText(..., 0).
    CreateStatusBar(1, wxSTB_DEFAULT_STYLE);
    SetStatusText(WelcomeLine(), 0);

    panel->SetSizer(topSizer);
    // The frame's minimum size comes from the layout's minimum, so the frame first opens large
    // enough for every control.
    topSizer->SetSizeHints(this);
}

MainFrame::~MainFrame()
{
    // The application's pointer is cleared only when it still refers to this frame, and only while
    // the application object exists.
    if (wxTheApp != nullptr && wxGetApp().mainFrame == this) wxGetApp().mainFrame = nullptr;
}

void MainFrame::OnExit(wxCommandEvent&)
{
    Close(true);
}

void MainFrame::OnAbout(wxCommandEvent&)
{
    wxAboutBox(AboutInfo());
}

void MainFrame::OnEditPreferences(wxCommandEvent&)
{
    // Each call opens a new Preferences window and makes it the top window.
    auto* preferences = new PreferencesFrame("Preferences");
    preferences->Show(true);
    wxGetApp().SetTopWindow(preferences);
}

void MainFrame::OnOpenPlan(wxCommandEvent&)
{
    // The dialog opens in the plan path of the preferences and accepts only a file that exists.
    wxFileDialog dialog(this, "Open DICOM RT Plan", PathWindowText(AppData.GetPlanPath()), wxEmptyString,
                        wxFileSelectorDefaultWildcardStr, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() == wxID_CANCEL) {
        return;
    }
    std::string path;
    // A path that cannot be converted for the plan reader leaves no plan at all, and the handler
    // returns before reading anything.
    if (!ModelPathText(dialog.GetPath(), path)) {
        AppData.ClearPlan();
        ShowNoPlan();
        ShowCommandFailure(this,
                           "Error: the path of the chosen file cannot be passed to the plan reader: " +
                               dialog.GetPath(),
                           "RT brachytherapy plan load failed");
        return;
    }

    // Nothing of the previous check stays: a new plan starts without results, and a plan
    // that fails to open leaves none at all.
    AppData.DropResults();
    // ShowNoPlan empties patientText, the plan values, both tree branches, the dose rows and the
    // decay row before the new plan is read.
    ShowNoPlan();
    try {
        AppData.ReadPlanFile(path);
        const std::vector<std::string> planInfo = AppData.GetPlanInfo();
        // The patient text gives way where its column is too narrow (ShowPatient); its ID
        // stays whole.
        ShowColumnWhole(planList, 1, planInfo, 1);
        patientText = planInfo.at(0);
        // Column 1 is asked to keep room for the narrowest form of the patient text that still
        // holds its whole ID.
        KeepWidthFor(planList, 1, ModelText(NarrowestKeepingTail(patientText, PatientIdBytesShown())));
        ShowPatient();

        const std::vector<kyros::BrachySource>& sources = AppData.plan.sources;
        // Each check below throws into the catch, which clears the plan and everything already
        // shown, including tree items added before the failing check.
        if (sources.empty()) {
            throw std::runtime_error("Plan has no sources; dose calculation not possible");
        }
        // Extra sources only warn; every source is still listed in the tree.
        if (sources.size() > 1) {
            wxMessageBox("Plan has multiple sources; only the first source (ID = 0) will be used for calculation",
                         "Warning", wxOK | wxICON_WARNING);
        }
        for (const kyros::BrachySource& source : sources) {
            const wxTreeItemId item = planTree->AppendItem(sourcesItem, ModelText(SourceItemText(source)));
            planTree->AppendItem(item, ModelText(HalfLifeItemText(source)));
            planTree->AppendItem(item, ModelText(StrengthItemText(source)));
            planTree->AppendItem(item, ModelText(DateTimeItemText(source)));
        }

        const std::vector<kyros::BrachyApplicator>& applicators = AppData.plan.applicators;
        if (applicators.empty()) {
            throw std::runtime_error("Plan has no applicators; dose calculation not possible");
        }
        for (const kyros::BrachyApplicator& applicator : applicators) {
            const wxTreeItemId applicatorItem =
                planTree->AppendItem(applicatorsItem, ModelText(ApplicatorItemText(applicator)));
            for (const kyros::BrachyChannel& channel : applicator.channels) {
                const wxTreeItemId channelItem =
                    planTree->AppendItem(applicatorItem, ModelText(ChannelItemText(channel)));
                planTree->AppendItem(channelItem, ModelText(MovementTypeItemText(channel)));
                planTree->AppendItem(channelItem, ModelText(TotalTimeItemText(channel)));
                planTree->AppendItem(channelItem, ModelText(TimeWeightItemText(channel)));
                const wxTreeItemId pointsItem = planTree->AppendItem(channelItem, "Control Points");
                for (const kyros::BrachyControlPoint& point : channel.controlPoints) {
                    planTree->AppendItem(pointsItem, ModelText(ControlPointItemText(point)));
                }
            }
        }
        // After this the root and both branches are open, and each source and applicator shows its
        // own entry with its details folded.
        planTree->CollapseAll();
        planTree->Expand(rootItem);
        planTree->Expand(sourcesItem);
        planTree->Expand(applicatorsItem);

        if (AppData.plan.referenceDosePoints.empty()) {
            throw std::runtime_error("Plan has no dose points; dose calculation not possible");
        }
        // One dose row per reference point, in the model's order, so row j is point j for
        // OnCalculate and OnRemovePoint.
        ShowDosePoints();
        SetStatusText("RT brachytherapy plan loaded successfully", 0);
    } catch (const std::runtime_error& error) {
        AppData.ClearPlan();
        ShowNoPlan();
        ShowCommandFailure(this, ModelText(error.what()), "RT brachytherapy plan load failed");
    }
    // Runs on success and on failure, so the lists shrink back after a failed open.
    FitToValues();
}

void MainFrame::OnLoadSource(wxCommandEvent&)
{
    // Results of the check source picked before must not stand beside this one's values.
    AppData.DropResults();
    // Rebuilds the rows only if a result was shown; otherwise the lists stay as they are.
    ShowResultsDropped();
    try {
        // The chosen source's values fill column 1, one per label row.
        ShowColumnWhole(sourceList, 1, AppData.GetSourceInfo(SelectedCheckSource(sourceChoice)));
        SetStatusText("Check source loaded successfully", 0);
    } catch (const std::runtime_error& error) {
        ShowCommandFailure(this, ModelText(error.what()), "Check source load failed");
    }
    FitToValues();
}

void MainFrame::OnCalculate(wxCommandEvent&)
{
    wxString notes;
    bool reducedAccuracy = false;
    try {
        AppData.CalculateDose(SelectedCheckSource(sourceChoice));
        const std::vector<std::string> decay = AppData.GetDecayResults();
        // Decay value i goes to column i of row 0; values beyond the list's four columns are not
        // shown.
        for (std::size_t i = 0; i < decay.size() && i < static_cast<std::size_t>(decayList->GetColumnCount()); ++i) {
            ShowWhole(decayList, 0, static_cast<int>(i), ModelText(decay[i]));
        }

        const std::vector<std::vector<std::string>> results = AppData.GetCalculationResults();
        const double threshold = AppData.GetPassFailThreshold();
        // Rows and results align after a completed check; a list that lost its rows to a
        // failed open shows none.
        const std::size_t rows = std::min(results.size(), static_cast<std::size_t>(doseList->GetItemCount()));
        for (std::size_t j = 0; j < rows; ++j) {
            const std::vector<std::string>& result = results[j];
            // Each result needs at least four entries: result[0] to result[3] go to columns 2 to 5
            // (calculated dose, error, r, theta), and r and theta decide the accuracy warning.
            if (ReducedAccuracy(result[2], result[3])) {
                reducedAccuracy = true;
            }
            const long row = static_cast<long>(j);
            for (int column = 0; column < 4; ++column) {
                ShowWhole(doseList, row, column + 2, ModelText(result[column]));
            }
            // The row's colour follows whether its error, result[1], passes the threshold.
            doseList->SetItemTextColour(row, ResultColour(DifferencePasses(result[1], threshold)));
        }

        // One reduced-accuracy row anywhere gives the warning in place of the success note.
        if (reducedAccuracy) {
            notes = "Warning: calculation points with radii < 0.2 cm and angles > 179 degrees have reduced "
                    "calculation accuracy.";
        }
        if (notes.empty()) {
            notes = "Calculation performed successfully";
        }
        notesText->SetLabel(notes);
        notesText->Wrap(kNotesWrapPx);
    } catch (const std::runtime_error& error) {
        // On failure the notes keep their earlier text, and decay cells and rows written before
        // the throw stay.
        ShowCommandFailure(this, ModelText(error.what()), "Calculation failed");
    }
    FitToValues();
}

void MainFrame::OnPrintPDF(wxCommandEvent&)
{
    try {
        // The status line shows the text PrintPDF returns for the written report.
        const std::string report = AppData.PrintPDF(SelectedCheckSource(sourceChoice));
        SetStatusText("PDF report printed successfully: " + ModelText(report), 0);
    } catch (const std::runtime_error& error) {
        ShowCommandFailure(this, ModelText(error.what()), "PDF report print failed");
    }
}

void MainFrame::OnRemovePoint(wxCommandEvent&)
{
    // Each selected row is deleted together with the model's point at the same index, which keeps
    // row j and point j aligned.
    long row = doseList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    while (row != -1) {
        doseList->DeleteItem(row);
        AppData.RemovePoint(static_cast<int>(row));
        // The rows after it moved up one place: search again from the start, which also
        // keeps the search inside the list when the last row went.
        row = doseList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    }
}

void MainFrame::ShowResultsDropped()
{
    // A result is shown when the decay row's second column or any dose row's calculated-dose
    // column has text.
    bool shown = !decayList->GetItemText(0, 1).empty();
    for (long row = 0; row < doseList->GetItemCount() && !shown; ++row) shown = !doseList->GetItemText(row, 2).empty();
    if (!shown) return;
    // Rows made afresh carry no result and no colour.
    ShowDosePoints();
    // ShowNoCalculation sets the notes to kNoNotes; the next line must follow it so that
    // kCalculateAgain is what stays.
    ShowNoCalculation();
    notesText->SetLabel(kCalculateAgain);
    notesText->Wrap(kNotesWrapPx);
}

void MainFrame::ShowDosePoints()
{
    // All rows are made afresh from the model's points, with their ID and planned dose only.
    doseList->DeleteAllItems();
    const std::vector<std::pair<std::string, std::string>> points = AppData.GetDosePoints();
    for (std::size_t j = 0; j < points.size(); ++j) {
        const long row = doseList->InsertItem(static_cast<long>(j), wxString());
        ShowWhole(doseList, row, 0, ModelText(points[j].first));
        ShowWhole(doseList, row, 1, ModelText(points[j].second));
    }
}

void MainFrame::ShowNoCalculation()
{
    // Resets row 0: kNoDecay in its first column and every other column empty.
    decayList->SetItem(0, 0, kNoDecay);
    for (int column = 1; column < decayList->GetColumnCount(); ++column) decayList->SetItem(0, column, "");
    notesText->SetLabel(kNoNotes);
}

void MainFrame::ShowPatient()
{
    // Nothing to fit without a patient line or without the row it goes into.
    if (patientText.empty() || planList->GetItemCount() == 0) return;
    // Where the column is too narrow the name gives way and the ID stays whole, as in the report.
    const std::string shown =
        FitTextToWidth(patientText, planList->GetColumnWidth(1), PatientIdBytesShown(),
                       [this](const std::string& piece) { return ColumnWidthFor(planList, ModelText(piece)); });
    // Row 0's value is the patient line, the only row rewritten here.
    planList->SetItem(0, 1, ModelText(shown));
}

std::size_t MainFrame::PatientIdBytesShown() const
{
    // The count of trailing bytes of patientText that form the patient's ID, from the model's
    // patient ID.
    return PatientIdBytes(patientText, AppData.patientModule.patientID.GetValue());
}

void MainFrame::FitToValues()
{
    // Every list is fitted first, then the frame to the panel's new layout.
    for (wxListCtrl* list : {planList, sourceList, decayList, doseList}) FitListToColumns(list);
    FitFrameToLayout(planList->GetParent());
}

void MainFrame::ShowNoPlan()
{
    patientText.clear();
    // Values are emptied but the label rows stay, so the plan list keeps its row count.
    for (long row = 0; row < planList->GetItemCount(); ++row) planList->SetItem(row, 1, "");
    planTree->DeleteChildren(sourcesItem);
    planTree->DeleteChildren(applicatorsItem);
    doseList->DeleteAllItems();
    ShowNoCalculation();
}
