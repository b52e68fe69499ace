#pragma once

#include <chrono>
#include <string>
#include <vector>

class JournalLock;
class SiteConnection;
struct UpdatePlan;

// Keeps the program's own files current from the update site. Works in the process's
// working directory, the program folder. Returns results or throws std::runtime_error
// with a text for the user; shows nothing and restarts nothing.
class AppUpdater {
public:
    // Construction, the check and the update each hold the lock on the program folder's
    // journal ("update_journal.lock") while they work, so that one instance at a time undoes,
    // cleans up or updates. Each waits for another instance to let go until the time budget
    // has passed since construction. Without the lock (another instance held it all that time,
    // the lock file cannot be opened, or the folder cannot be changed) construction undoes and
    // removes nothing, and the check and the update throw a text naming the lock file, or the
    // folder, and the reason.
    //
    // First undoes an update that was cut off before it was done (its journal,
    // "update_journal.txt", says what it changed): every side copy goes back over its file,
    // files and folders it added go. Then removes what an earlier update recorded in
    // "update_leftovers.txt": its side copies ("_old_" ...) and the temporary files of
    // transfers that were cut off, when their writer is known to be gone. Nothing else is
    // removed. What cannot be undone or removed stays recorded for a later start;
    // construction never fails for it, and a record it cannot write is named in Warnings().
    AppUpdater(std::string url, std::string currentVersion);
    ~AppUpdater();

    // The check and every download of the update share one time budget (120 s), counted from
    // the start of the check. Once it is spent the update is abandoned: nothing is replaced,
    // the downloads are removed, and the call throws a text saying so. The same span, counted
    // from construction, bounds the wait for another instance.
    void SetTimeBudget(std::chrono::milliseconds budget);

    // Fetches and reads "app_manifest.xml" (kept as "app.xml" while it is read). True when
    // the manifest is valid and its version text, without the blanks around it, differs from
    // the running one; false when it is equal or the manifest is invalid. Throws when the
    // transfer fails or the manifest is not well-formed XML, and when the version is the one
    // an earlier update installed ("update_installed.txt") while the program still reports
    // another: that update did not take, and is not installed again.
    bool CheckForUpdate();

    // Downloads every file that the manifest lists (making the folders they need); only
    // when all have arrived, moves each old file aside as "_old_" + name (or, where that
    // name holds something the updater did not make, "_old_<n>_" + name) and the new one into
    // place, journaled so that a start after a kill puts the old version back whole. True
    // when all are in place. Throws on any failure, which leaves every listed file as it
    // was: a failed download replaces nothing, and a failed move puts back the files
    // already replaced and removes the folders made. An update that lists one of the
    // user's files ("Preferences.ini", anything in "Plans/" or "Reports/") is refused whole
    // before anything is written. Once all is in place the version is recorded as installed.
    bool Update();

    // What the user is to be told although nothing failed: a record that could not be written
    // or removed, a folder whose changes could not be flushed to the disk. Each line names the
    // file or folder and the reason.
    const std::vector<std::string>& Warnings() const;

private:
    // The steps of Update, in order: what is to be downloaded and moved aside, recorded in the
    // journal; every download; the swap of old files for new ones; the records of the update.
    UpdatePlan PlanUpdate() const;
    void WriteJournalOf(UpdatePlan& plan);
    void DownloadFiles(UpdatePlan& plan, SiteConnection& site);
    void SwapFiles(UpdatePlan& plan);
    void FinishUpdate(UpdatePlan& plan);

    // Takes the lock on the program folder's journal for one step; throws the warning of an
    // updater without the lock.
    void TakeLock(JournalLock& lock);
    void StartClock();
    std::string BudgetText() const;
    std::string BudgetSpent() const;
    std::string NotTaken() const;

    std::string url;
    std::string currentVersion;
    std::string latestVersion;
    std::string releaseNotes;
    std::vector<std::string> updateFiles;
    std::chrono::milliseconds timeBudget;
    bool clockStarted = false;
    std::chrono::steady_clock::time_point deadline;
    // The wait for another instance's update step is counted from here.
    std::chrono::steady_clock::time_point constructed;
    std::string notLocked;  // the warning of an updater that did not get the lock
    std::vector<std::string> warnings;
};
