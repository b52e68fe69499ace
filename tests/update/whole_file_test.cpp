#include "update/WholeFile.h"

#include "tests/support/EndedProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

namespace {

namespace fs = std::filesystem;
using corvane_test::EndedProcess;
using corvane_test::ReadFileBytes;
using corvane_test::TempDir;
using corvane_test::WriteFileBytes;

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

mode_t ModeOf(const std::string& path)
{
    struct stat status{};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous); }

private:
    mode_t previous;
};

// Writes fail once a file would pass limitBytes, as on a full disk.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t limitBytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &previous);
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous;
        limit.rlim_cur = limitBytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit previous{};
    void (*previousHandler)(int) = nullptr;
};

class WholeFileTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return folder.Path() + "/" + name; }
    TempDir folder{"corvane-whole-file"};
};

TEST_F(WholeFileTest, NewFileTakesTheUmaskModeAndAReplacedFileKeepsItsMode)
{
    const ScopedUmask mask(022);
    std::string error;
    ASSERT_TRUE(WriteWholeFile(Path("new.txt"), "new", "save", error)) << error;
    EXPECT_EQ(ReadFileBytes(Path("new.txt")), "new");
    EXPECT_EQ(ModeOf(Path("new.txt")), 0644u);

    for (const mode_t mode : {0600u, 0755u, 0640u}) {
        WriteFileBytes(Path("old.bin"), "old");
        ::chmod(Path("old.bin").c_str(), mode);
        ASSERT_TRUE(WriteWholeFile(Path("old.bin"), "replaced", "download", error, true)) << error;
        EXPECT_EQ(ReadFileBytes(Path("old.bin")), "replaced");
        EXPECT_EQ(ModeOf(Path("old.bin")), mode);
    }
    EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{"new.txt", "old.bin"}));
}

// A write that fails part way (here the file size limit, as a full disk would) names the
// target's full path and the reason, leaves the old file as it was and no temporary file.
TEST_F(WholeFileTest, AFailedWriteLeavesTheOldFileAndNothingElse)
{
    WriteFileBytes(Path("report.pdf"), "the earlier one");
    std::string error;
    {
        const ScopedFileSizeLimit limit(1000);
        EXPECT_FALSE(WriteWholeFile(Path("report.pdf"), std::string(5000, 'x'), "report", error));
    }
    EXPECT_EQ(error, "cannot write \"" + Path("report.pdf") + "\": File too large");
    EXPECT_EQ(ReadFileBytes(Path("report.pdf")), "the earlier one");
    EXPECT_EQ(Names(folder.Path()), std::set<std::string>{"report.pdf"});

    EXPECT_FALSE(WriteWholeFile(Path("missing/x.txt"), "x", "save", error));
    EXPECT_EQ(error, "cannot write \"" + Path("missing/x.txt") + "\": No such file or directory");
    fs::create_directory(Path("folder"));
    EXPECT_FALSE(WriteWholeFile(Path("folder"), "x", "save", error));
    EXPECT_EQ(error, "cannot write \"" + Path("folder") + "\": Is a directory");
    EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{"report.pdf", "folder"}));
    EXPECT_TRUE(fs::is_empty(Path("folder")));
}

TEST_F(WholeFileTest, PlaceNewNeverReplacesAFile)
{
    WriteFileBytes(Path("a.pdf"), "first");
    std::string error;
    WholeFile file;
    ASSERT_TRUE(file.Open(Path("a.pdf"), "report", error)) << error;
    ASSERT_TRUE(file.Write("second", 6, error)) << error;
    EXPECT_EQ(file.PlaceNew(Path("a.pdf"), error), WholeFile::Placed::taken);
    EXPECT_EQ(file.PlaceNew(Path("a (2).pdf"), error), WholeFile::Placed::placed);
    EXPECT_EQ(ReadFileBytes(Path("a.pdf")), "first");
    EXPECT_EQ(ReadFileBytes(Path("a (2).pdf")), "second");
    EXPECT_EQ(file.TemporaryPath(), "");
    EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{"a.pdf", "a (2).pdf"}));

    WholeFile unplaced;
    ASSERT_TRUE(unplaced.Open(Path("b.pdf"), "report", error)) << error;
    EXPECT_TRUE(fs::exists(unplaced.TemporaryPath()));
    EXPECT_EQ(unplaced.PlaceNew(Path("missing/b.pdf"), error), WholeFile::Placed::failed);
    EXPECT_EQ(error, "cannot write \"" + Path("missing/b.pdf") + "\": No such file or directory");
    EXPECT_EQ(Names(folder.Path()), (std::set<std::string>{"a.pdf", "a (2).pdf"}));
}

// A name as long as a file name may be still gets its temporary file beside it.
TEST_F(WholeFileTest, LongNamesAreWrittenAndTheirCutOffWritesFound)
{
    const std::string name = std::string(250, 'n') + ".pdf";
    std::string error;
    ASSERT_TRUE(WriteWholeFile(Path(name), "long", "report", error)) << error;
    EXPECT_EQ(ReadFileBytes(Path(name)), "long");

    WholeFile open;
    ASSERT_TRUE(open.Open(Path(name), "report", error)) << error;
    const std::string temporary = fs::path(open.TemporaryPath()).filename().string();
    EXPECT_FALSE(CutOffWrite(temporary, "report", {name}));
    const std::string ended =
        temporary.substr(0, temporary.rfind('-', temporary.rfind('-') - 1)) + "-" + std::to_string(EndedProcess()) + "-0";
    EXPECT_TRUE(CutOffWrite(ended, "report", {name}));
    EXPECT_FALSE(CutOffWrite(ended, "report", {"other.pdf"}));
}

// Only the temporary names of the given kind (and targets) whose writer is gone.
TEST_F(WholeFileTest, CutOffWritesAreThoseOfEndedWriters)
{
    const std::string ended = std::to_string(EndedProcess());
    const std::string running = std::to_string(::getppid());
    const std::string self = std::to_string(::getpid());
    std::string error;
    WholeFile open;
    ASSERT_TRUE(open.Open(Path("a.dat"), "download", error)) << error;
    const std::string openName = fs::path(open.TemporaryPath()).filename().string();

    const struct {
        std::string name;
        bool cutOff;
    } cases[] = {
        {".a.dat.download-" + ended + "-0", true},
        {".a.dat.download-" + self + "-999999", true},  // this process writes it no more
        {".a.dat.download-" + running + "-0", false},
        {openName, false},
        {".a.dat.save-" + ended + "-0", false},
        {".b.dat.download-" + ended + "-0", false},
        {"a.dat.download-" + ended + "-0", false},
        {".a.dat.download-" + ended, false},
        {".a.dat.download-" + ended + "-", false},
        {".a.dat.download-x-1", false},
        {".a.dat.download-1-2x", false},
        {".a.dat.download--1-2", false},
        {"..download-" + ended + "-0", false},
    };
    for (const auto& c : cases) EXPECT_EQ(CutOffWrite(c.name, "download", {"a.dat"}), c.cutOff) << c.name;
    EXPECT_TRUE(CutOffWrite(".b.dat.download-" + ended + "-0", "download"));

    for (const auto& c : cases)
        if (c.name != openName) WriteFileBytes(Path(c.name), "x");
    fs::create_directory(Path(".a.dat.download-" + ended + "-7"));
    std::set<std::string> kept = Names(folder.Path());
    for (const auto& c : cases)
        if (c.cutOff) kept.erase(c.name);
    RemoveCutOffWrites(folder.Path(), "download", {"a.dat"});
    EXPECT_EQ(Names(folder.Path()), kept);
}

}  // namespace
