// test_brrfile.cpp - the checks of a .brr file before its stream is stored: a table of bad
// files (each fault, with the block it names), files that pass, and the warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bank/brrfile.h"
#include "brr/brr.h"

namespace {

// A block with header byte h (shift, filter, LOOP, END) and every data byte d.
std::vector<uint8_t> Block(uint8_t h, uint8_t d = 0x11)
{
    // A BRR block is one header byte and eight data bytes holding two 4-bit samples each, hence
    // nine. The fill also puts d in the header's place, so b[0] has to be set after it.
    std::vector<uint8_t> b(9, d);
    b[0] = h;
    return b;
}

// The blocks in order, behind a 2-byte loop header when header >= 0.
std::vector<uint8_t> File(std::initializer_list<std::vector<uint8_t>> blocks, long header = -1)
{
    std::vector<uint8_t> f;
    // The header is a byte offset, low byte first: 10 becomes 0A 00. Zero is a real header that
    // names the stream's start, so the absence of one is marked by a negative number instead.
    if (header >= 0) f = {uint8_t(header), uint8_t(header >> 8)};
    for (const std::vector<uint8_t>& b : blocks) f.insert(f.end(), b.begin(), b.end());
    return f;
}

// The high nibble 4 is the shift, and filter 0 leaves bits 2 and 3 clear. Bit 0 is END and bit 1
// is LOOP, so 41h ends a stream, 42h has LOOP alone and 43h ends a looped one.
const std::vector<uint8_t> kPlain = Block(0x40), kEnd = Block(0x41), kLoop = Block(0x42),
                           kLoopEnd = Block(0x43);

struct BadCase {
    const char* name;
    std::vector<uint8_t> file;
    // The loop as the caller gives it, counted in blocks, or -1 when none is given and a loop can
    // come from the file's own header alone.
    long loopBlock;
    BrrFileFault fault;
    long block;          // the block the fault names, -1 for none
    const char* phrase;  // in the refusal
};

TEST(BrrFileCheck, RefusesEachFaultNamingTheBlock)
{
    // Header offsets are bytes and faults are blocks: 27 / 9 is block 3, one past the last of
    // three, while 10 lies one byte into block 1 and so breaks the alignment. With no loop given,
    // a LOOP flag on the last block is the fault, and the block named is that last one.
    const BadCase kCases[] = {
        {"empty", {}, -1, kBrrFileLength, -1, "no BRR block"},
        {"header alone", {0, 0}, -1, kBrrFileLength, -1, "no BRR block"},
        {"odd length", std::vector<uint8_t>(13, 0x41), -1, kBrrFileLength, -1, "13 bytes"},
        {"9k + 1", std::vector<uint8_t>(19, 0x41), -1, kBrrFileLength, -1, "neither 9k + 2"},
        {"no END", File({kPlain, kPlain, kPlain}), -1, kBrrFileNoEnd, 2, "block 2 of 3"},
        {"no END, header", File({kPlain}, 0), -1, kBrrFileNoEnd, 0, "block 0 of 1"},
        {"END early", File({kPlain, kEnd, kEnd}), -1, kBrrFileEarlyEnd, 1, "Block 1 of 3"},
        {"END + LOOP early", File({kLoopEnd, kPlain, kEnd}), -1, kBrrFileEarlyEnd, 0, "Block 0"},
        {"LOOP, no loop", File({kPlain, kLoop, kLoopEnd}), -1, kBrrFileLoopUnasked, 2,
         "--loop-block"},
        {"loop, no LOOP", File({kPlain, kPlain, kEnd}), 1, kBrrFileLoopNotSet, 2, "block 2"},
        {"loop, no LOOP, header", File({kPlain, kPlain, kEnd}, 9), -1, kBrrFileLoopNotSet, 2,
         "no LOOP flag"},
        {"loop past the end", File({kLoop, kLoop, kLoopEnd}), 3, kBrrFileLoopOutside, 3,
         "block 3"},
        {"loop far past the end", File({kLoopEnd}), 0x7FFFFFFF, kBrrFileLoopOutside, 0x7FFFFFFF,
         "outside"},
        {"header past the end", File({kLoop, kLoop, kLoopEnd}, 27), -1, kBrrFileLoopOutside, 3,
         "3 blocks"},
        {"header mid-block", File({kLoop, kLoop, kLoopEnd}, 10), -1, kBrrFileLoopAlign, 1,
         "offset 10 bytes"},
        {"header and a loop block", File({kLoopEnd}, 0), 0, kBrrFileLoopTwice, 0, "header"},
    };
    for (const BadCase& c : kCases) {
        SCOPED_TRACE(c.name);
        BrrFileInfo info;
        // The result and info.fault have to agree, because the text below is built from info alone
        // and would otherwise describe another fault than the one returned.
        EXPECT_EQ(c.fault, BrrFileCheck(c.file.data(), c.file.size(), c.loopBlock, &info));
        EXPECT_EQ(c.fault, info.fault);
        EXPECT_EQ(c.block, info.faultBlock);
        char text[300];
        BrrFileFaultText(info, text, sizeof text);
        EXPECT_NE(std::string::npos, std::string(text).find(c.phrase)) << text;
        char warn[300];
        // A refused file yields no warnings, so a caller that prints both shows the refusal by
        // itself.
        EXPECT_EQ(0, BrrFileWarnings(info, warn, sizeof warn));
    }
}

struct GoodCase {
    const char* name;
    std::vector<uint8_t> file;
    long loopBlock;
    bool header;
    // In bytes from the start of the stream, not of the file, so a 2-byte header does not shift
    // it; -1 means the stream does not loop. Header 0 gives -1 or 0 depending on the last block's
    // LOOP flag.
    long loopOffset;
};

TEST(BrrFileCheck, FindsTheStreamAndItsLoop)
{
    const GoodCase kCases[] = {
        {"raw, unlooped", File({kPlain, kEnd}), -1, false, -1},
        {"raw, one block", File({kEnd}), -1, false, -1},
        {"raw, looped", File({kPlain, kLoop, kLoopEnd}), 1, false, 9},
        {"raw, looped at its start", File({kLoop, kLoopEnd}), 0, false, 0},
        {"header 0, unlooped", File({kPlain, kEnd}, 0), -1, true, -1},
        {"header 0, looped at the start", File({kLoop, kLoopEnd}, 0), -1, true, 0},
        {"header 18, looped", File({kPlain, kPlain, kLoopEnd}, 18), -1, true, 18},
        // LOOP on a block without END is ignored by the console; only the last one counts.
        {"LOOP before the loop block", File({kLoop, kPlain, kLoopEnd}, 9), -1, true, 9},
    };
    for (const GoodCase& c : kCases) {
        SCOPED_TRACE(c.name);
        BrrFileInfo info;
        ASSERT_EQ(kBrrFileOk, BrrFileCheck(c.file.data(), c.file.size(), c.loopBlock, &info));
        EXPECT_EQ(c.header, info.header);
        EXPECT_EQ(c.header ? 2u : 0u, info.streamAt);
        // Whatever follows the header is the stream: three blocks behind a header make a 29-byte
        // file, with streamAt 2 and streamSize 27.
        EXPECT_EQ(c.file.size() - info.streamAt, info.streamSize);
        EXPECT_EQ(c.loopOffset, info.loopOffset);
        char warn[300];
        EXPECT_EQ(0, BrrFileWarnings(info, warn, sizeof warn)) << warn;
        EXPECT_STREQ("", warn);
    }

    // What our encoder writes passes with no warning, looped or not.
    std::vector<int16_t> tone(3000);
    for (size_t i = 0; i < tone.size(); i++)
        tone[i] = int16_t(std::lround(20000.0 * std::sin(double(i) * 0.05)));
    for (size_t loop : {size_t(0), size_t(1000)}) {
        std::vector<uint8_t> enc = BrrEncode(tone.data(), tone.size(), loop);
        BrrFileInfo info;
        // The encoder takes a loop start in samples and the check takes a block, so it is rounded
        // up: (1000 + 15) / 16 = 63. Loop start 0 means no loop to the encoder, hence -1.
        long block = loop ? long((loop + 15) / 16) : -1;
        ASSERT_EQ(kBrrFileOk, BrrFileCheck(enc.data(), enc.size(), block, &info)) << loop;
        char warn[300];
        EXPECT_EQ(0, BrrFileWarnings(info, warn, sizeof warn)) << warn;
    }
}

TEST(BrrFileCheck, WarnsOfAFilteredLoopBlockAndOfValuesTheInterpolationWraps)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        long loopBlock;
        // The block whose decoded values leave the range, or -1 when none does. Together with
        // loopFilter, which is 0 for a loop block without a filter, it decides how many warnings
        // are due.
        long unsafeBlock;
        int loopFilter;
        const char* phrase;
    };
    // Shift 12, nibble -8: -16384 (15-bit), below -16375. Nibble 7: 14336, inside.
    const Case kCases[] = {
        {"wrapping low", File({Block(0xC0, 0x77), Block(0xC1, 0x88)}), -1, 1, 0,
         "Block 1 decodes to -16384"},
        {"safe at the top", File({Block(0xC1, 0x77)}), -1, -1, 0, nullptr},
        {"filter 2 on the loop block", File({kPlain, Block(0x4A), kLoopEnd}, 9), -1, -1, 2,
         "block 1) uses filter 2"},
        // Filter 1 climbs on from the history the loop's end leaves: only the second pass
        // through the loop leaves the range.
        {"leaves it on the loop's second pass", File({Block(0xC0, 0x55), Block(0xC7, 0x11)}, 9),
         -1, 1, 1, "Block 1 decodes to 16378"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        BrrFileInfo info;
        // These files are accepted: a warning does not turn into a fault, so the check still
        // returns kBrrFileOk.
        ASSERT_EQ(kBrrFileOk, BrrFileCheck(c.file.data(), c.file.size(), c.loopBlock, &info));
        EXPECT_EQ(c.unsafeBlock, info.unsafeBlock);
        EXPECT_EQ(c.loopFilter, info.loopFilter);
        char warn[400];
        int n = BrrFileWarnings(info, warn, sizeof warn);
        // One warning for a block out of range and one for a filtered loop block. The last case
        // has both and must count 2, the one that stays in range must count 0.
        EXPECT_EQ(int(c.unsafeBlock >= 0) + int(c.loopFilter != 0), n) << warn;
        if (c.phrase) {
            EXPECT_NE(std::string::npos, std::string(warn).find(c.phrase)) << warn;
        }
    }
}

}  // namespace
