#pragma once

#include <chrono>
#include <string>
#include <vector>

// Keeps the program's own files current from the update site. Works in the process's
// working directory, the program folder. Returns results or throws std::runtime_error
// with a text for the user; shows nothing and restarts nothing.
class AppUpdater {
public:
    // First undoes an update that was cut off before it was done (its journal,
    // "update_journal.txt", says what it changed): every side copy goes back over its file,
    // files and folders it added go. Then removes what an earlier update recorded in
    // "update_leftovers.txt": its side copies ("_old_" ...) and the temporary files of
    // transfers that were cut off. Nothing else is removed. What cannot be undone or removed
    // stays recorded for a later start; construction never fails for it.
    AppUpdater(std::string url, std::string currentVersion);
    ~AppUpdater();

    // The check and every download of the update share one time budget (120 s), counted from
    // the start of the check. Once it is spent the update is abandoned: nothing is replaced,
    // the downloads are removed, and the call throws a text saying so.
    void SetTimeBudget(std::chrono::milliseconds budget);

    // Fetches and reads "app_manifest.xml" (kept as "app.xml" while it is read). True when
    // the manifest is valid and its version text differs from the running one; false when
    // it is equal or the manifest is invalid. Throws when the transfer fails or the
    // manifest is not well-formed XML.
    bool CheckForUpdate();

    // Downloads every file that the manifest lists (making the folders they need); only
    // when all have arrived, moves each old file aside as "_old_" + name (or, where that
    // name holds something the updater did not make, "_old_<n>_" + name) and the new one into
    // place, journaled so that a start after a kill puts the old version back whole. True
    // when all are in place. Throws on any failure, which leaves every listed file as it
    // was: a failed download replaces nothing, and a failed move puts back the files
    // already replaced and removes the folders made. An update that lists one of the
    // user's files ("Preferences.ini", anything in "Plans/" or "Reports/") is refused whole
    // before anything is written.
    bool Update();

private:
    void StartClock();
    std::string BudgetSpent() const;

    std::string url;
    std::string currentVersion;
    std::string latestVersion;
    std::string releaseNotes;
    std::vector<std::string> updateFiles;
    std::chrono::milliseconds timeBudget{std::chrono::seconds(120)};
    bool clockStarted = false;
    std::chrono::steady_clock::time_point deadline;
};
