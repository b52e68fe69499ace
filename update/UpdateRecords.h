#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "update/WholeFile.h"

// What the updater keeps on disk about its own work in the program folder (the working
// directory): the record of what it left for the next start to remove, and the journal of
// an update in progress. Only what these two name is ever removed or moved back, and only
// after each line has been checked to be one the updater can have written.

extern const char* const kLeftoverRecord;   // "update_leftovers.txt"
extern const char* const kUpdateJournal;    // "update_journal.txt"
extern const char* const kInstalledRecord;  // "update_installed.txt"
extern const char* const kJournalLock;      // "update_journal.lock"
extern const char* const kSideCopyPrefix;   // "_old_"

// How long the update step may hold start-up: its check and downloads together, and, apart
// from them, the wait for another instance to let go of the journal.
extern const std::chrono::seconds kUpdateBudget;  // 120 s

// A manifest name that leaves the program folder: a root, a drive, a ".." element or a NUL.
bool LeavesProgramFolder(const std::string& name);
// A text that a record can hold as one line: not empty, no line break, no NUL.
bool OneLine(const std::string& text);
// A name the records can hold: one line, inside the folder.
bool Recordable(const std::string& name);
// True for the names of the records and the lock, which no update may overwrite.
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

// Lines for the user about the records: a record that could not be written or removed, a
// folder that could not be flushed. Each names the file or folder and the reason.
using UpdateWarnings = std::vector<std::string>;

Leftovers ReadLeftovers();
// Replaces the record whole, flushed to disk; an empty record removes it. False, with
// errorText naming the file and the reason, when it is not in place; a failed flush of the
// folder, after which it is in place, adds a line to warnings.
bool WriteLeftovers(const Leftovers& record, std::string& errorText, UpdateWarnings& warnings);
// Removes what the record names: the side copies of the last update whose file is in
// place, and the temporary files of downloads that were cut off. What cannot be removed
// now stays recorded for a later start; a record that cannot be written adds a line to
// warnings.
void RemoveLeftovers(UpdateWarnings& warnings);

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
    std::string version;               // the version it installs; "" when it cannot be recorded
    std::vector<std::string> folders;  // made by the update, in the order made
    std::vector<Entry> files;
};

// False, with errorText naming the file and the reason, when the journal is not in place
// whole; a failed flush of the folder, after which it is in place, adds a line to warnings.
bool WriteJournal(const UpdateJournal& journal, std::string& errorText, UpdateWarnings& warnings);
// Removes the journal; false, with errorText naming it and the reason, when it stays.
bool ClearJournal(std::string& errorText);
// True while a journal lies in the program folder.
bool JournalPending();
// A file that an undo could not put back, and the system's reason.
struct NotPutBack {
    std::string name;
    std::string reason;
};

// Puts the program folder back as it was before the update: each side copy back over its
// file (a missing file comes back from it), each file the update added removed, the
// temporary files of its downloads whose writer is gone removed, and the folders it made
// removed while empty. Reads each folder once. May be repeated after being cut off. Returns
// what could not be put back (nothing when all was).
std::vector<NotPutBack> RollBack(const UpdateJournal& journal);
// "; could not put back "<name>": <reason>" for each.
std::string NotPutBackText(const std::vector<NotPutBack>& notPutBack);
// At start-up, before any clean-up: removes the temporary files of records whose writer is
// gone, then undoes an update that was cut off before it was done and removes its journal
// (one that was done is kept, and the version it installed recorded). Returns what could not
// be put back; the journal then stays, and so must every side copy, for a later start. A
// record that cannot be written or removed adds a line to warnings.
std::vector<NotPutBack> RecoverInterruptedUpdate(UpdateWarnings& warnings);
// What the user is told when the undo could not finish: the journal and each file not put
// back, by full path, and what to do.
std::string UndoNotFinishedText(const std::vector<NotPutBack>& notPutBack);

// The version the last update installed, "" when none is recorded.
std::string InstalledVersion();
// Records it whole, flushed to disk. Without the record a later start cannot tell an update
// that did not take, so each failure adds a line to warnings.
void RecordInstalledVersion(const std::string& version, UpdateWarnings& warnings);
// Removes the record; a record that stays adds a line to warnings.
void ClearInstalledVersion(UpdateWarnings& warnings);

// The lock on the program folder's journal: while one process holds it, no other undoes,
// cleans up after or runs an update there. Every user who may change the program folder can
// take it: the lock file is made readable and writable for all, is opened read-only where it
// cannot be opened for writing, and stays for good (removing it would part a waiting
// process, perhaps on another machine, from the lock it waits on). A process that ends lets
// go of it.
class JournalLock {
public:
    enum class Taken {
        held,         // this process holds it
        busy,         // another process held it all the time waited
        unavailable,  // the lock file cannot be opened or locked (errorText says why): another
                      // instance may be changing the folder all the same
        readOnly,     // this process cannot change the program folder (errorText names it and
                      // the reason): there is nothing it may undo, clean up or update
    };

    JournalLock() = default;
    ~JournalLock();
    JournalLock(const JournalLock&) = delete;
    JournalLock& operator=(const JournalLock&) = delete;

    // Waits until deadline at the most for another process to let go.
    Taken Take(std::chrono::steady_clock::time_point deadline, std::string& errorText);
    void Release();

private:
    int descriptor = -1;
};

// The warning of a start that did not get the lock: it runs no undo, no clean-up and no update
// step. waited is how long it waited for another instance.
std::string LockNotTakenText(JournalLock::Taken taken, const std::string& errorText, std::chrono::seconds waited);
