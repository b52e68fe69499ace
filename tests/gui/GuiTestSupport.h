#pragma once

// Helpers for window tests: the toolkit started once per test program, message boxes and
// the file dialog answered and recorded through wx/testing.h, toolkit assertions turned
// into test failures, pictures of windows.

#include <gtest/gtest.h>

#include <wx/bitmap.h>
#include <wx/dirdlg.h>
#include <wx/frame.h>
#include <wx/listctrl.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dcclient.h>
#include <wx/evtloop.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/msgdlg.h>
#include <wx/stopwatch.h>
#include <wx/string.h>
#include <wx/utils.h>

#include <string>
#include <vector>

namespace corvane_test {

// Failures seen by the dialog hook or the toolkit's assertion handler.
inline std::vector<std::string>& ToolkitFailures()
{
    static std::vector<std::string> failures;
    return failures;
}

inline void RecordToolkitAssertions()
{
    wxSetAssertHandler([](const wxString& file, int line, const wxString&, const wxString& cond, const wxString& msg) {
        ToolkitFailures().push_back("toolkit assertion at " + file.ToStdString() + ":" + std::to_string(line) +
                                    ": " + cond.ToStdString() + " " + msg.ToStdString());
    });
}

}  // namespace corvane_test

#include <wx/modalhook.h>

// The dialog hook of wxTEST_DIALOG, reporting to the list above instead of asserting.
class RecordingModalHook;
#define wxTEST_DIALOG_HOOK_CLASS RecordingModalHook
#include <wx/testing.h>

class RecordingModalHook : public wxTestingModalHook {
public:
    using wxTestingModalHook::wxTestingModalHook;

protected:
    void ReportFailure(const wxString& msg) override { corvane_test::ToolkitFailures().push_back(msg.ToStdString()); }
};

namespace corvane_test {

struct MessageBoxSeen {
    std::string caption;
    std::string message;
    long style = 0;
};

// Expects one message box, records it and answers OK.
// Optional() marks a box that may not come.
class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog, ExpectMessageBox> {
public:
    explicit ExpectMessageBox(std::vector<MessageBoxSeen>& seen) : seen(seen) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        seen.push_back({dialog->GetCaption().utf8_string(), dialog->GetMessage().utf8_string(),
                        dialog->GetMessageDialogStyle()});
        return wxID_OK;
    }

private:
    std::vector<MessageBoxSeen>& seen;
};

// Last in line behind the hooks of the tests: a dialog that no test expects is recorded
// and cancelled instead of waiting for a user.
class CancelUnexpectedDialogs : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        ToolkitFailures().push_back("unexpected dialog \"" + dialog->GetTitle().utf8_string() + "\"");
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

// The toolkit runs once for the whole test program, with the program's own application
// object (made by its registered factory) so that windows reach it as in the program.
// A test file registers it with ::testing::AddGlobalTestEnvironment.
class ToolkitEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        int argc = 1;
        char arg0[] = "gui_test";
        char* argv[] = {arg0, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display: run under xvfb-run";
        RecordToolkitAssertions();
        fallback.Register();
    }
    void TearDown() override
    {
        fallback.Unregister();
        wxEntryCleanup();
    }

private:
    CancelUnexpectedDialogs fallback;
};

// A picture of a shown window as the X server draws it. The tests run no event loop of
// their own: one is made active while the server maps and paints the window. Take one
// picture per test program run: a second window is not always painted in time.
inline bool SaveScreenshot(wxWindow* window, const std::string& path)
{
    {
        wxEventLoop loop;
        wxEventLoopActivator active(&loop);
        for (int i = 0; i < 20; ++i) {
            loop.YieldFor(wxEVT_CATEGORY_ALL);
            wxMilliSleep(50);
        }
    }
    const wxRect rect = window->GetRect();
    wxScreenDC screen;
    wxBitmap bitmap(rect.GetWidth(), rect.GetHeight());
    {
        wxMemoryDC memory(bitmap);
        memory.Blit(0, 0, rect.GetWidth(), rect.GetHeight(), &screen, rect.GetX(), rect.GetY());
    }
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    return bitmap.ConvertToImage().SaveFile(path, wxBITMAP_TYPE_PNG);
}

// Answers the file dialog with a chosen file. The native dialog takes the path in its own
// time, so the toolkit's events run until the dialog reports it.
class ChooseFile : public wxExpectModalBase<wxFileDialog, ChooseFile> {
public:
    struct Seen {
        std::string message;
        std::string directory;
        long style = 0;
        wxWindow* parent = nullptr;
    };

    ChooseFile(const std::string& path, Seen& seen, int answer = wxID_OK) : path(path), seen(seen), answer(answer) {}

protected:
    int OnInvoked(wxFileDialog* dialog) const override
    {
        seen = {dialog->GetMessage().utf8_string(), dialog->GetDirectory().utf8_string(),
                dialog->GetWindowStyleFlag(), dialog->GetParent()};
        if (answer == wxID_OK) {
            const wxString wanted(path.c_str(), *wxConvFileName);
            dialog->SetPath(wanted);
            const wxStopWatch watch;
            // A minute is far beyond what the dialog takes on any load.
            while (dialog->GetPath() != wanted && watch.Time() < 60000) {
                wxYield();
                wxMilliSleep(1);
            }
        }
        return answer;
    }

private:
    std::string path;
    Seen& seen;
    int answer;
};

// Answers the folder dialog with a path (or a cancel) and records how it was asked.
struct DirDialogSeen {
    std::string message;
    std::string defaultPath;
    long style = 0;
};

class ExpectDirDialog : public wxExpectModalBase<wxDirDialog> {
public:
    ExpectDirDialog(std::vector<DirDialogSeen>& seen, const wxString& path, int answer = wxID_OK)
        : seen(seen), path(path), answer(answer)
    {
    }

protected:
    int OnInvoked(wxDirDialog* dialog) const override
    {
        seen.push_back({dialog->GetMessage().utf8_string(), dialog->GetPath().utf8_string(),
                        dialog->GetWindowStyleFlag()});
        // The chosen folder, as the dialog hands it over after OK.
        dialog->wxDirDialogBase::SetPath(path);
        return answer;
    }

private:
    std::vector<DirDialogSeen>& seen;
    wxString path;
    int answer;
};

// A button press as the toolkit delivers it: from the button up to its frame's table.
inline void Press(wxWindow* button)
{
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
}

inline void ChooseMenu(wxFrame* frame, int id)
{
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(event);
}

inline void Select(wxListCtrl* list, long row)
{
    list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
}

// Shows and raises the window, lets it draw, and saves a PNG picture of its client area as
// it is on the screen. The client area, not the screen: the toolkit's screen capture keeps
// the first picture it took, so a second window in one test program would show the first.
inline bool SaveClientPicture(wxWindow* window, const std::string& file)
{
    window->Show();
    window->Raise();
    window->Refresh();
    window->Update();
    const wxStopWatch watch;
    while (watch.Time() < 500) {
        wxYield();
        wxMilliSleep(10);
    }
    const wxSize size = window->GetClientSize();
    wxClientDC client(window);
    wxBitmap bitmap(size.x, size.y);
    wxMemoryDC memory(bitmap);
    memory.Blit(0, 0, size.x, size.y, &client, 0, 0);
    memory.SelectObject(wxNullBitmap);
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    return bitmap.SaveFile(file, wxBITMAP_TYPE_PNG);
}

}  // namespace corvane_test
