// test_fileio.cpp - the ROM file (open size rule, held file, saves) and the working files
// (program directory, sizes, temp.brr, the WAV chooser) over the native platform backend.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "files/FileIO.h"
#include "platform/posix_test.h"
#include "support/progdir.h"

// Drives the FIO functions against real files in a throwaway program directory, while a test
// platform layer stands in for the user. Tests queue the answers that choosers and question boxes
// will give, make the call, then read back the recorded boxes and choosers, the bytes on disk and
// the image in memory. The image pointer, its size and the held ROM file live on between calls, so
// each test starts from a reset and ends by releasing them. kOwner is an arbitrary handle that is
// only compared, to tell boxes given the caller's window from those given none.
static PlatWindow const kOwner = (PlatWindow)0x1234;

static const char kTooSmall[] =
    "An unexpanded ROM does not have any vacant banks.\nExpand it and try again.";
// A list of label and pattern pairs, each ended by a NUL, with the literal's own terminator
// closing the list. The embedded NULs mean it has to be compared by sizeof, because a plain string
// comparison would stop after the first label.
static const char kRomFilter[] =
    "SNES ROMs (*.smc *.fig *.bin)\0*.smc;*.fig;*.bin\0All Files (*.*)\0*.*\0";
static const char kWavFilter[] = "WAV files (*.wav)\0*.wav\0";

// Gives an empty string when getcwd fails. That cannot pass for the program directory, because
// SetUp insists that dir is not empty.
static std::string Cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// Gives each test a fresh program directory that is also the current one, plus a second directory,
// elsewhere, to move to when a test must show that a call finds the program directory by itself.
// googletest builds a new fixture object for each test, so image starts out null.
class FileIO : public ::testing::Test {
protected:
    void SetUp() override
    {
        PlatTestReset();
        dir = MakeProgramDir();
        // An empty dir would turn the paths built from it into paths at the file system root, so
        // the test stops here.
        ASSERT_FALSE(dir.empty());
        elsewhere = dir + "/elsewhere";
        ASSERT_EQ(0, mkdir(elsewhere.c_str(), 0755));
        ASSERT_NE(0, FIOSetCurDir());
    }
    void TearDown() override
    {
        FIOAdoptImage(&image, nullptr, 0);  // releases the image and any held file
        // Moves out of the tree first, so that the process is not left standing in a directory
        // that RemoveTree deletes.
        ASSERT_EQ(0, chdir("/"));
        RemoveTree(dir);
        PlatTestReset();
    }
    // Writes a file whose content follows from size and seed alone, so a test can rebuild the
    // expected bytes later with the same Pattern call. Different seeds keep the files of one test
    // distinguishable.
    std::string Rom(const char* name, size_t size, unsigned seed)
    {
        std::string path = dir + "/" + name;
        EXPECT_TRUE(WriteBytes(path, Pattern(size, seed)));
        return path;
    }
    // Queues the path as the chooser's next answer and returns what FileIn returns: 1 when the ROM
    // was loaded, 0 when it was refused. Calling FileIn with nothing queued acts as a cancel.
    int Open(const std::string& path)
    {
        PlatTestQueueChoice(path.c_str());
        return FileIn(&image, kOwner);
    }
    // Expects exactly two boxes, the failure and then its code, so earlier boxes must be cleared
    // or erased before the call. A failed ASSERT here leaves only this helper; the calling test
    // carries on.
    void ExpectSaveFailedBoxes(const char* codeLine)
    {
        auto& b = PlatTestBoxes();
        ASSERT_EQ(2u, b.size());
        EXPECT_EQ("Save failed", b[0].text);
        EXPECT_EQ("Save Error", b[0].caption);
        EXPECT_EQ(0x10u, b[0].flags);
        EXPECT_EQ(nullptr, b[0].owner);
        EXPECT_EQ(codeLine, b[1].text);
        EXPECT_EQ("Code", b[1].caption);
        EXPECT_EQ(0x20u, b[1].flags);
        EXPECT_EQ(nullptr, b[1].owner);
    }

    std::string dir, elsewhere;
    uint8_t* image = nullptr;
};

// The limit is 1,048,576 bytes plus a 512-byte header, which makes 1,049,088. The cases are one
// byte below it, exactly on it, and 4,096 bytes above it.
TEST_F(FileIO, OpenAcceptsOneMebibytePlusHeaderAndRefusesOneByteLess)
{
    struct Case { size_t size; int loaded; };
    const Case cases[] = {{1049087, 0}, {1049088, 1}, {1049088 + 4096, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Drops the image and the held file of the previous case, so the null image and zero size
        // expected after a refusal cannot be leftovers, and the path can be rewritten while
        // nothing holds it.
        FIOAdoptImage(&image, nullptr, 0);
        PlatTestBoxes().clear();
        std::string path = Rom("rom.smc", c.size, (unsigned)c.size);
        ASSERT_EQ(c.loaded, Open(path));
        if (c.loaded) {
            EXPECT_TRUE(PlatTestBoxes().empty());
            EXPECT_EQ((int)c.size, FIOGetROMSize());
            ASSERT_NE(nullptr, image);
            EXPECT_EQ(0, memcmp(image, Pattern(c.size, (unsigned)c.size).data(), c.size));
        } else {
            ASSERT_EQ(1u, PlatTestBoxes().size());
            const PlatBox& b = PlatTestBoxes()[0];
            EXPECT_EQ(kTooSmall, b.text);
            EXPECT_EQ("Error", b.caption);
            EXPECT_EQ(0x10u, b.flags);
            EXPECT_EQ(kOwner, b.owner);
            EXPECT_EQ(nullptr, image);
            EXPECT_EQ(0, FIOGetROMSize());
        }
    }
}

// 0x80100000 is 2,148,532,224 unsigned but -2,146,435,072 as a signed 32-bit value. The file is
// refused with the too-small text although it is far larger than the limit.
TEST_F(FileIO, OpenRefusesAFileWhoseSizeReadsNegative)
{
    std::string path = dir + "/huge.smc";
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // 2 GiB + 1 MiB, sparse: reads as a negative signed 32-bit size.
    int r = ftruncate(fd, 0x80100000LL);
    // Closed before the result is looked at, because GTEST_SKIP returns from the test at once.
    close(fd);
    if (r != 0) GTEST_SKIP() << "this file system holds no sparse 2 GiB file";
    EXPECT_EQ(0, Open(path));
    ASSERT_EQ(1u, PlatTestBoxes().size());
    EXPECT_EQ(kTooSmall, PlatTestBoxes()[0].text);
    EXPECT_EQ(nullptr, image);
    EXPECT_EQ(0, FIOGetROMSize());
}

TEST_F(FileIO, ChooserRecordsAreExactAndTheRomNameStartsEmptyEachTime)
{
    std::string rom = Rom("a.smc", 1049088, 1);
    ASSERT_EQ(1, Open(rom));
    // Only one choice was queued, and the first open used it up, so this chooser and the WAV one
    // after it both come back cancelled.
    ASSERT_EQ(0, FileIn(&image, kOwner));  // cancelled
    ASSERT_EQ(nullptr, FIOWavIn(kOwner));
    auto& c = PlatTestChoosers();
    ASSERT_EQ(3u, c.size());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kOwner, c[i].owner);
        EXPECT_EQ(0x81004u, c[i].flags);
        EXPECT_EQ(76u, c[i].structSize);
        EXPECT_EQ(260u, c[i].nameSize);
        // The second record matters most here: a ROM was already open by then, yet its path is not
        // offered as the starting name.
        EXPECT_EQ("", c[i].initialName);
    }
    EXPECT_EQ(std::string(kRomFilter, sizeof kRomFilter), c[0].filter);
    EXPECT_EQ(std::string(kRomFilter, sizeof kRomFilter), c[1].filter);
    EXPECT_EQ(std::string(kWavFilter, sizeof kWavFilter), c[2].filter);
}

// A cancel has to leave the image, its size and the held file alone. The pointer itself is
// compared, so reloading the same bytes into a new block would fail too.
TEST_F(FileIO, CancelledChooserKeepsTheRomLoadedHeldAndSavable)
{
    std::string rom = Rom("a.smc", 1049088, 1);
    ASSERT_EQ(1, Open(rom));
    uint8_t* before = image;
    ASSERT_EQ(0, FileIn(&image, kOwner));
    EXPECT_TRUE(PlatTestBoxes().empty());
    EXPECT_EQ(before, image);
    EXPECT_EQ(1049088, FIOGetROMSize());
    // Makes memory differ from the disk, so the comparison after the save proves that bytes really
    // reached the file.
    image[5] ^= 0xFF;
    EXPECT_EQ(0, FileOut(image));
    EXPECT_EQ(std::vector<uint8_t>(image, image + 1049088), ReadBytes(rom));
}

// A refused open has two separate effects: the earlier image stays in memory with its unsaved
// change, but its file is no longer held. A later save therefore fails instead of writing to
// either path.
TEST_F(FileIO, RefusedOpenKeepsTheEarlierImageButHoldsNoFile)
{
    // The refusals differ in their box: the size rule reports to the caller's window, while a path
    // that cannot be opened reports with no owner. The locked flag tells the loop to hold the path
    // itself during the open.
    struct Case { const char* what; std::string path; const char* text; uint32_t flags; PlatWindow owner; bool locked; };
    std::string small = Rom("small.smc", 1049087, 2);
    std::string folder = dir + "/folder.smc";  // exists, but cannot be opened as a file
    ASSERT_EQ(0, mkdir(folder.c_str(), 0755));
    // Read-only by its mode, which root could write all the same.
    std::string readOnly = Rom("readonly.smc", 1049088, 2);
    ASSERT_EQ(0, chmod(readOnly.c_str(), 0444));
    // Locked by a command-line tool at work on it.
    std::string inUse = Rom("inuse.smc", 1049088, 2);
    const Case cases[] = {
        {"too small", small, kTooSmall, 0x10, kOwner, false},
        {"cannot be opened", folder, "Invalid ROM path", 0x30, nullptr, false},
        {"read-only", readOnly, "Invalid ROM path", 0x30, nullptr, false},
        {"locked by another program", inUse, "Invalid ROM path", 0x30, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string rom = Rom("a.smc", 1049088, 3);
        ASSERT_EQ(1, Open(rom));
        uint8_t* before = image;
        image[100] ^= 0x5A;  // unsaved change
        std::vector<uint8_t> inMemory(image, image + 1049088);
        PlatTestBoxes().clear();
        PlatHeldFile tool;
        if (c.locked) {
            // The hold must be in place before the open and last until it returns, otherwise this
            // case would be an ordinary ROM that loads.
            ASSERT_EQ(PLAT_HELD, PlatHoldFile(c.path.c_str(), PLAT_HOLD_WRITE, &tool));
        }

        EXPECT_EQ(0, Open(c.path));
        // Runs for the unlocked cases as well, where tool never took a hold, so releasing a
        // default-constructed PlatHeldFile has to be harmless.
        PlatReleaseFile(&tool);
        ASSERT_EQ(1u, PlatTestBoxes().size());
        EXPECT_EQ(c.text, PlatTestBoxes()[0].text);
        EXPECT_EQ("Error", PlatTestBoxes()[0].caption);
        EXPECT_EQ(c.flags, PlatTestBoxes()[0].flags);
        EXPECT_EQ(c.owner, PlatTestBoxes()[0].owner);
        EXPECT_EQ(before, image);
        EXPECT_EQ(1049088, FIOGetROMSize());
        EXPECT_EQ(inMemory, std::vector<uint8_t>(image, image + 1049088));

        // No file is held now: the save fails with both boxes and touches neither file.
        PlatTestBoxes().clear();
        EXPECT_EQ(1, FileOut(image));
        ExpectSaveFailedBoxes("6: Error code");
        EXPECT_EQ(Pattern(1049088, 3), ReadBytes(rom));
        EXPECT_EQ(Pattern(1049087, 2), ReadBytes(small));
    }
    EXPECT_EQ(Pattern(1049088, 2), ReadBytes(readOnly));
    EXPECT_EQ(Pattern(1049088, 2), ReadBytes(inUse));
}

// The ROM is held by this very process, so the refused write hold reports our own process id as
// the holder. A hold without the write flag is still granted, and the write hold succeeds once
// FIOReleaseROM has run.
TEST_F(FileIO, TheHeldRomIsLockedAgainstTheToolsUntilItIsLetGo)
{
    std::string rom = Rom("a.smc", 1049088, 4);
    ASSERT_EQ(1, Open(rom));
    PlatHeldFile tool;
    EXPECT_EQ(PLAT_HOLD_IN_USE, PlatHoldFile(rom.c_str(), PLAT_HOLD_WRITE, &tool));
    EXPECT_EQ(long(getpid()), tool.holder);
    // Reading it stays open to them.
    EXPECT_EQ(PLAT_HELD, PlatHoldFile(rom.c_str(), 0, &tool));
    PlatReleaseFile(&tool);
    FIOReleaseROM();
    EXPECT_EQ(PLAT_HELD, PlatHoldFile(rom.c_str(), PLAT_HOLD_WRITE, &tool));
    PlatReleaseFile(&tool);
}

// A save first checks whether the file at the path is still the one that was opened. If not, it
// asks: No returns 1 with no further box, and Yes returns 0 after writing the image to whatever is
// now at the path, creating the file again if it was removed.
TEST_F(FileIO, SaveAfterAnotherProgramChangedTheFileAsksAndYesWritesTheFileAtThePath)
{
    const size_t kSize = 1049088;
    const char* kQuestion =
        "a.smc was changed by another program after it was opened. Save over those changes?";
    struct Case {
        const char* what;
        int change;  // 0: renamed over (a tool's replacement), 1: written in place, 2: removed
        int answer;
    };
    const Case cases[] = {
        {"renamed over, No", 0, PLAT_IDNO},   {"renamed over, Yes", 0, PLAT_IDYES},
        {"written in place, No", 1, PLAT_IDNO}, {"written in place, Yes", 1, PLAT_IDYES},
        {"removed, No", 2, PLAT_IDNO},        {"removed, Yes", 2, PLAT_IDYES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string rom = Rom("a.smc", kSize, 6);
        ASSERT_EQ(1, Open(rom));
        image[500] ^= 0xFF;  // the window's change
        const std::vector<uint8_t> mine(image, image + kSize);
        // The other program's change, made behind the window's lock.
        std::vector<uint8_t> theirs = Pattern(kSize + 100, 7);
        if (c.change == 0) {
            ASSERT_EQ(PLAT_REPLACED, PlatReplaceFile(rom.c_str(), theirs.data(), theirs.size(), 0));
        } else if (c.change == 1) {
            // Here only byte 9 differs and the length stays the same, so comparing sizes would not
            // be enough to notice the change.
            theirs = Pattern(kSize, 6);
            theirs[9] ^= 1;
            int fd = open(rom.c_str(), O_WRONLY);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(1, pwrite(fd, &theirs[9], 1, 9));
            close(fd);
        } else {
            ASSERT_EQ(0, unlink(rom.c_str()));
        }
        PlatTestBoxes().clear();
        PlatTestQueueBoxAnswer(c.answer);
        const bool yes = c.answer == PLAT_IDYES;
        EXPECT_EQ(yes ? 0 : 1, FileOut(image));
        // A reference to the live list of boxes, so it also shows the boxes of the second save
        // after the list is cleared.
        auto& b = PlatTestBoxes();
        ASSERT_EQ(yes ? 2u : 1u, b.size());
        EXPECT_EQ(kQuestion, b[0].text);
        EXPECT_EQ("Warning", b[0].caption);
        EXPECT_EQ(0x134u, b[0].flags);  // MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2
        EXPECT_EQ(nullptr, b[0].owner);
        if (!yes) {
            // Nothing written: the file at the path is the other program's.
            if (c.change == 2)
                EXPECT_FALSE(PlatPathExists(rom.c_str()));
            else
                EXPECT_EQ(theirs, ReadBytes(rom));
            continue;
        }
        EXPECT_EQ("Save successful", b[1].text);
        EXPECT_EQ(mine, ReadBytes(rom));  // the image, and only the image
        // That file is the one held from now on: locked, and saved to without a question.
        PlatHeldFile tool;
        EXPECT_EQ(PLAT_HOLD_IN_USE, PlatHoldFile(rom.c_str(), PLAT_HOLD_WRITE, &tool));
        // Changes the image again so that the second save has something new to write. No answer is
        // queued for it, and a single success box shows that no question came up.
        image[600] ^= 0xFF;
        PlatTestBoxes().clear();
        EXPECT_EQ(0, FileOut(image));
        ASSERT_EQ(1u, b.size());
        EXPECT_EQ("Save successful", b[0].text);
        EXPECT_EQ(std::vector<uint8_t>(image, image + kSize), ReadBytes(rom));
    }
}

// Answering Yes does not override a lock. The save asks its question, fails to get the file at the
// path, and leaves the other program's bytes as they were.
TEST_F(FileIO, SaveOverALockedFileAtThePathWritesNothing)
{
    std::string rom = Rom("a.smc", 1049088, 8);
    ASSERT_EQ(1, Open(rom));
    image[7] ^= 1;
    // A tool replaced the file and holds the new one still.
    const std::vector<uint8_t> theirs = Pattern(1049088, 9);
    ASSERT_EQ(PLAT_REPLACED, PlatReplaceFile(rom.c_str(), theirs.data(), theirs.size(), 0));
    PlatHeldFile tool;
    // This hold can be granted because the window's own hold is on the file that was replaced, not
    // on the new one now at the path.
    ASSERT_EQ(PLAT_HELD, PlatHoldFile(rom.c_str(), PLAT_HOLD_WRITE, &tool));
    PlatTestBoxes().clear();
    PlatTestQueueBoxAnswer(PLAT_IDYES);
    EXPECT_EQ(1, FileOut(image));
    auto& b = PlatTestBoxes();
    ASSERT_EQ(3u, b.size());
    EXPECT_EQ("Warning", b[0].caption);
    // Removes the question box, because the helper expects the two failure boxes to be alone in
    // the list.
    b.erase(b.begin());
    ExpectSaveFailedBoxes("33: Error code");
    EXPECT_EQ(theirs, ReadBytes(rom));
    PlatReleaseFile(&tool);
}

// The hold this process already has on the file must not make its own reopen fail as if another
// program were using it. The final save shows that the file is held again afterwards.
TEST_F(FileIO, ReopeningTheHeldFileLoadsItAgain)
{
    std::string rom = Rom("a.smc", 1049088, 4);
    ASSERT_EQ(1, Open(rom));
    image[0] ^= 1;  // discarded by the reopen
    ASSERT_EQ(1, Open(rom));
    EXPECT_EQ(Pattern(1049088, 4), std::vector<uint8_t>(image, image + 1049088));
    EXPECT_EQ(0, FileOut(image));
}

// A second save that carried on from where the first one ended would lengthen the file, so the
// whole file is compared after each save.
TEST_F(FileIO, SavingTwiceWritesTheSameBytesAndKeepsTheLength)
{
    std::string rom = Rom("a.smc", 1049088 + 512, 5);
    ASSERT_EQ(1, Open(rom));
    // Touches offsets 0 to 999,000, which all lie inside the 1,049,600-byte image; the values wrap
    // around at 256.
    for (int i = 0; i < 1000; ++i) image[i * 1000] = (uint8_t)i;
    std::vector<uint8_t> want(image, image + FIOGetROMSize());
    EXPECT_EQ(0, FileOut(image));
    EXPECT_EQ(want, ReadBytes(rom));
    EXPECT_EQ(0, FileOut(image));
    EXPECT_EQ(want, ReadBytes(rom));
    auto& b = PlatTestBoxes();
    ASSERT_EQ(2u, b.size());
    for (const PlatBox& box : b) {
        EXPECT_EQ("Save successful", box.text);
        EXPECT_EQ("Save", box.caption);
        EXPECT_EQ(0x40u, box.flags);
        EXPECT_EQ(nullptr, box.owner);
    }
}

// An adopted image has no file behind it, so there is nothing to save to.
TEST_F(FileIO, SaveOfAnAdoptedImageFailsWithTheInvalidHandleCode)
{
    uint8_t* block = (uint8_t*)malloc(1049088);
    memset(block, 0xAB, 1049088);
    // Ownership of the block passes on here. The test does not free it, since the adopt call in
    // TearDown releases it.
    FIOAdoptImage(&image, block, 1049088);
    EXPECT_EQ(block, image);
    EXPECT_EQ(1049088, FIOGetROMSize());
    EXPECT_EQ(1, FileOut(image));
    ExpectSaveFailedBoxes("6: Error code");
}

TEST_F(FileIO, SetCurDirMakesTheProgramDirectoryCurrent)
{
    // SetUp already made the program directory current, so the test has to leave it first for the
    // check to mean anything.
    ASSERT_EQ(0, chdir(elsewhere.c_str()));
    EXPECT_NE(0, FIOSetCurDir());
    EXPECT_EQ(dir, FIOGetAppDir());
    EXPECT_EQ(dir, Cwd());
}

// The directory buffer takes 1,023 characters of program path; a longer path is refused
// whole rather than cut into the name of another directory.
TEST_F(FileIO, SetCurDirRefusesAProgramPathThatDoesNotFit)
{
    // A real directory whose program path is exactly 1,023 characters long.
    std::string deep = dir;
    // The program's file name, 12 characters with its slash. It needs no file on disk, because
    // only the directory part is entered.
    const std::string tail = "/TarnSamples";
    // Adds directories with names of up to 200 characters until path and tail make 1,023. From a
    // 30-character dir, deep grows to 231, 432, 633 and 834; then room is 1023 - 12 - 834 - 1 =
    // 176, which gives 1,011, and 1,011 + 12 = 1,023. The extra 1 pays for the slash.
    while (deep.size() + tail.size() < 1023) {
        size_t room = 1023 - tail.size() - deep.size() - 1;
        deep += '/';
        deep.append(room > 200 ? 200 : room, 'd');
        ASSERT_EQ(0, mkdir(deep.c_str(), 0755)) << deep.size();
    }
    ASSERT_EQ(1023u, (deep + tail).size());
    PlatTestSetModulePath((deep + tail).c_str());
    ASSERT_EQ(0, chdir(elsewhere.c_str()));
    EXPECT_NE(0, FIOSetCurDir());
    EXPECT_EQ(deep, Cwd());

    // One character more, and a path far beyond: refused, current directory unchanged.
    for (const std::string& p : {deep + "x" + tail, deep + std::string(3000, 'y') + tail}) {
        PlatTestSetModulePath(p.c_str());
        ASSERT_EQ(0, chdir(elsewhere.c_str()));
        EXPECT_EQ(0, FIOSetCurDir());
        EXPECT_EQ(elsewhere, Cwd());
        // After a refusal the stored directory is empty, so it holds neither a shortened path nor
        // the one from the earlier success.
        EXPECT_STREQ("", FIOGetAppDir());
    }
}

// Missing and empty files both give 0, so the box is the only thing that tells them apart. The
// bare names resolve because SetUp made the program directory current.
TEST_F(FileIO, GetSizeOfMissingEmptyAndFilledFiles)
{
    struct Case { const char* name; int size; bool box; };
    ASSERT_TRUE(WriteBytes(dir + "/empty.bin", {}));
    ASSERT_TRUE(WriteBytes(dir + "/some.bin", Pattern(1234, 6)));
    const Case cases[] = {{"missing.bin", 0, true}, {"empty.bin", 0, false}, {"some.bin", 1234, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlatTestBoxes().clear();
        EXPECT_EQ(c.size, FIOGetSize(c.name));
        ASSERT_EQ(c.box ? 1u : 0u, PlatTestBoxes().size());
        if (c.box) {
            const PlatBox& b = PlatTestBoxes()[0];
            EXPECT_EQ("Size check failed. Couldn't access target file", b.text);
            EXPECT_EQ("Error", b.caption);
            EXPECT_EQ(0x10u, b.flags);
            EXPECT_EQ(nullptr, b.owner);
        }
    }
}

TEST_F(FileIO, SampleReadWithoutTempBrrShowsTwoBoxesAndReturnsNull)
{
    ASSERT_EQ(0, chdir(elsewhere.c_str()));
    // A decoy in the current directory: a read relative to it would succeed and show no box.
    ASSERT_TRUE(WriteBytes(elsewhere + "/temp.brr", Pattern(90, 7)));  // not the program's
    EXPECT_EQ(nullptr, FIOSampleRead());
    auto& b = PlatTestBoxes();
    ASSERT_EQ(2u, b.size());
    EXPECT_EQ("Size check failed. Couldn't access target file", b[0].text);
    EXPECT_EQ("Sample read failed.  Couldn't access target sample.", b[1].text);
    EXPECT_EQ("Error", b[1].caption);
    EXPECT_EQ(0x10u, b[1].flags);
    EXPECT_EQ(nullptr, b[1].owner);
}

// An empty temp.brr still yields a block that is not null, so null is left to mean failure. The
// caller owns the block and releases it with free. Reading also leaves the program directory
// current.
TEST_F(FileIO, SampleReadReturnsAllOfTempBrrFromTheProgramDirectory)
{
    for (size_t size : {size_t(0), size_t(9), size_t(32482)}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(WriteBytes(dir + "/temp.brr", Pattern(size, 8)));
        ASSERT_EQ(0, chdir(elsewhere.c_str()));
        uint8_t* block = FIOSampleRead();
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(Pattern(size, 8), std::vector<uint8_t>(block, block + size));
        EXPECT_TRUE(PlatTestBoxes().empty());
        EXPECT_EQ(dir, Cwd());
        free(block);
    }
}

// 0x80000000 reads as -2,147,483,648 in a signed 32-bit size. The file exists, so the size check
// shows no box, and the refusal comes from the read step with its own text.
TEST_F(FileIO, SampleReadRefusesATempBrrWhoseSizeReadsNegative)
{
    int fd = open((dir + "/temp.brr").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    int r = ftruncate(fd, 0x80000000LL);  // sparse 2 GiB
    close(fd);
    if (r != 0) GTEST_SKIP() << "this file system holds no sparse 2 GiB file";
    EXPECT_EQ(nullptr, FIOSampleRead());
    ASSERT_EQ(1u, PlatTestBoxes().size());
    EXPECT_EQ("Sample read failed.  Couldn't read in file.", PlatTestBoxes()[0].text);
}

TEST_F(FileIO, SampleWriteReplacesTempBrrWithExactlyTheBytesGiven)
{
    std::vector<uint8_t> src = Pattern(5000, 9);
    for (uint16_t length : {uint16_t(900), uint16_t(0), uint16_t(5000)}) {
        SCOPED_TRACE(length);
        // Starts each case with 4,000 old bytes, so that lengths 900 and 0 show that the old tail
        // is cut off and 5,000 shows that the file can grow.
        ASSERT_TRUE(WriteBytes(dir + "/temp.brr", Pattern(4000, 10)));
        ASSERT_EQ(0, chdir(elsewhere.c_str()));
        EXPECT_EQ(0, FIOSampleWrite(src.data(), length));
        EXPECT_EQ(std::vector<uint8_t>(src.begin(), src.begin() + length),
                  ReadBytes(dir + "/temp.brr"));
        // The call was made from elsewhere, so a path relative to the current directory would have
        // left the file there.
        EXPECT_FALSE(Exists(elsewhere + "/temp.brr"));
        EXPECT_TRUE(PlatTestBoxes().empty());
    }
}

TEST_F(FileIO, SampleWriteThatCannotCreateTheFileShowsTheCreateBox)
{
    // A directory of that name blocks creating the file even for root, which a read-only mode
    // would not do.
    ASSERT_EQ(0, mkdir((dir + "/temp.brr").c_str(), 0755));
    uint8_t b[9] = {0};
    EXPECT_EQ(1, FIOSampleWrite(b, sizeof b));
    ASSERT_EQ(1u, PlatTestBoxes().size());
    EXPECT_EQ("Sample output failed.", PlatTestBoxes()[0].text);
    EXPECT_EQ("Couldn't create sample file.", PlatTestBoxes()[0].caption);
    EXPECT_EQ(0x10u, PlatTestBoxes()[0].flags);
    EXPECT_EQ(nullptr, PlatTestBoxes()[0].owner);
}

TEST_F(FileIO, WavChooserOpensEmptyFirstThenWithTheLastChosenPath)
{
    std::string a = dir + "/first take.wav", b = dir + "/second.wav";
    ASSERT_TRUE(WriteBytes(a, {1}));
    ASSERT_TRUE(WriteBytes(b, {2}));
    PlatTestQueueChoice(a.c_str());
    // A null entry is a cancel. The queue is used up in order: first file, cancel, second file,
    // cancel.
    PlatTestQueueChoice(nullptr);
    PlatTestQueueChoice(b.c_str());
    PlatTestQueueChoice(nullptr);
    char* p1 = FIOWavIn(kOwner);
    ASSERT_NE(nullptr, p1);
    // Has to be compared before the next successful choice, because that one overwrites the buffer
    // p1 points to. A caller that wants to keep a path must copy it.
    EXPECT_EQ(a, p1);
    EXPECT_EQ(nullptr, FIOWavIn(kOwner));
    char* p2 = FIOWavIn(kOwner);
    EXPECT_EQ(p1, p2);  // the same buffer, now holding the new choice
    EXPECT_EQ(b, p2);
    EXPECT_EQ(nullptr, FIOWavIn(kOwner));
    auto& c = PlatTestChoosers();
    ASSERT_EQ(4u, c.size());
    EXPECT_EQ("", c[0].initialName);
    EXPECT_EQ(a, c[1].initialName);
    EXPECT_EQ(a, c[2].initialName);  // a cancel keeps the last choice
    EXPECT_EQ(b, c[3].initialName);
}
