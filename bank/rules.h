// rules.h - the rules that the window and the command line both apply to what the user gives
// before the bank changes: hexadecimal fields, the bank offset, the pitch, the loop offset, the
// fit of an encoding in the free space, and the loop range search.
#pragma once
#include <cstdint>

#include "common/verdict.h"

// 0 when every character of text is a hexadecimal digit (an empty text included), else 1.
int CheckHexValid(const char* text);
// The value of a text that passed CheckHexValid, as a signed 32-bit strtol gives it: a value
// beyond 7FFFFFFFh counts as 7FFFFFFFh.
int32_t RuleHexValue(const char* text);

// Checks a typed bank offset (hexadecimal digits, no prefix) for an image of romSize bytes.
// Done with *offset set when a bank may be built there; else refused with the message saying
// why not (an empty text gets the first one, "Invalid pointer input").
Verdict RuleBankOffset(const char* text, int romSize, int32_t* offset);

// Checks a typed DSP pitch (hexadecimal digits, 0 to 3FFF). Done with *pitch set; else
// refused with the message: an empty text, a character that is no hexadecimal digit, a value
// too high.
Verdict RulePitch(const char* text, uint16_t* pitch);

// The loop's distance in bytes from the sample's first byte for a loop from input sample
// loopStart on: whole 16-sample BRR blocks of 9 bytes, ((loopStart + 15) >> 4) * 9.
uint32_t RuleLoopOffset(uint32_t loopStart);

// Which encoding is held against the free space; it picks the message.
enum RuleFit {
    kFitSample,    // the encoding about to be inserted
    kFitSmallest,  // the unlooped encoding, checked before a looped insertion
    kFitSearch,    // the smallest encoding that a loop range search found
};
// Done when an encoding of size bytes fits freeSpace, the bank's free space (a size equal to
// it fits); else refused with the message with the size and the free space.
Verdict RuleFitProblem(int64_t size, int64_t freeSpace, RuleFit which);

// The loop range search. Its candidates are the loop starts first .. first + count - 1, taken
// in ascending order. Each is probed for the size of its encoding; the smallest size wins, and
// among equal sizes the lowest loop start (a later candidate replaces the best only when it
// is strictly smaller).

// Checks a loop start and a maximum range as typed. Done with the candidates set (loopStart -
// range / 2 to loopStart + range / 2 - 1); else refused with the message: the lowest
// candidate would lie below 0, or the range gives no candidate at all.
Verdict RuleLoopRange(int64_t loopStart, int64_t range, int64_t* first, int64_t* count);
// The largest maximum range whose lowest candidate does not lie below 0: 2 * loopStart + 1.
int64_t RuleMaxLoopRange(int64_t loopStart);

// What a size probe may return instead of a size in bytes.
constexpr int64_t kLoopSkip = -1;  // no encoding loops at this candidate; the search goes on
constexpr int64_t kLoopStop = -2;  // the probe failed and has said why; the search ends here
// Returns the size of the encoding looped at loopStart, kLoopSkip or kLoopStop. A probe's
// answer depends on loopStart alone, not on the candidates probed before it, so that the
// candidates may as well be probed all at once.
typedef int64_t (*RuleSizeProbe)(void* context, int64_t loopStart);
// Told after each candidate that did not stop the search: left counts the candidates from it
// to the last, best says that it is now the best.
typedef void (*RuleLoopStep)(void* context, int64_t loopStart, int64_t left, bool best);

// Folds one probed candidate into the best so far (*bestLoop -1 before the first). The
// candidates must come in ascending order. A size (>= 0) becomes the best when there is none
// yet or when it is strictly smaller; kLoopSkip and kLoopStop never do. True when it did.
bool RuleTakeLoop(int64_t loopStart, int64_t size, int64_t* bestLoop, int64_t* bestSize);

// Probes the candidates in ascending order, folding each with RuleTakeLoop and telling step
// (when given), until the last or the first that returns kLoopStop. Returns the best loop
// start with *bestSize its size, or -1 when no candidate gave a size. Candidates probed all at
// once give the same choice when their results are folded in candidate order up to the first
// kLoopStop.
int64_t RuleSearchLoop(int64_t first, int64_t count, RuleSizeProbe probe, RuleLoopStep step,
                       void* context, int64_t* bestSize);
