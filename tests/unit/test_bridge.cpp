// test_bridge.cpp - the encoder bridge with the real snesbrr tool in a throw-away program
// directory: parameters, the free-space check, previews, and failed runs that change nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bank/SPCM.h"
#include "brr/exitcodes.h"
#include "encoder/snesbrr.h"
#include "files/FileIO.h"
#include "platform/posix_test.h"
#include "support/progdir.h"

// A made-up window value, used only to be compared with the owner that each recorded box reports.
static PlatWindow const kOwner = (PlatWindow)0x4321;
static const int kRomSize = 0x100200;
static const int kBankOffset = 0x80200;

static std::vector<int16_t> Tone(int n, double step)
{
    // step is the phase advance in radians per sample, so 0.07 gives a period of about 90 samples
    // and 0.31 one of about 20. The peak of 12000 stays well inside 16 bits.
    std::vector<int16_t> s((size_t)n);
    for (int i = 0; i < n; ++i) s[(size_t)i] = (int16_t)(12000 * std::sin(i * step));
    return s;
}

// Gives each test its own program directory with the real tool linked in, a blank ROM holding an
// empty bank, and no recorded boxes. The tests then check the bridge by its return values, the
// files it leaves and what the test platform recorded.
class Bridge : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef TARN_SNESBRR
        // A skip here leaves out the test body, but TearDown still runs, with dir empty;
        // RemoveTree returns at once for an empty name.
        GTEST_SKIP() << "the snesbrr tool is not part of this build";
#else
        PlatTestReset();
        dir = MakeProgramDir();
        ASSERT_FALSE(dir.empty());
        tool = dir + "/snesbrr.exe";
        ASSERT_EQ(0, symlink(TARN_SNESBRR, tool.c_str()));
        ASSERT_NE(0, FIOSetCurDir());
        tone = dir + "/tone.wav";
        other = dir + "/other.wav";
        // The two recordings differ in length and pitch, so the encoding of one cannot pass for
        // that of the other.
        ASSERT_TRUE(WriteWav(tone, Tone(1000, 0.07)));
        ASSERT_TRUE(WriteWav(other, Tone(3000, 0.31)));
        // A blank ROM with a fresh bank: 4,038 bytes free, every slot unused.
        uint8_t* rom = (uint8_t*)calloc(kRomSize, 1);
        ASSERT_NE(nullptr, rom);
        FIOAdoptImage(SPCMGetPPtr(), rom, kRomSize);
        // The image has to be in place before the bank is set up in it, and the bank before it is
        // read in. Success is 1 from SPCMSetupROM but 0 from SPCMReadIn.
        ASSERT_EQ(1, SPCMSetupROM(kBankOffset));
        ASSERT_EQ(0, SPCMReadIn(nullptr));
        ASSERT_EQ(kFreshFree, SPCMGetFree());
        // ExpectOneErrorBox wants exactly one box, so anything shown during the setup must not
        // count.
        PlatTestBoxes().clear();
#endif
    }
    void TearDown() override
    {
        // Leaves the directory before it is deleted, so the process is not left standing in a
        // removed folder. A failure is only recorded, so the cleanup below still runs.
        if (chdir("/") != 0) ADD_FAILURE();
        RemoveTree(dir);
        PlatTestReset();
    }
    std::vector<uint8_t> Spc() { return std::vector<uint8_t>(SPCMGetSPCPtr(), SPCMGetSPCPtr() + 0x8000); }
    std::vector<uint8_t> Slot(int slot)
    {
        // A slot's start is an audio RAM address and the image begins at $8000: a start of $8400
        // is byte 0x400 of the image. Call this only for a slot in use; an unused one has start 0,
        // which would point before the image.
        const uint8_t* p = SPCMGetSPCPtr() + (SPCMFetchStart(slot) - 0x8000);
        return std::vector<uint8_t>(p, p + SPCMGetSampleSize(slot));
    }
    void ExpectOneErrorBox(const std::string& text, PlatWindow owner)
    {
        auto& b = PlatTestBoxes();
        // The count is checked first because the lines below read b[0]. A failed ASSERT leaves
        // only this helper; the calling test goes on.
        ASSERT_EQ(1u, b.size()) << (b.empty() ? "" : b[0].text);
        EXPECT_EQ(text, b[0].text);
        EXPECT_EQ("Error", b[0].caption);
        EXPECT_EQ(0x10u, b[0].flags);
        EXPECT_EQ(owner, b[0].owner);
    }

    std::string dir, tool, tone, other;
};

TEST_F(Bridge, EncodeParametersQuoteThePathAndAddTheLoopOnlyWhenSet)
{
    // Loop lengths of whole 16-sample blocks keep each encoding small enough for the bank.
    struct Case { const char* name; int samples; int loop; const char* tail; };
    // With loops, 993 - 1 = 992 samples are 62 blocks and 997 - 37 = 960 are 60. A 1000-sample
    // file looped at 37 would have an odd body of 963 samples, laid out 16 times: 963 blocks or
    // 8,667 bytes, more than the bank holds.
    const Case cases[] = {
        {"tone.wav", 1000, 0, "\" -e temp.brr"},
        {"tone.wav", 993, 1, "\" -e -l 1 temp.brr"},
        {"a take with blanks.wav", 1000, 0, "\" -e temp.brr"},
        {"a take with blanks.wav", 997, 37, "\" -e -l 37 temp.brr"},
        // The native tool gets a vector, so even a quote stays inside the one parameter.
        {"say \"hi\" -l 9.wav", 1000, 0, "\" -e temp.brr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(c.loop);
        std::string path = dir + "/" + c.name;
        ASSERT_TRUE(WriteWav(path, Tone(c.samples, 0.07)));
        PlatTestRuns().clear();
        ASSERT_EQ(0, chdir("/"));  // the bridge itself goes back to the program directory

        // Both calls run the tool, which is why two runs are expected below, with the same
        // parameters.
        int size = BRREncSize(path.c_str(), kOwner, c.loop);
        uint8_t* block = BRREncode(path.c_str(), kOwner, c.loop);
        ASSERT_NE(nullptr, block);
        EXPECT_GT(size, 0);
        EXPECT_EQ(size, FIOGetSize("temp.brr"));
        EXPECT_EQ(0, memcmp(block, ReadBytes(dir + "/temp.brr").data(), (size_t)size));
        free(block);
        EXPECT_TRUE(PlatTestBoxes().empty());

        // The vector holds the bare path while the parameter text has it in quotes. Loop 37 gives
        // path, -e, -l, 37, temp.brr.
        std::vector<std::string> argv = {path, "-e"};
        if (c.loop) argv.insert(argv.end(), {"-l", std::to_string(c.loop)});
        argv.push_back("temp.brr");
        auto& runs = PlatTestRuns();
        ASSERT_EQ(2u, runs.size());
        for (const PlatRun& r : runs) {
            EXPECT_EQ("snesbrr.exe", r.tool);
            EXPECT_EQ("\"" + path + c.tail, r.params);
            EXPECT_EQ(argv, r.argv);
        }
    }
}

TEST_F(Bridge, EncodeAcceptsASampleAsLargeAsTheFreeSpaceAndRefusesOneByteMore)
{
    // The size is measured rather than written down, so the test meets the exact limit whatever
    // the encoder produces.
    int size = BRREncSize(tone.c_str(), kOwner, 0);
    ASSERT_GT(size, 0);
    ASSERT_LT(size, kFreshFree);
    std::vector<uint8_t> filler(kFreshFree, 0);
    ASSERT_EQ(0, SPCMInsertBytes(0, filler.data(), (uint32_t)(kFreshFree - size), 0));
    ASSERT_EQ(size, SPCMGetFree());

    uint8_t* block = BRREncode(tone.c_str(), kOwner, 0);
    EXPECT_NE(nullptr, block);
    free(block);
    EXPECT_TRUE(PlatTestBoxes().empty());

    // One byte in another slot brings the free space from size to size - 1, the smallest shortfall
    // there can be.
    ASSERT_EQ(0, SPCMInsertBytes(1, filler.data(), 1, 0));
    EXPECT_EQ(nullptr, BRREncode(tone.c_str(), kOwner, 0));
    ExpectOneErrorBox("Input sample too large.\nSize: " + std::to_string(size) +
                          " bytes\nFree: " + std::to_string(size - 1) + " bytes",
                      kOwner);
}

TEST_F(Bridge, PreviewDecodesExactlyTheSlotsBytesAtThePitchAndPlaysTheResult)
{
    // SPCMInsertSample takes no path; the queued one answers its file choice. Slot 5 is filled
    // last, so temp.brr then holds the wrong sample for a preview of slot 2.
    PlatTestQueueChoice(other.c_str());
    ASSERT_EQ(0, SPCMInsertSample(2, kOwner));
    PlatTestQueueChoice(tone.c_str());
    ASSERT_EQ(0, SPCMInsertSample(5, kOwner));
    std::vector<uint8_t> bytes = Slot(2);  // not the sample encoded last
    ASSERT_FALSE(bytes.empty());

    // What the tool makes of these bytes when asked directly, in a directory of its own.
    std::string check = dir + "/check";
    ASSERT_EQ(0, mkdir(check.c_str(), 0755));
    ASSERT_EQ(0, symlink(TARN_SNESBRR, (check + "/snesbrr.exe").c_str()));
    ASSERT_TRUE(WriteBytes(check + "/temp.brr", bytes));

    struct Case { uint16_t pitch; const char* text; };
    // The pitch is passed in lower-case hex without leading zeros: 0x0ABC becomes "abc".
    const Case cases[] = {{0x1000, "1000"}, {0x3FFF, "3fff"}, {0x0ABC, "abc"}, {0, "0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(0, chdir(check.c_str()));
        const char* argv[] = {"temp.brr", "-d", "-p", c.text, "temp.wav", nullptr};
        // Starts at a value other than 0, so a code that was never filled in cannot look like
        // success.
        uint32_t code = 99;
        ASSERT_EQ(PLAT_RUN_OK, PlatRunHidden("snesbrr.exe", "", argv, &code));
        ASSERT_EQ(0u, code);
        std::vector<uint8_t> expected = ReadBytes(check + "/temp.wav");
        ASSERT_GT(expected.size(), 44u);

        // If the preview left this file alone, the comparison with the expected WAV would fail.
        ASSERT_TRUE(WriteBytes(dir + "/temp.wav", {'s', 't', 'a', 'l', 'e'}));
        PlatTestRuns().clear();
        PlatTestSounds().clear();
        SPCMPlay(2, c.pitch);
        EXPECT_TRUE(PlatTestBoxes().empty());
        EXPECT_EQ(bytes, ReadBytes(dir + "/temp.brr"));
        EXPECT_EQ(expected, ReadBytes(dir + "/temp.wav"));
        ASSERT_EQ(1u, PlatTestRuns().size());
        EXPECT_EQ(std::string("temp.brr -d -p ") + c.text + " temp.wav", PlatTestRuns()[0].params);
        // The first five entries, without the closing null pointer.
        EXPECT_EQ(std::vector<std::string>(argv, argv + 5), PlatTestRuns()[0].argv);
        EXPECT_EQ(std::vector<std::string>{"temp.wav"}, PlatTestSounds());
    }
}

// Before each case temp.brr holds a good earlier encoding; a failed run must neither hand it
// back nor change the bank, and says what failed in one box.
TEST_F(Bridge, FailedEncoderRunsChangeNothingAndNeverReuseTheEarlierOutput)
{
    std::string garbage = dir + "/garbage.wav";
    ASSERT_TRUE(WriteBytes(garbage, Pattern(3000, 1)));
    std::string failed = "snesbrr.exe failed (exit code ";
    struct Case { const char* what; std::string wav; int loop; enum { kAsIs, kNoTool, kOutputStuck } setup; std::string box; };
    const Case cases[] = {
        {"unreadable WAV", garbage, 0, Case::kAsIs, failed + "3): " + SnesbrrExitText(3) + "."},
        {"missing WAV", dir + "/missing.wav", 0, Case::kAsIs, failed + "2): " + SnesbrrExitText(2) + "."},
        {"loop past the end", tone, 5000, Case::kAsIs, failed + "4): " + SnesbrrExitText(4) + "."},
        {"missing tool", tone, 0, Case::kNoTool, "snesbrr.exe could not be started."},
        {"old output cannot be removed", tone, 0, Case::kOutputStuck,
         "The old temp.brr could not be removed (error 5), so snesbrr.exe was not run."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An earlier case may have removed the link, and symlink fails on a name that exists, so
        // each case starts with a new one.
        if (Exists(tool)) {
            ASSERT_EQ(0, unlink(tool.c_str()));
        }
        ASSERT_EQ(0, symlink(TARN_SNESBRR, tool.c_str()));
        // Clears the directory the stuck-output case makes. On a plain file or a missing name
        // rmdir fails and changes nothing, so its result is ignored.
        rmdir((dir + "/temp.brr").c_str());
        ASSERT_GT(BRREncSize(other.c_str(), kOwner, 0), 0);  // the earlier encoding
        if (c.setup == Case::kNoTool) {
            ASSERT_EQ(0, unlink(tool.c_str()));
        }
        if (c.setup == Case::kOutputStuck) {
            ASSERT_EQ(0, unlink((dir + "/temp.brr").c_str()));
            ASSERT_EQ(0, mkdir((dir + "/temp.brr").c_str(), 0755));
        }
        std::vector<uint8_t> spc = Spc();
        int freeBefore = SPCMGetFree();

        PlatTestBoxes().clear();
        // The last argument is the loop start in bytes, rounded up to whole 9-byte blocks: 5000
        // gives 5015 >> 4 = 313 blocks, or 2817 bytes, and 0 stays 0.
        EXPECT_EQ(1, SPCMInsertLP(c.wav.c_str(), kOwner, 7, c.loop, (uint32_t)((c.loop + 15) >> 4) * 9));
        ExpectOneErrorBox(c.box, kOwner);
        EXPECT_EQ(spc, Spc());
        EXPECT_EQ(freeBefore, SPCMGetFree());
        EXPECT_EQ(0, SPCMFetchStart(7));

        PlatTestBoxes().clear();
        // The size query must fail in the same way: 0 and the same single box.
        EXPECT_EQ(0, BRREncSize(c.wav.c_str(), kOwner, c.loop));
        ExpectOneErrorBox(c.box, kOwner);
        // In the stuck case the name still belongs to the directory made above.
        if (c.setup != Case::kOutputStuck) {
            EXPECT_FALSE(Exists(dir + "/temp.brr"));
        }
    }
}

TEST_F(Bridge, PreviewWithAFailedDecoderShowsOneBoxAndPlaysNothing)
{
    PlatTestQueueChoice(tone.c_str());
    ASSERT_EQ(0, SPCMInsertSample(0, kOwner));
    ASSERT_TRUE(WriteBytes(dir + "/temp.wav", {'o', 'l', 'd'}));
    ASSERT_EQ(0, unlink(tool.c_str()));
    PlatTestSounds().clear();
    SPCMPlay(0, 0x1000);
    ExpectOneErrorBox("snesbrr.exe could not be started.", nullptr);
    EXPECT_TRUE(PlatTestSounds().empty());
    // The old WAV must be gone even though the decoder never started, so nothing can play it by
    // mistake.
    EXPECT_FALSE(Exists(dir + "/temp.wav"));
    EXPECT_EQ(Slot(0), ReadBytes(dir + "/temp.brr"));
}

TEST_F(Bridge, PreviewWhoseSampleCannotBeWrittenRunsNothingAndPlaysNothing)
{
    PlatTestQueueChoice(tone.c_str());
    ASSERT_EQ(0, SPCMInsertSample(0, kOwner));
    // A directory named temp.brr cannot be created as a file.
    ASSERT_EQ(0, unlink((dir + "/temp.brr").c_str()));
    ASSERT_EQ(0, mkdir((dir + "/temp.brr").c_str(), 0755));
    PlatTestBoxes().clear();
    PlatTestRuns().clear();
    PlatTestSounds().clear();
    SPCMPlay(0, 0x1000);
    // Checked by hand because this box has its own caption, while ExpectOneErrorBox expects
    // "Error".
    ASSERT_EQ(1u, PlatTestBoxes().size());
    EXPECT_EQ("Sample output failed.", PlatTestBoxes()[0].text);
    EXPECT_EQ("Couldn't create sample file.", PlatTestBoxes()[0].caption);
    EXPECT_TRUE(PlatTestRuns().empty());
    EXPECT_TRUE(PlatTestSounds().empty());
}

TEST_F(Bridge, PreviewOfASlotOutsideAudioRamShowsABoxAndRunsNothing)
{
    // The pointer leads to the live bank, so these writes change what SPCMPlay reads. The start is
    // stored low byte first.
    uint8_t* spc = SPCMGetSPCPtr();
    spc[0] = 0x00;  // slot 0 starts at $0100, below the image of $8000-$FFFF
    spc[1] = 0x01;
    SPCMPlay(0, 0x1000);
    ExpectOneErrorBox("The sample of slot 0 lies outside audio RAM.", nullptr);
    EXPECT_TRUE(PlatTestRuns().empty());
    EXPECT_TRUE(PlatTestSounds().empty());
}
