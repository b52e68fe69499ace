#include "update/UpdateRecords.h"

#include "update/UpdateSite.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace fs = std::filesystem;

const char* const kLeftoverRecord = "update_leftovers.txt";
const char* const kUpdateJournal = "update_journal.txt";
const char* const kInstalledRecord = "update_installed.txt";
const char* const kJournalLock = "update_journal.lock";
const char* const kSideCopyPrefix = "_old_";
const std::chrono::seconds kUpdateBudget{120};

namespace {

// The records' temporary files: WholeFile's kind.
const char* const recordKind = "record";

bool BeginsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsInside(const fs::path& path, const fs::path& folder)
{
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// "<number> <name>": the number of a side copy and its file.
bool SplitNumbered(const std::string& text, unsigned& number, std::string& name)
{
    const std::size_t blank = text.find(' ');
    if (blank == 0 || blank == std::string::npos || blank > 9) return false;
    if (!std::all_of(text.begin(), text.begin() + static_cast<long>(blank), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    number = static_cast<unsigned>(std::stoul(text.substr(0, blank)));
    name = text.substr(blank + 1);
    return true;
}

// A side copy the updater can have made: both names plain and inside the folder.
bool ValidSideCopy(const std::string& name, unsigned number)
{
    return Recordable(name) && !IsRecordName(name) && Recordable(SideCopyName(name, number)) &&
           FolderInside(name) && FolderInside(SideCopyName(name, number));
}

// The lines of a record; false when there is no regular file of that name. Only a regular
// file is read: a pipe would block the opening, a device might never end.
bool ReadLines(const char* file, std::vector<std::string>& lines)
{
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(file, ec))) return false;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return true;
}

// Replaces file with text, flushed with its folder, so that neither a kill nor a power loss
// leaves half a record. A record in place whose folder could not be flushed is named in warnings.
bool WriteRecord(const char* file, const std::string& text, std::string& errorText, UpdateWarnings& warnings)
{
    std::string flushError;
    const bool inPlace = WriteWholeFile(file, text, recordKind, errorText, flushError);
    if (!flushError.empty()) warnings.push_back(Quoted(FullPath(file)) + " may not be on the disk: " + flushError);
    return inPlace;
}

bool RemoveRecord(const char* file, std::string& errorText)
{
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) errorText = "cannot remove " + Quoted(FullPath(file)) + ": " + ec.message();
    return !ec;
}

}  // namespace

// The manifest's names are written for any system, so both separators count and a
// drive ("C:") is a root like "/". A NUL would cut the name short where the system reads it.
bool LeavesProgramFolder(const std::string& name)
{
    if (name.find('\0') != std::string::npos) return true;
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find_first_of("/\\", start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
            return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

bool OneLine(const std::string& text)
{
    return !text.empty() && text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool Recordable(const std::string& name)
{
    return OneLine(name) && !LeavesProgramFolder(name);
}

bool IsRecordName(const std::string& name)
{
    const fs::path normal = fs::path(name).lexically_normal();
    return normal == kLeftoverRecord || normal == kUpdateJournal || normal == kInstalledRecord || normal == kJournalLock;
}

bool FolderInside(const std::string& path)
{
    std::error_code ec;
    const fs::path workingFolder = fs::current_path(ec);
    if (ec) return false;
    const fs::path programFolder = fs::canonical(workingFolder, ec);
    if (ec) return false;
    const fs::path folder = fs::weakly_canonical(programFolder / fs::path(path).parent_path(), ec);
    return !ec && IsInside(folder, programFolder);
}

std::string SideCopyName(const std::string& name, unsigned number)
{
    return kSideCopyPrefix + (number == 0 ? std::string() : std::to_string(number) + "_") + name;
}

// "old _old_<name>" for a plain side copy, "old <number> <name>" for a numbered one, and
// "new <name>" for a download.
Leftovers ReadLeftovers()
{
    Leftovers record;
    std::vector<std::string> lines;
    ReadLines(kLeftoverRecord, lines);
    std::set<std::string> sidePaths;
    std::set<std::string> downloads;
    for (const std::string& line : lines) {
        const std::string kind = line.substr(0, 4);
        const std::string rest = line.size() > 4 ? line.substr(4) : std::string();
        // A line the updater cannot have written is ignored, never acted on.
        if (kind == "old ") {
            SideCopy copy;
            if (BeginsWith(rest, kSideCopyPrefix))
                copy.name = rest.substr(std::string(kSideCopyPrefix).size());
            else if (!SplitNumbered(rest, copy.number, copy.name) || copy.number == 0)
                continue;
            if (Recordable(copy.name) && Recordable(copy.Path()) && sidePaths.insert(copy.Path()).second)
                record.sideCopies.push_back(copy);
        } else if (kind == "new " && Recordable(rest) && downloads.insert(rest).second) {
            record.downloads.push_back(rest);
        }
    }
    return record;
}

bool WriteLeftovers(const Leftovers& record, std::string& errorText, UpdateWarnings& warnings)
{
    if (record.sideCopies.empty() && record.downloads.empty()) return RemoveRecord(kLeftoverRecord, errorText);
    std::string text;
    for (const SideCopy& copy : record.sideCopies)
        text += copy.number == 0 ? "old " + copy.Path() + "\n" : "old " + std::to_string(copy.number) + " " + copy.name + "\n";
    for (const std::string& name : record.downloads) text += "new " + name + "\n";
    return WriteRecord(kLeftoverRecord, text, errorText, warnings);
}

// What cannot be removed now (still in use by the process that relaunched us, or
// protected) stays recorded for a later start.
void RemoveLeftovers(UpdateWarnings& warnings)
{
    std::error_code ec;
    Leftovers record = ReadLeftovers();
    std::vector<std::string> downloads;
    for (const auto& name : record.downloads)
        if (FolderInside(name)) downloads.push_back(name);
    RemoveUnfinishedDownloads(downloads);
    record.downloads.clear();
    std::vector<SideCopy> remaining;
    for (const SideCopy& copy : record.sideCopies) {
        const std::string path = copy.Path();
        std::error_code statusError;
        const fs::file_status status = fs::symlink_status(path, statusError);
        if (statusError || !fs::exists(status)) continue;
        // Folders are never removed, and nothing is reached through a link leading out.
        if (fs::is_directory(status) || !FolderInside(path)) continue;
        // A side copy whose file is missing is that file's only copy.
        std::error_code originalError;
        if (!fs::exists(fs::symlink_status(copy.name, originalError))) {
            remaining.push_back(copy);
            continue;
        }
        if (!fs::remove(path, ec)) remaining.push_back(copy);
    }
    record.sideCopies = remaining;
    std::string error;
    if (!WriteLeftovers(record, error, warnings))
        warnings.push_back("what the last update left cannot be recorded for a later start: " + error);
}

// First line the state; then "version <text>", "folder <path>", "add <name>" and
// "replace <number> <name>".
bool WriteJournal(const UpdateJournal& journal, std::string& errorText, UpdateWarnings& warnings)
{
    static const char* const states[] = {"prepared", "swapping", "done"};
    std::string text = std::string(states[static_cast<int>(journal.state)]) + "\n";
    if (OneLine(journal.version)) text += "version " + journal.version + "\n";
    for (const std::string& folder : journal.folders) text += "folder " + folder + "\n";
    for (const UpdateJournal::Entry& entry : journal.files)
        text += entry.replaces ? "replace " + std::to_string(entry.sideNumber) + " " + entry.name + "\n"
                               : "add " + entry.name + "\n";
    return WriteRecord(kUpdateJournal, text, errorText, warnings);
}

bool ClearJournal(std::string& errorText)
{
    return RemoveRecord(kUpdateJournal, errorText);
}

bool JournalPending()
{
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(kUpdateJournal, ec));
}

namespace {

// False for a journal the updater cannot have written; its lines that the updater cannot
// have written are left out.
bool ReadJournal(UpdateJournal& journal)
{
    std::vector<std::string> lines;
    if (!ReadLines(kUpdateJournal, lines) || lines.empty()) return false;
    if (lines[0] == "prepared")
        journal.state = UpdateJournal::State::prepared;
    else if (lines[0] == "swapping")
        journal.state = UpdateJournal::State::swapping;
    else if (lines[0] == "done")
        journal.state = UpdateJournal::State::done;
    else
        return false;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        UpdateJournal::Entry entry;
        if (BeginsWith(line, "version ")) {
            journal.version = line.substr(8);
        } else if (BeginsWith(line, "folder ")) {
            const std::string folder = line.substr(7);
            if (Recordable(folder) && FolderInside(folder)) journal.folders.push_back(folder);
        } else if (BeginsWith(line, "add ")) {
            entry.name = line.substr(4);
            if (Recordable(entry.name) && !IsRecordName(entry.name) && FolderInside(entry.name))
                journal.files.push_back(entry);
        } else if (BeginsWith(line, "replace ")) {
            entry.replaces = true;
            if (SplitNumbered(line.substr(8), entry.sideNumber, entry.name) && ValidSideCopy(entry.name, entry.sideNumber))
                journal.files.push_back(entry);
        }
    }
    return true;
}

}  // namespace

std::vector<NotPutBack> RollBack(const UpdateJournal& journal)
{
    std::vector<NotPutBack> failures;
    // Before the swap began no file was moved: only downloads and folders are left.
    if (journal.state != UpdateJournal::State::prepared) {
        for (auto it = journal.files.rbegin(); it != journal.files.rend(); ++it) {
            std::error_code statusError;
            std::error_code ec;
            if (it->replaces) {
                const std::string side = it->SideCopyPath();
                const fs::file_status status = fs::symlink_status(side, statusError);
                // No side copy: the file was not moved yet, or was put back already.
                if (fs::exists(status) && !fs::is_directory(status)) fs::rename(side, it->name, ec);
            } else if (fs::is_regular_file(fs::symlink_status(it->name, statusError))) {
                fs::remove(it->name, ec);
            }
            if (ec) failures.push_back({it->name, ec.message()});
        }
    }
    std::vector<std::string> downloads;
    for (const UpdateJournal::Entry& entry : journal.files)
        if (FolderInside(entry.name)) downloads.push_back(entry.name);
    RemoveUnfinishedDownloads(downloads);
    for (auto it = journal.folders.rbegin(); it != journal.folders.rend(); ++it) {
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(*it, ec))) fs::remove(*it, ec);  // only when empty
    }
    return failures;
}

std::string NotPutBackText(const std::vector<NotPutBack>& notPutBack)
{
    std::string text;
    for (const NotPutBack& file : notPutBack) text += "; could not put back " + Quoted(file.name) + ": " + file.reason;
    return text;
}

std::vector<NotPutBack> RecoverInterruptedUpdate(UpdateWarnings& warnings)
{
    RemoveCutOffWrites(".", recordKind, {kLeftoverRecord, kUpdateJournal, kInstalledRecord});
    if (!JournalPending()) return {};
    UpdateJournal journal;
    if (ReadJournal(journal)) {
        if (journal.state != UpdateJournal::State::done) {
            std::vector<NotPutBack> notPutBack = RollBack(journal);
            if (!notPutBack.empty()) return notPutBack;
        } else if (!journal.version.empty()) {
            RecordInstalledVersion(journal.version, warnings);
        }
    }
    std::string error;
    if (!ClearJournal(error)) warnings.push_back("the journal of the last update stays: " + error);
    return {};
}

std::string UndoNotFinishedText(const std::vector<NotPutBack>& notPutBack)
{
    std::string text = "Corvane Error: an update of the program was cut off, and undoing it could not finish. "
                       "These files could not be put back:\n";
    for (const NotPutBack& file : notPutBack) text += Quoted(FullPath(file.name)) + ": " + file.reason + "\n";
    return text + "The program folder may hold parts of two versions, so the program does not start. " +
           Quoted(FullPath(kUpdateJournal)) +
           " lists the update and is kept. Move away what stands in the place of these files (or put them back "
           "from a copy of the program), then start the program again to finish the undo.";
}

std::string InstalledVersion()
{
    std::vector<std::string> lines;
    if (!ReadLines(kInstalledRecord, lines) || lines.empty()) return "";
    return lines[0];
}

void RecordInstalledVersion(const std::string& version, UpdateWarnings& warnings)
{
    std::string error = "the version text cannot be written on one line";
    if (!OneLine(version) || !WriteRecord(kInstalledRecord, version + "\n", error, warnings))
        warnings.push_back("the version the update installed (" + version + ") cannot be recorded, so a later "
                           "start cannot tell whether the update took: " + error);
}

void ClearInstalledVersion(UpdateWarnings& warnings)
{
    std::string error;
    if (!RemoveRecord(kInstalledRecord, error))
        warnings.push_back("the record of the installed version stays: " + error);
}

JournalLock::~JournalLock()
{
    Release();
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string CannotLock(const std::string& doing, int error)
{
    return "cannot " + doing + " " + Quoted(FullPath(kJournalLock)) + ": " + std::strerror(error);
}

// The lock file, made readable and writable for all whatever the umask, so that every user who
// may change the folder can open it; opened read-only where it cannot be written (one made by
// an earlier release with the umask's mode): flock needs neither. -1, with errorText, when it
// cannot be opened at all.
int OpenLockFile(std::string& errorText)
{
    int fd = ::open(kJournalLock, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::fchmod(fd, 0666);
        return fd;
    }
    fd = ::open(kJournalLock, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fd = ::open(kJournalLock, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) errorText = CannotLock("open", errno);
    return fd;
}

// Locks fd, waiting until deadline at the most.
JournalLock::Taken Lock(int fd, std::chrono::steady_clock::time_point deadline, std::string& errorText)
{
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        if (error != EWOULDBLOCK) {
            errorText = CannotLock("lock", error);
            return JournalLock::Taken::unavailable;
        }
        if (std::chrono::steady_clock::now() >= deadline) return JournalLock::Taken::busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return JournalLock::Taken::held;
}

}  // namespace

JournalLock::Taken JournalLock::Take(std::chrono::steady_clock::time_point deadline, std::string& errorText)
{
    Release();
    // A folder this process cannot change holds nothing it may undo, clean up or update.
    if (::access(".", W_OK) != 0) {
        errorText = "the program folder " + Quoted(FullPath(".")) + " cannot be changed: " + std::strerror(errno);
        return Taken::readOnly;
    }
    for (;;) {
        const int fd = OpenLockFile(errorText);
        if (fd < 0) return Taken::unavailable;
        const Taken taken = Lock(fd, deadline, errorText);
        if (taken != Taken::held) {
            ::close(fd);
            return taken;
        }
        // An earlier release removed the file as it let go: a lock on a removed file is none.
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd, &locked) == 0 && ::lstat(kJournalLock, &named) == 0 && SameFile(locked, named)) {
            descriptor = fd;
            return Taken::held;
        }
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline) return Taken::busy;
    }
}

void JournalLock::Release()
{
    if (descriptor < 0) return;
    ::close(descriptor);
    descriptor = -1;
}

std::string LockNotTakenText(JournalLock::Taken taken, const std::string& errorText, std::chrono::seconds waited)
{
    const std::string skipped = "this start runs no undo, no clean-up and no update step, and goes on with the "
                                "program as it is";
    switch (taken) {
    case JournalLock::Taken::busy:
        return "Updater Warning: another instance of the program holds the lock " + Quoted(FullPath(kJournalLock)) +
               " on the program folder; after waiting " + std::to_string(waited.count()) + " s for it, " + skipped;
    case JournalLock::Taken::readOnly:
        return "Updater Warning: " + errorText + "; " + skipped;
    default:
        return "Updater Warning: " + errorText + "; another instance may be changing the program folder, so " +
               skipped;
    }
}
