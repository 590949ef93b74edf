// decode.cpp - exact BRR decoding, loop following and the voice renderer at a DSP pitch.
#include <algorithm>

#include "brr/brr.h"
#include "brr/dsp.h"

size_t BrrStreamBlocks(const uint8_t* data, size_t size)
{
    size_t whole = size / kBrrBlockBytes;
    for (size_t b = 0; b < whole; b++)
        if (BrrBlockEnds(data + b * kBrrBlockBytes)) return b + 1;
    return whole;
}

void BrrDecodeBlock(const uint8_t* block, int& p1, int& p2, int16_t* out)
{
    int shift = BrrBlockShift(block), filter = BrrBlockFilter(block);
    for (int k = 0; k < 16; k++) {
        int v = BrrExpand(BrrBlockNibble(block, k), shift) + BrrPredict(filter, p1 >> 1, p2 >> 1);
        int stored = BrrStore(v);
        out[k] = int16_t(stored);
        p2 = p1;
        p1 = stored;
    }
}

std::vector<int16_t> BrrDecode(const uint8_t* data, size_t size)
{
    size_t blocks = BrrStreamBlocks(data, size);
    std::vector<int16_t> out(blocks * kBrrBlockSamples);
    int p1 = 0, p2 = 0;
    for (size_t b = 0; b < blocks; b++)
        BrrDecodeBlock(data + b * kBrrBlockBytes, p1, p2, &out[b * kBrrBlockSamples]);
    return out;
}

long BrrFindLoopBlock(const uint8_t* data, size_t size)
{
    size_t blocks = BrrStreamBlocks(data, size);
    if (blocks == 0 || !BrrBlockEndsLooped(data + (blocks - 1) * kBrrBlockBytes)) return -1;
    for (size_t b = 0; b < blocks; b++)
        if (BrrBlockLoops(data + b * kBrrBlockBytes)) return long(b);
    return 0;
}

std::vector<int16_t> BrrDecodeLooped(const uint8_t* data, size_t size, size_t loopBlock,
                                     size_t total)
{
    size_t blocks = BrrStreamBlocks(data, size);
    std::vector<int16_t> out;
    if (blocks == 0) return out;
    bool loops = BrrBlockEndsLooped(data + (blocks - 1) * kBrrBlockBytes) && loopBlock < blocks;
    out.reserve(total + kBrrBlockSamples);
    int p1 = 0, p2 = 0;
    int16_t buf[16];
    size_t b = 0;
    while (out.size() < total) {
        BrrDecodeBlock(data + b * kBrrBlockBytes, p1, p2, buf);
        out.insert(out.end(), buf, buf + 16);
        if (++b == blocks) {
            if (!loops) break;
            b = loopBlock;
        }
    }
    if (out.size() > total) out.resize(total);
    return out;
}

int16_t BrrGauss(int t0, int t1, int t2, int t3, int i)
{
    const int16_t* T = kBrrGaussTable;
    int a = (T[255 - i] * t0) >> 11;
    a += (T[511 - i] * t1) >> 11;
    a += (T[256 + i] * t2) >> 11;
    a = BrrWrap16(a);   // the hardware wraps this partial sum instead of saturating it
    a += (T[i] * t3) >> 11;
    return int16_t(BrrSat16(a) & ~1);
}

// Key-on leaves the voice silent for this many ticks before the first output.
static const size_t kKeyOnTicks = 5;

std::vector<int16_t> BrrRender(const uint8_t* data, size_t size, uint16_t pitch,
                               long loopBlock, size_t maxTicks)
{
    pitch &= 0x3FFF;
    size_t blocks = BrrStreamBlocks(data, size);
    bool loops = loopBlock >= 0 && size_t(loopBlock) < blocks &&
                 BrrBlockEndsLooped(data + (blocks - 1) * kBrrBlockBytes);
    // A stream without END plays all its blocks, as if an END block followed them.
    size_t endBlock = blocks;
    if (blocks > 0 && BrrBlockEnds(data + (blocks - 1) * kBrrBlockBytes)) endBlock = blocks - 1;

    size_t ticks = maxTicks;
    if (!loops) {
        // The voice goes silent once the decoder enters the END block: the last audible
        // tick is ceil((4e - 3) * 16384 / pitch) + 1, and nothing at all when e = 0.
        size_t audible = 0;
        if (endBlock > 0) {
            if (pitch == 0) {
                audible = maxTicks;
            } else {
                uint64_t num = (4 * uint64_t(endBlock) - 3) * 16384;
                audible = size_t((num + pitch - 1) / pitch + 2);
            }
        }
        ticks = std::min(maxTicks, kKeyOnTicks + audible);
    }
    std::vector<int16_t> out(std::min(ticks, kKeyOnTicks), 0);
    if (ticks <= kKeyOnTicks) return out;
    size_t outputs = ticks - kKeyOnTicks;
    uint64_t lastQ = uint64_t(outputs - 1) * pitch;
    size_t need = size_t(lastQ >> 12) + 4;
    std::vector<int16_t> x = loops ? BrrDecodeLooped(data, size, size_t(loopBlock), need)
                                   : BrrDecode(data, size);
    x.resize(std::max(x.size(), need), 0);
    out.reserve(ticks);
    for (size_t j = 0; j < outputs; j++) {
        uint64_t q = uint64_t(j) * pitch;
        size_t m = size_t(q >> 12);
        int i = int((q >> 4) & 0xFF);
        out.push_back(BrrGauss(x[m], x[m + 1], x[m + 2], x[m + 3], i));
    }
    return out;
}

std::vector<int16_t> BrrPreview(const uint8_t* data, size_t size, uint16_t pitch)
{
    pitch &= 0x3FFF;
    size_t cap = size_t(kBrrPreviewMaxSeconds) * kBrrOutputRate;
    size_t loopTime = size_t(kBrrPreviewLoopSeconds) * kBrrOutputRate;
    long loop = BrrFindLoopBlock(data, size);
    if (pitch == 0) return BrrRender(data, size, pitch, loop, loopTime);
    if (loop < 0) return BrrRender(data, size, pitch, loop, cap);
    // A looped stream: its first pass and one more pass of the loop, so that the seam is
    // heard, and more loops until loopTime has passed.
    uint64_t blocks = BrrStreamBlocks(data, size);
    uint64_t played = (2 * blocks - uint64_t(loop)) * 16 * 4096;
    uint64_t ticks = std::max<uint64_t>((played + pitch - 1) / pitch + kKeyOnTicks, loopTime);
    return BrrRender(data, size, pitch, loop, size_t(std::min<uint64_t>(ticks, cap)));
}
