#pragma once

#include <chrono>
#include <cstddef>
#include <set>
#include <string>

#include "update/PathText.h"

// The one way a file is written that a person or a later start reads: the report, the
// preferences, the updater's records and every download. The bytes go to a temporary file in
// the target's folder, which takes its name only once all of them, and its mode, are on the
// disk. A failure, or a kill, never leaves part of a file under the final name.
//
// A temporary file is named ".<target's name>.<kind>-<machine>-<process>-<n>": the folder may
// be shared by several workstations, and only the writer's own machine can tell whether the
// writer still runs.

// Flushes a folder's entries (made, renamed, removed) to disk; false, with errno set, when it
// cannot.
bool FlushFolder(const std::string& folder);

// This machine as temporary names carry it: its host name, each character other than a letter,
// a digit, "-" or "_" written "_", at most 48 bytes; its boot ID where it has no host name.
const std::string& ThisMachine();

class WholeFile {
public:
    WholeFile() = default;
    // Removes the temporary file unless it was placed.
    ~WholeFile();
    WholeFile(WholeFile&& other) noexcept;
    WholeFile& operator=(WholeFile&& other) noexcept;
    WholeFile(const WholeFile&) = delete;
    WholeFile& operator=(const WholeFile&) = delete;

    // The mode the file gets: the one the user's umask gives a new file or, where target is a
    // regular file, target's own mode (ofTarget); always the umask's (ofNewFile), for a file
    // that PlaceNew gives a name no file has.
    enum class Mode { ofTarget, ofNewFile };
    // Creates the temporary file beside target, readable by its owner only until it has its
    // mode, which it gets before this returns. kind is a short word for what is written
    // ("save", "report", "download", "record"). Every failure gives errorText naming target's
    // full path and the system's reason.
    bool Open(const std::string& target, const std::string& kind, std::string& errorText,
              Mode mode = Mode::ofTarget);
    // Writes all of size bytes, retrying on EINTR.
    bool Write(const void* data, std::size_t size, std::string& errorText);
    // Flushes the bytes to the disk and closes the file. Placing calls it when needed.
    bool Finish(std::string& errorText);
    // Renames the file onto target, replacing what is there; true when it is in place.
    bool Replace(std::string& errorText);
    // The same, then flushes target's folder so that the rename is on the disk. True when the
    // file is in place, also when the flush failed: flushError then names the folder and the
    // reason ("" when it worked).
    bool Replace(std::string& errorText, std::string& flushError);

    enum class Placed { placed, taken, failed };
    // Gives the file the name path, which must lie in target's folder, without ever replacing
    // a file: taken when something has that name, which stays as it is.
    Placed PlaceNew(const std::string& path, std::string& errorText);

    // Removes the temporary file now; nothing is placed.
    void Discard();

    const std::string& Target() const { return target; }
    // The system's error number of the last failure, 0 before any.
    int ErrorNumber() const { return errorNumber; }
    // "" when nothing is pending.
    const std::string& TemporaryPath() const { return temporary; }

private:
    bool Fail(std::string& errorText, int error);
    bool GiveMode(Mode mode);

    std::string target;
    std::string temporary;
    int descriptor = -1;
    int errorNumber = 0;
};

// Writes content whole as target, replacing what is there (see WholeFile::Replace); true when
// it is in place.
bool WriteWholeFile(const std::string& target, const std::string& content, const std::string& kind,
                    std::string& errorText);
// The same with target's folder flushed after the rename.
bool WriteWholeFile(const std::string& target, const std::string& content, const std::string& kind,
                    std::string& errorText, std::string& flushError);

// A temporary file that may be another machine's writer's counts as cut off once untouched
// this long: a save, a print or a download takes seconds to minutes.
extern const std::chrono::hours kUntouchedWriteAge;

// Whether the file at path is a temporary file that WholeFile names for kind (and, with
// targetNames, for one of those targets) whose writer is known to be gone: this machine's,
// of a process that has ended, or of this process and no longer written; or another
// machine's, or named without a machine by an earlier release, and untouched for longer than
// kUntouchedWriteAge. A name not of exactly that form never counts.
bool CutOffWrite(const std::string& path, const std::string& kind, const std::set<std::string>& targetNames = {});

// Removes, after one read of folder, each regular file there that CutOffWrite accepts.
void RemoveCutOffWrites(const std::string& folder, const std::string& kind,
                        const std::set<std::string>& targetNames = {});
