/*
 * Fetches files from the update site over HTTPS through one reused libcurl easy handle, writing
 * each body into a WholeFile temporary beside its target. SiteConnection's constructor fixes the
 * verification, protocol, time and size options once. Download then sets the per-transfer time
 * limit, URL and a BodySink, runs the transfer and turns the outcome into a Result with errorText.
 * A successful Download moves the WholeFile into a PendingDownload, which Place renames onto the
 * target or Discard removes; Fetch chains the two. RemoveUnfinishedDownloads groups target paths
 * by folder and lets RemoveCutOffWrites clear leftover temporaries of this kind.
 */
#include "update/UpdateSite.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

const char* const builtInAddress = "https://updates.corvane.example/app-store/corvane/";
// The kind string carried inside temporary names; Download's Open and RemoveCutOffWrites must use
// the same value, or leftover downloads would no longer be recognised.
const char* const downloadKind = "download";
// libcurl may end a transfer a few milliseconds before the time limit it was given, so the
// last moments of a deadline count as passed, and no transfer starts in them (nor with a
// limit of 0, which libcurl reads as none).
const long deadlineMarginMilliseconds = 100;

// An unset variable and an empty one both give "", which the callers read as not set.
std::string EnvironmentSetting(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The handle is stored as void* so the header needs no libcurl include; this is the one cast back.
CURL* Curl(void* handle)
{
    return static_cast<CURL*>(handle);
}

// Picks the largest unit that divides bytes exactly: 268435456 gives "256 MiB", 3072 gives "3
// KiB", 1500 gives "1500 bytes".
std::string SizeText(long long bytes)
{
    if (bytes % (1LL << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

// The body's target: bytes past the limit are refused, so that a body that never ends, with
// or without an announced length, fills neither the disk nor memory.
struct BodySink {
    WholeFile* file = nullptr;
    long long limit = 0;
    // Counts only bytes the file accepted, so limit - written is the room left.
    long long written = 0;
    // Lets Download tell a size refusal from a failed write, since both make libcurl stop with the
    // same write error.
    bool overLimit = false;
    std::string writeError;
};

// libcurl's write callback; returning fewer bytes than offered stops the transfer.
extern "C" std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* target)
{
    BodySink& sink = *static_cast<BodySink*>(target);
    const std::size_t bytes = size * count;
    // With a 1 MiB limit and 1048000 bytes written, 576 remain, so a 1000-byte chunk is refused
    // whole and none of it is written.
    if (static_cast<long long>(bytes) > sink.limit - sink.written) {
        sink.overLimit = true;
        return 0;  // libcurl ends the transfer with a write error
    }
    // A failed Write has already removed the temporary file through WholeFile::Fail and filled
    // writeError.
    if (!sink.file->Write(data, bytes, sink.writeError)) return 0;
    sink.written += static_cast<long long>(bytes);
    return bytes;
}

}  // namespace

std::string UpdateSiteAddress()
{
    const std::string address = EnvironmentSetting("CORVANE_UPDATE_URL");
    // An empty setting falls back to the built-in address, so the variable set to "" cannot blank
    // it.
    return address.empty() ? builtInAddress : address;
}

std::string UpdateSiteCaBundle()
{
    return EnvironmentSetting("CORVANE_CA_BUNDLE");
}

TransferLimits SmallFileLimits()
{
    // The TransferLimits defaults: 30 s to connect, 60 s in all, 1 MiB.
    return TransferLimits{};
}

TransferLimits ProgramFileLimits()
{
    // Only the total time and the size grow; the connect and low-speed limits keep their defaults.
    TransferLimits limits;
    limits.totalSeconds = 600;
    limits.maxBytes = 256LL << 20;
    return limits;
}

const std::string& PendingDownload::Path() const
{
    return file.TemporaryPath();
}

bool PendingDownload::Place(std::string& errorText)
{
    // An empty temporary means no successful Download was handed over, or it was already placed or
    // discarded; checked here so the text names the target rather than the bad-descriptor text
    // Finish would give.
    if (file.TemporaryPath().empty()) {
        errorText = "nothing downloaded for " + file.Target();
        return false;
    }
    // Replace flushes, closes and renames; when it fails, WholeFile::Fail removes the temporary.
    return file.Replace(errorText);
}

void PendingDownload::Discard()
{
    file.Discard();
}

void RemoveUnfinishedDownloads(const std::string& destPath)
{
    RemoveUnfinishedDownloads(std::vector<std::string>{destPath});
}

void RemoveUnfinishedDownloads(const std::vector<std::string>& destPaths)
{
    // Grouping by folder lists each folder once however many targets share it.
    std::map<std::filesystem::path, std::set<std::string>> namesByFolder;
    for (const std::string& destPath : destPaths) {
        const std::filesystem::path target(destPath);
        // A path ending in a separator names no file and is skipped; a bare name such as "x.bin"
        // is looked for in ".".
        if (!target.has_filename()) continue;
        const std::filesystem::path folder = target.parent_path();
        namesByFolder[folder.empty() ? std::filesystem::path(".") : folder].insert(target.filename().string());
    }
    for (const auto& [folder, names] : namesByFolder) RemoveCutOffWrites(folder.string(), downloadKind, names);
}

SiteConnection::SiteConnection(const TransferLimits& limits)
    : totalMilliseconds(limits.totalSeconds * 1000), maxBytes(limits.maxBytes)
{
    // On failure neither flag nor handle is set, so the destructor does nothing and Valid is
    // false.
    if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) return;
    // Recorded before the easy handle is made, so the destructor balances curl_global_init even
    // when no handle follows.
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
    // The CA options are only touched when a bundle is named; otherwise libcurl's default trust
    // applies.
    if (ready && !caBundle.empty())
        ready = curl_easy_setopt(curl, CURLOPT_CAINFO, caBundle.c_str()) == CURLE_OK &&
                curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr) == CURLE_OK;
    // An option libcurl refuses leaves the connection invalid rather than running transfers with
    // that option missing.
    if (!ready) {
        curl_easy_cleanup(curl);
        return;
    }
    // Set only once every option took, which is what Valid reports.
    handle = curl;
}

SiteConnection::~SiteConnection()
{
    // The easy handle is released before the global state it depends on.
    if (handle) curl_easy_cleanup(Curl(handle));
    if (globalReady) curl_global_cleanup();
}

bool SiteConnection::Valid() const
{
    return handle != nullptr;
}

void SiteConnection::SetDeadline(std::chrono::steady_clock::time_point deadline)
{
    // A later call moves the deadline; nothing unsets it.
    hasDeadline = true;
    this->deadline = deadline;
}

long SiteConnection::MillisecondsLeft() const
{
    // Negative once the deadline is past; only read when hasDeadline is set, since deadline
    // otherwise holds the clock's epoch.
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
}

bool SiteConnection::DeadlinePassed() const
{
    // With the 100 ms margin, 99 ms left already counts as passed, matching Download's refusal to
    // start a transfer.
    return hasDeadline && MillisecondsLeft() < deadlineMarginMilliseconds;
}

SiteConnection::Result SiteConnection::Fetch(const std::string& url, const std::string& destPath,
                                             std::string& errorText)
{
    // Local, so on any failure of Download or Place its destructor leaves no temporary file.
    PendingDownload download;
    const Result result = Download(url, destPath, errorText, download);
    if (result != Result::ok) return result;
    // A failed move is a file-side failure, hence openFailed.
    return download.Place(errorText) ? Result::ok : Result::openFailed;
}

SiteConnection::Result SiteConnection::Download(const std::string& url, const std::string& destPath,
                                                std::string& errorText, PendingDownload& download)
{
    errorText.clear();
    // Dropping what the caller's object still held means a failure always leaves download empty.
    download.Discard();
    if (!handle) {
        errorText = curl_easy_strerror(CURLE_FAILED_INIT);
        return Result::transferFailed;
    }
    const std::filesystem::path target(destPath);
    std::error_code ec;
    // A folder or a name ending in a separator is refused before any temporary exists; the
    // error_code keeps is_directory from throwing.
    if (!target.has_filename() || std::filesystem::is_directory(target, ec)) {
        errorText = destPath + " is not a file name";
        return Result::openFailed;
    }
    // With the 60000 ms default and 4500 ms left until the deadline, the transfer gets 4500 ms;
    // with 50 ms left it does not start.
    long timeLeftMilliseconds = totalMilliseconds;
    if (hasDeadline) {
        const long left = MillisecondsLeft();
        if (left < deadlineMarginMilliseconds) {
            errorText = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
            return Result::transferFailed;
        }
        timeLeftMilliseconds = std::min(timeLeftMilliseconds, left);
    }
    WholeFile body;
    // Opened before the request, so nothing is requested when the temporary cannot be made.
    if (!body.Open(destPath, downloadKind, errorText)) return Result::openFailed;

    CURL* curl = Curl(handle);
    BodySink sink;
    sink.file = &body;
    sink.limit = maxBytes;
    // Set on every transfer because the time left shrinks between transfers on the same handle.
    CURLcode code = curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeLeftMilliseconds);
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    // Each step runs only if the previous one succeeded; the first failing code stands for the
    // whole transfer.
    if (code == CURLE_OK) code = curl_easy_perform(curl);
    // The sink lives in this call's frame, so the handle must not keep its address afterwards.
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    // Checked first: a failed write also makes libcurl report a write error, and the file's own
    // reason is the one reported.
    if (!sink.writeError.empty()) {
        errorText = sink.writeError;
        return Result::transferFailed;
    }
    // Both the callback's refusal and libcurl's refusal of an announced length over
    // CURLOPT_MAXFILESIZE_LARGE give the same text.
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
    // Redirects are not followed, so a 3xx arrives as a completed transfer and must be refused
    // here; FAILONERROR has already turned statuses of 400 and up into libcurl errors.
    if (status >= 300 && status < 400) {
        errorText = "Redirect refused (HTTP status " + std::to_string(status) + ")";
        return Result::transferFailed;
    }
    // Any status still outside 2xx, such as 0 when no response code was received, fails too.
    if (status < 200 || status >= 300) {
        errorText = "Unexpected HTTP status " + std::to_string(status);
        return Result::transferFailed;
    }

    // Flushed and closed before the hand-over, so the caller never gets an unflushed file.
    if (!body.Finish(errorText)) return Result::openFailed;
    // The move empties body, so its destructor does not remove the file download now owns.
    download.file = std::move(body);
    return Result::ok;
}
