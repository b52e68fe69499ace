#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "kyros/BrachyDoseTG43.h"
#include "kyros/BrachyPlan.h"
#include "kyros/DicomModule.h"

// One check source of the user, as stored in the preferences file.
struct UserSource {
    std::string id = "NA";
    std::string isotope = "NA";           // nuclide symbol, e.g. "Ir-192"
    double airKermaStrength = 0.0;        // U, at referenceDateTime
    std::tm referenceDateTime{};          // local time; all fields 0 by default
    std::string sourceModelLabel = "NA";  // label of a source model of the manifest
};

// The pass/fail threshold, in percent, lies above 0 and below this: at 100 % a point passes
// with any dose between none and twice the planned one.
constexpr double kPassFailThresholdLimit = 100.0;

// Why a pass/fail threshold text is refused: it is one number greater than 0, in percent, as
// ReadTypedNumber reads it with the unit "%", and less than kPassFailThresholdLimit.
enum class ThresholdRefusal { none, notANumber, notBelowLimit };
// The one rule for a threshold, typed into a window or read from Preferences.ini. Sets
// threshold only when the text is accepted (ThresholdRefusal::none).
ThresholdRefusal ReadPassFailThreshold(const std::string& text, double& threshold);

// Why a text cannot be a check source's ID, or "" when it can. The ID is one
// comma-separated field of a "Source" line of the preferences file: an empty ID, a comma
// or a line break would not read back as that one field.
std::string SourceIdError(const std::string& id);

// A line of the preferences file that the reader does not use (a comment, or a line it cannot
// use), kept for the next save in its place: before the known line that followed it in the
// file, or at the end when none followed.
struct KeptLine {
    enum class Before { planPath, reportPath, threshold, source, end };
    std::string text;
    Before before = Before::end;
    std::size_t source = 0;  // index of the check source in userSources, for Before::source
};

// One entry of the source model manifest.
struct SourceDataModel {
    std::string label;
    std::string fileName;  // name in "./SourceData/" and on the update site
    std::string version;   // version the data file must carry
    std::string model;     // model the data file's header must name
    bool available = false;  // false when the data file can be neither found nor fetched
    std::string unavailableReason;  // why start-up left the model out; "" when it did not
    std::string checkedData;  // the data file's bytes as start-up read and checked them
};

// The application model: the loaded plan, its dose check, the source models, the
// preferences and the user's check sources. One instance, AppData, serves every window.
// All files are addressed relative to the working directory.
class Corvane {
public:
    Corvane();
    ~Corvane();
    // The modules hold pointers to their own members: the model is never copied or moved.
    Corvane(const Corvane&) = delete;
    Corvane& operator=(const Corvane&) = delete;

    std::string GetPlanPath() const;
    void SetPlanPath(std::string path);
    std::string GetReportPath() const;
    void SetReportPath(std::string path);
    double GetPassFailThreshold() const;
    void SetPassFailThreshold(double threshold);
    std::vector<std::string> GetPlanFields() const;
    std::vector<std::string> GetSourceFields() const;
    std::size_t GetNumUserSources() const;
    // index must lie in [0, GetNumUserSources()); it is not tested.
    UserSource GetUserSource(int index) const;
    void AddUserSource(UserSource source);                 // does not save
    // These two save; a failed save throws after the model has changed. A kept line that stood
    // before the removed check source stays where it was: before the next one, or at the end.
    void RemoveUserSource(int index);
    void UpdateUserSourceStrength(int index, double strength, std::tm referenceDateTime);
    // Writes the file whole (a new one gets the mode the user's umask gives, a replaced one
    // keeps its own; a symbolic link stays a link and its target is replaced), the kept lines
    // in their places. Throws std::runtime_error naming the file's full path and the reason
    // when the file cannot be written; the model keeps its values and the file stays as it was.
    void SaveUserPreferences() const;
    // Reads "key = value" lines of UTF-8 text: keys in any letter case with any blanks around
    // them, no blank or one after "=", a leading byte-order mark, CR LF or LF line ends. A line
    // whose first non-blank character is "#" or ";" is a comment, kept in keptLines. Another
    // line it cannot use is kept there too and named in startupWarnings. Throws
    // std::runtime_error naming the file for a file that is not UTF-8 text (a UTF-16
    // byte-order mark, a NUL byte, bytes that are not UTF-8), and naming the file, the line and
    // the text for a blank Plan Path or Report Path, for a threshold that is not one number
    // greater than 0 and less than kPassFailThresholdLimit (a blank one is left as it was), and
    // for a "Source" line whose strength is not one number of at least 0 or whose reference
    // date and time is not a real one in the form MM/DD/YYYY hh:mm:ss; numbers as
    // ReadTypedNumber reads them.
    void LoadUserPreferences();

    // Start-up: defaults, preferences, source model manifest, and the fetch of missing or
    // outdated source data files from the update site. A fetched file replaces nothing
    // unless it loads and carries the manifest's version and model. A model whose data file
    // cannot be read or holds another model than the manifest's, or whose file name is not a
    // plain name, is left out with one line in startupWarnings.
    // Throws std::runtime_error, also when models were left out so and none is usable.
    void Initialize();
    // Remove the temporary files that saves of the preferences file (beside it) and prints of
    // reports (in the report folder) left when they were cut off: only those whose writer is
    // known to be gone (see CutOffWrite). Start-up calls them once Initialize has worked, while
    // it holds the lock on the program folder.
    void RemoveCutOffSaves() const;
    void RemoveCutOffReports() const;
    std::vector<std::string> GetSourceModelLabels() const;
    // "./SourceData/" + fileName of the first available model with this label, else "NA".
    std::string GetSourceModelFileName(std::string label) const;
    // The data of the first available model with this label, from the bytes start-up checked.
    // Throws std::runtime_error: the start-up reason for a model left out, kSourceDataUnopened
    // for a label without a model, and, naming the file, when the file no longer holds those
    // bytes (it changed since start-up).
    kyros::BrachyDoseTG43 LoadSourceModel(const std::string& label) const;

    // Plan loading and summary tables. A file that cannot be read, or that is not an RT Plan,
    // leaves the model without a plan (ClearPlan), never with the previous one.
    void ReadPlanFile(std::string path);
    // Forgets the plan, its modules, its dose points and the results of its check.
    void ClearPlan();
    // Whether a plan is held: one with sources, applicators, fraction groups or dose points.
    bool HasPlan() const;
    // Throws std::runtime_error "Error: No plan loaded (open a plan first)" without a plan.
    void RequirePlan() const;
    std::vector<std::string> GetPlanInfo();
    std::vector<std::string> GetSourceInfo(int index) const;
    std::vector<std::pair<std::string, std::string>> GetDosePoints() const;
    // The points Remove Point took out since the plan was read, in the order removed, in the
    // form of GetDosePoints.
    std::vector<std::pair<std::string, std::string>> GetRemovedPoints() const;
    // Why a check source of this isotope cannot use the source model with this label, or ""
    // when it can: the decay and the dose are the model's nuclide's, so the isotope must be
    // that nuclide. The text ends with what follows for the source (Add Source's by default).
    // A model whose data file cannot be read now is not judged here.
    std::string SourceIsotopeError(const std::string& isotope, const std::string& modelLabel,
                                   const std::string& outcome = "the check source was not added") const;
    // Throws that text for a check source whose isotope is not the nuclide of engine, its model's
    // data, as one written by hand in Preferences.ini may be; the dose check and the summary
    // refuse it.
    void RequireSourceIsotope(const UserSource& source, const kyros::BrachyDoseTG43& engine) const;

    // Dose check and result tables. CalculateDose refuses without a plan (RequirePlan).
    void CalculateDose(int index);
    // Forgets the results of the last check: an input they came from changed (the check
    // source picked, a check source's strength or date, the threshold, the plan).
    void DropResults();
    std::vector<std::string> GetDecayResults() const;
    std::vector<std::vector<std::string>> GetCalculationResults() const;
    void RemovePoint(int index);

    // The PDF calculation report for the check source at index, written whole into reportPath
    // under a name no other file has (an existing report is never replaced), with the mode the
    // user's umask gives a new file. Returns the report's full path. A report that cannot be
    // written whole (a full disk) throws naming its full path and the reason, and leaves no file.
    std::string PrintPDF(int index);

    kyros::BrachyPlan plan;
    kyros::PatientModule patientModule;
    kyros::RTGeneralPlanModule generalPlanModule;
    std::vector<kyros::ReferenceDosePoint> dosePoints;
    std::vector<kyros::ReferenceDosePoint> removedPoints;  // by RemovePoint since the plan was read
    std::vector<kyros::BrachyDoseTG43::CalcStats> calcStats;
    std::vector<double> doseDifferences;  // percent, one per entry of calcStats
    std::vector<SourceDataModel> sourceModels;
    // One line per source model that Initialize left out because its data cannot be used,
    // and per line of the preferences file that the reader cannot use.
    std::vector<std::string> startupWarnings;
    // Time budget of Initialize's whole fetch of source data files. When it is spent, the
    // files not fetched yet stay as they are and one line in startupWarnings names them.
    double startupFetchSeconds = 60.0;
    std::string versionText;
    std::vector<std::string> planFields;
    std::vector<std::string> sourceFields;
    std::string preferencesFile;
    std::string planPath;
    std::string reportPath;
    double passFailThreshold = 0.0;  // percent; set by Initialize
    std::vector<UserSource> userSources;
    // Lines of the preferences file that the reader does not use, in file order; every save
    // writes them back unchanged, each in its place.
    std::vector<KeptLine> keptLines;

    // What the kept results were computed from, so that the report never prints results
    // beside the points of another plan or the data of another check source.
    unsigned long planSerial = 0;         // counts successful plan reads
    unsigned long checkedPlanSerial = 0;  // planSerial of the last dose check
    UserSource checkedSource;             // check source of the last dose check
};

// The patient text of the plan summary: "Family, Given (ID)" for a name of two or more
// components, "Name (ID)" for one, "NA (ID)" for none, and "NA" when the ID is empty too.
std::string PatientText(const std::string& name, const std::string& id);
// The part of the patient text that follows the name: " (ID)".
std::string PatientIdSuffix(const std::string& id);
// How many bytes at the end of a patient text are its " (ID)", which a shortened patient text
// keeps whole; 0 when the text does not end in it ("NA").
std::size_t PatientIdBytes(const std::string& patientText, const std::string& id);

// The one model instance; defined with the program entry.
extern Corvane AppData;
