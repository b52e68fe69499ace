#pragma once

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "gui/PreferencesFrame.h"

// The new check source window: ID, isotope and source model. Add Source stores the source
// in the model and Preferences.ini, shows it in every open preferences window and in the
// main window's choice, and closes the window. It goes on working when its owner or the
// main window has been closed.
class SourceFrame : public wxFrame {
public:
    SourceFrame(const wxString& title, PreferencesFrame* owner);
    ~SourceFrame() override;

    void OnExit(wxCommandEvent& event);
    void OnAddSource(wxCommandEvent& event);

    wxStaticText* idLabel = nullptr;
    wxStaticText* isotopeLabel = nullptr;
    wxStaticText* modelLabel = nullptr;
    wxTextCtrl* idEntry = nullptr;
    wxChoice* isotopeChoice = nullptr;
    wxChoice* modelChoice = nullptr;
    wxButton* addSourceButton = nullptr;
    // The preferences window that opened this one; null once it has been destroyed.
    wxWeakRef<PreferencesFrame> owner;

private:
    wxDECLARE_EVENT_TABLE();
};
