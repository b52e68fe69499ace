/*
 * Converts text between the model's UTF-8 bytes and file-system paths and the window's strings,
 * tests a result row for pass/fail and reduced accuracy, and builds the plan tree's item texts.
 * None of the helpers keeps state between calls. A problem surfaces either as a false return or,
 * in SelectedCheckSource, as a thrown std::runtime_error. ShowCommandFailure then reports it in a
 * box and on the status line.
 */
#include "gui/MainFrameCommands.h"

#include <wx/msgdlg.h>
#include <wx/strconv.h>

#include <cmath>
#include <stdexcept>

#include "app/Utilities.h"
#include "gui/WindowParts.h"

void ShowCommandFailure(wxFrame* frame, const wxString& text, const wxString& statusText)
{
    // wxMessageBox is modal, so the status line changes only after the user has closed the box.
    wxMessageBox(text, "Error", wxOK | wxICON_ERROR);
    frame->SetStatusText(statusText, 0);
}

int SelectedCheckSource(const wxChoice* choice)
{
    const int index = choice->GetCurrentSelection();
    if (index == wxNOT_FOUND) {
        throw std::runtime_error("Error: no check source selected");
    }
    return index;
}

void ShowColumnWhole(wxListCtrl* list, int column, const std::vector<std::string>& values, std::size_t firstRow)
{
    const std::size_t rows = static_cast<std::size_t>(list->GetItemCount());
    // Bounded by both counts: five values on a three-row list fill rows 0 to 2 only, and a
    // firstRow past either count writes nothing.
    for (std::size_t i = firstRow; i < values.size() && i < rows; ++i) {
        ShowWhole(list, static_cast<long>(i), column, ModelText(values[i]));
    }
}

wxString ModelText(const std::string& text)
{
    // FromUTF8 gives an empty string for invalid UTF-8, so an empty result from non-empty input
    // means bad bytes. Empty input stays empty and skips the retry.
    wxString shown = wxString::FromUTF8(text.data(), text.size());
    if (shown.empty() && !text.empty()) {
        // The retry keeps the readable text and writes each invalid byte as an octal escape.
        const wxMBConvUTF8 escaping(wxMBConvUTF8::MAP_INVALID_UTF8_TO_OCTAL);
        shown = wxString(text.data(), escaping, text.size());
    }
    return shown;
}

bool ModelPathText(const wxString& path, std::string& text)
{
    if (path.empty()) {
        return false;
    }
    // fn_str converts with the file-name encoding; a character that encoding cannot write leaves
    // the buffer null or empty.
    const wxCharBuffer bytes = path.fn_str();
    if (bytes.data() == nullptr || bytes.length() == 0) {
        return false;
    }
    // Built with the buffer's length rather than up to its first NUL, so an embedded NUL survives
    // for the check below.
    const std::string converted(bytes.data(), bytes.length());
    // The file-name conversion must give back the very path the user chose.
    if (converted.find('\0') != std::string::npos || wxString(converted.c_str(), *wxConvFileName) != path) {
        return false;
    }
    text = converted;
    return true;
}

wxString PathWindowText(const std::string& path)
{
    return wxString(path.c_str(), *wxConvFileName);
}

bool DifferencePasses(const std::string& cell, double threshold)
{
    double difference = 0.0;
    // A cell such as "NA" does not read as a number, and NaN or infinity are not finite; both
    // fail.
    if (!ReadLeadingNumber(cell, difference) || !std::isfinite(difference)) {
        return false;
    }
    // Strict on both sides: with threshold 2, a difference of exactly 2.0 or -2.0 fails, and a
    // threshold of 0 fails every cell.
    return -threshold < difference && difference < threshold;
}

wxColour ResultColour(bool passes)
{
    return passes ? wxColour(0, 160, 0, 255) : wxColour(200, 0, 0, 255);
}

bool ReducedAccuracy(const std::string& radiusCell, const std::string& angleCell)
{
    double radius = 0.0;
    double angle = 0.0;
    if (!ReadLeadingNumber(radiusCell, radius) || !ReadLeadingNumber(angleCell, angle) ||
        !std::isfinite(radius) || !std::isfinite(angle)) {
        return true;
    }
    // Radius 0.15 or angle 179.5 counts as reduced accuracy; radius 0.2 with angle 179.0 does not.
    return radius < 0.2 || angle > 179.0;
}

std::string SourceItemText(const kyros::BrachySource& source)
{
    return std::to_string(source.sourceNumber) + ": " + source.sourceIsotopeName + " (" + source.sourceType + ")";
}

std::string HalfLifeItemText(const kyros::BrachySource& source)
{
    return "Half Life: " + GeneralNumberString(source.sourceIsotopeHalfLife) + " days";
}

std::string StrengthItemText(const kyros::BrachySource& source)
{
    return "Strength: " + GeneralNumberString(source.referenceAirKermaRate) + " (" + source.sourceStrengthUnits + ")";
}

std::string DateTimeItemText(const kyros::BrachySource& source)
{
    return "Date-Time: " + DateTimeString(source.sourceStrengthReferenceDateTime);
}

std::string ApplicatorItemText(const kyros::BrachyApplicator& applicator)
{
    return std::to_string(applicator.applicationSetupNumber) + ": " + applicator.applicationSetupType;
}

std::string ChannelItemText(const kyros::BrachyChannel& channel)
{
    return "Channel " + std::to_string(channel.channelNumber) + " (Source " +
           std::to_string(channel.referencedSourceNumber) + ")";
}

std::string MovementTypeItemText(const kyros::BrachyChannel& channel)
{
    return "Source Movement Type: " + channel.sourceMovementType;
}

std::string TotalTimeItemText(const kyros::BrachyChannel& channel)
{
    return "Total Time: " + GeneralNumberString(channel.channelTotalTime) + " s";
}

std::string TimeWeightItemText(const kyros::BrachyChannel& channel)
{
    return "Cumulative Time Weight: " + GeneralNumberString(channel.finalCumulativeTimeWeight);
}

std::string ControlPointItemText(const kyros::BrachyControlPoint& point)
{
    // Index, then the position as (x, y, z), then the cumulative time weight.
    return std::to_string(point.controlPointIndex) + ": (" + GeneralNumberString(point.position.x) + ", " +
           GeneralNumberString(point.position.y) + ", " + GeneralNumberString(point.position.z) + "), " +
           GeneralNumberString(point.cumulativeTimeWeight);
}
