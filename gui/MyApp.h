#pragma once

#include <wx/app.h>
#include <wx/string.h>

#include <functional>

class MainFrame;

// The application object: the start-up sequence and the relaunch after an update.
class MyApp : public wxApp {
public:
    MyApp();
    ~MyApp() override;
    bool OnInit() override;

    void SetRestart(bool restart);

    MainFrame* mainFrame = nullptr;  // the toolkit owns it; cleared when it is destroyed
    bool restart = false;            // relaunch the program when this object is destroyed

    // Starts a program by its path, without arguments and without waiting. The program
    // uses LaunchProgram; tests put a recorder here.
    using Launcher = std::function<void(const wxString& path)>;
    static Launcher launcher;

private:
    wxString executablePath;  // taken before an update can move the running file aside
};

wxDECLARE_APP(MyApp);

// wxExecute with an argument vector: a path with blanks stays one argument and no shell
// reads it.
void LaunchProgram(const wxString& path);
