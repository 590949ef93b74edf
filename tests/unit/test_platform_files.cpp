// test_platform_files.cpp - the tools' whole-file operations natively: whole reads, the
// replacement by a new file renamed over the target, and the sweep of what killed writers left.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <thread>
#include <set>
#include <string>
#include <vector>

#include "tests/filebytes.h"
#include "platform/platform.h"

namespace {

class PlatformFiles : public testing::Test {
protected:
    std::string dir;
    void SetUp() override
    {
        dir = testing::TempDir() + "tarn-platfiles-XXXXXX";
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }
    std::string P(const std::string& name) const { return dir + "/" + name; }
    // A directory, a FIFO and a link to a device, each under a name an input could have.
    void MakeOddEntries() const
    {
        ASSERT_EQ(mkdir(P("adir").c_str(), 0700), 0);
        ASSERT_EQ(mkfifo(P("pipe.wav").c_str(), 0600), 0);
        ASSERT_EQ(symlink("/dev/zero", P("zero.wav").c_str()), 0);
    }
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
    for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 7 + (i >> 9));
    ASSERT_TRUE(WriteBytes(P("big.bin"), big));
    ASSERT_TRUE(WriteBytes(P("empty.bin"), {}));
    MakeOddEntries();
    struct Case { const char* name; size_t limit; int result; int err; const std::vector<uint8_t>* bytes; };
    const std::vector<uint8_t> none;
    const Case cases[] = {
        {"big.bin", SIZE_MAX, PLAT_READ_OK, 0, &big},
        {"big.bin", 200000, PLAT_READ_OK, 0, &big},
        {"big.bin", 199999, PLAT_READ_TOO_LARGE, 0, &none},
        {"empty.bin", 0, PLAT_READ_OK, 0, &none},
        {"missing.bin", SIZE_MAX, PLAT_READ_NOT_OPENED, ENOENT, &none},
        // Refused before any read: a pipe would wait for a writer, a device never end.
        {"adir", SIZE_MAX, PLAT_READ_NOT_REGULAR, 0, &none},
        {"pipe.wav", SIZE_MAX, PLAT_READ_NOT_REGULAR, 0, &none},
        {"zero.wav", SIZE_MAX, PLAT_READ_NOT_REGULAR, 0, &none},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> data = {1, 2, 3};
        errno = 0;
        int r = PlatReadWholeFile(P(c.name).c_str(), data, c.limit);
        EXPECT_EQ(r, c.result) << c.name;
        if (c.err) {
            EXPECT_EQ(errno, c.err) << c.name;
        }
        EXPECT_EQ(data, *c.bytes) << c.name;
    }
    EXPECT_EQ(PlatReadProblem(PLAT_READ_TOO_LARGE, 199999), "larger than the limit of 199999 bytes");
    EXPECT_EQ(PlatReadProblem(PLAT_READ_NOT_REGULAR, 1), "not a regular file");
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
    ASSERT_EQ(PlatHoldFile(P("rom.smc").c_str(), PLAT_HOLD_WRITE, &held), PLAT_HELD);
    EXPECT_TRUE(held.regular);
    EXPECT_EQ(held.length, 70000);
    EXPECT_TRUE(PlatIsHeldFile(&held, P("rom.smc").c_str()));
    EXPECT_FALSE(PlatIsHeldFile(&held, P("other.smc").c_str()));
    std::vector<uint8_t> got(old.size() + 1);
    ASSERT_EQ(PlatReadHeld(&held, got.data(), old.size()), 0);
    got.resize(old.size());
    EXPECT_EQ(got, old);
    errno = 0;
    EXPECT_EQ(PlatReadHeld(&held, got.data(), 1), -1);  // past the end
    EXPECT_EQ(errno, EIO);

    ASSERT_EQ(PlatReplaceHeld(&held, kNew.data(), kNew.size()), PLAT_REPLACED);
    PlatReleaseFile(&held);
    EXPECT_EQ(ReadBytes(P("rom.smc")), kNew);
    struct stat st;
    ASSERT_EQ(stat(P("rom.smc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(Names(), std::set<std::string>{"rom.smc"});

    // Missing.
    errno = 0;
    EXPECT_EQ(PlatHoldFile(P("missing.smc").c_str(), 0, &held), PLAT_HOLD_FAILED);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(held.fd, -1);
}

TEST_F(PlatformFiles, OnlyARegularFileIsHeldAndAReadOnlyOneOnlyForReading)
{
    MakeOddEntries();
    PlatHeldFile held;
    for (const char* name : {"adir", "pipe.wav", "zero.wav"})
        for (int how : {0, int(PLAT_HOLD_WRITE)}) {
            EXPECT_EQ(PlatHoldFile(P(name).c_str(), how, &held), PLAT_HOLD_NOT_REGULAR) << name;
            EXPECT_EQ(held.fd, -1) << name;
        }

    // No write permission bit: read-only, also to root, who could write it.
    ASSERT_TRUE(WriteBytes(P("ro.smc"), kNew));
    ASSERT_EQ(chmod(P("ro.smc").c_str(), 0444), 0);
    EXPECT_TRUE(PlatIsReadOnly(P("ro.smc").c_str()));
    EXPECT_EQ(PlatHoldFile(P("ro.smc").c_str(), PLAT_HOLD_WRITE, &held), PLAT_HOLD_READ_ONLY);
    EXPECT_EQ(held.fd, -1);
    ASSERT_EQ(PlatHoldFile(P("ro.smc").c_str(), 0, &held), PLAT_HELD);
    PlatReleaseFile(&held);
    ASSERT_EQ(chmod(P("ro.smc").c_str(), 0200), 0);  // a write bit is enough not to be read-only
    EXPECT_FALSE(PlatIsReadOnly(P("ro.smc").c_str()));
}

// Exit code of a child that runs fn, whose return value it exits with.
template <class F>
int InChild(F fn)
{
    pid_t pid = fork();
    if (pid == 0) _exit(fn());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(PlatformFiles, TheLockKeepsOtherWritersOutAtOnceAndNamesTheHolder)
{
    ASSERT_TRUE(WriteBytes(P("rom.smc"), kNew));
    const std::string rom = P("rom.smc");
    PlatHeldFile held;
    ASSERT_EQ(PlatHoldFile(rom.c_str(), PLAT_HOLD_WRITE, &held), PLAT_HELD);
    // Another process: refused at once, with this process named; reading stays open to it.
    const long self = long(getpid());
    EXPECT_EQ(InChild([&] {
                  PlatHeldFile other;
                  int r = PlatHoldFile(rom.c_str(), PLAT_HOLD_WRITE, &other);
                  if (r != PLAT_HOLD_IN_USE) return 1;
                  if (other.holder != self) return 2;
                  return PlatHoldFile(rom.c_str(), 0, &other) == PLAT_HELD ? 0 : 3;
              }),
              0);
    // Another open of this process is kept out the same way: the lock is the open file's.
    PlatHeldFile second;
    EXPECT_EQ(PlatHoldFile(rom.c_str(), PLAT_HOLD_WRITE, &second), PLAT_HOLD_IN_USE);
    EXPECT_EQ(second.holder, self);
    EXPECT_EQ(second.fd, -1);
    PlatReleaseFile(&held);
    EXPECT_EQ(PlatHoldFile(rom.c_str(), PLAT_HOLD_WRITE, &second), PLAT_HELD);
    PlatReleaseFile(&second);
}

TEST_F(PlatformFiles, AWaitingWriterGetsTheFileWhenTheHolderLetsGo)
{
    ASSERT_TRUE(WriteBytes(P("rom.smc"), kNew));
    const std::string rom = P("rom.smc");
    PlatHeldFile held;
    ASSERT_EQ(PlatHoldFile(rom.c_str(), PLAT_HOLD_WRITE, &held), PLAT_HELD);
    std::atomic<bool> released(false);
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        released = true;
        PlatReleaseFile(&held);
    });
    PlatHeldFile waiter;
    EXPECT_EQ(PlatHoldFile(rom.c_str(), PLAT_HOLD_WRITE | PLAT_HOLD_WAIT, &waiter), PLAT_HELD);
    EXPECT_TRUE(released);
    holder.join();
    PlatReleaseFile(&waiter);
}

TEST_F(PlatformFiles, ALockOnAFileThatWasRenamedOverIsTakenOnTheNewFile)
{
    ASSERT_TRUE(WriteBytes(P("rom.smc"), {'o', 'l', 'd'}));
    const std::string rom = P("rom.smc");
    // Opened, then another writer's new file takes the name before the lock is taken.
    int fd = open(rom.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(PlatReplaceFile(rom.c_str(), kNew.data(), kNew.size(), 0), PLAT_REPLACED);
    uint32_t holder = 99;
    EXPECT_EQ(PlatLockFile(PlatFile(intptr_t(fd)), rom.c_str(), &holder), PLAT_LOCK_REPLACED);
    EXPECT_FALSE(PlatIsSameFile(PlatFile(intptr_t(fd)), rom.c_str()));
    close(fd);
    PlatHeldFile held;
    ASSERT_EQ(PlatHoldFile(rom.c_str(), PLAT_HOLD_WRITE, &held), PLAT_HELD);
    std::vector<uint8_t> got(kNew.size());
    ASSERT_EQ(PlatReadHeld(&held, got.data(), got.size()), 0);
    EXPECT_EQ(got, kNew);
    PlatReleaseFile(&held);
}

TEST_F(PlatformFiles, ANewFileWhoseLockIsHeldIsAReplacementUnderWayNotALeftover)
{
    ASSERT_TRUE(WriteBytes(P("rom.smc"), kNew));
    const std::string rom = P("rom.smc");
    // A writer's new file beside the ROM, named for a process that is gone (a process id of
    // another build's numbering names no process here) but locked: the writer is at work.
    const std::string underway = rom + ".tarn-" + std::to_string(GoneProcess()) + "-0.tmp";
    ASSERT_TRUE(WriteBytes(underway, kNew));
    PlatHeldFile writer;
    ASSERT_EQ(PlatHoldFile(underway.c_str(), PLAT_HOLD_WRITE, &writer), PLAT_HELD);
    PlatHeldFile held;
    EXPECT_EQ(PlatHoldFile(rom.c_str(), PLAT_HOLD_WRITE, &held), PLAT_HOLD_IN_USE);
    EXPECT_EQ(held.holder, long(getpid()));
    // A replacement of another file in the folder leaves it alone.
    ASSERT_EQ(PlatReplaceFile(P("other.smc").c_str(), kNew.data(), kNew.size(), 0), PLAT_REPLACED);
    EXPECT_TRUE(std::filesystem::exists(underway));
    // Once its writer lets go it is a leftover: the ROM can be held, and the next
    // replacement removes it.
    PlatReleaseFile(&writer);
    ASSERT_EQ(PlatHoldFile(rom.c_str(), PLAT_HOLD_WRITE, &held), PLAT_HELD);
    ASSERT_EQ(PlatReplaceHeld(&held, kNew.data(), kNew.size()), PLAT_REPLACED);
    PlatReleaseFile(&held);
    EXPECT_EQ(Names(), (std::set<std::string>{"other.smc", "rom.smc"}));
}

}  // namespace
