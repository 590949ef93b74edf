// pipeline.h - the one way from a WAV file to BRR bytes: read the file (mixed to mono), take
// its loop, choose the rate (given, or fitted to a number of bytes), lay it out and encode.
// The codec's tool and the command line both go through it, with its messages and exit codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "brr/pitch.h"
#include "brr/resample.h"
#include "brr/wav.h"
#include "common/verdict.h"

// What to encode, and how. The loop's numbers count input samples at the file's own rate.
struct EncodeRequest {
    std::string path;          // the WAV file
    bool loopSmpl = false;     // loop as the file's smpl chunk says
    uint64_t loopStart = 0;    // else loop from input sample N (0: no loop)
    bool hasLoopEnd = false;   // the loop's last input sample by hand
    uint64_t loopEnd = 0;
    // A search of the loop starts around loopStart follows the read, and reports a start that
    // lies outside the sample itself; without one, such a start is refused at once.
    bool loopSearched = false;
    double rate = 0;           // resample to this rate in Hz before encoding (0: keep the file's)
    bool fit = false;          // resample to the highest rate at which the bytes fit room
    size_t room = 0;
    bool gauss = false;        // encode for what the console plays at pitch 1000 (snesbrr -g)
    double rootHz = 0;         // the recording's root by hand (0: detected, or the smpl chunk's)
    // A tuning (tuneHz 0: none): store at the rate at which DSP pitch tunePitch plays tuneHz,
    // in place of a rate or a fit. tuneWhat names it in messages ("C4 at pitch 1000", ...).
    double tuneHz = 0;
    unsigned tunePitch = 0;
    std::string tuneWhat;
    // Told the share of the encoding done, as BrrSearch's progress (null: not told).
    void (*progress)(void* context, double done) = nullptr;
    void* progressContext = nullptr;
};

// The recording as the steps after the read see it. A step between the loop and the rate (a
// tuning, say) may change the samples, their rate and the loop together.
struct EncodeSource {
    std::vector<int16_t> samples;  // mono
    uint32_t fileRate = 0;         // the rate the file gives (0: none)
    double rate = 1;               // the rate the samples are at (1 when the file gives none)
    BrrLoop loop;                  // in the samples' own positions; the end is included
    std::vector<std::string> warnings;  // one line each, without the file's name
    WavSmpl smpl;                  // the file's smpl chunk
    bool rooted = false;           // EncodeRoot has run
    BrrRoot root;                  // the recording's root, once it has
    double tunedRate = 0;          // the rate a tuning needs, once EncodeTune has run (0: none)
    double tuneCents = 0;          // how far the tuned sample lies from the tuning, in cents
};

// An encoding of the source.
struct EncodeResult {
    std::vector<uint8_t> bytes;
    BrrPlan plan;     // the layout at the rate
    double rate = 0;  // the rate stored
};

// Reads the WAV file, mixed to mono, and takes the loop the request gives it. Failures carry
// snesbrr's exit codes (kSnesbrrCannotRead, kSnesbrrBadFormat, kSnesbrrBadLoop,
// kSnesbrrNoFileLoop); a file cut short is read to its last whole frame with a warning.
Verdict EncodeRead(const EncodeRequest& req, EncodeSource& src);

// The recording's root: the request's, else detected on the sustained part (a loop played on)
// with the smpl chunk settling an octave; a chunk that disagrees adds a warning.
void EncodeRoot(const EncodeRequest& req, EncodeSource& src);

// With a tuning in the request: the rate that makes the root play the tuning, into
// src.tunedRate (with a loop, the nearest at which the loop is a whole number of samples, what
// remains in src.tuneCents). Runs EncodeRoot when it has not run. Refused when the recording
// has no clear pitch, the file gives no rate, or the rate lies outside kBrrRateMin to
// kBrrRateMax (all kSnesbrrBadFormat).
Verdict EncodeTune(const EncodeRequest& req, EncodeSource& src);

// The DSP pitch (rounded, at most 3FFFh; 0 without a root) at which the source, stored at rate,
// plays the note nearest its root in tune.
unsigned EncodeRootPitch(const EncodeSource& src, double rate);

// The rate to store the source at: its own, the request's, or the highest at which it fits
// req.room bytes (at most its own rate, down to kBrrFitFloorRate); a tuned source's tuned rate.
// Refused when the file
// gives no rate to resample from (kSnesbrrBadFormat) or nothing fits (kVerdictRefused).
Verdict EncodeRate(const EncodeRequest& req, const EncodeSource& src, double* rate);

// Lays the source out at rate (resampling it when that is not its own) and encodes it as the
// request says. Refused when the layout cannot be made (kSnesbrrBadLoop for a loop, else
// kSnesbrrBadFormat) or memory runs out (kSnesbrrNoMemory).
Verdict EncodeAt(const EncodeRequest& req, const EncodeSource& src, double rate,
                 EncodeResult& out);

// All the steps: EncodeRead, EncodeTune (with a tuning), EncodeRate, EncodeAt. src keeps the
// recording and its warnings.
Verdict EncodeWavFile(const EncodeRequest& req, EncodeSource& src, EncodeResult& out);

// The rate as messages and reports write it: whole hertz, or two decimals where it has more.
std::string EncodeRateText(double rate);
// A rate as the user writes it: decimal digits, with a fraction after a point if need be
// (2000.5), from kBrrRateMin to kBrrRateMax Hz. False for anything else (a sign, an exponent,
// a unit, a rate out of range).
bool EncodeParseRate(const char* text, double* rate);
