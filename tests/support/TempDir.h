#pragma once

#include <functional>
#include <map>
#include <string>

namespace corvane_test {

// A fresh folder under /tmp, unique to this process, removed with everything in it
// by the destructor.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "corvane");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path; }

private:
    std::string path;
};

// Makes a folder the process's working directory for the life of the object.
class ScopedChdir {
public:
    explicit ScopedChdir(const std::string& folder);
    ~ScopedChdir();
    ScopedChdir(const ScopedChdir&) = delete;
    ScopedChdir& operator=(const ScopedChdir&) = delete;

private:
    std::string previous;
};

// Whole files as bytes, for fixtures and checks. WriteFileBytes creates missing folders.
std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);

// Everything below a folder, links not followed, by relative name: files with their
// bytes, folders as "<dir>", links as "-> target". Two equal snapshots mean nothing in
// the folder was added, lost or changed.
using FolderTree = std::map<std::string, std::string>;
// The lock on a program folder, which stays for good once a start has taken it: snapshots leave
// it out, and the tests of the lock look at it themselves.
inline const char* const kProgramFolderLock = "update_journal.lock";
FolderTree FolderSnapshot(const std::string& folder = ".");
// Makes what a snapshot shows, below the working directory or at absolute names: files
// with their bytes, "<dir>" folders, "-> target" links.
void LayOutFolder(const FolderTree& tree);

// Runs work with a pipe (made here, without a writer) at path; true when work ends within a
// minute, far beyond what the work takes on any load. Otherwise the pipe is opened for writing
// once, which lets a reader blocked on it go on, and work is waited for so that the test can end.
bool FinishesBesideAPipe(const std::string& path, const std::function<void()>& work);

}  // namespace corvane_test
