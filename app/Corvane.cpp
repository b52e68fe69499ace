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
#include <iostream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

#include "CorvaneVersion.h"
#include "app/Utilities.h"
#include "kyros/FileIO.h"
#include "update/UpdateSite.h"
#include "update/XmlNesting.h"

namespace fs = std::filesystem;

namespace {

const char* const kSourceDataFolder = "./SourceData/";
const char* const kManifestFile = "source_model_manifest.xml";
const char* const kKeySeparator = " = ";

bool FileExists(const std::string& path)
{
    std::error_code error;
    return fs::exists(path, error);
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
    throw std::runtime_error("Error: cannot save \"" + file.string() + "\": too many levels of symbolic links");
}

std::string SaveFailure(const std::string& file, const std::string& reason)
{
    return "Error: cannot save \"" + file + "\": " + reason;
}

// Writes text beside the file and renames it over the file only when complete, so a failed
// write never leaves the preferences half stored. A symbolic link stays a link (its target is
// replaced), and an existing file that may not be written stays as it is. Throws
// std::runtime_error naming the file and the reason.
void WritePreferencesFile(const std::string& file, const std::string& text)
{
    const fs::path target = ResolvedTarget(file);
    std::error_code error;
    const fs::file_status status = fs::status(target, error);
    const bool exists = fs::exists(status);
    if (exists) {
        if (!fs::is_regular_file(status)) {
            throw std::runtime_error(SaveFailure(file, "it is not a regular file"));
        }
        // A file without write permission stays read-only, also for a user whom the system
        // would let write it.
        if ((status.permissions() & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) ==
            fs::perms::none) {
            throw std::runtime_error(SaveFailure(file, "the file is read-only"));
        }
        if (::access(target.c_str(), W_OK) != 0) {
            throw std::runtime_error(SaveFailure(file, std::strerror(errno)));
        }
    }

    const std::string temporary = target.string() + ".tmp";
    FILE* out = std::fopen(temporary.c_str(), "w");
    if (out == nullptr) {
        throw std::runtime_error(SaveFailure(file, std::strerror(errno)));
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
    const int writeError = errno;
    const bool closed = std::fclose(out) == 0;
    const int closeError = errno;
    if (!written || !closed) {
        std::remove(temporary.c_str());
        throw std::runtime_error(SaveFailure(file, std::strerror(!written ? writeError : closeError)));
    }
    if (exists) {
        // The new file keeps the permissions the user gave the old one.
        fs::permissions(temporary, status.permissions(), error);
    }
    fs::rename(temporary, target, error);
    if (error) {
        std::remove(temporary.c_str());
        throw std::runtime_error(SaveFailure(file, error.message()));
    }
}

// std::stod's reading (leading white space, the longest leading number, the rest ignored)
// but always with "." as the decimal point, whatever the C locale says. Returns false when
// the text does not begin with a number or the number is out of range.
bool ReadLeadingDouble(const std::string& text, double& value)
{
    const char* first = text.data();
    const char* last = first + text.size();
    while (first != last && std::isspace(static_cast<unsigned char>(*first))) ++first;
    bool negative = false;
    if (first != last && (*first == '+' || *first == '-')) {
        negative = *first == '-';
        ++first;
        // from_chars takes no sign of its own: a second sign is no number.
        if (first != last && (*first == '+' || *first == '-')) return false;
    }
    double magnitude = 0.0;
    if (last - first > 2 && first[0] == '0' && (first[1] == 'x' || first[1] == 'X')) {
        // A hexadecimal number, as std::stod reads it; without a hex digit after "0x"
        // only the "0" is a number.
        const char* digits = first + 2;
        const auto hexDigit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
        if (hexDigit(digits[0]) || (digits[0] == '.' && digits + 1 != last && hexDigit(digits[1]))) {
            if (std::from_chars(digits, last, magnitude, std::chars_format::hex).ec != std::errc()) return false;
        }
        value = negative ? -magnitude : magnitude;
        return true;
    }
    const std::from_chars_result result = std::from_chars(first, last, magnitude);
    if (result.ec != std::errc()) return false;
    value = negative ? -magnitude : magnitude;
    return true;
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

// A downloaded data file counts only when the engine reads it and it carries the version
// that the manifest asks for.
bool DownloadFits(const std::string& path, const std::string& version)
{
    try {
        kyros::BrachyDoseTG43 engine;
        engine.LoadData(path);
        return engine.GetVersion() == version;
    } catch (const std::runtime_error&) {
        return false;
    }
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

    std::vector<SourceDataModel> entries;
    rapidxml::xml_node<>* list = document.first_node("sourceModelList");
    if (list == nullptr) {
        return entries;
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
    userSources.erase(userSources.begin() + index);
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
    std::ostringstream text;
    text << "Plan Path" << kKeySeparator << planPath << '\n'
         << "Report Path" << kKeySeparator << reportPath << '\n'
         << "Pass Fail Threshold" << kKeySeparator << GeneralNumberString(passFailThreshold) << '\n';
    for (const UserSource& source : userSources) {
        text << "Source" << kKeySeparator << source.id << ',' << source.isotope << ','
             << GeneralNumberString(source.airKermaStrength) << ','
             << DateTimeString(source.referenceDateTime) << ',' << source.sourceModelLabel << '\n';
    }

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
    while (std::getline(in, line)) {
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t separator = line.find(kKeySeparator);
        if (separator == std::string::npos) {
            continue;
        }
        const std::string key = line.substr(0, separator);
        const std::string value = line.substr(separator + 3);

        if (key == "Plan Path") {
            planPath = value;
        } else if (key == "Report Path") {
            reportPath = value;
        } else if (key == "Pass Fail Threshold") {
            // Stream extraction: a value without a leading number gives 0, a blank one
            // leaves the threshold unchanged.
            if (value.find_first_not_of(" \t\n\v\f\r") == std::string::npos) {
                continue;
            }
            std::istringstream number(value);
            number.imbue(std::locale::classic());
            double threshold = 0.0;
            number >> threshold;
            passFailThreshold = threshold;
        } else if (key == "Source") {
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
            if (fields.size() > 2 && !ReadLeadingDouble(fields[2], source.airKermaStrength)) {
                throw std::runtime_error(where + "the strength \"" + fields[2] + "\" cannot be read");
            }
            if (fields.size() > 3) {
                try {
                    source.referenceDateTime = DTStringToStruct(fields[3]);
                } catch (const std::runtime_error&) {
                    throw std::runtime_error(where + "the reference date and time \"" + fields[3] +
                                             "\" cannot be read");
                }
            }
            if (fields.size() > 4) {
                source.sourceModelLabel = fields[4];
            }
            userSources.push_back(std::move(source));
        }
    }
}

void Corvane::Initialize()
{
    preferencesFile = "Preferences.ini";
    planPath = "./Plans";
    reportPath = "./Reports";
    passFailThreshold = 5.0;

    if (FileExists(preferencesFile)) {
        LoadUserPreferences();
    } else {
        // A program folder where the file cannot be created still starts, with the defaults.
        try {
            SaveUserPreferences();
        } catch (const std::runtime_error&) {
        }
    }

    if (!FileExists(std::string("./") + kManifestFile)) {
        throw std::runtime_error("Corvane Error: no source manifest");
    }
    std::vector<SourceDataModel> entries = ReadSourceModelManifest();
    sourceModels.insert(sourceModels.end(), std::make_move_iterator(entries.begin()),
                        std::make_move_iterator(entries.end()));

    // One connection serves every fetch; its destructor releases libcurl on every path out.
    // The whole fetch shares one time budget, so that a slow site holds start-up only so long.
    SiteConnection connection(SmallFileLimits());
    connection.SetDeadline(std::chrono::steady_clock::now() +
                           std::chrono::milliseconds(static_cast<long>(startupFetchSeconds * 1000)));
    std::string notFetched;
    const std::string siteAddress = UpdateSiteAddress();
    std::string firstFault;
    // A model whose data cannot be used is left out with one line saying why; start-up
    // goes on as long as some model is usable.
    const auto setAside = [&](SourceDataModel& entry, const std::string& why) {
        entry.available = false;
        const std::string line = "Corvane Error: source model \"" + entry.label + "\" is unavailable: " + why;
        std::cerr << line << std::endl;
        startupWarnings.push_back(line);
        if (firstFault.empty()) {
            firstFault = line;
        }
    };
    for (SourceDataModel& entry : sourceModels) {
        if (!PlainFileName(entry.fileName)) {
            setAside(entry, std::string("the file name \"") + entry.fileName + "\" in " + kManifestFile +
                                " is not a plain file name");
            continue;
        }
        const std::string path = kSourceDataFolder + entry.fileName;
        RemoveUnfinishedDownloads(path);
        bool fetchDue = true;
        if (FileExists(path)) {
            kyros::BrachyDoseTG43 engine;
            try {
                engine.LoadData(path);
            } catch (const std::runtime_error& error) {
                setAside(entry, "cannot read " + path + ": " + error.what());
                continue;
            }
            // Versions are texts: "1.1" and "1.10" differ.
            fetchDue = engine.GetVersion() != entry.version;
        }
        if (!fetchDue) {
            continue;
        }
        bool fetched = false;
        if (connection.Valid()) {
            std::string errorText;
            PendingDownload download;
            fetched = connection.Download(siteAddress + entry.fileName, path, errorText, download) ==
                          SiteConnection::Result::ok &&
                      DownloadFits(download.Path(), entry.version) && download.Place(errorText);
        }
        if (!fetched && connection.DeadlinePassed()) {
            notFetched += (notFetched.empty() ? "" : ", ") + entry.fileName;
        }
        // An outdated file that could not be replaced stays in use.
        if (!fetched && !FileExists(path)) {
            entry.available = false;
        }
    }
    if (!notFetched.empty()) {
        const std::string line = "Corvane Warning: the update site did not answer within " +
                                 GeneralNumberString(startupFetchSeconds) +
                                 " s; source data files not fetched: " + notFetched + "; the files present are used";
        std::cerr << line << std::endl;
        startupWarnings.push_back(line);
    }
    const bool anyUsable = std::any_of(sourceModels.begin(), sourceModels.end(),
                                       [](const SourceDataModel& entry) { return entry.available; });
    if (!anyUsable && !firstFault.empty()) {
        throw std::runtime_error(firstFault);
    }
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
