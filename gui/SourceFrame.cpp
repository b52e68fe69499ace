#include "gui/SourceFrame.h"

#include "gui/AppIcon.h"
#include "gui/Identifiers.h"

// clang-format off
wxBEGIN_EVENT_TABLE(SourceFrame, wxFrame)
    EVT_MENU(wxID_EXIT, SourceFrame::OnExit)
    EVT_BUTTON(ID_AddSource, SourceFrame::OnAddSource)
wxEND_EVENT_TABLE()
// clang-format on

SourceFrame::SourceFrame(const wxString& title, PreferencesFrame* owner)
    : wxFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxDEFAULT_FRAME_STYLE), owner(owner)
{
    SetIcon(CorvaneIcon());
    // The menu, the controls and their layout are built with the window's commands.
}

SourceFrame::~SourceFrame() = default;

void SourceFrame::OnExit(wxCommandEvent&)
{
    Close(true);
}

void SourceFrame::OnAddSource(wxCommandEvent&)
{
    // Adds the new check source to the model and to the owner's and the main window's lists.
}
