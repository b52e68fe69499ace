#pragma once

#include <wx/button.h>
#include <wx/datectrl.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timectrl.h>

#include <string>

class Corvane;

// The preferences window: plan and report folders, pass/fail threshold and the user's
// check sources. Every change goes to the model and Preferences.ini first, then to the
// windows. The list of every open preferences window and the main window's choice follow
// the model's check sources row for row, so a selected row is always a model index.
// The controls are children of the window's panel; the toolkit destroys them.
class PreferencesFrame : public wxFrame {
public:
    explicit PreferencesFrame(const wxString& title);
    ~PreferencesFrame() override;

    void OnExit(wxCommandEvent& event);
    void OnEditPlanPath(wxCommandEvent& event);
    void OnEditReportPath(wxCommandEvent& event);
    void OnChangeThreshold(wxCommandEvent& event);
    void OnNewSource(wxCommandEvent& event);
    void OnRemoveSource(wxCommandEvent& event);
    void OnUpdateSource(wxCommandEvent& event);

    // Called after the model (and the file) changed its check sources: the model gained
    // a last source, lost the one at index, or changed the one at index. Every open
    // preferences window and the main window, when it exists, show the change.
    static void ShowSourceAdded();
    static void ShowSourceRemoved(int index);
    static void ShowSourceUpdated(int index);

    wxStaticText* planPathLabel = nullptr;
    wxStaticText* planPathText = nullptr;
    wxStaticText* reportPathLabel = nullptr;
    wxStaticText* reportPathText = nullptr;
    wxStaticText* thresholdLabel = nullptr;
    wxStaticText* thresholdText = nullptr;
    wxTextCtrl* thresholdEntry = nullptr;
    wxButton* planPathButton = nullptr;
    wxButton* reportPathButton = nullptr;
    wxButton* thresholdButton = nullptr;
    wxListCtrl* userSourceList = nullptr;
    wxButton* newSourceButton = nullptr;
    wxButton* removeSourceButton = nullptr;
    wxTextCtrl* strengthEntry = nullptr;
    wxDatePickerCtrl* datePicker = nullptr;
    wxTimePickerCtrl* timePicker = nullptr;
    wxButton* updateSourceButton = nullptr;

private:
    // The threshold field shows the threshold in force unless its text already reads as it.
    void ShowThresholdInForce();
    void EditFolder(const wxString& message, void (Corvane::*set)(std::string),
                    std::string (Corvane::*get)() const, wxStaticText* text);

    wxDECLARE_EVENT_TABLE();
};
