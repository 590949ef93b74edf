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

// An independent decoder written from the format's arithmetic, for a differential check:
// nibble expansion, the four filters in the 15-bit domain, saturation, then the 15-bit wrap.
// Decodes one block onto out, carrying the history o, oo (the last two samples, 15-bit).
static void ReferenceBlock(const uint8_t* blk, int& o, int& oo, std::vector<int16_t>& out)
{
    int shift = blk[0] >> 4, filter = (blk[0] >> 2) & 3;
    for (int k = 0; k < 16; ++k) {
        int nib = (k & 1) ? (blk[1 + k / 2] & 15) : (blk[1 + k / 2] >> 4);
        if (nib >= 8) nib -= 16;
        int sv = shift <= 12 ? (nib * (1 << shift)) >> 1 : (nib < 0 ? -2048 : 0);
        int v = sv;
        if (filter == 1) v = sv + o + ((-o) >> 4);
        if (filter == 2) v = sv + 2 * o + ((-3 * o) >> 5) - oo + (oo >> 4);
        if (filter == 3) v = sv + 2 * o + ((-13 * o) >> 6) - oo + ((3 * oo) >> 4);
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        int16_t stored = int16_t(uint16_t(uint32_t(v) * 2u));
        out.push_back(stored);
        oo = o;
        o = stored >> 1;
    }
}

// The whole stream from history 0, 0 up to and including the first END block.
static std::vector<int16_t> ReferenceDecode(const uint8_t* d, size_t n)
{
    std::vector<int16_t> outv;
    int o = 0, oo = 0;
    for (size_t b = 0; b + 9 <= n; b += 9) {
        ReferenceBlock(d + b, o, oo, outv);
        if (d[b] & 1) break;  // the first END block ends the stream
    }
    return outv;
}

// The samples a voice walks through: blocks in order, after an END + LOOP block the loop
// block again with the history carried on. Empty when the walk meets an END block without
// LOOP or runs off the stream: the voice's silence there is not what this model describes.
static std::vector<int16_t> ReferenceWalk(const uint8_t* d, size_t n, size_t loopBlock,
                                          size_t want)
{
    std::vector<int16_t> x;
    size_t blocks = n / 9, b = 0;
    int o = 0, oo = 0;
    while (x.size() < want) {
        if (b >= blocks) return {};
        const uint8_t* blk = d + 9 * b;
        if ((blk[0] & 3) == 1) return {};
        ReferenceBlock(blk, o, oo, x);
        b = (blk[0] & 1) ? loopBlock : b + 1;
    }
    return x;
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
    Check(dec == ReferenceDecode(brr, n), "decoder differs from the format's arithmetic");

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

    // A looped stream against the stream model: five silent ticks, then at tick 5 + j the
    // Gaussian of the four samples from m = (j * pitch) >> 12 at index ((j * pitch) >> 4) & 255.
    if ((flags & 1) && loop >= 0 && !out.empty()) {
        size_t need = ((out.size() * size_t(pitch)) >> 12) + 8;
        std::vector<int16_t> x = ReferenceWalk(brr, n, size_t(loop), need);
        if (!x.empty()) {
            Check(out.size() == ticks, "a looped stream stopped");
            for (size_t t = 0; t < out.size(); ++t) {
                if (t < 5) {
                    Check(out[t] == 0, "sound before the key-on delay ended");
                    continue;
                }
                uint64_t q = uint64_t(t - 5) * pitch;
                size_t m = size_t(q >> 12);
                int16_t want = BrrGauss(x[m], x[m + 1], x[m + 2], x[m + 3], int((q >> 4) & 0xFF));
                Check(out[t] == want, "render differs from the stream model");
            }
        }
    }

    // An unlooped stream against the stream model and the end timing: with its first END
    // block e (no LOOP), nothing is heard for e = 0; otherwise the model holds up to the tick
    // j_last = ceil((4e - 3) * 16384 / pitch) + 1 after the key-on delay, and silence follows.
    if (!(flags & 1) && !out.empty()) {
        size_t e = 0;
        while (e < blocks && !(brr[9 * e] & 1)) ++e;
        if (e < blocks && (brr[9 * e] & 3) == 1) {
            std::vector<int16_t> x = ReferenceDecode(brr, n);
            uint64_t jLast = pitch ? ((4 * uint64_t(e) - 3) * 16384 + pitch - 1) / pitch + 1 : ~0ull;
            for (size_t t = 0; t < out.size(); ++t) {
                int16_t want = 0;
                if (t >= 5 && e > 0 && t - 5 <= jLast) {
                    uint64_t q = uint64_t(t - 5) * pitch;
                    size_t m = size_t(q >> 12);
                    if (m + 3 >= x.size()) break;
                    want = BrrGauss(x[m], x[m + 1], x[m + 2], x[m + 3], int((q >> 4) & 0xFF));
                }
                Check(out[t] == want, "unlooped render differs from the model or its end");
            }
        }
    }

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
