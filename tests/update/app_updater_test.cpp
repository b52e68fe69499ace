#include "update/AppUpdater.h"

#include "tests/support/TempDir.h"
#include "tests/support/TestHttpsServer.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using corvane_test::HttpResponse;
using corvane_test::ScopedChdir;
using corvane_test::ScopedEnv;
using corvane_test::ReadFileBytes;
using corvane_test::TempDir;
using corvane_test::WriteFileBytes;
using corvane_test::TestHttpsServer;

using Tree = std::map<std::string, std::string>;

const std::string site = "/app-store/corvane/";
const std::string httpError = curl_easy_strerror(CURLE_HTTP_RETURNED_ERROR);

// Everything below a folder, links not followed: files with their content, folders as
// "<dir>", links as "-> target".
Tree Snapshot(const fs::path& folder = ".")
{
    Tree tree;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(folder).generic_string();
        if (it->is_symlink())
            tree[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[name] = "<dir>";
        else
            tree[name] = ReadFileBytes(it->path());
    }
    return tree;
}

std::string Manifest(const std::string& version, const std::vector<std::string>& names)
{
    std::string xml = "<?xml version=\"1.0\"?>\n<corvaneUpdate>\n  <version>" + version +
                      "</version>\n  <releaseNotes>Notes</releaseNotes>\n  <fileList>\n";
    for (const auto& name : names) xml += "    <file><fileName>" + name + "</fileName></file>\n";
    return xml + "  </fileList>\n</corvaneUpdate>\n";
}

class AppUpdaterTest : public ::testing::Test {
protected:
    void ServeManifest(const std::string& xml) { server.Serve(site + "app_manifest.xml", xml); }
    void ServeManifest(const HttpResponse& response) { server.Serve(site + "app_manifest.xml", response); }
    void ServeFile(const std::string& name, const std::string& body) { server.Serve(site + name, body); }
    std::vector<std::string> Requested() const
    {
        std::vector<std::string> names;
        for (const auto& path : server.RequestLog()) names.push_back(path.substr(site.size()));
        return names;
    }
    AppUpdater MakeUpdater() const { return AppUpdater(server.BaseUrl(), "1.0.3"); }

    TempDir serverDir{"corvane-updater-server"};
    TestHttpsServer server{serverDir.Path()};
    ScopedEnv trust{"CORVANE_CA_BUNDLE", server.CaFile()};
    TempDir program{"corvane-program"};
    ScopedChdir inProgram{program.Path()};
};

TEST_F(AppUpdaterTest, EqualVersionIsNoUpdateAndMovesNothing)
{
    WriteFileBytes("Corvane", "program");
    WriteFileBytes("SourceData/a.dat", "data");
    ServeManifest(Manifest("1.0.3", {"Corvane", "SourceData/a.dat"}));
    const Tree before = Snapshot();

    AppUpdater updater = MakeUpdater();
    EXPECT_FALSE(updater.CheckForUpdate());
    EXPECT_EQ(Snapshot(), before);  // "app.xml" is gone again
    EXPECT_EQ(Requested(), std::vector<std::string>{"app_manifest.xml"});
}

struct ManifestCase {
    std::string what;
    std::string xml;
    std::vector<std::string> downloads;  // what Update then fetches
};

TEST_F(AppUpdaterTest, AnyOtherVersionTextIsAnUpdateOfTheListedFiles)
{
    const std::vector<ManifestCase> cases = {
        {"lower", Manifest("1.0.2", {"a.txt"}), {"a.txt"}},
        {"trailing blank", Manifest("1.0.3 ", {"a.txt"}), {"a.txt"}},
        {"higher, two files", Manifest("1.1.0", {"a.txt", "sub/b.txt"}), {"a.txt", "sub/b.txt"}},
        {"empty list", Manifest("1.0.4", {}), {}},
        {"list without file", "<u><version>1.0.4</version><fileList><other/></fileList></u>", {}},
        {"no release notes, any root name, comment first",
         "<!-- c --><anything><version>2</version><fileList><file><fileName>a.txt</fileName></file>"
         "</fileList></anything>",
         {"a.txt"}},
        {"nodes before the first file are skipped, any name after it counts",
         "<u><version>2</version><fileList><note/><file><fileName>a.txt</fileName></file>"
         "<extra><fileName>sub/b.txt</fileName></extra></fileList></u>",
         {"a.txt", "sub/b.txt"}},
        {"first version and first fileList count",
         "<u><version>2</version><version>1.0.3</version><fileList><file><fileName>a.txt</fileName></file>"
         "</fileList><fileList/></u>",
         {"a.txt"}},
    };
    ServeFile("a.txt", "new a");
    ServeFile("sub/b.txt", "new b");
    fs::create_directory("sub");
    fs::create_directory("_old_sub");
    for (const auto& c : cases) {
        ServeManifest(c.xml);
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
        {"root", Manifest("2", {"a.txt", "/etc/passwd"}), {}},
        {"backslash root", Manifest("2", {"\\Windows\\a.txt"}), {}},
        {"drive", Manifest("2", {"C:/Corvane/a.txt"}), {}},
        {"drive without root", Manifest("2", {"c:a.txt"}), {}},
        {"parent", Manifest("2", {"../a.txt"}), {}},
        {"parent inside", Manifest("2", {"sub/../../a.txt"}), {}},
        {"parent last", Manifest("2", {"sub/.."}), {}},
        {"parent only", Manifest("2", {".."}), {}},
        {"parent with backslashes", Manifest("2", {"sub\\..\\..\\a.txt"}), {}},
        {"NUL character", Manifest("2", {"..&#0;/a.txt"}), {}},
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
    EXPECT_EQ(ReadFileBytes("app.xml"), "<u><version>2</version><fileList>");
}

struct TransferCase {
    std::string what;
    HttpResponse response;
    std::string error;
};

TEST_F(AppUpdaterTest, FailedManifestTransferThrowsTheTransferText)
{
    const std::vector<TransferCase> cases = {
        {"not found", {404, "error page", {}}, "cURL Error: " + httpError},
        {"redirect", {302, "", {{"Location", site + "other.xml"}}}, "cURL Error: Redirect refused (HTTP status 302)"},
        {"truncated", {200, "<u>", {{"Content-Length", "500"}}}, std::string("cURL Error: ") + curl_easy_strerror(CURLE_PARTIAL_FILE)},
    };
    server.Serve(site + "other.xml", Manifest("2", {}));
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
        EXPECT_EQ(Snapshot(), before) << c.what;
    }
    for (const auto& name : Requested()) EXPECT_EQ(name, "app_manifest.xml") << "redirect followed";
}

TEST_F(AppUpdaterTest, ServerCertificateTheClientDoesNotTrustIsRefused)
{
    const std::string peerError = std::string("cURL Error: ") + curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION);
    ServeManifest(Manifest("2", {"a.txt"}));
    ServeFile("a.txt", "new");
    WriteFileBytes("a.txt", "old");
    const Tree before = Snapshot();

    {
        ScopedEnv noTrust("CORVANE_CA_BUNDLE", "");
        AppUpdater updater = MakeUpdater();
        try {
            updater.CheckForUpdate();
            ADD_FAILURE() << "manifest fetched from an untrusted server";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(e.what(), peerError);
        }
    }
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
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "cURL failed: " + peerError.substr(12) + "\n");
    }
    EXPECT_EQ(Snapshot(), before);
    EXPECT_EQ(Requested(), std::vector<std::string>{"app_manifest.xml"});
}

TEST_F(AppUpdaterTest, UpdateReplacesEachFileAndKeepsItsSideCopy)
{
    WriteFileBytes("Corvane", "old program");
    fs::permissions("Corvane", fs::perms(0755));
    WriteFileBytes("SourceData/x.dat", "old data");
    fs::create_directory("_old_SourceData");
    WriteFileBytes("_old_Corvane", "left from before");
    ServeManifest(Manifest("1.1.0", {"Corvane", "SourceData/x.dat", "new.txt"}));
    ServeFile("Corvane", "new program");
    ServeFile("SourceData/x.dat", "new data");
    ServeFile("new.txt", "new file");

    AppUpdater updater = MakeUpdater();
    ASSERT_TRUE(updater.CheckForUpdate());
    WriteFileBytes("_old_Corvane", "left while running");  // replaced by the new side copy
    EXPECT_TRUE(updater.Update());

    EXPECT_EQ(Snapshot(), (Tree{{"Corvane", "new program"},
                                {"_old_Corvane", "old program"},
                                {"SourceData", "<dir>"},
                                {"SourceData/x.dat", "new data"},
                                {"_old_SourceData", "<dir>"},
                                {"_old_SourceData/x.dat", "old data"},
                                {"new.txt", "new file"}}));
    EXPECT_EQ(fs::status("Corvane").permissions(), fs::perms(0755));

    // The next start removes the side copies and keeps the folders.
    AppUpdater nextStart = MakeUpdater();
    EXPECT_EQ(Snapshot(), (Tree{{"Corvane", "new program"},
                                {"SourceData", "<dir>"},
                                {"SourceData/x.dat", "new data"},
                                {"_old_SourceData", "<dir>"},
                                {"new.txt", "new file"}}));
}

TEST_F(AppUpdaterTest, FailedSecondTransferKeepsTheFirstAndRestoresNothingElse)
{
    WriteFileBytes("first.txt", "old first");
    WriteFileBytes("second.txt", "old second");
    ServeManifest(Manifest("1.1.0", {"first.txt", "second.txt"}));
    ServeFile("first.txt", "new first");
    server.Serve(site + "second.txt", HttpResponse{404, "error page", {}});

    AppUpdater updater = MakeUpdater();
    ASSERT_TRUE(updater.CheckForUpdate());
    testing::internal::CaptureStdout();
    try {
        updater.Update();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(e.what(), "cURL Error: " + httpError);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "cURL failed: " + httpError + "\n");
    EXPECT_EQ(Snapshot(), (Tree{{"first.txt", "new first"},
                                {"_old_first.txt", "old first"},
                                {"second.txt", "old second"}}));
}

TEST_F(AppUpdaterTest, FailedTransferOfANewFileLeavesNoFileOfThatName)
{
    const std::vector<TransferCase> cases = {
        {"not found", {404, "error page", {}}, "cURL Error: " + httpError},
        {"redirect", {302, "moved", {{"Location", site + "elsewhere"}}}, "cURL Error: Redirect refused (HTTP status 302)"},
        {"truncated", {200, "half", {{"Content-Length", "500"}}}, std::string("cURL Error: ") + curl_easy_strerror(CURLE_PARTIAL_FILE)},
    };
    ServeManifest(Manifest("1.1.0", {"new.txt"}));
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
        EXPECT_EQ(Snapshot(), before) << c.what;
    }
    for (const auto& name : Requested()) EXPECT_NE(name, "elsewhere") << "redirect followed";
}

TEST_F(AppUpdaterTest, FileThatCannotBeWrittenIsNotRequested)
{
    fs::create_directory("Plans");
    WriteFileBytes("Plans/plan.dcm", "plan");
    const Tree before = Snapshot();
    for (const std::string name : {"missing/x.txt", "Plans"}) {
        ServeManifest(Manifest("1.1.0", {name}));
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

    fs::create_directory("app.xml");
    AppUpdater updater = MakeUpdater();
    try {
        updater.CheckForUpdate();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "cURL Error: open file failed");
    }
    EXPECT_TRUE(fs::is_directory("app.xml"));
}

TEST_F(AppUpdaterTest, MissingSideCopyFolderStopsTheUpdateWithTheFileUnchanged)
{
    WriteFileBytes("SourceData/x.dat", "old data");
    ServeManifest(Manifest("1.1.0", {"SourceData/x.dat"}));
    ServeFile("SourceData/x.dat", "new data");
    const Tree before = Snapshot();

    AppUpdater updater = MakeUpdater();
    ASSERT_TRUE(updater.CheckForUpdate());
    EXPECT_THROW(updater.Update(), fs::filesystem_error);
    EXPECT_EQ(Snapshot(), before);
}

TEST_F(AppUpdaterTest, NameReachingOutsideThroughALinkIsRefusedBeforeWriting)
{
    TempDir outside{"corvane-outside"};
    fs::create_directory_symlink(outside.Path(), "link");
    WriteFileBytes("sub/x.txt", "old");
    fs::create_directory_symlink(outside.Path(), "_old_sub");
    ServeFile("link/x.txt", "new");
    ServeFile("sub/x.txt", "new");
    const Tree before = Snapshot();

    for (const std::string name : {"link/x.txt", "sub/x.txt"}) {
        ServeManifest(Manifest("1.1.0", {name}));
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

TEST_F(AppUpdaterTest, ConstructionRemovesOnlySideCopies)
{
    TempDir outside{"corvane-outside"};
    WriteFileBytes(outside.Path() + "/file.txt", "outside");
    WriteFileBytes(outside.Path() + "/inner/file.txt", "outside inner");

    WriteFileBytes("_old_Corvane.exe", "old executable");
    WriteFileBytes("_old_SourceData/a.dat", "old data");
    WriteFileBytes("_old_SourceData/deeper/b.dat", "old deeper");
    fs::create_symlink(outside.Path() + "/file.txt", "_old_SourceData/link.txt");
    fs::create_directory_symlink(outside.Path() + "/inner", "_old_SourceData/innerLink");
    fs::create_symlink(outside.Path() + "/file.txt", "_old_fileLink");
    fs::create_directory_symlink(outside.Path(), "_old_folderLink");
    const Tree staying = {
        {"Plans", "<dir>"},
        {"Plans/_old_plan.dcm", "plan"},
        {"Corvane", "program"},
        {"my_old_file.txt", "look-alike"},
        {"Corvane_old_", "look-alike"},
        {"_old", "look-alike"},
        {"_OLD_x", "look-alike"},
        {"old_x", "look-alike"},
    };
    for (const auto& [name, content] : staying)
        if (content != "<dir>") WriteFileBytes(name, content);
    const Tree outsideBefore = Snapshot(outside.Path());

    AppUpdater updater = MakeUpdater();

    Tree expected = staying;
    expected["_old_SourceData"] = "<dir>";
    expected["_old_SourceData/deeper"] = "<dir>";
    expected["_old_SourceData/link.txt"] = "-> " + outside.Path() + "/file.txt";
    expected["_old_SourceData/innerLink"] = "-> " + outside.Path() + "/inner";
    expected["_old_fileLink"] = "-> " + outside.Path() + "/file.txt";
    expected["_old_folderLink"] = "-> " + outside.Path();
    EXPECT_EQ(Snapshot(), expected);
    EXPECT_EQ(Snapshot(outside.Path()), outsideBefore);
    EXPECT_TRUE(server.RequestLog().empty());
}

TEST_F(AppUpdaterTest, SideCopyThatCannotBeRemovedWaitsForALaterStart)
{
    if (geteuid() == 0) GTEST_SKIP() << "running as root: file permissions cannot make a removal fail";
    WriteFileBytes("_old_locked/x.dat", "in use");
    WriteFileBytes("_old_free.dat", "old");
    fs::permissions("_old_locked", fs::perms(0555));

    EXPECT_NO_THROW(AppUpdater(server.BaseUrl(), "1.0.3"));
    EXPECT_TRUE(fs::exists("_old_locked/x.dat"));
    EXPECT_FALSE(fs::exists("_old_free.dat"));
    fs::permissions("_old_locked", fs::perms(0755));
}

}  // namespace
