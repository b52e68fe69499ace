/*
 * Declares the window that builds a new check source from an ID field and two choices, and adds it
 * through OnAddSource.
 */
#pragma once

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

class PreferencesFrame;

// The new check source window, opened from a preferences window (its owner).
class SourceFrame : public wxFrame {
public:
    SourceFrame(const wxString& title, PreferencesFrame* owner);
    ~SourceFrame() override;

    void OnExit(wxCommandEvent& event);
    void OnAddSource(wxCommandEvent& event);

    // The controls are children of the window's panel; the toolkit destroys them.
    wxStaticText* idLabel = nullptr;
    wxStaticText* isotopeLabel = nullptr;
    wxStaticText* modelLabel = nullptr;
    wxTextCtrl* idEntry = nullptr;
    wxChoice* isotopeChoice = nullptr;
    wxChoice* modelChoice = nullptr;
    wxButton* addSourceButton = nullptr;
    PreferencesFrame* owner = nullptr;  // not owned

private:
    wxDECLARE_EVENT_TABLE();
};
