#include "gui/MyApp.h"

#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <string>

#include "CorvaneVersion.h"
#include "app/Corvane.h"
#include "app/ProgramStart.h"
#include "gui/MainFrame.h"
#include "gui/MainFrameCommands.h"
#include "gui/WindowParts.h"
#include "update/UpdateSite.h"

// The one model instance.
Corvane AppData;

MyApp::Launcher MyApp::launcher = LaunchProgram;

void LaunchProgram(const wxString& path)
{
    const wxScopedCharBuffer program = path.fn_str();
    const char* const argv[] = {program.data(), nullptr};
    wxExecute(argv, wxEXEC_ASYNC);
}

MyApp::MyApp() = default;

MyApp::~MyApp()
{
    if (restart && launcher) launcher(executablePath);
}

void MyApp::SetRestart(bool restart)
{
    this->restart = restart;
}

namespace {

void ShowStartUpBox(const std::string& text, const wxString& caption, long style)
{
    wxMessageBox(ModelText(text), caption, style);
}

}  // namespace

bool MyApp::OnInit()
{
    // After an update replaced the executable, its old file has another name.
    executablePath = wxStandardPaths::Get().GetExecutablePath();

    ProgramStart start(UpdateSiteAddress(), CORVANE_VERSION);
    std::string error;
    if (!start.ReadProgramFolder(AppData, error)) {
        ShowStartUpBox(error, "Error", wxOK | wxICON_ERROR);
        return false;
    }
    // Source models left out because their data file could not be used: the user is told
    // once, in one box, before the check sources that use them fail.
    if (!AppData.startupWarnings.empty())
        ShowStartUpBox(JoinedLines(AppData.startupWarnings), "Warning", wxOK | wxICON_WARNING);

    mainFrame = new MainFrame(CORVANE_PRODUCT_NAME);
    mainFrame->Show(false);

    std::string warning;
    const bool installed = start.UpdateProgram(warning);
    if (!warning.empty()) ShowStartUpBox(warning, "Updater Warning", wxOK | wxICON_WARNING);
    if (installed) {
        wxMessageBox("Software update downloaded sucessfully, restarting app.", "Corvane Software Update",
                     wxOK | wxICON_INFORMATION);
        wxGetApp().SetRestart(true);
        return false;
    }

    mainFrame->Show(true);
    SetTopWindow(mainFrame);
    return true;
}

// The toolkit's registration of this application; the executable adds the entry point.
wxIMPLEMENT_APP_NO_MAIN(MyApp);
