#pragma once

#include <wx/control.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/string.h>

#include <functional>
#include <string>

// Pieces the preferences and new check source windows share.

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

// Sets a cell of a report list; its column grows to show the text whole and never shrinks.
void SetCellWidening(wxListCtrl* list, long row, int column, const wxString& text);

// Runs a model change that saves Preferences.ini. A failed save is shown in an "Error" box;
// the model keeps the change either way, so the caller goes on to update its windows.
void SaveShowingFailure(const std::function<void()>& change);

// The model's text (UTF-8) of a window text, whatever the C library's locale.
std::string ToModelText(const wxString& text);
