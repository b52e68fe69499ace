// One start of the program in a program folder, as the toolkit's entry runs it: the
// application object's OnInit with every message box answered OK. The kill tests start it
// as a process of its own after each kill (and kill it too, to cut off its own recovery).
// Usage: start_runner <program folder>; the update site and the CA bundle come from the
// environment. Each box goes to standard output as "box <caption>: <text>". Exit status 0
// when the main window is shown, 3 when the start ended without it, 4 when the toolkit did
// not start.

#include "gui/MainFrame.h"
#include "gui/MyApp.h"

#include <wx/dialog.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

class AnswerEveryBox : public wxModalDialogHook {
protected:
    int Enter(wxDialog* dialog) override
    {
        const auto* box = wxDynamicCast(dialog, wxMessageDialog);
        std::printf("box %s: %s\n", box ? box->GetCaption().utf8_str().data() : "(not a message box)",
                    box ? box->GetMessage().utf8_str().data() : "");
        // Written at once: a start that fails later still shows what it said.
        std::fflush(stdout);
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: start_runner <program folder>\n");
        return 2;
    }
    std::filesystem::current_path(argv[1]);
    MyApp::launcher = nullptr;
    int toolkitArgc = 1;
    char* toolkitArgv[] = {argv[0], nullptr};
    if (!wxEntryStart(toolkitArgc, toolkitArgv)) return 4;
    AnswerEveryBox hook;
    hook.Register();
    MyApp& app = wxGetApp();
    const bool started = app.CallOnInit() && app.mainFrame && app.mainFrame->IsShown();
    std::fflush(stdout);
    // Nothing is written at exit; the toolkit's clean-up is not needed to show that.
    std::_Exit(started ? 0 : 3);
}
