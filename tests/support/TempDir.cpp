/*
 * Gives tests throwaway folders under /tmp, a working directory for a scope, whole-file reads and
 * writes, and a way to capture a folder and build it again. FolderSnapshot and LayOutFolder share
 * one encoding ("<dir>", "-> target" or file bytes), so a captured tree can be rebuilt with
 * relative names under the current directory. FinishesBesideAPipe runs work on another thread with
 * a timeout and a named pipe.
 */
#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace corvane_test {

TempDir::TempDir(const std::string& prefix)
{
    // mkdtemp replaces the six X characters in place, hence the writable null-terminated copy;
    // e.g. prefix "corvane" gives "/tmp/corvane-" plus six random characters.
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path = buffer.data();
}

TempDir::~TempDir()
{
    // Tests may leave read-only folders behind; open them up before removing.
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Owner read, write and search are added to each folder so remove_all can delete its
        // entries; links are skipped so nothing outside the tree is changed. Every error lands in
        // ec and is ignored, so the destructor never throws.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path, ec);
}

ScopedChdir::ScopedChdir(const std::string& folder)
{
    previous = std::filesystem::current_path().string();
    // previous is stored before the change so the destructor can return there; a failing change
    // throws, and a failing return is ignored.
    std::filesystem::current_path(folder);
}

ScopedChdir::~ScopedChdir()
{
    std::error_code ec;
    std::filesystem::current_path(previous, ec);
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    // A bare file name has an empty parent, so nothing is created for it.
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream out(path, std::ios::binary);
    // The flush is checked so that a failing write, such as one past a file size limit, throws
    // here and is not lost at close.
    if (!(out << bytes) || !out.flush()) throw std::runtime_error("cannot write " + path);
}

FolderTree FolderSnapshot(const std::string& folder)
{
    namespace fs = std::filesystem;
    FolderTree tree;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(folder).generic_string();
        // Compared against the whole relative name, so only the lock at the top level of the
        // folder is left out.
        if (name == kProgramFolderLock) continue;
        // The link test comes first because is_directory follows links; the iterator does not
        // descend into linked folders.
        if (it->is_symlink())
            tree[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            tree[name] = "<dir>";
        else
            tree[name] = ReadFileBytes(it->path().string());
    }
    return tree;
}

void LayOutFolder(const FolderTree& tree)
{
    for (const auto& [name, content] : tree) {
        // The map's order puts a folder before its contents ("a" sorts before "a/b"), and
        // WriteFileBytes creates missing parents anyway.
        if (content == "<dir>")
            std::filesystem::create_directories(name);
        else if (content.rfind("-> ", 0) == 0)
            std::filesystem::create_symlink(content.substr(3), name);
        else
            WriteFileBytes(name, content);
    }
}

bool FinishesBesideAPipe(const std::string& path, const std::function<void()>& work)
{
    if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed for " + path);
    std::future<void> running = std::async(std::launch::async, work);
    const bool finished = running.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!finished) {
        // Opening the write end without blocking succeeds only while a reader has the pipe open;
        // closing it at once gives that reader end of file. With no reader the open fails and
        // nothing happens.
        const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) close(writer);
    }
    // Waits for work even after the timeout and rethrows any exception it threw.
    running.get();
    return finished;
}

}  // namespace corvane_test
