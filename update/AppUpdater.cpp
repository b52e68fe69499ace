#include "update/AppUpdater.h"

#include "update/UpdateRecords.h"
#include "update/UpdateSite.h"
#include "update/XmlNesting.h"

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_utils.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <utility>

namespace fs = std::filesystem;

namespace {

const char* const manifestName = "app_manifest.xml";
const char* const localManifest = "app.xml";

std::string Text(const rapidxml::xml_node<>* node)
{
    return std::string(node->value(), node->value_size());
}

// Without the white space XML allows around a text: the indentation of a pretty-printed
// manifest is no part of a version.
std::string WithoutXmlBlanks(const std::string& text)
{
    const char* const blanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The preferences file and the plan and report folders hold the user's work, which no update
// may replace. Names are written for any system, so both separators count and letter case
// does not.
bool IsUsersFile(const std::string& name)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = name.find_first_of("/\\", start);
        const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!part.empty() && part != ".") parts.push_back(LowerCase(part));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (parts.empty()) return false;
    return parts[0] == "plans" || parts[0] == "reports" || (parts.size() == 1 && parts[0] == "preferences.ini");
}

}  // namespace

AppUpdater::AppUpdater(std::string url, std::string currentVersion)
    : url(std::move(url)),
      currentVersion(std::move(currentVersion)),
      timeBudget(kUpdateBudget),
      constructed(std::chrono::steady_clock::now())
{
    JournalLock lock;
    std::string error;
    // The journal, the side copies and the downloads may be another instance's while it holds
    // the lock, or while this one cannot tell.
    const JournalLock::Taken taken = lock.Take(constructed + timeBudget, error);
    if (taken != JournalLock::Taken::held) {
        notLocked = LockNotTakenText(taken, error, std::chrono::duration_cast<std::chrono::seconds>(timeBudget));
        return;
    }
    // An update cut off part way is undone first: the clean-up would otherwise remove side
    // copies that are the only copies of the old version.
    RecoverInterruptedUpdate(warnings);
    if (!JournalPending()) RemoveLeftovers(warnings);
    RemoveUnfinishedDownloads(localManifest);
    if (InstalledVersion() == this->currentVersion) ClearInstalledVersion(warnings);
}

AppUpdater::~AppUpdater() = default;

void AppUpdater::SetTimeBudget(std::chrono::milliseconds budget)
{
    timeBudget = budget;
}

const std::vector<std::string>& AppUpdater::Warnings() const
{
    return warnings;
}

void AppUpdater::StartClock()
{
    if (clockStarted) return;
    clockStarted = true;
    deadline = std::chrono::steady_clock::now() + timeBudget;
}

void AppUpdater::TakeLock(JournalLock& lock)
{
    if (notLocked.empty()) {
        std::string error;
        const JournalLock::Taken taken = lock.Take(constructed + timeBudget, error);
        if (taken != JournalLock::Taken::held)
            notLocked = LockNotTakenText(taken, error, std::chrono::duration_cast<std::chrono::seconds>(timeBudget));
    }
    if (!notLocked.empty()) throw std::runtime_error(notLocked);
}

std::string AppUpdater::NotTaken() const
{
    return "Updater Warning: the update to version " + latestVersion + " did not take: the program still reports "
           "version " + currentVersion + ". The update is not installed again; start-up goes on with the program "
           "as it is.";
}

std::string AppUpdater::BudgetText() const
{
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeBudget).count()) + " s";
}

std::string AppUpdater::BudgetSpent() const
{
    return "Updater Warning: the update site did not finish within " + BudgetText() +
           "; nothing was replaced, the program runs unchanged and the next start tries again";
}

bool AppUpdater::CheckForUpdate()
{
    JournalLock lock;
    TakeLock(lock);
    StartClock();
    {
        SiteConnection site;
        if (!site.Valid()) throw std::runtime_error("cURL Error: initialization failed");
        site.SetDeadline(deadline);
        std::string error;
        switch (site.Fetch(url + manifestName, localManifest, error)) {
        case SiteConnection::Result::ok:
            break;
        case SiteConnection::Result::openFailed:
            throw std::runtime_error("cURL Error: open file failed: " + error);
        case SiteConnection::Result::transferFailed:
            if (site.DeadlinePassed()) throw std::runtime_error(BudgetSpent());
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
    latestVersion = WithoutXmlBlanks(Text(version));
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
    if (latestVersion == currentVersion) return false;
    // An update that was installed and still left the program reporting its old version
    // would be installed again at every start.
    if (latestVersion == InstalledVersion()) throw std::runtime_error(NotTaken());
    return true;
}

namespace {


// One listed file on its way in.
struct Replacement {
    UpdateJournal::Entry entry;
    PendingDownload download;
};

// Checked again just before writing: the folders on the way, symbolic links followed, must
// lie in the program folder.
void CheckInside(const std::string& path)
{
    if (!FolderInside(path))
        throw std::runtime_error("Updater Error: the path of " + Quoted(path) + " leads outside the program folder");
}

// The folders an update makes, in the order they are made.
struct MissingFolders {
    std::vector<std::string> inOrder;
    std::set<std::string> known;

    // Adds the folders on the way to path that do not exist yet.
    void Add(const std::string& path)
    {
        fs::path folder;
        for (const auto& part : fs::path(path).parent_path()) {
            folder /= part;
            std::error_code ec;
            if (!known.count(folder.string()) && !fs::exists(fs::symlink_status(folder, ec))) {
                known.insert(folder.string());
                inOrder.push_back(folder.string());
            }
        }
    }
};

// Nothing lies at path, and every folder on the way is a folder or can be made.
bool SideCopyFits(const std::string& path)
{
    fs::path folder;
    for (const auto& part : fs::path(path).parent_path()) {
        folder /= part;
        std::error_code ec;
        if (fs::exists(fs::symlink_status(folder, ec)) && !fs::is_directory(fs::status(folder, ec))) return false;
    }
    std::error_code ec;
    return !fs::exists(fs::symlink_status(path, ec));
}

const unsigned maxSideNumber = 1000;

// The first free side name of name. A side copy that an earlier update left there, and
// that the clean-up could not remove yet, goes now; anything else there is the user's and
// stays as it is.
// recordedSides: each recorded side copy's path, with the name of its file.
unsigned FreeSideNumber(const std::string& name, const std::map<std::string, std::string>& recordedSides,
                        const std::set<std::string>& taken)
{
    for (unsigned number = 0; number <= maxSideNumber; ++number) {
        const std::string side = SideCopyName(name, number);
        if (taken.count(side)) continue;
        const auto recorded = recordedSides.find(side);
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(side, ec);
        if (recorded != recordedSides.end() && fs::exists(status) && !fs::is_directory(status) &&
            fs::exists(fs::symlink_status(recorded->second, ec)) && FolderInside(side))
            fs::remove(side, ec);
        if (SideCopyFits(side)) return number;
    }
    throw std::runtime_error("Updater Error: cannot move " + Quoted(name) + " aside: no free side name");
}

// The names of the update checked, in order, each once: none may leave the program folder,
// hold the user's work or be one of the records.
std::vector<std::string> CheckedNames(const std::vector<std::string>& updateFiles)
{
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (const std::string& name : updateFiles) {
        if (!seen.insert(name).second) continue;
        if (IsUsersFile(name))
            throw std::runtime_error("Updater Error: the update lists " + Quoted(name) +
                                     ", which holds the user's own work; the update was refused and nothing was changed");
        if (LeavesProgramFolder(name))
            throw std::runtime_error("Updater Error: the file name " + Quoted(name) + " leaves the program folder");
        CheckInside(name);
        if (!Recordable(name) || IsRecordName(name))
            throw std::runtime_error("Updater Error: the file name " + Quoted(name) + " cannot be updated");
        names.push_back(name);
    }
    return names;
}

}  // namespace

// What one update does, worked out before anything is written.
struct UpdatePlan {
    std::vector<Replacement> replacements;
    UpdateJournal journal;
    Leftovers before;  // the leftover record as the update found it
    Leftovers record;  // the same with the update's side copies and downloads

    // Undoes the update in this process; returns what could not be put back, as a text.
    std::string Abandon(UpdateWarnings& warnings)
    {
        replacements.clear();  // removes the downloads not placed
        const std::vector<NotPutBack> notPutBack = RollBack(journal);
        // What could not be put back stays in the journal for the next start.
        if (notPutBack.empty()) Forget(warnings);
        return NotPutBackText(notPutBack);
    }

    // The records as they were before the update: no journal, the leftovers found.
    void Forget(UpdateWarnings& warnings) const
    {
        std::string error;
        if (!ClearJournal(error))
            warnings.push_back("the journal of the abandoned update stays for the next start: " + error);
        else if (!WriteLeftovers(before, error, warnings))
            warnings.push_back("what the last update left cannot be recorded for a later start: " + error);
    }
};

UpdatePlan AppUpdater::PlanUpdate() const
{
    UpdatePlan plan;
    plan.before = ReadLeftovers();
    plan.record = plan.before;
    plan.journal.version = latestVersion;
    std::map<std::string, std::string> recordedSides;
    for (const SideCopy& copy : plan.record.sideCopies) recordedSides[copy.Path()] = copy.name;
    std::set<std::string> recordedDownloads(plan.record.downloads.begin(), plan.record.downloads.end());
    const std::vector<std::string> names = CheckedNames(updateFiles);
    std::set<std::string> taken(names.begin(), names.end());
    MissingFolders folders;
    for (const std::string& name : names) {
        UpdateJournal::Entry entry;
        entry.name = name;
        std::error_code ec;
        entry.replaces = fs::exists(fs::symlink_status(name, ec));
        folders.Add(name);
        if (entry.replaces) {
            entry.sideNumber = FreeSideNumber(name, recordedSides, taken);
            const std::string side = entry.SideCopyPath();
            CheckInside(side);
            taken.insert(side);
            folders.Add(side);
            if (recordedSides.emplace(side, name).second) plan.record.sideCopies.push_back({name, entry.sideNumber});
        }
        if (recordedDownloads.insert(name).second) plan.record.downloads.push_back(name);
        plan.journal.files.push_back(entry);
        plan.replacements.push_back({entry, PendingDownload()});
    }
    plan.journal.folders = folders.inOrder;
    return plan;
}

void AppUpdater::WriteJournalOf(UpdatePlan& plan)
{
    std::string error;
    if (!WriteLeftovers(plan.record, error, warnings)) throw std::runtime_error("Updater Error: " + error);
    if (!WriteJournal(plan.journal, error, warnings)) {
        plan.Forget(warnings);
        throw std::runtime_error("Updater Error: " + error);
    }
    // A folder that cannot be made fails the download into it.
    for (const std::string& folder : plan.journal.folders) {
        std::error_code ec;
        fs::create_directory(folder, ec);
    }
}

// Every file is downloaded before any is replaced.
void AppUpdater::DownloadFiles(UpdatePlan& plan, SiteConnection& site)
{
    for (Replacement& replacement : plan.replacements) {
        std::string error;
        const SiteConnection::Result result =
            site.Download(url + replacement.entry.name, replacement.entry.name, error, replacement.download);
        if (result == SiteConnection::Result::ok) continue;
        plan.Abandon(warnings);
        if (result == SiteConnection::Result::openFailed)
            throw std::runtime_error("cURL Error: Could not download file");
        std::cout << "cURL failed: " << error << std::endl;
        if (site.DeadlinePassed()) throw std::runtime_error(BudgetSpent());
        throw std::runtime_error("cURL Error: " + error);
    }
}

// The old files go aside and the new ones into place; a failure puts back all.
void AppUpdater::SwapFiles(UpdatePlan& plan)
{
    std::string error;
    plan.journal.state = UpdateJournal::State::swapping;
    if (!WriteJournal(plan.journal, error, warnings)) {
        plan.Abandon(warnings);
        throw std::runtime_error("Updater Error: " + error);
    }
    std::set<std::string> touchedFolders;
    for (Replacement& replacement : plan.replacements) {
        const UpdateJournal::Entry entry = replacement.entry;
        try {
            if (entry.replaces) fs::rename(entry.name, entry.SideCopyPath());
            std::string failure;
            if (!replacement.download.Place(failure)) throw std::runtime_error(failure);
        } catch (const std::runtime_error& e) {
            const std::string notPutBack = plan.Abandon(warnings);
            throw std::runtime_error("Updater Error: cannot put " + Quoted(entry.name) + " in place: " + e.what() +
                                     (notPutBack.empty() ? "; every file was put back" : notPutBack));
        }
        touchedFolders.insert(FolderOf(entry.name));
        if (entry.replaces) touchedFolders.insert(FolderOf(entry.SideCopyPath()));
    }
    // The moves reach the disk before the journal says they are done.
    for (const std::string& folder : touchedFolders) {
        if (!FlushFolder(folder))
            warnings.push_back("the files moved in " + Quoted(FullPath(folder)) +
                               " may not be on the disk: cannot flush the folder: " + std::strerror(errno));
    }
}

void AppUpdater::FinishUpdate(UpdatePlan& plan)
{
    std::string error;
    plan.journal.state = UpdateJournal::State::done;
    if (!WriteJournal(plan.journal, error, warnings)) {
        const std::string notPutBack = plan.Abandon(warnings);
        throw std::runtime_error("Updater Error: " + error +
                                 (notPutBack.empty() ? "; every file was put back" : notPutBack));
    }
    // Until the journal goes, a start after a kill records the version from it.
    RecordInstalledVersion(latestVersion, warnings);
    plan.record.downloads = plan.before.downloads;
    if (!WriteLeftovers(plan.record, error, warnings))
        warnings.push_back("the side copies of this update cannot be recorded, so no later start removes them: " +
                           error);
    if (!ClearJournal(error)) warnings.push_back("the journal of this update stays for the next start: " + error);
}

bool AppUpdater::Update()
{
    JournalLock lock;
    TakeLock(lock);
    StartClock();
    SiteConnection site(ProgramFileLimits());
    if (!site.Valid()) throw std::runtime_error("cURL Error: initialization failed");
    site.SetDeadline(deadline);
    // Files of an update that could not be put back are not mixed with a further one.
    if (JournalPending())
        throw std::runtime_error(std::string("Updater Error: an earlier update was cut off and could not be put back; ") +
                                 Quoted(kUpdateJournal) + " lists its files");
    // Another instance may have installed this version since the check.
    if (latestVersion == InstalledVersion()) throw std::runtime_error(NotTaken());

    UpdatePlan plan = PlanUpdate();
    WriteJournalOf(plan);
    DownloadFiles(plan, site);
    SwapFiles(plan);
    FinishUpdate(plan);
    return true;
}
