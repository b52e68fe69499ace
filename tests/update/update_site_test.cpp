/*
 * Tests the update site layer against the loopback HTTPS server. UpdateSiteAddress and
 * UpdateSiteCaBundle read the environment. SiteConnection fetches a URL into a target file through
 * a temporary file beside it, and it fails with the target untouched on HTTP errors, redirects,
 * short bodies, untrusted or plain-HTTP servers, unopenable targets, timeouts, a passed deadline
 * and oversized bodies. PendingDownload holds a finished body until Place moves it onto the
 * target. RemoveUnfinishedDownloads clears temporary files left by ended processes. The fixture
 * sets CORVANE_CA_BUNDLE to the server's CA file for each test, and Names lists the target folder
 * so that any stray temporary file shows up.
 */
#include "update/UpdateSite.h"

#include "tests/support/Processes.h"
#include "tests/support/PeakMemory.h"
#include "tests/support/TempDir.h"
#include "tests/support/TemporaryNames.h"
#include "tests/support/TestHttpsServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <set>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using corvane_test::EndedProcess;
using corvane_test::HttpResponse;
using corvane_test::ScopedEnv;
using corvane_test::ReadFileBytes;
using corvane_test::TempDir;
using corvane_test::TemporaryName;
using corvane_test::WriteFileBytes;
using corvane_test::TestHttpsServer;

// Returns only the file names, sorted, so a leftover temporary file appears as an extra member;
// fs::directory_iterator throws if the folder is missing.
std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

TEST(UpdateSiteSettings, EnvironmentOverridesOnlyWhenNotEmpty)
{
    const std::string builtIn = "https://updates.corvane.example/app-store/corvane/";
    {
        // An empty value and an unset variable must both fall back to the built-in address and to
        // no bundle; the ScopedEnv objects restore the variables when the block ends.
        ScopedEnv url("CORVANE_UPDATE_URL", "");
        ScopedEnv ca("CORVANE_CA_BUNDLE", "");
        EXPECT_EQ(UpdateSiteAddress(), builtIn);
        EXPECT_EQ(UpdateSiteCaBundle(), "");
        unsetenv("CORVANE_UPDATE_URL");
        unsetenv("CORVANE_CA_BUNDLE");
        EXPECT_EQ(UpdateSiteAddress(), builtIn);
        EXPECT_EQ(UpdateSiteCaBundle(), "");
    }
    ScopedEnv url("CORVANE_UPDATE_URL", "https://mirror.example/app-store/corvane/");
    ScopedEnv ca("CORVANE_CA_BUNDLE", "/etc/site-ca.pem");
    EXPECT_EQ(UpdateSiteAddress(), "https://mirror.example/app-store/corvane/");
    EXPECT_EQ(UpdateSiteCaBundle(), "/etc/site-ca.pem");
}

// The server's files live in their own folder, so the certificate files never show up in
// Names(folder).
class SiteConnectionTest : public ::testing::Test {
protected:
    std::string Target(const std::string& name) const { return folder.Path() + "/" + name; }

    TempDir serverDir{"corvane-site-server"};
    TestHttpsServer server{serverDir.Path()};
    TempDir folder{"corvane-site"};
    // Declared after server because it reads server.CaFile(); every SiteConnection built while it
    // lives trusts this server's CA unless a test overrides the variable.
    ScopedEnv trust{"CORVANE_CA_BUNDLE", server.CaFile()};
};

TEST_F(SiteConnectionTest, StoresTheBodyByteForByteAndKeepsThePermissionsOfTheReplacedFile)
{
    const char raw[] = "TG43\0\r\n\xff\xfe line\n";
    // sizeof raw - 1 keeps the embedded zero byte and drops only the closing one.
    const std::string binary(raw, sizeof raw - 1);
    server.Serve("/app-store/corvane/new.dat", binary);
    server.Serve("/app-store/corvane/Corvane", "new program");
    WriteFileBytes(Target("Corvane"), "old program");
    // The replaced file's mode 0750 must survive the replacement, so Fetch has to give the new
    // file the old file's permissions.
    fs::permissions(Target("Corvane"), fs::perms(0750));

    SiteConnection site;
    ASSERT_TRUE(site.Valid());
    std::string error;
    EXPECT_EQ(site.Fetch(server.BaseUrl() + "new.dat", Target("new.dat"), error), SiteConnection::Result::ok);
    EXPECT_EQ(error, "");
    EXPECT_EQ(site.Fetch(server.BaseUrl() + "Corvane", Target("Corvane"), error), SiteConnection::Result::ok);

    EXPECT_EQ(ReadFileBytes(Target("new.dat")), binary);
    EXPECT_EQ(ReadFileBytes(Target("Corvane")), "new program");
    EXPECT_EQ(fs::status(Target("Corvane")).permissions(), fs::perms(0750));
    // Exactly these two names means the temporary file for each download was moved onto its target
    // and none was left behind.
    EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{"Corvane", "new.dat"}));
}

struct FailureCase {
    std::string what;
    HttpResponse response;
    // The exact text the call must put into error for this case.
    std::string errorText;
};

TEST_F(SiteConnectionTest, FailedTransferLeavesTheFolderAsItWas)
{
    // HTTP error statuses are reported with libcurl's text for CURLE_HTTP_RETURNED_ERROR, not with
    // the status number.
    const std::string httpError = curl_easy_strerror(CURLE_HTTP_RETURNED_ERROR);
    const std::vector<FailureCase> cases = {
        {"not found", {404, "error page", {}}, httpError},
        {"server error", {500, "error page", {}}, httpError},
        {"found", {302, "moved", {{"Location", "/app-store/corvane/good"}}}, "Redirect refused (HTTP status 302)"},
        {"moved", {301, "moved", {{"Location", "/app-store/corvane/good"}}}, "Redirect refused (HTTP status 301)"},
        {"truncated", {200, "half", {{"Content-Length", "1000"}}}, curl_easy_strerror(CURLE_PARTIAL_FILE)},
    };
    server.Serve("/app-store/corvane/good", "good");
    WriteFileBytes(Target("present.dat"), "kept");

    SiteConnection site;
    ASSERT_TRUE(site.Valid());
    // Each case maps the same path anew, and one SiteConnection serves all cases, so a failure
    // must not spoil the next transfer.
    for (const auto& c : cases) {
        server.Serve("/app-store/corvane/bad", c.response);
        // Runs once with an existing target and once with a missing one; the existing file keeps
        // its content and the missing one is never created.
        for (const std::string name : {"present.dat", "missing.dat"}) {
            std::string error;
            PendingDownload download;
            EXPECT_EQ(site.Download(server.BaseUrl() + "bad", Target(name), error, download),
                      SiteConnection::Result::transferFailed)
                << c.what;
            EXPECT_EQ(error, c.errorText) << c.what;
            // A failed Download hands out no temporary path.
            EXPECT_EQ(download.Path(), "") << c.what;
            EXPECT_EQ(site.Fetch(server.BaseUrl() + "bad", Target(name), error),
                      SiteConnection::Result::transferFailed)
                << c.what;
            EXPECT_EQ(error, c.errorText) << c.what;
            EXPECT_EQ(ReadFileBytes(Target("present.dat")), "kept") << c.what;
            EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"present.dat"}) << c.what;
        }
    }
    // Every logged request is for the bad path, so neither the 301 nor the 302 led to a request
    // for the Location target.
    for (const auto& path : server.RequestLog()) EXPECT_EQ(path, "/app-store/corvane/bad") << "redirect followed";

    // The connection still serves after failures.
    std::string error;
    EXPECT_EQ(site.Fetch(server.BaseUrl() + "good", Target("present.dat"), error), SiteConnection::Result::ok);
    EXPECT_EQ(ReadFileBytes(Target("present.dat")), "good");
}

TEST_F(SiteConnectionTest, ServerThatIsNotTrustedOrNotHttpsIsRefused)
{
    server.Serve("/app-store/corvane/a.dat", "served");
    WriteFileBytes(Target("a.dat"), "kept");
    const std::string peerError = curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION);
    std::string error;
    {
        // Each block builds its SiteConnection after setting the variable. With no bundle,
        // libcurl's default store lacks the test CA, so verification fails.
        unsetenv("CORVANE_CA_BUNDLE");
        SiteConnection site;
        EXPECT_EQ(site.Fetch(server.BaseUrl() + "a.dat", Target("a.dat"), error),
                  SiteConnection::Result::transferFailed);
        EXPECT_EQ(error, peerError);
    }
    {
        TempDir otherDir{"corvane-site-server"};
        TestHttpsServer other(otherDir.Path());
        ScopedEnv otherTrust("CORVANE_CA_BUNDLE", other.CaFile());
        SiteConnection site;
        EXPECT_EQ(site.Fetch(server.BaseUrl() + "a.dat", Target("a.dat"), error),
                  SiteConnection::Result::transferFailed);
        EXPECT_EQ(error, peerError);
    }
    {
        SiteConnection site;
        // Plain http is refused with the unsupported-protocol text, and the empty server log shows
        // that no request reached the port.
        const std::string plain = "http://127.0.0.1:" + std::to_string(server.Port()) + "/app-store/corvane/a.dat";
        EXPECT_EQ(site.Fetch(plain, Target("a.dat"), error), SiteConnection::Result::transferFailed);
        EXPECT_EQ(error, curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL));
    }
    EXPECT_TRUE(server.RequestLog().empty());
    EXPECT_EQ(ReadFileBytes(Target("a.dat")), "kept");
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"a.dat"});
}

TEST_F(SiteConnectionTest, TargetThatCannotBeWrittenIsNotRequested)
{
    server.Serve("/app-store/corvane/a.dat", "served");
    // The three targets are a path under a missing folder, an existing directory, and the
    // directory's name with a trailing slash. Each must fail as openFailed.
    fs::create_directory(Target("folder"));
    SiteConnection site;
    std::string error;
    EXPECT_EQ(site.Fetch(server.BaseUrl() + "a.dat", Target("missing/a.dat"), error),
              SiteConnection::Result::openFailed);
    EXPECT_NE(error, "");
    EXPECT_EQ(site.Fetch(server.BaseUrl() + "a.dat", Target("folder"), error), SiteConnection::Result::openFailed);
    EXPECT_EQ(site.Fetch(server.BaseUrl() + "a.dat", Target("folder/"), error), SiteConnection::Result::openFailed);
    // The empty log shows that the target is checked before any request is sent.
    EXPECT_TRUE(server.RequestLog().empty());
    EXPECT_TRUE(fs::is_directory(Target("folder")));
    EXPECT_TRUE(fs::is_empty(Target("folder")));
}

TEST_F(SiteConnectionTest, DownloadWaitsBesideTheTargetUntilPlaced)
{
    server.Serve("/app-store/corvane/a.dat", "new");
    WriteFileBytes(Target("a.dat"), "old");
    SiteConnection site;
    std::string error;

    {
        // Destroying dropped without calling Place deletes its temporary file; the Names check
        // after the block shows only the target.
        PendingDownload dropped;
        ASSERT_EQ(site.Download(server.BaseUrl() + "a.dat", Target("a.dat"), error, dropped),
                  SiteConnection::Result::ok);
        EXPECT_EQ(ReadFileBytes(dropped.Path()), "new");
        // The temporary file sits in the target's own folder, on the same file system as the
        // target.
        EXPECT_EQ(fs::path(dropped.Path()).parent_path(), fs::path(folder.Path()));
        EXPECT_EQ(ReadFileBytes(Target("a.dat")), "old");
    }
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"a.dat"});

    PendingDownload download;
    ASSERT_EQ(site.Download(server.BaseUrl() + "a.dat", Target("a.dat"), error, download), SiteConnection::Result::ok);
    // The old file is moved aside first; Place then puts the new body at the target name and
    // clears Path.
    fs::rename(Target("a.dat"), Target("_old_a.dat"));
    EXPECT_TRUE(download.Place(error)) << error;
    EXPECT_EQ(download.Path(), "");
    EXPECT_EQ(ReadFileBytes(Target("a.dat")), "new");
    EXPECT_EQ(ReadFileBytes(Target("_old_a.dat")), "old");
    EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{"a.dat", "_old_a.dat"}));
}

TEST_F(SiteConnectionTest, TricklingServerEndsInATimeOut)
{
    struct LimitCase {
        std::string what;
        TransferLimits limits;
    };
    // Each TransferLimits sets one field and leaves the others at their defaults, so each case
    // tests a single limit.
    TransferLimits overall;
    overall.totalSeconds = 1;
    TransferLimits lowSpeed;
    lowSpeed.lowSpeedSeconds = 1;
    const std::vector<LimitCase> cases = {{"overall limit", overall}, {"low-speed limit", lowSpeed}};
    // Ten bytes a second; the whole body would take a minute.
    server.Serve("/app-store/corvane/slow.dat", HttpResponse{200, std::string(600, 'x'), {}, 100});
    WriteFileBytes(Target("slow.dat"), "kept");
    for (const auto& c : cases) {
        // A new connection for each case, so the limits of one case cannot carry over to the next.
        SiteConnection site(c.limits);
        std::string error;
        EXPECT_EQ(site.Fetch(server.BaseUrl() + "slow.dat", Target("slow.dat"), error),
                  SiteConnection::Result::transferFailed)
            << c.what;
        EXPECT_EQ(error, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) << c.what;
        EXPECT_EQ(ReadFileBytes(Target("slow.dat")), "kept") << c.what;
        EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"slow.dat"}) << c.what;
    }
}

// A deadline shared by a series of transfers: it cuts the running one short of its own
// limits, and after it no transfer is even asked for.
TEST_F(SiteConnectionTest, DeadlineEndsTheRunningTransferAndStartsNoOther)
{
    server.Serve("/app-store/corvane/slow.dat", HttpResponse{200, std::string(600, 'x'), {}, 100});
    server.Serve("/app-store/corvane/fast.dat", "fast");
    WriteFileBytes(Target("slow.dat"), "kept");
    SiteConnection site;  // a minute for each transfer
    // The one-second deadline is far shorter than the per-transfer minute, and running into it is
    // reported with the timeout text.
    site.SetDeadline(std::chrono::steady_clock::now() + std::chrono::seconds(1));
    EXPECT_FALSE(site.DeadlinePassed());

    std::string error;
    EXPECT_EQ(site.Fetch(server.BaseUrl() + "slow.dat", Target("slow.dat"), error),
              SiteConnection::Result::transferFailed);
    EXPECT_EQ(error, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    EXPECT_TRUE(site.DeadlinePassed());
    // Once the deadline has passed, Fetch fails at once; the log shows that fast.dat was never
    // requested.
    EXPECT_EQ(site.Fetch(server.BaseUrl() + "fast.dat", Target("fast.dat"), error),
              SiteConnection::Result::transferFailed);
    EXPECT_EQ(error, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
    EXPECT_EQ(server.RequestLog(), std::vector<std::string>{"/app-store/corvane/slow.dat"});
    EXPECT_EQ(ReadFileBytes(Target("slow.dat")), "kept");
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"slow.dat"});
}

TEST_F(SiteConnectionTest, UnfinishedDownloadsOfTheTargetAreRemovedAndNothingElse)
{
    // Left on this machine by processes that have ended; one that still runs may be writing its
    // own, and so may another machine's or an earlier release's process.
    const auto ended = EndedProcess();
    // The parent of this test process is still running, so its id stands for a live process whose
    // files must stay.
    const auto running = ::getppid();
    // Builds just the file name of a temporary download for a target, a process id and a counter,
    // as TemporaryName forms it.
    const auto namedFor = [](const std::string& target, long long process, int n) {
        return fs::path(TemporaryName(target, "download", process, n)).filename().string();
    };
    const auto named = [&](long long process, int n) { return namedFor("a.dat", process, n); };
    // Only these two files, named for "a.dat" by ended processes, are meant to go.
    const std::set<std::string> leftovers = {named(ended, 0), named(EndedProcess(), 17)};
    const std::string endedText = std::to_string(ended);
    // Names near the real form are kept: parts missing or not numeric, another target, an extra
    // prefix or a missing leading dot, a running process, and extra fields.
    const std::set<std::string> others = {"a.dat", ".a.dat.download-", ".a.dat.download-1", ".a.dat.download-x-1",
                                          ".a.dat.download-1-2x", namedFor("b.dat", ended, 2),
                                          "x" + named(ended, 2), named(ended, 2).substr(1), named(running, 3),
                                          ".a.dat.download-" + endedText + "-4",
                                          ".a.dat.download-other-host-" + endedText + "-5"};
    for (const auto& name : leftovers) WriteFileBytes(Target(name), "partial");
    for (const auto& name : others) WriteFileBytes(Target(name), "kept");
    // A directory with a leftover's name is not removed.
    fs::create_directory(Target(named(ended, 9)));
    std::set<std::string> expected = others;
    expected.insert(named(ended, 9));

    RemoveUnfinishedDownloads(Target("a.dat"));
    EXPECT_EQ(Names(folder.Path()), expected);
    // A target whose folder does not exist changes nothing and does not throw.
    RemoveUnfinishedDownloads(Target("missing/a.dat"));
    EXPECT_EQ(Names(folder.Path()), expected);
}

// A body that never ends, announced as 1 GiB or not announced at all, is cut off at the
// limit: refused within seconds, nothing of it kept, and the process's memory stays bounded.
TEST_F(SiteConnectionTest, EndlessBodyIsCutOffAtTheLimit)
{
    struct SizeCase {
        std::string what;
        TransferLimits limits;
        std::string limitText;
    };
    const std::vector<SizeCase> sizes = {{"small file", SmallFileLimits(), "1 MiB"},
                                         {"program file", ProgramFileLimits(), "256 MiB"}};
    // The 64 KiB chunk is sent again and again; the announced case claims 1 GiB while the other
    // sends no length at all.
    const std::string chunk(64 * 1024, 'x');
    HttpResponse announced{200, chunk, {{"Content-Length", "1073741824"}}};
    announced.endless = true;
    HttpResponse unannounced{200, chunk, {}};
    unannounced.endless = true;
    server.Serve("/app-store/corvane/announced.dat", announced);
    server.Serve("/app-store/corvane/unannounced.dat", unannounced);
    WriteFileBytes(Target("announced.dat"), "kept");
    WriteFileBytes(Target("unannounced.dat"), "kept");
    for (const auto& size : sizes) {
        for (const std::string name : {"announced.dat", "unannounced.dat"}) {
            SCOPED_TRACE(size.what + ", " + name);
            SiteConnection site(size.limits);
            // The peak is reset before each case, so the growth measured belongs to this transfer
            // alone.
            ASSERT_TRUE(corvane_test::ResetPeakMemory());
            const long peakBefore = corvane_test::PeakMemoryKiB();
            const auto start = std::chrono::steady_clock::now();
            std::string error;
            EXPECT_EQ(site.Fetch(server.BaseUrl() + name, Target(name), error), SiteConnection::Result::transferFailed);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            const long peak = corvane_test::PeakMemoryKiB();
            EXPECT_EQ(error, server.BaseUrl() + name + " is larger than the limit of " + size.limitText +
                                 " for this file; it was not kept");
            // Growth under 32 MiB, even with the 256 MiB program limit, shows that the body is
            // never held in memory whole.
            EXPECT_LT(peak - peakBefore, 32 * 1024) << "peak " << peak << " KiB";
            EXPECT_EQ(ReadFileBytes(Target(name)), "kept");
            EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{"announced.dat", "unannounced.dat"}));
            // The time and memory figures are printed for information only; nothing asserts on
            // them.
            std::cout << size.what << ", " << name << ": refused after " << seconds << " s, peak memory " << peak
                      << " KiB (" << peakBefore << " KiB before)" << std::endl;
        }
    }
}

// A body exactly at the limit is whole and kept.
TEST_F(SiteConnectionTest, BodyAtTheLimitIsKept)
{
    TransferLimits limits;
    // The body is exactly maxBytes, so the check must accept a body equal to the limit and refuse
    // only a larger one.
    limits.maxBytes = 1000;
    server.Serve("/app-store/corvane/full.dat", std::string(1000, 'y'));
    SiteConnection site(limits);
    std::string error;
    EXPECT_EQ(site.Fetch(server.BaseUrl() + "full.dat", Target("full.dat"), error), SiteConnection::Result::ok)
        << error;
    EXPECT_EQ(ReadFileBytes(Target("full.dat")), std::string(1000, 'y'));
}

// The server's certificate hashed into libcurl's certificate folder for the life of the
// object, so that the server is trusted through that folder only.
class TrustedThroughTheSystemFolder {
public:
    explicit TrustedThroughTheSystemFolder(const std::string& certificateFile)
    {
        // capath is libcurl's built-in certificate folder, null when it has none.
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        if (!info->capath) {
            reason = "libcurl has no certificate folder";
            return;
        }
        FILE* in = std::fopen(certificateFile.c_str(), "r");
        X509* certificate = in ? PEM_read_X509(in, nullptr, nullptr, nullptr) : nullptr;
        if (in) std::fclose(in);
        if (!certificate) {
            reason = "cannot read " + certificateFile;
            return;
        }
        char hash[16];
        // OpenSSL looks up certificates in a hashed folder as the eight-hex-digit subject hash
        // followed by ".n".
        std::snprintf(hash, sizeof hash, "%08lx", X509_subject_name_hash(certificate));
        X509_free(certificate);
        // Tries the suffixes .0 to .9 and skips any name already in use, dangling symlinks
        // included, so no existing entry is overwritten.
        for (int n = 0; n < 10 && path.empty(); ++n) {
            const std::string candidate = std::string(info->capath) + "/" + hash + "." + std::to_string(n);
            std::error_code ec;
            if (fs::exists(fs::symlink_status(candidate, ec))) continue;
            if (!fs::copy_file(certificateFile, candidate, ec)) {
                reason = "cannot write into " + std::string(info->capath) + ": " + ec.message();
                return;
            }
            path = candidate;
        }
        if (path.empty()) reason = "no free name in " + std::string(info->capath);
    }
    // Removes only the file this object copied in, if any.
    ~TrustedThroughTheSystemFolder()
    {
        std::error_code ec;
        if (!path.empty()) fs::remove(path, ec);
    }
    TrustedThroughTheSystemFolder(const TrustedThroughTheSystemFolder&) = delete;
    TrustedThroughTheSystemFolder& operator=(const TrustedThroughTheSystemFolder&) = delete;

    // Why the folder could not be used; "" when the certificate is in it.
    std::string reason;

private:
    // Empty until a copy succeeds, so the destructor removes nothing when setup failed.
    std::string path;
};

// A named bundle is the only trust: a site that libcurl's certificate folder would trust is
// refused when the bundle names another certificate.
TEST_F(SiteConnectionTest, NamedBundleIsTheOnlyTrust)
{
    server.Serve("/app-store/corvane/a.dat", "from the site");
    TrustedThroughTheSystemFolder folderTrust(server.CaFile());
    // Writing into the system folder usually needs privileges, so the test is skipped when that
    // fails.
    if (!folderTrust.reason.empty()) GTEST_SKIP() << "cannot put a certificate into the system folder: " << folderTrust.reason;
    {
        // With an empty bundle only libcurl's defaults apply, so this fetch succeeds only if the
        // folder copy is consulted.
        ScopedEnv noBundle("CORVANE_CA_BUNDLE", "");
        SiteConnection site;
        std::string error;
        if (site.Fetch(server.BaseUrl() + "a.dat", Target("a.dat"), error) != SiteConnection::Result::ok)
            GTEST_SKIP() << "libcurl does not consult its certificate folder here: " << error;
        // Removed so that the later check can expect an empty folder.
        fs::remove(Target("a.dat"));
    }
    // Another bundle: one certificate of another subject (an issuer of the same subject in
    // the bundle would hide the folder's copy and prove nothing).
    const std::string systemBundle = ReadFileBytes(curl_version_info(CURLVERSION_NOW)->cainfo ? curl_version_info(CURLVERSION_NOW)->cainfo : "");
    const std::string endMark = "-----END CERTIFICATE-----\n";
    // Keeps only the first certificate, up to and including its end line.
    const std::size_t end = systemBundle.find(endMark);
    if (end == std::string::npos) GTEST_SKIP() << "no system bundle to take another certificate from";
    const std::string otherBundle = serverDir.Path() + "/other-bundle.pem";
    WriteFileBytes(otherBundle, systemBundle.substr(0, end + endMark.size()));
    ScopedEnv bundle("CORVANE_CA_BUNDLE", otherBundle);
    SiteConnection site;
    std::string error;
    EXPECT_EQ(site.Fetch(server.BaseUrl() + "a.dat", Target("a.dat"), error), SiteConnection::Result::transferFailed);
    EXPECT_EQ(error, curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION));
    // Nothing is written because verification fails before any transfer.
    EXPECT_TRUE(Names(folder.Path()).empty());
}

}  // namespace
