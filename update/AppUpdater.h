#pragma once

#include <string>
#include <vector>

// Keeps the program's own files current from the update site. Works in the process's
// working directory, the program folder. Returns results or throws std::runtime_error
// with a text for the user; shows nothing and restarts nothing.
class AppUpdater {
public:
    // Removes the side copies ("_old_" ...) that an earlier update left. A side copy that
    // cannot be removed stays for a later start; construction never fails for it.
    AppUpdater(std::string url, std::string currentVersion);
    ~AppUpdater();

    // Fetches and reads "app_manifest.xml" (kept as "app.xml" while it is read). True when
    // the manifest is valid and its version text differs from the running one; false when
    // it is equal or the manifest is invalid. Throws when the transfer fails or the
    // manifest is not well-formed XML.
    bool CheckForUpdate();

    // Replaces every file that the manifest lists, in order, keeping each replaced file
    // beside it as "_old_" + name. True when all are in place; throws on the first
    // failure, which leaves that file as it was.
    bool Update();

private:
    std::string url;
    std::string currentVersion;
    std::string latestVersion;
    std::string releaseNotes;
    std::vector<std::string> updateFiles;
};
