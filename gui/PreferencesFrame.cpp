#include "gui/PreferencesFrame.h"

#include "gui/AppIcon.h"
#include "gui/Identifiers.h"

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

PreferencesFrame::PreferencesFrame(const wxString& title)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE)
{
    SetIcon(CorvaneIcon());
    // The menu, the controls and their layout are built with the window's commands.
}

PreferencesFrame::~PreferencesFrame() = default;

void PreferencesFrame::OnExit(wxCommandEvent&)
{
    Close(true);
}

void PreferencesFrame::OnEditPlanPath(wxCommandEvent&)
{
    // Chooses the default plan folder.
}

void PreferencesFrame::OnEditReportPath(wxCommandEvent&)
{
    // Chooses the default report folder.
}

void PreferencesFrame::OnChangeThreshold(wxCommandEvent&)
{
    // Sets the pass/fail threshold.
}

void PreferencesFrame::OnNewSource(wxCommandEvent&)
{
    // Opens a new check source window owned by this one.
}

void PreferencesFrame::OnRemoveSource(wxCommandEvent&)
{
    // Removes the selected check source.
}

void PreferencesFrame::OnUpdateSource(wxCommandEvent&)
{
    // Sets the selected check source's strength and reference date.
}
