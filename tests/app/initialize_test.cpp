#include "app/Corvane.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/support/TempDir.h"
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
std::string DataFileText(const std::string& version)
{
    return "Test Source\n"
           "-----------\n"
           "Version: " + version + "\n"
           "Reference: test data\n"
           "Source Type: HDR\n"
           "Nuclide: Ir-192\n"
           "Vendor: V\n"
           "Model: M\n"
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

struct Entry {
    std::string label, fileName, version;
};

std::string Manifest(const std::vector<Entry>& entries)
{
    std::string text = "<?xml version=\"1.0\"?>\n<sourceModelList>\n";
    for (const Entry& e : entries) {
        text += "  <sourceModel>\n    <label>" + e.label + "</label>\n    <fileName>" + e.fileName +
                "</fileName>\n    <version>" + e.version + "</version>\n    <model>" + e.label +
                " model</model>\n  </sourceModel>\n";
    }
    return text + "</sourceModelList>\n";
}

// Name and content of every file in a folder.
std::set<std::pair<std::string, std::string>> FolderContent(const std::string& folder)
{
    std::set<std::pair<std::string, std::string>> content;
    for (const auto& item : fs::directory_iterator(folder)) {
        content.emplace(item.path().filename().string(), ReadFileBytes(item.path().string()));
    }
    return content;
}

const std::string kSitePath = "/app-store/corvane/";

// The test's folder is the working directory, holding the manifest and "SourceData";
// the update site is a loopback server whose certificate the client trusts.
class InitializeTest : public ::testing::Test {
protected:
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
    WriteFileBytes("source_model_manifest.xml", Manifest({{"Missing", "missing.txt", "2.0"},
                                                     {"Outdated", "outdated.txt", "1.1"},
                                                     {"Current", "current.txt", "3.0"}}));
    WriteFileBytes("SourceData/outdated.txt", DataFileText("1.10"));  // "1.1" and "1.10" differ as texts
    WriteFileBytes("SourceData/current.txt", DataFileText("3.0"));
    // Bodies stored byte for byte: CR LF, a NUL and high bytes survive.
    const std::string missingBody = DataFileText("2.0") + std::string("\r\n\0\xff\xfe end", 9);
    const std::string outdatedBody = DataFileText("1.1");
    server.Serve(kSitePath + "missing.txt", missingBody);
    server.Serve(kSitePath + "outdated.txt", outdatedBody);
    server.Serve(kSitePath + "current.txt", "must not be fetched");

    Corvane model;
    model.Initialize();

    EXPECT_EQ((std::vector<std::string>{kSitePath + "missing.txt", kSitePath + "outdated.txt"}),
              server.RequestLog());
    EXPECT_EQ((std::set<std::pair<std::string, std::string>>{{"missing.txt", missingBody},
                                                              {"outdated.txt", outdatedBody},
                                                              {"current.txt", DataFileText("3.0")}}),
              FolderContent("SourceData"));
    EXPECT_EQ((std::vector<std::string>{"Missing", "Outdated", "Current"}), model.GetSourceModelLabels());
    EXPECT_EQ("./SourceData/missing.txt", model.GetSourceModelFileName("Missing"));
    ASSERT_EQ(3u, model.sourceModels.size());
    const SourceDataModel& first = model.sourceModels[0];
    EXPECT_EQ("Missing", first.label);
    EXPECT_EQ("missing.txt", first.fileName);
    EXPECT_EQ("2.0", first.version);
    EXPECT_EQ("Missing model", first.model);
    EXPECT_TRUE(first.available);
}

TEST_F(InitializeTest, OutdatedFileFetchedAgainAtEveryStart)
{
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
    std::unique_ptr<ScopedEnv> caOverride;
    const Case cases[] = {
        {"404", [] {}},
        {"500", [&] {
             server.Serve(kSitePath + "missing.txt", HttpResponse{500, "broken", {}});
             server.Serve(kSitePath + "outdated.txt", HttpResponse{500, "broken", {}});
         }},
        {"redirect", [&] {
             const HttpResponse redirect{302, "moved", {{"Location", kSitePath + "elsewhere.txt"}}};
             server.Serve(kSitePath + "missing.txt", redirect);
             server.Serve(kSitePath + "outdated.txt", redirect);
             server.Serve(kSitePath + "elsewhere.txt", DataFileText("2.0"));
         }},
        {"untrusted certificate", [&] {
             server.Serve(kSitePath + "missing.txt", DataFileText("2.0"));
             server.Serve(kSitePath + "outdated.txt", DataFileText("1.1"));
             caOverride = std::make_unique<ScopedEnv>("CORVANE_CA_BUNDLE", otherServer.CaFile());
         }},
        {"system trust only", [&] {
             server.Serve(kSitePath + "missing.txt", DataFileText("2.0"));
             server.Serve(kSitePath + "outdated.txt", DataFileText("1.1"));
             caOverride = std::make_unique<ScopedEnv>("CORVANE_CA_BUNDLE", "");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir caseDir{"corvane-initialize-case"};
        ScopedChdir caseChdir{caseDir.Path()};
        fs::create_directory("SourceData");
        WriteFileBytes("source_model_manifest.xml", Manifest({{"Missing", "missing.txt", "2.0"},
                                                         {"Outdated", "outdated.txt", "1.1"}}));
        WriteFileBytes("SourceData/outdated.txt", DataFileText("1.0"));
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
        EXPECT_FALSE(model.sourceModels[0].available);
        EXPECT_TRUE(model.sourceModels[1].available);  // the outdated file stays in use
        EXPECT_EQ((std::vector<std::string>{"Outdated"}), model.GetSourceModelLabels());
        EXPECT_EQ("NA", model.GetSourceModelFileName("Missing"));
        EXPECT_EQ("./SourceData/outdated.txt", model.GetSourceModelFileName("Outdated"));
    }
}

// One budget for the whole fetch: once a slow file has spent it, no further file is asked
// for, and what is there is used.
TEST_F(InitializeTest, SlowSiteHoldsStartUpOnlyForTheFetchBudget)
{
    WriteFileBytes("Preferences.ini", "Plan Path = ./Plans\n");
    WriteFileBytes("source_model_manifest.xml", Manifest({{"A", "a.txt", "2.0"},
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
        server.Serve(kSitePath + name, HttpResponse{200, DataFileText("2.0"), {}, 900});
    }
    corvane_test::FolderTree expected = corvane_test::FolderSnapshot();
    expected["SourceData/a.txt"] = DataFileText("2.0");

    Corvane model;
    model.startupFetchSeconds = 2;
    const auto start = std::chrono::steady_clock::now();
    model.Initialize();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_LT(seconds, 12.0) << "start-up held far beyond the budget";
    EXPECT_EQ((std::vector<std::string>{kSitePath + "a.txt", kSitePath + "b.txt"}), server.RequestLog());
    EXPECT_EQ(expected, corvane_test::FolderSnapshot());
    EXPECT_EQ((std::vector<std::string>{"A", "B", "D", "F"}), model.GetSourceModelLabels());
    EXPECT_EQ((std::vector<std::string>{"Corvane Warning: the update site did not answer within 2 s; source data "
                                        "files not fetched: b.txt, c.txt, d.txt, e.txt; the files present are used"}),
              model.startupWarnings);
}

TEST_F(InitializeTest, MissingDataFolderMakesModelUnavailable)
{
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
    EXPECT_TRUE(fs::exists("Preferences.ini"));  // preferences come first
    EXPECT_TRUE(server.RequestLog().empty());
}

TEST_F(InitializeTest, FetchedFileThatDoesNotFitIsDiscarded)
{
    struct Case {
        std::string what;
        HttpResponse response;
    };
    const std::vector<Case> cases = {
        {"other version", {200, DataFileText("9.9"), {}}},
        {"version differing in a blank", {200, DataFileText("1.1 "), {}}},
        {"damaged", {200, "Test Source\n-----------\nVersion: 1.1\n", {}}},
        {"empty", {200, "", {}}},
        {"error page with a success status", {200, "<html>Not here</html>", {}}},
    };
    WriteFileBytes("Preferences.ini", "Plan Path = ./Plans\n");
    WriteFileBytes("source_model_manifest.xml", Manifest({{"Missing", "missing.txt", "1.1"},
                                                         {"Outdated", "outdated.txt", "1.1"}}));
    WriteFileBytes("SourceData/outdated.txt", DataFileText("1.0"));
    const corvane_test::FolderTree before = corvane_test::FolderSnapshot();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.Serve(kSitePath + "missing.txt", c.response);
        server.Serve(kSitePath + "outdated.txt", c.response);
        Corvane model;
        model.Initialize();
        EXPECT_EQ(before, corvane_test::FolderSnapshot());
        EXPECT_EQ((std::vector<std::string>{"Outdated"}), model.GetSourceModelLabels());
        EXPECT_EQ("./SourceData/outdated.txt", model.GetSourceModelFileName("Outdated"));
        EXPECT_TRUE(model.startupWarnings.empty());
    }
    EXPECT_EQ(2 * std::size(cases), server.RequestLog().size());
}

TEST_F(InitializeTest, UnreadableDataFileLeavesItsModelOut)
{
    const std::string damaged = "Test Source\n-----------\nVersion: 1.0\n";
    const std::string line = "Corvane Error: source model \"Damaged\" is unavailable: cannot read "
                             "./SourceData/damaged.txt: BrachyDoseTG43 Error: file header format incorrect";
    struct Case {
        std::string what;
        std::vector<Entry> others;
        bool startsUp;
    };
    const std::vector<Case> cases = {
        {"with a usable model", {{"Good", "good.txt", "1.0"}}, true},
        {"with a model fetched now", {{"Fetched", "fetched.txt", "1.0"}}, true},
        {"alone", {}, false},
        {"with a model that cannot be fetched", {{"Gone", "gone.txt", "1.0"}}, false},
    };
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
                EXPECT_EQ(line, e.what());
            }
        }
        EXPECT_EQ(line + "\n", testing::internal::GetCapturedStderr());
        EXPECT_EQ(std::vector<std::string>{line}, model.startupWarnings);
        EXPECT_EQ(damaged, ReadFileBytes("SourceData/damaged.txt"));  // not fetched again
    }
    for (const std::string& path : server.RequestLog()) EXPECT_NE(kSitePath + "damaged.txt", path);
}

TEST_F(InitializeTest, FileNameThatIsNotAPlainNameIsRefused)
{
    // The program folder sits inside a folder of the test's own, so that a name that got
    // through could only write there.
    TempDir outer{"corvane-initialize-outer"};
    fs::create_directories(outer.Path() + "/a/program/SourceData");
    ScopedChdir inProgram{outer.Path() + "/a/program"};
    const std::vector<std::string> names = {"../../../escape.txt", "../escape.txt", "../../escape.txt",
                                            "sub/escape.txt", "..\\escape.txt", "..", ".", "",
                                            "C:escape.txt", "/tmp/escape.txt", "escape&#0;.txt"};
    std::vector<Entry> entries = {{"Good", "good.txt", "1.0"}};
    for (std::size_t i = 0; i < names.size(); ++i) {
        entries.push_back({"Bad" + std::to_string(i), names[i], "1.0"});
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
    ASSERT_EQ(names.size(), model.startupWarnings.size());
    EXPECT_EQ("Corvane Error: source model \"Bad0\" is unavailable: the file name \"../../../escape.txt\" in "
              "source_model_manifest.xml is not a plain file name",
              model.startupWarnings[0]);
}

TEST_F(InitializeTest, DeeplyNestedManifestIsRefusedBeforeParsing)
{
    const auto nested = [](int depth) {
        std::string open, close;
        for (int level = 4; level <= depth; ++level) {
            open += "<n>";
            close += "</n>";
        }
        return "<?xml version=\"1.0\"?>\n<!-- <a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a><a> -->\n"
               "<sourceModelList><sourceModel><label>M</label><fileName>m.txt</fileName><version>1.0</version>"
               "<model>" + open + close + "</model></sourceModel></sourceModelList>\n";
    };
    WriteFileBytes("SourceData/m.txt", DataFileText("1.0"));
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
    WriteFileBytes("SourceData/.other.txt.download-12-0", "not a manifest file's");
    const corvane_test::FolderTree before = corvane_test::FolderSnapshot();
    WriteFileBytes("SourceData/.m.txt.download-4711-0", "cut off");
    WriteFileBytes("SourceData/.m.txt.download-4711-1", "cut off");

    Corvane model;
    model.Initialize();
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
              "<model></model></anyName>\n"
              "</sourceModelList>\n"
              "<sourceModelList><sourceModel><label>Later list</label></sourceModel></sourceModelList>\n");
    WriteFileBytes("SourceData/dup.txt", DataFileText("1"));
    WriteFileBytes("SourceData/ab.txt", DataFileText("1"));
    Corvane model;
    model.Initialize();
    EXPECT_EQ((std::vector<std::string>{kSitePath + "gone.txt"}), server.RequestLog());
    ASSERT_EQ(3u, model.sourceModels.size());
    EXPECT_EQ(" A & B ", model.sourceModels[2].label);
    EXPECT_EQ("", model.sourceModels[2].model);
    EXPECT_EQ((std::vector<std::string>{"Dup", " A & B "}), model.GetSourceModelLabels());
    // The first "Dup" is unavailable, so the second one answers.
    EXPECT_EQ("./SourceData/dup.txt", model.GetSourceModelFileName("Dup"));
    EXPECT_EQ("./SourceData/ab.txt", model.GetSourceModelFileName(" A & B "));
    EXPECT_EQ("NA", model.GetSourceModelFileName("dup"));  // case counts
    EXPECT_EQ("NA", model.GetSourceModelFileName("A & B"));
}

TEST_F(InitializeTest, ManifestWithoutModels)
{
    const char* manifests[] = {
        "<sourceModelList/>",
        "<?xml version=\"1.0\"?>\n<sourceModelList>\n</sourceModelList>\n",
        "<somethingElse><sourceModel><label>x</label></sourceModel></somethingElse>",
        "",
    };
    for (const char* manifest : manifests) {
        SCOPED_TRACE(manifest);
        WriteFileBytes("source_model_manifest.xml", manifest);
        Corvane model;
        model.Initialize();
        EXPECT_TRUE(model.sourceModels.empty());
        EXPECT_TRUE(model.GetSourceModelLabels().empty());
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
    EXPECT_EQ(stored, ReadFileBytes("Preferences.ini"));  // read, not rewritten
}

TEST_F(InitializeTest, PreferencesThatCannotBeCreatedStillStart)
{
    WriteFileBytes("source_model_manifest.xml", "<sourceModelList/>");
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
        EXPECT_FALSE(fs::is_regular_file("Preferences.ini") && !privileged);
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
    EXPECT_TRUE(corvane_test::FinishesBesideAPipe("Preferences.ini", [&model] { model.Initialize(); }))
        << "start-up waited on the pipe";
    EXPECT_EQ("./Plans", model.GetPlanPath());
    EXPECT_EQ(5.0, model.GetPassFailThreshold());
    EXPECT_EQ(0u, model.GetNumUserSources());
}

}  // namespace
