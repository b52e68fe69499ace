#pragma once

#include <wx/aboutdlg.h>
#include <wx/button.h>
#include <wx/choice.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>
#include <wx/treectrl.h>

#include <string>

// The main window: the plan, the check source, the decay and dose results, the commands.
// The controls are children of the frame's panel; the toolkit destroys them.
class MainFrame : public wxFrame {
public:
    explicit MainFrame(const wxString& title);
    ~MainFrame() override;

    void OnExit(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnEditPreferences(wxCommandEvent& event);
    void OnOpenPlan(wxCommandEvent& event);
    void OnLoadSource(wxCommandEvent& event);
    void OnCalculate(wxCommandEvent& event);
    void OnPrintPDF(wxCommandEvent& event);
    void OnRemovePoint(wxCommandEvent& event);

    // An input of the shown results changed (the check source picked, a check source's
    // strength or date, a removed check source, the threshold): the calculated columns, the
    // rows' colours and the decay row are cleared, and the notes ask for a new calculation.
    // Point labels and planned doses stay.
    void ShowResultsDropped();

    wxListCtrl* planList = nullptr;
    wxTreeCtrl* planTree = nullptr;
    wxTreeItemId rootItem;
    wxTreeItemId sourcesItem;
    wxTreeItemId applicatorsItem;
    wxStaticText* checkSourceLabel = nullptr;
    wxChoice* sourceChoice = nullptr;
    wxListCtrl* sourceList = nullptr;
    wxListCtrl* decayList = nullptr;
    wxListCtrl* doseList = nullptr;
    wxStaticText* notesText = nullptr;
    wxButton* openPlanButton = nullptr;
    wxButton* calculateButton = nullptr;
    wxButton* printPDFButton = nullptr;
    wxButton* removePointButton = nullptr;

private:
    // One row per dose point of the model, without results.
    void ShowDosePoints();
    // The decay row and the notes as before any calculation.
    void ShowNoCalculation();
    // The patient text in the plan summary, shortened to its column where needed.
    void ShowPatient();
    // How many bytes at the end of the patient text are its " (ID)", which stays whole.
    std::size_t PatientIdBytesShown() const;
    // After values were shown: each list as wide as its columns need to show them whole, the
    // frame's minimum the layout's (within the display), and a smaller frame grown to it.
    void FitToValues();
    // No plan: the plan summary's values, the tree's branches, the dose rows, the decay row
    // and the notes as before any plan was opened.
    void ShowNoPlan();

    std::string patientText;  // the plan's patient text, whole; empty without a plan

    wxDECLARE_EVENT_TABLE();
};

// "Welcome to Corvane version <version>! Check here for any status/error messages."
wxString WelcomeLine();
// What Help > About shows: name, version, icon, copyright line and the update site.
wxAboutDialogInfo AboutInfo();
