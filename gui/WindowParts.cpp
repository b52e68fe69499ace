#include "gui/WindowParts.h"

#include <wx/menu.h>
#include <wx/msgdlg.h>

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#endif

#include <algorithm>
#include <stdexcept>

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

void KeepScrollbarsShown(wxWindow* window)
{
#ifdef __WXGTK3__
    // A window with scrollbars is a GtkScrolledWindow holding the drawing area.
    GtkWidget* widget = window->GetHandle();
    if (widget != nullptr && GTK_IS_SCROLLED_WINDOW(widget)) {
        gtk_scrolled_window_set_overlay_scrolling(GTK_SCROLLED_WINDOW(widget), FALSE);
    }
#else
    (void)window;
#endif
}

int FieldWidthFor(const wxControl* field, const wxString& text)
{
    return field->GetSizeFromTextSize(field->GetTextExtent(text).x + field->GetCharWidth()).x;
}

int ColumnWidthFor(const wxWindow* list, const wxString& text)
{
    constexpr int kTextPaddingPx = 16;
    return list->GetTextExtent(text).x + kTextPaddingPx;
}

void SetCellWidening(wxListCtrl* list, long row, int column, const wxString& text)
{
    list->SetItem(row, column, text);
    const int needed = ColumnWidthFor(list, text);
    if (needed > list->GetColumnWidth(column)) list->SetColumnWidth(column, needed);
}

std::string ToModelText(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return std::string(utf8.data(), utf8.length());
}

void SaveShowingFailure(const std::function<void()>& change)
{
    try {
        change();
    } catch (const std::runtime_error& error) {
        wxMessageBox(wxString(error.what()), "Error", wxOK | wxICON_ERROR);
    }
}
