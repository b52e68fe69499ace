#pragma once

// Helpers for window tests: message boxes answered and recorded through wx/testing.h,
// toolkit assertions turned into test failures.

#include <wx/msgdlg.h>
#include <wx/string.h>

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
class ExpectMessageBox : public wxExpectModalBase<wxMessageDialog> {
public:
    explicit ExpectMessageBox(std::vector<MessageBoxSeen>& seen) : seen(seen) {}

protected:
    int OnInvoked(wxMessageDialog* dialog) const override
    {
        seen.push_back({dialog->GetCaption().ToStdString(), dialog->GetMessage().ToStdString(),
                        dialog->GetMessageDialogStyle()});
        return wxID_OK;
    }

private:
    std::vector<MessageBoxSeen>& seen;
};

}  // namespace corvane_test
