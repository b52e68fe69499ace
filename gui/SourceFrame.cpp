/*
 * Collects a new check source's ID, isotope and source data model, and hands it to the model. The
 * constructor fills the isotope choice from the nuclide table and the model choice from the
 * model's source model labels, in their order. OnAddSource reads the selections back by index into
 * those same lists, checks the ID and the isotope against the model, and adds the source. It then
 * saves Preferences.ini, has every preferences window show the new last source, and closes.
 */
#include "gui/SourceFrame.h"

#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <ctime>
#include <initializer_list>
#include <string>
#include <tuple>

#include "app/Corvane.h"
#include "gui/Identifiers.h"
#include "gui/MainFrameCommands.h"
#include "gui/WindowParts.h"
#include "kyros/RadioactiveDecay.h"

// clang-format off
wxBEGIN_EVENT_TABLE(SourceFrame, wxFrame)
    EVT_MENU(wxID_EXIT, SourceFrame::OnExit)
    EVT_BUTTON(ID_AddSource, SourceFrame::OnAddSource)
wxEND_EVENT_TABLE()
// clang-format on

SourceFrame::SourceFrame(const wxString& title, PreferencesFrame* owner)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE), owner(owner)
{
    // The stock exit item is wxID_EXIT, which the event table routes to OnExit.
    AddIconAndExitMenu(this);

    auto* panel = new wxPanel(this, wxID_ANY);
    const wxSize label(100, 30);
    idLabel = new wxStaticText(panel, wxID_ANY, "ID: ", wxDefaultPosition, label);
    isotopeLabel = new wxStaticText(panel, wxID_ANY, "Isotope: ", wxDefaultPosition, label);
    modelLabel = new wxStaticText(panel, wxID_ANY, "Source Data Model: ", wxDefaultPosition, label);
    idEntry = new wxTextCtrl(panel, wxID_ANY, "New Source ID", wxDefaultPosition, wxSize(200, 30));

    wxArrayString symbols;
    // The choice's index N is entry N of RadionuclideList, which OnAddSource relies on.
    for (const auto& nuclide : kyros::RadionuclideList) symbols.Add(wxString(std::get<1>(nuclide)));
    isotopeChoice = new wxChoice(panel, wxID_ANY, wxDefaultPosition, wxSize(100, 30), symbols);
    wxArrayString models;
    // Entries follow GetSourceModelLabels() in order, so a selection index is an index into that
    // list.
    for (const std::string& model : AppData.GetSourceModelLabels()) models.Add(ModelText(model));
    modelChoice = new wxChoice(panel, wxID_ANY, wxDefaultPosition, wxSize(300, 30), models);
    addSourceButton = new wxButton(panel, ID_AddSource, "Add Source");
    // The labels keep 100×30 unless their text needs more, so a larger font does not clip them.
    for (wxWindow* text : std::initializer_list<wxWindow*>{idLabel, isotopeLabel, modelLabel}) AtLeast(text, label);

    const wxSizerFlags cell = wxSizerFlags(0).Expand().Border(wxALL, 10);
    // Two columns with gaps of 3 (vertical) and 10 (horizontal); items are added as label/control
    // pairs, giving three rows.
    auto* grid = new wxFlexGridSizer(2, 3, 10);
    for (wxWindow* item : std::initializer_list<wxWindow*>{idLabel, idEntry, isotopeLabel, isotopeChoice,
                                                            modelLabel, modelChoice}) {
        grid->Add(item, cell);
    }
    auto* mainBox = new wxBoxSizer(wxVERTICAL);
    mainBox->Add(grid, wxSizerFlags(0).Expand());
    mainBox->Add(addSourceButton, cell);
    panel->SetSizer(mainBox);
    // The frame's minimum and first size fit the layout.
    mainBox->SetSizeHints(this);
}

SourceFrame::~SourceFrame() = default;

void SourceFrame::OnExit(wxCommandEvent&)
{
    Close(true);
}

void SourceFrame::OnAddSource(wxCommandEvent&)
{
    // A choice with no selection gives wxNOT_FOUND (-1), which must not reach the size_t casts
    // below.
    if (isotopeChoice->GetSelection() == wxNOT_FOUND || modelChoice->GetSelection() == wxNOT_FOUND) {
        wxMessageBox("Error: Make sure isotope and source model are selected");
        return;
    }
    // The ID is one field of the source's line in Preferences.ini.
    const std::string id = ToModelText(idEntry->GetValue());
    // An empty text means the ID is accepted; any other text is the message shown.
    const std::string idError = SourceIdError(id);
    if (!idError.empty()) {
        wxMessageBox(wxString(idError), "Error", wxOK | wxICON_ERROR);
        return;
    }

    UserSource source;
    source.id = id;
    // The choices hold the nuclide table and the model's labels in order: the texts are
    // taken from there, byte for byte.
    source.isotope = std::get<1>(kyros::RadionuclideList[static_cast<std::size_t>(isotopeChoice->GetSelection())]);
    source.sourceModelLabel = AppData.GetSourceModelLabels()[static_cast<std::size_t>(modelChoice->GetSelection())];
    const std::string isotopeError = AppData.SourceIsotopeError(source.isotope, source.sourceModelLabel);
    if (!isotopeError.empty()) {
        wxMessageBox(ModelText(isotopeError), "Error", wxOK | wxICON_ERROR);
        return;
    }
    // A new source starts with zero strength, referenced to the local time at which it is added.
    source.airKermaStrength = 0.0;
    const std::time_t now = std::time(nullptr);
    localtime_r(&now, &source.referenceDateTime);

    // The model changes first. ShowSourceAdded shows the model's last source, so it must come
    // after AddUserSource and the save. A failed save is only reported, so the windows are still
    // updated.
    AppData.AddUserSource(source);
    SaveShowingFailure([] { AppData.SaveUserPreferences(); });
    // The owner's list is one of the open preferences windows.
    PreferencesFrame::ShowSourceAdded();
    Close(true);
}
