// test_spcm_insert.cpp - inserting WAV files as samples through the real snesbrr tool: where
// they land, their loops, the free space, and the refusals that leave the bank untouched.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bank/SPCM.h"
#include "files/FileIO.h"
#include "platform/posix_test.h"
#include "support/fixture.h"
#include "support/progdir.h"

#ifdef TARN_SNESBRR

namespace {

// Loads a demo ROM with a sample bank, runs WAV files through the SPCM insert calls and compares
// the bank's memory with the file the encoder left behind. The fixture builds a program directory
// with the tool and the input files, then reads the bank in; a test either queues a chooser answer
// or passes a path directly. The bank and the platform's test records outlive a single call, so
// the fixture resets them around each test and the refusal loop does so between its cases. The
// tests need TARN_SNESBRR, which gives LinkTool the encoder to link.
constexpr uint32_t kBank = 0x80200;
// The SPC buffer starts at address 0x8000, so address a is at index a - 0x8000. A fresh bank has
// 4038 bytes free from here: 0xF01C + 4038 = 0xFFE2, the first address past the sample area.
constexpr uint16_t kFreshEnd = 0xF01C;
// An arbitrary handle, recognisable when the chooser's record is checked for its owner.
PlatWindow const kOwner = (PlatWindow)0x4711;

std::vector<int16_t> Sine(uint32_t count, double freq)
{
    std::vector<int16_t> s(count);
    for (uint32_t i = 0; i < count; ++i)
        s[i] = int16_t(std::lround(9000.0 * std::sin(2 * 3.14159265358979 * freq * i / 32000.0)));
    return s;
}

class Insert : public testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without the tool or
    // with an unread bank.
    void SetUp() override
    {
        PlatTestReset();
        dir = MakeProgramDir();
        ASSERT_FALSE(dir.empty());
        ASSERT_TRUE(LinkTool(dir, TARN_SNESBRR));
        wav = dir + "/tone.wav";
        ASSERT_TRUE(WriteWav(wav, Sine(1000, 440.0)));  // 65 blocks: 585 bytes unlooped
        ASSERT_TRUE(WriteBytes(dir + "/noise.wav", Pattern(300, 7)));
        ASSERT_FALSE(DemoRomWithBank(kBank).empty());
        ASSERT_EQ(SPCMReadIn(kOwner), 0);
    }
    void TearDown() override
    {
        // Replaces the image with none, so the next test cannot start on this test's ROM.
        FIOAdoptImage(SPCMGetPPtr(), nullptr, 0);
        RemoveTree(dir);
        PlatTestReset();
    }
    // Returns a copy, which a later state of the live 32 KB buffer can be compared with.
    std::vector<uint8_t> Spc() const
    {
        return std::vector<uint8_t>(SPCMGetSPCPtr(), SPCMGetSPCPtr() + 0x8000);
    }
    // The tool gets the relative name temp.brr, and its output remains in the program directory
    // after an insertion.
    std::vector<uint8_t> TempBrr() const { return ReadBytes(dir + "/temp.brr"); }
    // Fills the bank with filler bytes until only free bytes are left.
    void LeaveFree(int free)
    {
        // Slot 63 takes the filler, so tests that use this must insert into another slot. With
        // 4038 bytes free, LeaveFree(585) inserts 3453.
        std::vector<uint8_t> filler(size_t(SPCMGetFree() - free), 0x33);
        ASSERT_EQ(SPCMInsertBytes(63, filler.data(), uint32_t(filler.size()), 0), 0);
        ASSERT_EQ(SPCMGetFree(), free);
    }
    std::string dir, wav;
};

TEST_F(Insert, UnloopedSampleLandsAtTheEndOfTheUsedData)
{
    PlatTestQueueChoice(wav.c_str());
    ASSERT_EQ(SPCMInsertSample(25, kOwner), 0);
    std::vector<uint8_t> brr = TempBrr();
    ASSERT_EQ(brr.size(), 585u);
    EXPECT_EQ(SPCMFetchStart(25), kFreshEnd);
    // Without a loop the directory's loop address equals the start address.
    EXPECT_EQ(SPCMFetchLoop(25), kFreshEnd);
    EXPECT_EQ(SPCMGetSampleSize(25), 585);
    EXPECT_EQ(SPCMGetFree(), 4038 - 585);
    EXPECT_EQ(memcmp(SPCMGetSPCPtr() + (kFreshEnd - 0x8000), brr.data(), brr.size()), 0);
    ASSERT_EQ(PlatTestRuns().size(), 1u);
    EXPECT_EQ(PlatTestRuns()[0].argv, (std::vector<std::string>{wav, "-e", "temp.brr"}));
    ASSERT_EQ(PlatTestChoosers().size(), 1u);
    EXPECT_EQ(PlatTestChoosers()[0].owner, kOwner);
    EXPECT_TRUE(PlatTestBoxes().empty());
}

TEST_F(Insert, LoopedSamplesLieBackToBackWithTheirLoops)
{
    struct LoopCase { int slot; int loopSample; uint32_t loopOffset; };
    // 1,024 samples: loops at whole blocks keep the body whole, so each stays small.
    const std::string looped = dir + "/looped.wav";
    ASSERT_TRUE(WriteWav(looped, Sine(1024, 250.0)));
    // The loop address follows the byte offset, not the sample number. Sample 96 is 6 blocks of 16
    // in, and 6 * 9 = 54 bytes; slot 31 passes offset 0, so its loop is its start.
    const LoopCase cases[] = {{30, 96, 54}, {31, 16, 0}, {32, 32, 18}};
    uint16_t at = kFreshEnd;
    int free = 4038;
    for (const LoopCase& c : cases) {
        ASSERT_EQ(SPCMInsertLP(looped.c_str(), kOwner, c.slot, c.loopSample, c.loopOffset), 0);
        std::vector<uint8_t> brr = TempBrr();
        ASSERT_FALSE(brr.empty());
        EXPECT_EQ(SPCMFetchStart(c.slot), at);
        EXPECT_EQ(SPCMFetchLoop(c.slot), uint16_t(at + c.loopOffset));
        EXPECT_EQ(memcmp(SPCMGetSPCPtr() + (at - 0x8000), brr.data(), brr.size()), 0);
        free -= int(brr.size());
        EXPECT_EQ(SPCMGetFree(), free);
        at = uint16_t(at + brr.size());
        EXPECT_EQ(SPCMGetSampleSize(c.slot), int(brr.size()));
    }
    // Each earlier sample's size is exactly its encoded length, with the next one behind it.
    EXPECT_EQ(SPCMFetchStart(31), SPCMFetchStart(30) + SPCMGetSampleSize(30));
    ASSERT_EQ(PlatTestRuns().size(), 3u);
    EXPECT_EQ(PlatTestRuns()[0].argv,
              (std::vector<std::string>{looped, "-e", "-l", "96", "temp.brr"}));
    EXPECT_TRUE(PlatTestChoosers().empty());
}

TEST_F(Insert, SampleExactlyAsLargeAsTheFreeSpaceFillsTheArea)
{
    LeaveFree(585);
    PlatTestQueueChoice(wav.c_str());
    ASSERT_EQ(SPCMInsertSample(40, kOwner), 0);
    EXPECT_EQ(SPCMGetFree(), 0);
    // The sample must end right at the area's end, 0xFFE2, so its last byte is at 0xFFE1, index
    // 0x7FE1 of the buffer.
    EXPECT_EQ(SPCMFetchStart(40), 0xFFE2 - 585);
    EXPECT_EQ(SPCMGetSampleSize(40), 585);
    std::vector<uint8_t> brr = TempBrr();
    EXPECT_EQ(SPCMGetSPCPtr()[0x7FE1], brr.back());
}

TEST_F(Insert, RefusalsLeaveTheBankUntouched)
{
    // A free value of 4038 means the fresh bank without filler. The box text is only a part to
    // search for, and is null where no message may appear.
    struct RefusalCase {
        const char* what;
        int free;
        bool cancel;
        int failRuns;
        const char* file;
        const char* box;
    };
    const RefusalCase cases[] = {
        {"chooser cancelled", 4038, true, 0, "tone.wav", nullptr},
        {"one byte too large", 584, false, 0, "tone.wav",
         "Input sample too large.\nSize: 585 bytes\nFree: 584 bytes"},
        {"tool does not start", 4038, false, 1, "tone.wav", "could not be started"},
        {"not a WAV file", 4038, false, 0, "noise.wav", "failed (exit code"},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new image, because the filler of an earlier case would still
        // occupy slot 63.
        ASSERT_FALSE(DemoRomWithBank(kBank).empty());
        ASSERT_EQ(SPCMReadIn(kOwner), 0);
        if (c.free != 4038) LeaveFree(c.free);
        // The reset comes after the bank is prepared and before anything is queued, so the counts
        // below cover this case alone. The module path is then pointed at the program directory
        // again.
        PlatTestReset();
        PlatTestSetModulePath((dir + "/TarnSamples").c_str());
        const std::string path = dir + "/" + c.file;
        if (!c.cancel) PlatTestQueueChoice(path.c_str());
        if (c.failRuns) PlatTestFailNextRuns(c.failRuns);
        // Taken after LeaveFree, so the filler counts as part of the state that must survive.
        const std::vector<uint8_t> before = Spc();
        const int free = SPCMGetFree();
        EXPECT_EQ(SPCMInsertSample(12, kOwner), 1);
        EXPECT_EQ(Spc(), before);
        EXPECT_EQ(SPCMGetFree(), free);
        if (c.cancel) {
            // Cancelling is not an error: the call still returns 1, but no tool runs and no
            // message appears.
            EXPECT_TRUE(PlatTestRuns().empty());
            EXPECT_TRUE(PlatTestBoxes().empty());
        } else {
            ASSERT_EQ(PlatTestBoxes().size(), 1u);
            EXPECT_NE(PlatTestBoxes()[0].text.find(c.box), std::string::npos)
                << PlatTestBoxes()[0].text;
            EXPECT_EQ(PlatTestBoxes()[0].caption, "Error");
        }
        // The looped entry refuses the same way.
        PlatTestBoxes().clear();
        // The first call used up the planned failure, so it is planned again for the second.
        if (c.failRuns) PlatTestFailNextRuns(c.failRuns);
        // SPCMInsertLP gets its path from the caller and opens no chooser, so there is nothing to
        // cancel.
        if (!c.cancel) {
            EXPECT_EQ(SPCMInsertLP(path.c_str(), kOwner, 12, 100, 63), 1);
            EXPECT_EQ(Spc(), before);
            EXPECT_EQ(SPCMGetFree(), free);
        }
    }
}

}  // namespace

#endif
