#pragma once

#include <functional>
#include <string>

// The update site and the one way a file is fetched from it; shared by the start-up
// fetch of source data files and the updater.

// Base address of the update site (ends in "/app-store/corvane/"): the environment
// variable CORVANE_UPDATE_URL when set and not empty, else the built-in address.
std::string UpdateSiteAddress();

// A PEM file of certificates to trust: the environment variable CORVANE_CA_BUNDLE when
// set and not empty, else "". It takes the place of libcurl's own bundle file (libcurl's
// certificate folder, where the build has one, still counts). Verification is never off.
std::string UpdateSiteCaBundle();

// libcurl's global state and one easy handle serving a series of transfers in turn;
// both are released by the destructor.
class SiteConnection {
public:
    enum class Result { ok, openFailed, transferFailed };

    SiteConnection();  // never throws; Valid() is false when libcurl gives no handle
    ~SiteConnection();
    SiteConnection(const SiteConnection&) = delete;
    SiteConnection& operator=(const SiteConnection&) = delete;

    bool Valid() const;

    // Fetches url into destPath. The body goes to a temporary file beside destPath,
    // which replaces destPath only after a complete transfer with a 2xx status; on any
    // failure destPath is left as it was. Certificates and host names are verified,
    // no redirect is followed, and a dead connection times out.
    // The new file keeps the permissions of the file it replaces.
    // openFailed: the file could not be written (no temporary file beside destPath,
    // destPath is a folder, or the final move failed); nothing is requested when the
    // temporary file cannot be made. transferFailed: the transfer failed and errorText
    // holds libcurl's text for it (or says that a redirect was refused).
    Result Fetch(const std::string& url, const std::string& destPath, std::string& errorText);

    // As above; beforeReplace runs after a complete transfer, just before the download
    // is moved onto destPath (the updater moves the old file aside there). When it
    // throws, the download is discarded, destPath is not touched and the exception
    // passes on. When the final move fails after it ran, the result is openFailed.
    Result Fetch(const std::string& url, const std::string& destPath, std::string& errorText,
                 const std::function<void()>& beforeReplace);

private:
    void* handle = nullptr;  // CURL*, kept out of this header
    bool globalReady = false;
};
