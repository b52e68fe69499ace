#include "gui/MainFrame.h"

#include <wx/filedlg.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <algorithm>
#include <functional>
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

const char* const kNoNotes = "Calculation Notes";
const char* const kNoDecay = "NA";
const char* const kCalculateAgain =
    "The check source or the pass/fail threshold changed since the last calculation: calculate the dose again.";
constexpr int kNotesWrapPx = 480;

void AddColumns(wxListCtrl* list, const std::vector<std::pair<wxString, int>>& columns)
{
    for (std::size_t i = 0; i < columns.size(); ++i) {
        list->InsertColumn(static_cast<long>(i), columns[i].first, wxLIST_FORMAT_LEFT, columns[i].second);
    }
}

// One row per label, the label in column 0.
void AddLabelRows(wxListCtrl* list, const std::vector<std::string>& labels)
{
    for (std::size_t i = 0; i < labels.size(); ++i) list->InsertItem(static_cast<long>(i), wxString(labels[i]));
}

// The summary lists' heights suit the Windows row height; where rows are taller (GTK),
// the list grows so that every label row stays visible without scrolling.
void FitRows(wxListCtrl* list)
{
    const int count = list->GetItemCount();
    wxRect last;
    if (count == 0 || !list->GetItemRect(count - 1, last)) return;
    const int needed = last.GetBottom() + 1 + 2 * list->GetWindowBorderSize().GetHeight() + 2;
    const wxSize size = list->GetMinSize();
    if (needed > size.GetHeight()) list->SetMinSize(wxSize(size.GetWidth(), needed));
}

// The column widths suit the Windows font; where the toolkit's font is wider (GTK), a column
// grows just enough to show its header whole, or in a list without headers its labels, and
// the list grows with its columns, keeping the margin it was given beside them.
void FitColumnTexts(wxListCtrl* list, std::initializer_list<int> columns)
{
    int statedTotal = 0;
    for (int column = 0; column < list->GetColumnCount(); ++column) statedTotal += list->GetColumnWidth(column);
    for (int column : columns) {
        int needed = 0;
        if (list->HasFlag(wxLC_NO_HEADER)) {
            for (long row = 0; row < list->GetItemCount(); ++row) {
                needed = std::max(needed, ColumnWidthFor(list, list->GetItemText(row, column)));
            }
        } else {
            wxListItem header;
            header.SetMask(wxLIST_MASK_TEXT);
            list->GetColumn(column, header);
            needed = ColumnWidthFor(list, header.GetText());
        }
        if (needed > list->GetColumnWidth(column)) list->SetColumnWidth(column, needed);
    }
    int total = 0;
    for (int column = 0; column < list->GetColumnCount(); ++column) total += list->GetColumnWidth(column);
    const wxSize size = list->GetMinSize();
    const int width = size.GetWidth() + total - statedTotal;
    if (width > size.GetWidth()) list->SetMinSize(wxSize(width, size.GetHeight()));
}

// The value columns (from firstValue on) share whatever width the list has beyond the
// columns' fitted widths, so that a wider window shows long texts whole; afterwards
// `stretched`, when given, runs.
void StretchValueColumns(wxListCtrl* list, int firstValue, const std::function<void()>& stretched = {})
{
    std::vector<int> fitted;
    for (int column = 0; column < list->GetColumnCount(); ++column) fitted.push_back(list->GetColumnWidth(column));
    list->Bind(wxEVT_SIZE, [list, fitted, firstValue, stretched](wxSizeEvent& event) {
        event.Skip();
        int total = 0;
        for (int width : fitted) total += width;
        const int spare = std::max(0, list->GetClientSize().GetWidth() - total);
        const int shares = static_cast<int>(fitted.size()) - firstValue;
        for (int column = firstValue; column < static_cast<int>(fitted.size()); ++column) {
            // The last column takes what the division leaves over.
            const int share = column + 1 == static_cast<int>(fitted.size()) ? spare - spare / shares * (shares - 1)
                                                                            : spare / shares;
            list->SetColumnWidth(column, fitted[static_cast<std::size_t>(column)] + share);
        }
        if (stretched) stretched();
    });
}

wxSizerFlags Item(int proportion, int alignment, bool expand, bool border)
{
    wxSizerFlags flags(proportion);
    flags.Align(alignment);
    if (expand) flags.Expand();
    if (border) flags.Border(wxALL, 10);
    return flags;
}

}  // namespace

wxString WelcomeLine()
{
    return wxString("Welcome to ") + CORVANE_PRODUCT_NAME + " version " + CORVANE_VERSION +
           "! Check here for any status/error messages.";
}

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

    auto* panel = new wxPanel(this, wxID_ANY);
    auto* topSizer = new wxBoxSizer(wxVERTICAL);
    auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
    auto* mainRow = new wxBoxSizer(wxHORIZONTAL);
    auto* leftColumn = new wxBoxSizer(wxVERTICAL);
    auto* rightColumn = new wxBoxSizer(wxVERTICAL);
    auto* checkSourceRow = new wxBoxSizer(wxHORIZONTAL);

    openPlanButton = new wxButton(panel, ID_OpenPlan, "Open Plan");
    calculateButton = new wxButton(panel, ID_Calculate, "Calculate Dose");
    printPDFButton = new wxButton(panel, ID_PrintPDF, "Print PDF");

    planList = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(400, 90),
                              wxLC_REPORT | wxLC_HRULES | wxLC_NO_HEADER);
    AddColumns(planList, {{"Field", 160}, {"Value", 210}});
    AddLabelRows(planList, AppData.GetPlanFields());
    FitRows(planList);
    FitColumnTexts(planList, {0});
    StretchValueColumns(planList, 1, [this] { ShowPatient(); });

    planTree = new wxTreeCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(400, 500), wxTR_DEFAULT_STYLE);
    rootItem = planTree->AddRoot("Plan Data");
    sourcesItem = planTree->AppendItem(rootItem, "Source(s)");
    applicatorsItem = planTree->AppendItem(rootItem, "Applicator(s)");

    checkSourceLabel = new wxStaticText(panel, wxID_ANY, "Check Source: ");
    wxArrayString sourceIds;
    for (std::size_t i = 0; i < AppData.GetNumUserSources(); ++i) {
        sourceIds.Add(ModelText(AppData.GetUserSource(static_cast<int>(i)).id));
    }
    sourceChoice = new wxChoice(panel, ID_LoadSource, wxDefaultPosition, wxSize(200, 30), sourceIds);

    sourceList = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(480, 80),
                                wxLC_REPORT | wxLC_HRULES | wxLC_NO_HEADER);
    AddColumns(sourceList, {{"Field", 190}, {"Value", 280}});
    AddLabelRows(sourceList, AppData.GetSourceFields());
    FitRows(sourceList);
    FitColumnTexts(sourceList, {0});
    StretchValueColumns(sourceList, 1);

    decayList = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(480, 60), wxLC_REPORT | wxLC_HRULES);
    AddColumns(decayList,
               {{"Nuclide (Half-Life)", 120}, {"Elapsed Time", 100}, {"Decay Factor", 100}, {"Calc. Strength (U)", 120}});
    decayList->InsertItem(0, kNoDecay);
    FitColumnTexts(decayList, {0, 1, 2, 3});
    StretchValueColumns(decayList, 0);

    doseList = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(480, 300),
                              wxLC_REPORT | wxLC_HRULES | wxLC_SINGLE_SEL);
    AddColumns(doseList, {{"ID: (X, Y, Z)", 120},
                          {"Plan Dose (cGy)", 95},
                          {"Calc Dose (cGy)", 95},
                          {"Error (%)", 60},
                          {"r (cm)", 50},
                          {wxString::FromUTF8("\xCE\xB8 (deg)"), 50}});
    FitColumnTexts(doseList, {0, 1, 2, 3, 4, 5});
    // Every row of the check must be reachable: a hidden row may be a failing point.
    KeepScrollbarsShown(doseList);

    notesText = new wxStaticText(panel, wxID_ANY, kNoNotes, wxDefaultPosition, wxSize(480, 60));
    removePointButton = new wxButton(panel, ID_RemovePoint, "Remove Point");

    topSizer->Add(buttonRow, Item(0, wxALIGN_CENTER, false, false));
    topSizer->Add(mainRow, Item(1, wxALIGN_TOP, true, false));
    buttonRow->Add(openPlanButton, Item(1, wxALIGN_LEFT, false, true));
    buttonRow->Add(calculateButton, Item(1, wxALIGN_LEFT, false, true));
    buttonRow->Add(printPDFButton, Item(1, wxALIGN_LEFT, false, true));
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

    CreateStatusBar(1, wxSTB_DEFAULT_STYLE);
    SetStatusText(WelcomeLine(), 0);

    panel->SetSizer(topSizer);
    topSizer->SetSizeHints(this);
}

MainFrame::~MainFrame()
{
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
    auto* preferences = new PreferencesFrame("Preferences");
    preferences->Show(true);
    wxGetApp().SetTopWindow(preferences);
}

void MainFrame::OnOpenPlan(wxCommandEvent&)
{
    wxFileDialog dialog(this, "Open DICOM RT Plan", PathWindowText(AppData.GetPlanPath()), wxEmptyString,
                        wxFileSelectorDefaultWildcardStr, wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    if (dialog.ShowModal() == wxID_CANCEL) {
        return;
    }
    std::string path;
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
    ShowNoPlan();
    try {
        AppData.ReadPlanFile(path);
        const std::vector<std::string> planInfo = AppData.GetPlanInfo();
        SetColumn(planList, 1, planInfo);
        patientText = planInfo.at(0);
        ShowPatient();

        const std::vector<kyros::BrachySource>& sources = AppData.plan.sources;
        if (sources.empty()) {
            throw std::runtime_error("Plan has no sources; dose calculation not possible");
        }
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
        planTree->CollapseAll();
        planTree->Expand(rootItem);
        planTree->Expand(sourcesItem);
        planTree->Expand(applicatorsItem);

        if (AppData.plan.referenceDosePoints.empty()) {
            throw std::runtime_error("Plan has no dose points; dose calculation not possible");
        }
        ShowDosePoints();
        SetStatusText("RT brachytherapy plan loaded successfully", 0);
    } catch (const std::runtime_error& error) {
        AppData.ClearPlan();
        ShowNoPlan();
        ShowCommandFailure(this, ModelText(error.what()), "RT brachytherapy plan load failed");
    }
}

void MainFrame::OnLoadSource(wxCommandEvent&)
{
    // Results of the check source picked before must not stand beside this one's values.
    AppData.DropResults();
    ShowResultsDropped();
    try {
        SetColumn(sourceList, 1, AppData.GetSourceInfo(SelectedCheckSource(sourceChoice)));
        SetStatusText("Check source loaded successfully", 0);
    } catch (const std::runtime_error& error) {
        ShowCommandFailure(this, ModelText(error.what()), "Check source load failed");
    }
}

void MainFrame::OnCalculate(wxCommandEvent&)
{
    wxString notes;
    bool reducedAccuracy = false;
    try {
        AppData.CalculateDose(SelectedCheckSource(sourceChoice));
        const std::vector<std::string> decay = AppData.GetDecayResults();
        for (std::size_t i = 0; i < decay.size() && i < static_cast<std::size_t>(decayList->GetColumnCount()); ++i) {
            decayList->SetItem(0, static_cast<int>(i), ModelText(decay[i]));
        }

        const std::vector<std::vector<std::string>> results = AppData.GetCalculationResults();
        const double threshold = AppData.GetPassFailThreshold();
        // Rows and results align after a completed check; a list that lost its rows to a
        // failed open shows none.
        const std::size_t rows = std::min(results.size(), static_cast<std::size_t>(doseList->GetItemCount()));
        for (std::size_t j = 0; j < rows; ++j) {
            const std::vector<std::string>& result = results[j];
            if (ReducedAccuracy(result[2], result[3])) {
                reducedAccuracy = true;
            }
            const long row = static_cast<long>(j);
            for (int column = 0; column < 4; ++column) {
                doseList->SetItem(row, column + 2, ModelText(result[column]));
            }
            doseList->SetItemTextColour(row, ResultColour(DifferencePasses(result[1], threshold)));
        }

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
        ShowCommandFailure(this, ModelText(error.what()), "Calculation failed");
    }
}

void MainFrame::OnPrintPDF(wxCommandEvent&)
{
    try {
        const std::string report = AppData.PrintPDF(SelectedCheckSource(sourceChoice));
        SetStatusText("PDF report printed successfully: " + ModelText(report), 0);
    } catch (const std::runtime_error& error) {
        ShowCommandFailure(this, ModelText(error.what()), "PDF report print failed");
    }
}

void MainFrame::OnRemovePoint(wxCommandEvent&)
{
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
    bool shown = !decayList->GetItemText(0, 1).empty();
    for (long row = 0; row < doseList->GetItemCount() && !shown; ++row) shown = !doseList->GetItemText(row, 2).empty();
    if (!shown) return;
    // Rows made afresh carry no result and no colour.
    ShowDosePoints();
    ShowNoCalculation();
    notesText->SetLabel(kCalculateAgain);
    notesText->Wrap(kNotesWrapPx);
}

void MainFrame::ShowDosePoints()
{
    doseList->DeleteAllItems();
    const std::vector<std::pair<std::string, std::string>> points = AppData.GetDosePoints();
    for (std::size_t j = 0; j < points.size(); ++j) {
        // A point label is shown whole: its column grows to the widest one.
        const long row = doseList->InsertItem(static_cast<long>(j), wxString());
        SetCellWidening(doseList, row, 0, ModelText(points[j].first));
        doseList->SetItem(row, 1, ModelText(points[j].second));
    }
}

void MainFrame::ShowNoCalculation()
{
    decayList->SetItem(0, 0, kNoDecay);
    for (int column = 1; column < decayList->GetColumnCount(); ++column) decayList->SetItem(0, column, "");
    notesText->SetLabel(kNoNotes);
}

void MainFrame::ShowPatient()
{
    if (patientText.empty() || planList->GetItemCount() == 0) return;
    // Where the column is too narrow the name gives way and the ID stays whole, as in the report.
    const std::size_t idBytes = PatientIdBytes(patientText, AppData.patientModule.patientID.GetValue());
    const std::string shown =
        FitTextToWidth(patientText, planList->GetColumnWidth(1), idBytes,
                       [this](const std::string& piece) { return ColumnWidthFor(planList, ModelText(piece)); });
    planList->SetItem(0, 1, ModelText(shown));
}

void MainFrame::ShowNoPlan()
{
    patientText.clear();
    for (long row = 0; row < planList->GetItemCount(); ++row) planList->SetItem(row, 1, "");
    planTree->DeleteChildren(sourcesItem);
    planTree->DeleteChildren(applicatorsItem);
    doseList->DeleteAllItems();
    ShowNoCalculation();
}
