#include "update/AppUpdater.h"

#include "update/UpdateSite.h"
#include "update/XmlNesting.h"

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_utils.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;

namespace {

const std::string sideCopyPrefix = "_old_";
const char* const manifestName = "app_manifest.xml";
const char* const localManifest = "app.xml";
const char* const leftoverList = "update_leftovers.txt";

bool BeginsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The manifest's names are written for any system, so both separators count and a
// drive ("C:") is a root like "/". A NUL would cut the name short where the system reads it.
bool LeavesProgramFolder(const std::string& name)
{
    if (name.find('\0') != std::string::npos) return true;
    if (!name.empty() && (name[0] == '/' || name[0] == '\\')) return true;
    if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find_first_of("/\\", start);
        if (name.compare(start, end == std::string::npos ? std::string::npos : end - start, "..") == 0)
            return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

bool IsInside(const fs::path& path, const fs::path& folder)
{
    auto f = folder.begin();
    auto p = path.begin();
    for (; f != folder.end(); ++f, ++p) {
        if (f->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *f) return false;
    }
    return true;
}

// Checked again just before writing: the folders on the way to the file and to its side
// copy, symbolic links followed, must lie in the program folder.
void CheckTarget(const std::string& name)
{
    if (LeavesProgramFolder(name))
        throw std::runtime_error("Updater Error: the file name \"" + name + "\" leaves the program folder");
    const fs::path programFolder = fs::canonical(fs::current_path());
    for (const fs::path& target : {fs::path(name), fs::path(sideCopyPrefix + name)}) {
        const fs::path folder = fs::weakly_canonical(programFolder / target.parent_path());
        if (!IsInside(folder, programFolder))
            throw std::runtime_error("Updater Error: the path of \"" + target.string() +
                                     "\" leads outside the program folder");
    }
}

// The updater's record of what it leaves in the program folder: the side copies it moved
// aside ("old" lines) and the files it was downloading ("new" lines, whose temporary files
// a killed transfer leaves). Only what is recorded here is ever removed.
struct Leftovers {
    std::vector<std::string> sideCopies;
    std::vector<std::string> downloads;
};

bool Contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

void Add(std::vector<std::string>& list, const std::string& item)
{
    if (!Contains(list, item)) list.push_back(item);
}

bool Recordable(const std::string& name)
{
    return !name.empty() && !LeavesProgramFolder(name) && name.find_first_of("\r\n") == std::string::npos;
}

Leftovers ReadLeftovers()
{
    Leftovers record;
    // Only a regular file is read: a pipe would block the opening, a device might never end.
    std::error_code ec;
    if (!fs::is_regular_file(leftoverList, ec)) return record;
    std::ifstream in(leftoverList, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string kind = line.substr(0, 4);
        const std::string name = line.size() > 4 ? line.substr(4) : std::string();
        // A line the updater cannot have written is ignored, never acted on.
        if (!Recordable(name)) continue;
        if (kind == "old " && BeginsWith(name, sideCopyPrefix))
            Add(record.sideCopies, name);
        else if (kind == "new ")
            Add(record.downloads, name);
    }
    return record;
}

// Replaces the list whole; an empty record removes it. False when it cannot be written.
bool WriteLeftovers(const Leftovers& record)
{
    std::error_code ec;
    if (record.sideCopies.empty() && record.downloads.empty()) {
        fs::remove(leftoverList, ec);
        return !ec;
    }
    const std::string temporary = std::string(leftoverList) + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        for (const auto& name : record.sideCopies) out << "old " << name << '\n';
        for (const auto& name : record.downloads) out << "new " << name << '\n';
        out.close();
        if (!out) {
            fs::remove(temporary, ec);
            return false;
        }
    }
    fs::rename(temporary, leftoverList, ec);
    if (ec) fs::remove(temporary, ec);
    return !ec;
}

// The folder holding path, links followed, lies in the program folder.
bool FolderInside(const fs::path& path)
{
    std::error_code ec;
    const fs::path workingFolder = fs::current_path(ec);
    if (ec) return false;
    const fs::path programFolder = fs::canonical(workingFolder, ec);
    if (ec) return false;
    const fs::path folder = fs::weakly_canonical(programFolder / path.parent_path(), ec);
    return !ec && IsInside(folder, programFolder);
}

// Removes what the record names: side copies of the last update and the temporary files
// of downloads that were cut off. What cannot be removed now (still in use by the process
// that relaunched us, or protected) stays recorded for a later start.
void RemoveLeftovers()
{
    std::error_code ec;
    fs::remove(std::string(leftoverList) + ".new", ec);
    Leftovers record = ReadLeftovers();
    for (const auto& name : record.downloads)
        if (FolderInside(name)) RemoveUnfinishedDownloads(name);
    record.downloads.clear();
    std::vector<std::string> remaining;
    for (const auto& name : record.sideCopies) {
        std::error_code statusError;
        const fs::file_status status = fs::symlink_status(name, statusError);
        if (statusError || !fs::exists(status)) continue;
        // Folders are never removed, and nothing is reached through a link leading out.
        if (fs::is_directory(status) || !FolderInside(name)) continue;
        // An update cut off between moving the file aside and placing the new one left the
        // side copy as the file's only copy.
        std::error_code originalError;
        if (!fs::exists(fs::symlink_status(name.substr(sideCopyPrefix.size()), originalError))) {
            remaining.push_back(name);
            continue;
        }
        if (!fs::remove(name, ec)) remaining.push_back(name);
    }
    record.sideCopies = remaining;
    WriteLeftovers(record);
}

std::string Text(const rapidxml::xml_node<>* node)
{
    return std::string(node->value(), node->value_size());
}

}  // namespace

AppUpdater::AppUpdater(std::string url, std::string currentVersion)
    : url(std::move(url)), currentVersion(std::move(currentVersion))
{
    RemoveLeftovers();
    RemoveUnfinishedDownloads(localManifest);
}

AppUpdater::~AppUpdater() = default;

bool AppUpdater::CheckForUpdate()
{
    {
        SiteConnection site;
        if (!site.Valid()) throw std::runtime_error("cURL Error: initialization failed");
        std::string error;
        switch (site.Fetch(url + manifestName, localManifest, error)) {
        case SiteConnection::Result::ok:
            break;
        case SiteConnection::Result::openFailed:
            throw std::runtime_error("cURL Error: open file failed");
        case SiteConnection::Result::transferFailed:
            throw std::runtime_error("cURL Error: " + error);
        }
    }

    rapidxml::file<> manifestFile(localManifest);
    // "app.xml" stays for inspection when the manifest is refused.
    if (XmlNestedDeeperThan(manifestFile.data(), manifestFile.size()))
        throw std::runtime_error("Updater Error: the update manifest is malformed: elements nested deeper than " +
                                 std::to_string(kMaxXmlNesting) + " levels");
    rapidxml::xml_document<> document;
    try {
        document.parse<0>(manifestFile.data());
    } catch (const rapidxml::parse_error& e) {
        throw std::runtime_error(std::string("Updater Error: the update manifest is malformed: ") + e.what());
    }
    fs::remove(localManifest);

    const rapidxml::xml_node<>* root = document.first_node();
    while (root && root->type() != rapidxml::node_element) root = root->next_sibling();
    if (!root) return false;
    const rapidxml::xml_node<>* version = root->first_node("version");
    if (!version) return false;
    latestVersion = Text(version);
    const rapidxml::xml_node<>* notes = root->first_node("releaseNotes");
    releaseNotes = notes ? Text(notes) : "";
    const rapidxml::xml_node<>* fileList = root->first_node("fileList");
    if (!fileList) return false;

    // From the first "file" on, every node in the list is a file entry, whatever its name.
    std::vector<std::string> names;
    for (const rapidxml::xml_node<>* node = fileList->first_node("file"); node; node = node->next_sibling()) {
        const rapidxml::xml_node<>* fileName = node->first_node("fileName");
        if (!fileName) return false;
        names.push_back(Text(fileName));
    }
    if (std::any_of(names.begin(), names.end(), LeavesProgramFolder)) return false;
    updateFiles = std::move(names);
    return latestVersion != currentVersion;
}

namespace {

// One listed file on its way in.
struct Replacement {
    std::string name;
    std::string sideCopy;
    PendingDownload download;
    bool movedAside = false;
    bool placed = false;
};

std::string Quoted(const std::string& name)
{
    return "\"" + name + "\"";
}

// Creates the missing folders on the way to the side copy, noting each one made.
void MakeSideFolders(const fs::path& sideCopy, std::vector<fs::path>& made)
{
    fs::path folder;
    for (const auto& part : sideCopy.parent_path()) {
        folder /= part;
        std::error_code ec;
        if (fs::is_directory(fs::status(folder, ec))) continue;
        if (fs::create_directory(folder)) made.push_back(folder);
    }
}

// Puts every file back as it was before the swap began; returns what could not be undone.
std::string PutBack(std::vector<Replacement>& replacements, const std::vector<fs::path>& madeFolders)
{
    std::string failures;
    for (auto it = replacements.rbegin(); it != replacements.rend(); ++it) {
        std::error_code ec;
        if (it->movedAside)
            fs::rename(it->sideCopy, it->name, ec);
        else if (it->placed)
            fs::remove(it->name, ec);
        if (ec) failures += "; could not put back " + Quoted(it->name) + ": " + ec.message();
    }
    for (auto it = madeFolders.rbegin(); it != madeFolders.rend(); ++it) {
        std::error_code ec;
        fs::remove(*it, ec);  // only when still empty
    }
    return failures;
}

}  // namespace

bool AppUpdater::Update()
{
    SiteConnection site(ProgramFileLimits());
    if (!site.Valid()) throw std::runtime_error("cURL Error: initialization failed");

    const Leftovers before = ReadLeftovers();
    Leftovers record = before;
    std::vector<Replacement> replacements;
    for (const std::string& name : updateFiles) {
        if (std::any_of(replacements.begin(), replacements.end(), [&](const Replacement& r) { return r.name == name; }))
            continue;
        CheckTarget(name);
        if (!Recordable(name) || fs::path(name).lexically_normal() == leftoverList)
            throw std::runtime_error("Updater Error: the file name " + Quoted(name) + " cannot be updated");
        Replacement replacement;
        replacement.name = name;
        replacement.sideCopy = sideCopyPrefix + name;
        // A file of the side copy's name that an earlier update did not leave is the user's.
        std::error_code ec;
        if (fs::exists(fs::symlink_status(replacement.sideCopy, ec)) && !Contains(record.sideCopies, replacement.sideCopy))
            throw std::runtime_error("Updater Error: cannot move " + Quoted(name) + " aside: " +
                                     Quoted(replacement.sideCopy) + " exists and was not made by the updater");
        Add(record.downloads, name);
        replacements.push_back(std::move(replacement));
    }
    if (!WriteLeftovers(record))
        throw std::runtime_error(std::string("Updater Error: cannot write ") + leftoverList);

    // Every file is downloaded before any is replaced.
    for (Replacement& replacement : replacements) {
        std::string error;
        switch (site.Download(url + replacement.name, replacement.name, error, replacement.download)) {
        case SiteConnection::Result::ok:
            break;
        case SiteConnection::Result::openFailed:
            replacements.clear();
            WriteLeftovers(before);
            throw std::runtime_error("cURL Error: Could not download file");
        case SiteConnection::Result::transferFailed:
            replacements.clear();
            WriteLeftovers(before);
            std::cout << "cURL failed: " << error << std::endl;
            throw std::runtime_error("cURL Error: " + error);
        }
    }

    // Then the old files go aside and the new ones into place; a failure puts back all.
    std::vector<fs::path> madeFolders;
    for (Replacement& replacement : replacements) {
        std::string failure;
        try {
            if (fs::exists(fs::symlink_status(replacement.name))) {
                MakeSideFolders(replacement.sideCopy, madeFolders);
                Add(record.sideCopies, replacement.sideCopy);
                if (!WriteLeftovers(record)) throw std::runtime_error(std::string("cannot write ") + leftoverList);
                fs::rename(replacement.name, replacement.sideCopy);
                replacement.movedAside = true;
            }
            if (!replacement.download.Place(failure)) throw std::runtime_error(failure);
            replacement.placed = true;
        } catch (const std::runtime_error& e) {
            const std::string name = replacement.name;
            const std::string notPutBack = PutBack(replacements, madeFolders);
            replacements.clear();
            WriteLeftovers(before);
            throw std::runtime_error("Updater Error: cannot put " + Quoted(name) + " in place: " +
                                     e.what() + (notPutBack.empty() ? "; every file was put back" : notPutBack));
        }
    }
    record.downloads = before.downloads;
    WriteLeftovers(record);
    return true;
}
