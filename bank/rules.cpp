// rules.cpp - the rules that the window and the command line both apply to what the user gives:
// hexadecimal fields, the bank offset, the pitch, the loop offset, the fit and the loop search.
#include "bank/rules.h"

#include "bank/bankfacts.h"

// Turns typed fields into checked numbers and finds the loop start whose encoding is smallest. The
// field rules share one order: test the digits, convert, test the value, and write the output only
// once every test has passed. RuleLoopRange gives the span of candidates that RuleSearchLoop
// walks, folding each probed size through RuleTakeLoop. No state is kept between calls.
constexpr int32_t kMaxPitch = 0x3FFF;
constexpr uint32_t kBankAlign = 0x7FFF;  // a bank's first byte is 200h plus a multiple of 8000h

static int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int CheckHexValid(const char* text)
{
    for (const char* c = text; *c; c++)
        if (HexDigit(*c) < 0) return 1;
    return 0;
}

int32_t RuleHexValue(const char* text)
{
    int64_t v = 0;
    for (const char* c = text; *c; c++) {
        // HexDigit gives -1 for a bad character, which would spoil the sum unnoticed, so the text
        // must have passed CheckHexValid.
        v = v * 16 + HexDigit(*c);
        // Clamping after each digit, not at the end, keeps a text of any length from overflowing
        // the 64-bit sum.
        if (v > 0x7FFFFFFF) return 0x7FFFFFFF;
    }
    return int32_t(v);
}

static Verdict Refused(const char* message) { return FailedWith(kVerdictRefused, message); }

Verdict RuleBankOffset(const char* text, int romSize, int32_t* offset)
{
    if (!*text || CheckHexValid(text)) return Refused("Invalid pointer input");
    int32_t value = RuleHexValue(text);
    // 88200h - 200h = 88000h has its low 15 bits clear and passes; 88000h leaves 7E00h and is
    // refused, as is the clamped 7FFFFFFFh.
    if (((uint32_t(value) - 0x200u) & kBankAlign) != 0)
        return Refused("Pointer is not on 32kb boundary\ni.e. 80200, 88200, 90200...");
    if (Verdict v = SPCMBankOffsetProblem(value, romSize); !v) return v;
    *offset = value;
    return Done();
}

Verdict RulePitch(const char* text, uint16_t* pitch)
{
    if (!*text) return Refused("No input");
    if (CheckHexValid(text)) return Refused("Invalid pitch input");
    int32_t value = RuleHexValue(text);
    // Must precede the narrowing to 16 bits, which would turn 10000h into 0.
    if (value > kMaxPitch) return Refused("Pitch too high.  Input a value 0 - 0x3FFF.");
    *pitch = uint16_t(value);
    return Done();
}

// Rounds up to a block boundary: 4000 gives block 250, byte 2250; 4001 gives block 251, byte 2259.
uint32_t RuleLoopOffset(uint32_t loopStart) { return ((loopStart + 15) >> 4) * 9; }

Verdict RuleFitProblem(int64_t size, int64_t freeSpace, RuleFit which)
{
    if (size <= freeSpace) return Done();
    long long n = size, room = freeSpace;
    switch (which) {
    case kFitSample:
        return Failed(kVerdictRefused, "Input sample too large.\nSize: %lld bytes\nFree: %lld bytes",
                      n, room);
    case kFitSmallest:
        return Refused("The smallest possible sample exceeds current free space");
    case kFitSearch:
        break;
    }
    return Failed(kVerdictRefused,
                  "No suitable output size was found within range.\nSmallest: %lld bytes\nFree: %lld",
                  n, room);
}

int64_t RuleMaxLoopRange(int64_t loopStart) { return 2 * loopStart + 1; }

Verdict RuleLoopRange(int64_t loopStart, int64_t range, int64_t* first, int64_t* count)
{
    // An odd range loses its last unit here, which is why 2 * loopStart + 1 is still allowed.
    // Start 4000 with range 64 gives 3968 to 4031.
    int64_t half = range / 2;
    if (range > RuleMaxLoopRange(loopStart)) return Refused("Invalid range value");
    if (half <= 0) return Refused("Invalid range value\nThe maximum range must be at least 2.");
    *first = loopStart - half;
    *count = 2 * half;
    return Done();
}

bool RuleTakeLoop(int64_t loopStart, int64_t size, int64_t* bestLoop, int64_t* bestSize)
{
    if (size < 0) return false;
    // On a tie the earlier candidate stays, so ascending order yields the lowest loop start.
    if (*bestLoop >= 0 && size >= *bestSize) return false;
    *bestLoop = loopStart;
    *bestSize = size;
    return true;
}

int64_t RuleSearchLoop(int64_t first, int64_t count, RuleSizeProbe probe, RuleLoopStep step,
                       void* context, int64_t* bestSize)
{
    int64_t best = -1, end = first + count;
    *bestSize = 0;
    for (int64_t i = first; i < end; i++) {
        int64_t size = probe(context, i);
        // Leaves before the fold and the step; the best found so far is still returned.
        if (size == kLoopStop) break;
        bool better = RuleTakeLoop(i, size, &best, bestSize);
        if (step) step(context, i, end - i, better);
    }
    return best;
}
