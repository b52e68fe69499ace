#pragma once

#include <wx/control.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/string.h>

#include <functional>
#include <string>

// Pieces the windows share.

// The program's icon and a "&File" menu whose one item is the stock exit item.
void AddIconAndExitMenu(wxFrame* frame);

// Gives a control at least the given size, and more when its text needs it (a larger
// font, a longer number), so that nothing is clipped.
void AtLeast(wxWindow* control, const wxSize& size);

// Keeps the window's scrollbars in view whenever its content exceeds it. GTK would lay them
// over the content and show them only while the pointer moves there.
void KeepScrollbarsShown(wxWindow* window);

// The width a text field needs to show the text whole in its font: its frame and padding,
// and a character to spare for the cursor.
int FieldWidthFor(const wxControl* field, const wxString& text);

// The width a list column needs to show the text whole.
int ColumnWidthFor(const wxWindow* list, const wxString& text);

// Report list columns that show their texts whole. Each column keeps at least its floor: its
// stated width, grown to show its header (in a list without headers, its labels) and every
// text shown through ShowWhole; floors never shrink. The list is at least as wide as its
// floors with the margin it was given beside its stated columns. From firstShared on, the
// columns share the width the list has beyond their floors, and then `shared` runs; with a
// negative firstShared every column keeps its floor. Call once, after the columns and labels.
void KeepColumnsWhole(wxListCtrl* list, int firstShared, std::function<void()> shared = {});
// The column's floor of such a list grows to show the text whole. The list's width follows
// with FitListToColumns.
void KeepWidthFor(wxListCtrl* list, int column, const wxString& text);
// Sets a cell of such a list, shown whole (KeepWidthFor).
void ShowWhole(wxListCtrl* list, long row, int column, const wxString& text);
// The list's minimum width follows its column floors, with room for a vertical scrollbar
// when its rows outgrow the height it has at its minimum, and its columns take their widths.
void FitListToColumns(wxListCtrl* list);

// After minimum sizes in the panel changed: the frame's minimum follows the panel's layout
// (within the display), and a frame smaller than that grows to it. A panel that scrolls
// takes the layout as its virtual size.
void FitFrameToLayout(wxWindow* panel);

// Runs a model change that saves Preferences.ini. A failed save is shown in an "Error" box;
// the model keeps the change either way, so the caller goes on to update its windows.
void SaveShowingFailure(const std::function<void()>& change);

// The model's text (UTF-8) of a window text, whatever the C library's locale.
std::string ToModelText(const wxString& text);
