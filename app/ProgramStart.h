#pragma once

#include <chrono>
#include <string>
#include <vector>

class Corvane;

// The start of the program in its folder (the working directory), without its windows: the
// undo of an update that was cut off, the model's reading of the folder, the clean-up of
// writes that were cut off, and the update step. The steps that change the folder run only
// under the lock on the program folder's journal, which several users and workstations may
// share; a start that cannot take the lock runs none of them, goes on with the program as it
// is, and says why in its update warning.
class ProgramStart {
public:
    ProgramStart(std::string updateSite, std::string version);

    // How long each step waits for another instance to let go of the lock: the update budget
    // (120 s) unless set.
    void SetTimeBudget(std::chrono::milliseconds budget);

    // Under the lock: puts back an update that was cut off, reads the folder into model
    // (Initialize), then removes the saves and prints that were cut off. Without the lock only
    // Initialize. False, with error holding the text of the start's "Error" box, when the start
    // must end: the undo could not finish (its journal stays for the next start), or the model
    // could not be read.
    bool ReadProgramFolder(Corvane& model, std::string& error);

    // The update step; true when an update was installed and the program is to restart.
    // warning: the text of the "Updater Warning" box, "" for none: why the step did not run
    // or failed, and each record that could not be written or folder that could not be flushed.
    bool UpdateProgram(std::string& warning);

private:
    bool RunUpdater(std::vector<std::string>& failures);

    std::string updateSite;
    std::string version;
    std::chrono::milliseconds timeBudget;
    std::string notLocked;              // why this start runs no undo, clean-up or update step
    std::vector<std::string> warnings;  // of the records, from the undo and the updater
};

// The lines of a box, one after the other.
std::string JoinedLines(const std::vector<std::string>& lines);
