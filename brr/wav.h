// wav.h - WAV reading (RIFF/WAVE PCM, float, extensible; any channels, mixed to mono) and writing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/verdict.h"

// The file's smpl chunk as it stands: the note it names, the number of loops it claims and its
// first loop.
struct WavSmpl {
    bool present = false;   // the file has a smpl chunk
    bool cut = false;       // the chunk is too short for its header or its first loop
    uint32_t unityNote = 0;       // the MIDI note the recording plays (when the header is there)
    uint32_t pitchFraction = 0;   // and how far above it, in 1/2^32 of a semitone
    uint32_t loops = 0;     // loops the chunk claims
    uint32_t type = 0;      // the first loop's type: 0 forward, 1 alternating, 2 backward
    uint32_t start = 0;     // the first loop's first frame
    uint32_t end = 0;       // the first loop's last frame (played, included)
};

// A mono recording: one int16 per frame (channels averaged, wider formats rounded and clipped).
struct WavAudio {
    std::vector<int16_t> samples;
    uint32_t rate = 0;   // frames per second, as the file gives it
    // The data chunk claimed more bytes than the file holds (a cut-off file, or a size field
    // that lies): the samples are the whole frames that are there.
    bool truncated = false;
    uint64_t claimedBytes = 0;   // what the data chunk's size field said
    WavSmpl smpl;                // the first smpl chunk; a bad one refuses only WavSmplLoop
};

// The largest WAV file read: no recording that a sample bank could take comes near it (ten
// minutes of 96 kHz stereo in 32-bit floats are 461 MB), and a file past it is refused before
// it is read.
constexpr size_t kWavFileLimit = size_t(1) << 30;

// Parses a whole WAV image in memory. Refused with a short reason (lower case, no file name)
// and kSnesbrrBadFormat when it is not RIFF/WAVE, a chunk breaks the format, the sample format
// is compressed or unknown, or it holds no sample frames; out is then left empty.
Verdict WavRead(const uint8_t* data, size_t size, WavAudio& out);
// Reads the file at path and parses it as WavRead does: a regular file of at most
// kWavFileLimit bytes (kSnesbrrCannotRead with the reason otherwise).
Verdict WavReadFile(const char* path, WavAudio& out);

// The first loop of the recording's smpl chunk: start and end (included) in frames, with
// start <= end < the number of samples. Refused with a short reason (lower case) and
// kSnesbrrNoFileLoop when there is no smpl chunk, none with a loop, one cut short or a loop
// that is not a forward loop; kSnesbrrBadLoop when the loop ends before it starts or past the
// last frame.
Verdict WavSmplLoop(const WavAudio& audio, size_t& start, size_t& end);

// The bytes of a 16-bit mono PCM WAV file holding the samples at rate.
std::vector<uint8_t> WavWrite(const int16_t* samples, size_t count, uint32_t rate);
