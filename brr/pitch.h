// pitch.h - the fundamental of a recording's sustained part, and the root note of a recording
// from what is detected, what its smpl chunk says and what the user gives.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "brr/wav.h"

// What the detector finds.
struct BrrPitch {
    bool pitched = false;    // the sustained part has a clear fundamental
    double hz = 0;           // that fundamental, in Hz for samples at the given rate
    double confidence = 0;   // 0..1: how closely the sustained part repeats at that period
    // The fundamental an octave away (hz / 2 or hz * 2) when the recording nearly supports it
    // as well, so that another source may settle the octave; 0 when there is no such doubt.
    double otherHz = 0;
};

// The lowest and highest fundamentals the detector looks for, in Hz (A0 is 27.5 Hz, C8 4186).
constexpr double kBrrPitchLowHz = 26;
constexpr double kBrrPitchHighHz = 4700;

// The fundamental of count samples at rate (Hz): the part from the end of the attack on, at most
// at most 12 seconds of it. Drums, noise and most cymbals come back unpitched.
BrrPitch BrrDetectPitch(const int16_t* samples, size_t count, double rate);

// The same for a sample that loops from loopStart (0: no loop) to its last sample: the loop is
// played on, as the console plays it, so that a short sample has a sustained part too.
BrrPitch BrrDetectPitchLooped(const int16_t* samples, size_t count, size_t loopStart, double rate);

// The fundamental at pitch 1000h of a stored BRR stream (loopBlock -1: unlooped), detected on
// what the console plays: its output at 32,000 Hz.
BrrPitch BrrDetectStreamPitch(const uint8_t* data, size_t size, long loopBlock);

// Where a recording's root note comes from.
enum BrrRootSource {
    kBrrRootNone = 0,   // no clear pitch and no note in the file
    kBrrRootDetected,
    kBrrRootSmpl,       // the smpl chunk's note, for a recording without a clear pitch
    kBrrRootGiven,
};

// The root of a recording: its fundamental and where it came from.
struct BrrRoot {
    BrrRootSource source = kBrrRootNone;
    bool pitched = false;    // detected with a clear pitch, or given: tuning may rely on it
    double hz = 0;           // 0 for kBrrRootNone
    double confidence = 0;   // the detector's
    std::string warning;     // the smpl chunk names another note than the one detected
};

// The root from the detection, the recording's smpl chunk and a given frequency (givenHz > 0
// overrides both). A pitched detection wins; the chunk's note settles an octave doubt, and one
// more than a semitone from the detected note gets a warning. An unpitched recording takes the
// chunk's note when it has one, but stays unpitched.
BrrRoot BrrRootOf(const BrrPitch& detected, const WavSmpl& smpl, double givenHz);

// The smpl chunk's note as a frequency; 0 when the file has none.
double BrrSmplHz(const WavSmpl& smpl);

// "detected", "smpl", "given" or "none".
const char* BrrRootSourceName(BrrRootSource source);
