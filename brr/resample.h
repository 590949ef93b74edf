// resample.h - a recording made ready for the encoder at another rate: libsoxr's resampling at
// very high quality, loop points scaled with the rate, the input cut after its loop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/verdict.h"

// The rates a recording may be resampled to, in Hz: the console plays 1,000 Hz at pitch 80h
// and cannot play faster than 128,000 Hz (pitch 3FFFh plays 127,992).
constexpr unsigned kBrrRateMin = 1000;
constexpr unsigned kBrrRateMax = 128000;

// Resamples count samples from inRate to outRate (Hz, both > 0) into round(count * outRate /
// inRate) samples, rounded and clipped to 16 bits; equal rates copy the input. Refused with a
// reason and kSnesbrrBadFormat (and out empty) when the rates or the resampler refuse.
Verdict BrrResample(const int16_t* samples, size_t count, double inRate, double outRate,
                    std::vector<int16_t>& out);

// A loop of a recording in its own samples: it plays start..end (end included) over and over
// once the samples before it have played. The samples after end are not used.
struct BrrLoop {
    bool on = false;
    size_t start = 0;
    size_t end = 0;
};

// Where a recording lies at a rate: the encoder's input length, its loop start (0: no loop)
// and the loop's length in samples. count 0: the recording is too short for the rate.
struct BrrPlan {
    size_t count = 0;
    size_t loopStart = 0;
    size_t loopLength = 0;
};

// The plan of count samples with loop (start <= end < count) at outRate for a recording
// made at inRate: count, loop start and loop length scaled by outRate / inRate and rounded.
// A loop that would start at the first sample starts after one pass of the loop instead, since
// the encoder's first block can hold no loop start.
BrrPlan BrrPlanAt(size_t count, const BrrLoop& loop, double inRate, double outRate);

// The bytes that BrrEncode gives for a plan: 9 per block, an unlooped input with its silence
// before the END block, a loop body repeated until its length is a multiple of 16 samples.
size_t BrrPlanBytes(const BrrPlan& plan);

// True when the plan's loop must be repeated to fill whole blocks (its length is not a
// multiple of 16 samples).
bool BrrPlanUnrolled(const BrrPlan& plan);

// The encoder's input for count samples with loop at outRate: resampled when the rates differ,
// laid out as BrrPlanAt says; a loop's body is taken from where the recording has been
// continued by its own loop for a while, so that the resampler's filter sees the loop as the
// console plays it. Refused with a reason when the rates, the loop or the resampler refuse:
// kSnesbrrBadLoop for a looped recording, kSnesbrrBadFormat for an unlooped one.
Verdict BrrPrepare(const int16_t* samples, size_t count, const BrrLoop& loop, double inRate,
                   double outRate, std::vector<int16_t>& out, BrrPlan& plan);
