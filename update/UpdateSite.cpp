#include "update/UpdateSite.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>
#include <utility>

namespace {

const char* const builtInAddress = "https://updates.corvane.example/app-store/corvane/";
const char* const downloadMark = ".download-";
// libcurl may end a transfer a few milliseconds before the time limit it was given, so the
// last moments of a deadline count as passed, and no transfer starts in them (nor with a
// limit of 0, which libcurl reads as none).
const long deadlineMarginMilliseconds = 100;

std::string EnvironmentSetting(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

CURL* Curl(void* handle)
{
    return static_cast<CURL*>(handle);
}

std::string SystemError(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

std::filesystem::path FolderOf(const std::filesystem::path& target)
{
    const std::filesystem::path folder = target.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

// "." + target name + ".download-" + process id + "-" + counter, beside the target.
std::string DownloadPrefix(const std::filesystem::path& target)
{
    return "." + target.filename().string() + downloadMark;
}

bool IsDownloadName(const std::string& name, const std::string& prefix)
{
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    const std::string rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    const auto digits = [](const std::string& text) {
        return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return dash != std::string::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1));
}

std::string SizeText(long long bytes)
{
    if (bytes % (1LL << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// The body's target: bytes past the limit are refused, so that a body that never ends, with
// or without an announced length, fills neither the disk nor memory.
struct BodySink {
    FILE* file = nullptr;
    long long limit = 0;
    long long written = 0;
    bool overLimit = false;
};

extern "C" std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* target)
{
    BodySink& sink = *static_cast<BodySink*>(target);
    const std::size_t bytes = size * count;
    if (static_cast<long long>(bytes) > sink.limit - sink.written) {
        sink.overLimit = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    const std::size_t done = std::fwrite(data, 1, bytes, sink.file);
    sink.written += static_cast<long long>(done);
    return done;
}

// The body is written here first; only a complete download is moved onto the target,
// so a failed or interrupted one never leaves a truncated file under the target's name.
class TemporaryFile {
public:
    ~TemporaryFile()
    {
        if (file) std::fclose(file);
        if (!path.empty()) std::remove(path.c_str());
    }

    // Opens a new file in the target's folder for binary writing, with the permissions
    // of the file it will replace (a replaced program stays executable).
    bool Open(const std::filesystem::path& target, std::string& errorText)
    {
        static std::atomic<unsigned> counter{0};
        const std::string stem = (FolderOf(target) / DownloadPrefix(target)).string() + std::to_string(getpid()) + "-";
        int fd = -1;
        for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
            path = stem + std::to_string(counter++);
            fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) break;
        }
        if (fd < 0) {
            errorText = SystemError("cannot create a file beside " + target.string(), errno);
            path.clear();
            return false;
        }
        struct stat old;
        if (stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) && fchmod(fd, old.st_mode & 07777) != 0) {
            errorText = SystemError("cannot set the permissions of " + path, errno);
            close(fd);
            return false;
        }
        file = fdopen(fd, "wb");
        if (!file) {
            errorText = SystemError("cannot open " + path, errno);
            close(fd);
            return false;
        }
        return true;
    }

    FILE* File() const { return file; }

    // Flushes the body to disk before the move, so that the file under the target's name
    // is whole even after a power loss.
    bool Close(std::string& errorText)
    {
        FILE* f = file;
        file = nullptr;
        const bool written = std::fflush(f) == 0 && fsync(fileno(f)) == 0;
        const int error = errno;
        if (std::fclose(f) != 0 || !written) {
            errorText = SystemError("cannot write " + path, written ? errno : error);
            return false;
        }
        return true;
    }

    // Gives up ownership of the closed file.
    std::string Release()
    {
        std::string released;
        released.swap(path);
        return released;
    }

private:
    std::string path;
    FILE* file = nullptr;
};

}  // namespace

std::string UpdateSiteAddress()
{
    const std::string address = EnvironmentSetting("CORVANE_UPDATE_URL");
    return address.empty() ? builtInAddress : address;
}

std::string UpdateSiteCaBundle()
{
    return EnvironmentSetting("CORVANE_CA_BUNDLE");
}

TransferLimits SmallFileLimits()
{
    return TransferLimits{};
}

TransferLimits ProgramFileLimits()
{
    TransferLimits limits;
    limits.totalSeconds = 600;
    limits.maxBytes = 256LL << 20;
    return limits;
}

PendingDownload::~PendingDownload()
{
    Discard();
}

PendingDownload::PendingDownload(PendingDownload&& other) noexcept
    : path(std::move(other.path)), target(std::move(other.target))
{
    other.path.clear();
}

PendingDownload& PendingDownload::operator=(PendingDownload&& other) noexcept
{
    if (this != &other) {
        Discard();
        path = std::move(other.path);
        target = std::move(other.target);
        other.path.clear();
    }
    return *this;
}

bool PendingDownload::Place(std::string& errorText)
{
    if (path.empty()) {
        errorText = "nothing downloaded for " + target;
        return false;
    }
    if (std::rename(path.c_str(), target.c_str()) != 0) {
        errorText = SystemError("cannot replace " + target, errno);
        return false;
    }
    path.clear();
    return true;
}

void PendingDownload::Discard()
{
    if (!path.empty()) std::remove(path.c_str());
    path.clear();
}

void RemoveUnfinishedDownloads(const std::string& destPath)
{
    const std::filesystem::path target(destPath);
    if (!target.has_filename()) return;
    const std::string prefix = DownloadPrefix(target);
    std::error_code ec;
    std::vector<std::filesystem::path> leftovers;
    for (std::filesystem::directory_iterator it(FolderOf(target), ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statusError;
        if (IsDownloadName(it->path().filename().string(), prefix) &&
            std::filesystem::is_regular_file(it->symlink_status(statusError)))
            leftovers.push_back(it->path());
    }
    for (const auto& path : leftovers) std::filesystem::remove(path, ec);
}

SiteConnection::SiteConnection(const TransferLimits& limits)
    : totalMilliseconds(limits.totalSeconds * 1000), maxBytes(limits.maxBytes)
{
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return;
    globalReady = true;
    CURL* curl = curl_easy_init();
    if (!curl) return;

    // Certificate and host-name checks are libcurl's defaults; they are set here once more
    // so that no later change can weaken them. Only HTTPS is spoken, and a redirect is
    // answered by the caller as a failure, never followed.
    bool ready = curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
                 // An announced length over the limit is refused before the body comes.
                 curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes)) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteBody) == CURLE_OK;
    // The named bundle is the only trust: CURLOPT_CAINFO replaces libcurl's bundle file, and
    // the certificate folder, which libcurl would consult as well, is switched off.
    const std::string caBundle = UpdateSiteCaBundle();
    if (ready && !caBundle.empty())
        ready = curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str()) == CURLE_OK &&
                curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    if (!ready) {
        curl_easy_cleanup(curl);
        return;
    }
    handle = curl;
}

SiteConnection::~SiteConnection()
{
    if (handle) curl_easy_cleanup(Curl(handle));
    if (globalReady) curl_global_cleanup();
}

bool SiteConnection::Valid() const
{
    return handle != nullptr;
}

void SiteConnection::SetDeadline(std::chrono::steady_clock::time_point deadline)
{
    hasDeadline = true;
    this->deadline = deadline;
}

long SiteConnection::MillisecondsLeft() const
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
}

bool SiteConnection::DeadlinePassed() const
{
    return hasDeadline && MillisecondsLeft() < deadlineMarginMilliseconds;
}

SiteConnection::Result SiteConnection::Fetch(const std::string& url, const std::string& destPath,
                                             std::string& errorText)
{
    PendingDownload download;
    const Result result = Download(url, destPath, errorText, download);
    if (result != Result::ok) return result;
    return download.Place(errorText) ? Result::ok : Result::openFailed;
}

SiteConnection::Result SiteConnection::Download(const std::string& url, const std::string& destPath,
                                                std::string& errorText, PendingDownload& download)
{
    errorText.clear();
    download.Discard();
    if (!handle) {
        errorText = curl_easy_strerror(CURLE_FAILED_INIT);
        return Result::transferFailed;
    }
    const std::filesystem::path target(destPath);
    std::error_code ec;
    if (!target.has_filename() || std::filesystem::is_directory(target, ec)) {
        errorText = destPath + " is not a file name";
        return Result::openFailed;
    }
    long timeLeftMilliseconds = totalMilliseconds;
    if (hasDeadline) {
        const long left = MillisecondsLeft();
        if (left < deadlineMarginMilliseconds) {
            errorText = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
            return Result::transferFailed;
        }
        timeLeftMilliseconds = std::min(timeLeftMilliseconds, left);
    }
    TemporaryFile body;
    if (!body.Open(target, errorText)) return Result::openFailed;

    CURL* curl = Curl(handle);
    BodySink sink;
    sink.file = body.File();
    sink.limit = maxBytes;
    CURLcode code = curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeLeftMilliseconds);
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (code == CURLE_OK) code = curl_easy_perform(curl);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    if (sink.overLimit || code == CURLE_FILESIZE_EXCEEDED) {
        errorText = url + " is larger than the limit of " + SizeText(maxBytes) + " for this file; it was not kept";
        return Result::transferFailed;
    }
    if (code != CURLE_OK) {
        errorText = curl_easy_strerror(code);
        return Result::transferFailed;
    }
    long status = 0;
    code = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        errorText = curl_easy_strerror(code);
        return Result::transferFailed;
    }
    if (status >= 300 && status < 400) {
        errorText = "Redirect refused (HTTP status " + std::to_string(status) + ")";
        return Result::transferFailed;
    }
    if (status < 200 || status >= 300) {
        errorText = "Unexpected HTTP status " + std::to_string(status);
        return Result::transferFailed;
    }

    if (!body.Close(errorText)) return Result::openFailed;
    download.path = body.Release();
    download.target = destPath;
    return Result::ok;
}
