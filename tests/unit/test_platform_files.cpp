// test_platform_files.cpp - the tools' whole-file operations natively: whole reads, the
// replacement by a new file renamed over the target, and the sweep of what killed writers left.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/filebytes.h"
#include "platform/platform.h"

namespace {

// Exercises whole-file reads, replacements and held files against a real file system, in a
// temporary directory made for each test and deleted with its contents. Tests set up files, links
// and modes, call the platform function, then compare its result, errno and the bytes on disk.
// Names lists what the directory holds at the end, which is how a new file left behind by a
// replacement, or one wrongly removed, comes to light.
class PlatformFiles : public testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = testing::TempDir() + "tarn-platfiles-XXXXXX";
        // mkdtemp writes the chosen name over the six X's in place, so it needs the string's own
        // buffer, and dir is the real path from here on.
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string P(const std::string& name) const { return dir + "/" + name; }
    // A set, because directory iteration has no fixed order. Links and subdirectories are listed
    // as well as files.
    std::set<std::string> Names() const
    {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            names.insert(e.path().filename().string());
        return names;
    }
};

// The id of a process that has ended and been reaped.
long GoneProcess()
{
    pid_t pid = fork();
    // _exit skips the exit handlers and the flushing of output buffers that the child copied from
    // the test program.
    if (pid == 0) _exit(0);
    int status = 0;
    // Until it is waited for, an ended child remains as a zombie whose id still counts as
    // existing, and the sweep could take it for a running writer.
    waitpid(pid, &status, 0);
    return long(pid);
}

const std::vector<uint8_t> kNew = {'n', 'e', 'w'};

TEST_F(PlatformFiles, WholeReadGivesEveryByteOrSaysWhyNot)
{
    std::vector<uint8_t> big(200000);
    // The low byte of i * 7 repeats every 256 bytes; the added i >> 9 moves the pattern by one
    // every 512, so byte 0 is 0 and byte 512 is 1. A block read twice or out of place shows up.
    for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 7 + (i >> 9));
    ASSERT_TRUE(WriteBytes(P("big.bin"), big));
    ASSERT_TRUE(WriteBytes(P("empty.bin"), {}));
    mkdir(P("adir").c_str(), 0700);
    // An err of 0 means that errno isn't checked, and bytes are compared only for a read that
    // succeeds.
    struct Case { const char* name; int result; int err; const std::vector<uint8_t>* bytes; };
    const std::vector<uint8_t> none;
    const Case cases[] = {
        {"big.bin", PLAT_READ_OK, 0, &big},
        {"empty.bin", PLAT_READ_OK, 0, &none},
        {"missing.bin", PLAT_READ_NOT_OPENED, ENOENT, &none},
        {"adir", PLAT_READ_FAILED, 0, &none},
    };
    for (const Case& c : cases) {
        // Starts with old contents, so a read that appended, or left the vector alone for an empty
        // file, would fail.
        std::vector<uint8_t> data = {1, 2, 3};
        errno = 0;
        EXPECT_EQ(PlatReadWholeFile(P(c.name).c_str(), data), c.result) << c.name;
        if (c.err) {
            EXPECT_EQ(errno, c.err) << c.name;
        }
        if (c.result == PLAT_READ_OK) {
            EXPECT_EQ(data, *c.bytes) << c.name;
        }
    }
}

TEST_F(PlatformFiles, ReplacementKeepsTheModeFollowsLinksAndLeavesNoNewFile)
{
    ASSERT_TRUE(WriteBytes(P("kept.brr"), {'o', 'l', 'd'}));
    // Under the common umask of 022 a new file would usually get 0644, so 0640 shows that the mode
    // was carried over.
    ASSERT_EQ(chmod(P("kept.brr").c_str(), 0640), 0);
    ASSERT_TRUE(WriteBytes(P("real.brr"), {'o', 'l', 'd'}));
    ASSERT_EQ(symlink(P("real.brr").c_str(), P("link.brr").c_str()), 0);
    mkdir(P("adir").c_str(), 0700);
    const std::set<std::string> before = {"adir", "kept.brr", "link.brr", "real.brr"};
    std::set<std::string> after = before;
    after.insert("fresh.brr");

    EXPECT_EQ(PlatReplaceFile(P("fresh.brr").c_str(), kNew.data(), kNew.size(), 0), PLAT_REPLACED);
    EXPECT_EQ(ReadBytes(P("fresh.brr")), kNew);
    EXPECT_EQ(PlatReplaceFile(P("kept.brr").c_str(), kNew.data(), kNew.size(), 1), PLAT_REPLACED);
    EXPECT_EQ(ReadBytes(P("kept.brr")), kNew);
    struct stat st;
    ASSERT_EQ(stat(P("kept.brr").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(PlatReplaceFile(P("link.brr").c_str(), kNew.data(), kNew.size(), 1), PLAT_REPLACED);
    // lstat looks at the link itself. A rename over the link's own name would leave a regular file
    // here and the old bytes in real.brr.
    ASSERT_EQ(lstat(P("link.brr").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(ReadBytes(P("real.brr")), kNew);
    EXPECT_EQ(PlatReplaceTarget(P("link.brr").c_str()), PlatReplaceTarget(P("real.brr").c_str()));

    // No folder for the new file; a directory in the target's place.
    errno = 0;
    EXPECT_EQ(PlatReplaceFile(P("no/such.brr").c_str(), kNew.data(), kNew.size(), 1),
              PLAT_REPLACE_NO_NEW_FILE);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    // A directory can't be replaced by a file: the call fails with EISDIR and the directory stays.
    EXPECT_EQ(PlatReplaceFile(P("adir").c_str(), kNew.data(), kNew.size(), 1), PLAT_REPLACE_FAILED);
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(std::filesystem::is_directory(P("adir")));
    // Also covers the two failed calls: neither may leave a new file behind.
    EXPECT_EQ(Names(), after);
}

TEST_F(PlatformFiles, AReplacementRemovesOnlyWhatWritersThatAreGoneLeftBeside)
{
    // The names below are built from three ids, one ended and two running. The parent's shows that
    // a live writer other than this process is respected too.
    const std::string gone = std::to_string(GoneProcess());
    const std::string running = std::to_string(long(getpid()));
    const std::string parent = std::to_string(long(getppid()));
    // Names of the exact form whose writer is gone: removed, whatever file they were for.
    const std::vector<std::string> removed = {
        "game.smc.tarn-" + gone + "-0.tmp",
        "game.smc.tarn-" + gone + "-17.tmp",
        "other.brr.tarn-" + gone + "-3.tmp",
        "a.tarn-1.tarn-" + gone + "-0.tmp",
    };
    // A writer that runs, near misses of the form, and entries that are not regular files.
    const std::vector<std::string> kept = {
        "game.smc.tarn-" + running + "-0.tmp",
        "game.smc.tarn-" + parent + "-1.tmp",
        ".tarn-" + gone + "-0.tmp",
        "game.smc.tarn-0" + gone + "-0.tmp",
        "game.smc.tarn-" + gone + "-00.tmp",
        "game.smc.tarn-" + gone + "-0.tmpx",
        "game.smc.tarn-" + gone + "-0.TMP",
        "game.smc.tarn-" + gone + ".tmp",
        "game.smc.tarn-" + gone + "--1.tmp",
        "game.smc.tarn--" + gone + "-0.tmp",
        "game.smc.tarn-+" + gone + "-0.tmp",
        "game.smc.tarn-0-0.tmp",
        "game.smc.tarn-99999999999999999999-0.tmp",
        "game.smc.tern-" + gone + "-0.tmp",
        "game.smc",
    };
    // In the last of these the name before the mark itself contains ".tarn-1", so the form has to
    // be matched from the end.
    for (const std::string& n : removed) ASSERT_TRUE(WriteBytes(P(n), {'x'})) << n;
    // Most near misses differ in one detail: a leading zero, a sign, a missing number, another
    // ending. The long row of nines exceeds 64 bits and must not wrap round to some valid id.
    for (const std::string& n : kept) ASSERT_TRUE(WriteBytes(P(n), {'x'})) << n;
    const std::string dirName = "adir.tarn-" + gone + "-0.tmp";
    const std::string linkName = "alink.tarn-" + gone + "-0.tmp";
    mkdir(P(dirName).c_str(), 0700);
    // Links to a regular file, so a sweep that followed links would take this entry for one and
    // remove it.
    ASSERT_EQ(symlink(P("game.smc").c_str(), P(linkName).c_str()), 0);

    // One replacement sweeps the whole folder, including what was left for other.brr.
    ASSERT_EQ(PlatReplaceFile(P("game.smc").c_str(), kNew.data(), kNew.size(), 1), PLAT_REPLACED);
    std::set<std::string> want(kept.begin(), kept.end());
    want.insert(dirName);
    want.insert(linkName);
    EXPECT_EQ(Names(), want);
    EXPECT_EQ(ReadBytes(P("game.smc")), kNew);
}

TEST_F(PlatformFiles, AHeldFileIsReadWholeAndReplacedWithItsMode)
{
    std::vector<uint8_t> old(70000, 0x5A);
    ASSERT_TRUE(WriteBytes(P("rom.smc"), old));
    ASSERT_EQ(chmod(P("rom.smc").c_str(), 0604), 0);
    PlatHeldFile held;
    ASSERT_EQ(PlatHoldFile(P("rom.smc").c_str(), 1, &held), 0);
    EXPECT_TRUE(held.regular);
    EXPECT_EQ(held.length, 70000);
    EXPECT_TRUE(PlatIsHeldFile(&held, P("rom.smc").c_str()));
    EXPECT_FALSE(PlatIsHeldFile(&held, P("other.smc").c_str()));
    // The spare byte is cut off again before the comparison.
    std::vector<uint8_t> got(old.size() + 1);
    ASSERT_EQ(PlatReadHeld(&held, got.data(), old.size()), 0);
    got.resize(old.size());
    EXPECT_EQ(got, old);
    errno = 0;
    // Reads go on from where the last one ended, and all 70,000 bytes are used up. Fewer bytes
    // than asked for is an error, EIO, not a short count.
    EXPECT_EQ(PlatReadHeld(&held, got.data(), 1), -1);  // past the end
    EXPECT_EQ(errno, EIO);

    // The file is replaced while still held; releasing comes after.
    ASSERT_EQ(PlatReplaceHeld(&held, kNew.data(), kNew.size()), PLAT_REPLACED);
    PlatReleaseFile(&held);
    EXPECT_EQ(ReadBytes(P("rom.smc")), kNew);
    struct stat st;
    ASSERT_EQ(stat(P("rom.smc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(Names(), std::set<std::string>{"rom.smc"});

    // Missing and not regular.
    errno = 0;
    EXPECT_EQ(PlatHoldFile(P("missing.smc").c_str(), 0, &held), -1);
    EXPECT_EQ(errno, ENOENT);
    // Holding a directory succeeds, so a caller has to look at regular before treating it as a
    // file.
    ASSERT_EQ(PlatHoldFile(dir.c_str(), 0, &held), 0);
    EXPECT_FALSE(held.regular);
    PlatReleaseFile(&held);
    // A descriptor of -1 marks the hold as released.
    EXPECT_EQ(held.fd, -1);
}

}  // namespace
