// test_rules.cpp - the rules both front ends apply, each as one table: hexadecimal text, the
// bank offset, the pitch, the loop offset, the fit in the free space and the loop range search.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "bank/SPCM.h"
#include "bank/rules.h"
#include "brr/brr.h"
#include "files/FileIO.h"
#include "support/fixture.h"

namespace {

// Null and a text compare as equal only to each other.
void ExpectMessage(const char* expected, const Verdict& got)
{
    // A null expected means the rule must accept; got.message is printed so that an unwanted
    // refusal shows its reason.
    if (!expected) {
        EXPECT_TRUE(bool(got)) << got.message;
    } else if (got) {
        ADD_FAILURE() << "no message, expected: " << expected;
    } else {
        // got.message is a std::string, so this compares characters, not addresses, and line
        // breaks inside the text count too.
        EXPECT_EQ(expected, got.message);
        // The right words are not enough: a verdict that fails with another code than
        // kVerdictRefused fails the test.
        EXPECT_EQ(kVerdictRefused, got.code);
    }
}

const char kInvalidPointer[] = "Invalid pointer input";
const char kNotOnBank[] = "Pointer is not on 32kb boundary\ni.e. 80200, 88200, 90200...";

}  // namespace

// CheckHexValid returns nonzero for text with a character that is no hexadecimal digit. The empty
// text passes as valid with the value 0, so rules that need input have to turn it away themselves,
// as the tables for the bank offset and the pitch show.
TEST(HexText, DigitsOfBothCasesOnlyAndValuesSaturateAt7FFFFFFF)
{
    struct Case { const char* text; int invalid; int32_t value; };
    // 80000000 is one more than an int32_t holds and must come out as 7FFFFFFF, not as a negative
    // number. The row with 32 digits shows that leading zeros do not count towards the limit, and
    // the one with \xC3\xA9 has bytes that are negative where char is signed.
    static const Case kCases[] = {
        {"", 0, 0},
        {"0", 0, 0},
        {"09afAF", 0, 0x09AFAF},
        {"00000000000000000000000000003fff", 0, 0x3FFF},
        {"7FFFFFFF", 0, 0x7FFFFFFF},
        {"80000000", 0, 0x7FFFFFFF},
        {"FFFFFFFFFFFFFFFFFFFF", 0, 0x7FFFFFFF},
        {"0x10", 1, 0}, {"-1", 1, 0}, {"+1", 1, 0}, {" 1", 1, 0}, {"1 ", 1, 0}, {"g", 1, 0},
        {"12h", 1, 0}, {"\xC3\xA9", 1, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.invalid, CheckHexValid(c.text));
        // Invalid rows fill the value column with 0 only as padding; RuleHexValue is called just
        // for text that CheckHexValid accepts.
        if (!c.invalid) {
            EXPECT_EQ(c.value, RuleHexValue(c.text));
        }
    }
}

TEST(BankOffset, TypedOffsetsAreCheckedInTheNewRomDialogsOrder)
{
    // The last bank that fits starts at F8200h: F8200h + 8000h = 100200h, exactly the size of the
    // image.
    const int kRom = 0x100200;  // 1 MiB behind the copier header
    struct Case { const char* text; const char* problem; int32_t offset; };
    // The order of the checks shows in rows that break two rules. 400200 lies past the 100200h
    // bytes of this ROM, yet the answer is the one about mapped banks, so that check comes before
    // the size. 200 and 100200 both pass the boundary check, being 200h plus a multiple of 8000h,
    // and are stopped by later ones.
    static const Case kCases[] = {
        {"80200", nullptr, 0x80200},
        {"0088200", nullptr, 0x88200},
        {"8200", nullptr, 0x8200},
        {"f8200", nullptr, 0xF8200},  // the last bank that ends inside the image
        {"", kInvalidPointer, 0},
        {"0x80200", kInvalidPointer, 0},
        {"80200 ", kInvalidPointer, 0},
        {"80201", kNotOnBank, 0},
        {"0", kNotOnBank, 0},
        {"80000", kNotOnBank, 0},
        {"FFFFFFFFFF", kNotOnBank, 0},  // saturated at 7FFFFFFFh
        {"200", "The bank must not cover the bank pointer: the offset must be at least 8200h.", 0},
        {"400200", "The bank must lie in a mapped bank: the offset must be at most 3F8200h.", 0},
        {"100200", "The bank must lie inside the ROM.\nROM size: 100200h", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // No accepted offset is -1, so finding it again after a refusal proves that the rule left
        // the caller's variable alone.
        int32_t offset = -1;
        ExpectMessage(c.problem, RuleBankOffset(c.text, kRom, &offset));
        EXPECT_EQ(c.problem ? -1 : c.offset, offset);
    }
}

TEST(Pitch, HexadecimalFrom0To3FFF)
{
    // The same text answers 4000, one past the top, and numbers far too long for 32 bits: those
    // saturate first instead of wrapping round to a small pitch that would be accepted.
    const char kTooHigh[] = "Pitch too high.  Input a value 0 - 0x3FFF.";
    struct Case { const char* text; const char* problem; uint16_t pitch; };
    static const Case kCases[] = {
        {"1000", nullptr, 0x1000}, {"0", nullptr, 0}, {"3FFF", nullptr, 0x3FFF},
        {"3fff", nullptr, 0x3FFF}, {"00003FFF", nullptr, 0x3FFF},
        {"", "No input", 0},
        {"x", "Invalid pitch input", 0}, {"0x100", "Invalid pitch input", 0},
        {"10 ", "Invalid pitch input", 0}, {"-1", "Invalid pitch input", 0},
        {"4000", kTooHigh, 0}, {"7FFFFFFF", kTooHigh, 0}, {"FFFFFFFFFFFFFFFFFFFFFFFF", kTooHigh, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        // ABCDh lies above 3FFFh and so cannot be a pitch the rule stores; it must still be there
        // after a refusal.
        uint16_t pitch = 0xABCD;
        ExpectMessage(c.problem, RulePitch(c.text, &pitch));
        EXPECT_EQ(c.problem ? 0xABCD : c.pitch, pitch);
    }
}

TEST(LoopOffset, WholeBlocksOfNineBytesWhereTheEncoderPlacesTheLoop)
{
    struct Case { uint32_t loopStart, offset; };
    // The loop start is rounded up to a whole block of 16 samples, and a block takes 9 bytes: 1200
    // is 75 blocks, or 675 bytes, while 1201 needs 76 blocks, or 684.
    static const Case kCases[] = {
        {0, 0}, {1, 9}, {15, 9}, {16, 9}, {17, 18}, {32, 18}, {33, 27}, {1200, 675}, {1201, 684},
    };
    // 1300 samples reach past the largest loop start in the table, 1201, so that even there the
    // loop has samples to encode.
    std::vector<int16_t> tone(1300);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(8000 * std::sin(0.05 * double(i)));
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.loopStart);
        EXPECT_EQ(c.offset, RuleLoopOffset(c.loopStart));
        // To BrrEncode a loop start of 0 stands for a sound without a loop, so there is no loop
        // block to look for.
        if (c.loopStart == 0) continue;
        // The offset the bank stores is the byte at which the encoder's loop block begins.
        std::vector<uint8_t> enc = BrrEncode(tone.data(), tone.size(), c.loopStart);
        EXPECT_EQ(long(c.offset / kBrrBlockBytes), BrrFindLoopBlock(enc.data(), enc.size()));
    }
}

TEST(Fit, AnEncodingAsLargeAsTheFreeSpaceFitsOneByteMoreDoesNot)
{
    struct Case { int free; int64_t size; RuleFit which; const char* problem; };
    // Sizes are 64 bits wide: 3000000000 does not fit an int32_t and must still be refused and
    // printed in full.
    static const Case kCases[] = {
        {4038, 4038, kFitSample, nullptr},
        {4038, 0, kFitSample, nullptr},
        {4038, 4039, kFitSample, "Input sample too large.\nSize: 4039 bytes\nFree: 4038 bytes"},
        {4038, 4039, kFitSmallest, "The smallest possible sample exceeds current free space"},
        {4038, 4039, kFitSearch,
         "No suitable output size was found within range.\nSmallest: 4039 bytes\nFree: 4038"},
        {4038, 3000000000LL, kFitSample,
         "Input sample too large.\nSize: 3000000000 bytes\nFree: 4038 bytes"},
        {566, 566, kFitSearch, nullptr},
        {566, 567, kFitSample, "Input sample too large.\nSize: 567 bytes\nFree: 566 bytes"},
        {0, 0, kFitSmallest, nullptr},
        {0, 1, kFitSearch,
         "No suitable output size was found within range.\nSmallest: 1 bytes\nFree: 0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.size);
        SCOPED_TRACE(c.free);
        // The filler below changes the bank, so a new ROM is built for each row.
        ASSERT_FALSE(DemoRomWithBank(0x80200).empty());
        ASSERT_EQ(0, SPCMReadIn(nullptr));
        // Fills the new bank until just c.free bytes are left. A row must not ask for more than a
        // new bank has free, since the negative difference would turn into a huge size_t.
        std::vector<uint8_t> filler(size_t(SPCMGetFree() - c.free), 0x5A);
        ASSERT_EQ(0, SPCMInsertBytes(0, filler.data(), uint32_t(filler.size()), 0));
        // Confirms that the insert used up exactly the filler's bytes; otherwise the rows would
        // test another limit than they name.
        ASSERT_EQ(c.free, SPCMGetFree());
        ExpectMessage(c.problem, RuleFitProblem(c.size, uint16_t(SPCMGetFree()), c.which));
    }
    // Drops the last row's image, so that a later test in this process does not start from the
    // filled bank.
    FIOAdoptImage(SPCMGetPPtr(), nullptr, 0);
}

TEST(LoopRange, CandidatesFromLMinusHalfToLPlusHalfMinusOne)
{
    const char kBelow[] = "Invalid range value";
    const char kNone[] = "Invalid range value\nThe maximum range must be at least 2.";
    struct Case { int64_t loopStart, range; const char* problem; int64_t first, count; };
    // With half = range / 2, the first candidate is loopStart - half and there are 2 * half of
    // them: 100 with range 11 gives half 5 and the candidates 95 to 104. For 3 with range 10 the
    // first would be -2, which is refused. In the 7FFFFFFFh row the last candidate is BFFFFFFDh,
    // more than 32 signed bits hold, hence int64_t.
    static const Case kCases[] = {
        {100, 10, nullptr, 95, 10},
        {100, 11, nullptr, 95, 10},  // an odd range tries the candidates of the even one below
        {5, 10, nullptr, 0, 10},
        {1, 2, nullptr, 0, 2},
        {0x7FFFFFFF, 0x7FFFFFFF, nullptr, 0x40000000, 0x7FFFFFFE},
        {3, 10, kBelow, 0, 0},
        {0, 2, kBelow, 0, 0},
        {100, 1, kNone, 0, 0},
        {100, 0, kNone, 0, 0},
        {0, 0, kNone, 0, 0},
        {100, -4, kNone, 0, 0},  // a field value past 7FFFFFFFh, read as a signed number
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.range);
        SCOPED_TRACE(c.loopStart);
        int64_t first = 0, count = 0;
        ExpectMessage(c.problem, RuleLoopRange(c.loopStart, c.range, &first, &count));
        EXPECT_EQ(c.first, first);
        EXPECT_EQ(c.count, count);
    }
}

namespace {

// A probe that answers from a list of results, one per candidate, and records what it was asked.
struct Script {
    int64_t first;
    std::vector<int64_t> sizes;
    std::vector<int64_t> probed;
    std::vector<std::string> steps;
};

int64_t ScriptProbe(void* context, int64_t loopStart)
{
    Script& s = *(Script*)context;
    s.probed.push_back(loopStart);
    // sizes[0] belongs to the candidate first, so this holds only for loop starts from first to
    // first + sizes.size() - 1.
    return s.sizes[size_t(loopStart - s.first)];
}

void ScriptStep(void* context, int64_t loopStart, int64_t left, bool best)
{
    Script& s = *(Script*)context;
    // Candidate 11 with two left, itself included, that became the best is noted as "11/2*".
    s.steps.push_back(std::to_string(loopStart) + "/" + std::to_string(left) + (best ? "*" : ""));
}

}  // namespace

TEST(LoopSearch, SmallestSizeWinsLowestLoopStartAmongEqualsAndAStopEndsTheSearch)
{
    const int64_t S = kLoopSkip, X = kLoopStop;
    struct Case {
        const char* name;
        std::vector<int64_t> sizes;  // for candidates 10, 11, ...
        int64_t best, size;
        size_t probed;
        std::vector<std::string> steps;  // loop start / candidates left, * when it became best
    };
    // A skipped candidate still reports a step, without the star; a stop reports none. In "a stop
    // ends it" the size 10 behind the stop would have won, but it is not probed, so 20 stays the
    // best.
    const Case kCases[] = {
        {"smallest in the middle", {50, 40, 45}, 11, 40, 3, {"10/3*", "11/2*", "12/1"}},
        {"equal sizes keep the lowest", {40, 30, 31, 30}, 11, 30, 4,
         {"10/4*", "11/3*", "12/2", "13/1"}},
        {"the first of equals", {30, 30}, 10, 30, 2, {"10/2*", "11/1"}},
        {"a size of 0 counts", {9, 0, 0}, 11, 0, 3, {"10/3*", "11/2*", "12/1"}},
        {"skipped candidates", {S, S, 20, S}, 12, 20, 4, {"10/4", "11/3", "12/2*", "13/1"}},
        {"nothing but skips", {S, S}, -1, 0, 2, {"10/2", "11/1"}},
        {"a stop ends it", {30, 20, X, 10}, 11, 20, 3, {"10/4*", "11/3*"}},
        {"a stop first", {X, 10}, -1, 0, 1, {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Script s{10, c.sizes, {}, {}};
        int64_t size = -7;
        const int64_t n = int64_t(c.sizes.size());
        int64_t best = RuleSearchLoop(10, n, ScriptProbe, ScriptStep, &s, &size);
        EXPECT_EQ(c.best, best);
        // When nothing was chosen, best is -1 and the size has no meaning, so it is not compared.
        if (c.best >= 0) {
            EXPECT_EQ(c.size, size);
        }
        ASSERT_EQ(c.probed, s.probed.size());
        for (size_t i = 0; i < s.probed.size(); ++i) EXPECT_EQ(int64_t(10 + i), s.probed[i]);
        EXPECT_EQ(c.steps, s.steps);

        // Every candidate probed at once, then folded in candidate order up to the first stop:
        // the same choice.
        int64_t folded = -1, foldedSize = 0;
        // Skips are handed to RuleTakeLoop, which has to ignore them; only a stop ends the loop.
        // folded = -1 marks that nothing is chosen yet, as foldedSize = 0 cannot: 0 is a size that
        // can win.
        for (size_t i = 0; i < c.sizes.size() && c.sizes[i] != kLoopStop; ++i)
            RuleTakeLoop(int64_t(10 + i), c.sizes[i], &folded, &foldedSize);
        EXPECT_EQ(best, folded);
        if (best >= 0) {
            EXPECT_EQ(size, foldedSize);
        }

        // No step function is needed.
        Script quiet{10, c.sizes, {}, {}};
        EXPECT_EQ(best, RuleSearchLoop(10, n, ScriptProbe, nullptr, &quiet, &size));
    }
}
