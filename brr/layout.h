// layout.h - how the encoder lays an input out in blocks: the loop block (the loop's byte
// offset is 9 bytes per block before it), the samples that the blocks aim for, which of them
// count, and the flags of each block's header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "brr/block.h"

// The block where a loop that starts at input sample loopStart (1..) begins: ceil(n / 16).
inline size_t BrrLoopBlock(size_t loopStart) { return (loopStart + 15) / 16; }

// Samples of silence that must stand between an unlooped input's end and its END block.
// The voice goes quiet as its decoder enters the END block e (0-based): its last audible
// tick is ceil((4e - 3) * 16384 / pitch) + 1, when the pitch counter has passed at least
// (4e - 3) * 16384 + pitch. The four interpolation taps then start at sample
// floor(that / 4096), at least 16e - 12, and the output stands on the second tap (index 0
// weighs it most), sample 16e - 11. That is the least over all pitches from 1 up (low
// pitches reach it; 1000h gets one sample further, 3FFFh seven), so the last input sample
// n - 1 is played at every pitch exactly when n - 1 <= 16e - 11: 10 samples of padding.
constexpr size_t kBrrEndPadding = 10;

// The blocks of an unlooped stream of count samples (1..): the fewest that hold the input
// and kBrrEndPadding samples of silence after it, then the END block, which holds silence.
inline size_t BrrUnloopedBlocks(size_t count) { return (count + kBrrEndPadding + 15) / 16 + 1; }

// How many times the encoder lays out a loop body of bodyLength samples (1 or more) so that
// it fills whole 16-sample blocks: 16 divided by the largest power of two, up to 16, that
// divides the length; 16 for an odd length, 1 for a multiple of 16.
size_t BrrLoopRepeats(size_t bodyLength);

// The samples (stored 16-bit values) that the encoder aims for: the input followed by
// silence to the end of BrrUnloopedBlocks(count) blocks, or for a loop the input up to the
// loop block followed by one aligned loop body. Its length is always 16 * the number of
// blocks of BrrEncode's result.
std::vector<int16_t> BrrLoopTarget(const int16_t* samples, size_t count, size_t loopStart);

// An input laid out in blocks.
struct BrrLayout {
    std::vector<int16_t> target;   // BrrLoopTarget: 16 samples per block
    size_t blocks;                 // target.size() / 16
    size_t loopBlock;              // the loop block; blocks when the stream does not loop
    size_t realCount;              // target samples whose error counts (all of them)
};

// The layout of count samples looped at loopStart (0: no loop); loopStart < count.
BrrLayout BrrLayOut(const int16_t* samples, size_t count, size_t loopStart);

// The flag bits of block b's header: LOOP (2) from the loop block to the end, END (1) on the
// last block.
inline uint8_t BrrBlockFlags(const BrrLayout& layout, size_t b)
{
    return uint8_t((b >= layout.loopBlock ? kBrrLoopFlag : 0) |
                   (b + 1 == layout.blocks ? kBrrEndFlag : 0));
}
