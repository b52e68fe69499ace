#include "gui/WindowParts.h"

#include <wx/menu.h>
#include <wx/msgdlg.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "gui/AppIcon.h"
#include "gui/MainFrameCommands.h"

void AddIconAndExitMenu(wxFrame* frame)
{
    frame->SetIcon(CorvaneIcon());
    auto* fileMenu = new wxMenu;
    fileMenu->Append(wxID_EXIT, "", "");
    auto* menuBar = new wxMenuBar;
    menuBar->Append(fileMenu, "&File");
    frame->SetMenuBar(menuBar);
}

void AtLeast(wxWindow* control, const wxSize& size)
{
    const wxSize best = control->GetBestSize();
    control->SetMinSize(wxSize(std::max(size.x, best.x), std::max(size.y, best.y)));
}

wxString WindowText(const std::string& text)
{
    const wxString shown(text.data(), wxConvLibc, text.size());
    return shown.empty() && !text.empty() ? ModelText(text) : shown;
}

bool ToModelText(const wxString& text, std::string& modelText)
{
    if (text.empty()) {
        modelText.clear();
        return true;
    }
    const wxScopedCharBuffer narrow = text.mb_str(wxConvLibc);
    if (narrow.length() == 0) return false;
    std::string converted(narrow.data(), narrow.length());
    // A conversion that replaced a character would not read back as the same text.
    if (wxString(converted.c_str(), wxConvLibc) != text) return false;
    modelText = std::move(converted);
    return true;
}

void SaveShowingFailure(const std::function<void()>& change)
{
    try {
        change();
    } catch (const std::runtime_error& error) {
        wxMessageBox(wxString(error.what()), "Error", wxOK | wxICON_ERROR);
    }
}
