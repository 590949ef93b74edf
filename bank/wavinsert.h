// wavinsert.h - a WAV file made ready for the bank: the encode pipeline with the window's checks
// of the free space and the loop range search over the sizes the plans predict.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "brr/pipeline.h"
#include "common/verdict.h"

// What an insertion of a WAV file is asked to do.
struct WavInsertRequest {
    EncodeRequest encode;        // the file, its loop, the rate or fit (into encode.room), -g
    bool hasRange = false;       // search range loop starts around the loop's start
    uint32_t range = 0;
    // Hold each encoding against freeSpace with the window's messages (a caller that plans
    // the space itself leaves this off).
    bool checkFree = false;
    int64_t freeSpace = 0;
    // Told how many candidates of the range search are left after each one; null: not told.
    void (*progress)(int64_t left) = nullptr;
};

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
    BrrRoot root;               // the recording's root note and where it came from
    unsigned rootPitch = 0;     // the DSP pitch at which it plays that note in tune (0: no root)
    bool tuned = false;         // stored at the rate a tuning asked for
    double tuneCents = 0;       // and how far from that tuning it lies, in cents
    std::string tuneWhat;       // the tuning, as messages name it
    std::vector<std::string> warnings;  // the read's warnings, each naming the file
};

// Encodes the WAV file as req says: its loop, its rate (kept, given or fitted), a loop range
// search, and with checkFree the fit of the smallest encoding, the search's choice and the
// encoding in the free space. Done with the bytes, their loop offset and the figures in
// report (all but the slot); report's warnings are filled either way. The recording's root is
// found for the report, and a tuning in req.encode sets the rate (a size refusal names it).
// Every refusal has exit code kVerdictRefused.
Verdict WavInsertEncode(const WavInsertRequest& req, std::vector<uint8_t>& bytes,
                        uint32_t& loopOffset, InsertReport& report);
