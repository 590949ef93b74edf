// insert.h - the insert options, with one parser for them, the core's request they make and the
// report of what an insertion did. Every command that encodes WAV files into the bank uses it.
#pragma once
#include <cstdint>
#include <string>

#include "bank/wavinsert.h"
#include "tools/tarnsamples/json.h"

// What an insertion is asked to do. Each field is one option, named as on the command line
// without its dashes.
struct InsertOptions {
    bool loopSmpl = false;     // loop smpl: the loop of the WAV file's smpl chunk
    uint32_t loopStart = 0;    // loop N: from input sample N (0: no loop)
    bool hasLoopEnd = false;   // loop-end N: the loop's last input sample
    uint32_t loopEnd = 0;
    bool hasRange = false;     // loop-range R: search R loop starts around the loop's start
    uint32_t range = 0;
    double rate = 0;           // rate HZ: resample to HZ, a fraction allowed (0: the file's own)
    bool fit = false;          // fit: the highest rate at which the sample fits
    bool replace = false;      // replace: delete the sample in a used slot first
    bool json = false;         // json: report as JSON
    bool gauss = false;        // gauss: encode for the output at pitch 1000h (snesbrr -g)
    bool hasLoop = false;      // loop was given (as N or smpl)
    double rootHz = 0;         // root NOTE: the recording's note by hand (0: detected)
    bool hasTune = false;      // tune NOTE@PITCH: store so that DSP pitch PITCH plays NOTE
    double tuneHz = 0;
    unsigned tunePitch = 0;
    std::string tuneText;
    bool hasTuneTo = false;    // tune-to SLOT: play the note SLOT's sample plays now
    int tuneTo = 0;
};

// True when name (without dashes) is an insert option that takes a value.
bool InsertOptionTakesValue(const char* name);

// How the problems name the options: as the command line's flags (--rate) or as the keys of
// a manifest's entry (rate).
enum InsertNaming { kNamedAsFlags, kNamedAsKeys };

// Sets the option name (without dashes) from value; a flag (fit, replace, json, gauss) takes a null
// value, or "true" or "false". Done when set; else the problem, for a usage message (kCliUsage):
// no such option, or a missing or malformed value.
Verdict InsertOptionSet(InsertOptions& o, const char* name, const char* value,
                            InsertNaming naming = kNamedAsFlags);

// The problem with the options taken together (a range or a loop end without a loop, a rate
// with a fit, a fit or a rate with a tuning, two tunings) as a usage problem (kCliUsage), or
// done.
Verdict InsertOptionsCheck(const InsertOptions& o, InsertNaming naming = kNamedAsFlags);

// The core's request for inserting the WAV file at path as o says, with the range search's
// progress shown on stderr when it is a terminal. The caller sets the fit's room and the free
// space it checks against, and a tuning to a slot (BankTuneTo).
WavInsertRequest InsertRequest(const InsertOptions& o, const char* path);
// Clears the progress line that a request's search or encoding may have left on stderr.
void InsertEndProgress(const WavInsertRequest& r);

// The root as reports write it, "A4 -3.1 cents, 439.2 Hz (detected)", or "none (no clear
// pitch)"; and as JSON, {"note", "cents", "hz", "source"} (the figures null for none).
std::string RootText(const BrrRoot& root);
Json RootJson(const BrrRoot& root);

// Prints what the insertion into report.slot did, as text lines or, with json, as one JSON
// document; rom names the ROM file in the JSON.
void InsertPrint(const InsertOptions& o, const char* rom, const InsertReport& r);
