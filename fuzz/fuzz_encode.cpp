// fuzz_encode.cpp - fuzzes the BRR encoders (plain and Gaussian-aware) on any samples and
// loop start, and checks what the console needs of their output: whole blocks, the flags of
// an unlooped or looped stream, filter 0 where the history is unknown, no reserved shift,
// and decoded values that stay inside the range where the Gaussian interpolation cannot wrap.
// Input: loop start (2 bytes), search width and encoder (1 byte: bit 3 chooses the
// Gaussian-aware one), then 16-bit little-endian samples.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "brr/brr.h"
#include "brr/encode_gauss.h"

static void Check(bool ok, const char* what)
{
    if (ok) return;
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    size_t count = (size - 3) / 2;
    if (count > 600) count = 600;  // longer inputs only cost time
    std::vector<int16_t> pcm(count);
    for (size_t i = 0; i < count; ++i) pcm[i] = int16_t(data[3 + 2 * i] | data[4 + 2 * i] << 8);
    size_t loop = size_t(data[0] | data[1] << 8);
    if (count) loop %= count + 1;
    BrrSearch search;
    search.beam = 1 + (data[2] & 3);
    search.inner = 1 + ((data[2] >> 2) & 1);

    BrrGaussSearch gauss;
    gauss.beam = search.beam;
    gauss.inner = search.inner;
    std::vector<uint8_t> brr = (data[2] & 8) ? BrrEncodeGauss(pcm.data(), count, loop, gauss)
                                             : BrrEncode(pcm.data(), count, loop, search);
    if (count == 0 || loop >= count) {
        Check(brr.empty(), "encoded nothing into something");
        return 0;
    }
    size_t blocks = brr.size() / kBrrBlockBytes;
    Check(blocks > 0 && brr.size() % kBrrBlockBytes == 0, "not whole blocks");
    Check(BrrLoopTarget(pcm.data(), count, loop).size() == blocks * kBrrBlockSamples,
          "loop target and encoding differ in length");
    size_t loopBlock = (loop + 15) / 16;
    for (size_t b = 0; b < blocks; ++b) {
        uint8_t h = brr[b * kBrrBlockBytes];
        Check((h >> 4) <= 12, "reserved shift");
        bool last = b + 1 == blocks;
        Check(((h & 1) != 0) == last, "END flag not on the last block alone");
        if (loop) Check(((h & 2) != 0) == (b >= loopBlock), "LOOP flag outside the loop");
        if (b == 0 || (loop && b == loopBlock))
            Check(((h >> 2) & 3) == 0, "a filter where the history is unknown");
    }
    if (!loop) {
        Check(blocks == BrrUnloopedBlocks(count), "unlooped stream of another length");
        Check(BrrFindLoopBlock(brr.data(), brr.size()) == -1, "unlooped stream loops");
    } else {
        Check(BrrFindLoopBlock(brr.data(), brr.size()) == long(loopBlock), "loop block moved");
    }
    // Decoded values within [-32750, 32752]: beyond them three equal neighbours wrap in the
    // interpolation and the console plays the opposite sign.
    std::vector<int16_t> dec = loop ? BrrDecodeLooped(brr.data(), brr.size(), loopBlock,
                                                      2 * blocks * kBrrBlockSamples)
                                    : BrrDecode(brr.data(), brr.size());
    for (int16_t s : dec) Check(s >= -32750 && s <= 32752, "decoded value in the wrap range");
    return 0;
}
