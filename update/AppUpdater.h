#pragma once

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
    // already replaced and removes the folders made.
    bool Update();

private:
    std::string url;
    std::string currentVersion;
    std::string latestVersion;
    std::string releaseNotes;
    std::vector<std::string> updateFiles;
};
