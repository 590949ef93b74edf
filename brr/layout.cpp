// layout.cpp - the layout in blocks: an unlooped input padded with silence so that all of it
// is played, a loop's body re-laid so that its start and its length are whole blocks, so that
// the voice's jump back lands on a block with the history it had.
#include "brr/layout.h"

#include <algorithm>

size_t BrrLoopRepeats(size_t bodyLength)
{
    size_t g = 16;
    while (bodyLength % g) g /= 2;
    return 16 / g;
}

std::vector<int16_t> BrrLoopTarget(const int16_t* samples, size_t count, size_t loopStart)
{
    if (loopStart == 0 || loopStart >= count) {
        std::vector<int16_t> t(samples, samples + count);
        t.resize(BrrUnloopedBlocks(count) * 16, 0);
        return t;
    }
    // The loop plays samples loopStart..count-1 over and over. Its start moves up to the
    // next block boundary through the loop's own continuation, and the body repeats until
    // its length is a multiple of 16 samples.
    size_t len = count - loopStart;
    size_t start = BrrLoopBlock(loopStart) * 16;
    size_t total = start + BrrLoopRepeats(len) * len;
    std::vector<int16_t> t(samples, samples + std::min(count, total));
    t.reserve(total);
    while (t.size() < total) {
        size_t n = std::min(len, total - t.size());
        t.insert(t.end(), samples + loopStart, samples + loopStart + n);
    }
    return t;
}

BrrLayout BrrLayOut(const int16_t* samples, size_t count, size_t loopStart)
{
    BrrLayout l;
    l.target = BrrLoopTarget(samples, count, loopStart);
    l.blocks = l.target.size() / 16;
    l.loopBlock = loopStart ? BrrLoopBlock(loopStart) : l.blocks;
    // The silence after an unlooped input is played (all but the END block), so it counts
    // as much as the input; the END block is aimed at silence too, which filter 0 reaches
    // from any history.
    l.realCount = l.target.size();
    return l;
}
