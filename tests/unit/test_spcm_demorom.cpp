// test_spcm_demorom.cpp - the demo ROM: the game's layout where the program looks, stock
// instruments that are real BRR streams, and the mkdemorom tool's output and options.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bank/SPCM.h"
#include "bank/addr.h"
#include "brr/brr.h"
#include "files/FileIO.h"
#include "platform/posix_test.h"
#include "demo/demorom.h"
#include "support/fixture.h"
#include "support/progdir.h"

namespace {

TEST(DemoRom, HoldsTheGamesLayout)
{
    const std::vector<uint8_t>& rom = DemoRom();
    // 100200h bytes: 1 MiB of ROM behind a 200h-byte header, which is why the file offsets below
    // all carry an extra 200h.
    ASSERT_EQ(rom.size(), 1049088u);
    EXPECT_EQ(AddrReadBankPointer(rom.data()), 0x8F8000u);
    const uint8_t* s = rom.data() + 0x78200;
    // Each upload block opens with a little-endian size and a target address. Here 0050h bytes go
    // to $8000: 20 directory entries of 4 bytes, so the next block header sits at 78200h + 4 + 80
    // = 78254h.
    EXPECT_EQ(std::vector<uint8_t>(s, s + 4), (std::vector<uint8_t>{0x50, 0x00, 0x00, 0x80}));
    s = rom.data() + 0x78254;
    EXPECT_EQ(std::vector<uint8_t>(s, s + 4), (std::vector<uint8_t>{0x20, 0x6F, 0x00, 0x81}));
    // The second block holds 6F20h = 28,448 bytes for $8100; a header of four zero bytes behind
    // them ends the stream.
    s = rom.data() + 0x78258 + 28448;
    EXPECT_EQ(std::vector<uint8_t>(s, s + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    // Bank $90 is vacant, and no bank is there yet.
    for (uint32_t i = 0x80200; i < 0x88200; ++i) ASSERT_EQ(rom[i], 0xFF) << std::hex << i;
    AdoptRom(rom);
    EXPECT_EQ(SPCMCheckPresence(), 0);
    FIOAdoptImage(SPCMGetPPtr(), nullptr, 0);
}

TEST(DemoRom, StockInstrumentsAreWholeBrrStreams)
{
    const std::vector<uint8_t>& rom = DemoRom();
    const uint8_t* dir = rom.data() + kStockDirOffset;
    const uint8_t* data = rom.data() + kStockDataOffset;
    int looped = 0;
    for (uint32_t n = 0; n < 20; ++n) {
        const uint16_t start = Le16(dir + 4 * n), loop = Le16(dir + 4 * n + 2);
        // The directory stores no lengths, so a sample ends where the next one starts. The last
        // has no successor: its end is 28,440 = 3160 * 9 bytes into the area, 8 bytes of padding
        // short of the block's 28,448.
        const uint16_t end = n + 1 < 20 ? Le16(dir + 4 * n + 4) : uint16_t(0x8100 + 28440);
        SCOPED_TRACE(n);
        ASSERT_GE(start, 0x8100);
        ASSERT_GT(end, start);
        ASSERT_EQ((end - start) % 9, 0);
        const uint8_t* b = data + (start - 0x8100);
        const size_t size = end - start;
        // END on the last block only; a loop points at the first block with LOOP set.
        for (size_t k = 0; k + 9 < size; k += 9) ASSERT_EQ(b[k] & 1, 0) << "block " << k / 9;
        ASSERT_EQ(b[size - 9] & 1, 1);
        long loopBlock = BrrFindLoopBlock(b, size);
        // A one-shot has its loop equal to its start and no LOOP flag. Anything else must have a
        // flagged block, and the directory must agree with it: block 2 means start + 18.
        if (loop != start || loopBlock >= 0) {
            ASSERT_GE(loopBlock, 0);
            EXPECT_EQ(loop, start + 9 * loopBlock);
            ++looped;
        }
        std::vector<int16_t> pcm = BrrDecode(b, size);
        int peak = 0;
        for (int16_t v : pcm) peak = std::max(peak, std::abs(int(v)));
        EXPECT_GT(peak, 2000) << "an instrument that is silent";
    }
    // An instrument that lost both its flag and its loop address would pass above as a one-shot;
    // comparing the count with the builder's table catches that.
    int loopedInTable = 0;
    for (const demorom::Instrument& in : demorom::kInstruments) loopedInTable += in.loop != 0;
    EXPECT_EQ(looped, loopedInTable);
}

TEST(DemoRom, BecomesABankWithEveryStockSample)
{
    PlatTestReset();
    ASSERT_FALSE(DemoRomWithBank(0x80200).empty());
    ASSERT_EQ(SPCMReadIn(nullptr), 0);
    for (int n = 0; n < 20; ++n) EXPECT_GT(SPCMGetSampleSize(n), 0) << n;
    // The fresh bank's used data ends at $F01C, while the last stream ends at $8100 + 28,440 =
    // $F018. The size runs to the used end, so 4 bytes remain after the whole blocks.
    EXPECT_EQ(SPCMGetSampleSize(19) % 9, 4) << "the last one reaches over the padding to $F01C";
    FIOAdoptImage(SPCMGetPPtr(), nullptr, 0);
    EXPECT_TRUE(PlatTestBoxes().empty());
}

#ifdef TARN_MKDEMOROM

// Arguments reach the shell as they are, so callers quote their paths. The result is the status
// from system(), good for a test against zero but not the tool's exit code as such.
int RunTool(const std::string& args)
{
    std::string cmd = std::string("'") + TARN_MKDEMOROM + "' " + args + " 2>/dev/null";
    return std::system(cmd.c_str());
}

class DemoRomTool : public testing::Test {
protected:
    void SetUp() override
    {
        dir = MakeProgramDir();
        // A fatal failure here keeps the test body from running, so no output path is built on an
        // empty directory name.
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override
    {
        RemoveTree(dir);
        PlatTestReset();
    }
    std::string dir;
};

TEST_F(DemoRomTool, WritesTheBuilderImageEveryTime)
{
    const std::string a = dir + "/a.smc", b = dir + "/b.smc";
    ASSERT_EQ(RunTool("'" + a + "'"), 0);
    ASSERT_EQ(RunTool("--no-bank '" + b + "'"), 0);
    EXPECT_TRUE(ReadBytes(a) == DemoRom());
    EXPECT_TRUE(ReadBytes(b) == DemoRom());
}

TEST_F(DemoRomTool, BuildsTheBankAndOtherSizes)
{
    const std::string a = dir + "/bank.smc", b = dir + "/big.smc";
    ASSERT_EQ(RunTool("--bank 80200 '" + a + "'"), 0);
    EXPECT_TRUE(ReadBytes(a) == DemoRomWithBank(0x80200));
    // The bank fills the last 8000h bytes of the enlarged image: 100200h + 8000h = 108200h. Its
    // pointer names offset 100208h, 8 bytes into the bank, which is $A0:8008.
    ASSERT_EQ(RunTool("--size 0x108200 --bank 0x100200 '" + b + "'"), 0);
    std::vector<uint8_t> big = ReadBytes(b);
    ASSERT_EQ(big.size(), 0x108200u);
    EXPECT_EQ(memcmp(big.data() + 0x100200 + 0x7FF8, "pelvanox", 8), 0);
    EXPECT_EQ(AddrReadBankPointer(big.data()), 0xA08008u);
    FIOAdoptImage(SPCMGetPPtr(), nullptr, 0);
}

TEST_F(DemoRomTool, RefusesBadOptionsAndWritesNothing)
{
    // 80300h is off the 200h + k * 8000h grid; 100200h is on it but starts where the default image
    // ends.
    const char* bad[] = {"--bank 80300", "--bank 0", "--bank zz", "--bank 100200", "--size -5",
                         "--size 12abc", "--frobnicate"};
    for (const char* args : bad) {
        const std::string out = dir + "/x.smc";
        EXPECT_NE(RunTool(std::string(args) + " '" + out + "'"), 0) << args;
        EXPECT_FALSE(Exists(out)) << args;
    }
    EXPECT_NE(RunTool(""), 0);
}

#endif

}  // namespace
