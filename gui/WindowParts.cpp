/*
 * Helpers shared by the windows: frame icon and menu, minimum sizes, GTK scrollbars, text
 * measures, and column floors for report lists. KeepColumnsWhole attaches a ColumnFloors record to
 * a list as its client object. KeepWidthFor, ShowWhole, FitListToColumns and SpreadColumns all
 * reach that record through FloorsOf, so KeepColumnsWhole must run on a list before any of them.
 * FitListToColumns sets the list's minimum width and then spreads its columns; with shared
 * columns, each size event spreads them again.
 */
#include "gui/WindowParts.h"

#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/settings.h>

#ifdef __WXGTK3__
#include <gtk/gtk.h>
#endif

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "gui/AppIcon.h"
#include "gui/MainFrameCommands.h"

void AddIconAndExitMenu(wxFrame* frame)
{
    frame->SetIcon(CorvaneIcon());
    auto* fileMenu = new wxMenu;
    // Empty label and help make wxWidgets use the stock exit label.
    fileMenu->Append(wxID_EXIT, "", "");
    auto* menuBar = new wxMenuBar;
    menuBar->Append(fileMenu, "&File");
    frame->SetMenuBar(menuBar);
}

void AtLeast(wxWindow* control, const wxSize& size)
{
    const wxSize best = control->GetBestSize();
    // For example, size 100×30 with best size 120×25 gives a minimum of 120×30.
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
    // GetSizeFromTextSize adds the field's frame and padding to the text width plus one character.
    return field->GetSizeFromTextSize(field->GetTextExtent(text).x + field->GetCharWidth()).x;
}

int ColumnWidthFor(const wxWindow* list, const wxString& text)
{
    constexpr int kTextPaddingPx = 16;
    return list->GetTextExtent(text).x + kTextPaddingPx;
}

namespace {

// What KeepColumnsWhole keeps with its list.
struct ColumnFloors : wxClientData {
    std::vector<int> widths;
    int statedWidth = 0;  // the list's stated width
    int margin = 0;       // the list's stated width beyond its stated columns
    int firstShared = -1;
    std::function<void()> shared;
};

ColumnFloors& FloorsOf(const wxListCtrl* list)
{
    // The list must have been through KeepColumnsWhole; otherwise there is no client object to
    // cast.
    return *static_cast<ColumnFloors*>(list->GetClientObject());
}

int Sum(const std::vector<int>& widths)
{
    int sum = 0;
    for (int width : widths) sum += width;
    return sum;
}

// Whether the rows need more height than the list has at its minimum size.
bool RowsOutgrowMinimum(const wxListCtrl* list)
{
    const int rows = list->GetItemCount();
    // GetTopItem may be negative, so row 0 is used instead.
    const long top = std::max(0L, list->GetTopItem());
    wxRect shown;
    // No rows, or no rectangle for the top row, means no scrollbar is needed.
    if (rows == 0 || !list->GetItemRect(top, shown)) return false;
    // Rows are of one height; the first one's top as it stands when the list is not scrolled.
    const int bottom = shown.GetTop() + static_cast<int>(rows - top) * shown.GetHeight();
    // The rows are compared with the inside height, which excludes the top and bottom borders.
    return bottom > list->GetMinSize().GetHeight() - 2 * list->GetWindowBorderSize().GetHeight();
}

// Every column at its floor; the shared columns also take a share of the spare width.
void SpreadColumns(wxListCtrl* list)
{
    const ColumnFloors& floors = FloorsOf(list);
    const int count = static_cast<int>(floors.widths.size());
    // For example, 5 columns with firstShared 3 give 2 shares.
    const int shares = floors.firstShared < 0 ? 0 : count - floors.firstShared;
    // A client narrower than the floors gives no spare width rather than a negative one.
    const int spare = shares == 0 ? 0 : std::max(0, list->GetClientSize().GetWidth() - Sum(floors.widths));
    for (int column = 0; column < count; ++column) {
        int share = 0;
        if (shares > 0 && column >= floors.firstShared) {
            // The last column takes what the division leaves over.
            share = column + 1 == count ? spare - spare / shares * (shares - 1) : spare / shares;
        }
        const int width = floors.widths[static_cast<std::size_t>(column)] + share;
        if (list->GetColumnWidth(column) != width) list->SetColumnWidth(column, width);
    }
    // The callback runs only when columns share the spare width.
    if (shares > 0 && floors.shared) floors.shared();
}

}  // namespace

void KeepColumnsWhole(wxListCtrl* list, int firstShared, std::function<void()> shared)
{
    // The list takes ownership of the client object and deletes it with itself.
    auto* floors = new ColumnFloors;
    for (int column = 0; column < list->GetColumnCount(); ++column) {
        floors->widths.push_back(list->GetColumnWidth(column));
    }
    floors->statedWidth = list->GetMinSize().GetWidth();
    // The margin is measured before floors grow. For example, stated width 400 with columns 150 +
    // 200 gives a margin of 50.
    floors->margin = floors->statedWidth - Sum(floors->widths);
    floors->firstShared = firstShared;
    floors->shared = std::move(shared);
    list->SetClientObject(floors);
    for (int column = 0; column < list->GetColumnCount(); ++column) {
        int& floor = floors->widths[static_cast<std::size_t>(column)];
        // Without headers, a column's floor comes from every row's text in that column.
        if (list->HasFlag(wxLC_NO_HEADER)) {
            for (long row = 0; row < list->GetItemCount(); ++row) {
                floor = std::max(floor, ColumnWidthFor(list, list->GetItemText(row, column)));
            }
        } else {
            wxListItem header;
            header.SetMask(wxLIST_MASK_TEXT);
            list->GetColumn(column, header);
            floor = std::max(floor, ColumnWidthFor(list, header.GetText()));
        }
    }
    FitListToColumns(list);
    if (firstShared >= 0) {
        // Skip lets default sizing go on; the columns are spread after the new size.
        list->Bind(wxEVT_SIZE, [list](wxSizeEvent& event) {
            event.Skip();
            SpreadColumns(list);
        });
    }
}

void KeepWidthFor(wxListCtrl* list, int column, const wxString& text)
{
    // at() throws std::out_of_range for a column the list did not have at setup.
    int& floor = FloorsOf(list).widths.at(static_cast<std::size_t>(column));
    floor = std::max(floor, ColumnWidthFor(list, text));
}

void ShowWhole(wxListCtrl* list, long row, int column, const wxString& text)
{
    list->SetItem(row, column, text);
    // The floor grows, but the list's width waits for FitListToColumns.
    KeepWidthFor(list, column, text);
}

void FitListToColumns(wxListCtrl* list)
{
    const ColumnFloors& floors = FloorsOf(list);
    int margin = floors.margin;
    // The scrollbar stands beside the rows, not over them (KeepScrollbarsShown).
    if (RowsOutgrowMinimum(list)) {
        // The margin becomes at least the scrollbar width plus the left and right borders.
        margin = std::max(margin, wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, list) +
                                      2 * list->GetWindowBorderSize().GetWidth());
    }
    // The list is never set narrower than its stated width.
    const int width = std::max(floors.statedWidth, Sum(floors.widths) + margin);
    const wxSize size = list->GetMinSize();
    // Only the minimum width changes; the minimum height stays.
    if (width != size.GetWidth()) list->SetMinSize(wxSize(width, size.GetHeight()));
    SpreadColumns(list);
}

void FitFrameToLayout(wxWindow* panel)
{
    wxWindow* frame = wxGetTopLevelParent(panel);
    if (panel->GetSizer() == nullptr || frame == nullptr) return;
    const wxSize minimum = panel->GetSizer()->ComputeFittingClientSize(frame);
    frame->SetMinClientSize(minimum);
    const wxSize client = frame->GetClientSize();
    // The frame only grows; a frame already larger keeps its size.
    if (client.x < minimum.x || client.y < minimum.y) {
        frame->SetClientSize(wxSize(std::max(client.x, minimum.x), std::max(client.y, minimum.y)));
    }
    // A scrolled panel takes the layout as its virtual size.
    if (auto* scrolled = dynamic_cast<wxScrolledWindow*>(panel)) scrolled->FitInside();
    panel->Layout();
}

std::string ToModelText(const wxString& text)
{
    const wxScopedCharBuffer utf8 = text.utf8_str();
    // The byte length is kept whole, so the text is not cut at an embedded zero.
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
