#include "app/Corvane.h"

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_utils.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "CorvaneVersion.h"
#include "app/Utilities.h"
#include "kyros/FileIO.h"
#include "update/UpdateSite.h"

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

// The entries of the manifest, in order, each marked available.
std::vector<SourceDataModel> ReadSourceModelManifest()
{
    // The loader would take a folder of this name for an endless file.
    std::error_code error;
    if (!fs::is_regular_file(kManifestFile, error)) {
        throw std::runtime_error(std::string("cannot open file ") + kManifestFile);
    }
    rapidxml::file<> file(kManifestFile);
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

    // Written beside the file and renamed over it only when complete, so a failed write
    // never leaves the user's check sources half stored.
    const std::string temporary = preferencesFile + ".tmp";
    {
        std::ofstream out(temporary, std::ios::out | std::ios::trunc);
        if (!out) {
            return;
        }
        out << text.str();
        out.close();
        if (!out) {
            std::remove(temporary.c_str());
            return;
        }
    }
    std::error_code error;
    fs::rename(temporary, preferencesFile, error);
    if (error) {
        std::remove(temporary.c_str());
    }
}

void Corvane::LoadUserPreferences()
{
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
        SaveUserPreferences();
    }

    if (!FileExists(std::string("./") + kManifestFile)) {
        throw std::runtime_error("Corvane Error: no source manifest");
    }
    std::vector<SourceDataModel> entries = ReadSourceModelManifest();
    sourceModels.insert(sourceModels.end(), std::make_move_iterator(entries.begin()),
                        std::make_move_iterator(entries.end()));

    // One connection serves every fetch; its destructor releases libcurl on every path out.
    SiteConnection connection;
    const std::string siteAddress = UpdateSiteAddress();
    for (SourceDataModel& entry : sourceModels) {
        const std::string path = kSourceDataFolder + entry.fileName;
        bool fetchDue = true;
        if (FileExists(path)) {
            kyros::BrachyDoseTG43 engine;
            engine.LoadData(path);
            // Versions are texts: "1.1" and "1.10" differ.
            fetchDue = engine.GetVersion() != entry.version;
        }
        if (!fetchDue) {
            continue;
        }
        bool fetched = false;
        if (connection.Valid()) {
            std::string errorText;
            fetched = connection.Fetch(siteAddress + entry.fileName, path, errorText) ==
                      SiteConnection::Result::ok;
        }
        // An outdated file that could not be replaced stays in use.
        if (!fetched && !FileExists(path)) {
            entry.available = false;
        }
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
