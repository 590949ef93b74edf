// wav.h - WAV reading (RIFF/WAVE PCM, float, extensible; any channels, mixed to mono) and writing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A mono recording: one int16 per frame (channels averaged, wider formats rounded and clipped).
struct WavAudio {
    std::vector<int16_t> samples;
    uint32_t rate = 0;   // frames per second, as the file gives it
    // The data chunk claimed more bytes than the file holds (a cut-off file, or a size field
    // that lies): the samples are the whole frames that are there.
    bool truncated = false;
    uint64_t claimedBytes = 0;   // what the data chunk's size field said
};

// Results of the readers; the tool maps them onto its exit codes.
enum WavStatus {
    kWavOk = 0,
    kWavCannotRead,     // the file could not be opened or read
    kWavMalformed,      // not RIFF/WAVE, or a chunk that breaks the format
    kWavUnsupported,    // compressed or otherwise unknown sample format
    kWavNoFrames,       // well formed but holds no sample frames
};

// Parses a whole WAV image in memory. On failure returns the status and puts a short
// reason (lower case, no file name) in err; out is then left empty.
WavStatus WavRead(const uint8_t* data, size_t size, WavAudio& out, std::string& err);
// Reads the file at path and parses it as WavRead does.
WavStatus WavReadFile(const char* path, WavAudio& out, std::string& err);

// The bytes of a 16-bit mono PCM WAV file holding the samples at rate.
std::vector<uint8_t> WavWrite(const int16_t* samples, size_t count, uint32_t rate);
