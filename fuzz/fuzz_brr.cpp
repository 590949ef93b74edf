// fuzz_brr.cpp - fuzzes the BRR decoder and the voice renderer on any bytes at any pitch.
// Input: pitch (2 bytes, taken modulo 0x4000), a flags byte, then the BRR stream.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "brr/brr.h"

static void Check(bool ok, const char* what)
{
    if (ok) return;
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    uint16_t pitch = uint16_t((data[0] | data[1] << 8) & 0x3FFF);
    uint8_t flags = data[2];
    const uint8_t* brr = data + 3;
    size_t n = size - 3;
    size_t blocks = n / kBrrBlockBytes;

    std::vector<int16_t> dec = BrrDecode(brr, n);
    Check(dec.size() <= blocks * kBrrBlockSamples && dec.size() % kBrrBlockSamples == 0,
          "decoded samples are not whole blocks of the stream");
    for (int16_t s : dec) Check((s & 1) == 0, "a decoded sample with bit 0 set");

    long loop = BrrFindLoopBlock(brr, n);
    Check(loop == -1 || (loop >= 0 && size_t(loop) < blocks), "loop block outside the stream");
    size_t total = size_t(flags) * 16;
    std::vector<int16_t> walk =
        BrrDecodeLooped(brr, n, loop < 0 ? 0 : size_t(loop), total);
    Check(walk.size() <= total, "looped decode longer than asked");

    size_t ticks = 64 + size_t(flags) * 8;
    std::vector<int16_t> out = BrrRender(brr, n, pitch, (flags & 1) ? loop : -1, ticks);
    Check(out.size() <= ticks, "render longer than asked");
    for (int16_t s : out) Check((s & 1) == 0, "an output with bit 0 set");

    // The whole preview only for unlooped streams at fast pitches: a looped one always plays
    // seconds of sound, which is too slow for every input.
    if ((flags & 0x80) && loop < 0 && pitch >= 0x400) {
        std::vector<int16_t> pre = BrrPreview(brr, n, pitch);
        Check(pre.size() <= size_t(kBrrOutputRate) * kBrrPreviewMaxSeconds, "preview too long");
    }

    int i = data[2];
    int16_t g = BrrGauss(int16_t(data[0] << 8), int16_t(data[1] << 8), int16_t(flags << 8),
                         n ? int16_t(brr[0] << 8) : 0, i);
    Check((g & 1) == 0, "gauss output with bit 0 set");
    return 0;
}
