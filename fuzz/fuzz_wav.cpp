// fuzz_wav.cpp - fuzzes the codec's WAV reader on any bytes; what it accepts must write back
// and read again to the same samples, a loop its smpl chunk gives must lie inside the samples,
// and a short piece of it must encode to whole blocks.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brr/brr.h"
#include "brr/exitcodes.h"
#include "brr/wav.h"

static void Check(bool ok, const char* what)
{
    if (ok) return;
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    WavAudio audio;
    Verdict read = WavRead(data, size, audio);
    if (!read) {
        Check(audio.samples.empty(), "a refused file left samples");
        Check(!read.message.empty(), "a refused file without a reason");
        return 0;
    }
    Check(!audio.samples.empty(), "accepted without frames");
    // Never more frames than the bytes could hold (one byte per frame at the least).
    Check(audio.samples.size() <= size, "more frames than bytes");

    if (audio.rate) {
        std::vector<uint8_t> again = WavWrite(audio.samples.data(), audio.samples.size(), audio.rate);
        WavAudio back;
        Check(bool(WavRead(again.data(), again.size(), back)), "written file refused");
        Check(back.samples == audio.samples && back.rate == audio.rate, "write and read differ");
    }

    size_t loopStart = 0, loopEnd = 0;
    Verdict ls = WavSmplLoop(audio, loopStart, loopEnd);
    if (ls)
        Check(loopStart <= loopEnd && loopEnd < audio.samples.size(), "smpl loop outside the samples");
    else
        Check(!ls.message.empty(), "a refused smpl loop without a reason");
    Check(audio.smpl.present || ls.code == kSnesbrrNoFileLoop, "a loop without a smpl chunk");

    // A short piece through the encoder: whole blocks, the END flag on the last one.
    size_t n = audio.samples.size() < 48 ? audio.samples.size() : 48;
    size_t loop = size ? data[size - 1] % (n + 1) : 0;
    std::vector<uint8_t> brr = BrrEncode(audio.samples.data(), n, loop, BrrSearch{1, 1});
    if (loop >= n) {
        Check(brr.empty(), "encoded with the loop at or past the end");
        return 0;
    }
    Check(!brr.empty() && brr.size() % kBrrBlockBytes == 0, "encoding is not whole blocks");
    Check((brr[brr.size() - kBrrBlockBytes] & 1) == 1, "last block without END");
    for (size_t b = 0; b < brr.size(); b += kBrrBlockBytes)
        Check((brr[b] >> 4) <= 12, "reserved shift emitted");
    return 0;
}
