/*
 * Tests Corvane::Initialize at start-up: reading source_model_manifest.xml from the working
 * directory, fetching data files that are missing or whose version text differs from a loopback
 * HTTPS update site into SourceData, checking each data file against its entry, and reading
 * Preferences.ini. The fixture makes a temporary folder the working directory and sets two
 * environment variables that point the program at the test server and its CA file. Results are
 * judged through the model's labels, its file-name lookups, startupWarnings and the errors thrown,
 * through the server's request log, and through folder snapshots taken before and after start-up.
 */
#include "app/Corvane.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/PeakMemory.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"
#include "tests/support/TemporaryNames.h"
#include "tests/support/TestHttpsServer.h"

namespace {

namespace fs = std::filesystem;
using corvane_test::HttpResponse;
using corvane_test::ReadFileBytes;
using corvane_test::ScopedChdir;
using corvane_test::ScopedEnv;
using corvane_test::TempDir;
using corvane_test::TestHttpsServer;
using corvane_test::WriteFileBytes;

// A source data file in the layout the TG-43 reader takes.
std::string DataFileText(const std::string& version, const std::string& model = "M")
{
    // The radial table has rows for r = 0, 1 and 2 cm and the anisotropy table has columns for 0,
    // 1 and 2 cm. g(1 cm) and F(1 cm, 90 degrees) are both 1, the values the damage tests below
    // expect a valid file to hold.
    return "Test Source\n"
           "-----------\n"
           "Version: " + version + "\n"
           "Reference: test data\n"
           "Source Type: HDR\n"
           "Nuclide: Ir-192\n"
           "Vendor: V\n"
           "Model: " + model + "\n"
           "Dose Rate Constant: 1.109\n"
           "Source Length (cm): 0.36\n"
           "\n"
           "Radial Dose Function\n"
           "--------------------\n"
           "0,1,1\n"
           "1,1,1\n"
           "2,0.9,0.9\n"
           "end radial dose function data\n"
           "\n"
           "Anisotropy Function\n"
           "-------------------\n"
           "r (cm),0,1,2\n"
           "0,0.7,0.7,0.7\n"
           "90,1,1,1\n"
           "point,0.95,0.95,0.95\n"
           "end anisotropy function data\n";
}

// One manifest entry. Because model defaults to what DataFileText writes, an entry and a file
// built with defaults agree.
struct Entry {
    std::string label, fileName, version;
    std::string model = "M";  // as DataFileText writes it
};

// Values are pasted in unescaped, in the order given, so a test can put raw markup or odd path
// names inside an element.
std::string Manifest(const std::vector<Entry>& entries)
{
    std::string text = "<?xml version=\"1.0\"?>\n<sourceModelList>\n";
    for (const Entry& e : entries) {
        text += "  <sourceModel>\n    <label>" + e.label + "</label>\n    <fileName>" + e.fileName +
                "</fileName>\n    <version>" + e.version + "</version>\n    <model>" + e.model +
                "</model>\n  </sourceModel>\n";
    }
    return text + "</sourceModelList>\n";
}

// The text with its first occurrence of from replaced by to.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    // A pattern that is not found fails the test, but the text is still returned unchanged so the
    // case runs on and shows what else differs.
    const std::size_t at = text.find(from);
    EXPECT_NE(std::string::npos, at) << "fixture text lacks: " << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// Name and content of every file in a folder.
std::set<std::pair<std::string, std::string>> FolderContent(const std::string& folder)
{
    std::set<std::pair<std::string, std::string>> content;
    // Lists only the top level. A set makes the comparison ignore the directory's iteration order.
    for (const auto& item : fs::directory_iterator(folder)) {
        content.emplace(item.path().filename().string(), ReadFileBytes(item.path().string()));
    }
    return content;
}

// Each data file is requested under this path by its manifest file name, so request-log
// expectations are built from it.
const std::string kSitePath = "/app-store/corvane/";

// The test's folder is the working directory, holding the manifest and "SourceData";
// the update site is a loopback server whose certificate the client trusts.
class InitializeTest : public ::testing::Test {
protected:
    // Members are built in declaration order: the folders first, then the change of working
    // directory and the server, and last the two environment variables, which need the server's
    // address and CA file. They are undone in reverse at teardown.
    TempDir dir{"corvane-initialize"};
    TempDir serverDir{"corvane-site"};
    ScopedChdir chdir{dir.Path()};
    TestHttpsServer server{serverDir.Path()};
    ScopedEnv siteAddress{"CORVANE_UPDATE_URL", server.BaseUrl()};
    ScopedEnv caBundle{"CORVANE_CA_BUNDLE", server.CaFile()};

    void SetUp() override { fs::create_directory("SourceData"); }
};

TEST_F(InitializeTest, FetchesMissingAndOutdatedFilesOnly)
{
    // Missing has no local file, and Outdated's file says 1.10 where the manifest says 1.1.
    // Current matches, so only the first two should be requested.
    WriteFileBytes("source_model_manifest.xml", Manifest({{"Missing", "missing.txt", "2.0", "Missing model"},
                                                     {"Outdated", "outdated.txt", "1.1"},
                                                     {"Current", "current.txt", "3.0"}}));
    WriteFileBytes("SourceData/outdated.txt", DataFileText("1.10"));  // "1.1" and "1.10" differ as texts
    WriteFileBytes("SourceData/current.txt", DataFileText("3.0"));
    // Bodies stored byte for byte: CR LF, a NUL and high bytes survive.
    const std::string missingBody = DataFileText("2.0", "Missing model") + std::string("\r\n\0\xff\xfe end", 9);
    const std::string outdatedBody = DataFileText("1.1");
    server.Serve(kSitePath + "missing.txt", missingBody);
    server.Serve(kSitePath + "outdated.txt", outdatedBody);
    // Serving a body for Current lets the request log reveal a wrongful fetch, and the folder
    // check reveals a wrongful write.
    server.Serve(kSitePath + "current.txt", "must not be fetched");

    Corvane model;
    model.Initialize();

    // Requests follow manifest order.
    EXPECT_EQ((std::vector<std::string>{kSitePath + "missing.txt", kSitePath + "outdated.txt"}),
              server.RequestLog());
    EXPECT_EQ((std::set<std::pair<std::string, std::string>>{{"missing.txt", missingBody},
                                                              {"outdated.txt", outdatedBody},
                                                              {"current.txt", DataFileText("3.0")}}),
              FolderContent("SourceData"));
    EXPECT_EQ((std::vector<std::string>{"Missing", "Outdated", "Current"}), model.GetSourceModelLabels());
    // Lookups return the path with the ./SourceData/ prefix, not the bare manifest name.
    EXPECT_EQ("./SourceData/missing.txt", model.GetSourceModelFileName("Missing"));
    ASSERT_EQ(3u, model.sourceModels.size());
    const SourceDataModel& first = model.sourceModels[0];
    EXPECT_EQ("Missing", first.label);
    EXPECT_EQ("missing.txt", first.fileName);
    EXPECT_EQ("2.0", first.version);
    EXPECT_EQ("Missing model", first.model);
    EXPECT_TRUE(first.available);
    // A fetched file and a present one serve at once, as start-up checked them.
    EXPECT_EQ("2.0", model.LoadSourceModel("Missing").GetVersion());
    EXPECT_EQ("1.1", model.LoadSourceModel("Outdated").GetVersion());
    EXPECT_EQ("3.0", model.LoadSourceModel("Current").GetVersion());
}

TEST_F(InitializeTest, OutdatedFileFetchedAgainAtEveryStart)
{
    // The site serves the same 1.10 file, so after each start the local file still differs from
    // the manifest's 1.1 and the next start asks again. The request count therefore equals the
    // start number, and the mismatching file stays in use.
    WriteFileBytes("source_model_manifest.xml", Manifest({{"M", "m.txt", "1.1"}}));
    WriteFileBytes("SourceData/m.txt", DataFileText("1.10"));
    server.Serve(kSitePath + "m.txt", DataFileText("1.10"));
    for (int start = 1; start <= 2; ++start) {
        Corvane model;
        model.Initialize();
        EXPECT_EQ(static_cast<std::size_t>(start), server.RequestLog().size());
        EXPECT_EQ("./SourceData/m.txt", model.GetSourceModelFileName("M"));
    }
}

TEST_F(InitializeTest, FailedFetchLeavesFolderUnchanged)
{
    struct Case {
        std::string name;
        std::function<void()> arrange;
    };
    // Another server's certificate: a trust anchor that does not match this server.
    TempDir otherDir{"corvane-other-site"};
    TestHttpsServer otherServer{otherDir.Path()};
    // caOverride outlives each arrange lambda, so a replaced CA setting lasts through Initialize.
    // It is reset right after, which restores the fixture's value before the next case.
    std::unique_ptr<ScopedEnv> caOverride;
    const Case cases[] = {
        {"404", [] {}},
        {"500", [&] {
             server.Serve(kSitePath + "missing.txt", HttpResponse{500, "broken", {}});
             server.Serve(kSitePath + "outdated.txt", HttpResponse{500, "broken", {}});
         }},
        {"redirect", [&] {
             // The redirect target holds a valid file. The request-log check below shows that
             // Location is never followed.
             const HttpResponse redirect{302, "moved", {{"Location", kSitePath + "elsewhere.txt"}}};
             server.Serve(kSitePath + "missing.txt", redirect);
             server.Serve(kSitePath + "outdated.txt", redirect);
             server.Serve(kSitePath + "elsewhere.txt", DataFileText("2.0"));
         }},
        {"untrusted certificate", [&] {
             server.Serve(kSitePath + "missing.txt", DataFileText("2.0"));
             server.Serve(kSitePath + "outdated.txt", DataFileText("1.1"));
             // Trust is pointed at another server's CA, so this server's certificate cannot be
             // verified.
             caOverride = std::make_unique<ScopedEnv>("CORVANE_CA_BUNDLE", otherServer.CaFile());
         }},
        {"system trust only", [&] {
             server.Serve(kSitePath + "missing.txt", DataFileText("2.0"));
             server.Serve(kSitePath + "outdated.txt", DataFileText("1.1"));
             // An empty CA setting leaves only the system trust store, which does not know the
             // loopback server's certificate.
             caOverride = std::make_unique<ScopedEnv>("CORVANE_CA_BUNDLE", "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so a file one case downloads cannot satisfy the next.
        TempDir caseDir{"corvane-initialize-case"};
        ScopedChdir caseChdir{caseDir.Path()};
        fs::create_directory("SourceData");
        WriteFileBytes("source_model_manifest.xml", Manifest({{"Missing", "missing.txt", "2.0"},
                                                         {"Outdated", "outdated.txt", "1.1"}}));
        WriteFileBytes("SourceData/outdated.txt", DataFileText("1.0"));
        // The snapshot is taken before arrange, so it holds only the outdated 1.0 file.
        const auto before = FolderContent("SourceData");
        c.arrange();

        Corvane model;
        model.Initialize();
        caOverride.reset();

        EXPECT_EQ(before, FolderContent("SourceData"));
        for (const std::string& path : server.RequestLog()) {
            EXPECT_NE(kSitePath + "elsewhere.txt", path) << "redirect followed";
        }
        ASSERT_EQ(2u, model.sourceModels.size());
        // Entries keep manifest order: index 0 is Missing, which has no file, and index 1 is
        // Outdated.
        EXPECT_FALSE(model.sourceModels[0].available);
        EXPECT_TRUE(model.sourceModels[1].available);  // the outdated file stays in use
        EXPECT_EQ((std::vector<std::string>{"Outdated"}), model.GetSourceModelLabels());
        EXPECT_EQ("NA", model.GetSourceModelFileName("Missing"));
        EXPECT_EQ("./SourceData/outdated.txt", model.GetSourceModelFileName("Outdated"));
        EXPECT_EQ("1.0", model.LoadSourceModel("Outdated").GetVersion());
    }
}

// One budget for the whole fetch: once a slow file has spent it, no further file is asked
// for, and what is there is used.
// The warning names every file not fetched with its reason, also one that failed before the
// time ran out, and the models left unavailable.
TEST_F(InitializeTest, SlowSiteHoldsStartUpOnlyForTheFetchBudget)
{
    // G has no file and is not served, A is served at once, B to E are served slowly, and F is
    // current. A, B, D and F have local files, so they stay usable whatever the site does. C, E
    // and G have none.
    WriteFileBytes("Preferences.ini", "Plan Path = ./Plans\n");
    WriteFileBytes("source_model_manifest.xml", Manifest({{"G", "g.txt", "2.0"},
                                                     {"A", "a.txt", "2.0"},
                                                     {"B", "b.txt", "2.0"},
                                                     {"C", "c.txt", "2.0"},
                                                     {"D", "d.txt", "2.0"},
                                                     {"E", "e.txt", "2.0"},
                                                     {"F", "f.txt", "1.0"}}));
    for (const char* name : {"a.txt", "b.txt", "d.txt", "f.txt"}) {
        WriteFileBytes(std::string("SourceData/") + name, DataFileText("1.0"));
    }
    server.Serve(kSitePath + "a.txt", DataFileText("2.0"));
    // One byte every 0.9 s.
    for (const char* name : {"b.txt", "c.txt", "d.txt", "e.txt"}) {
        // At 0.9 s a byte, no body can arrive within the 2 s budget.
        server.Serve(kSitePath + name, HttpResponse{200, DataFileText("2.0"), {}, 900});
    }
    // The expected tree is the folder as it is now, with only a.txt replaced by its fetched
    // version.
    corvane_test::FolderTree expected = corvane_test::FolderSnapshot();
    expected["SourceData/a.txt"] = DataFileText("2.0");

    Corvane model;
    // The budget is set before Initialize and covers the whole fetch, not each file.
    model.startupFetchSeconds = 2;
    const auto start = std::chrono::steady_clock::now();
    model.Initialize();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // Elapsed time is printed, not asserted.
    std::cout << "start-up with a slow site took " << seconds << " s for a fetch budget of 2 s" << std::endl;
    // g.txt fails at once, a.txt arrives, and b.txt uses up the rest of the budget. c, d and e are
    // never requested.
    EXPECT_EQ((std::vector<std::string>{kSitePath + "g.txt", kSitePath + "a.txt", kSitePath + "b.txt"}),
              server.RequestLog());
    // Preferences.ini is left out of both trees, so only the data files are judged.
    expected.erase("Preferences.ini");
    corvane_test::FolderTree seen = corvane_test::FolderSnapshot();
    seen.erase("Preferences.ini");
    EXPECT_EQ(expected, seen);
    EXPECT_EQ((std::vector<std::string>{"A", "B", "D", "F"}), model.GetSourceModelLabels());
    const std::string notAsked = " (not requested, the time was spent)";
    // The reasons are curl's own texts for the error codes, so the expectation follows the
    // library's wording. g.txt failed before time ran out and still appears, and the unavailable
    // models are listed in manifest order.
    EXPECT_EQ((std::vector<std::string>{"Corvane Warning: the update site did not finish within 2 s; source data "
                                        "files not fetched: g.txt (" + std::string(curl_easy_strerror(CURLE_HTTP_RETURNED_ERROR)) +
                                        "), b.txt (" + curl_easy_strerror(CURLE_OPERATION_TIMEDOUT) + "), c.txt" +
                                        notAsked + ", d.txt" + notAsked + ", e.txt" + notAsked +
                                        "; models unavailable as a result: G, C, E; the files present are used"}),
              model.startupWarnings);
}

TEST_F(InitializeTest, MissingDataFolderMakesModelUnavailable)
{
    // Without SourceData, start-up must not create it. The model has no file, so it is left out.
    fs::remove("SourceData");
    WriteFileBytes("source_model_manifest.xml", Manifest({{"M", "m.txt", "1.0"}}));
    server.Serve(kSitePath + "m.txt", DataFileText("1.0"));
    Corvane model;
    model.Initialize();
    EXPECT_FALSE(fs::exists("SourceData"));
    EXPECT_TRUE(model.GetSourceModelLabels().empty());
    EXPECT_EQ("NA", model.GetSourceModelFileName("M"));
}

TEST_F(InitializeTest, NoManifest)
{
    Corvane model;
    try {
        model.Initialize();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("Corvane Error: no source manifest", e.what());
    }
    // No request is made when start-up fails before reading a manifest.
    EXPECT_TRUE(server.RequestLog().empty());
}

// A start that fails writes nothing in its folder: no preferences file is made, and no
// leftover is removed.
TEST_F(InitializeTest, FailedStartLeavesItsFolderUnchanged)
{
    const struct {
        const char* name;
        std::function<void()> prepare;
    } cases[] = {
        {"no manifest", [] {}},
        {"manifest not well-formed", [] { WriteFileBytes("source_model_manifest.xml", "<sourceModelList>"); }},
        {"no usable model",
         [] {
             // The only model's file is unreadable, which leaves no usable model and makes the
             // start throw.
             WriteFileBytes("source_model_manifest.xml", Manifest({{"M", "m.txt", "1.0"}}));
             WriteFileBytes("SourceData/m.txt", "not a data file\n");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder{"corvane-failed-start"};
        ScopedChdir inFolder{folder.Path()};
        fs::create_directory("SourceData");
        c.prepare();
        // The leftover temporary preferences file is written before the snapshot. A failing start
        // must neither remove it nor write a Preferences.ini.
        WriteFileBytes("Preferences.ini.4194000-1.tmp", "cut-off save");
        const corvane_test::FolderTree before = corvane_test::FolderSnapshot();
        Corvane model;
        EXPECT_THROW(model.Initialize(), std::runtime_error);
        EXPECT_EQ(before, corvane_test::FolderSnapshot());
    }
}

// A data folder that leads outside the program folder is read but never written to.
TEST_F(InitializeTest, DataFolderOutsideTheProgramFolderIsNotWritten)
{
    TempDir outside{"corvane-outside"};
    fs::remove("SourceData");
    // SourceData becomes a symbolic link to a folder outside the working directory.
    fs::create_directory_symlink(outside.Path(), "SourceData");
    WriteFileBytes(outside.Path() + "/a.txt", DataFileText("1.0"));
    // A download-named file placed outside must survive. The cleanup in
    // TemporaryFilesOfAnInterruptedFetchAreRemoved must not reach it.
    WriteFileBytes(outside.Path() + "/.b.txt.download-4194001-0", "someone else's");
    WriteFileBytes("source_model_manifest.xml", Manifest({{"A", "a.txt", "2.0"}, {"B", "b.txt", "1.0"}}));
    WriteFileBytes("Preferences.ini", "Plan Path = ./Plans\n");
    server.Serve(kSitePath + "a.txt", DataFileText("2.0"));
    server.Serve(kSitePath + "b.txt", DataFileText("1.0"));
    const corvane_test::FolderTree before = corvane_test::FolderSnapshot(outside.Path());

    Corvane model;
    model.Initialize();
    EXPECT_EQ(before, corvane_test::FolderSnapshot(outside.Path()));
    EXPECT_TRUE(server.RequestLog().empty());
    // A keeps its old 1.0 file. B has no file and is not fetched, so it is left out.
    EXPECT_EQ((std::vector<std::string>{"A"}), model.GetSourceModelLabels());
    EXPECT_EQ((std::vector<std::string>{"Corvane Warning: ./SourceData/ leads outside the program folder; no source "
                                        "data file is fetched into it"}),
              model.startupWarnings);
}

// A data file whose body never ends, announced or not, is cut off at 1 MiB: the start goes
// on at once without it, and its memory stays bounded.
TEST_F(InitializeTest, EndlessDataFileIsCutOff)
{
    WriteFileBytes("source_model_manifest.xml", Manifest({{"A", "a.txt", "1.0"}, {"B", "b.txt", "1.0"}}));
    WriteFileBytes("Preferences.ini", "Plan Path = ./Plans\n");
    // One radial-table line of 60000 digits is sent over and over. The announced response claims 1
    // GiB, far past the 1 MiB cut.
    const std::string line = "0," + std::string(60000, '1') + "\n";
    HttpResponse announced{200, line, {{"Content-Length", "1073741824"}}};
    announced.endless = true;
    HttpResponse unannounced{200, line, {}};
    unannounced.endless = true;
    server.Serve(kSitePath + "a.txt", announced);
    server.Serve(kSitePath + "b.txt", unannounced);
    const corvane_test::FolderTree before = corvane_test::FolderSnapshot();

    // Resetting the peak lets the reading below reflect only this start.
    ASSERT_TRUE(corvane_test::ResetPeakMemory());
    const long peakBefore = corvane_test::PeakMemoryKiB();
    const auto start = std::chrono::steady_clock::now();
    Corvane model;
    model.Initialize();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak = corvane_test::PeakMemoryKiB();
    std::cout << "two endless data files refused after " << seconds << " s, peak memory " << peak << " KiB ("
              << peakBefore << " KiB before)" << std::endl;
    // Growth must stay under 32 MiB, a bound an endless body kept in memory would pass.
    EXPECT_LT(peak - peakBefore, 32 * 1024);
    // Neither partial download is left in SourceData.
    EXPECT_EQ(before, corvane_test::FolderSnapshot());
    EXPECT_TRUE(model.GetSourceModelLabels().empty());
}

TEST_F(InitializeTest, FetchedFileThatDoesNotFitIsDiscarded)
{
    // The body ends just before the 90 degree anisotropy row, as if the connection had closed
    // mid-table.
    const std::string cutBody = DataFileText("1.1").substr(0, DataFileText("1.1").find("90,1,1,1"));
    // The reason the model without a file is left out, as the calculation with it will say.
    const std::string otherFile = "the site's file is not version 1.1 of the model M";
    // The start of the reason, since the reader's own message follows it.
    const std::string unusable = "the site's file cannot be used: BrachyDoseTG43 Error: ";
    struct Case {
        std::string what;
        HttpResponse response;
        std::string reason;
    };
    // Version and model are compared as exact text, so a trailing blank counts as a different
    // file. Files that break the format or the value checks are "unusable". A body shorter than
    // its Content-Length is a transfer failure instead.
    const std::vector<Case> cases = {
        {"other version", {200, DataFileText("9.9"), {}}, otherFile},
        {"version differing in a blank", {200, DataFileText("1.1 "), {}}, otherFile},
        {"damaged", {200, "Test Source\n-----------\nVersion: 1.1\n", {}}, unusable},
        {"empty", {200, "", {}}, unusable},
        {"error page with a success status", {200, "<html>Not here</html>", {}}, unusable},
        {"other model", {200, DataFileText("1.1", "Other"), {}}, otherFile},
        {"model differing in a trailing blank", {200, DataFileText("1.1", "M "), {}}, otherFile},
        {"dose rate constant 0",
         {200, Replaced(DataFileText("1.1"), "Dose Rate Constant: 1.109", "Dose Rate Constant: 0"), {}}, unusable},
        {"anisotropy row one cell too long", {200, Replaced(DataFileText("1.1"), "90,1,1,1", "90,1,1,1,1"), {}}, unusable},
        // A connection that closes early, seen as a whole answer: the body lacks its end lines.
        {"closed within the anisotropy table", {200, cutBody, {}}, unusable},
        {"closed before the last end line", {200, Replaced(DataFileText("1.1"), "end anisotropy function data\n", ""), {}}, unusable},
        {"closed within the radial table",
         {200, DataFileText("1.1").substr(0, DataFileText("1.1").find("2,0.9,0.9")), {}}, unusable},
        {"closed with a length still owed", {200, cutBody, {{"Content-Length", std::to_string(cutBody.size() + 40)}}}, "could not be fetched from the update site: "},
    };
    WriteFileBytes("Preferences.ini", "Plan Path = ./Plans\n");
    WriteFileBytes("source_model_manifest.xml", Manifest({{"Missing", "missing.txt", "1.1"},
                                                         {"Outdated", "outdated.txt", "1.1"}}));
    WriteFileBytes("SourceData/outdated.txt", DataFileText("1.0"));
    // One snapshot serves every case. Each must leave the folder as it was, with no fetched file
    // kept and the old outdated.txt still in place.
    const corvane_test::FolderTree before = corvane_test::FolderSnapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both paths get this case's response before the start.
        server.Serve(kSitePath + "missing.txt", c.response);
        server.Serve(kSitePath + "outdated.txt", c.response);
        Corvane model;
        model.Initialize();
        EXPECT_EQ(before, corvane_test::FolderSnapshot());
        EXPECT_EQ((std::vector<std::string>{"Outdated"}), model.GetSourceModelLabels());
        EXPECT_EQ("./SourceData/outdated.txt", model.GetSourceModelFileName("Outdated"));
        // A refused download is not a start-up warning. Its reason is kept on the entry.
        EXPECT_TRUE(model.startupWarnings.empty());
        // sourceModels[0] is Missing. With no file, it carries the reason the site's file was
        // refused.
        EXPECT_NE(model.sourceModels[0].unavailableReason.find(c.reason), std::string::npos)
            << model.sourceModels[0].unavailableReason;
    }
    // Neither file ever becomes current, so both are requested in every case.
    EXPECT_EQ(2 * std::size(cases), server.RequestLog().size());
}

TEST_F(InitializeTest, UnreadableDataFileLeavesItsModelOut)
{
    // Only a three-line header, so reading stops before the radial table's end line.
    const std::string damaged = "Test Source\n-----------\nVersion: 1.0\n";
    const std::string line = "Corvane Error: source model \"Damaged\" is unavailable: cannot read "
                             "./SourceData/damaged.txt: BrachyDoseTG43 Error: file header format incorrect: "
                             "./SourceData/damaged.txt ends after line 3 without the line \"end radial dose function "
                             "data\"; the file is cut off";
    struct Case {
        std::string what;
        std::vector<Entry> others;
        bool startsUp;
    };
    // The start goes on only while another model is usable: Good has a local file and Fetched is
    // served. Alone, or beside Gone, which is neither present nor served, no model is left.
    const std::vector<Case> cases = {
        {"with a usable model", {{"Good", "good.txt", "1.0"}}, true},
        {"with a model fetched now", {{"Fetched", "fetched.txt", "1.0"}}, true},
        {"alone", {}, false},
        {"with a model that cannot be fetched", {{"Gone", "gone.txt", "1.0"}}, false},
    };
    // damaged.txt is served but must never be requested: its local version 1.0 matches the
    // manifest, and a file that cannot be read is no reason to fetch.
    server.Serve(kSitePath + "damaged.txt", DataFileText("1.0"));
    server.Serve(kSitePath + "fetched.txt", DataFileText("1.0"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir caseDir{"corvane-initialize-case"};
        ScopedChdir caseChdir{caseDir.Path()};
        std::vector<Entry> entries = {{"Damaged", "damaged.txt", "1.0"}};
        entries.insert(entries.end(), c.others.begin(), c.others.end());
        WriteFileBytes("source_model_manifest.xml", Manifest(entries));
        WriteFileBytes("SourceData/damaged.txt", damaged);
        // good.txt is written in every case but is used only where the manifest lists it.
        WriteFileBytes("SourceData/good.txt", DataFileText("1.0"));

        Corvane model;
        testing::internal::CaptureStderr();
        if (c.startsUp) {
            EXPECT_NO_THROW(model.Initialize());
            EXPECT_EQ((std::vector<std::string>{entries[1].label}), model.GetSourceModelLabels());
            EXPECT_EQ("NA", model.GetSourceModelFileName("Damaged"));
        } else {
            try {
                model.Initialize();
                ADD_FAILURE() << "no error";
            } catch (const std::runtime_error& e) {
                // When no model is left, the thrown text is the damaged model's warning line.
                // Gone's fetch failure adds nothing.
                EXPECT_EQ(line, e.what());
            }
        }
        EXPECT_EQ("", testing::internal::GetCapturedStderr()) << "the model hands its warnings over, never prints";
        // The warning is kept even when the start throws.
        EXPECT_EQ(std::vector<std::string>{line}, model.startupWarnings);
        EXPECT_EQ(damaged, ReadFileBytes("SourceData/damaged.txt"));  // not fetched again
    }
    for (const std::string& path : server.RequestLog()) EXPECT_NE(kSitePath + "damaged.txt", path);
}

TEST_F(InitializeTest, DataFileOfAnotherModelLeavesItsModelOut)
{
    // A and B have their files swapped; C's file names its model with a trailing blank.
    WriteFileBytes("source_model_manifest.xml", Manifest({{"A", "a.txt", "1.0", "A model"},
                                                         {"B", "b.txt", "1.0", "B model"},
                                                         {"C", "c.txt", "1.0", "C model"},
                                                         {"Good", "good.txt", "1.0"}}));
    // a.txt and b.txt hold each other's model.
    WriteFileBytes("SourceData/a.txt", DataFileText("1.0", "B model"));
    WriteFileBytes("SourceData/b.txt", DataFileText("1.0", "A model"));
    // C's file names its model with a trailing blank.
    WriteFileBytes("SourceData/c.txt", DataFileText("1.0", "C model "));
    WriteFileBytes("SourceData/good.txt", DataFileText("1.0"));
    WriteFileBytes("Preferences.ini", "Plan Path = ./Plans\n");
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) server.Serve(kSitePath + name, DataFileText("1.0"));
    const corvane_test::FolderTree before = corvane_test::FolderSnapshot();

    Corvane model;
    testing::internal::CaptureStderr();
    model.Initialize();
    const std::string stderrText = testing::internal::GetCapturedStderr();

    const std::vector<std::string> lines = {
        "Corvane Error: source model \"A\" is unavailable: ./SourceData/a.txt holds the model \"B model\" where "
        "source_model_manifest.xml expects \"A model\"",
        "Corvane Error: source model \"B\" is unavailable: ./SourceData/b.txt holds the model \"A model\" where "
        "source_model_manifest.xml expects \"B model\"",
        "Corvane Error: source model \"C\" is unavailable: ./SourceData/c.txt holds the model \"C model \" where "
        "source_model_manifest.xml expects \"C model\"",
    };
    EXPECT_EQ(lines, model.startupWarnings);
    EXPECT_EQ("", stderrText) << "the model hands its warnings over, never prints";
    EXPECT_EQ(std::vector<std::string>{"Good"}, model.GetSourceModelLabels());
    EXPECT_EQ("NA", model.GetSourceModelFileName("A"));
    // Left as they are, not fetched over.
    EXPECT_TRUE(server.RequestLog().empty());
    EXPECT_EQ(before, corvane_test::FolderSnapshot());
}

// The shipped manifest and source data files, copied into the working directory.
void CopyShippedModels()
{
    // CORVANE_SOURCE_DIR must be defined by the build for this test file to compile.
    const fs::path resources = fs::path(CORVANE_SOURCE_DIR) / "resources";
    fs::copy_file(resources / "source_model_manifest.xml", "source_model_manifest.xml");
    fs::copy(resources / "SourceData", "SourceData", fs::copy_options::recursive);
}

std::vector<std::string> Split(const std::string& text, char delimiter)
{
    // Starts with one empty part, so n delimiters give n + 1 parts: "a,,b" gives {"a", "", "b"},
    // and a trailing delimiter leaves a trailing empty part that Join restores.
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == delimiter) {
            parts.emplace_back();
        } else {
            parts.back() += c;
        }
    }
    return parts;
}

std::string Join(const std::vector<std::string>& parts, char delimiter)
{
    std::string text;
    // Inverse of Split: joining {"a", "", "b"} with ',' gives "a,,b" again.
    for (std::size_t k = 0; k < parts.size(); ++k) text += (k == 0 ? "" : std::string(1, delimiter)) + parts[k];
    return text;
}

using TextChange = std::function<std::string(const std::string&)>;

TextChange SetTo(const std::string& value)
{
    // Ignores the old text.
    return [value](const std::string&) { return value; };
}

// Changes the first line that starts with start.
TextChange OnLine(const std::string& start, const TextChange& change)
{
    return [start, change](const std::string& text) {
        std::vector<std::string> lines = Split(text, '\n');
        for (std::string& line : lines) {
            // A prefix test: rfind starting at 0 can only match at 0.
            if (line.rfind(start, 0) == 0) {
                line = change(line);
                // Only the first matching line changes. Join puts back the other lines and the
                // empty part after a final newline, so the rest of the file stays byte for byte.
                return Join(lines, '\n');
            }
        }
        ADD_FAILURE() << "no line starts with " << start;
        return text;
    };
}

// A marker above any real column. OnCell replaces it with the header's column for radius 1.
const std::size_t kColumnAtOneCm = 1000;  // the anisotropy table's column of the radius 1 cm

// Changes one cell of the first line that starts with start.
TextChange OnCell(const std::string& start, std::size_t column, const TextChange& change)
{
    return [start, column, change](const std::string& text) {
        std::size_t index = column;
        if (column == kColumnAtOneCm) {
            // Shipped anisotropy headers start with "theta". The radius cell must read exactly
            // "1"; if none does, index becomes the cell count and EXPECT_LT below reports it.
            OnLine("theta", [&index](const std::string& header) {
                const std::vector<std::string> radii = Split(header, ',');
                index = static_cast<std::size_t>(std::find(radii.begin(), radii.end(), "1") - radii.begin());
                // The header is returned unchanged, and the outer call's result is dropped: it
                // runs only to set index.
                return header;
            })(text);
        }
        return OnLine(start, [index, change](const std::string& line) {
            std::vector<std::string> cells = Split(line, ',');
            EXPECT_LT(index, cells.size()) << line;
            if (index < cells.size()) cells[index] = change(cells[index]);
            return Join(cells, ',');
        })(text);
    };
}

// Damaged copies of each shipped data file: each leaves its own model out with one warning
// line, the other models are offered, and start-up goes on.
TEST_F(InitializeTest, DamagedShippedDataFileLeavesOnlyItsModelOut)
{
    CopyShippedModels();
    // What the warning says after "is unavailable: ", for the data file at path of the entry.
    using Why = std::function<std::string(const std::string& path, const SourceDataModel& entry)>;
    // The number of the first line of the file at path that begins with the text.
    const auto lineOf = [](const std::string& path, const std::string& begin) {
        // Line numbers are 1-based. A begin that no line matches gives the line count plus 1.
        const std::vector<std::string> lines = Split(ReadFileBytes(path), '\n');
        const auto at = std::find_if(lines.begin(), lines.end(),
                                     [&begin](const std::string& line) { return line.rfind(begin, 0) == 0; });
        return std::to_string(at - lines.begin() + 1);
    };
    // A value refused on the first line that begins with lineBegin.
    const auto refused = [&lineOf](const std::string& lineBegin, const std::string& what) -> Why {
        // The reader's message names the file twice, then the line of the refused value and what
        // was wrong.
        return [what, lineBegin, &lineOf](const std::string& path, const SourceDataModel&) {
            return "cannot read " + path + ": BrachyDoseTG43 Error: " + path + " line " + lineOf(path, lineBegin) +
                   ": " + what;
        };
    };
    // A format error names the line, as the damage found it: the first that starts with "30,".
    const Why formatError = [&lineOf](const std::string& path, const SourceDataModel&) {
        const std::string number = lineOf(path, "30,");
        // stoul turns the 1-based number back into an index.
        std::string text = Split(ReadFileBytes(path), '\n').at(std::stoul(number) - 1);
        // A shipped file may end its lines in CR LF, and the quoted line is expected without the
        // CR.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        return "cannot read " + path + ": BrachyDoseTG43 Error: anisotropy function file format incorrect: " + path +
               " line " + number + ": \"" + text + "\"";
    };
    const Why otherModel = [](const std::string& path, const SourceDataModel& entry) {
        return path + " holds the model \"Other\" where source_model_manifest.xml expects \"" + entry.model + "\"";
    };
    struct Damage {
        std::string what;
        TextChange apply;
        Why why;
    };
    // Values fixed by definition must lie within 1 % of 1.
    const std::string notOne = ", not within 1 % of 1 (its value there by definition)";
    const std::string lambda = " cGy/(h U) is outside 0.5 <= Lambda <= 1.5 cGy/(h U), which every published source meets";
    const std::string published = ", which every published source meets";
    // Each '.' in the cell becomes ',', so "0.5" becomes "0,5". That splits one cell into two and
    // breaks the row's format.
    const TextChange decimalComma = [](std::string cell) {
        std::replace(cell.begin(), cell.end(), '.', ',');
        return cell;
    };
    // The message prints the value as read: 1e-320 stays as written, while 1e308 comes back as
    // 1e+308.
    const std::vector<Damage> damages = {
        {"negative dose rate constant", OnLine("Dose Rate Constant", SetTo("Dose Rate Constant: -1.1")),
         refused("Dose Rate Constant", "the dose rate constant -1.1" + lambda)},
        {"dose rate constant 0", OnLine("Dose Rate Constant", SetTo("Dose Rate Constant: 0")),
         refused("Dose Rate Constant", "the dose rate constant 0" + lambda)},
        {"subnormal dose rate constant", OnLine("Dose Rate Constant", SetTo("Dose Rate Constant: 1e-320")),
         refused("Dose Rate Constant", "the dose rate constant 1e-320" + lambda)},
        {"dose rate constant tenfold", OnLine("Dose Rate Constant", SetTo("Dose Rate Constant: 11.125")),
         refused("Dose Rate Constant", "the dose rate constant 11.125" + lambda)},
        {"source length 1e308 cm", OnLine("Source Length", SetTo("Source Length (cm): 1e308")),
         refused("Source Length", "the source length 1e+308 cm is not at least 0 and below 5 cm")},
        {"source length 1e-320 cm", OnLine("Source Length", SetTo("Source Length (cm): 1e-320")),
         refused("Source Length", "the source length 1e-320 cm is too small to compute with")},
        {"g_L(1 cm) 0", OnCell("1,", 1, SetTo("0")),
         refused("1,", "the radial dose function g_L(r) at r = 1 cm is 0" + notOne)},
        {"g_L(1 cm) below 0", OnCell("1,", 1, SetTo("-1")),
         refused("1,", "the radial dose function g_L(r) at r = 1 cm is -1, outside 0 <= g <= 3" + published)},
        {"g_P below 0", OnCell("2,", 2, SetTo("-0.5")),
         refused("2,", "the radial dose function g_P(r) at r = 2 cm is -0.5, outside 0 <= g <= 3" + published)},
        {"F below 0", OnCell("30,", kColumnAtOneCm, SetTo("-0.5")),
         refused("30,", "the anisotropy function F(r, theta) at r = 1 cm, theta = 30 degrees is -0.5, outside 0 < F "
                        "<= 2" + published)},
        {"F(1 cm, 90 degrees) not 1", OnCell("90,", kColumnAtOneCm, SetTo("0.5")),
         refused("90,", "the anisotropy function F(r, theta) at r = 1 cm, theta = 90 degrees is 0.5" + notOne)},
        {"phi_an below 0", OnCell("point,", kColumnAtOneCm, SetTo("-0.5")),
         refused("point,", "the anisotropy factor phi_an(r) at r = 1 cm is -0.5, outside 0 < phi_an <= 2" + published)},
        {"decimal comma in an anisotropy cell", OnCell("30,", kColumnAtOneCm, decimalComma), formatError},
        {"another model", OnLine("Model: ", SetTo("Model: Other")), otherModel},
    };
    // An intact run first gives the labels and file names the damaged runs are compared with, and
    // it must start without warnings.
    Corvane intact;
    intact.Initialize();
    ASSERT_TRUE(intact.startupWarnings.empty());
    const std::vector<std::string> allLabels = intact.GetSourceModelLabels();
    ASSERT_EQ(6u, allLabels.size());
    std::vector<std::string> fileNames;
    for (const SourceDataModel& entry : intact.sourceModels) fileNames.push_back(entry.fileName);
    // Each of the 14 damages is applied to each of the 6 shipped files in turn, so 84 starts are
    // run.
    for (const Damage& damage : damages) {
        for (std::size_t k = 0; k < fileNames.size(); ++k) {
            SCOPED_TRACE(damage.what + " in " + fileNames[k]);
            const std::string path = "./SourceData/" + fileNames[k];
            const std::string original = ReadFileBytes(path);
            const std::string damaged = damage.apply(original);
            // Fails if a damage matched nothing in this file, so every run really tests something.
            ASSERT_NE(original, damaged);
            WriteFileBytes(path, damaged);

            Corvane model;
            testing::internal::CaptureStderr();
            EXPECT_NO_THROW(model.Initialize());
            const std::string stderrText = testing::internal::GetCapturedStderr();

            ASSERT_EQ(fileNames.size(), model.sourceModels.size());
            const SourceDataModel& entry = model.sourceModels[k];
            ASSERT_EQ(fileNames[k], entry.fileName);
            const std::string line =
                "Corvane Error: source model \"" + entry.label + "\" is unavailable: " + damage.why(path, entry);
            EXPECT_EQ(std::vector<std::string>{line}, model.startupWarnings);
            EXPECT_EQ("", stderrText);
            std::vector<std::string> others = allLabels;
            // Labels keep manifest order, so the expected list is the intact one minus entry k.
            others.erase(others.begin() + static_cast<std::ptrdiff_t>(k));
            EXPECT_EQ(others, model.GetSourceModelLabels());
            EXPECT_EQ(damaged, ReadFileBytes(path));
            // Restores the file so the next run starts from intact data.
            WriteFileBytes(path, original);
        }
    }
    // Shipped files match their manifest versions, so nothing is requested.
    EXPECT_TRUE(server.RequestLog().empty());
}

// Two file names swapped in the shipped manifest: each file loads, but holds the other model.
TEST_F(InitializeTest, SwappedFileNamesInTheShippedManifestLeaveBothModelsOut)
{
    CopyShippedModels();
    std::string manifest = ReadFileBytes("source_model_manifest.xml");
    // Swapped through a placeholder: replacing directly would leave both entries with the same
    // name.
    manifest = Replaced(manifest, ">GammaMedPlusHDR.txt<", ">swap<");
    manifest = Replaced(manifest, ">GammaMedPlusPDR.txt<", ">GammaMedPlusHDR.txt<");
    manifest = Replaced(manifest, ">swap<", ">GammaMedPlusPDR.txt<");
    WriteFileBytes("source_model_manifest.xml", manifest);

    Corvane model;
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(model.Initialize());
    testing::internal::GetCapturedStderr();

    EXPECT_EQ((std::vector<std::string>{
                  "Corvane Error: source model \"GammaMed Plus HDR\" is unavailable: "
                  "./SourceData/GammaMedPlusPDR.txt holds the model \"GammaMed Plus PDR\" where "
                  "source_model_manifest.xml expects \"GammaMed Plus HDR\"",
                  "Corvane Error: source model \"GammaMed Plus PDR\" is unavailable: "
                  "./SourceData/GammaMedPlusHDR.txt holds the model \"GammaMed Plus HDR\" where "
                  "source_model_manifest.xml expects \"GammaMed Plus PDR\""}),
              model.startupWarnings);
    // The four remaining models, in manifest order.
    EXPECT_EQ((std::vector<std::string>{"microSelectron mHDR-v2 / mPDR-v2", "Flexisource Ir-192", "VariSource VS2000",
                                        "SPEC M-19"}),
              model.GetSourceModelLabels());
    EXPECT_EQ("NA", model.GetSourceModelFileName("GammaMed Plus HDR"));
    EXPECT_TRUE(server.RequestLog().empty());
}

TEST_F(InitializeTest, FileNameThatIsNotAPlainNameIsRefused)
{
    // The program folder sits inside a folder of the test's own, so that a name that got
    // through could only write there.
    TempDir outer{"corvane-initialize-outer"};
    // Nesting the program folder two levels down keeps the escape names with ".." inside outer,
    // where the snapshot would catch any write.
    fs::create_directories(outer.Path() + "/a/program/SourceData");
    ScopedChdir inProgram{outer.Path() + "/a/program"};
    // Parent references, a subfolder, a backslash, dot names, an empty name, a drive prefix, an
    // absolute path, and a name holding a character reference that the XML reader resolves.
    const std::vector<std::string> names = {"../../../escape.txt", "../escape.txt", "../../escape.txt",
                                            "sub/escape.txt", "..\\escape.txt", "..", ".", "",
                                            "C:escape.txt", "/tmp/escape.txt", "escape&#0;.txt"};
    std::vector<Entry> entries = {{"Good", "good.txt", "1.0"}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        entries.push_back({"Bad" + std::to_string(i), names[i], "1.0"});
        // Each bad name is also served, so any fetch would appear in the request log.
        server.Serve(kSitePath + names[i], DataFileText("1.0"));
    }
    WriteFileBytes("source_model_manifest.xml", Manifest(entries));
    WriteFileBytes("SourceData/good.txt", DataFileText("1.0"));
    WriteFileBytes("Preferences.ini", "Plan Path = ./Plans\n");
    const corvane_test::FolderTree before = corvane_test::FolderSnapshot(outer.Path());

    Corvane model;
    testing::internal::CaptureStderr();
    model.Initialize();
    testing::internal::GetCapturedStderr();

    EXPECT_EQ(before, corvane_test::FolderSnapshot(outer.Path()));
    EXPECT_TRUE(server.RequestLog().empty());
    EXPECT_EQ(std::vector<std::string>{"Good"}, model.GetSourceModelLabels());
    // One warning for each bad entry. Only the first is compared in full.
    ASSERT_EQ(names.size(), model.startupWarnings.size());
    EXPECT_EQ("Corvane Error: source model \"Bad0\" is unavailable: the file name \"../../../escape.txt\" in "
              "source_model_manifest.xml is not a plain file name",
              model.startupWarnings[0]);
}

TEST_F(InitializeTest, DeeplyNestedManifestIsRefusedBeforeParsing)
{
    const auto nested = [](int depth) {
        std::string open, close;
        // Adds depth − 3 levels of <n>. With sourceModelList, sourceModel and model, the deepest
        // element then sits at depth, so nested(32) is allowed and nested(33) is refused. The <a>
        // tags in the comment must not count.
        for (int level = 4; level <= depth; ++level) {
            open += "<n>";
            close += "</n>";
        }
        return "<?xml version=\"1.0\"?>\n<!-- <a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a> -->\n"
               "<sourceModelList><sourceModel><label>M</label><fileName>m.txt</fileName><version>1.0</version>"
               "<model>M" + open + close + "</model></sourceModel></sourceModelList>\n";
    };
    WriteFileBytes("SourceData/m.txt", DataFileText("1.0"));
    // 300000 levels check that the depth is refused before a parser would recurse that deep.
    for (const int depth : {33, 5000, 300000}) {
        SCOPED_TRACE(depth);
        WriteFileBytes("source_model_manifest.xml", nested(depth));
        Corvane model;
        try {
            model.Initialize();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ("Corvane Error: source_model_manifest.xml: elements nested deeper than 32 levels", e.what());
        }
    }
    WriteFileBytes("source_model_manifest.xml", nested(32));
    Corvane model;
    model.Initialize();
    EXPECT_EQ(std::vector<std::string>{"M"}, model.GetSourceModelLabels());
}

TEST_F(InitializeTest, TemporaryFilesOfAnInterruptedFetchAreRemoved)
{
    WriteFileBytes("source_model_manifest.xml", Manifest({{"M", "m.txt", "1.0"}}));
    WriteFileBytes("Preferences.ini", "Plan Path = ./Plans\n");
    WriteFileBytes("SourceData/m.txt", DataFileText("1.0"));
    WriteFileBytes("SourceData/other.txt", "the user's");
    // A download-named file for a name the manifest does not list must be left alone.
    WriteFileBytes("SourceData/.other.txt.download-12-0", "not a manifest file's");
    const corvane_test::FolderTree before = corvane_test::FolderSnapshot();
    // Left by a fetch whose process has ended.
    const auto killed = corvane_test::EndedProcess();
    WriteFileBytes(corvane_test::TemporaryName("SourceData/m.txt", "download", killed, 0), "cut off");
    WriteFileBytes(corvane_test::TemporaryName("SourceData/m.txt", "download", killed, 1), "cut off");

    Corvane model;
    model.Initialize();
    // The snapshot was taken before the leftovers were written, so equality means both are gone
    // and nothing else changed.
    EXPECT_EQ(before, corvane_test::FolderSnapshot());
}

TEST_F(InitializeTest, ManifestEntriesAndLookups)
{
    // Elements before the first sourceModel are skipped; every element after it is an
    // entry whatever its name; texts are taken untrimmed with references resolved.
    WriteFileBytes("source_model_manifest.xml",
              "<?xml version=\"1.0\"?>\n"
              "<!-- source models -->\n"
              "<other><sourceModelList><sourceModel/></sourceModelList></other>\n"
              "<sourceModelList>\n"
              "  <note>skipped</note>\n"
              "  <sourceModel><label>Dup</label><fileName>gone.txt</fileName><version>1</version>"
              "<model>m</model></sourceModel>\n"
              "  <sourceModel><model>x</model><version>1</version><fileName>dup.txt</fileName>"
              "<label>Dup</label><label>second label ignored</label></sourceModel>\n"
              "  <anyName><label> A &amp; B </label><fileName>ab.txt</fileName><version>1</version>"
              "<model> M </model></anyName>\n"
              "</sourceModelList>\n"
              "<sourceModelList><sourceModel><label>Later list</label></sourceModel></sourceModelList>\n");
    // The file's model "x" matches the second Dup entry, which lists its child elements in a
    // different order.
    WriteFileBytes("SourceData/dup.txt", DataFileText("1", "x"));
    // " M " matches the manifest's untrimmed model text.
    WriteFileBytes("SourceData/ab.txt", DataFileText("1", " M "));
    Corvane model;
    model.Initialize();
    // Only gone.txt lacks a local file. dup.txt and ab.txt match version "1", so they are not
    // fetched.
    EXPECT_EQ((std::vector<std::string>{kSitePath + "gone.txt"}), server.RequestLog());
    // The three entries come from the first list only: the later list and the nested one inside
    // <other> add nothing, and <note> comes before the first sourceModel.
    ASSERT_EQ(3u, model.sourceModels.size());
    EXPECT_EQ(" A & B ", model.sourceModels[2].label);
    EXPECT_EQ(" M ", model.sourceModels[2].model);
    EXPECT_EQ((std::vector<std::string>{"Dup", " A & B "}), model.GetSourceModelLabels());
    // The first "Dup" is unavailable, so the second one answers.
    EXPECT_EQ("./SourceData/dup.txt", model.GetSourceModelFileName("Dup"));
    EXPECT_EQ("./SourceData/ab.txt", model.GetSourceModelFileName(" A & B "));
    EXPECT_EQ("NA", model.GetSourceModelFileName("dup"));  // case counts
    EXPECT_EQ("NA", model.GetSourceModelFileName("A & B"));
}

// An empty list starts without models (plans can still be read); a manifest that means to
// list models but gives none stops start-up, naming the file.
TEST_F(InitializeTest, ManifestWithoutModels)
{
    // An empty list, in short form or with a declaration, is a valid start with no models.
    for (const char* manifest : {"<sourceModelList/>", "<?xml version=\"1.0\"?>\n<sourceModelList>\n</sourceModelList>\n"}) {
        SCOPED_TRACE(manifest);
        WriteFileBytes("source_model_manifest.xml", manifest);
        Corvane model;
        model.Initialize();
        EXPECT_TRUE(model.sourceModels.empty());
        EXPECT_TRUE(model.GetSourceModelLabels().empty());
    }
    const std::string noList = "Corvane Error: source_model_manifest.xml: no <sourceModelList> element; the manifest "
                               "gives no source model";
    const std::string noEntry = "Corvane Error: source_model_manifest.xml: <sourceModelList> holds no <sourceModel> "
                                "entry; the manifest gives no source model";
    // Element names are case-sensitive: <sourceModelLst> is no list, and <sourcemodel> is no
    // entry. An empty file counts as having no list.
    const std::pair<std::string, std::string> refused[] = {
        {"<somethingElse><sourceModel><label>x</label></sourceModel></somethingElse>", noList},
        {"<sourceModelLst><sourceModel><label>A</label><fileName>a.txt</fileName><version>1</version>"
         "<model>M</model></sourceModel></sourceModelLst>",
         noList},
        {"", noList},
        {"<sourceModelList><sourcemodel><label>A</label></sourcemodel></sourceModelList>", noEntry},
        {"<sourceModelList>text only</sourceModelList>", noEntry},
    };
    for (const auto& [manifest, error] : refused) {
        SCOPED_TRACE(manifest);
        WriteFileBytes("source_model_manifest.xml", manifest);
        Corvane model;
        try {
            model.Initialize();
            ADD_FAILURE() << "start-up went on";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(error, e.what());
        }
    }
    EXPECT_TRUE(server.RequestLog().empty());
}

TEST_F(InitializeTest, BadManifestNamesFileAndPlace)
{
    struct Case {
        std::string manifest;
        std::string expectedPart;
    };
    const Case cases[] = {
        {"<sourceModelList>\n<sourceModel>\n<label>A</label>\n</sourceModelList>", "line 4"},
        {"<sourceModelList>\n  <sourceModel><label>A</label>", "not well-formed XML at line 2"},
        {"<sourceModelList><sourceModel><label>A</label><fileName>a.txt</fileName><version>1</version>"
         "</sourceModel></sourceModelList>",
         "entry 1 <sourceModel> of sourceModelList has no <model> element"},
        {"<sourceModelList><sourceModel><label>A</label><fileName>a.txt</fileName><version>1</version>"
         "<model/></sourceModel><x><label>B</label><version>1</version><model/></x></sourceModelList>",
         "entry 2 <x> of sourceModelList has no <fileName> element"},
        {"<sourceModelList><sourceModel><label>A</label><fileName>a.txt</fileName><version>1</version>"
         "<model/></sourceModel> stray text <sourceModel/></sourceModelList>",
         "text \" stray text \" between the entries of sourceModelList"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.manifest);
        WriteFileBytes("source_model_manifest.xml", c.manifest);
        Corvane model;
        try {
            model.Initialize();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_EQ(0u, text.find("Corvane Error: source_model_manifest.xml: ")) << text;
            EXPECT_NE(std::string::npos, text.find(c.expectedPart)) << text;
        }
    }
    EXPECT_TRUE(server.RequestLog().empty());
}

TEST_F(InitializeTest, UnopenableManifest)
{
    // A directory in the manifest's place cannot be opened as a file. That error lacks the
    // "Corvane Error:" prefix.
    fs::create_directory("source_model_manifest.xml");
    Corvane model;
    try {
        model.Initialize();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("cannot open file source_model_manifest.xml", e.what());
    }
}

TEST_F(InitializeTest, ReadsExistingPreferences)
{
    WriteFileBytes("source_model_manifest.xml", "<sourceModelList/>");
    const std::string stored = "Plan Path = ./p\nReport Path = ./r\nPass Fail Threshold = 2.5\n"
                               "Source = A1,Ir-192,40700,12/14/2026 09:05:03,M1\n";
    WriteFileBytes("Preferences.ini", stored);
    Corvane model;
    model.Initialize();
    EXPECT_EQ("./p", model.GetPlanPath());
    EXPECT_EQ("./r", model.GetReportPath());
    EXPECT_EQ(2.5, model.GetPassFailThreshold());
    ASSERT_EQ(1u, model.GetNumUserSources());
    // The file is read but left byte for byte as stored.
    EXPECT_EQ(stored, ReadFileBytes("Preferences.ini"));  // read, not rewritten
}

TEST_F(InitializeTest, PreferencesThatCannotBeCreatedStillStart)
{
    WriteFileBytes("source_model_manifest.xml", "<sourceModelList/>");
    // Checked once, since root may write where the folder's permissions forbid others.
    const bool privileged = ::geteuid() == 0;
    const struct {
        const char* name;
        std::function<void()> prepare;
    } cases[] = {
        {"link into a missing folder", [] { fs::create_symlink("missing/Preferences.ini", "Preferences.ini"); }},
        {"side file blocked", [] { fs::create_directory("Preferences.ini.tmp"); }},
        // A privileged user may write anywhere; the folder's permissions stop everyone else.
        {"folder not writable",
         [&] { fs::permissions(".", privileged ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_exec); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        Corvane model;
        ASSERT_NO_THROW(model.Initialize());
        EXPECT_EQ("./Plans", model.GetPlanPath());
        EXPECT_EQ("./Reports", model.GetReportPath());
        EXPECT_EQ(5.0, model.GetPassFailThreshold());
        // Unprivileged runs must end with no preferences file. A privileged run may create one.
        EXPECT_FALSE(fs::is_regular_file("Preferences.ini") && !privileged);
        // Restores write access and removes what the case left, so the next case starts from an
        // empty folder.
        fs::permissions(".", fs::perms::owner_all);
        fs::remove("Preferences.ini");
        fs::remove_all("Preferences.ini.tmp");
    }
}

// A pipe would block the opening until some program writes to it.
TEST_F(InitializeTest, PreferencesThatAreAPipeLeaveTheDefaults)
{
    WriteFileBytes("source_model_manifest.xml", "<sourceModelList/>");
    Corvane model;
    // The helper tells whether Initialize returned while a pipe stood at Preferences.ini.
    EXPECT_TRUE(corvane_test::FinishesBesideAPipe("Preferences.ini", [&model] { model.Initialize(); }))
        << "start-up waited on the pipe";
    // The defaults show that nothing was read from the pipe.
    EXPECT_EQ("./Plans", model.GetPlanPath());
    EXPECT_EQ(5.0, model.GetPassFailThreshold());
    EXPECT_EQ(0u, model.GetNumUserSources());
}

}  // namespace
