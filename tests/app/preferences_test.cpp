#include "app/Corvane.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Utilities.h"
#include "tests/support/CalendarRecord.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using corvane_test::ReadFileBytes;
using corvane_test::ScopedChdir;
using corvane_test::TempDir;
using corvane_test::WriteFileBytes;

constexpr auto Record = corvane_test::CalendarRecord;

UserSource Source(const std::string& id, double strength, const std::tm& date, const std::string& label)
{
    UserSource source;
    source.id = id;
    source.isotope = "Ir-192";
    source.airKermaStrength = strength;
    source.referenceDateTime = date;
    source.sourceModelLabel = label;
    return source;
}

// Each test works in its own folder, the process's working directory.
class PreferencesTest : public ::testing::Test {
protected:
    TempDir dir{"corvane-preferences"};
    ScopedChdir chdir{dir.Path()};

    // A model as Initialize leaves it before reading the file.
    void SetDefaults(Corvane& model)
    {
        model.preferencesFile = "Preferences.ini";
        model.planPath = "./Plans";
        model.reportPath = "./Reports";
        model.passFailThreshold = 5.0;
    }

    void AddTwoSources(Corvane& model)
    {
        SetDefaults(model);
        model.AddUserSource(Source("A1", 100.0, Record(2026, 1, 2, 3, 4, 5), "M1"));
        model.AddUserSource(Source("B1", 200.0, Record(2026, 6, 7, 8, 9, 10), "M2"));
    }
};

TEST_F(PreferencesTest, FirstStartWritesDefaults)
{
    WriteFileBytes("source_model_manifest.xml", "<sourceModelList></sourceModelList>\n");
    Corvane model;
    model.Initialize();
    EXPECT_EQ("Plan Path = ./Plans\nReport Path = ./Reports\nPass Fail Threshold = 5\n",
              ReadFileBytes("Preferences.ini"));
    EXPECT_EQ("./Plans", model.GetPlanPath());
    EXPECT_EQ("./Reports", model.GetReportPath());
    EXPECT_EQ(5.0, model.GetPassFailThreshold());
    EXPECT_EQ(0u, model.GetNumUserSources());
}

TEST_F(PreferencesTest, ConstructorFillsLabelsAndVersion)
{
    Corvane model;
    EXPECT_EQ("Corvane v1.0.3", model.versionText);
    EXPECT_EQ((std::vector<std::string>{"Patient Name (ID)", "Plan Label (Technique)", "Plan Machine/Source",
                                        "Plan Strength (Date/Time)", "Plan Prescription"}),
              model.GetPlanFields());
    EXPECT_EQ((std::vector<std::string>{"Vendor/Model (Nuclide)", "Dose Rate Constant (cGy/hr U)",
                                        "Source Length (cm)", "Reference Strength (Date/Time)"}),
              model.GetSourceFields());
    const UserSource source;
    EXPECT_EQ("NA", source.id);
    EXPECT_EQ("NA", source.isotope);
    EXPECT_EQ(0.0, source.airKermaStrength);
    EXPECT_EQ("NA", source.sourceModelLabel);
    EXPECT_EQ("01/00/1900 00:00:00", DateTimeString(source.referenceDateTime));
}

TEST_F(PreferencesTest, WriterUsesGeneralNumberForm)
{
    struct Case {
        double threshold;
        double strength;
        std::string thresholdText, strengthText;
    };
    const Case cases[] = {
        {5.0, 40700.0, "5", "40700"},
        {2.5, 40723.26, "2.5", "40723.3"},
        {12.345678, 1234567.0, "12.3457", "1.23457e+06"},
        {0.0, 0.0, "0", "0"},
    };
    for (const Case& c : cases) {
        Corvane model;
        SetDefaults(model);
        model.SetPassFailThreshold(c.threshold);
        model.AddUserSource(Source("A1", c.strength, Record(2026, 12, 14, 9, 5, 3), "M1"));
        model.SaveUserPreferences();
        EXPECT_EQ("Plan Path = ./Plans\nReport Path = ./Reports\nPass Fail Threshold = " + c.thresholdText +
                      "\nSource = A1,Ir-192," + c.strengthText + ",12/14/2026 09:05:03,M1\n",
                  ReadFileBytes("Preferences.ini"));
    }
}

TEST_F(PreferencesTest, SourceLineRoundTrip)
{
    {
        Corvane model;
        SetDefaults(model);
        model.SetPlanPath("C:/a = b");
        model.SetReportPath("/reports with blanks");
        model.AddUserSource(Source("A1", 40700.0, Record(2026, 12, 14, 9, 5, 3), "M1"));
        model.AddUserSource(Source("B 2", 40723.26, Record(2024, 2, 29, 23, 59, 59), "GammaMed Plus HDR"));
        model.SaveUserPreferences();
    }
    Corvane model;
    SetDefaults(model);
    model.LoadUserPreferences();
    EXPECT_EQ("C:/a = b", model.GetPlanPath());
    EXPECT_EQ("/reports with blanks", model.GetReportPath());
    ASSERT_EQ(2u, model.GetNumUserSources());
    const UserSource first = model.GetUserSource(0);
    EXPECT_EQ("A1", first.id);
    EXPECT_EQ("Ir-192", first.isotope);
    EXPECT_EQ(40700.0, first.airKermaStrength);
    EXPECT_EQ("12/14/2026 09:05:03", DateTimeString(first.referenceDateTime));
    EXPECT_EQ("M1", first.sourceModelLabel);
    const UserSource second = model.GetUserSource(1);
    EXPECT_EQ("B 2", second.id);
    EXPECT_EQ(40723.3, second.airKermaStrength);  // six significant digits stored
    EXPECT_EQ("02/29/2024 23:59:59", DateTimeString(second.referenceDateTime));
    EXPECT_EQ("GammaMed Plus HDR", second.sourceModelLabel);
}

TEST_F(PreferencesTest, ReaderCases)
{
    struct ExpectedSource {
        std::string id, isotope;
        double strength;
        std::string date, label;
    };
    struct Case {
        std::string file;
        std::string planPath, reportPath;
        double threshold;
        std::vector<ExpectedSource> sources;
    };
    const std::string zeroDate = "01/00/1900 00:00:00";
    const Case cases[] = {
        {"Plan Path = C:/a = b\n", "C:/a = b", "./Reports", 5.0, {}},
        {"Plan Path=./x\n\nPlan Path = ./one\nPlan Path = ./two\n", "./two", "./Reports", 5.0, {}},
        {"Plan Path = \nReport Path = ./r", "", "./r", 5.0, {}},  // empty value; no final line end
        {"plan path = ./x\n Plan Path = ./y\nPlan Path  = ./z\nUnknown = 1\n", "./Plans", "./Reports", 5.0, {}},
        {"Pass Fail Threshold = abc\n", "./Plans", "./Reports", 0.0, {}},
        {"Pass Fail Threshold = 7.5 %\n", "./Plans", "./Reports", 7.5, {}},
        {"Pass Fail Threshold = 2.5\nPass Fail Threshold = \n", "./Plans", "./Reports", 2.5, {}},
        {"Pass Fail Threshold = 2.5\nPass Fail Threshold =    \n", "./Plans", "./Reports", 2.5, {}},
        {"Pass Fail Threshold =  3e-1\n", "./Plans", "./Reports", 0.3, {}},
        {"Source = \n", "./Plans", "./Reports", 5.0, {}},
        {"Source = ,Ir-192,100\n", "./Plans", "./Reports", 5.0, {{"", "Ir-192", 100.0, zeroDate, "NA"}}},
        {"Source = A1,Ir-192\n", "./Plans", "./Reports", 5.0, {{"A1", "Ir-192", 0.0, zeroDate, "NA"}}},
        {"Source = A1\n", "./Plans", "./Reports", 5.0, {{"A1", "NA", 0.0, zeroDate, "NA"}}},
        {"Source = A1,Ir-192, 40700 U,1/2/2026 9:05:03,M1,extra\n", "./Plans", "./Reports", 5.0,
         {{"A1", "Ir-192", 40700.0, zeroDate, "M1"}}},
        {"Source = A1,Ir-192,-1.5e3,12/14/2026 09:05:03,\n", "./Plans", "./Reports", 5.0,
         {{"A1", "Ir-192", -1500.0, "12/14/2026 09:05:03", "NA"}}},
        // The strength is read as std::stod reads it, hexadecimal numbers included.
        {"Source = A1,Ir-192,0x1A,12/14/2026 09:05:03,M1\nSource = B1,Ir-192,-0X.8p1 U\n"
         "Source = C1,Ir-192,0xg\nSource = D1,Ir-192,0x-5\n",
         "./Plans", "./Reports", 5.0,
         {{"A1", "Ir-192", 26.0, "12/14/2026 09:05:03", "M1"}, {"B1", "Ir-192", -1.0, zeroDate, "NA"},
          {"C1", "Ir-192", 0.0, zeroDate, "NA"}, {"D1", "Ir-192", 0.0, zeroDate, "NA"}}},
        // CR LF line ends read like LF ones.
        {"Plan Path = ./p\r\nSource = A1,Ir-192,40700,12/14/2026 09:05:03,M1\r\nSource = B1,Co-60,1,"
         "01/02/2020 03:04:05,M2\r\n",
         "./p", "./Reports", 5.0,
         {{"A1", "Ir-192", 40700.0, "12/14/2026 09:05:03", "M1"}, {"B1", "Co-60", 1.0, "01/02/2020 03:04:05", "M2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        WriteFileBytes("Preferences.ini", c.file);
        Corvane model;
        SetDefaults(model);
        model.LoadUserPreferences();
        EXPECT_EQ(c.planPath, model.GetPlanPath());
        EXPECT_EQ(c.reportPath, model.GetReportPath());
        EXPECT_DOUBLE_EQ(c.threshold, model.GetPassFailThreshold());
        ASSERT_EQ(c.sources.size(), model.GetNumUserSources());
        for (std::size_t i = 0; i < c.sources.size(); ++i) {
            const UserSource source = model.GetUserSource(static_cast<int>(i));
            EXPECT_EQ(c.sources[i].id, source.id);
            EXPECT_EQ(c.sources[i].isotope, source.isotope);
            EXPECT_EQ(c.sources[i].strength, source.airKermaStrength);
            EXPECT_EQ(c.sources[i].date, DateTimeString(source.referenceDateTime));
            EXPECT_EQ(c.sources[i].label, source.sourceModelLabel);
        }
    }
}

TEST_F(PreferencesTest, ShortSourceLineSavedWithDefaults)
{
    WriteFileBytes("Preferences.ini", "Source = A1,Ir-192\n");
    Corvane model;
    SetDefaults(model);
    model.LoadUserPreferences();
    model.SaveUserPreferences();
    EXPECT_EQ("Plan Path = ./Plans\nReport Path = ./Reports\nPass Fail Threshold = 5\n"
              "Source = A1,Ir-192,0,01/00/1900 00:00:00,NA\n",
              ReadFileBytes("Preferences.ini"));
}

TEST_F(PreferencesTest, UnreadableSourceLineNamesFileAndLine)
{
    struct Case {
        std::string sourceLine;
        std::string expectedPart;
    };
    const Case cases[] = {
        {"Source = A1,Ir-192,abc,12/14/2026 09:05:03,M1", "the strength \"abc\" cannot be read"},
        {"Source = A1,Ir-192,,12/14/2026 09:05:03,M1", "the strength \"\" cannot be read"},
        {"Source = A1,Ir-192,1e999,12/14/2026 09:05:03,M1", "the strength \"1e999\" cannot be read"},
        {"Source = A1,Ir-192,40700,ab/cd/efgh ij:kl:mn,M1",
         "the reference date and time \"ab/cd/efgh ij:kl:mn\" cannot be read"},
        // A comma inside an ID shifts the fields: the isotope lands in the strength field.
        {"Source = A,1,Ir-192,40700,12/14/2026 09:05:03,M1", "the strength \"Ir-192\" cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sourceLine);
        WriteFileBytes("Preferences.ini", "Plan Path = ./p\nSource = Good,Ir-192,1,12/14/2026 09:05:03,M1\n" +
                                         c.sourceLine + "\n");
        Corvane model;
        SetDefaults(model);
        try {
            model.LoadUserPreferences();
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& e) {
            const std::string text = e.what();
            EXPECT_NE(std::string::npos, text.find("Preferences.ini line 3")) << text;
            EXPECT_NE(std::string::npos, text.find(c.expectedPart)) << text;
        }
    }
}

TEST_F(PreferencesTest, UnreadableSourceLineEndsInitialize)
{
    WriteFileBytes("source_model_manifest.xml", "<sourceModelList/>");
    const std::string stored = "Source = A1,Ir-192,abc,12/14/2026 09:05:03,M1\n";
    WriteFileBytes("Preferences.ini", stored);
    Corvane model;
    EXPECT_THROW(model.Initialize(), std::runtime_error);
    EXPECT_EQ(stored, ReadFileBytes("Preferences.ini"));  // nothing the user stored is rewritten
}

TEST_F(PreferencesTest, MissingFileLeavesDefaults)
{
    Corvane model;
    SetDefaults(model);
    model.LoadUserPreferences();
    EXPECT_EQ("./Plans", model.GetPlanPath());
    EXPECT_EQ(5.0, model.GetPassFailThreshold());
    EXPECT_EQ(0u, model.GetNumUserSources());
}

TEST_F(PreferencesTest, GetUserSourceReturnsCopy)
{
    Corvane model;
    SetDefaults(model);
    model.AddUserSource(Source("A1", 100.0, Record(2026, 1, 2, 3, 4, 5), "M1"));
    UserSource copy = model.GetUserSource(0);
    copy.id = "changed";
    copy.airKermaStrength = 1.0;
    EXPECT_EQ("A1", model.GetUserSource(0).id);
    EXPECT_EQ(100.0, model.GetUserSource(0).airKermaStrength);
}

TEST_F(PreferencesTest, SettersAndAddDoNotSave)
{
    Corvane model;
    SetDefaults(model);
    model.SetPlanPath("./x");
    model.SetReportPath("./y");
    model.SetPassFailThreshold(3.0);
    model.AddUserSource(Source("A1", 100.0, Record(2026, 1, 2, 3, 4, 5), "M1"));
    EXPECT_FALSE(std::filesystem::exists("Preferences.ini"));
    EXPECT_EQ("./x", model.GetPlanPath());
    EXPECT_EQ("./y", model.GetReportPath());
    EXPECT_EQ(3.0, model.GetPassFailThreshold());
    EXPECT_EQ(1u, model.GetNumUserSources());
}

TEST_F(PreferencesTest, RemoveUserSourceSaves)
{
    Corvane model;
    AddTwoSources(model);
    model.RemoveUserSource(0);
    ASSERT_EQ(1u, model.GetNumUserSources());
    EXPECT_EQ("B1", model.GetUserSource(0).id);
    EXPECT_EQ("Plan Path = ./Plans\nReport Path = ./Reports\nPass Fail Threshold = 5\n"
              "Source = B1,Ir-192,200,06/07/2026 08:09:10,M2\n",
              ReadFileBytes("Preferences.ini"));
}

TEST_F(PreferencesTest, UpdateUserSourceStrengthSaves)
{
    Corvane model;
    AddTwoSources(model);
    std::tm date = Record(2027, 3, 4, 5, 6, 7);
    date.tm_wday = 4;
    date.tm_yday = 62;
    date.tm_isdst = 0;
    model.UpdateUserSourceStrength(1, 40723.26, date);
    const UserSource updated = model.GetUserSource(1);
    EXPECT_EQ(40723.26, updated.airKermaStrength);
    EXPECT_EQ(4, updated.referenceDateTime.tm_wday);  // every field of the record taken
    EXPECT_EQ(62, updated.referenceDateTime.tm_yday);
    EXPECT_EQ(0, updated.referenceDateTime.tm_isdst);
    EXPECT_EQ("A1", model.GetUserSource(0).id);
    EXPECT_EQ(100.0, model.GetUserSource(0).airKermaStrength);
    EXPECT_EQ("Plan Path = ./Plans\nReport Path = ./Reports\nPass Fail Threshold = 5\n"
              "Source = A1,Ir-192,100,01/02/2026 03:04:05,M1\n"
              "Source = B1,Ir-192,40723.3,03/04/2027 05:06:07,M2\n",
              ReadFileBytes("Preferences.ini"));
}

// The text of the error a save throws, or "" when it saves.
std::string SaveError(const std::function<void()>& save)
{
    try {
        save();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "";
}

TEST_F(PreferencesTest, FailedSaveThrowsNamingTheFileAndLeavesItAsItWas)
{
    const std::string stored = "Plan Path = ./kept\nSource = A1,Ir-192,100,01/02/2026 03:04:05,M1\n";
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::string reason;
    } cases[] = {
        // The file is replaced through a temporary beside it; a folder in its way makes the
        // write fail even for a privileged user.
        {"temporary blocked", [] { fs::create_directory("Preferences.ini.tmp"); }, "Is a directory"},
        // Made read-only by the user: kept as it is, also for a user whom the system lets write.
        {"read-only file", [] { fs::permissions("Preferences.ini", fs::perms::owner_read | fs::perms::group_read); },
         "the file is read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("Preferences.ini.tmp");
        if (fs::exists("Preferences.ini")) {
            fs::permissions("Preferences.ini", fs::perms::owner_all);
        }
        WriteFileBytes("Preferences.ini", stored);
        c.prepare();
        Corvane model;
        AddTwoSources(model);
        // A change of check sources saves at once.
        EXPECT_EQ(SaveError([&] { model.RemoveUserSource(0); }),
                  "Error: cannot save \"Preferences.ini\": " + c.reason);
        EXPECT_EQ(SaveError([&] { model.UpdateUserSourceStrength(0, 5.0, Record(2027, 1, 1, 0, 0, 0)); }),
                  "Error: cannot save \"Preferences.ini\": " + c.reason);
        EXPECT_EQ(ReadFileBytes("Preferences.ini"), stored) << "byte for byte unchanged";
        EXPECT_FALSE(fs::is_regular_file("Preferences.ini.tmp")) << "no side file left";
        // The model keeps its values.
        ASSERT_EQ(model.GetNumUserSources(), 1u);
        EXPECT_EQ(model.GetUserSource(0).id, "B1");
        EXPECT_EQ(model.GetUserSource(0).airKermaStrength, 5.0);
    }
    EXPECT_EQ(fs::status("Preferences.ini").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read);
}

TEST_F(PreferencesTest, SaveThroughSymbolicLinkKeepsTheLink)
{
    fs::create_directory("store");
    WriteFileBytes("store/corvane.ini", "Plan Path = ./old\n");
    fs::permissions("store/corvane.ini", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("store/corvane.ini", "Preferences.ini");
    Corvane model;
    AddTwoSources(model);
    model.UpdateUserSourceStrength(1, 250.0, Record(2027, 3, 4, 5, 6, 7));

    EXPECT_TRUE(fs::is_symlink(fs::symlink_status("Preferences.ini")));
    EXPECT_EQ(fs::read_symlink("Preferences.ini"), fs::path("store/corvane.ini"));
    EXPECT_EQ(ReadFileBytes("store/corvane.ini"),
              "Plan Path = ./Plans\nReport Path = ./Reports\nPass Fail Threshold = 5\n"
              "Source = A1,Ir-192,100,01/02/2026 03:04:05,M1\n"
              "Source = B1,Ir-192,250,03/04/2027 05:06:07,M2\n");
    EXPECT_EQ(fs::status("store/corvane.ini").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write)
        << "the target keeps its permissions";
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator("store"), fs::directory_iterator()).size(), 1u);

    // A link whose target folder is missing cannot be saved through, and says so.
    fs::remove("Preferences.ini");
    fs::create_symlink("missing/corvane.ini", "Preferences.ini");
    EXPECT_EQ(SaveError([&] { model.SaveUserPreferences(); }),
              "Error: cannot save \"Preferences.ini\": No such file or directory");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status("Preferences.ini")));
}

}  // namespace

namespace {

// An ID is refused exactly when it would not come back from the file as the one ID field;
// the empty ID reads back but names nothing the user can pick.
TEST_F(PreferencesTest, SourceIdRuleMatchesWhatTheFileReadsBack)
{
    struct Case {
        std::string id;
        std::string refusal;  // part of the message; empty: accepted
    };
    const Case cases[] = {
        {"A1", ""},
        {"New Source ID", ""},
        {" spaced  id ", ""},
        {"Ir=192 #3 ; x", ""},
        {"Quelle \xc3\xa4", ""},  // UTF-8 bytes are stored as they are
        {"", "Enter an ID"},
        {",", "comma"},
        {"A,1", "comma"},
        {"A1,", "comma"},
        {"A\n1", "line break"},
        {"A\r1", ""},  // a lone carriage return reads back unchanged
    };
    for (const Case& c : cases) {
        const std::string error = SourceIdError(c.id);
        if (c.refusal.empty()) {
            EXPECT_EQ("", error) << c.id;
        } else {
            EXPECT_EQ(0u, error.rfind("Error: ", 0)) << error;
            EXPECT_NE(std::string::npos, error.find(c.refusal)) << c.id << ": " << error;
        }
        if (c.id.empty()) {
            continue;
        }

        Corvane writer;
        SetDefaults(writer);
        writer.AddUserSource(Source(c.id, 40700.0, Record(2026, 12, 14, 9, 5, 3), "M1"));
        writer.SaveUserPreferences();
        Corvane reader;
        SetDefaults(reader);
        bool same = false;
        try {
            reader.LoadUserPreferences();
            same = reader.GetNumUserSources() == 1 && reader.GetUserSource(0).id == c.id &&
                   reader.GetUserSource(0).airKermaStrength == 40700.0 &&
                   reader.GetUserSource(0).sourceModelLabel == "M1";
        } catch (const std::runtime_error&) {
        }
        EXPECT_EQ(c.refusal.empty(), same) << c.id;
    }
}

}  // namespace
