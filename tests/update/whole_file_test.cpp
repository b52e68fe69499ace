/*
 * Exercises the whole-file writer: WriteWholeFile and the WholeFile class put bytes in a temporary
 * file beside the target and then bring it into place. The tests check the resulting content, the
 * permission bits, the error text, and that no temporary file is left behind. WholeFile is driven
 * as Open, then Write, then PlaceNew, and TemporaryPath exposes the temporary file in between.
 * CutOffWrite and RemoveCutOffWrites are tested on leftover names of the form dot, target name,
 * purpose, machine, process id and counter, to decide which leftovers belong to writers known to
 * be gone.
 */
#include "update/WholeFile.h"

#include "tests/support/Processes.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using corvane_test::EndedProcess;
using corvane_test::ReadFileBytes;
using corvane_test::ScopedFileSizeLimit;
using corvane_test::ScopedUmask;
using corvane_test::TempDir;
using corvane_test::WriteFileBytes;

// Holds only the entries directly in the folder, by file name, so comparing against an expected
// set catches any stray temporary file whatever order the directory returns them in.
std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// The stat failure is recorded as a test failure and the zero-initialised status then yields 0,
// which no expected mode equals.
mode_t ModeOf(const std::string& path)
{
    struct stat status{};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type, so a
    // regular file's 0100644 compares as 0644.
    return status.st_mode & 07777;
}

// Each test gets its own fresh temporary folder, and Path joins a name onto it with '/'.
class WholeFileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return folder.Path() + "/" + name; }
    TempDir folder{"corvane-whole-file"};
};

TEST_F(WholeFileTest, NewFileTakesTheUmaskModeAndAReplacedFileKeepsItsMode)
{
    // Umask 022 clears the group and other write bits, so the new file is expected at 0644.
    const ScopedUmask mask(022);
    std::string error;
    ASSERT_TRUE(WriteWholeFile(Path("new.txt"), "new", "save", error)) << error;
    EXPECT_EQ(ReadFileBytes(Path("new.txt")), "new");
    EXPECT_EQ(ModeOf(Path("new.txt")), 0644u);

    // Each mode differs from the 0644 the umask would give, so a match can only have come from the
    // replaced file.
    for (const mode_t mode : {0600u, 0755u, 0640u}) {
        WriteFileBytes(Path("old.bin"), "old");
        ::chmod(Path("old.bin").c_str(), mode);
        std::string flushError;
        // The fifth argument receives a separate error text that must stay empty when the write
        // succeeds.
        ASSERT_TRUE(WriteWholeFile(Path("old.bin"), "replaced", "download", error, flushError)) << error;
        EXPECT_EQ(flushError, "");
        EXPECT_EQ(ReadFileBytes(Path("old.bin")), "replaced");
        EXPECT_EQ(ModeOf(Path("old.bin")), mode);
    }
    // Only the two targets remain after four writes, so none of them left a temporary file.
    EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{"new.txt", "old.bin"}));
}

// A write that fails part way (here the file size limit, as a full disk would) names the
// target's full path and the reason, leaves the old file as it was and no temporary file.
TEST_F(WholeFileTest, AFailedWriteLeavesTheOldFileAndNothingElse)
{
    WriteFileBytes(Path("report.pdf"), "the earlier one");
    std::string error;
    {
        // The limit lasts only until the closing brace, so the 5000-byte write fails and the later
        // writes in this test run without it.
        const ScopedFileSizeLimit limit(1000);
        EXPECT_FALSE(WriteWholeFile(Path("report.pdf"), std::string(5000, 'x'), "report", error));
    }
    EXPECT_EQ(error, "cannot write \"" + Path("report.pdf") + "\": File too large");
    EXPECT_EQ(ReadFileBytes(Path("report.pdf")), "the earlier one");
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"report.pdf"});

    // Both failures report the system's error text after the quoted full path.
    EXPECT_FALSE(WriteWholeFile(Path("missing/x.txt"), "x", "save", error));
    EXPECT_EQ(error, "cannot write \"" + Path("missing/x.txt") + "\": No such file or directory");
    fs::create_directory(Path("folder"));
    EXPECT_FALSE(WriteWholeFile(Path("folder"), "x", "save", error));
    EXPECT_EQ(error, "cannot write \"" + Path("folder") + "\": Is a directory");
    EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{"report.pdf", "folder"}));
    // The failed write onto a directory created nothing inside it.
    EXPECT_TRUE(fs::is_empty(Path("folder")));
}

TEST_F(WholeFileTest, PlaceNewNeverReplacesAFile)
{
    WriteFileBytes(Path("a.pdf"), "first");
    std::string error;
    WholeFile file;
    ASSERT_TRUE(file.Open(Path("a.pdf"), "report", error)) << error;
    ASSERT_TRUE(file.Write("second", 6, error)) << error;
    // PlaceNew reports taken instead of overwriting, and the same open file can then be placed
    // under another name; after placing, TemporaryPath is empty.
    EXPECT_EQ(file.PlaceNew(Path("a.pdf"), error), WholeFile::Placed::taken);
    EXPECT_EQ(file.PlaceNew(Path("a (2).pdf"), error), WholeFile::Placed::placed);
    EXPECT_EQ(ReadFileBytes(Path("a.pdf")), "first");
    EXPECT_EQ(ReadFileBytes(Path("a (2).pdf")), "second");
    EXPECT_EQ(file.TemporaryPath(), "");
    EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{"a.pdf", "a (2).pdf"}));

    WholeFile unplaced;
    ASSERT_TRUE(unplaced.Open(Path("b.pdf"), "report", error)) << error;
    // Open creates the temporary file at once, before any byte is written.
    EXPECT_TRUE(fs::exists(unplaced.TemporaryPath()));
    EXPECT_EQ(unplaced.PlaceNew(Path("missing/b.pdf"), error), WholeFile::Placed::failed);
    EXPECT_EQ(error, "cannot write \"" + Path("missing/b.pdf") + "\": No such file or directory");
    // The listing shows that the failed PlaceNew also left no temporary file for b.pdf.
    EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{"a.pdf", "a (2).pdf"}));
}

// The temporary file has its final mode before the first byte is written: a private target's
// bytes are never readable by others, and a new file's mode is the umask's.
TEST_F(WholeFileTest, TemporaryHasItsModeBeforeTheFirstByte)
{
    // Expected modes: ofTarget copies the target's mode whatever the umask (0600 under umask 0,
    // 0755 under 077); with no target, umask 027 gives 0640; ofNewFile ignores the 0600 target and
    // gives 0644 under 022.
    const struct {
        const char* what;
        mode_t umask;
        mode_t targetMode;  // 0: no target
        WholeFile::Mode mode;
        mode_t expected;
    } cases[] = {
        {"private target, open umask", 0, 0600, WholeFile::Mode::ofTarget, 0600},
        {"executable target", 077, 0755, WholeFile::Mode::ofTarget, 0755},
        {"new file", 027, 0, WholeFile::Mode::ofTarget, 0640},
        {"new name beside a private file", 022, 0600, WholeFile::Mode::ofNewFile, 0644},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ScopedUmask mask(c.umask);
        // The previous case's target is removed so that the "new file" case really has none.
        fs::remove(Path("target"));
        if (c.targetMode != 0) {
            WriteFileBytes(Path("target"), "old");
            ::chmod(Path("target").c_str(), c.targetMode);
        }
        std::string error;
        WholeFile file;
        ASSERT_TRUE(file.Open(Path("target"), "save", error, c.mode)) << error;
        EXPECT_EQ(ModeOf(file.TemporaryPath()), c.expected);
        // A size of 0 proves the mode was already in place before any write.
        EXPECT_EQ(fs::file_size(file.TemporaryPath()), 0u);
    }
}

// A name as long as a file name may be still gets its temporary file beside it, and the
// temporary name stays within the 255 bytes of a file name.
TEST_F(WholeFileTest, LongNamesAreWrittenAndTheirCutOffWritesFound)
{
    // 250 letters plus ".pdf" is 254 bytes, so a temporary name holding the whole name with its
    // prefix and suffix would pass 255.
    const std::string name = std::string(250, 'n') + ".pdf";
    std::string error;
    ASSERT_TRUE(WriteWholeFile(Path(name), "long", "report", error)) << error;
    EXPECT_EQ(ReadFileBytes(Path(name)), "long");

    WholeFile open;
    ASSERT_TRUE(open.Open(Path(name), "download", error)) << error;
    const std::string temporary = fs::path(open.TemporaryPath()).filename().string();
    EXPECT_LE(temporary.size(), 255u);
    // The open temporary belongs to this running process, so it is not a cut-off write.
    EXPECT_FALSE(CutOffWrite(open.TemporaryPath(), "download", {name}));
    // Keeps the temporary's name up to its second-to-last '-' and appends an ended process's id
    // with counter 0, so "X-host-123-4" becomes "X-host-<ended>-0".
    const std::string ended = temporary.substr(0, temporary.rfind('-', temporary.rfind('-') - 1)) + "-" +
                              std::to_string(EndedProcess()) + "-0";
    EXPECT_TRUE(CutOffWrite(Path(ended), "download", {name}));
    // The last argument lists the targets; a leftover counts only for a target named there.
    EXPECT_FALSE(CutOffWrite(Path(ended), "download", {"other.pdf"}));
}

// This machine's temporary names whose writer has ended go at once; another machine's, and the
// names of an earlier release that carried no machine, only once untouched for over an hour;
// any other name never.
TEST_F(WholeFileTest, CutOffWritesAreThoseWhoseWriterIsKnownToBeGone)
{
    // Machine names are tested between dashes; the cases below vary the host, the process id, the
    // counter and the surrounding text.
    const std::string here = "-" + ThisMachine() + "-";
    const std::string ended = std::to_string(EndedProcess());
    const std::string running = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    std::string error;
    WholeFile open;
    ASSERT_TRUE(open.Open(Path("a.dat"), "download", error)) << error;
    const std::string openName = fs::path(open.TemporaryPath()).filename().string();

    const struct {
        std::string name;
        bool old;  // untouched for two hours
        bool cutOff;
    } cases[] = {
        {".a.dat.download" + here + ended + "-0", false, true},
        {".a.dat.download" + here + self + "-999999", false, true},  // this process writes it no more
        {".a.dat.download" + here + running + "-0", false, false},
        {".a.dat.download" + here + running + "-1", true, false},  // a running writer may be slow
        {openName, false, false},
        {".a.dat.download-other_host-" + ended + "-0", false, false},
        {".a.dat.download-other-host-" + running + "-0", true, true},
        {".a.dat.download-" + ended + "-0", false, false},  // no machine: an earlier release's
        {".a.dat.download-" + ended + "-1", true, true},
        {".a.dat.save" + here + ended + "-0", true, false},
        {".b.dat.download" + here + ended + "-0", true, false},
        {"a.dat.download" + here + ended + "-0", true, false},
        {".a.dat.download" + here + ended, true, false},
        {".a.dat.download" + here + ended + "-", true, false},
        {".a.dat.download-x-1", true, false},
        {".a.dat.download-1-2x", true, false},
        {".a.dat.download--1-2", true, false},
        {".a.dat.download-host.name-1-2", true, false},
        {"..download" + here + ended + "-0", true, false},
        {"a.dat.tmp", true, false},
        {"a.dat." + ended + "-0.tmp", true, false},
    };
    // Two hours back is past the one-hour limit that applies to other machines' names and to names
    // without a machine.
    const auto twoHoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
    for (const auto& c : cases) {
        // The open file's temporary already exists and must not be rewritten.
        if (c.name != openName) WriteFileBytes(Path(c.name), "x");
        if (c.old) fs::last_write_time(Path(c.name), twoHoursAgo);
    }
    for (const auto& c : cases) EXPECT_EQ(CutOffWrite(Path(c.name), "download", {"a.dat"}), c.cutOff) << c.name;
    // Without a list of targets, the b.dat leftover that was rejected for {"a.dat"} counts as cut
    // off.
    EXPECT_TRUE(CutOffWrite(Path(".b.dat.download" + here + ended + "-0"), "download"));

    // A directory under a cut-off name stays in kept, so RemoveCutOffWrites must leave it.
    fs::create_directory(Path(".a.dat.download" + here + ended + "-7"));
    std::set<std::string> kept = Names(folder.Path());
    for (const auto& c : cases)
        if (c.cutOff) kept.erase(c.name);
    RemoveCutOffWrites(folder.Path(), "download", {"a.dat"});
    EXPECT_EQ(Names(folder.Path()), kept);
}

}  // namespace
