// note.h - notes and the tuning arithmetic: note names and frequencies, the DSP pitch that
// plays a note, and the rate at which a recording plays a note at a DSP pitch.
#pragma once
#include <string>

#include "common/verdict.h"

// The frequency of MIDI note midi (fractional: cents as hundredths), C4 = 60, A4 = 69 = 440 Hz.
double BrrMidiHz(double midi);
// The MIDI note of hz (> 0), fractional.
double BrrHzMidi(double hz);
// How far a lies above b, in cents (both > 0).
double BrrCents(double a, double b);

// A frequency as the nearest note and the cents from it (-50 up to, not including, +50).
struct BrrNote {
    int midi = 0;
    double cents = 0;
};
BrrNote BrrNoteOf(double hz);

// The note's name with its octave: C4, C#4, ... B4; sharps, never flats; C-1 for MIDI 0.
std::string BrrNoteName(int midi);

// A note as users write it: a name with an octave (C4, F#3, Eb5, C-1; A-G either case, # or b),
// optionally with cents (A4-12, A4+7.5, within +-100), or a frequency (440Hz, 261.63hz). MIDI
// notes 0 to 127, frequencies from 8 to 20,000 Hz. Refused (kSnesbrrUsage) with the reason.
Verdict BrrParseNote(const char* text, double& hz);

// NOTE@PITCH: the note (as BrrParseNote reads it) that DSP pitch PITCH plays, PITCH in
// hexadecimal (1 to 3FFF). Refused (kSnesbrrUsage) with the reason.
Verdict BrrParseTune(const char* text, double& hz, unsigned& pitch);

// The highest DSP pitch: the pitch counter's 14 bits.
constexpr unsigned kBrrPitchMax = 0x3FFF;
// The DSP pitch at which a sample plays one stored sample per output sample (32,000 Hz).
constexpr unsigned kBrrPitchUnity = 0x1000;

// The DSP pitch (unrounded) at which a sample whose fundamental is hz1000 at pitch 1000h plays
// noteHz.
double BrrPitchForNote(double hz1000, double noteHz);
// The fundamental at pitch 1000h of a recording whose fundamental is hz once it is stored at rate.
double BrrHzAtUnity(double hz, double rate);
// The rate to store a recording at whose fundamental is hz, so that DSP pitch pitch plays noteHz.
double BrrRateForNote(double hz, double pitch, double noteHz);
// The rate to store a recording at whose fundamental is hz, so that it plays hz1000 at pitch
// 1000h, as a stored sample whose fundamental there is hz1000 does: both then play the same
// note at every pitch.
double BrrRateToMatch(double hz, double hz1000);
