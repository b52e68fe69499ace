#include "update/AppUpdater.h"

#include "update/UpdateSite.h"

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_utils.hpp>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;

namespace {

const std::string sideCopyPrefix = "_old_";
const char* const manifestName = "app_manifest.xml";
const char* const localManifest = "app.xml";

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

// A regular file is a side copy exactly when its path relative to the program folder
// begins with the prefix. Links are neither followed nor removed.
void RemoveSideCopies()
{
    std::vector<fs::path> sideCopies;
    std::error_code ec;
    for (fs::directory_iterator it(".", ec), end; !ec && it != end; it.increment(ec)) {
        if (!BeginsWith(it->path().filename().string(), sideCopyPrefix)) continue;
        std::error_code statusError;
        const fs::file_status status = it->symlink_status(statusError);
        if (fs::is_regular_file(status)) {
            sideCopies.push_back(it->path());
        } else if (fs::is_directory(status)) {
            std::error_code walkError;
            for (fs::recursive_directory_iterator walk(it->path(), fs::directory_options::skip_permission_denied,
                                                       walkError),
                 walkEnd;
                 !walkError && walk != walkEnd; walk.increment(walkError)) {
                if (fs::is_regular_file(walk->symlink_status(statusError))) sideCopies.push_back(walk->path());
            }
        }
    }
    // One still in use by the process that relaunched us, or protected, waits for a later start.
    for (const auto& path : sideCopies) fs::remove(path, ec);
}

std::string Text(const rapidxml::xml_node<>* node)
{
    return std::string(node->value(), node->value_size());
}

}  // namespace

AppUpdater::AppUpdater(std::string url, std::string currentVersion)
    : url(std::move(url)), currentVersion(std::move(currentVersion))
{
    RemoveSideCopies();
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
    rapidxml::xml_document<> document;
    try {
        document.parse<0>(manifestFile.data());
    } catch (const rapidxml::parse_error& e) {
        // "app.xml" stays for inspection.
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

bool AppUpdater::Update()
{
    SiteConnection site;
    if (!site.Valid()) throw std::runtime_error("cURL Error: initialization failed");

    for (const std::string& name : updateFiles) {
        CheckTarget(name);
        const std::string sideCopy = sideCopyPrefix + name;
        bool movedAside = false;
        std::string error;
        // The old file goes aside only once the new one is complete beside it.
        const SiteConnection::Result result = site.Fetch(url + name, name, error, [&] {
            if (fs::exists(fs::symlink_status(name))) {
                fs::rename(name, sideCopy);
                movedAside = true;
            }
        });
        switch (result) {
        case SiteConnection::Result::ok:
            break;
        case SiteConnection::Result::openFailed:
            if (movedAside) fs::rename(sideCopy, name);
            throw std::runtime_error("cURL Error: Could not download file");
        case SiteConnection::Result::transferFailed:
            std::cout << "cURL failed: " << error << std::endl;
            throw std::runtime_error("cURL Error: " + error);
        }
    }
    return true;
}
