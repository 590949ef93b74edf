// fit.h - the highest rate at which a recording fits a given number of bytes, from the sizes
// the plans predict (no candidate is encoded).
#pragma once
#include <cstddef>

#include "brr/resample.h"

// The lowest rate a fit goes down to: below it too little of a recording is left to be worth
// storing.
constexpr double kBrrFitFloorRate = 2000;

// What a fit found.
struct BrrFit {
    bool found = false;     // some rate from the floor up fits
    double rate = 0;        // the chosen rate; when none fits, the smallest candidate's
    BrrPlan plan;           // the recording at that rate
    size_t bytes = 0;       // its encoded size
    bool aligned = false;   // its loop is a whole number of 16-sample blocks
};

// The highest rate from maxRate down to kBrrFitFloorRate (or maxRate, when lower) at which
// count samples made at inRate with loop encode in at most room bytes. Unlooped: the highest
// whole rate in Hz (the size only grows with the rate). Looped: the highest rate inRate * 16k /
// L (L the loop's length in input samples) that fits, at which the loop is k whole blocks and
// needs no repeating; only when none fits, the highest whole rate that fits.
BrrFit BrrFitRate(size_t count, const BrrLoop& loop, double inRate, double maxRate, size_t room);

// The DSP pitch at which a sample made at rate plays at its recorded pitch: rate * 4096 /
// 32000 rounded, at most 3FFFh, the console's highest.
unsigned BrrPitchForRate(double rate);
