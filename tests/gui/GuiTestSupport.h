#pragma once

// Helpers for window tests: message boxes answered and recorded through wx/testing.h,
// toolkit assertions turned into test failures.

#include <gtest/gtest.h>

#include <wx/init.h>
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

// A test file registers it with ::testing::AddGlobalTestEnvironment.
// The toolkit runs once for the whole test program, with the program's own application
// object (made by its registered factory) so that windows reach it as in the program.
class ToolkitEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        int argc = 1;
        char arg0[] = "gui_test";
        char* argv[] = {arg0, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "no display: run under xvfb-run";
        RecordToolkitAssertions();
    }
    void TearDown() override { wxEntryCleanup(); }
};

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
        seen.push_back({dialog->GetCaption().ToStdString(), dialog->GetMessage().ToStdString(),
                        dialog->GetMessageDialogStyle()});
        return wxID_OK;
    }

private:
    std::vector<MessageBoxSeen>& seen;
};

}  // namespace corvane_test
