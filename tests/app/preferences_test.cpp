/*
 * Tests how Corvane reads, keeps and writes Preferences.ini: the keys Plan Path, Report Path, Pass
 * Fail Threshold and Source, the number, date and text rules a line must meet, the lines it cannot
 * use, and how a save replaces the file. Each test runs in a fresh temporary folder made the
 * working directory, so relative names such as Preferences.ini and source_model_manifest.xml land
 * there. SetDefaults stands in for what Initialize sets before reading the file, after which
 * LoadUserPreferences, SaveUserPreferences and the check-source methods are driven directly. Tests
 * that call Initialize itself first write a manifest file into the folder.
 */
#include "app/Corvane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/Utilities.h"
#include "tests/support/CalendarRecord.h"
#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using corvane_test::ReadFileBytes;
using corvane_test::ScopedChdir;
using corvane_test::TempDir;
using corvane_test::WriteFileBytes;

// Builds a std::tm from year, month, day, hour, minute and second: Record(2026, 12, 14, 9, 5, 3)
// is written as 12/14/2026 09:05:03.
constexpr auto Record = corvane_test::CalendarRecord;

UserSource Source(const std::string& id, double strength, const std::tm& date, const std::string& label)
{
    // Every source built here has isotope Ir-192, so the expected Source lines carry it as their
    // second field.
    UserSource source;
    source.id = id;
    source.isotope = "Ir-192";
    source.airKermaStrength = strength;
    source.referenceDateTime = date;
    source.sourceModelLabel = label;
    return source;
}

// The names in a folder, sorted.
std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration order is unspecified, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
}

// Each test works in its own folder, the process's working directory.
class PreferencesTest : public ::testing::Test {
protected:
    // dir is declared before chdir, so the folder exists when chdir is built from its path;
    // members are destroyed in reverse order.
    TempDir dir{"corvane-preferences"};
    ScopedChdir chdir{dir.Path()};

    // A model as Initialize leaves it before reading the file.
    void SetDefaults(Corvane& model)
    {
        // These four values are what a model keeps when no file is read, and what the expected
        // file texts below begin with.
        model.preferencesFile = "Preferences.ini";
        model.planPath = "./Plans";
        model.reportPath = "./Reports";
        model.passFailThreshold = 5.0;
    }

    // A model as Initialize leaves it, after reading a Preferences.ini of this text.
    std::unique_ptr<Corvane> ReadFile(const std::string& text)
    {
        // The file is written before the model exists, and LoadUserPreferences runs over the
        // defaults, so a key the file lacks keeps its default value.
        WriteFileBytes("Preferences.ini", text);
        auto model = std::make_unique<Corvane>();
        SetDefaults(*model);
        model->LoadUserPreferences();
        return model;
    }

    // AddUserSource does not save, so the file stays as it was until a removal, an update or an
    // explicit save.
    void AddTwoSources(Corvane& model)
    {
        SetDefaults(model);
        model.AddUserSource(Source("A1", 100.0, Record(2026, 1, 2, 3, 4, 5), "M1"));
        model.AddUserSource(Source("B1", 200.0, Record(2026, 6, 7, 8, 9, 10), "M2"));
    }
};

// With no Preferences.ini, Initialize writes the defaults; the threshold 5.0 is written as "5",
// and an empty source list gives no Source line.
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
    // A default UserSource holds NA texts, 0 U and an all-zero std::tm; DateTimeString shows that
    // record as 01/00/1900 00:00:00, since tm_mon 0 is month 01, tm_mday 0 prints as 00 and
    // tm_year counts from 1900.
    const UserSource source;
    EXPECT_EQ("NA", source.id);
    EXPECT_EQ("NA", source.isotope);
    EXPECT_EQ(0.0, source.airKermaStrength);
    EXPECT_EQ("NA", source.sourceModelLabel);
    EXPECT_EQ("01/00/1900 00:00:00", DateTimeString(source.referenceDateTime));
}

// Numbers are stored in the shortest text that reads back as the same double, so a typed
// 19393.11 is still 19393.11 after a restart.
TEST_F(PreferencesTest, WriterKeepsNumbersWhole)
{
    struct Case {
        double threshold;
        double strength;
        std::string thresholdText, strengthText;
    };
    // 12.345678 needs eight significant digits, more than a six-digit general form keeps; 1e-7 and
    // 1e22 are written with a signed exponent of at least two digits.
    const Case cases[] = {
        {5.0, 40700.0, "5", "40700"},
        {2.5, 40723.26, "2.5", "40723.26"},
        {2.75, 19393.11, "2.75", "19393.11"},
        {12.345678, 1234567.0, "12.345678", "1234567"},
        {1e-7, 1e22, "1e-07", "1e+22"},
        {0.1, 0.0, "0.1", "0"},  // a new check source is stored with 0 U
    };
    for (const Case& c : cases) {
        Corvane model;
        SetDefaults(model);
        model.SetPassFailThreshold(c.threshold);
        model.AddUserSource(Source("A1", c.strength, Record(2026, 12, 14, 9, 5, 3), "M1"));
        // The expected text shows the saved order: the three settings, then one Source line per
        // check source with id, isotope, strength, date and label separated by commas.
        model.SaveUserPreferences();
        EXPECT_EQ("Plan Path = ./Plans\nReport Path = ./Reports\nPass Fail Threshold = " + c.thresholdText +
                      "\nSource = A1,Ir-192," + c.strengthText + ",12/14/2026 09:05:03,M1\n",
                  ReadFileBytes("Preferences.ini"));
        Corvane reader;
        SetDefaults(reader);
        reader.LoadUserPreferences();
        // Exact equality, with no tolerance, shows that the written text reads back as the same
        // double.
        EXPECT_EQ(c.threshold, reader.GetPassFailThreshold());
        ASSERT_EQ(1u, reader.GetNumUserSources());
        EXPECT_EQ(c.strength, reader.GetUserSource(0).airKermaStrength);
    }
}

TEST_F(PreferencesTest, SourceLineRoundTrip)
{
    {
        Corvane model;
        SetDefaults(model);
        // A value may itself hold " = "; only the first "=" on a line ends the key, so "C:/a = b"
        // reads back whole.
        model.SetPlanPath("C:/a = b");
        model.SetReportPath("/reports with blanks");
        model.AddUserSource(Source("A1", 40700.0, Record(2026, 12, 14, 9, 5, 3), "M1"));
        // An ID and a label with blanks, and the leap-day time 02/29/2024 23:59:59, come through a
        // save and a read unchanged.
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
    EXPECT_EQ(40723.26, second.airKermaStrength);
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
    // A Source line without a date field gets the all-zero record, shown in this form.
    const std::string zeroDate = "01/00/1900 00:00:00";
    // A later line of the same key wins, so "./two" is kept; a blank threshold value leaves the
    // earlier 2.5; only the one blank after "=" is dropped, so " ./two blanks" keeps its second
    // blank; blanks and tabs around a threshold and a trailing "%" are accepted.
    const Case cases[] = {
        {"Plan Path = C:/a = b\n", "C:/a = b", "./Reports", 5.0, {}},
        {"Plan Path=./x\n\nPlan Path = ./one\nPlan Path = ./two\n", "./two", "./Reports", 5.0, {}},
        {"Plan Path = ./p\nReport Path = ./r", "./p", "./r", 5.0, {}},  // no final line end
        // Keys in any letter case, with any blanks around them.
        {"plan path = ./x\n Plan Path = ./y\nPlan Path  = ./z\nUnknown = 1\n", "./z", "./Reports", 5.0, {}},
        {"\xEF\xBB\xBFPlan Path = ./bom\nREPORT PATH=./r\n\tPass Fail Threshold\t= 4\n", "./bom", "./r", 4.0, {}},
        {"Plan Path =  ./two blanks\n", " ./two blanks", "./Reports", 5.0, {}},  // one blank is the separator's
        {"Pass Fail Threshold = 7.5 %\n", "./Plans", "./Reports", 7.5, {}},
        {"Pass Fail Threshold = 2.5\nPass Fail Threshold = \n", "./Plans", "./Reports", 2.5, {}},
        {"Pass Fail Threshold = 2.5\nPass Fail Threshold =    \n", "./Plans", "./Reports", 2.5, {}},
        {"Pass Fail Threshold =  3e-1\n", "./Plans", "./Reports", 0.3, {}},
        {"Pass Fail Threshold = 99.5\n", "./Plans", "./Reports", 99.5, {}},
        {"Pass Fail Threshold = 99.99999 %\n", "./Plans", "./Reports", 99.99999, {}},
        {"Pass Fail Threshold = \t 2.5 % \n", "./Plans", "./Reports", 2.5, {}},
        {"Source = A1,Ir-192, 4e4 ,12/14/2026 09:05:03,\nSource = B1,Ir-192,-0\n", "./Plans", "./Reports", 5.0,
         {{"A1", "Ir-192", 40000.0, "12/14/2026 09:05:03", "NA"}, {"B1", "Ir-192", 0.0, zeroDate, "NA"}}},
        {"Source = \n", "./Plans", "./Reports", 5.0, {}},
        {"Source = ,Ir-192,100\n", "./Plans", "./Reports", 5.0, {{"", "Ir-192", 100.0, zeroDate, "NA"}}},
        {"Source = A1,Ir-192\n", "./Plans", "./Reports", 5.0, {{"A1", "Ir-192", 0.0, zeroDate, "NA"}}},
        {"Source = A1\n", "./Plans", "./Reports", 5.0, {{"A1", "NA", 0.0, zeroDate, "NA"}}},
        {"Source = A1,Ir-192, 40700 U,01/02/2026 09:05:03,M1,extra\n", "./Plans", "./Reports", 5.0,
         {{"A1", "Ir-192", 40700.0, "01/02/2026 09:05:03", "M1"}}},
        {"Source=A1,Ir-192,40700,12/14/2026 09:05:03,M1\nSOURCE = B1,Co-60,7,01/02/2026 03:04:05,M2\n"
         "\xEF\xBB\xBFsource =C1,I-131,1\n",
         "./Plans", "./Reports", 5.0,
         {{"A1", "Ir-192", 40700.0, "12/14/2026 09:05:03", "M1"}, {"B1", "Co-60", 7.0, "01/02/2026 03:04:05", "M2"},
          {"C1", "I-131", 1.0, zeroDate, "NA"}}},
        // What the writer gives a source without a reference date reads back as that.
        {"Source = A1,Ir-192,0,01/00/1900 00:00:00,NA\n", "./Plans", "./Reports", 5.0,
         {{"A1", "Ir-192", 0.0, zeroDate, "NA"}}},
        // CR LF line ends read like LF ones.
        {"Plan Path = ./p\r\nSource = A1,Ir-192,40700,12/14/2026 09:05:03,M1\r\nSource = B1,Co-60,1,"
         "01/02/2020 03:04:05,M2\r\n",
         "./p", "./Reports", 5.0,
         {{"A1", "Ir-192", 40700.0, "12/14/2026 09:05:03", "M1"}, {"B1", "Co-60", 1.0, "01/02/2020 03:04:05", "M2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::unique_ptr<Corvane> read = ReadFile(c.file);
        const Corvane& model = *read;
        EXPECT_EQ(c.planPath, model.GetPlanPath());
        EXPECT_EQ(c.reportPath, model.GetReportPath());
        EXPECT_DOUBLE_EQ(c.threshold, model.GetPassFailThreshold());
        // For Source lines, a missing strength reads as 0, a missing date as the all-zero record
        // and a missing or empty label as NA; blanks around the strength, a " U" after it and
        // fields past the fifth are accepted; "-0" reads as 0. "Source = " with nothing after it
        // adds no source, while an empty ID before a comma adds one with an empty ID.
        ASSERT_EQ(c.sources.size(), model.GetNumUserSources());
        for (std::size_t i = 0; i < c.sources.size(); ++i) {
            // GetUserSource takes an int index, hence the cast from the loop's size_t.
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
    // The three missing fields are written out with their defaults, so after one save the line has
    // all five.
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
    // The first line is Plan Path and the second a good source, so each bad line is the file's
    // third and the good source before it is not blamed. The date must match MM/DD/YYYY HH:MM:SS
    // with two-digit fields and name a real moment: a one-digit month, a date without time,
    // February 30, hour 24, other separators and an empty field are all refused. The last case
    // shows that a comma in an ID moves each later field one place right.
    const Case cases[] = {
        {"Source = A1,Ir-192,abc,12/14/2026 09:05:03,M1", "the strength \"abc\" cannot be read"},
        {"Source = A1,Ir-192,,12/14/2026 09:05:03,M1", "the strength \"\" cannot be read"},
        {"Source = A1,Ir-192,1e999,12/14/2026 09:05:03,M1", "the strength \"1e999\" cannot be read"},
        {"Source = A1,Ir-192,40700,ab/cd/efgh ij:kl:mn,M1",
         "the reference date and time \"ab/cd/efgh ij:kl:mn\" cannot be read"},
        // A date that is not a real one in the one form stops start-up rather than being
        // stored as the all-zero record.
        {"Source = A1,Ir-192,40700,3/20/2018,M1", "the reference date and time \"3/20/2018\" cannot be read"},
        {"Source = A1,Ir-192,40700,3/20/2018 10:00:00,M1", "\"3/20/2018 10:00:00\" cannot be read"},
        {"Source = A1,Ir-192,40700,02/30/2026 10:00:00,M1", "\"02/30/2026 10:00:00\" cannot be read"},
        {"Source = A1,Ir-192,40700,12/14/2026 24:00:00,M1", "\"12/14/2026 24:00:00\" cannot be read"},
        {"Source = A1,Ir-192,40700,12-14-2026T09.05.03,M1", "\"12-14-2026T09.05.03\" cannot be read"},
        {"Source = A1,Ir-192,40700,,M1", "the reference date and time \"\" cannot be read"},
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

// Numbers of the file are read as the windows read a typed number: one finite decimal, "."
// as the decimal point, blanks around, the window's unit at most. Anything else stops
// start-up with the file, the line and the text, and the file stays as it was.
TEST_F(PreferencesTest, NumbersThatAreNotOneWholeNumberStopStartUp)
{
    const std::string thresholdRule = "\" cannot be read (expected one number greater than 0, in percent, with "
                                      "\".\" as the decimal point)";
    const std::string strengthRule = "\" cannot be read (expected one number of at least 0, in U, with \".\" as "
                                     "the decimal point)";
    const std::string thresholdLimit = "\" is not less than 100 % (at 100 % a point passes with any dose between "
                                       "none and twice the planned one); write a number greater than 0 and less "
                                       "than 100";
    const std::string date = ",12/14/2026 09:05:03,M1";
    struct Case {
        std::string line;
        std::string error;  // after "Corvane Error: Preferences.ini line 2: "
    };
    // 0 and negative thresholds get the same unreadable-number message as text that is no number,
    // while finite values of 100 or more get the limit message; 1e999 overflows a double and so
    // counts as unreadable, not as too large. A strength may be 0 but not negative, and a "%"
    // after it is refused because its unit is U.
    const std::vector<Case> cases = {
        {"Pass Fail Threshold = 1e999", "the Pass Fail Threshold \"1e999" + thresholdRule},
        {"Pass Fail Threshold = abc", "the Pass Fail Threshold \"abc" + thresholdRule},
        {"Pass Fail Threshold = -3", "the Pass Fail Threshold \"-3" + thresholdRule},
        {"Pass Fail Threshold = 5,5", "the Pass Fail Threshold \"5,5" + thresholdRule},
        {"Pass Fail Threshold = 0", "the Pass Fail Threshold \"0" + thresholdRule},
        {"Pass Fail Threshold = nan", "the Pass Fail Threshold \"nan" + thresholdRule},
        {"Pass Fail Threshold = 5 5", "the Pass Fail Threshold \"5 5" + thresholdRule},
        {"Pass Fail Threshold = 0x5", "the Pass Fail Threshold \"0x5" + thresholdRule},
        {"Pass Fail Threshold = 5 U", "the Pass Fail Threshold \"5 U" + thresholdRule},
        // A threshold of 100 % or more passes points that are nowhere near their planned dose.
        {"Pass Fail Threshold = 100", "the Pass Fail Threshold \"100" + thresholdLimit},
        {"Pass Fail Threshold = 1e300", "the Pass Fail Threshold \"1e300" + thresholdLimit},
        {"Pass Fail Threshold = 100.0 %", "the Pass Fail Threshold \"100.0 %" + thresholdLimit},
        {"Pass Fail Threshold = 500", "the Pass Fail Threshold \"500" + thresholdLimit},
        {"Source = A1,Ir-192,40 700" + date, "check source \"A1\": the strength \"40 700" + strengthRule},
        {"Source = A1,Ir-192,0x9EFC" + date, "check source \"A1\": the strength \"0x9EFC" + strengthRule},
        {"Source = A1,Ir-192,-40700" + date, "check source \"A1\": the strength \"-40700" + strengthRule},
        {"Source = A1,Ir-192,nan" + date, "check source \"A1\": the strength \"nan" + strengthRule},
        {"Source = A1,Ir-192,inf" + date, "check source \"A1\": the strength \"inf" + strengthRule},
        {"Source = A1,Ir-192,1e999" + date, "check source \"A1\": the strength \"1e999" + strengthRule},
        {"Source = A1,Ir-192,40700 %" + date, "check source \"A1\": the strength \"40700 %" + strengthRule},
    };
    // Initialize is run here, so the folder needs a source model manifest; an empty list serves
    // every case.
    WriteFileBytes("source_model_manifest.xml", "<sourceModelList/>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::string stored = "Plan Path = ./p\n" + c.line + "\n";
        WriteFileBytes("Preferences.ini", stored);
        // No SetDefaults here: Initialize sets the defaults itself before it reads the file.
        Corvane model;
        try {
            model.Initialize();
            ADD_FAILURE() << "start-up went on";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ("Corvane Error: Preferences.ini line 2: " + c.error, e.what());
        }
        // A failed start must not replace the stored file with defaults.
        EXPECT_EQ(stored, ReadFileBytes("Preferences.ini"));
    }
}

// One rule for a threshold: above 0 and below 100 %, one number with "." as the decimal
// point and at most a "%" after it. The file reader takes exactly the texts it accepts.
TEST_F(PreferencesTest, ThresholdRuleServesTheFileReader)
{
    struct Case {
        std::string text;
        ThresholdRefusal refusal;
        double threshold;  // when accepted
    };
    // 2.5e1 is accepted as 25, so exponents are allowed; "12abc" is refused because the whole text
    // must be the number and its optional "%".
    const Case cases[] = {
        {"5", ThresholdRefusal::none, 5.0},
        {" 99.5 % ", ThresholdRefusal::none, 99.5},
        {"0.001", ThresholdRefusal::none, 0.001},
        {"99.99999", ThresholdRefusal::none, 99.99999},
        {"2.5e1", ThresholdRefusal::none, 25.0},
        {"0", ThresholdRefusal::notANumber, 0.0},
        {"-3", ThresholdRefusal::notANumber, 0.0},
        {"abc", ThresholdRefusal::notANumber, 0.0},
        {"7,25", ThresholdRefusal::notANumber, 0.0},
        {"12abc", ThresholdRefusal::notANumber, 0.0},
        {"1e999", ThresholdRefusal::notANumber, 0.0},
        {"100", ThresholdRefusal::notBelowLimit, 0.0},
        {"100.0 %", ThresholdRefusal::notBelowLimit, 0.0},
        {"1e300", ThresholdRefusal::notBelowLimit, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // 7.0 is not among the accepted values, so an unchanged 7.0 shows that a refused call did
        // not write the result.
        double threshold = 7.0;
        EXPECT_EQ(c.refusal, ReadPassFailThreshold(c.text, threshold));
        EXPECT_EQ(c.refusal == ThresholdRefusal::none ? c.threshold : 7.0, threshold) << "untouched when refused";

        // The same text inside a file must be accepted or refused exactly as by the direct call; a
        // refusal throws and leaves the default 5.0.
        WriteFileBytes("Preferences.ini", "Pass Fail Threshold = " + c.text + "\n");
        Corvane model;
        SetDefaults(model);
        if (c.refusal == ThresholdRefusal::none) {
            model.LoadUserPreferences();
            EXPECT_EQ(c.threshold, model.GetPassFailThreshold());
        } else {
            EXPECT_THROW(model.LoadUserPreferences(), std::runtime_error);
            EXPECT_EQ(5.0, model.GetPassFailThreshold());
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

// UTF-16 text as a Windows editor saves it: each character of an ASCII text in two bytes.
std::string Utf16(const std::string& ascii, bool bigEndian)
{
    std::string bytes;
    for (const char c : ascii) {
        // For "P", little-endian gives the bytes 'P' then NUL, big-endian NUL then 'P'.
        bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return bytes;
}

// A blank folder, and a file that is not UTF-8 text, stop the start with the file (and the line)
// named; the file stays byte for byte as it was and nothing is written beside it. A UTF-8
// byte-order mark is read.
TEST_F(PreferencesTest, BlankFoldersAndTextThatIsNotUtf8StopStartUp)
{
    const std::string notUtf8 = "Corvane Error: Preferences.ini is not UTF-8 text: ";
    const std::string saveAsUtf8 = "; save it as UTF-8";
    const std::string lines = "Plan Path = ./p\r\nReport Path = ./r\r\n";
    const struct {
        std::string file;
        std::string error;  // "": the start goes on
    } cases[] = {
        {"Plan Path = ./p\nReport Path = \n",
         "Corvane Error: Preferences.ini line 2: the Report Path is blank (expected the path of a folder)"},
        {"Report Path =  \t \r\n",
         "Corvane Error: Preferences.ini line 1: the Report Path is blank (expected the path of a folder)"},
        {"# plans\nplan path=\n",
         "Corvane Error: Preferences.ini line 2: the Plan Path is blank (expected the path of a folder)"},
        {"\xFF\xFE" + Utf16(lines, false), notUtf8 + "it begins with a UTF-16 byte-order mark" + saveAsUtf8},
        {"\xFE\xFF" + Utf16(lines, true), notUtf8 + "it begins with a UTF-16 byte-order mark" + saveAsUtf8},
        {Utf16(lines, false), notUtf8 + "line 1 holds a NUL byte" + saveAsUtf8},
        {"Plan Path = ./p\nReport Path = ./r" + std::string(1, '\0') + "\n",
         notUtf8 + "line 2 holds a NUL byte" + saveAsUtf8},
        // Latin-1 (an editor's "ANSI"), an overlong form, a lone continuation byte.
        {"Plan Path = ./p\nSource = M\xFCller,Ir-192,1\n",
         notUtf8 + "line 2 holds bytes that are not UTF-8" + saveAsUtf8},
        {"Plan Path = ./\xC0\xAF\n", notUtf8 + "line 1 holds bytes that are not UTF-8" + saveAsUtf8},
        {"# \x80\n", notUtf8 + "line 1 holds bytes that are not UTF-8" + saveAsUtf8},
        {"\xEF\xBB\xBFReport Path = ./M\xC3\xBCller\r\n", ""},
    };
    WriteFileBytes("source_model_manifest.xml", "<sourceModelList/>");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        WriteFileBytes("Preferences.ini", c.file);
        Corvane model;
        std::string error;
        try {
            model.Initialize();
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(ReadFileBytes("Preferences.ini"), c.file) << "byte for byte as it was";
        // No default file, temporary or other side file may appear beside the one given.
        EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"Preferences.ini", "source_model_manifest.xml"}));
        if (c.error.empty()) {
            EXPECT_EQ(model.GetReportPath(), "./M\xC3\xBCller");
        }
    }
}

TEST_F(PreferencesTest, MissingFileLeavesDefaults)
{
    Corvane model;
    SetDefaults(model);
    // With no file, loading neither throws nor creates one, and the defaults stay.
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
    // GetUserSource returns a copy, so changing it leaves the stored source as it was.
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
    // Setters and AddUserSource change memory only; the file is written by SaveUserPreferences,
    // RemoveUserSource and UpdateUserSourceStrength.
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
    // Removing index 0 moves B1 to index 0 and rewrites the file with only its line.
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
    // Setting these three fields to chosen values shows that the update copies the whole std::tm,
    // not just its date and time parts.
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
    // Only source 1 changes: its strength is written as 40723.26 and its date as 03/04/2027
    // 05:06:07.
    EXPECT_EQ("Plan Path = ./Plans\nReport Path = ./Reports\nPass Fail Threshold = 5\n"
              "Source = A1,Ir-192,100,01/02/2026 03:04:05,M1\n"
              "Source = B1,Ir-192,40723.26,03/04/2027 05:06:07,M2\n",
              ReadFileBytes("Preferences.ini"));
}

// The text of the error a save throws, or "" when it saves.
std::string SaveError(const std::function<void()>& save)
{
    // Only std::runtime_error is turned into text; any other exception still escapes.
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
    // The starting limit is kept so it can be put back before the checks, since the limit holds
    // for every later write of the process.
    rlimit unlimitedSize{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimitedSize), 0);
    const struct {
        const char* name;
        std::function<void()> prepare;
        std::string reason;
    } cases[] = {
        // The file is replaced through a temporary beside it; a file size limit makes that
        // write fail even for a privileged user.
        {"write fails",
         [] {
             // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending
             // the process; 16 bytes is less than the new file text, so the save fails part way.
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit small{};
             ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &small), 0);
             small.rlim_cur = 16;
             ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
         },
         "File too large"},
        // Made read-only by the user: kept as it is, also for a user whom the system lets write.
        {"read-only file", [] { fs::permissions("Preferences.ini", fs::perms::owner_read | fs::perms::group_read); },
         "the file is read-only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (fs::exists("Preferences.ini")) {
            // A file left read-only would make WriteFileBytes fail, so the owner's rights are
            // given back first.
            fs::permissions("Preferences.ini", fs::perms::owner_all);
        }
        WriteFileBytes("Preferences.ini", stored);
        c.prepare();
        Corvane model;
        // AddTwoSources writes nothing, so the file still holds the stored text when the removal
        // tries to save.
        AddTwoSources(model);
        // A change of check sources saves at once.
        const std::string removeError = SaveError([&] { model.RemoveUserSource(0); });
        const std::string updateError =
            SaveError([&] { model.UpdateUserSourceStrength(0, 5.0, Record(2027, 1, 1, 0, 0, 0)); });
        // The limit is lifted before reading and checking the file, so those steps are not cut off
        // themselves.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &unlimitedSize), 0);
        const std::string file = fs::current_path().string() + "/Preferences.ini";
        // The message names the absolute path and the reason: the system's text for the failed
        // write, or the read-only refusal.
        EXPECT_EQ(removeError, "Error: cannot save \"" + file + "\": " + c.reason);
        EXPECT_EQ(updateError, "Error: cannot save \"" + file + "\": " + c.reason);
        EXPECT_EQ(ReadFileBytes("Preferences.ini"), stored) << "byte for byte unchanged";
        EXPECT_EQ(FolderEntries("."), std::vector<std::string>{"Preferences.ini"}) << "no side file left";
        // The model keeps its values.
        ASSERT_EQ(model.GetNumUserSources(), 1u);
        EXPECT_EQ(model.GetUserSource(0).id, "B1");
        EXPECT_EQ(model.GetUserSource(0).airKermaStrength, 5.0);
    }
    // The read-only file still has its permissions after the failed saves.
    EXPECT_EQ(fs::status("Preferences.ini").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::group_read);
}

TEST_F(PreferencesTest, SaveThroughSymbolicLinkKeepsTheLink)
{
    fs::create_directory("store");
    WriteFileBytes("store/corvane.ini", "Plan Path = ./old\n");
    // Mode 0600 on the target lets the test see whether the target keeps its own mode after a
    // save.
    fs::permissions("store/corvane.ini", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("store/corvane.ini", "Preferences.ini");
    Corvane model;
    AddTwoSources(model);
    // This update saves, and the save goes through the link.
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
    // A single entry in store shows that no temporary is left beside the target.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator("store"), fs::directory_iterator()).size(), 1u);

    // A link whose target folder is missing cannot be saved through, and says so.
    fs::remove("Preferences.ini");
    fs::create_symlink("missing/corvane.ini", "Preferences.ini");
    // The error names the link's target resolved against the working directory, not the link
    // itself.
    EXPECT_EQ(SaveError([&] { model.SaveUserPreferences(); }), "Error: cannot save \"" + fs::current_path().string() +
                                                                   "/missing/corvane.ini\": No such file or directory");
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status("Preferences.ini")));
}

// The kept lines' texts, in file order.
std::vector<std::string> KeptTexts(const Corvane& model)
{
    std::vector<std::string> texts;
    for (const KeptLine& kept : model.keptLines) {
        texts.push_back(kept.text);
    }
    return texts;
}

// A file written by hand: what the reader can use is read, every other line is named in
// a start-up warning and written back unchanged by the next save, in its place.
TEST_F(PreferencesTest, HandWrittenLinesAreReadOrKept)
{
    struct Case {
        std::string file;
        std::vector<std::string> kept;      // lines kept, in file order
        std::vector<int> warnedLines;       // the line numbers of those warned about, comments aside
        std::string saved;                  // the file after a save
    };
    const std::string head = "Plan Path = ./Plans\nReport Path = ./Reports\nPass Fail Threshold = 5\n";
    // Blank and blank-only lines are dropped, a CR before LF is dropped from kept lines, known
    // lines are rewritten as "Key = value", and a key that only resembles a known one, such as
    // Sources, is kept with a warning. In the fourth case the kept comments stay before the Pass
    // Fail Threshold line they stood before.
    const Case cases[] = {
        {"\xEF\xBB\xBFSource=A1,Ir-192,40700,12/14/2026 09:05:03,M1\r\n", {}, {},
         head + "Source = A1,Ir-192,40700,12/14/2026 09:05:03,M1\n"},
        {"SOURCE = B1,Co-60,2.5,01/02/2026 03:04:05,M2\nPlan path=/data/x\n", {}, {},
         "Plan Path = /data/x\nReport Path = ./Reports\nPass Fail Threshold = 5\n"
         "Source = B1,Co-60,2.5,01/02/2026 03:04:05,M2\n"},
        // Comments ("#" or ";" first) are kept without a warning.
        {"# my sources\nSource = A1,Ir-192,1,12/14/2026 09:05:03,M1\n\nColor = blue\n  \nno separator\r\n",
         {"# my sources", "Color = blue", "no separator"}, {4, 6},
         head + "# my sources\nSource = A1,Ir-192,1,12/14/2026 09:05:03,M1\nColor = blue\nno separator\n"},
        {"  ; Pass Fail Threshold = abc\n\t# Source = x,y,z\nPass Fail Threshold = 5\n",
         {"  ; Pass Fail Threshold = abc", "\t# Source = x,y,z"}, {},
         "Plan Path = ./Plans\nReport Path = ./Reports\n  ; Pass Fail Threshold = abc\n\t# Source = x,y,z\n"
         "Pass Fail Threshold = 5\n"},
        {"Sources = A1,Ir-192,1\n= value without key\n", {"Sources = A1,Ir-192,1", "= value without key"}, {1, 2},
         head + "Sources = A1,Ir-192,1\n= value without key\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::unique_ptr<Corvane> read = ReadFile(c.file);
        Corvane& model = *read;
        EXPECT_EQ(c.kept, KeptTexts(model));
        ASSERT_EQ(c.warnedLines.size(), model.startupWarnings.size());
        const std::size_t comments = c.kept.size() - c.warnedLines.size();
        for (std::size_t i = 0; i < c.warnedLines.size(); ++i) {
            EXPECT_EQ("Corvane Warning: Preferences.ini line " + std::to_string(c.warnedLines[i]) +
                          " cannot be used and is kept as it is: \"" + c.kept[comments + i] + "\"",
                      model.startupWarnings[i]);
        }
        // Keys the file lacked are written with their defaults in the writer's order, as head
        // shows.
        model.SaveUserPreferences();
        EXPECT_EQ(c.saved, ReadFileBytes("Preferences.ini"));

        // Read again, the saved file gives the same model and the same kept lines.
        const std::unique_ptr<Corvane> again = ReadFile(c.saved);
        EXPECT_EQ(KeptTexts(model), KeptTexts(*again));
        EXPECT_EQ(model.GetPlanPath(), again->GetPlanPath());
        EXPECT_EQ(model.GetNumUserSources(), again->GetNumUserSources());
    }
}

// Comments and lines Corvane cannot use keep their place between the known lines through a
// save. One that stood before a check source since removed stays where it was, before the next
// check source or at the end; a new check source comes after the last one, before the lines
// that close the file.
TEST_F(PreferencesTest, KeptLinesKeepTheirPlaceThroughASave)
{
    const std::string a1 = "Source = A1,Ir-192,1,12/14/2026 09:05:03,M1\n";
    const std::string a2 = "Source = A2,Ir-192,2,12/14/2026 09:05:03,M1\n";
    const std::string b1 = "Source = B1,Ir-192,3,12/14/2026 09:05:03,M1\n";
    const std::string head = "# Corvane settings\nPlan Path = ./Plans\n# the shared folder\nColor = blue\n"
                             "Report Path = /srv/reports\nPass Fail Threshold = 5\n";
    // The file is already in the writer's order, so saving it unchanged must give it back byte for
    // byte.
    const std::string file = head + "; clinic A\n" + a1 + "# spare\n" + a2 + "# end of list\n";
    // remove(i) makes a change that removes the source at index i, which also saves.
    const auto remove = [](int index) { return [index](Corvane& model) { model.RemoveUserSource(index); }; };
    // add saves on its own, since AddUserSource alone writes nothing.
    const auto add = [](Corvane& model) {
        model.AddUserSource(Source("B1", 3.0, Record(2026, 12, 14, 9, 5, 3), "M1"));
        model.SaveUserPreferences();
    };
    // In the fifth case, removing A2 leaves "# spare" with no source after it, so it joins the
    // lines that close the file, and B1 then goes after A1, the last source, ahead of "# spare"
    // and "# end of list". In the last case each kept line stays with the known line it stood
    // before, while the known lines move into the writer's order and Report Path is written with
    // its default.
    const struct {
        const char* what;
        std::string file;
        std::vector<std::function<void(Corvane&)>> changes;
        std::string saved;
    } cases[] = {
        {"saved as read", file, {[](Corvane& model) { model.SaveUserPreferences(); }}, file},
        {"first source removed", file, {remove(0)}, head + "; clinic A\n# spare\n" + a2 + "# end of list\n"},
        {"last source removed", file, {remove(1)}, head + "; clinic A\n" + a1 + "# spare\n# end of list\n"},
        {"source added", file, {add}, head + "; clinic A\n" + a1 + "# spare\n" + a2 + b1 + "# end of list\n"},
        {"last source removed, one added", file, {remove(1), add},
         head + "; clinic A\n" + a1 + b1 + "# spare\n# end of list\n"},
        {"known lines out of order", "# sources\n" + a1 + "; three\nPass Fail Threshold = 3\nPlan Path = ./p\n",
         {[](Corvane& model) { model.SaveUserPreferences(); }},
         "Plan Path = ./p\nReport Path = ./Reports\n; three\nPass Fail Threshold = 3\n# sources\n" + a1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<Corvane> model = ReadFile(c.file);
        for (const auto& change : c.changes) {
            change(*model);
        }
        EXPECT_EQ(ReadFileBytes("Preferences.ini"), c.saved);
    }
}

// A new file gets the mode the user's umask gives (0644 under 022); a replaced one keeps its
// own.
TEST_F(PreferencesTest, NewFileTakesTheUmaskModeAndAReplacedOneKeepsItsOwn)
{
    // Masking keeps only the permission bits, leaving out the file type.
    const auto mode = [] { return fs::status("Preferences.ini").permissions() & fs::perms::mask; };
    using fs::perms;
    WriteFileBytes("source_model_manifest.xml", "<sourceModelList/>");
    {
        const corvane_test::ScopedUmask umask(022);
        Corvane model;
        model.Initialize();
        // Under umask 022 a new file's 0666 loses group and others write, giving 0644.
        EXPECT_EQ(mode(), perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
    }
    const corvane_test::ScopedUmask umask(077);
    // 0640 is not what umask 077 gives a new file, so finding it after the save shows the replaced
    // file kept its old mode.
    fs::permissions("Preferences.ini", perms::owner_read | perms::owner_write | perms::group_read);
    Corvane model;
    AddTwoSources(model);
    model.RemoveUserSource(0);
    EXPECT_EQ(mode(), perms::owner_read | perms::owner_write | perms::group_read);
    fs::remove("Preferences.ini");
    model.SaveUserPreferences();
    // With the file gone, the save makes a new one: 0666 under umask 077 is 0600.
    EXPECT_EQ(mode(), perms::owner_read | perms::owner_write);
    EXPECT_EQ(FolderEntries("."), (std::vector<std::string>{"Preferences.ini", "source_model_manifest.xml"}));
}

// Saves of several running programs at once: each save succeeds, and a reader at any moment
// finds one whole version written by one save, never an empty file or a mix of two.
TEST_F(PreferencesTest, ConcurrentSavesNeverShowAPartialFile)
{
    constexpr int kWriters = 4;
    constexpr int kSaves = 500;
    constexpr int kSources = 20;
    {
        Corvane first;
        SetDefaults(first);
        // A first version exists before any writer starts, so every read finds a file.
        first.SaveUserPreferences();
    }
    std::vector<pid_t> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        // Each writer is a separate process made by fork, so the saves come from separate programs
        // that share only the folder.
        const pid_t child = fork();
        ASSERT_NE(child, -1);
        if (child == 0) {
            int failures = 0;
            Corvane model;
            SetDefaults(model);
            for (int save = 0; save < kSaves; ++save) {
                // Every line of one version names its writer and save.
                const std::string tag = std::to_string(writer) + "-" + std::to_string(save);
                model.SetPlanPath("./plans-" + tag);
                // The list is cleared each round, so every version has exactly kSources sources,
                // all with this tag.
                model.userSources.clear();
                for (int i = 0; i < kSources; ++i) {
                    model.AddUserSource(Source(tag, 40700.0 + i, Record(2026, 1, 2, 3, 4, 5), "M" + tag));
                }
                try {
                    model.SaveUserPreferences();
                } catch (const std::runtime_error&) {
                    ++failures;
                }
            }
            // The failure count is the exit status, capped at 100 to fit the eight bits a status
            // carries; _exit ends the child without running the exit handling it shares with the
            // parent's test framework.
            _exit(failures > 100 ? 100 : failures);
        }
        writers.push_back(child);
    }

    // Read while they write: every read is one writer's whole version.
    int reads = 0;
    std::vector<std::string> faults;
    std::vector<int> exitCodes(writers.size(), -1);
    bool running = true;
    // The loop ends after the first pass that finds every writer finished, and that pass still
    // reads, so one read follows the last save.
    while (running) {
        running = false;
        for (std::size_t w = 0; w < writers.size(); ++w) {
            if (exitCodes[w] != -1) continue;
            int status = 0;
            // WNOHANG polls without blocking, so reads go on while writers run; a child that did
            // not end through exit is recorded as 1000.
            const pid_t done = waitpid(writers[w], &status, WNOHANG);
            if (done == 0) {
                running = true;
            } else {
                exitCodes[w] = done == writers[w] && WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
            }
        }
        Corvane reader;
        SetDefaults(reader);
        // With planPath cleared, a version lacking a Plan Path line reads as empty rather than as
        // the default, and counts as a fault.
        reader.planPath.clear();
        reader.LoadUserPreferences();
        ++reads;
        const std::string planPath = reader.GetPlanPath();
        if (planPath == "./Plans" && reader.GetNumUserSources() == 0) continue;  // the first version
        // In "./plans-2-37" the first '-' is the one after plans, so the tag is "2-37".
        const std::string tag = planPath.substr(planPath.find('-') + 1);
        // A whole version has the plans prefix, exactly kSources sources, and each source's ID,
        // label and strength taken from the same tag and its position.
        bool whole = planPath.rfind("./plans-", 0) == 0 && reader.GetNumUserSources() == kSources;
        for (std::size_t i = 0; whole && i < reader.GetNumUserSources(); ++i) {
            const UserSource source = reader.GetUserSource(static_cast<int>(i));
            whole = source.id == tag && source.sourceModelLabel == "M" + tag &&
                    source.airKermaStrength == 40700.0 + static_cast<double>(i);
        }
        // Only the first five faults are kept for the message.
        if (!whole && faults.size() < 5) faults.push_back("read " + std::to_string(reads) + ": plan path \"" +
                                                          planPath + "\", " +
                                                          std::to_string(reader.GetNumUserSources()) + " sources");
    }
    RecordProperty("reads", reads);
    EXPECT_EQ(exitCodes, std::vector<int>(kWriters, 0)) << "failed saves per writer";
    EXPECT_TRUE(faults.empty()) << faults.front();
    EXPECT_GT(reads, 1);
    EXPECT_EQ(FolderEntries("."), std::vector<std::string>{"Preferences.ini"}) << "no temporary left";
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
        // SourceIdError returns "" for an accepted ID and otherwise a message starting with
        // "Error: ".
        const std::string error = SourceIdError(c.id);
        if (c.refusal.empty()) {
            EXPECT_EQ("", error) << c.id;
        } else {
            EXPECT_EQ(0u, error.rfind("Error: ", 0)) << error;
            EXPECT_NE(std::string::npos, error.find(c.refusal)) << c.id << ": " << error;
        }
        // The empty ID is refused yet reads back unchanged, so its round trip would not match the
        // rule and is skipped.
        if (c.id.empty()) {
            continue;
        }

        // Every other ID is saved and read back, and it must return as the same single field
        // exactly when the rule accepts it: a comma splits it into more fields and a line feed
        // into two lines, while a lone carriage return reads back as it was.
        Corvane writer;
        SetDefaults(writer);
        writer.AddUserSource(Source(c.id, 40700.0, Record(2026, 12, 14, 9, 5, 3), "M1"));
        writer.SaveUserPreferences();
        Corvane reader;
        SetDefaults(reader);
        // same stays false when loading throws, so a refused read counts as not coming back the
        // same.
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
