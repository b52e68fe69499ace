#pragma once

#include <wx/button.h>
#include <wx/datectrl.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timectrl.h>

// The preferences window: folders, pass/fail threshold and the user's check sources.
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
    wxDECLARE_EVENT_TABLE();
};
