#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

// The one way a file is written that a person or a later start reads: the report, the
// preferences, the updater's records and every download. The bytes go to a temporary file in
// the target's folder, which takes its name only once all of them, and its mode, are on the
// disk. A failure, or a kill, never leaves part of a file under the final name.

// Flushes a folder's entries (made, renamed, removed) to disk; false, with errno set, when it
// cannot.
bool FlushFolder(const std::string& folder);

// The path as the user can find it: absolute, without "." steps.
std::string FullPath(const std::string& path);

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
    // Creates ".<target's name>.<kind>-<process>-<n>" beside target. kind is a short word
    // for what is written ("save", "report", "download", "record"). Every failure gives
    // errorText naming target's full path and the system's reason.
    bool Open(const std::string& target, const std::string& kind, std::string& errorText,
              Mode mode = Mode::ofTarget);
    // Writes all of size bytes, retrying on EINTR.
    bool Write(const void* data, std::size_t size, std::string& errorText);
    // Flushes the bytes to the disk and closes the file. Placing calls it when needed.
    bool Finish(std::string& errorText);
    // Renames the file onto target, replacing what is there. With flushFolder the rename is
    // on the disk before it returns (false when it cannot be flushed; the file is placed).
    bool Replace(std::string& errorText, bool flushFolder = false);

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

    std::string target;
    std::string temporary;
    int descriptor = -1;
    int errorNumber = 0;
};

// Writes content whole as target, replacing what is there (see WholeFile::Replace).
bool WriteWholeFile(const std::string& target, const std::string& content, const std::string& kind,
                    std::string& errorText, bool flushFolder = false);

// A temporary name WholeFile gives for kind whose writer is gone: its process has ended, or is
// this one and no longer writes it. With targetNames not empty, only for those targets.
bool CutOffWrite(const std::string& fileName, const std::string& kind, const std::set<std::string>& targetNames = {});

// Removes, after one read of folder, each regular file there that CutOffWrite accepts.
void RemoveCutOffWrites(const std::string& folder, const std::string& kind,
                        const std::set<std::string>& targetNames = {});

// Removes, after one read of folder, each regular file there whose entry leftover accepts.
void RemoveLeftovers(const std::string& folder,
                     const std::function<bool(const std::filesystem::directory_entry&)>& leftover);
