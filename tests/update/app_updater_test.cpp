/*
 * Tests AppUpdater end to end against a TestHttpsServer on loopback, with each test run inside a
 * fresh temporary program folder that is the current directory. A test serves a manifest and
 * files, lays out the folder, builds an AppUpdater as a program start would, calls CheckForUpdate
 * and then Update, and compares folder snapshots, thrown runtime_error texts and the server's
 * request log with what it expects. Construction alone does the start-up work several tests check:
 * undoing a cut-off update, removing side copies listed in update_leftovers.txt, and removing
 * update_installed.txt once its version runs. The fixture sets CORVANE_CA_BUNDLE to the server's
 * own certificate.
 */
#include "update/AppUpdater.h"
#include "update/UpdateRecords.h"

#include "tests/support/LockHolder.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TemporaryNames.h"
#include "tests/support/TestHttpsServer.h"
#include "tests/support/UpdateManifest.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <csignal>
#include <map>
#include <optional>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using corvane_test::HttpResponse;
using corvane_test::LayOutFolder;
using corvane_test::ScopedChdir;
using corvane_test::ScopedEnv;
using corvane_test::ReadFileBytes;
using corvane_test::TempDir;
using corvane_test::WriteFileBytes;
using corvane_test::TestHttpsServer;
using corvane_test::UpdateManifest;

using Tree = corvane_test::FolderTree;

// The server path that every update URL goes through; BaseUrl ends with the same text.
const std::string site = "/app-store/corvane/";
// libcurl's text for an HTTP error status, which the updater's messages are expected to carry
// after a 404.
const std::string httpError = curl_easy_strerror(CURLE_HTTP_RETURNED_ERROR);
// Records the updater keeps in the program folder: the side copies and new files of the last
// update, one "old" or "new" line each, and the version last installed.
const std::string leftoverList = "update_leftovers.txt";
const std::string installedRecord = "update_installed.txt";

// A snapshot maps each path under folder to its content, with "<dir>" for a folder and "-> target"
// for a link, the same form the trees given to LayOutFolder use.
Tree Snapshot(const std::string& folder = ".")
{
    return corvane_test::FolderSnapshot(folder);
}

class AppUpdaterTest : public ::testing::Test {
protected:
    void ServeManifest(const std::string& xml) { server.Serve(site + "app_manifest.xml", xml); }
    void ServeManifest(const HttpResponse& response) { server.Serve(site + "app_manifest.xml", response); }
    void ServeFile(const std::string& name, const std::string& body) { server.Serve(site + name, body); }
    // Strips the site prefix from every logged path, so a request for
    // "/app-store/corvane/sub/b.txt" reads "sub/b.txt".
    std::vector<std::string> Requested() const
    {
        std::vector<std::string> names;
        for (const auto& path : server.RequestLog()) names.push_back(path.substr(site.size()));
        return names;
    }
    // The running program reports version 1.0.3, so a manifest with any other version text is an
    // update. Each construction counts as one program start.
    AppUpdater MakeUpdater() const { return AppUpdater(server.BaseUrl(), "1.0.3"); }
    // Check and update in one go, for an update that must succeed: the folder afterwards,
    // without the updater's records, which must be there.
    Tree SucceedingUpdate() const
    {
        // erase returns 1 only if the record was there, so both records must exist. The tree
        // returned holds only the program's own files.
        AppUpdater updater = MakeUpdater();
        EXPECT_TRUE(updater.CheckForUpdate());
        EXPECT_TRUE(updater.Update());
        Tree after = Snapshot();
        EXPECT_EQ(after.erase(leftoverList), 1u);
        EXPECT_EQ(after.erase(installedRecord), 1u);
        return after;
    }
    // Check and update in one go, for an update that must fail: the failure's text.
    std::string FailingUpdate() const
    {
        // Only Update runs inside the try. An exception from construction or from CheckForUpdate
        // leaves this helper and fails the test as uncaught.
        AppUpdater updater = MakeUpdater();
        if (!updater.CheckForUpdate()) return "no update found";
        try {
            updater.Update();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "no error";
    }

    // Members are built in this order and destroyed in reverse: the current directory is restored
    // and the variable reset before the program folder and the server go away.
    TempDir serverDir{"corvane-updater-server"};
    TestHttpsServer server{serverDir.Path()};
    ScopedEnv trust{"CORVANE_CA_BUNDLE", server.CaFile()};
    TempDir program{"corvane-program"};
    // From here on, every relative path the tests and the updater use resolves inside the program
    // folder.
    ScopedChdir inProgram{program.Path()};
};

TEST_F(AppUpdaterTest, EqualVersionIsNoUpdateAndMovesNothing)
{
    WriteFileBytes("Corvane", "program");
    WriteFileBytes("SourceData/a.dat", "data");
    ServeManifest(UpdateManifest("1.0.3", {"Corvane", "SourceData/a.dat"}));
    const Tree before = Snapshot();

    AppUpdater updater = MakeUpdater();
    EXPECT_FALSE(updater.CheckForUpdate());
    EXPECT_EQ(Snapshot(), before);  // "app.xml" is gone again
    // The manifest is fetched even when there is nothing to update, and nothing else is fetched.
    EXPECT_EQ(Requested(), std::vector<std::string>{"app_manifest.xml"});
}

struct ManifestCase {
    std::string what;
    std::string xml;
    std::vector<std::string> downloads;  // what Update then fetches
};

// Lower versions count as updates too. The cases also pin down the parser: the first version and
// the first fileList count, nodes before the first file are skipped, and any element after it that
// holds a fileName is listed.
TEST_F(AppUpdaterTest, AnyOtherVersionTextIsAnUpdateOfTheListedFiles)
{
    const std::vector<ManifestCase> cases = {
        {"lower", UpdateManifest("1.0.2", {"a.txt"}), {"a.txt"}},
        {"higher, two files", UpdateManifest("1.1.0", {"a.txt", "sub/b.txt"}), {"a.txt", "sub/b.txt"}},
        {"empty list", UpdateManifest("1.0.4", {}), {}},
        {"list without file", "<u><version>1.0.5</version><fileList><other/></fileList></u>", {}},
        {"no release notes, any root name, comment first",
         "<!-- c --><anything><version>2</version><fileList><file><fileName>a.txt</fileName></file>"
         "</fileList></anything>",
         {"a.txt"}},
        {"nodes before the first file are skipped, any name after it counts",
         "<u><version>3</version><fileList><note/><file><fileName>a.txt</fileName></file>"
         "<extra><fileName>sub/b.txt</fileName></extra></fileList></u>",
         {"a.txt", "sub/b.txt"}},
        {"first version and first fileList count",
         "<u><version>4</version><version>1.0.3</version><fileList><file><fileName>a.txt</fileName></file>"
         "</fileList><fileList/></u>",
         {"a.txt"}},
    };
    ServeFile("a.txt", "new a");
    ServeFile("sub/b.txt", "new b");
    fs::create_directory("sub");
    fs::create_directory("_old_sub");
    // The cases run in order in one folder, so each file ends as the last update that listed it
    // left it.
    for (const auto& c : cases) {
        ServeManifest(c.xml);
        // The requests before this case and this case's manifest fetch are dropped below, leaving
        // only its downloads. With 4 entries logged before, the first 5 are removed.
        const std::size_t requestsBefore = server.RequestLog().size();
        AppUpdater updater = MakeUpdater();
        EXPECT_TRUE(updater.CheckForUpdate()) << c.what;
        EXPECT_FALSE(fs::exists("app.xml")) << c.what;
        EXPECT_TRUE(updater.Update()) << c.what;
        std::vector<std::string> requested = Requested();
        requested.erase(requested.begin(), requested.begin() + static_cast<long>(requestsBefore) + 1);
        EXPECT_EQ(requested, c.downloads) << c.what;
    }
    EXPECT_EQ(ReadFileBytes("a.txt"), "new a");
    EXPECT_EQ(ReadFileBytes("sub/b.txt"), "new b");
}

// Each case must be refused at the check: a body with no usable version or file list, stray text
// between entries, a node without fileName after the first file, and any name with a root, a
// drive, a parent step or an encoded NUL (the character reference &#0;).
TEST_F(AppUpdaterTest, InvalidManifestIsNoUpdateAndTouchesNothing)
{
    const std::vector<ManifestCase> cases = {
        {"empty body", "", {}},
        {"blank body", " \r\n\t", {}},
        {"declaration only", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n", {}},
        {"declaration and comment", "<?xml version=\"1.0\"?><!-- nothing -->", {}},
        {"no version", "<u><fileList><file><fileName>a.txt</fileName></file></fileList></u>", {}},
        {"version not a child of the root", "<u><x><version>2</version></x><fileList/></u>", {}},
        {"no fileList", "<u><version>2</version></u>", {}},
        {"node without fileName after the first file",
         "<u><version>2</version><fileList><file><fileName>a.txt</fileName></file><note/></fileList></u>", {}},
        {"file without fileName", "<u><version>2</version><fileList><file/></fileList></u>", {}},
        {"text between entries",
         "<u><version>2</version><fileList><file><fileName>a.txt</fileName></file>stray"
         "<file><fileName>b.txt</fileName></file></fileList></u>",
         {}},
        {"root", UpdateManifest("2", {"a.txt", "/etc/passwd"}), {}},
        {"backslash root", UpdateManifest("2", {"\\Windows\\a.txt"}), {}},
        {"drive", UpdateManifest("2", {"C:/Corvane/a.txt"}), {}},
        {"drive without root", UpdateManifest("2", {"c:a.txt"}), {}},
        {"parent", UpdateManifest("2", {"../a.txt"}), {}},
        {"parent inside", UpdateManifest("2", {"sub/../../a.txt"}), {}},
        {"parent last", UpdateManifest("2", {"sub/.."}), {}},
        {"parent only", UpdateManifest("2", {".."}), {}},
        {"parent with backslashes", UpdateManifest("2", {"sub\\..\\..\\a.txt"}), {}},
        {"NUL character", UpdateManifest("2", {"..&#0;/a.txt"}), {}},
    };
    ServeFile("a.txt", "new");
    WriteFileBytes("a.txt", "old a");
    WriteFileBytes("sub/b.txt", "old b");
    const Tree before = Snapshot();
    for (const auto& c : cases) {
        ServeManifest(c.xml);
        AppUpdater updater = MakeUpdater();
        EXPECT_FALSE(updater.CheckForUpdate()) << c.what;
        EXPECT_EQ(Snapshot(), before) << c.what;
    }
    // A refused manifest leads to no file request.
    for (const auto& name : Requested()) EXPECT_EQ(name, "app_manifest.xml");
}

TEST_F(AppUpdaterTest, MalformedManifestIsReportedAsSuch)
{
    ServeManifest("<u><version>2</version><fileList>");
    AppUpdater updater = MakeUpdater();
    try {
        updater.CheckForUpdate();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Updater Error: the update manifest is malformed: ", 0), 0u)
            << e.what();
    }
    // Unlike a refused manifest, a malformed one is kept as "app.xml" with the text exactly as
    // served.
    EXPECT_EQ(ReadFileBytes("app.xml"), "<u><version>2</version><fileList>");
}

// A manifest whose "file" entry holds an element nested to the given total depth.
std::string NestedManifest(int depth)
{
    std::string open, close;
    // The root, fileList and file are levels 1 to 3, so each level from 4 to depth adds one "<n>"
    // pair. Depth 33 gives 30 pairs; depth 3 or less gives none.
    for (int level = 4; level <= depth; ++level) {
        open += "<n>";
        close += "</n>";
    }
    return "<u><version>2</version><fileList><file><fileName>a.txt</fileName>" + open + close +
           "</file></fileList></u>";
}

TEST_F(AppUpdaterTest, DeeplyNestedManifestIsRefusedBeforeParsing)
{
    ServeFile("a.txt", "new");
    WriteFileBytes("a.txt", "old");
    const Tree before = Snapshot();
    // Depth 140000 adds 139997 pairs of 7 bytes each, 979979 bytes, which with the rest stays
    // under 1048576. Depth 33 is one level past the 32 that the last part of this test shows is
    // allowed.
    for (const int depth : {33, 1000, 140000}) {  // the last just under the 1 MiB limit
        ServeManifest(NestedManifest(depth));
        AppUpdater updater = MakeUpdater();
        try {
            updater.CheckForUpdate();
            ADD_FAILURE() << depth << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Updater Error: the update manifest is malformed: elements nested deeper than 32 "
                                   "levels")
                << depth;
        }
        Tree after = Snapshot();
        EXPECT_EQ(after.erase("app.xml"), 1u) << depth;  // kept for inspection, as a malformed one
        EXPECT_EQ(after, before) << depth;
    }
    // A manifest nested 32 levels deep is parsed, and the update goes through.
    ServeManifest(NestedManifest(32));
    AppUpdater updater = MakeUpdater();
    EXPECT_TRUE(updater.CheckForUpdate());
    EXPECT_TRUE(updater.Update());
    EXPECT_EQ(ReadFileBytes("a.txt"), "new");
}

struct TransferCase {
    std::string what;
    HttpResponse response;
    std::string error;
};

TEST_F(AppUpdaterTest, FailedManifestTransferThrowsTheTransferText)
{
    // Covers a 404, a 302 that must not be followed, and a Content-Length of 500 over a 3-byte
    // body, which libcurl reports as a partial file.
    const std::vector<TransferCase> cases = {
        {"not found", {404, "error page", {}}, "cURL Error: " + httpError},
        {"redirect", {302, "", {{"Location", site + "other.xml"}}}, "cURL Error: Redirect refused (HTTP status 302)"},
        {"truncated", {200, "<u>", {{"Content-Length", "500"}}}, std::string("cURL Error: ") + curl_easy_strerror(CURLE_PARTIAL_FILE)},
    };
    // The redirect's target is served, so following the redirect would show up in the request log.
    server.Serve(site + "other.xml", UpdateManifest("2", {}));
    WriteFileBytes("a.txt", "old");
    const Tree before = Snapshot();
    for (const auto& c : cases) {
        ServeManifest(c.response);
        AppUpdater updater = MakeUpdater();
        try {
            updater.CheckForUpdate();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.error) << c.what;
        }
        // No app.xml is left after a failed transfer.
        EXPECT_EQ(Snapshot(), before) << c.what;
    }
    for (const auto& name : Requested()) EXPECT_EQ(name, "app_manifest.xml") << "redirect followed";
}

TEST_F(AppUpdaterTest, ServerCertificateTheClientDoesNotTrustIsRefused)
{
    const std::string peerError = std::string("cURL Error: ") + curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION);
    ServeManifest(UpdateManifest("2", {"a.txt"}));
    ServeFile("a.txt", "new");
    WriteFileBytes("a.txt", "old");
    const Tree before = Snapshot();

    {
        // An empty bundle setting is expected to leave the test certificate untrusted.
        ScopedEnv noTrust("CORVANE_CA_BUNDLE", "");
        AppUpdater updater = MakeUpdater();
        try {
            updater.CheckForUpdate();
            ADD_FAILURE() << "manifest fetched from an untrusted server";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), peerError);
        }
    }
    // The check runs while this server is trusted. The update then runs with another server's
    // certificate as the bundle, so the setting in force at transfer time counts, not the one at
    // construction.
    AppUpdater updater = MakeUpdater();
    ASSERT_TRUE(updater.CheckForUpdate());
    {
        TempDir otherDir{"corvane-updater-server"};
        TestHttpsServer other(otherDir.Path());
        ScopedEnv otherTrust("CORVANE_CA_BUNDLE", other.CaFile());
        testing::internal::CaptureStdout();
        try {
            updater.Update();
            ADD_FAILURE() << "file fetched from an untrusted server";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), peerError);
        }
        // substr(12) drops the 12 characters of "cURL Error: ", leaving the libcurl text that the
        // console line carries.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "cURL failed: " + peerError.substr(12) + "\n");
    }
    EXPECT_EQ(Snapshot(), before);
    // A refused handshake ends in Handle before the path is read, so the failed transfers leave no
    // log entry.
    EXPECT_EQ(Requested(), std::vector<std::string>{"app_manifest.xml"});
}

TEST_F(AppUpdaterTest, UpdateReplacesEachFileAndKeepsItsSideCopy)
{
    WriteFileBytes("Corvane", "old program");
    fs::permissions("Corvane", fs::perms(0755));
    WriteFileBytes("SourceData/x.dat", "old data");
    WriteFileBytes("a/b/c.txt", "old deep");
    // Side copies go under "_old_" plus the name's first component, so "a/b/c.txt" is moved to
    // "_old_a/b/c.txt". The new file "new.txt" has no old version and gets no side copy.
    ServeManifest(UpdateManifest("1.1.0", {"Corvane", "SourceData/x.dat", "a/b/c.txt", "new.txt"}));
    ServeFile("Corvane", "new program");
    ServeFile("SourceData/x.dat", "new data");
    ServeFile("a/b/c.txt", "new deep");
    ServeFile("new.txt", "new file");

    // Side folders of files in subfolders are made as needed.
    EXPECT_EQ(SucceedingUpdate(), (Tree{{"Corvane", "new program"},
                                        {"_old_Corvane", "old program"},
                                        {"SourceData", "<dir>"},
                                        {"SourceData/x.dat", "new data"},
                                        {"_old_SourceData", "<dir>"},
                                        {"_old_SourceData/x.dat", "old data"},
                                        {"a", "<dir>"},
                                        {"a/b", "<dir>"},
                                        {"a/b/c.txt", "new deep"},
                                        {"_old_a", "<dir>"},
                                        {"_old_a/b", "<dir>"},
                                        {"_old_a/b/c.txt", "old deep"},
                                        {"new.txt", "new file"}}));
    // The new program is expected to carry mode 0755, like the file it replaced.
    EXPECT_EQ(fs::status("Corvane").permissions(), fs::perms(0755));

    // The next start removes the side copies and its record, and keeps the folders.
    AppUpdater nextStart = MakeUpdater();
    // The side folders stay. update_installed.txt is kept with "1.1.0" because this start still
    // reports 1.0.3.
    EXPECT_EQ(Snapshot(), (Tree{{"Corvane", "new program"},
                                {"SourceData", "<dir>"},
                                {"SourceData/x.dat", "new data"},
                                {"_old_SourceData", "<dir>"},
                                {"a", "<dir>"},
                                {"a/b", "<dir>"},
                                {"a/b/c.txt", "new deep"},
                                {"_old_a", "<dir>"},
                                {"_old_a/b", "<dir>"},
                                {"new.txt", "new file"},
                                {installedRecord, "1.1.0\n"}}));
}

TEST_F(AppUpdaterTest, SideCopyLeftByAnEarlierUpdateIsReplaced)
{
    WriteFileBytes("a.txt", "first");
    ServeManifest(UpdateManifest("1.1.0", {"a.txt"}));
    ServeFile("a.txt", "second");
    AppUpdater later = MakeUpdater();  // built before the first update ran, as a second start could be

    AppUpdater first = MakeUpdater();
    ASSERT_TRUE(first.CheckForUpdate());
    ASSERT_TRUE(first.Update());
    ServeManifest(UpdateManifest("1.2.0", {"a.txt"}));
    ServeFile("a.txt", "third");
    // later's start-up clean-up ran before any side copy existed. "_old_a.txt" now holds "first",
    // and later's update must replace it with "second", the content it moves aside.
    ASSERT_TRUE(later.CheckForUpdate());
    EXPECT_TRUE(later.Update());

    Tree after = Snapshot();
    EXPECT_EQ(after.erase(leftoverList), 1u);
    EXPECT_EQ(after, (Tree{{"a.txt", "third"}, {"_old_a.txt", "second"}, {installedRecord, "1.2.0\n"}}));
    // Another start removes the side copy and the leftover record and keeps the installed version.
    AppUpdater nextStart = MakeUpdater();
    EXPECT_EQ(Snapshot(), (Tree{{"a.txt", "third"}, {installedRecord, "1.2.0\n"}}));
}

TEST_F(AppUpdaterTest, FailedTransferReplacesNothing)
{
    const std::vector<std::string> names = {"first.txt", "sub/second.txt", "new.txt", "fresh/deep/third.txt",
                                            "last.txt"};
    WriteFileBytes("first.txt", "old first");
    WriteFileBytes("sub/second.txt", "old second");
    WriteFileBytes("last.txt", "old last");
    ServeManifest(UpdateManifest("1.1.0", names));
    const Tree before = Snapshot();
    // Each listed file fails in turn, first to last, including new files in folders that do not
    // exist yet. Every file is served fresh before the failing one is set to a 404.
    for (const std::string& failing : names) {
        for (const std::string& name : names) ServeFile(name, "new " + name);
        server.Serve(site + failing, HttpResponse{404, "error page", {}});

        AppUpdater updater = MakeUpdater();
        ASSERT_TRUE(updater.CheckForUpdate());
        testing::internal::CaptureStdout();
        try {
            updater.Update();
            ADD_FAILURE() << failing << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), "cURL Error: " + httpError) << failing;
        }
        // The updater also prints the libcurl text on a line of its own.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "cURL failed: " + httpError + "\n") << failing;
        // No download, new folder or side copy remains, whichever file failed.
        EXPECT_EQ(Snapshot(), before) << failing;
    }
}

TEST_F(AppUpdaterTest, FailedMovePutsBackTheFilesAlreadyReplaced)
{
    const std::vector<std::string> names = {"new.txt", "a.txt", "x/y/a.txt", "fresh/deep/n.txt", "sub/b.txt", "late.txt"};
    WriteFileBytes("a.txt", "old a");
    WriteFileBytes("x/y/a.txt", "old x/y/a");
    WriteFileBytes("sub/b.txt", "old b");
    ServeManifest(UpdateManifest("1.1.0", names));
    for (const std::string& name : names) ServeFile(name, "new " + name);
    const Tree before = Snapshot();
    // While the last file is on its way, a folder takes the place it is to go to.
    HttpResponse last{200, "new late.txt", {}};
    // beforeAnswer runs while the updater waits for late.txt, so the folder is already there when
    // the updater tries to put the file in place.
    last.beforeAnswer = [this] { fs::create_directory(program.Path() + "/late.txt"); };
    server.Serve(site + "late.txt", last);

    const std::string text = FailingUpdate();
    // The message names the failing file first and the outcome of the rollback after it.
    EXPECT_EQ(text.rfind("Updater Error: cannot put \"late.txt\" in place: ", 0), 0u) << text;
    EXPECT_NE(text.find("; every file was put back"), std::string::npos) << text;
    // The folders the update made ("fresh", "_old_x" ...) are gone; the one in the way stays.
    Tree expected = before;
    expected["late.txt"] = "<dir>";
    EXPECT_EQ(Snapshot(), expected);
    // The next start finds nothing to undo.
    AppUpdater nextStart = MakeUpdater();
    EXPECT_EQ(Snapshot(), expected);
}

TEST_F(AppUpdaterTest, FileInANewFolderGetsItsFoldersAndARollBackRemovesThem)
{
    WriteFileBytes("Corvane", "old program");
    const Tree before = Snapshot();
    // The plugin is listed first, so its folders "plugins/extra" exist by the time the program's
    // download fails.
    ServeManifest(UpdateManifest("1.1.0", {"plugins/extra/p.dat", "Corvane"}));
    ServeFile("plugins/extra/p.dat", "plugin");
    server.Serve(site + "Corvane", HttpResponse{404, "error page", {}});
    testing::internal::CaptureStdout();
    EXPECT_EQ(FailingUpdate(), "cURL Error: " + httpError);
    // The captured console text is discarded.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Snapshot(), before);

    ServeFile("Corvane", "new program");
    // New folders get no side copy and are kept when the update succeeds.
    EXPECT_EQ(SucceedingUpdate(), (Tree{{"Corvane", "new program"},
                                        {"_old_Corvane", "old program"},
                                        {"plugins", "<dir>"},
                                        {"plugins/extra", "<dir>"},
                                        {"plugins/extra/p.dat", "plugin"}}));
}

TEST_F(AppUpdaterTest, NameThatCannotBeRecordedIsNotUpdated)
{
    WriteFileBytes("a.txt", "old a");
    const Tree before = Snapshot();
    // "&#10;" and "&#13;" decode to a line feed and a carriage return, which cannot sit on one
    // line of a record. The record and journal names are refused as well, also when spelled
    // "./update_journal.txt".
    for (const std::string name :
         {"line&#10;break.txt", "carriage&#13;return.txt", "update_leftovers.txt", "update_journal.txt", "./update_journal.txt"}) {
        ServeManifest(UpdateManifest("1.1.0", {"a.txt", name}));
        ServeFile("a.txt", "new a");
        // The error comes from Update, before any file is requested or changed.
        EXPECT_EQ(FailingUpdate().rfind("Updater Error: the file name \"", 0), 0u) << name;
        EXPECT_EQ(Snapshot(), before) << name;
    }
    for (const auto& name : Requested()) EXPECT_EQ(name, "app_manifest.xml");
}

TEST_F(AppUpdaterTest, FileOfTheUserWhereASideCopyWouldGoIsLeftAlone)
{
    WriteFileBytes("a.txt", "old a");
    WriteFileBytes("Docs/r.pdf", "report");
    WriteFileBytes("sub/b.txt", "old b");
    // The user's own, where the plain side names would go.
    const Tree usersOwn = {
        {"_old_a.txt", "the user's"},
        {"_old_1_a.txt", "the user's too"},
        {"_old_Docs", "<dir>"},
        {"_old_Docs/r.pdf", "archived report"},
        {"_old_sub", "a file where the side folder would go"},
    };
    LayOutFolder(usersOwn);
    const std::vector<std::string> names = {"a.txt", "Docs/r.pdf", "sub/b.txt"};
    ServeManifest(UpdateManifest("1.1.0", names));
    for (const std::string& name : names) ServeFile(name, "new " + name);

    Tree expected = usersOwn;
    // Side names that are taken get a number. "_old_a.txt" and "_old_1_a.txt" are the user's, so
    // a.txt's copy becomes "_old_2_a.txt". "_old_Docs/r.pdf" is taken and "_old_sub" is a file, so
    // those copies go under "_old_1_Docs" and "_old_1_sub".
    expected.insert({{"a.txt", "new a.txt"},
                     {"_old_2_a.txt", "old a"},
                     {"Docs", "<dir>"},
                     {"Docs/r.pdf", "new Docs/r.pdf"},
                     {"_old_1_Docs", "<dir>"},
                     {"_old_1_Docs/r.pdf", "report"},
                     {"sub", "<dir>"},
                     {"sub/b.txt", "new sub/b.txt"},
                     {"_old_1_sub", "<dir>"},
                     {"_old_1_sub/b.txt", "old b"}});
    EXPECT_EQ(SucceedingUpdate(), expected);

    // The next start removes the updater's side copies only, and the next update goes the same way.
    {
        AppUpdater nextStart = MakeUpdater();
    }
    // The clean-up removes only the three side copy files; it keeps the numbered side folders and
    // everything of the user's.
    for (const char* side : {"_old_2_a.txt", "_old_1_Docs/r.pdf", "_old_1_sub/b.txt"}) expected.erase(side);
    expected[installedRecord] = "1.1.0\n";
    EXPECT_EQ(Snapshot(), expected);
    // A second update of the same names goes the same way, and its clean-up leaves the same
    // folder.
    ServeManifest(UpdateManifest("1.2.0", names));
    SucceedingUpdate();
    {
        AppUpdater nextStart = MakeUpdater();
    }
    expected[installedRecord] = "1.2.0\n";
    EXPECT_EQ(Snapshot(), expected);
}

TEST_F(AppUpdaterTest, FailedTransferOfANewFileLeavesNoFileOfThatName)
{
    const std::vector<TransferCase> cases = {
        {"not found", {404, "error page", {}}, "cURL Error: " + httpError},
        {"redirect", {302, "moved", {{"Location", site + "elsewhere"}}}, "cURL Error: Redirect refused (HTTP status 302)"},
        {"truncated", {200, "half", {{"Content-Length", "500"}}}, std::string("cURL Error: ") + curl_easy_strerror(CURLE_PARTIAL_FILE)},
    };
    ServeManifest(UpdateManifest("1.1.0", {"new.txt"}));
    // The redirect target "elsewhere" is served, so following the redirect would be visible in the
    // log.
    ServeFile("elsewhere", "redirected");
    WriteFileBytes("kept.txt", "kept");
    const Tree before = Snapshot();
    for (const auto& c : cases) {
        server.Serve(site + "new.txt", c.response);
        AppUpdater updater = MakeUpdater();
        ASSERT_TRUE(updater.CheckForUpdate());
        testing::internal::CaptureStdout();
        try {
            updater.Update();
            ADD_FAILURE() << c.what << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), c.error) << c.what;
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "cURL failed: " + c.error.substr(12) + "\n") << c.what;
        // No "new.txt", download or record is left behind.
        EXPECT_EQ(Snapshot(), before) << c.what;
    }
    for (const auto& name : Requested()) EXPECT_NE(name, "elsewhere") << "redirect followed";
}

TEST_F(AppUpdaterTest, FileThatCannotBeWrittenIsNotRequested)
{
    fs::create_directory("Docs");
    WriteFileBytes("Docs/guide.txt", "guide");
    WriteFileBytes("notes.txt", "a file where a folder would be needed");
    const Tree before = Snapshot();
    // "notes.txt/x.txt" needs a folder where a file stands, and "Docs" names a folder where a file
    // would have to go; both fail before the download is requested.
    for (const std::string name : {"notes.txt/x.txt", "Docs"}) {
        ServeManifest(UpdateManifest("1.1.0", {name}));
        ServeFile(name, "new");
        AppUpdater updater = MakeUpdater();
        ASSERT_TRUE(updater.CheckForUpdate());
        try {
            updater.Update();
            ADD_FAILURE() << name << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "cURL Error: Could not download file") << name;
        }
        EXPECT_EQ(Snapshot(), before) << name;
    }
    for (const auto& name : Requested()) EXPECT_EQ(name, "app_manifest.xml");

    // A folder in the manifest's own place makes the check fail with that name in the message, and
    // the folder is left as it is.
    fs::create_directory("app.xml");
    AppUpdater updater = MakeUpdater();
    try {
        updater.CheckForUpdate();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cURL Error: open file failed: app.xml is not a file name");
    }
    EXPECT_TRUE(fs::is_directory("app.xml"));
}

TEST_F(AppUpdaterTest, NameReachingOutsideThroughALinkIsRefusedBeforeWriting)
{
    TempDir outside{"corvane-outside"};
    fs::create_directory_symlink(outside.Path(), "link");
    WriteFileBytes("sub/x.txt", "old");
    // "link" reaches outside directly, and "_old_sub", also a link, is where sub/x.txt's side copy
    // would go. Both must be refused before any request, with nothing written outside.
    fs::create_directory_symlink(outside.Path(), "_old_sub");
    ServeFile("link/x.txt", "new");
    ServeFile("sub/x.txt", "new");
    const Tree before = Snapshot();

    for (const std::string name : {"link/x.txt", "sub/x.txt"}) {
        ServeManifest(UpdateManifest("1.1.0", {name}));
        AppUpdater updater = MakeUpdater();
        ASSERT_TRUE(updater.CheckForUpdate()) << name;
        try {
            updater.Update();
            ADD_FAILURE() << name << ": no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("leads outside the program folder"), std::string::npos) << e.what();
        }
        EXPECT_EQ(Snapshot(), before) << name;
        EXPECT_TRUE(fs::is_empty(outside.Path())) << name;
    }
    for (const auto& name : Requested()) EXPECT_EQ(name, "app_manifest.xml");
}

TEST_F(AppUpdaterTest, CleanUpRemovesOnlyTheSideCopiesTheUpdaterMade)
{
    TempDir outside{"corvane-outside"};
    WriteFileBytes(outside.Path() + "/file.txt", "outside");
    WriteFileBytes(outside.Path() + "/inner/file.txt", "outside inner");
    const Tree outsideBefore = Snapshot(outside.Path());

    WriteFileBytes("Corvane", "old program");
    WriteFileBytes("SourceData/x.dat", "old data");
    // The user's own: an archive folder, a file beside a side copy, look-alikes and links.
    const Tree usersOwn = {
        {"_old_Reports", "<dir>"},
        {"_old_Reports/2025", "<dir>"},
        {"_old_Reports/2025/report.pdf", "archived report"},
        {"_old_SourceData", "<dir>"},
        {"_old_SourceData/mine.txt", "kept by the user"},
        {"_old_note.txt", "the user's note"},
        {"Plans", "<dir>"},
        {"Plans/_old_plan.dcm", "plan"},
        {"my_old_file.txt", "look-alike"},
        {"_OLD_x", "look-alike"},
        {"_old_fileLink", "-> " + outside.Path() + "/file.txt"},
        {"_old_folderLink", "-> " + outside.Path()},
    };
    LayOutFolder(usersOwn);
    ServeManifest(UpdateManifest("1.1.0", {"Corvane", "SourceData/x.dat"}));
    ServeFile("Corvane", "new program");
    ServeFile("SourceData/x.dat", "new data");

    AppUpdater updater = MakeUpdater();
    ASSERT_TRUE(updater.CheckForUpdate());
    ASSERT_TRUE(updater.Update());
    AppUpdater nextStart = MakeUpdater();

    // No "_old_1_SourceData" is expected, so x.dat's side copy went into the user's
    // "_old_SourceData" beside mine.txt. Only the side copies "_old_Corvane" and
    // "_old_SourceData/x.dat" are removed.
    Tree expected = usersOwn;
    expected["Corvane"] = "new program";
    expected["SourceData"] = "<dir>";
    expected["SourceData/x.dat"] = "new data";
    expected[installedRecord] = "1.1.0\n";
    EXPECT_EQ(Snapshot(), expected);
    // Links named like side copies are not followed, so nothing outside changes.
    EXPECT_EQ(Snapshot(outside.Path()), outsideBefore);
}

TEST_F(AppUpdaterTest, RecordLinesTheUpdaterCannotHaveWrittenAreIgnored)
{
    TempDir outside{"corvane-outside"};
    WriteFileBytes(outside.Path() + "/file.txt", "outside");
    fs::create_directory_symlink(outside.Path(), "_old_folderLink");
    WriteFileBytes("recorded.txt", "new file");
    WriteFileBytes("_old_recorded.txt", "side copy");
    WriteFileBytes("Plans/plan.dcm", "plan");
    WriteFileBytes("_old_x/../Plans/plan2.dcm", "plan");
    WriteFileBytes("Preferences.ini", "prefs");
    // Only the first line names a side copy the updater could have made. The others name a file
    // without the "_old_" prefix, a ".." step, a path through a link, an absolute path, a line
    // with no old or new word, and a new file outside the folder.
    WriteFileBytes(leftoverList, "old _old_recorded.txt\n"
                                 "old Plans/plan.dcm\n"
                                 "old _old_x/../Plans/plan2.dcm\n"
                                 "old _old_folderLink/file.txt\n"
                                 "old /etc/hostname\n"
                                 "Preferences.ini\n"
                                 "new ../" + fs::path(outside.Path()).filename().string() + "/file.txt\n");
    // Only "_old_recorded.txt" and the record itself are expected to go.
    Tree expected = Snapshot();
    expected.erase("_old_recorded.txt");
    expected.erase(leftoverList);
    const Tree outsideBefore = Snapshot(outside.Path());

    AppUpdater updater = MakeUpdater();
    EXPECT_EQ(Snapshot(), expected);
    EXPECT_EQ(Snapshot(outside.Path()), outsideBefore);
}

TEST_F(AppUpdaterTest, TemporaryFilesOfAKilledUpdateGoAtTheNextStart)
{
    WriteFileBytes("Corvane", "old program");
    WriteFileBytes("sub/x.dat", "old data");
    // This name lacks the temporary-name form with machine and process, so the clean-up keeps it.
    WriteFileBytes("sub/.x.dat.download-notours", "the user's");
    ServeManifest(UpdateManifest("1.1.0", {"sub/x.dat", "Corvane"}));
    // sub/x.dat is served whole. The program's 6000 bytes, one every 10 ms (the fourth member),
    // take about 60 s, far longer than the wait below.
    ServeFile("sub/x.dat", "new data");
    // Trickles long enough to be cut off; the server stops it when the test ends.
    server.Serve(site + "Corvane", HttpResponse{200, std::string(6000, 'p'), {}, 10});
    const Tree before = Snapshot();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child inherits the current folder. _exit ends it without running the fixture's
    // destructors, which belong to the parent, and any failure in the child is swallowed.
    if (child == 0) {
        try {
            AppUpdater updater = MakeUpdater();
            if (updater.CheckForUpdate()) updater.Update();
        } catch (...) {
        }
        _exit(0);
    }
    // Killed once the program file's transfer has begun, however long the machine takes to
    // get there; a child that ends before has failed to start it.
    bool started = false;
    siginfo_t ended{};
    // WNOWAIT with WNOHANG tests whether the child has ended without reaping it; si_pid stays 0
    // while it runs. The loop ends once the transfer has begun or the child is gone.
    while (!started && waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           ended.si_pid != child) {
        for (const auto& entry : fs::directory_iterator("."))
            started = started || entry.path().filename().string().rfind(".Corvane.download-", 0) == 0;
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    int status = 0;
    // Reaps the killed child before its leftovers are inspected.
    waitpid(child, &status, 0);
    ASSERT_TRUE(started) << "the transfer never began";
    EXPECT_NE(Snapshot(), before);

    AppUpdater nextStart = MakeUpdater();
    // The next start removes the child's temporary files and records and keeps the user's
    // look-alike, restoring the folder exactly.
    EXPECT_EQ(Snapshot(), before);
}

// An update cut off between moving a file aside and putting the new one in place leaves the
// side copy as the file's only copy: the next start keeps it.
TEST_F(AppUpdaterTest, SideCopyWhoseFileIsMissingIsKept)
{
    WriteFileBytes("Corvane", "new program");
    WriteFileBytes("_old_Corvane", "old program");
    WriteFileBytes("_old_sub/x.dat", "old data, the only copy");
    WriteFileBytes("_old_sub/y.dat", "old data");
    WriteFileBytes("sub/y.dat", "new data");
    // sub/x.dat is missing, so "_old_sub/x.dat" holds its only copy and keeps its record line. The
    // two side copies whose files exist go, and so does the "new" line.
    WriteFileBytes(leftoverList, "old _old_Corvane\nold _old_sub/x.dat\nold _old_sub/y.dat\nnew sub/x.dat\n");
    Tree expected = Snapshot();
    expected.erase("_old_Corvane");
    expected.erase("_old_sub/y.dat");
    expected[leftoverList] = "old _old_sub/x.dat\n";

    AppUpdater nextStart = MakeUpdater();
    EXPECT_EQ(Snapshot(), expected);
}

// A pipe would block the opening until some program writes to it.
TEST_F(AppUpdaterTest, RecordThatIsAPipeIsNotWaitedOn)
{
    WriteFileBytes("_old_Corvane", "side copy");
    const Tree before = Snapshot();
    // A false result is reported as a start that waited on the pipe. The pipe's entry is left out
    // of the comparison, and "_old_Corvane" stays because no record line was read to name it.
    EXPECT_TRUE(corvane_test::FinishesBesideAPipe(leftoverList, [this] { MakeUpdater(); }))
        << "start-up waited on the pipe";
    Tree after = Snapshot();
    after.erase(leftoverList);
    EXPECT_EQ(after, before);
}

TEST_F(AppUpdaterTest, SideCopyThatCannotBeRemovedWaitsForALaterStart)
{
    if (geteuid() == 0) GTEST_SKIP() << "running as root: file permissions cannot make a removal fail";
    WriteFileBytes("locked/x.dat", "new");
    WriteFileBytes("_old_locked/x.dat", "in use");
    WriteFileBytes("free.dat", "new");
    WriteFileBytes("_old_free.dat", "old");
    WriteFileBytes(leftoverList, "old _old_locked/x.dat\nold _old_free.dat\n");
    // 0555 removes write permission from the folder, so its entry x.dat cannot be deleted.
    fs::permissions("_old_locked", fs::perms(0555));

    // Construction runs the clean-up and must not throw when a removal fails.
    EXPECT_NO_THROW(AppUpdater(server.BaseUrl(), "1.0.3"));
    EXPECT_TRUE(fs::exists("_old_locked/x.dat"));
    EXPECT_FALSE(fs::exists("_old_free.dat"));
    // Only the line that failed is kept for a later start.
    EXPECT_EQ(ReadFileBytes(leftoverList), "old _old_locked/x.dat\n");
    // Writable again, so the temporary folder can be removed.
    fs::permissions("_old_locked", fs::perms(0755));
}

const std::string journal = "update_journal.txt";

struct InterruptedCase {
    std::string what;
    Tree atKill;                     // the folder as the kill left it, journal and record included
    std::vector<std::string> gone = {};  // files of the old version missing then
};

// An update of "Corvane", "lib/a.so", "lib/b.so" (moved aside as "_old_1_lib/..." since the
// user has a file "_old_lib") and the new files "plugins/p.dat" and "docs/readme.txt".
TEST_F(AppUpdaterTest, UpdateCutOffBeforeItWasDoneIsPutBackAtTheNextStart)
{
    // The downloads are named for this process number, which the test treats as the killed
    // update's process.
    const auto killed = corvane_test::EndedProcess();  // the update's process
    const auto download = [&](const std::string& folder, const std::string& name, int number) {
        // Numbers follow the order of files in the plan: lib/a.so is 1, lib/b.so 2, plugins/p.dat
        // 3 and docs/readme.txt 4.
        return corvane_test::TemporaryName(folder + "/" + name, "download", killed, number);
    };
    const Tree usersOwn = {{"Preferences.ini", "prefs"}, {"_old_lib", "the user's"}, {"Plans/_old_p.dcm", "plan"},
                           {"Plans", "<dir>"}};
    const Tree oldVersion = {{"Corvane", "old program"}, {"lib", "<dir>"}, {"lib/a.so", "old a"}, {"lib/b.so", "old b"}};
    // Journal text after the state line: the folders the update made, then the replaced files with
    // their side name's number (0 for "_old_", 1 for "_old_1_"), then the added files.
    const std::string plan = "folder _old_1_lib\nfolder plugins\nfolder docs\nreplace 0 Corvane\nreplace 1 lib/a.so\n"
                             "replace 1 lib/b.so\nadd plugins/p.dat\nadd docs/readme.txt\n";
    // "old" lines name side copies, either by name or by number and name; "new" lines list the
    // files the update put in place.
    const std::string record = "old _old_Corvane\nold 1 lib/a.so\nold 1 lib/b.so\nnew Corvane\nnew lib/a.so\n"
                               "new lib/b.so\nnew plugins/p.dat\nnew docs/readme.txt\n";
    // Cut off in the swap, with "Corvane" replaced and "lib/a.so" moved aside at least.
    const auto inSwap = [&](Tree more) {
        // Every swap case already has "Corvane" replaced, "lib/a.so" moved aside and the folders
        // made; more adds what differs per case.
        more.insert({{journal, "swapping\n" + plan},
                     {leftoverList, record},
                     {"Corvane", "new program"},
                     {"_old_Corvane", "old program"},
                     {"_old_1_lib", "<dir>"},
                     {"_old_1_lib/a.so", "old a"},
                     {"plugins", "<dir>"},
                     {"docs", "<dir>"}});
        return more;
    };
    const std::vector<InterruptedCase> cases = {
        {"folders made, downloads on their way",
         {{journal, "prepared\n" + plan},
          {leftoverList, record},
          {"_old_1_lib", "<dir>"},
          {"plugins", "<dir>"},
          {download("plugins", "p.dat", 3), "new plugin"},
          {"docs", "<dir>"},
          {download("lib", "a.so", 1), "half"}}},
        {"swap cut off after a move, before its placement",
         inSwap({{download("lib", "a.so", 1), "new a"},
                 {download("lib", "b.so", 2), "new b"},
                 {download("plugins", "p.dat", 3), "new plugin"},
                 {download("docs", "readme.txt", 4), "new readme"}}),
         {"lib/a.so"}},
        {"swap cut off after the last placement",
         inSwap({{"_old_1_lib/b.so", "old b"},
                 {"lib/a.so", "new a"},
                 {"lib/b.so", "new b"},
                 {"plugins/p.dat", "new plugin"},
                 {"docs/readme.txt", "new readme"}})},
        {"a start putting it back was cut off too", inSwap({{"lib/a.so", "new a"}})},
    };
    for (const auto& c : cases) {
        TempDir folder{"corvane-program"};
        ScopedChdir inFolder{folder.Path()};
        LayOutFolder(usersOwn);
        LayOutFolder(oldVersion);
        // Files missing at the kill are removed after the old version is laid out, leaving their
        // side copies as the only copies.
        for (const std::string& name : c.gone) fs::remove(name);
        LayOutFolder(c.atKill);
        {
            AppUpdater nextStart = MakeUpdater();
        }
        // The next start is expected to restore the user's files and the old version exactly,
        // removing downloads, new files, made folders, journal and record.
        Tree expected = usersOwn;
        expected.insert(oldVersion.begin(), oldVersion.end());
        EXPECT_EQ(Snapshot(), expected) << c.what;
        {
            // A second start changes nothing further.
            AppUpdater again = MakeUpdater();
        }
        EXPECT_EQ(Snapshot(), expected) << c.what;
    }
}

TEST_F(AppUpdaterTest, UpdateMarkedDoneIsKeptAndItsSideCopiesGo)
{
    LayOutFolder({{journal, "done\nfolder plugins\nreplace 0 Corvane\nadd plugins/p.dat\n"},
            {leftoverList, "old _old_Corvane\nnew Corvane\nnew plugins/p.dat\n"},
            {"Corvane", "new program"},
            {"_old_Corvane", "old program"},
            {"plugins/p.dat", "new plugin"}});
    AppUpdater nextStart = MakeUpdater();
    // A journal marked done keeps the new files and folder and removes the side copy, the journal
    // and the record.
    EXPECT_EQ(Snapshot(), (Tree{{"Corvane", "new program"}, {"plugins", "<dir>"}, {"plugins/p.dat", "new plugin"}}));
}

TEST_F(AppUpdaterTest, JournalLinesTheUpdaterCannotHaveWrittenAreIgnored)
{
    TempDir outside{"corvane-outside"};
    const std::string outsideName = fs::path(outside.Path()).filename().string();
    LayOutFolder({{outside.Path() + "/file.txt", "outside"}, {outside.Path() + "/_old_file.txt", "outside side"},
            {outside.Path() + "/empty", "<dir>"}});
    const Tree outsideBefore = Snapshot(outside.Path());
    LayOutFolder({{"link", "-> " + outside.Path()},
            {"Preferences.ini", "prefs"},
            {"_old_Preferences.ini", "the user's"},
            {"_old_link", "-> " + outside.Path()}});
    const Tree before = Snapshot();
    // The first journal names paths outside the folder through "..", an absolute path or a link, a
    // side index that is not a number, and the records themselves. The second has an unknown
    // state, and the third is empty.
    const std::vector<std::string> journals = {
        "swapping\nadd ../" + outsideName + "/file.txt\nadd " + outside.Path() + "/file.txt\nadd link/file.txt\n"
        "replace 0 link/file.txt\nreplace 0 ../" + outsideName + "/file.txt\nreplace x Preferences.ini\n"
        "replace 0 update_leftovers.txt\nadd update_journal.txt\nfolder link/empty\nfolder ../" + outsideName +
            "/empty\nfolder " + outside.Path() + "/empty\n",
        "not a state\nreplace 0 Preferences.ini\n",
        "",
    };
    for (const std::string& text : journals) {
        WriteFileBytes(journal, text);
        AppUpdater nextStart = MakeUpdater();
        // before holds no journal, so each journal file must be removed while everything else
        // stays, including the user's "_old_Preferences.ini".
        EXPECT_EQ(Snapshot(), before) << text;
        EXPECT_EQ(Snapshot(outside.Path()), outsideBefore) << text;
    }
}

// A side copy that cannot go back over its file is the only old copy left: the clean-up
// keeps it, and no further update mixes the versions more.
TEST_F(AppUpdaterTest, SideCopyThatCannotBePutBackIsKept)
{
    // a.txt is a folder holding the user's file, so "_old_a.txt" cannot be moved back over it.
    LayOutFolder({{journal, "swapping\nreplace 0 a.txt\n"},
            {leftoverList, "old _old_a.txt\n"},
            {"_old_a.txt", "old a"},
            {"a.txt/in-the-way", "a folder of the user's"}});
    const Tree before = Snapshot();
    ServeManifest(UpdateManifest("1.1.0", {"b.txt"}));
    ServeFile("b.txt", "new b");
    // The check is expected to succeed and Update to refuse, with b.txt left alone.
    EXPECT_EQ(FailingUpdate(), "Updater Error: an earlier update was cut off and could not be put back; "
                               "\"update_journal.txt\" lists its files");
    // Journal, record and side copy are all still there.
    EXPECT_EQ(Snapshot(), before);
}

}  // namespace

namespace {

// An update that lists the user's preferences or a file of the plan or report folder is
// refused whole: nothing is requested or changed, also by the next start's clean-up.
TEST_F(AppUpdaterTest, UpdateListingAUsersFileIsRefusedWhole)
{
    const Tree usersOwn = {{"Preferences.ini", "Source = A1,Ir-192,40700,07/01/2025 10:00:00,M\n"},
                           {"Plans", "<dir>"},
                           {"Plans/plan.dcm", "plan"},
                           {"Reports", "<dir>"},
                           {"Reports/x.pdf", "report"},
                           {"a.txt", "old a"}};
    LayOutFolder(usersOwn);
    // The name is refused in every spelling: with "./", in other letter case, with a backslash,
    // and as the folder "Reports" itself. "Plans/new.dcm" is refused even though no such file
    // exists.
    for (const std::string name : {"Preferences.ini", "Reports/x.pdf", "./Preferences.ini", "preferences.INI",
                                   "Plans/plan.dcm", "Plans/new.dcm", "Reports\\x.pdf", "Reports"}) {
        SCOPED_TRACE(name);
        ServeManifest(UpdateManifest("1.1.0", {"a.txt", name}));
        ServeFile("a.txt", "new a");
        // The listed name is served, so a download of it would show up in the log.
        ServeFile(name, "the site's");
        EXPECT_EQ(FailingUpdate(), "Updater Error: the update lists \"" + name +
                                       "\", which holds the user's own work; the update was refused and nothing "
                                       "was changed");
        EXPECT_EQ(Snapshot(), usersOwn);
        {
            AppUpdater nextStart = MakeUpdater();
        }
        // The next start leaves the user's files as they are too.
        EXPECT_EQ(Snapshot(), usersOwn);
    }
    for (const auto& name : Requested()) EXPECT_EQ(name, "app_manifest.xml");
}

// The check and the downloads share one budget: once it is spent the update is abandoned,
// nothing is replaced and the downloads are gone.
TEST_F(AppUpdaterTest, SpentTimeBudgetAbandonsTheUpdate)
{
    WriteFileBytes("a.txt", "old a");
    WriteFileBytes("b.txt", "old b");
    const Tree before = Snapshot();
    ServeManifest(UpdateManifest("1.1.0", {"a.txt", "b.txt"}));
    ServeFile("a.txt", "new a");
    // Two kilobytes a second: above the low-speed limit, far too slow for a big file.
    HttpResponse slow{200, std::string(100000, 'b'), {}, 0};
    // The fourth member, trickleMilliseconds, starts at 0 and is set here. 20 bytes every 10 ms is
    // 2000 bytes a second, so the 100000-byte body needs about 50 s against a budget of 2 s.
    slow.trickleMilliseconds = 10;
    slow.trickleBytes = 20;
    server.Serve(site + "b.txt", slow);
    const std::string spent = "Updater Warning: the update site did not finish within 2 s; nothing was replaced, "
                              "the program runs unchanged and the next start tries again";

    AppUpdater updater = MakeUpdater();
    // The budget is set before the check, so the check's own time counts against it.
    updater.SetTimeBudget(std::chrono::seconds(2));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(updater.CheckForUpdate());
    testing::internal::CaptureStdout();
    try {
        updater.Update();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), spent);
    }
    testing::internal::GetCapturedStdout();
    // Prints the time from the check's start to the failure, for information only.
    std::cout << "update abandoned " << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()
              << " s after its check, for a budget of 2 s" << std::endl;
    EXPECT_EQ(Snapshot(), before);

    // A manifest that does not arrive within the budget is reported the same way.
    HttpResponse slowManifest{200, UpdateManifest("1.1.0", {"a.txt"}), {}, 0};
    // About 190 manifest bytes, one every 50 ms, take some 9.5 s, well past the 2 s budget.
    slowManifest.trickleMilliseconds = 50;
    ServeManifest(slowManifest);
    AppUpdater next = MakeUpdater();
    next.SetTimeBudget(std::chrono::seconds(2));
    try {
        next.CheckForUpdate();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), spent);
    }
    EXPECT_EQ(Snapshot(), before);
}

// A program file whose body never ends is cut off at 256 MiB and nothing is replaced.
TEST_F(AppUpdaterTest, EndlessProgramFileIsRefused)
{
    WriteFileBytes("Corvane", "old program");
    const Tree before = Snapshot();
    ServeManifest(UpdateManifest("1.1.0", {"Corvane"}));
    // 64 KiB repeated without end: 4096 repeats reach the 256 MiB limit.
    HttpResponse endless{200, std::string(64 * 1024, 'x'), {}};
    endless.endless = true;
    server.Serve(site + "Corvane", endless);
    testing::internal::CaptureStdout();
    // The message names the file's full URL.
    EXPECT_EQ(FailingUpdate(), "cURL Error: " + server.BaseUrl() +
                                   "Corvane is larger than the limit of 256 MiB for this file; it was not kept");
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Snapshot(), before);
}

}  // namespace

namespace {

// An update of 8,000 files already present, abandoned at its last file: every file is put
// back. The undo's time is reported, not bounded (a busy machine may take long); its speed is a
// benchmark's (update_undo_bench). The time budget is set far out of reach, so that the last
// file is requested on any machine.
TEST_F(AppUpdaterTest, AbandonedUpdateOfManyPresentFilesIsUndoneWhole)
{
    using Clock = std::chrono::steady_clock;
    const int count = 8000;
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back("lib/f" + std::to_string(i) + ".so");
        WriteFileBytes(names.back(), "old " + names.back());
        ServeFile(names.back(), "new " + names.back());
    }
    ServeManifest(UpdateManifest("1.1.0", names));
    // "lib/f7999.so".substr(4) is "f7999.so", so the blocking folder sits at "_old_lib/f7999.so",
    // where that file's side copy would go.
    const std::string inTheWay = "_old_lib/" + names.back().substr(4) + "/in-the-way";
    // Written on the server thread and read on the test thread, so it is kept atomic, as a tick
    // count.
    std::atomic<Clock::rep> failedAt{0};
    const auto markFailure = [&] { failedAt = Clock::now().time_since_epoch().count(); };
    HttpResponse missing{404, "error page", {}};
    missing.beforeAnswer = markFailure;
    // While the last file is on its way, a folder takes the place of its side copy: every
    // other file has been moved aside and replaced when the swap fails.
    HttpResponse blocked{200, "new", {}};
    blocked.beforeAnswer = [&] {
        markFailure();
        WriteFileBytes(program.Path() + "/" + inTheWay, "the user's");
    };
    struct AbandonCase {
        std::string what;
        HttpResponse last;
        std::string failure;
    };
    for (const AbandonCase& c :
         {AbandonCase{"the last download fails", missing, "cURL Error: HTTP response code said error"},
          AbandonCase{"the last move fails", blocked, "; every file was put back"}}) {
        server.Serve(site + names.back(), c.last);
        const Tree before = Snapshot();
        failedAt = 0;
        std::string text;
        testing::internal::CaptureStdout();
        {
            AppUpdater updater = MakeUpdater();
            // A budget of a day is never spent, so the last file is always requested.
            updater.SetTimeBudget(std::chrono::hours(24));
            try {
                if (updater.CheckForUpdate()) updater.Update();
                text = "no error";
            } catch (const std::runtime_error& e) {
                text = e.what();
            }
        }
        testing::internal::GetCapturedStdout();
        // Taken after the updater's scope has closed, so the undo time runs from the server's last
        // request to here.
        const auto end = Clock::now();
        ASSERT_NE(failedAt.load(), 0) << c.what << ": the last file was never requested: " << text;
        const double undoSeconds =
            std::chrono::duration<double>(end - Clock::time_point(Clock::duration(failedAt.load()))).count();
        std::printf("%s: update of %d present files abandoned; undone in %.2f s\n", c.what.c_str(), count,
                    undoSeconds);
        // Adds the time to the test's result output under the case's name.
        RecordProperty(c.what, std::to_string(undoSeconds));
        EXPECT_NE(text.find(c.failure), std::string::npos) << c.what << ": " << text;
        Tree expected = before;
        // In the blocked case the folders written by beforeAnswer stay; after the 404 case the
        // folder is as before.
        if (c.last.status == 200) {
            expected.insert({{"_old_lib", "<dir>"}, {"_old_lib/f7999.so", "<dir>"}, {inTheWay, "the user's"}});
        }
        EXPECT_EQ(Snapshot(), expected) << c.what << ": " << text;
    }
}

}  // namespace

namespace {

// The pretty-printed manifest's indentation is no part of the version.
TEST_F(AppUpdaterTest, BlanksAroundTheVersionAreNoPartOfIt)
{
    WriteFileBytes("a.txt", "old a");
    ServeFile("a.txt", "new a");
    const Tree before = Snapshot();
    // Blanks, tabs and line breaks around "1.0.3" are dropped before comparing, so each case
    // equals the running version and is no update.
    for (const std::string version : {"\n    1.0.3\n  ", "1.0.3 ", "\t1.0.3\r\n"}) {
        ServeManifest(UpdateManifest(version, {"a.txt"}));
        AppUpdater updater = MakeUpdater();
        EXPECT_FALSE(updater.CheckForUpdate()) << version;
        EXPECT_EQ(Snapshot(), before) << version;
    }
    for (const auto& name : Requested()) EXPECT_EQ(name, "app_manifest.xml");

    // A blank inside the text is part of it; the version is recorded without the blanks around it.
    ServeManifest(UpdateManifest("\n    1.0 .3\n  ", {"a.txt"}));
    // The inner blank makes "1.0 .3" differ from "1.0.3", so this is an update, and the record
    // holds the trimmed text.
    SucceedingUpdate();
    EXPECT_EQ(ReadFileBytes(installedRecord), "1.0 .3\n");
}

// An update whose program still reports the old version once it runs would be installed at
// every start: a start after it says once that it did not take, and installs nothing.
TEST_F(AppUpdaterTest, UpdateThatDidNotTakeIsNotInstalledAgain)
{
    const std::string notTaken = "Updater Warning: the update to version 1.1.0 did not take: the program still "
                                 "reports version 1.0.3. The update is not installed again; start-up goes on with "
                                 "the program as it is.";
    const auto checkFails = [&](AppUpdater& updater, const std::string& what) {
        try {
            updater.CheckForUpdate();
            ADD_FAILURE() << what << ": no warning";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), notTaken) << what;
        }
    };
    WriteFileBytes("Corvane", "old program");
    ServeManifest(UpdateManifest("1.1.0", {"Corvane"}));
    ServeFile("Corvane", "new program, which still reports 1.0.3");
    AppUpdater second = MakeUpdater();  // a start that checks before the first has updated
    ASSERT_TRUE(second.CheckForUpdate());
    // The first start's update succeeds. The next start still reports 1.0.3, so
    // update_installed.txt keeps "1.1.0".
    SucceedingUpdate();
    {
        AppUpdater nextStart = MakeUpdater();
    }
    const Tree updated = Snapshot();
    EXPECT_EQ(updated.at(installedRecord), "1.1.0\n");
    const std::size_t requests = server.RequestLog().size();

    try {
        // second checked before the install; its Update now finds 1.1.0 recorded as installed and
        // refuses without fetching anything.
        second.Update();
        ADD_FAILURE() << "installed twice";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), notTaken);
    }
    AppUpdater later = MakeUpdater();
    checkFails(later, "a later start");
    ServeManifest(UpdateManifest("\n    1.1.0\n  ", {"Corvane"}));
    AppUpdater pretty = MakeUpdater();
    checkFails(pretty, "the version pretty-printed");
    EXPECT_EQ(Snapshot(), updated);
    // Only the checks of later and pretty reached the server.
    EXPECT_EQ(server.RequestLog().size(), requests + 2) << "only the manifest is fetched";

    // Another version is installed as any; a start of the version installed finds that it took.
    ServeManifest(UpdateManifest("1.2.0", {"Corvane"}));
    SucceedingUpdate();
    EXPECT_EQ(ReadFileBytes(installedRecord), "1.2.0\n");
    {
        // A start that reports the recorded version removes the record.
        AppUpdater took(server.BaseUrl(), "1.2.0");
    }
    EXPECT_FALSE(fs::exists(installedRecord));
}

using OtherInstance = corvane_test::LockHolder;

// While another instance holds the journal, a start waits: nothing of that update is undone
// under it. Once it has ended, what it left is undone, but for the download of a process that
// still runs.
TEST_F(AppUpdaterTest, AnotherInstancesUpdateStepIsWaitedFor)
{
    // The test process's parent is running, so a download named with its number counts as in
    // progress and is kept.
    const std::string running = std::to_string(::getppid());
    LayOutFolder({{journal, "swapping\nreplace 0 a.txt\nreplace 0 b.txt\n"},
                  {leftoverList, "old _old_a.txt\nold _old_b.txt\nnew a.txt\nnew b.txt\n"},
                  {"a.txt", "new a"},
                  {"_old_a.txt", "old a"},
                  {"_old_b.txt", "old b"},
                  {".b.txt.download-" + running + "-0", "new b, on its way"}});
    std::optional<OtherInstance> other;
    other.emplace();
    ASSERT_TRUE(other->Holds());
    const Tree during = Snapshot();
    Tree seenWhileWaiting;
    // After one second, records the folder as the waiting start leaves it, then releases the lock.
    std::thread letGo([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        seenWhileWaiting = Snapshot();
        other->LetGo();
    });
    const auto start = std::chrono::steady_clock::now();
    {
        // Construction waits for the lock, then undoes the swap, so a.txt and b.txt get their old
        // contents back from the side copies.
        AppUpdater nextStart = MakeUpdater();
    }
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    letGo.join();
    // The wait covers at least the second the lock was held.
    EXPECT_GE(waited, 1.0);
    EXPECT_EQ(seenWhileWaiting, during);
    EXPECT_EQ(Snapshot(), (Tree{{"a.txt", "old a"}, {"b.txt", "old b"}, {".b.txt.download-" + running + "-0", "new b, on its way"}}));
}

// Past the time budget the update step is skipped with a warning, and nothing is fetched or
// changed.
TEST_F(AppUpdaterTest, UpdateStepIsSkippedWhileAnotherInstanceHoldsTheJournalPastTheBudget)
{
    WriteFileBytes("a.txt", "old a");
    ServeManifest(UpdateManifest("1.1.0", {"a.txt"}));
    ServeFile("a.txt", "new a");
    AppUpdater updater = MakeUpdater();
    // A budget of 1 s bounds the wait for the lock.
    updater.SetTimeBudget(std::chrono::seconds(1));
    OtherInstance other;
    ASSERT_TRUE(other.Holds());
    const Tree before = Snapshot();
    // The message names the lock file beside the journal, "update_journal.lock", by its absolute
    // path.
    const std::string skipped = "Updater Warning: another instance of the program holds the lock \"" +
                                program.Path() + "/update_journal.lock\" on the program folder; after waiting 1 s "
                                "for it, this start runs no undo, no clean-up and no update step, and goes on with "
                                "the program as it is";
    // CheckForUpdate and Update each wait out the budget and throw the same warning.
    for (const bool check : {true, false}) {
        try {
            check ? updater.CheckForUpdate() : updater.Update();
            ADD_FAILURE() << "not skipped";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), skipped);
        }
    }
    EXPECT_EQ(Snapshot(), before);
    // Not even the manifest is fetched.
    EXPECT_TRUE(server.RequestLog().empty());
}

}  // namespace
