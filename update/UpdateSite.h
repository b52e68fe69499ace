#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "update/WholeFile.h"

// The update site and the one way a file is fetched from it; shared by the start-up
// fetch of source data files and the updater.

// Base address of the update site (ends in "/app-store/corvane/"): the environment
// variable CORVANE_UPDATE_URL when set and not empty, else the built-in address.
std::string UpdateSiteAddress();

// A PEM file of certificates to trust: the environment variable CORVANE_CA_BUNDLE when
// set and not empty, else "". When set it is the only trust: libcurl's own bundle file and
// its certificate folder are not consulted. Verification is never off.
std::string UpdateSiteCaBundle();

// How long one transfer may take. A transfer that is not connected within connectSeconds,
// that runs longer than totalSeconds, or that moves less than lowSpeedBytesPerSecond for
// lowSpeedSeconds in a row fails with libcurl's time-out text. A body larger than maxBytes,
// announced or not, is cut off and fails the transfer with a text naming the file and the
// limit.
struct TransferLimits {
    long connectSeconds = 30;
    long totalSeconds = 60;
    long lowSpeedBytesPerSecond = 1024;
    long lowSpeedSeconds = 20;
    long long maxBytes = 1LL << 20;
};

// Manifests and source data files: one minute, 1 MiB.
TransferLimits SmallFileLimits();
// The program's own files: ten minutes, 256 MiB.
TransferLimits ProgramFileLimits();

// A complete download kept under a temporary name beside its target (see WholeFile, kind
// "download") until Place moves it there. The destructor removes a download that was not placed.
class PendingDownload {
public:
    // The temporary file; "" when nothing is pending.
    const std::string& Path() const;
    // Moves the download onto its target, replacing a file there. False with errorText
    // when the move fails; the download is then removed.
    bool Place(std::string& errorText);
    // Removes the download now.
    void Discard();

private:
    friend class SiteConnection;
    WholeFile file;
};

// Removes the temporary files that downloads for destPath left when their writer is gone (its
// process has ended): only files beside destPath named as SiteConnection names them. A
// download of a process that still runs stays.
void RemoveUnfinishedDownloads(const std::string& destPath);
// The same for many targets, reading each of their folders once.
void RemoveUnfinishedDownloads(const std::vector<std::string>& destPaths);

// libcurl's global state and one easy handle serving a series of transfers in turn;
// both are released by the destructor.
class SiteConnection {
public:
    enum class Result { ok, openFailed, transferFailed };

    // Never throws; Valid() is false when libcurl gives no handle.
    explicit SiteConnection(const TransferLimits& limits = SmallFileLimits());
    ~SiteConnection();
    SiteConnection(const SiteConnection&) = delete;
    SiteConnection& operator=(const SiteConnection&) = delete;

    bool Valid() const;

    // One time budget for every later transfer of this connection: each one's time limit is
    // cut to the time left, and once the deadline has passed none starts (transferFailed
    // with libcurl's time-out text, nothing requested).
    void SetDeadline(std::chrono::steady_clock::time_point deadline);
    // True once a deadline has been set and has passed (but for its last tenth of a second).
    bool DeadlinePassed() const;

    // Fetches url into a temporary file beside destPath and, on ok, hands it over in
    // download; destPath itself is not touched. Certificates and host names are verified,
    // no redirect is followed, only a 2xx status completes the transfer, and the limits
    // hold. The download gets the permissions of the file it will replace.
    // openFailed: the file could not be written (no temporary file beside destPath,
    // destPath is a folder, or it could not be flushed); nothing is requested when the
    // temporary file cannot be made. transferFailed: the transfer failed and errorText holds
    // libcurl's text for it (or says that a redirect was refused, that the body passed the
    // size limit, or names the file and the system's reason when a write failed). On failure
    // no temporary file remains.
    Result Download(const std::string& url, const std::string& destPath, std::string& errorText,
                    PendingDownload& download);

    // Download, then Place: destPath is replaced only by a complete transfer with a 2xx
    // status and is left as it was on any failure (openFailed when the move fails).
    Result Fetch(const std::string& url, const std::string& destPath, std::string& errorText);

private:
    long MillisecondsLeft() const;

    void* handle = nullptr;  // CURL*, kept out of this header
    bool globalReady = false;
    long totalMilliseconds = 0;
    long long maxBytes = 0;
    bool hasDeadline = false;
    std::chrono::steady_clock::time_point deadline;
};
