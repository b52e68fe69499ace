#include "gui/MyApp.h"

#include <wx/msgdlg.h>
#include <wx/stdpaths.h>
#include <wx/utils.h>

#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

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

// An update cut off part way is put back before anything reads the program folder, so that
// the model never sees half of one version and half of the other; then the model reads it.
// Both under the lock on the journal, which keeps another instance's update out meanwhile;
// while another instance holds it longer than the update budget, the journal is that
// instance's own and stays as it is. False, after an "Error" box, when the start must end:
// the undo could not finish (the journal stays for the next start), or the model failed.
bool PutBackCutOffUpdateAndInitialize()
{
    JournalLock lock;
    std::string unused;
    const bool othersUpdate =
        lock.Take(std::chrono::steady_clock::now() + kUpdateBudget, unused) == JournalLock::Taken::busy;
    std::string error;
    try {
        const std::vector<NotPutBack> notPutBack = othersUpdate ? std::vector<NotPutBack>{} : RecoverInterruptedUpdate();
        if (!notPutBack.empty()) {
            error = UndoNotFinishedText(notPutBack);
        } else {
            AppData.Initialize();
        }
    } catch (const std::exception& failure) {
        error = failure.what();
    } catch (...) {
        error = "Corvane Error: start-up failed";
    }
    lock.Release();
    if (error.empty()) return true;
    ShowStartUpBox(error, "Error", wxOK | wxICON_ERROR);
    return false;
}

// The update step; true when an update was installed and the program is to restart. Each
// failure is shown as a warning and start-up goes on.
bool InstallUpdate()
{
    // The updater's construction removes what an earlier update left; a failure there is
    // reported like the update's own.
    std::string warning;
    bool installed = false;
    try {
        AppUpdater updater(UpdateSiteAddress(), CORVANE_VERSION);
        installed = updater.CheckForUpdate() && updater.Update();
    } catch (const std::exception& error) {
        warning = error.what();
    } catch (...) {
        warning = "Updater Error: update failed";
    }
    if (!warning.empty()) ShowStartUpBox(warning, "Updater Warning", wxOK | wxICON_WARNING);
    return installed;
}

}  // namespace

bool MyApp::OnInit()
{
    // After an update replaced the executable, its old file has another name.
    executablePath = wxStandardPaths::Get().GetExecutablePath();

    if (!PutBackCutOffUpdateAndInitialize()) return false;

    // Source models left out because their data file could not be used: the user is told
    // once, in one box, before the check sources that use them fail.
    if (!AppData.startupWarnings.empty()) {
        std::string lines;
        for (const std::string& line : AppData.startupWarnings) lines += (lines.empty() ? "" : "\n") + line;
        ShowStartUpBox(lines, "Warning", wxOK | wxICON_WARNING);
    }

    mainFrame = new MainFrame(CORVANE_PRODUCT_NAME);
    mainFrame->Show(false);

    if (InstallUpdate()) {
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
