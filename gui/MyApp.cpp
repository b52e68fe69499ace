#include "gui/MyApp.h"

#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>

#include "CorvaneVersion.h"
#include "app/Corvane.h"
#include "gui/MainFrame.h"
#include "gui/MainFrameCommands.h"
#include "gui/WindowParts.h"
#include "update/AppUpdater.h"
#include "update/UpdateRecords.h"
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

    // An update cut off part way is put back before anything reads the program folder, so
    // that the model never sees half of one version and half of the other. What cannot be
    // put back now stays journaled; the updater tries again and reports it.
    try {
        RecoverInterruptedUpdate();
    } catch (...) {
    }

    try {
        AppData.Initialize();
    } catch (const std::exception& error) {
        ShowStartUpBox(error.what(), "Error", wxOK | wxICON_ERROR);
        return false;
    } catch (...) {
        ShowStartUpBox("Corvane Error: start-up failed", "Error", wxOK | wxICON_ERROR);
        return false;
    }

    // Source models left out because their data file could not be used: the user is told
    // once, in one box, before the check sources that use them fail.
    if (!AppData.startupWarnings.empty()) {
        std::string lines;
        for (const std::string& line : AppData.startupWarnings) lines += (lines.empty() ? "" : "\n") + line;
        ShowStartUpBox(lines, "Warning", wxOK | wxICON_WARNING);
    }

    mainFrame = new MainFrame(CORVANE_PRODUCT_NAME);
    mainFrame->Show(false);

    // The updater's construction removes what an earlier update left; a failure there is
    // reported like the update's own and start-up goes on.
    std::unique_ptr<AppUpdater> updater;
    try {
        updater = std::make_unique<AppUpdater>(UpdateSiteAddress(), CORVANE_VERSION);
        if (updater->CheckForUpdate() && updater->Update()) {
            wxMessageBox("Software update downloaded sucessfully, restarting app.", "Corvane Software Update",
                         wxOK | wxICON_INFORMATION);
            wxGetApp().SetRestart(true);
            return false;
        }
    } catch (const std::exception& error) {
        ShowStartUpBox(error.what(), "Updater Warning", wxOK | wxICON_WARNING);
    } catch (...) {
        ShowStartUpBox("Updater Error: update failed", "Updater Warning", wxOK | wxICON_WARNING);
    }
    updater.reset();

    mainFrame->Show(true);
    SetTopWindow(mainFrame);
    return true;
}

// The toolkit's registration of this application; the executable adds the entry point.
wxIMPLEMENT_APP_NO_MAIN(MyApp);
