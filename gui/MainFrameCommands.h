#pragma once

#include <wx/choice.h>
#include <wx/colour.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/string.h>

#include <string>
#include <vector>

#include "kyros/BrachyPlan.h"

// Helpers of the main window's commands: the texts that pass between the model and the
// window, the pass/fail and accuracy tests of a result row, and the plan tree's texts.

// A command's failure: the "Error" box with the text, then the status line.
void ShowCommandFailure(wxFrame* frame, const wxString& text, const wxString& statusText);

// The check source selected in the choice; throws std::runtime_error
// "Error: no check source selected" when there is none.
int SelectedCheckSource(const wxChoice* choice);

// Column `column` of the list's rows from firstRow on, row i from values[i], each shown whole
// (ShowWhole); rows the list lacks are skipped.
void ShowColumnWhole(wxListCtrl* list, int column, const std::vector<std::string>& values,
                     std::size_t firstRow = 0);

// Model text (UTF-8) as window text. Bytes that are not UTF-8 show as backslash escapes
// rather than emptying the whole text.
wxString ModelText(const std::string& text);

// The path of a chosen file as the narrow text the model opens, byte for byte as the file
// system names it. False when the path has no such text (an empty path, a character the
// file-name encoding cannot write, or a NUL that would cut the path short).
bool ModelPathText(const wxString& path, std::string& text);
// A path the model holds (a folder of the preferences) as window text.
wxString PathWindowText(const std::string& path);

// Whether a difference cell of the result table passes: a finite number read with "." as
// the decimal point, strictly between -threshold and +threshold. A cell that is not a
// number ("NA") never passes.
bool DifferencePasses(const std::string& cell, double threshold);

// The text colour of a dose row: green when it passes, red when it fails.
wxColour ResultColour(bool passes);

// Whether a radius (cm) and angle (degrees) cell lie where the calculation loses accuracy:
// radius below 0.2 or angle above 179. A cell that is not a number counts as such.
bool ReducedAccuracy(const std::string& radiusCell, const std::string& angleCell);

// Plan tree items. Numbers are written as an output stream writes them by default.
std::string SourceItemText(const kyros::BrachySource& source);
std::string HalfLifeItemText(const kyros::BrachySource& source);
std::string StrengthItemText(const kyros::BrachySource& source);
std::string DateTimeItemText(const kyros::BrachySource& source);
std::string ApplicatorItemText(const kyros::BrachyApplicator& applicator);
std::string ChannelItemText(const kyros::BrachyChannel& channel);
std::string MovementTypeItemText(const kyros::BrachyChannel& channel);
std::string TotalTimeItemText(const kyros::BrachyChannel& channel);
std::string TimeWeightItemText(const kyros::BrachyChannel& channel);
std::string ControlPointItemText(const kyros::BrachyControlPoint& point);
