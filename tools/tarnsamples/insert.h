// insert.h - the insert options, with one parser for them, and the encoding of a WAV file as
// they say: the WAV's loop, the rate (given or fitted to the free space), the loop range
// search, and the figures reported. Every command that encodes WAV files into the bank uses it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "brr/resample.h"
#include "brr/wav.h"
#include "common/verdict.h"
#include "tools/tarnsamples/bankplan.h"

// What an insertion is asked to do. Each field is one option, named as on the command line
// without its dashes.
struct InsertOptions {
    bool loopSmpl = false;     // loop smpl: the loop of the WAV file's smpl chunk
    uint32_t loopStart = 0;    // loop N: from input sample N (0: no loop)
    bool hasLoopEnd = false;   // loop-end N: the loop's last input sample
    uint32_t loopEnd = 0;
    bool hasRange = false;     // loop-range R: search R loop starts around the loop's start
    uint32_t range = 0;
    uint32_t rate = 0;         // rate HZ: resample to HZ (0: the file's own rate)
    bool fit = false;          // fit: the highest rate at which the sample fits
    bool replace = false;      // replace: delete the sample in a used slot first
    bool json = false;         // json: report as JSON
    bool gauss = false;        // gauss: encode for the output at pitch 1000h (snesbrr -g)
    bool hasLoop = false;      // loop was given (as N or smpl)
};

// True when name (without dashes) is an insert option that takes a value.
bool InsertOptionTakesValue(const char* name);

// Sets the option name (without dashes) from value; a flag (fit, replace, json, gauss) takes a null
// value, or "true" or "false". Returns null when set; else the problem, for a usage message:
// no such option, or a missing or malformed value. The text is fixed or in a buffer of this
// module that the next call overwrites.
const char* InsertOptionSet(InsertOptions& o, const char* name, const char* value);

// The problem with the options taken together (a range or a loop end without a loop, a rate
// with a fit), or null.
const char* InsertOptionsCheck(const InsertOptions& o);

// What an insertion did, for its report.
struct InsertReport {
    int slot = 0;
    uint32_t fileRate = 0;      // the WAV file's own rate
    double rate = 0;            // the rate stored (the file's own unless resampled)
    bool looped = false;        // the sample loops
    long loopStart = 0;         // the loop start chosen, in input samples
    size_t loopLength = 0;      // the loop's length in samples at the stored rate
    size_t loopBlocks = 0;      // the blocks the loop takes
    bool unrolled = false;      // the loop was repeated to fill whole blocks
    size_t bytes = 0;           // the encoding's size
    unsigned pitch = 0;         // the DSP pitch at which it plays at its recorded pitch
};

// Encodes the WAV file at path as o says: its loop (given, or the file's own), its rate (kept,
// given, or fitted to the free space) and a loop range search. fit: each encoding must fit the
// free space, with the window's messages (a caller that plans the space itself passes false).
// The fit option fits into fitRoom bytes when it is 0 or more, else into the free space.
// Done with the bytes, their loop offset and the figures in report (all but the slot).
Verdict InsertEncodeWav(const InsertOptions& o, const char* path, bool fit,
                        std::vector<uint8_t>& bytes, uint32_t& loopOffset, InsertReport& report,
                        long fitRoom = -1);

// Reads the WAV file at path and the loop that o gives it: done with its samples in wav and
// the loop, in its own samples, in loop.
Verdict InsertRecording(const InsertOptions& o, const char* path, WavAudio& wav, BrrLoop& loop);

// Reads and checks the .brr file at path (loopBlock -1: no loop block given): done with the
// stream and its loop in sample, and a line for each warning added to warnings.
Verdict InsertCheckedBrr(const char* path, long loopBlock, EntrySample& sample,
                         std::vector<std::string>& warnings);

// Prints what the insertion into report.slot did, as text lines or, with json, as one JSON
// document; rom names the ROM file in the JSON.
void InsertPrint(const InsertOptions& o, const char* rom, const InsertReport& r);
