#include "gui/PreferencesFrame.h"

#include <wx/combo.h>
#include <wx/dirdlg.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/uilocale.h>

#include <algorithm>
#include <ctime>
#include <initializer_list>
#include <vector>

#include "app/Corvane.h"
#include "app/Utilities.h"
#include "gui/Identifiers.h"
#include "gui/MainFrame.h"
#include "gui/MyApp.h"
#include "gui/SourceFrame.h"
#include "gui/MainFrameCommands.h"
#include "gui/WindowParts.h"

// clang-format off
wxBEGIN_EVENT_TABLE(PreferencesFrame, wxFrame)
    EVT_MENU(wxID_EXIT, PreferencesFrame::OnExit)
    EVT_BUTTON(ID_EditPlanPath, PreferencesFrame::OnEditPlanPath)
    EVT_BUTTON(ID_EditReportPath, PreferencesFrame::OnEditReportPath)
    EVT_BUTTON(ID_ChangeThreshold, PreferencesFrame::OnChangeThreshold)
    EVT_BUTTON(ID_NewSource, PreferencesFrame::OnNewSource)
    EVT_BUTTON(ID_RemoveSource, PreferencesFrame::OnRemoveSource)
    EVT_BUTTON(ID_UpdateSource, PreferencesFrame::OnUpdateSource)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// Every preferences window from its construction to its destruction.
std::vector<PreferencesFrame*>& OpenWindows()
{
    static std::vector<PreferencesFrame*> windows;
    return windows;
}

// The main window, or null once it has been destroyed.
MainFrame* MainWindow()
{
    return wxTheApp != nullptr ? wxGetApp().mainFrame : nullptr;
}

// A check source or the threshold changed: the results of the last check no longer belong
// to their inputs, in the model and on the main window.
void DropResults()
{
    AppData.DropResults();
    if (MainFrame* main = MainWindow()) main->ShowResultsDropped();
}

// The date field's form: the generic picker shows the user interface locale's short date
// with a four-digit year.
wxString DateFormat()
{
    wxString format = wxUILocale::GetCurrent().GetInfo(wxLOCALE_SHORT_DATE_FMT);
    format.Replace("%y", "%Y");
    return format;
}

// The form as a person reads it, for example "MM/DD/YYYY".
wxString DateFormText()
{
    wxString form = DateFormat();
    form.Replace("%m", "MM");
    form.Replace("%d", "DD");
    form.Replace("%Y", "YYYY");
    return form;
}

// The free-text field of the picker (GTK's generic control: a text field with a calendar
// drop-down), or null for a native control that takes no free text.
wxTextCtrl* DateField(const wxDatePickerCtrl* picker)
{
    for (wxWindow* child : picker->GetChildren()) {
        if (auto* combo = wxDynamicCast(child, wxComboCtrl)) return combo->GetTextCtrl();
    }
    return nullptr;
}

// A typed date: the whole text, blanks around it aside, is one date of the field's form
// with a four-digit year.
bool ReadTypedDate(const wxString& text, wxDateTime& date)
{
    const wxString typed = wxString(text).Trim(true).Trim(false);
    wxDateTime read;
    wxString::const_iterator end;
    if (!read.ParseFormat(typed, DateFormat(), &end) || end != typed.end() || !read.IsValid()) return false;
    if (read.GetYear() < 1000 || read.GetYear() > 9999) return false;
    date = read;
    return true;
}

// The date the field shows. Its text is what the user sees: the picker's own rendering of
// its date (a calendar pick) is that date; any other text must read whole as one date.
bool ShownDate(const wxDatePickerCtrl* picker, wxDateTime& date, wxString& text)
{
    date = picker->GetValue();
    const wxTextCtrl* field = DateField(picker);
    if (field == nullptr) return true;
    text = field->GetValue();
    if (date.IsValid() && text == date.Format(DateFormat())) return true;
    return ReadTypedDate(text, date);
}

// The main window's check source summary shows no values.
void ClearMainSourceValues(MainFrame* main)
{
    const long rows = std::min(4L, static_cast<long>(main->sourceList->GetItemCount()));
    for (long row = 0; row < rows; ++row) main->sourceList->SetItem(row, 1, "");
}

void SetSourceRow(wxListCtrl* list, long row, const UserSource& source)
{
    const wxString cells[] = {ModelText(source.id), ModelText(source.isotope),
                              wxString(FixedNumberString(source.airKermaStrength, 6)),
                              wxString(DateTimeString(source.referenceDateTime)), ModelText(source.sourceModelLabel)};
    for (int column = 0; column < 5; ++column) ShowWhole(list, row, column, cells[column]);
    FitListToColumns(list);
    FitFrameToLayout(list->GetParent());
}

void AppendSourceRow(wxListCtrl* list, const UserSource& source)
{
    const long row = list->InsertItem(list->GetItemCount(), wxString());
    SetSourceRow(list, row, source);
}

long SelectedRow(const wxListCtrl* list)
{
    return list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

// Why a typed number was refused, in an "Error" box.
void ShowRefusal(const std::string& message)
{
    wxMessageBox(ModelText(message), "Error", wxOK | wxICON_ERROR);
}

// A strength text, read by the one rule for typed numbers. A refused text is explained in an
// "Error" box and gives false.
bool EntryNumber(const wxTextCtrl* entry, const std::string& unit, const std::string& refusal, double& value)
{
    const std::string typed = ToModelText(entry->GetLineText(0));
    if (ReadTypedNumber(typed, unit, value)) return true;
    ShowRefusal(TypedNumberRefusal(refusal, typed));
    return false;
}

// The widest threshold the field is made for: below 100 %, with up to three decimals
// ("99.5", "0.25", "12.345").
const wxString kWidestThreshold = "99.999";

wxString ThresholdText()
{
    return wxString(FixedNumberString(AppData.GetPassFailThreshold(), 2));
}

// Wide enough for the widest date of the field's form beside the calendar button.
int DateFieldWidth(const wxDatePickerCtrl* picker)
{
    const wxTextCtrl* field = DateField(picker);
    if (field == nullptr) return 0;
    const wxString widest = wxDateTime(28, wxDateTime::Dec, 2888).Format(DateFormat());
    // The field's frame and the calendar button beside it.
    return FieldWidthFor(field, widest) + picker->GetSize().x - field->GetSize().x;
}

wxSizerFlags Cell()
{
    return wxSizerFlags(0).Expand().Border(wxALL, 10);
}

// A folder as a label shows it: an "&" in the path is text, not a mnemonic.
wxString FolderLabel(const std::string& folder)
{
    return wxControl::EscapeMnemonics(ModelText(folder));
}

}  // namespace

PreferencesFrame::PreferencesFrame(const wxString& title)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE)
{
    OpenWindows().push_back(this);
    AddIconAndExitMenu(this);

    auto* panel = new wxPanel(this, wxID_ANY);
    const wxSize label(150, 30), path(200, 30), button(100, 30);
    const long pathStyle = wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE;

    planPathLabel = new wxStaticText(panel, wxID_ANY, "Default Plan Folder: ", wxDefaultPosition, label);
    planPathText = new wxStaticText(panel, wxID_ANY, FolderLabel(AppData.GetPlanPath()), wxDefaultPosition, path,
                                    pathStyle);
    planPathButton = new wxButton(panel, ID_EditPlanPath, "Change Path", wxDefaultPosition, button);
    reportPathLabel = new wxStaticText(panel, wxID_ANY, "Default Report Folder: ", wxDefaultPosition, label);
    reportPathText = new wxStaticText(panel, wxID_ANY, FolderLabel(AppData.GetReportPath()), wxDefaultPosition,
                                      path, pathStyle);
    reportPathButton = new wxButton(panel, ID_EditReportPath, "Change Path", wxDefaultPosition, button);

    thresholdLabel = new wxStaticText(panel, wxID_ANY, "Pass-Fail Threshold (%): ", wxDefaultPosition, label);
    thresholdText = new wxStaticText(panel, wxID_ANY, ThresholdText(), wxDefaultPosition, wxSize(30, 30));
    thresholdEntry = new wxTextCtrl(panel, wxID_ANY, ThresholdText(), wxDefaultPosition, wxSize(50, 30),
                                    wxTE_PROCESS_ENTER);
    // Enter applies the typed threshold as Update does. A typed threshold left unapplied gives
    // way to the one in force when the field is left for anything but Update, or the window is.
    thresholdEntry->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent& event) { OnChangeThreshold(event); });
    thresholdEntry->Bind(wxEVT_KILL_FOCUS, [this](wxFocusEvent& event) {
        event.Skip();
        CallAfter([this] {
            if (FindFocus() != thresholdButton) ShowThresholdInForce();
        });
    });
    Bind(wxEVT_ACTIVATE, [this](wxActivateEvent& event) {
        event.Skip();
        if (!event.GetActive()) ShowThresholdInForce();
    });
    thresholdButton = new wxButton(panel, ID_ChangeThreshold, "Update", wxDefaultPosition, button);

    userSourceList = new wxListCtrl(panel, wxID_ANY, wxDefaultPosition, wxSize(670, 100),
                                    wxLC_REPORT | wxLC_HRULES | wxLC_SINGLE_SEL);
    userSourceList->InsertColumn(0, "ID", wxLIST_FORMAT_LEFT, 140);
    userSourceList->InsertColumn(1, "Isotope", wxLIST_FORMAT_LEFT, 80);
    userSourceList->InsertColumn(2, "AKS (U)", wxLIST_FORMAT_LEFT, 100);
    userSourceList->InsertColumn(3, "Ref. Date/Time", wxLIST_FORMAT_LEFT, 170);
    userSourceList->InsertColumn(4, "Source Data", wxLIST_FORMAT_LEFT, 170);
    KeepColumnsWhole(userSourceList, -1);
    for (std::size_t i = 0; i < AppData.GetNumUserSources(); ++i) {
        AppendSourceRow(userSourceList, AppData.GetUserSource(static_cast<int>(i)));
    }
    // At its smallest the list shows three rows: a fourth check source must not go unseen.
    KeepScrollbarsShown(userSourceList);

    newSourceButton = new wxButton(panel, ID_NewSource, "New Source", wxDefaultPosition, button);
    removeSourceButton = new wxButton(panel, ID_RemoveSource, "Remove Source", wxDefaultPosition, button);

    strengthEntry = new wxTextCtrl(panel, wxID_ANY, "", wxDefaultPosition, wxSize(80, 30));
    // 100 x 30 at least (below): GTK draws its pickers no smaller than their best size.
    datePicker = new wxDatePickerCtrl(panel, wxID_ANY, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize,
                                      wxDP_SHOWCENTURY);
    if (wxTextCtrl* field = DateField(datePicker)) {
        // The picker puts its last date back into a text that loses the focus when the text
        // does not read as a date: such a text stays as typed, so that Update Source
        // Strength refuses it rather than storing a date the user did not type.
        field->Bind(wxEVT_KILL_FOCUS, [field](wxFocusEvent& event) {
            wxDateTime date;
            if (!ReadTypedDate(field->GetValue(), date)) return;
            // In the picker's own form, which its reader takes whole.
            field->ChangeValue(date.Format(DateFormat()));
            event.Skip();
        });
    }
    timePicker = new wxTimePickerCtrl(panel, wxID_ANY, wxDefaultDateTime, wxDefaultPosition, wxDefaultSize, 0);
    updateSourceButton = new wxButton(panel, ID_UpdateSource, "Update Source Strength", wxDefaultPosition,
                                      wxSize(150, 30));

    for (wxWindow* control : std::initializer_list<wxWindow*>{planPathLabel, reportPathLabel, thresholdLabel,
                                                               planPathButton, reportPathButton, thresholdButton,
                                                               newSourceButton, removeSourceButton}) {
        AtLeast(control, control->GetSize());
    }
    AtLeast(thresholdText, wxSize(30, 30));
    AtLeast(thresholdEntry, wxSize(std::max(50, FieldWidthFor(thresholdEntry, kWidestThreshold)), 30));
    AtLeast(datePicker, wxSize(std::max(100, DateFieldWidth(datePicker)), 30));
    AtLeast(timePicker, wxSize(100, 30));
    AtLeast(updateSourceButton, wxSize(150, 30));

    CreateStatusBar(1, wxSTB_DEFAULT_STYLE);
    SetStatusText("View/edit user preferences", 0);

    auto* pathGrid = new wxFlexGridSizer(3, 2, 10);
    for (wxWindow* item : std::initializer_list<wxWindow*>{planPathLabel, planPathText, planPathButton,
                                                            reportPathLabel, reportPathText, reportPathButton}) {
        pathGrid->Add(item, Cell());
    }
    auto* thresholdRow = new wxBoxSizer(wxHORIZONTAL);
    for (wxWindow* item : std::initializer_list<wxWindow*>{thresholdLabel, thresholdText, thresholdEntry,
                                                            thresholdButton}) {
        thresholdRow->Add(item, Cell());
    }
    auto* sourceButtons = new wxBoxSizer(wxHORIZONTAL);
    sourceButtons->Add(newSourceButton, Cell());
    sourceButtons->Add(removeSourceButton, Cell());
    auto* strengthRow = new wxBoxSizer(wxHORIZONTAL);
    for (wxWindow* item : std::initializer_list<wxWindow*>{strengthEntry, datePicker, timePicker,
                                                            updateSourceButton}) {
        strengthRow->Add(item, Cell());
    }

    auto* mainBox = new wxBoxSizer(wxVERTICAL);
    mainBox->Add(pathGrid, wxSizerFlags(0).Expand());
    mainBox->Add(thresholdRow, wxSizerFlags(0).Expand());
    mainBox->Add(userSourceList, wxSizerFlags(1).Expand().Border(wxALL, 10));
    mainBox->Add(sourceButtons, wxSizerFlags(0).Expand());
    mainBox->Add(strengthRow, wxSizerFlags(0).Expand());
    panel->SetSizer(mainBox);
    mainBox->SetSizeHints(this);
}

PreferencesFrame::~PreferencesFrame()
{
    std::vector<PreferencesFrame*>& windows = OpenWindows();
    windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
}

void PreferencesFrame::OnExit(wxCommandEvent&)
{
    Close(true);
}

void PreferencesFrame::EditFolder(const wxString& message, void (Corvane::*set)(std::string),
                                  std::string (Corvane::*get)() const, wxStaticText* text)
{
    wxDirDialog dialog(nullptr, message, "", wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() == wxID_CANCEL) return;

    // The folder is one line of Preferences.ini, kept in UTF-8.
    const std::string folder = ToModelText(dialog.GetPath());
    if (folder.find_first_of("\r\n") != std::string::npos) {
        wxMessageBox("Error: The folder path cannot be stored: it holds characters that the preferences file "
                     "cannot keep",
                     "Error", wxOK | wxICON_ERROR);
        return;
    }
    (AppData.*set)(folder);
    SaveShowingFailure([] { AppData.SaveUserPreferences(); });
    text->SetLabel(FolderLabel((AppData.*get)()));
}

void PreferencesFrame::OnEditPlanPath(wxCommandEvent&)
{
    EditFolder("Choose Default Plan Folder", &Corvane::SetPlanPath, &Corvane::GetPlanPath, planPathText);
}

void PreferencesFrame::OnEditReportPath(wxCommandEvent&)
{
    EditFolder("Choose Default Report Folder", &Corvane::SetReportPath, &Corvane::GetReportPath, reportPathText);
}

void PreferencesFrame::OnChangeThreshold(wxCommandEvent&)
{
    const std::string typed = ToModelText(thresholdEntry->GetLineText(0));
    double threshold = 0.0;
    const ThresholdRefusal refusal = ReadPassFailThreshold(typed, threshold);
    if (refusal != ThresholdRefusal::none) {
        ShowRefusal(refusal == ThresholdRefusal::notANumber
                        ? TypedNumberRefusal("Error: Pass-fail threshold must be a number greater than zero", typed)
                        : "Error: Pass-fail threshold must be a number less than 100");
        ShowThresholdInForce();
        return;
    }
    AppData.SetPassFailThreshold(threshold);
    SaveShowingFailure([] { AppData.SaveUserPreferences(); });
    DropResults();
    for (PreferencesFrame* window : OpenWindows()) {
        window->thresholdText->SetLabel(ThresholdText());
        AtLeast(window->thresholdText, wxSize(30, 30));
        window->thresholdText->GetParent()->Layout();
        // This window's field keeps the text just applied.
        if (window != this) window->ShowThresholdInForce();
    }
}

void PreferencesFrame::ShowThresholdInForce()
{
    double typed = 0.0;
    const bool inForce = ReadPassFailThreshold(ToModelText(thresholdEntry->GetLineText(0)), typed) ==
                             ThresholdRefusal::none &&
                         typed == AppData.GetPassFailThreshold();
    if (!inForce) thresholdEntry->ChangeValue(ThresholdText());
}

void PreferencesFrame::OnNewSource(wxCommandEvent&)
{
    auto* frame = new SourceFrame("New Source", this);
    frame->Show(true);
    wxGetApp().SetTopWindow(frame);
}

void PreferencesFrame::OnRemoveSource(wxCommandEvent&)
{
    const long row = SelectedRow(userSourceList);
    if (row == -1) return;
    SaveShowingFailure([row] { AppData.RemoveUserSource(static_cast<int>(row)); });
    ShowSourceRemoved(static_cast<int>(row));
}

void PreferencesFrame::OnUpdateSource(wxCommandEvent&)
{
    const long row = SelectedRow(userSourceList);
    if (row == -1) {
        SetStatusText("Error: Select source from list before updating strength", 0);
        return;
    }
    double strength = 0.0;
    if (!EntryNumber(strengthEntry, "U",
                     "Error: The source strength must be a number greater than zero in U, for example 40700 or "
                     "40700.5",
                     strength)) {
        return;
    }
    wxDateTime date;
    wxString typedDate;
    if (!ShownDate(datePicker, date, typedDate)) {
        wxMessageBox(wxString::Format("Error: The reference date \"%s\" is not one date of the form %s", typedDate,
                                      DateFormText()),
                     "Error", wxOK | wxICON_ERROR);
        return;
    }
    int hour = 0, minute = 0, second = 0;
    timePicker->GetTime(&hour, &minute, &second);
    const std::tm reference = LocalCalendarRecord(date.GetYear(), static_cast<int>(date.GetMonth()) + 1,
                                                  date.GetDay(), hour, minute, second);
    // Preferences.ini keeps a four-digit year: any other would stop the next start.
    if (!IsDateTimeText(DateTimeString(reference))) {
        wxMessageBox("Error: The reference date must lie in the years 1000 to 9999", "Error", wxOK | wxICON_ERROR);
        return;
    }
    SaveShowingFailure(
        [row, strength, reference] { AppData.UpdateUserSourceStrength(static_cast<int>(row), strength, reference); });
    ShowSourceUpdated(static_cast<int>(row));
}

void PreferencesFrame::ShowSourceAdded()
{
    // The choice loses its selection: the results shown belonged to the check source it had.
    DropResults();
    const UserSource source = AppData.GetUserSource(static_cast<int>(AppData.GetNumUserSources()) - 1);
    for (PreferencesFrame* window : OpenWindows()) AppendSourceRow(window->userSourceList, source);
    if (MainFrame* main = MainWindow()) {
        main->sourceChoice->Append(ModelText(source.id));
        main->sourceChoice->SetSelection(wxNOT_FOUND);
        ClearMainSourceValues(main);
    }
}

void PreferencesFrame::ShowSourceRemoved(int index)
{
    DropResults();
    if (MainFrame* main = MainWindow()) {
        main->sourceChoice->Delete(static_cast<unsigned int>(index));
        main->sourceChoice->SetSelection(wxNOT_FOUND);
        ClearMainSourceValues(main);
    }
    for (PreferencesFrame* window : OpenWindows()) window->userSourceList->DeleteItem(index);
}

void PreferencesFrame::ShowSourceUpdated(int index)
{
    DropResults();
    const UserSource source = AppData.GetUserSource(index);
    for (PreferencesFrame* window : OpenWindows()) SetSourceRow(window->userSourceList, index, source);
    if (MainFrame* main = MainWindow()) {
        main->sourceChoice->SetSelection(wxNOT_FOUND);
        ClearMainSourceValues(main);
    }
}
