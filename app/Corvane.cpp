#include "app/Corvane.h"

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_utils.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

#include "CorvaneVersion.h"
#include "app/Utilities.h"
#include "kyros/FileIO.h"
#include "kyros/TextEncoding.h"
#include "kyros/TextForm.h"
#include "update/UpdateRecords.h"
#include "update/UpdateSite.h"
#include "update/WholeFile.h"
#include "update/XmlNesting.h"

namespace fs = std::filesystem;

namespace {

const char* const kSourceDataFolder = "./SourceData/";
const char* const kManifestFile = "source_model_manifest.xml";
const char* const kKeySeparator = " = ";
const char kByteOrderMark[] = "\xEF\xBB\xBF";
using kyros::kBlanks;
using kyros::Trimmed;

bool FileExists(const std::string& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

std::string SaveFailure(const std::string& file, const std::string& reason)
{
    return "Error: cannot save \"" + FullPath(file) + "\": " + reason;
}

// The file a preferences path stands for: a symbolic link is followed to its final target,
// which may not exist yet.
fs::path ResolvedTarget(const fs::path& file)
{
    fs::path target = file;
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(target, error))) {
            return target;
        }
        const fs::path next = fs::read_symlink(target, error);
        if (error) {
            return target;
        }
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    throw std::runtime_error(SaveFailure(file.string(), "too many levels of symbolic links"));
}

// Removes the temporary files that saves of the preferences file left when they were cut
// off, beside the file that the saves replace.
void RemoveCutOffSaves(const std::string& file)
{
    fs::path target;
    try {
        target = ResolvedTarget(file);
    } catch (const std::runtime_error&) {
        return;  // a loop of links: no save can have been made there
    }
    RemoveCutOffWrites(FolderOf(target.string()), "save", {target.filename().string()});
}

// Writes text whole over the file (see WholeFile), so that a failed write never leaves the
// preferences half stored and a reader sees one whole version. A symbolic link stays a link
// (its target is replaced), and an existing file that may not be written stays as it is.
// Throws std::runtime_error naming the file's full path and the reason.
void WritePreferencesFile(const std::string& file, const std::string& text)
{
    const std::string target = ResolvedTarget(file).string();
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status)) {
            throw std::runtime_error(SaveFailure(target, "it is not a regular file"));
        }
        // A file without write permission stays read-only, also for a user whom the system
        // would let write it.
        if ((status.permissions() & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
            fs::perms::none) {
            throw std::runtime_error(SaveFailure(target, "the file is read-only"));
        }
        if (::access(target.c_str(), W_OK) != 0) {
            throw std::runtime_error(SaveFailure(target, std::strerror(errno)));
        }
    }
    WholeFile saved;
    std::string errorText;
    if (!saved.Open(target, "save", errorText) || !saved.Write(text.data(), text.size(), errorText) ||
        !saved.Replace(errorText)) {
        throw std::runtime_error(SaveFailure(target, std::strerror(saved.ErrorNumber())));
    }
}

// Why a line of the preferences file is not UTF-8 text, or "" when it is.
std::string NotUtf8Text(const std::string& line, int lineNumber)
{
    if (lineNumber == 1 && (line.rfind("\xFF\xFE", 0) == 0 || line.rfind("\xFE\xFF", 0) == 0)) {
        return "it begins with a UTF-16 byte-order mark";
    }
    const std::string where = "line " + std::to_string(lineNumber);
    if (line.find('\0') != std::string::npos) {
        return where + " holds a NUL byte";
    }
    if (kyros::ValidUtf8(line) != line) {
        return where + " holds bytes that are not UTF-8";
    }
    return "";
}

// The value of a Plan Path or Report Path line: a folder, never blank.
std::string FolderValue(const std::string& value, const std::string& key, const std::string& file, int lineNumber)
{
    if (value.find_first_not_of(kBlanks) == std::string::npos) {
        throw std::runtime_error("Corvane Error: " + file + " line " + std::to_string(lineNumber) + ": the " + key +
                                 " is blank (expected the path of a folder)");
    }
    return value;
}

// The place of the kept lines right above a line of this key; end for a key whose line is not
// written back as it is read (a check source is placed once it is read).
KeptLine::Before KeptPlaceOf(const std::string& key)
{
    if (key == "plan path") {
        return KeptLine::Before::planPath;
    }
    if (key == "report path") {
        return KeptLine::Before::reportPath;
    }
    if (key == "pass fail threshold") {
        return KeptLine::Before::threshold;
    }
    return KeptLine::Before::end;
}

std::string Joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

std::string ManifestError(const std::string& what)
{
    return std::string("Corvane Error: ") + kManifestFile + ": " + what;
}

// Text of the entry's first child element of this name, unchanged.
std::string ChildText(rapidxml::xml_node<>* entry, const char* name, int entryNumber)
{
    rapidxml::xml_node<>* child = entry->first_node(name);
    if (child == nullptr) {
        throw std::runtime_error(ManifestError("entry " + std::to_string(entryNumber) + " <" +
                                               std::string(entry->name(), entry->name_size()) +
                                               "> of sourceModelList has no <" + name + "> element"));
    }
    return std::string(child->value(), child->value_size());
}

// A data file's name from the manifest names one file in the data folder: no folder part,
// no drive, not "." or "..", no NUL.
bool PlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

// Why a data file that loads does not serve the manifest's entry, or "" when it does: a file
// of another model (two file names swapped) would give that model's doses under this label.
// The texts are compared exactly, as the versions are.
std::string ModelMismatch(const std::string& path, const std::string& held, const std::string& expected)
{
    if (held == expected) {
        return "";
    }
    return path + " holds the model \"" + held + "\" where " + kManifestFile + " expects \"" + expected + "\"";
}

// The whole of a source data file, read once: what is checked is what is kept and used. No
// data file is larger than the fetch accepts one. Throws std::runtime_error with the reason.
std::string ReadDataFile(const std::string& path)
{
    const long long limit = SmallFileLimits().maxBytes;
    std::error_code error;
    std::ifstream in;
    // Only a regular file is a data file: a pipe would block the opening, a device might never end.
    if (fs::is_regular_file(path, error)) {
        in.open(path, std::ios::binary);
    }
    if (!in.is_open()) {
        throw std::runtime_error(kyros::kSourceDataUnopened);
    }
    std::string bytes(static_cast<std::size_t>(limit) + 1, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) {
        throw std::runtime_error(kyros::kSourceDataUnopened);
    }
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (static_cast<long long>(bytes.size()) > limit) {
        throw std::runtime_error(path + " is larger than " + GeneralNumberString(static_cast<double>(limit >> 20)) +
                                 " MiB, more than any source data file holds");
    }
    return bytes;
}

// The engine of a data file's bytes; throws what LoadData throws, naming the file by path.
kyros::BrachyDoseTG43 LoadDataBytes(const std::string& bytes, const std::string& path)
{
    std::istringstream in(bytes);
    kyros::BrachyDoseTG43 engine;
    engine.LoadData(in, path);
    return engine;
}

// Why a downloaded data file does not serve the entry, or "" when it does: the engine must read
// it, and it must carry the version and the model that the manifest asks for. bytes: the file.
std::string DownloadFault(const std::string& path, const SourceDataModel& entry, std::string& bytes)
{
    kyros::BrachyDoseTG43 engine;
    try {
        bytes = ReadDataFile(path);
        engine = LoadDataBytes(bytes, path);
    } catch (const std::runtime_error& error) {
        return std::string("the site's file cannot be used: ") + error.what();
    }
    if (engine.GetVersion() != entry.version || engine.GetModelName() != entry.model) {
        return "the site's file is not version " + entry.version + " of the model " + entry.model;
    }
    return "";
}

// Why the data file present at path cannot serve the entry, or "" when it can (or there is
// none); fetchDue tells whether the manifest wants another version of it. bytes: the file.
std::string PresentFileFault(const std::string& path, const SourceDataModel& entry, bool& fetchDue,
                             std::string& bytes)
{
    fetchDue = true;
    if (!FileExists(path)) {
        return "";
    }
    kyros::BrachyDoseTG43 engine;
    try {
        bytes = ReadDataFile(path);
        engine = LoadDataBytes(bytes, path);
    } catch (const std::runtime_error& error) {
        return "cannot read " + path + ": " + error.what();
    }
    const std::string mismatch = ModelMismatch(path, engine.GetModelName(), entry.model);
    // Versions are texts: "1.1" and "1.10" differ.
    fetchDue = mismatch.empty() && engine.GetVersion() != entry.version;
    return mismatch;
}

// What the start-up fetch left undone, for the one warning that names it.
struct FetchOutcome {
    std::vector<std::string> notFetched;  // "<file> (<reason>)" of each fetch that failed
    std::vector<std::string> lostModels;  // labels left without a data file by a failed fetch
    bool dataFolderRefused = false;
};

// The warning line of the start-up fetch, "" when there is nothing to say. When the time ran
// out it names every file not fetched, also those that failed before, so that the user sees
// the whole of what this start lacks.
std::string FetchWarning(const FetchOutcome& outcome, bool timeSpent, double budgetSeconds)
{
    if (outcome.dataFolderRefused) {
        return std::string("Corvane Warning: ") + kSourceDataFolder +
               " leads outside the program folder; no source data file is fetched into it";
    }
    if (outcome.notFetched.empty() || !timeSpent) {
        return "";
    }
    return "Corvane Warning: the update site did not finish within " + GeneralNumberString(budgetSeconds) +
           " s; source data files not fetched: " + Joined(outcome.notFetched) +
           "; models unavailable as a result: " +
           (outcome.lostModels.empty() ? std::string("none") : Joined(outcome.lostModels)) +
           "; the files present are used";
}

// Replaces the data file at path by the site's copy at url when that copy serves the entry,
// and keeps the copy's bytes in the entry. False, with the reason, when the file was left as it was.
bool FetchDataFile(SiteConnection& connection, const std::string& url, SourceDataModel& entry,
                   const std::string& path, std::string& reason)
{
    if (connection.DeadlinePassed()) {
        reason = "not requested, the time was spent";
        return false;
    }
    if (!connection.Valid()) {
        reason = "no transfer could be set up";
        return false;
    }
    PendingDownload download;
    if (connection.Download(url, path, reason, download) != SiteConnection::Result::ok) {
        return false;
    }
    std::string bytes;
    reason = DownloadFault(download.Path(), entry, bytes);
    if (!reason.empty() || !download.Place(reason)) {
        return false;
    }
    entry.checkedData = std::move(bytes);
    return true;
}

// The entries of the manifest, in order, each marked available.
std::vector<SourceDataModel> ReadSourceModelManifest()
{
    // The loader would take a folder of this name for an endless file.
    std::error_code error;
    if (!fs::is_regular_file(kManifestFile, error)) {
        throw std::runtime_error(std::string("cannot open file ") + kManifestFile);
    }
    rapidxml::file<> file(kManifestFile);
    if (XmlNestedDeeperThan(file.data(), file.size())) {
        throw std::runtime_error(ManifestError("elements nested deeper than " + std::to_string(kMaxXmlNesting) +
                                               " levels"));
    }
    const std::string original(file.data(), file.size());
    rapidxml::xml_document<> document;
    try {
        document.parse<0>(file.data());
    } catch (const rapidxml::parse_error& error) {
        const char* where = error.where<char>();
        std::size_t offset = original.size();
        if (where >= file.data() && where <= file.data() + file.size()) {
            offset = static_cast<std::size_t>(where - file.data());
        }
        const long line = 1 + std::count(original.begin(), original.begin() + offset, '\n');
        throw std::runtime_error(ManifestError("not well-formed XML at line " + std::to_string(line) +
                                               ": " + error.what()));
    }

    // A misspelt element would otherwise start a program without models and without a word.
    std::vector<SourceDataModel> entries;
    rapidxml::xml_node<>* list = document.first_node("sourceModelList");
    if (list == nullptr) {
        throw std::runtime_error(ManifestError("no <sourceModelList> element; the manifest gives no source model"));
    }
    if (list->first_node() != nullptr && list->first_node("sourceModel") == nullptr) {
        throw std::runtime_error(ManifestError("<sourceModelList> holds no <sourceModel> entry; the manifest gives "
                                               "no source model"));
    }
    // From the first sourceModel on, every following element is an entry whatever its name.
    int entryNumber = 0;
    for (rapidxml::xml_node<>* node = list->first_node("sourceModel"); node != nullptr;
         node = node->next_sibling()) {
        ++entryNumber;
        if (node->type() != rapidxml::node_element) {
            throw std::runtime_error(ManifestError("text \"" + std::string(node->value(), node->value_size()) +
                                                   "\" between the entries of sourceModelList"));
        }
        SourceDataModel entry;
        entry.label = ChildText(node, "label", entryNumber);
        entry.fileName = ChildText(node, "fileName", entryNumber);
        entry.version = ChildText(node, "version", entryNumber);
        entry.model = ChildText(node, "model", entryNumber);
        entry.available = true;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Makes sure that every model of the manifest has a usable data file of its version: a file
// that cannot be read or holds another model leaves the model out, a missing or outdated one
// is fetched from the update site within budgetSeconds. Each model left out, and a fetch
// that did not finish, adds a line to warnings. Returns the first model left out's line, or
// "" when none was.
std::string CheckSourceDataFiles(std::vector<SourceDataModel>& models, double budgetSeconds,
                                 std::vector<std::string>& warnings)
{
    // One connection serves every fetch; its destructor releases libcurl on every path out.
    // The whole fetch shares one time budget, so that a slow site holds start-up only so long.
    SiteConnection connection(SmallFileLimits());
    connection.SetDeadline(std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<long>(budgetSeconds * 1000)));
    FetchOutcome outcome;
    const std::string siteAddress = UpdateSiteAddress();
    // The fetch writes only inside the program folder, as the updater does.
    const bool dataFolderInside = FolderInside(std::string(kSourceDataFolder) + "x");
    std::string firstFault;
    // A model whose data cannot be used is left out with one line saying why; start-up
    // goes on as long as some model is usable.
    const auto setAside = [&](SourceDataModel& entry, const std::string& why) {
        entry.available = false;
        entry.unavailableReason = why;
        const std::string line = "Corvane Error: source model \"" + entry.label + "\" is unavailable: " + why;
        warnings.push_back(line);
        if (firstFault.empty()) {
            firstFault = line;
        }
    };
    for (SourceDataModel& entry : models) {
        if (!PlainFileName(entry.fileName)) {
            setAside(entry, std::string("the file name \"") + entry.fileName + "\" in " + kManifestFile +
                                " is not a plain file name");
            continue;
        }
        const std::string path = kSourceDataFolder + entry.fileName;
        if (dataFolderInside) {
            RemoveUnfinishedDownloads(path);
        }
        bool fetchDue = true;
        // An outdated file that is not replaced stays in use with these bytes.
        const std::string fault = PresentFileFault(path, entry, fetchDue, entry.checkedData);
        if (!fault.empty()) {
            entry.checkedData.clear();
            setAside(entry, fault);
            continue;
        }
        if (!fetchDue) {
            continue;
        }
        std::string reason;
        if (!dataFolderInside) {
            outcome.dataFolderRefused = true;
            reason = std::string(kSourceDataFolder) + " leads outside the program folder";
        } else if (FetchDataFile(connection, siteAddress + entry.fileName, entry, path, reason)) {
            continue;
        }
        outcome.notFetched.push_back(entry.fileName + " (" + reason + ")");
        // An outdated file that could not be replaced stays in use.
        if (!FileExists(path)) {
            entry.available = false;
            entry.unavailableReason = path + " is missing and could not be fetched from the update site: " + reason;
            outcome.lostModels.push_back(entry.label);
        }
    }
    const std::string warning = FetchWarning(outcome, connection.DeadlinePassed(), budgetSeconds);
    if (!warning.empty()) {
        warnings.push_back(warning);
    }
    return firstFault;
}

}  // namespace

Corvane::Corvane()
    : versionText(std::string(CORVANE_PRODUCT_NAME) + " v" + CORVANE_VERSION),
      planFields{"Patient Name (ID)", "Plan Label (Technique)", "Plan Machine/Source",
                 "Plan Strength (Date/Time)", "Plan Prescription"},
      sourceFields{"Vendor/Model (Nuclide)", "Dose Rate Constant (cGy/hr U)", "Source Length (cm)",
                   "Reference Strength (Date/Time)"}
{
}

Corvane::~Corvane() = default;

std::string Corvane::GetPlanPath() const
{
    return planPath;
}

void Corvane::SetPlanPath(std::string path)
{
    planPath = std::move(path);
}

std::string Corvane::GetReportPath() const
{
    return reportPath;
}

void Corvane::SetReportPath(std::string path)
{
    reportPath = std::move(path);
}

double Corvane::GetPassFailThreshold() const
{
    return passFailThreshold;
}

void Corvane::SetPassFailThreshold(double threshold)
{
    passFailThreshold = threshold;
}

ThresholdRefusal ReadPassFailThreshold(const std::string& text, double& threshold)
{
    double read = 0.0;
    if (!ReadTypedNumber(text, "%", read)) {
        return ThresholdRefusal::notANumber;
    }
    if (!(read < kPassFailThresholdLimit)) {
        return ThresholdRefusal::notBelowLimit;
    }
    threshold = read;
    return ThresholdRefusal::none;
}

std::vector<std::string> Corvane::GetPlanFields() const
{
    return planFields;
}

std::vector<std::string> Corvane::GetSourceFields() const
{
    return sourceFields;
}

std::string SourceIdError(const std::string& id)
{
    if (id.empty()) {
        return "Error: Enter an ID for the new source";
    }
    if (id.find(',') != std::string::npos) {
        return "Error: The source ID cannot contain a comma: Preferences.ini separates the values "
               "of a check source with commas";
    }
    if (id.find('\n') != std::string::npos) {
        return "Error: The source ID cannot contain a line break";
    }
    return "";
}

std::size_t Corvane::GetNumUserSources() const
{
    return userSources.size();
}

UserSource Corvane::GetUserSource(int index) const
{
    return userSources[static_cast<std::size_t>(index)];
}

void Corvane::AddUserSource(UserSource source)
{
    userSources.push_back(std::move(source));
}

void Corvane::RemoveUserSource(int index)
{
    const auto removed = static_cast<std::size_t>(index);
    userSources.erase(userSources.begin() + index);
    for (KeptLine& kept : keptLines) {
        if (kept.before != KeptLine::Before::source || kept.source < removed) {
            continue;
        }
        if (kept.source > removed) {
            --kept.source;
        } else if (removed == userSources.size()) {
            kept.before = KeptLine::Before::end;
        }
    }
    SaveUserPreferences();
}

void Corvane::UpdateUserSourceStrength(int index, double strength, std::tm referenceDateTime)
{
    UserSource& source = userSources[static_cast<std::size_t>(index)];
    source.airKermaStrength = strength;
    source.referenceDateTime = referenceDateTime;
    SaveUserPreferences();
}

void Corvane::SaveUserPreferences() const
{
    using Before = KeptLine::Before;
    std::ostringstream text;
    // The kept lines of one place, in file order; those of a check source no longer listed go
    // to the end.
    const auto keptBefore = [&](Before before, std::size_t source) {
        for (const KeptLine& kept : keptLines) {
            const bool listed = kept.before != Before::source || kept.source < userSources.size();
            const Before place = listed ? kept.before : Before::end;
            if (place == before && (before != Before::source || kept.source == source)) {
                text << kept.text << '\n';
            }
        }
    };
    keptBefore(Before::planPath, 0);
    text << "Plan Path" << kKeySeparator << planPath << '\n';
    keptBefore(Before::reportPath, 0);
    text << "Report Path" << kKeySeparator << reportPath << '\n';
    keptBefore(Before::threshold, 0);
    text << "Pass Fail Threshold" << kKeySeparator << StoredNumberString(passFailThreshold) << '\n';
    for (std::size_t i = 0; i < userSources.size(); ++i) {
        const UserSource& source = userSources[i];
        keptBefore(Before::source, i);
        text << "Source" << kKeySeparator << source.id << ',' << source.isotope << ','
             << StoredNumberString(source.airKermaStrength) << ','
             << DateTimeString(source.referenceDateTime) << ',' << source.sourceModelLabel << '\n';
    }
    keptBefore(Before::end, 0);

    WritePreferencesFile(preferencesFile, text.str());
}

void Corvane::LoadUserPreferences()
{
    // Only a regular file is read: a pipe would block the opening, a device might never end.
    std::error_code statusError;
    if (!fs::is_regular_file(preferencesFile, statusError)) {
        return;
    }
    std::ifstream in(preferencesFile);
    if (!in) {
        return;
    }
    std::string line;
    int lineNumber = 0;
    // The kept lines from this one on wait for the known line below them.
    std::size_t unplaced = keptLines.size();
    const auto placeKept = [&](KeptLine::Before before, std::size_t source) {
        for (; unplaced < keptLines.size(); ++unplaced) {
            keptLines[unplaced].before = before;
            keptLines[unplaced].source = source;
        }
    };
    while (std::getline(in, line)) {
        ++lineNumber;
        const std::string notUtf8 = NotUtf8Text(line, lineNumber);
        if (!notUtf8.empty()) {
            throw std::runtime_error("Corvane Error: " + preferencesFile + " is not UTF-8 text: " + notUtf8 +
                                     "; save it as UTF-8");
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Some editors begin a UTF-8 file with a byte-order mark.
        if (line.compare(0, sizeof kByteOrderMark - 1, kByteOrderMark) == 0) {
            line.erase(0, sizeof kByteOrderMark - 1);
        }
        const std::size_t first = line.find_first_not_of(kBlanks);
        if (first == std::string::npos) {
            continue;
        }
        // A comment is kept for the next save as it stands.
        if (line[first] == '#' || line[first] == ';') {
            keptLines.push_back({line});
            continue;
        }
        // "key = value": the key in any letter case with any blanks around it. One blank
        // after "=" belongs to the separator; further ones are the value's own, as the
        // writer puts " = " before a value (an ID may begin with a blank).
        const std::size_t separator = line.find('=');
        const std::string key = separator == std::string::npos ? "" : LowerCase(Trimmed(line.substr(0, separator)));
        std::string value = separator == std::string::npos ? "" : line.substr(separator + 1);
        if (!value.empty() && (value[0] == ' ' || value[0] == '\t')) {
            value.erase(0, 1);
        }

        const KeptLine::Before place = KeptPlaceOf(key);
        if (place != KeptLine::Before::end) {
            placeKept(place, 0);
        }
        if (key == "plan path") {
            planPath = FolderValue(value, "Plan Path", preferencesFile, lineNumber);
        } else if (key == "report path") {
            reportPath = FolderValue(value, "Report Path", preferencesFile, lineNumber);
        } else if (key == "pass fail threshold") {
            // A blank value leaves the threshold as it was.
            if (value.find_first_not_of(kBlanks) == std::string::npos) {
                continue;
            }
            double threshold = 0.0;
            const ThresholdRefusal refusal = ReadPassFailThreshold(value, threshold);
            if (refusal == ThresholdRefusal::notANumber) {
                throw std::runtime_error("Corvane Error: " + preferencesFile + " line " + std::to_string(lineNumber) +
                                         ": the Pass Fail Threshold \"" + value +
                                         "\" cannot be read (expected one number greater than 0, in percent, "
                                         "with \".\" as the decimal point)");
            }
            if (refusal == ThresholdRefusal::notBelowLimit) {
                throw std::runtime_error("Corvane Error: " + preferencesFile + " line " + std::to_string(lineNumber) +
                                         ": the Pass Fail Threshold \"" + value + "\" is not less than 100 % (at 100 % a "
                                         "point passes with any dose between none and twice the planned one); write "
                                         "a number greater than 0 and less than 100");
            }
            passFailThreshold = threshold;
        } else if (key == "source") {
            const std::vector<std::string> fields = kyros::LineRead(value, ',');
            if (fields.empty()) {
                continue;
            }
            const std::string where = "Corvane Error: " + preferencesFile + " line " +
                                      std::to_string(lineNumber) + ": check source \"" + fields[0] + "\": ";
            UserSource source;
            source.id = fields[0];
            if (fields.size() > 1) {
                source.isotope = fields[1];
            }
            const bool zeroAllowed = true;  // a new check source is stored with 0 U
            if (fields.size() > 2 && !ReadTypedNumber(fields[2], "U", source.airKermaStrength, zeroAllowed)) {
                throw std::runtime_error(where + "the strength \"" + fields[2] +
                                         "\" cannot be read (expected one number of at least 0, in U, with \".\" "
                                         "as the decimal point)");
            }
            if (fields.size() > 3) {
                // The text of the all-zero record is what a source without a reference
                // date is saved with; every other text must be a real date and time.
                if (fields[3] != DateTimeString(UserSource().referenceDateTime) && !IsDateTimeText(fields[3])) {
                    throw std::runtime_error(where + "the reference date and time \"" + fields[3] +
                                             "\" cannot be read (expected a real date and time as "
                                             "MM/DD/YYYY hh:mm:ss)");
                }
                source.referenceDateTime = DTStringToStruct(fields[3]);
            }
            if (fields.size() > 4) {
                source.sourceModelLabel = fields[4];
            }
            placeKept(KeptLine::Before::source, userSources.size());
            userSources.push_back(std::move(source));
        } else {
            // Kept for the next save, so that nothing the user wrote is lost.
            startupWarnings.push_back("Corvane Warning: " + preferencesFile + " line " + std::to_string(lineNumber) +
                                      " cannot be used and is kept as it is: \"" + line + "\"");
            keptLines.push_back({line});
        }
    }
}

void Corvane::Initialize()
{
    preferencesFile = "Preferences.ini";
    planPath = "./Plans";
    reportPath = "./Reports";
    passFailThreshold = 5.0;

    // A start that fails writes nothing: a missing preferences file is made only once the
    // rest of start-up has worked.
    const bool createPreferences = !FileExists(preferencesFile);
    if (!createPreferences) {
        LoadUserPreferences();
    }

    if (!FileExists(std::string("./") + kManifestFile)) {
        throw std::runtime_error("Corvane Error: no source manifest");
    }
    std::vector<SourceDataModel> entries = ReadSourceModelManifest();
    sourceModels.insert(sourceModels.end(), std::make_move_iterator(entries.begin()),
                        std::make_move_iterator(entries.end()));

    const std::string firstFault = CheckSourceDataFiles(sourceModels, startupFetchSeconds, startupWarnings);
    const bool anyUsable = std::any_of(sourceModels.begin(), sourceModels.end(),
                                       [](const SourceDataModel& entry) { return entry.available; });
    if (!anyUsable && !firstFault.empty()) {
        throw std::runtime_error(firstFault);
    }

    if (createPreferences) {
        // A program folder where the file cannot be created still starts, with the defaults.
        try {
            SaveUserPreferences();
        } catch (const std::runtime_error&) {
        }
    }
}

void Corvane::RemoveCutOffSaves() const
{
    ::RemoveCutOffSaves(preferencesFile);
}

std::vector<std::string> Corvane::GetSourceModelLabels() const
{
    std::vector<std::string> labels;
    for (const SourceDataModel& entry : sourceModels) {
        if (entry.available) {
            labels.push_back(entry.label);
        }
    }
    return labels;
}

std::string Corvane::GetSourceModelFileName(std::string label) const
{
    for (const SourceDataModel& entry : sourceModels) {
        if (entry.available && entry.label == label) {
            return kSourceDataFolder + entry.fileName;
        }
    }
    return "NA";
}

kyros::BrachyDoseTG43 Corvane::LoadSourceModel(const std::string& label) const
{
    const auto entry = std::find_if(sourceModels.begin(), sourceModels.end(), [&label](const SourceDataModel& e) {
        return e.available && e.label == label;
    });
    if (entry == sourceModels.end()) {
        // A model that start-up left out is refused with the reason, not as a file that cannot be opened.
        for (const SourceDataModel& leftOut : sourceModels) {
            if (leftOut.label == label && !leftOut.unavailableReason.empty()) {
                throw std::runtime_error("Corvane Error: the source model \"" + label +
                                         "\" of the check source was left out at start-up: " +
                                         leftOut.unavailableReason);
            }
        }
        throw std::runtime_error(kyros::kSourceDataUnopened);
    }
    // The bytes that start-up checked are the ones computed with, and only while the file
    // still holds them: a file replaced since (another model's, a hand copy) has passed no check.
    const std::string path = kSourceDataFolder + entry->fileName;
    bool unchanged = false;
    try {
        unchanged = !entry->checkedData.empty() && ReadDataFile(path) == entry->checkedData;
    } catch (const std::runtime_error&) {
        // a file that cannot be read now has changed as well
    }
    if (!unchanged) {
        throw std::runtime_error("Corvane Error: the source data file " + path +
                                 " changed since start-up; a source data file is used only as start-up checked it "
                                 "(its model, version and values): restart Corvane to check and use the file now "
                                 "there");
    }
    return LoadDataBytes(entry->checkedData, path);
}
