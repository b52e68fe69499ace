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
#include <mutex>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A temporary name stays well inside the 255 bytes a file name may have.
const std::size_t kMostStemBytes = 160;

// The temporary files this process is writing now: a cut-off write of an earlier process
// that had this process's number is told apart from them.
std::mutex openTemporariesLock;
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

std::string FolderOf(const std::string& path)
{
    const fs::path folder = fs::path(path).parent_path();
    return folder.empty() ? "." : folder.string();
}

// The start of a target's name that its temporary names carry, cut on a UTF-8 character.
std::string Stem(const std::string& targetName)
{
    if (targetName.size() <= kMostStemBytes) return targetName;
    std::size_t end = kMostStemBytes;
    while (end > 0 && (static_cast<unsigned char>(targetName[end]) & 0xC0) == 0x80) --end;
    return targetName.substr(0, end);
}

bool AllDigits(const std::string& text)
{
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A process that still runs may be writing its file right now.
bool ProcessRuns(long long id)
{
    if (id <= 0 || id > INT_MAX) return false;
    if (id == ::getpid()) return false;
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

std::string CannotWrite(const std::string& target, int error)
{
    return "cannot write \"" + FullPath(target) + "\": " + std::strerror(error);
}

}  // namespace

bool FlushFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool flushed = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    errno = error;
    return flushed;
}

std::string FullPath(const std::string& path)
{
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    if (error) return path;
    fs::path full;
    for (const auto& step : absolute) {
        if (step != ".") full /= step;
    }
    return full.string();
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
    other.temporary.clear();
    other.descriptor = -1;
}

WholeFile& WholeFile::operator=(WholeFile&& other) noexcept
{
    if (this != &other) {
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
    errorText = CannotWrite(target, error);
    Discard();
    return false;
}

bool WholeFile::Open(const std::string& path, const std::string& kind, std::string& errorText, Mode mode)
{
    static std::atomic<unsigned long> counter{0};
    Discard();
    target = path;
    const std::string stem = (fs::path(FolderOf(path)) / ("." + Stem(fs::path(path).filename().string()))).string() +
                             "." + kind + "-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0; attempt < 100 && descriptor < 0; ++attempt) {
        temporary = stem + std::to_string(counter++);
        descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno != EEXIST) break;
    }
    if (descriptor < 0) {
        const int error = errno;
        temporary.clear();
        return Fail(errorText, error);
    }
    Register(temporary);
    // A replaced file keeps its mode: a program stays executable, a private file private.
    struct stat old;
    if (mode == Mode::ofTarget && ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(descriptor, old.st_mode & 07777) != 0)
        return Fail(errorText, errno);
    return true;
}

bool WholeFile::Write(const void* data, std::size_t size, std::string& errorText)
{
    if (descriptor < 0) return Fail(errorText, EBADF);
    const char* bytes = static_cast<const char*>(data);
    for (std::size_t done = 0; done < size;) {
        const ssize_t written = ::write(descriptor, bytes + done, size - done);
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return Fail(errorText, errno);
        if (written == 0) return Fail(errorText, ENOSPC);
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool WholeFile::Finish(std::string& errorText)
{
    if (descriptor < 0) return !temporary.empty() || Fail(errorText, EBADF);
    const int fd = descriptor;
    descriptor = -1;
    const bool flushed = ::fsync(fd) == 0;
    const int flushError = errno;
    // A failed close may be the first word of a failed write (a network file system's).
    if (::close(fd) != 0) return Fail(errorText, errno);
    if (!flushed) return Fail(errorText, flushError);
    return true;
}

bool WholeFile::Replace(std::string& errorText, bool flushFolder)
{
    if (!Finish(errorText)) return false;
    if (std::rename(temporary.c_str(), target.c_str()) != 0) return Fail(errorText, errno);
    Unregister(temporary);
    temporary.clear();
    if (flushFolder && !FlushFolder(FolderOf(target))) {
        errorNumber = errno;
        errorText = CannotWrite(target, errorNumber);
        return false;
    }
    return true;
}

WholeFile::Placed WholeFile::PlaceNew(const std::string& path, std::string& errorText)
{
    if (!Finish(errorText)) return Placed::failed;
    // A hard link never replaces a file; where the file system has none, a rename that
    // refuses to replace does the same.
    int error = 0;
    if (::link(temporary.c_str(), path.c_str()) == 0) {
        std::remove(temporary.c_str());
    } else if ((error = errno) != EEXIST) {
        error = ::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    }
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
    if (descriptor >= 0) ::close(descriptor);
    descriptor = -1;
    if (temporary.empty()) return;
    std::remove(temporary.c_str());
    Unregister(temporary);
    temporary.clear();
}

bool WriteWholeFile(const std::string& target, const std::string& content, const std::string& kind,
                    std::string& errorText, bool flushFolder)
{
    WholeFile file;
    return file.Open(target, kind, errorText) && file.Write(content.data(), content.size(), errorText) &&
           file.Replace(errorText, flushFolder);
}

namespace {

// The stems of targetNames' temporary names, worked out once for a whole folder.
std::set<std::string> Stems(const std::set<std::string>& targetNames)
{
    std::set<std::string> stems;
    for (const std::string& name : targetNames) stems.insert(Stem(name));
    return stems;
}

// CutOffWrite with the targets' stems; none: any target.
bool CutOffWriteOfStems(const std::string& fileName, const std::string& kind, const std::set<std::string>& stems)
{
    const std::string mark = "." + kind + "-";
    const std::size_t at = fileName.rfind(mark);
    if (fileName.size() < 2 || fileName[0] != '.' || at == std::string::npos || at < 2) return false;
    const std::string numbers = fileName.substr(at + mark.size());
    const std::size_t dash = numbers.find('-');
    if (dash == std::string::npos || !AllDigits(numbers.substr(0, dash)) || !AllDigits(numbers.substr(dash + 1)))
        return false;
    if (!stems.empty() && stems.count(fileName.substr(1, at - 1)) == 0) return false;
    if (WrittenHere(fileName)) return false;
    return !ProcessRuns(std::stoll(numbers.substr(0, dash)));
}

}  // namespace

bool CutOffWrite(const std::string& fileName, const std::string& kind, const std::set<std::string>& targetNames)
{
    return CutOffWriteOfStems(fileName, kind, Stems(targetNames));
}

void RemoveCutOffWrites(const std::string& folder, const std::string& kind, const std::set<std::string>& targetNames)
{
    const std::set<std::string> stems = Stems(targetNames);
    RemoveLeftovers(folder, [&](const fs::directory_entry& entry) {
        return CutOffWriteOfStems(entry.path().filename().string(), kind, stems);
    });
}

void RemoveLeftovers(const std::string& folder, const std::function<bool(const fs::directory_entry&)>& leftover)
{
    std::error_code error;
    std::vector<fs::path> leftovers;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code statusError;
        if (leftover(*it) && fs::is_regular_file(it->symlink_status(statusError))) leftovers.push_back(it->path());
    }
    for (const fs::path& path : leftovers) fs::remove(path, error);
}
