/*
 * Writes a file whole under a temporary name in its target's folder, puts it in place only once
 * complete, and removes temporaries left by writers that are gone. Open creates a uniquely named
 * temporary (stem, kind, machine, process id, counter) with exclusive create and gives it the
 * target's or the umask's mode; Write appends, Finish syncs and closes, Replace renames onto the
 * target and PlaceNew links it in only where no file exists. Every failure goes through Fail,
 * which records the error and discards the temporary. A mutex-guarded set of the names this
 * process is writing lets the cleanup, which parses names back with ReadTemporaryName, tell its
 * own open files from cut-off ones.
 */
#include "update/WholeFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

// For a name from another machine, or one with no machine, the process cannot be checked, so an
// hour without a change is taken to mean its writer is gone.
const std::chrono::hours kUntouchedWriteAge{1};

namespace {

// A temporary name stays inside the 255 bytes a file name may have: "." + 150 + "." + kind +
// "-" + machine (48) + "-" + process + "-" + counter.
const std::size_t kMostStemBytes = 150;
// With kind "download", a 10-digit process and a 20-digit counter, a name takes
// 1+150+1+8+1+48+1+10+1+20 = 241 bytes.
const std::size_t kMostMachineBytes = 48;

// The temporary files this process is writing now: a cut-off write of an earlier process
// that had this process's number is told apart from them.
std::mutex openTemporariesLock;
// Holds bare file names, the form the cleanup compares against; filled by Open, emptied by
// Replace, PlaceNew and Discard.
std::set<std::string> openTemporaries;

void Register(const std::string& path)
{
    const std::lock_guard<std::mutex> hold(openTemporariesLock);
    openTemporaries.insert(fs::path(path).filename().string());
}

void Unregister(const std::string& path)
{
    const std::lock_guard<std::mutex> hold(openTemporariesLock);
    openTemporaries.erase(fs::path(path).filename().string());
}

bool WrittenHere(const std::string& fileName)
{
    const std::lock_guard<std::mutex> hold(openTemporariesLock);
    return openTemporaries.count(fileName) != 0;
}

// The start of a target's name that its temporary names carry, cut on a UTF-8 character.
std::string Stem(const std::string& targetName)
{
    // For a longer name, if byte 150 is a UTF-8 continuation byte (10xxxxxx) the cut moves back to
    // that character's lead byte, so the stem never ends inside a character.
    if (targetName.size() <= kMostStemBytes) return targetName;
    std::size_t end = kMostStemBytes;
    while (end > 0 && (static_cast<unsigned char>(targetName[end]) & 0xC0) == 0x80) --end;
    return targetName.substr(0, end);
}

bool AllDigits(const std::string& text)
{
    // Empty text and text over 10 digits are refused, which keeps std::stoll on the process number
    // within range.
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool MachineCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Cut to 48 bytes and each byte outside letters, digits, '-' and '_' becomes '_': "box.local"
// gives "box_local". Dashes may stay because ReadTemporaryName splits from the right.
std::string MachineText(const std::string& name)
{
    std::string text = name.substr(0, kMostMachineBytes);
    for (char& c : text)
        if (!MachineCharacter(c)) c = '_';
    return text;
}

std::string FindThisMachine()
{
    char host[256] = {};
    // One byte less than the buffer keeps a zero terminator even when the name is cut.
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return MachineText(host);
    std::ifstream bootId("/proc/sys/kernel/random/boot_id");
    std::string id;
    if (std::getline(bootId, id) && !id.empty()) return MachineText(id);
    return "unnamed";
}

// A process that still runs may be writing its file right now.
bool ProcessRuns(long long id)
{
    // An id outside pid_t's range cannot be a process; this process's own id is decided by
    // WrittenHere instead.
    if (id <= 0 || id > INT_MAX) return false;
    if (id == ::getpid()) return false;
    // Signal 0 only tests for the process; EPERM means it exists but belongs to another user.
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

// The mode the user's umask gives a new file. The umask is read, never set: setting it would
// change it for a moment for every thread.
mode_t NewFileMode()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // A line "Umask:\t0022" gives 0666 & ~022 = 0644.
        if (line.compare(0, 6, "Umask:") == 0) return 0666 & ~static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

std::string CannotWrite(const std::string& target, int error)
{
    return "cannot write " + Quoted(FullPath(target)) + ": " + std::strerror(error);
}

}  // namespace

bool FlushFolder(const std::string& folder)
{
    // Syncing the folder makes a rename within it durable.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool flushed = ::fsync(fd) == 0;
    // errno is kept across close so the caller's strerror reports the fsync failure.
    const int error = errno;
    ::close(fd);
    errno = error;
    return flushed;
}

const std::string& ThisMachine()
{
    // Worked out once per process, so every name and every comparison uses the same text.
    static const std::string machine = FindThisMachine();
    return machine;
}

WholeFile::~WholeFile()
{
    Discard();
}

WholeFile::WholeFile(WholeFile&& other) noexcept
    : target(std::move(other.target)),
      temporary(std::move(other.temporary)),
      descriptor(other.descriptor),
      errorNumber(other.errorNumber)
{
    // Clearing the source stops its destructor's Discard from removing the file or closing the
    // descriptor now owned here.
    other.temporary.clear();
    other.descriptor = -1;
}

WholeFile& WholeFile::operator=(WholeFile&& other) noexcept
{
    if (this != &other) {
        // This object's own temporary is dropped before it takes the other's.
        Discard();
        target = std::move(other.target);
        temporary = std::move(other.temporary);
        descriptor = other.descriptor;
        errorNumber = other.errorNumber;
        other.temporary.clear();
        other.descriptor = -1;
    }
    return *this;
}

bool WholeFile::Fail(std::string& errorText, int error)
{
    errorNumber = error;
    // The text names the target, not the temporary name.
    errorText = CannotWrite(target, error);
    Discard();
    return false;
}

bool WholeFile::Open(const std::string& path, const std::string& kind, std::string& errorText, Mode mode)
{
    // Shared by all threads and never reset, so two writers in one process never pick the same
    // name.
    static std::atomic<unsigned long> counter{0};
    Discard();
    target = path;
    // Target "/data/app.bin", kind "download", machine "box" and process 4242 give
    // "/data/.app.bin.download-box-4242-", then the counter.
    const std::string stem = (fs::path(FolderOf(path)) / ("." + Stem(fs::path(path).filename().string()))).string() +
                             "." + kind + "-" + ThisMachine() + "-" + std::to_string(::getpid()) + "-";
    // Up to 100 names are tried; only EEXIST moves on to the next counter, any other error ends
    // the attempts.
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        temporary = stem + std::to_string(counter++);
        // Private until it has its mode: the target may be a private file.
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0 && errno != EEXIST) break;
    }
    if (descriptor < 0) {
        const int error = errno;
        temporary.clear();
        return Fail(errorText, error);
    }
    // Registered only after the file exists.
    Register(temporary);
    // A mode failure removes the new temporary through Fail.
    return GiveMode(mode) || Fail(errorText, errno);
}

// A replaced file keeps its mode: a program stays executable, a private file private.
bool WholeFile::GiveMode(Mode mode)
{
    struct stat old;
    // Only a regular target passes its mode on; 07777 keeps the permission, setuid, setgid and
    // sticky bits and drops the file-type bits. Otherwise the umask's mode applies.
    const bool keepsTargets = mode == Mode::ofTarget && ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    return ::fchmod(descriptor, keepsTargets ? old.st_mode & 07777 : NewFileMode()) == 0;
}

bool WholeFile::Write(const void* data, std::size_t size, std::string& errorText)
{
    // Writing after Finish or Discard fails with EBADF and removes any temporary.
    if (descriptor < 0) return Fail(errorText, EBADF);
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t written = ::write(descriptor, bytes + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return Fail(errorText, errno);
        // A write of zero bytes would repeat forever; it is taken as a full disk.
        if (written == 0) return Fail(errorText, ENOSPC);
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool WholeFile::Finish(std::string& errorText)
{
    // A finished temporary (closed, still named) finishes again without error, so Replace and a
    // retried PlaceNew can follow Finish; with neither descriptor nor name it fails.
    if (descriptor < 0) return !temporary.empty() || Fail(errorText, EBADF);
    const int fd = descriptor;
    // Cleared before syncing so Fail's Discard does not close the descriptor a second time.
    descriptor = -1;
    const bool flushed = ::fsync(fd) == 0;
    // Kept before close, which may change errno.
    const int flushError = errno;
    // A failed close may be the first word of a failed write (a network file system's).
    if (::close(fd) != 0) return Fail(errorText, errno);
    if (!flushed) return Fail(errorText, flushError);
    return true;
}

bool WholeFile::Replace(std::string& errorText)
{
    if (!Finish(errorText)) return false;
    // rename replaces an existing target in one step; on failure Fail removes the temporary.
    if (std::rename(temporary.c_str(), target.c_str()) != 0) return Fail(errorText, errno);
    Unregister(temporary);
    temporary.clear();
    return true;
}

bool WholeFile::Replace(std::string& errorText, std::string& flushError)
{
    flushError.clear();
    if (!Replace(errorText)) return false;
    const std::string folder = FolderOf(target);
    // A failed folder flush does not undo the rename: true is still returned and the text is left
    // in flushError.
    if (!FlushFolder(folder)) flushError = "cannot flush the folder " + Quoted(FullPath(folder)) + ": " + std::strerror(errno);
    return true;
}

WholeFile::Placed WholeFile::PlaceNew(const std::string& path, std::string& errorText)
{
    if (!Finish(errorText)) return Placed::failed;
    // A hard link never replaces a file; where the file system has none, a rename that
    // refuses to replace does the same.
    int error = 0;
    // The temporary name is then a second link to the same file, so removing it leaves only path.
    if (::link(temporary.c_str(), path.c_str()) == 0) {
        std::remove(temporary.c_str());
    } else if ((error = errno) != EEXIST) {
        error = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    }
    // The temporary and its registration stay, so the caller can try another path or Discard.
    if (error == EEXIST) return Placed::taken;
    if (error != 0) {
        errorNumber = error;
        errorText = CannotWrite(path, error);
        Discard();
        return Placed::failed;
    }
    Unregister(temporary);
    temporary.clear();
    return Placed::placed;
}

void WholeFile::Discard()
{
    // Closes before removing; with nothing open or named it only resets.
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
    if (temporary.empty()) return;
    std::remove(temporary.c_str());
    Unregister(temporary);
    temporary.clear();
}

bool WriteWholeFile(const std::string& target, const std::string& content, const std::string& kind,
                    std::string& errorText)
{
    WholeFile file;
    // The chain stops at the first failure, which has already removed the temporary.
    return file.Open(target, kind, errorText) && file.Write(content.data(), content.size(), errorText) &&
           file.Replace(errorText);
}

bool WriteWholeFile(const std::string& target, const std::string& content, const std::string& kind,
                    std::string& errorText, std::string& flushError)
{
    WholeFile file;
    return file.Open(target, kind, errorText) && file.Write(content.data(), content.size(), errorText) &&
           file.Replace(errorText, flushError);
}

namespace {

// The parts of a temporary name: ".<stem>.<kind>-[<machine>-]<process>-<n>".
struct TemporaryName {
    std::string stem;
    std::string machine;  // "" for a name of an earlier release, which carried none
    long long process = 0;
};

// False for a name not of exactly that form.
bool ReadTemporaryName(const std::string& fileName, const std::string& kind, TemporaryName& name)
{
    const std::string mark = "." + kind + "-";
    const std::size_t at = fileName.rfind(mark);
    // at < 2 refuses an empty stem; rfind takes the last mark, so a stem containing the mark still
    // parses.
    if (fileName.size() < 2 || fileName[0] != '.' || at == std::string::npos || at < 2) return false;
    const std::string tail = fileName.substr(at + mark.size());
    const std::size_t lastDash = tail.rfind('-');
    // lastDash == 0 would leave the process empty.
    if (lastDash == std::string::npos || lastDash == 0 || !AllDigits(tail.substr(lastDash + 1))) return false;
    const std::size_t processDash = tail.rfind('-', lastDash - 1);
    const std::size_t processStart = processDash == std::string::npos ? 0 : processDash + 1;
    const std::string process = tail.substr(processStart, lastDash - processStart);
    if (!AllDigits(process)) return false;
    if (processDash != std::string::npos) {
        name.machine = tail.substr(0, processDash);
        if (name.machine.empty() || name.machine.size() > kMostMachineBytes ||
            !std::all_of(name.machine.begin(), name.machine.end(), MachineCharacter))
            return false;
    }
    // ".app.bin.download-box-4242-7" with kind "download" gives stem "app.bin", machine "box",
    // process 4242; without "box-" the machine stays "".
    name.stem = fileName.substr(1, at - 1);
    name.process = std::stoll(process);
    return true;
}

// CutOffWrite with the targets' stems; none: any target.
bool CutOffWriteOfStems(const fs::path& path, const std::string& kind, const std::set<std::string>& stems)
{
    const std::string fileName = path.filename().string();
    TemporaryName name;
    if (!ReadTemporaryName(fileName, kind, name)) return false;
    // Stems are compared, not full names, because long targets are cut to 150 bytes in their
    // temporary names.
    if (!stems.empty() && stems.count(name.stem) == 0) return false;
    if (name.machine == ThisMachine()) {
        // A name with this process's id is cut off only when no open WholeFile here carries it,
        // meaning an earlier process with the same id left it.
        if (name.process == ::getpid()) return !WrittenHere(fileName);
        return !ProcessRuns(name.process);
    }
    std::error_code error;
    const auto changed = fs::last_write_time(path, error);
    // A failure reading the time keeps the file.
    return !error && changed < fs::file_time_type::clock::now() - kUntouchedWriteAge;
}

// The stems of targetNames' temporary names, worked out once for a whole folder.
std::set<std::string> Stems(const std::set<std::string>& targetNames)
{
    std::set<std::string> stems;
    for (const std::string& name : targetNames) stems.insert(Stem(name));
    return stems;
}

}  // namespace

bool CutOffWrite(const std::string& path, const std::string& kind, const std::set<std::string>& targetNames)
{
    return CutOffWriteOfStems(path, kind, Stems(targetNames));
}

void RemoveCutOffWrites(const std::string& folder, const std::string& kind, const std::set<std::string>& targetNames)
{
    const std::set<std::string> stems = Stems(targetNames);
    std::error_code error;
    std::vector<fs::path> cutOff;
    // Stops at the first error; paths are collected first and removed afterwards, so the folder
    // does not change while it is walked.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code statusError;
        // symlink_status keeps a symbolic link from being followed; only regular files are
        // considered.
        if (fs::is_regular_file(it->symlink_status(statusError)) && CutOffWriteOfStems(it->path(), kind, stems))
            cutOff.push_back(it->path());
    }
    for (const fs::path& path : cutOff) fs::remove(path, error);
}
