#pragma once

#include <string>
#include <vector>

#include "update/WholeFile.h"

// What the updater keeps on disk about its own work in the program folder (the working
// directory): the record of what it left for the next start to remove, and the journal of
// an update in progress. Only what these two name is ever removed or moved back, and only
// after each line has been checked to be one the updater can have written.

extern const char* const kLeftoverRecord;  // "update_leftovers.txt"
extern const char* const kUpdateJournal;   // "update_journal.txt"
extern const char* const kSideCopyPrefix;  // "_old_"

// A manifest name that leaves the program folder: a root, a drive, a ".." element or a NUL.
bool LeavesProgramFolder(const std::string& name);
// A name the records can hold: not empty, inside the folder, no line break.
bool Recordable(const std::string& name);
// True for the names of the records themselves, which no update may overwrite.
bool IsRecordName(const std::string& name);
// The folder holding path, links followed, lies in the program folder.
bool FolderInside(const std::string& path);

// Where a file is moved aside: "_old_" + name, or "_old_<number>_" + name when the plain
// side name is taken by something the updater did not make.
std::string SideCopyName(const std::string& name, unsigned number);

struct SideCopy {
    std::string name;     // the file it is a copy of
    unsigned number = 0;  // see SideCopyName
    std::string Path() const { return SideCopyName(name, number); }
};

// Side copies the updater moved aside, and files it was downloading (whose temporary files
// a killed transfer leaves).
struct Leftovers {
    std::vector<SideCopy> sideCopies;
    std::vector<std::string> downloads;
};

Leftovers ReadLeftovers();
// Replaces the record whole, flushed to disk; an empty record removes it. False when it
// cannot be written.
bool WriteLeftovers(const Leftovers& record);
// True when the record names a side copy at path.
bool Recorded(const Leftovers& record, const std::string& path);
// Removes what the record names: the side copies of the last update whose file is in
// place, and the temporary files of downloads that were cut off. What cannot be removed
// now stays recorded for a later start.
void RemoveLeftovers();

// An update in progress: written whole and flushed to disk before its first folder is made
// (prepared), again before the first file is moved (swapping), and once more after the last
// file is in place (done).
struct UpdateJournal {
    enum class State { prepared, swapping, done };
    struct Entry {
        std::string name;
        bool replaces = false;    // the file existed and is moved aside
        unsigned sideNumber = 0;  // of its side copy, when it replaces
        std::string SideCopyPath() const { return SideCopyName(name, sideNumber); }
    };
    State state = State::prepared;
    std::vector<std::string> folders;  // made by the update, in the order made
    std::vector<Entry> files;
};

// False when the journal cannot be written whole.
bool WriteJournal(const UpdateJournal& journal);
// Removes the journal; false when it stays.
bool ClearJournal();
// True while a journal lies in the program folder.
bool JournalPending();
// Puts the program folder back as it was before the update: each side copy back over its
// file (a missing file comes back from it), each file the update added removed, the
// temporary files of its downloads removed, and the folders it made removed while empty.
// May be repeated after being cut off. Returns what could not be put back ("" when all).
std::string RollBack(const UpdateJournal& journal);
// At start-up, before any clean-up: undoes an update that was cut off before it was done
// and removes its journal. False when something could not be put back; the journal then
// stays, and so must every side copy, for a later start.
bool RecoverInterruptedUpdate();
