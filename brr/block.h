// block.h - the BRR block: its size, the fields of its header byte, and the one decoder of a
// block, as the S-DSP reads them. Everything that looks into BRR data uses these.
#pragma once
#include <cstddef>
#include <cstdint>

// Bytes per BRR block and samples per block: a header byte, then 16 four-bit nibbles, the
// high nibble of each byte first.
constexpr size_t kBrrBlockBytes = 9;
constexpr size_t kBrrBlockSamples = 16;
// The largest .brr file read: the sound chip's RAM holds 64 KiB, so no stream it could play
// comes near; a file past it is refused before it is read.
constexpr size_t kBrrFileLimit = size_t(1) << 20;

// The header byte: shift in bits 4-7, filter in bits 2-3, LOOP in bit 1, END in bit 0. The
// voice stops (or jumps to its loop, when LOOP is set too) after the block with END.
constexpr uint8_t kBrrEndFlag = 1;
constexpr uint8_t kBrrLoopFlag = 2;

inline bool BrrBlockEnds(const uint8_t* block) { return (block[0] & kBrrEndFlag) != 0; }
inline bool BrrBlockLoops(const uint8_t* block) { return (block[0] & kBrrLoopFlag) != 0; }
// END and LOOP both: the last block of a looped stream.
inline bool BrrBlockEndsLooped(const uint8_t* block)
{
    return (block[0] & (kBrrEndFlag | kBrrLoopFlag)) == (kBrrEndFlag | kBrrLoopFlag);
}
inline int BrrBlockFilter(const uint8_t* block) { return (block[0] >> 2) & 3; }
inline int BrrBlockShift(const uint8_t* block) { return block[0] >> 4; }
// Nibble k (0-15) of the block, -8 to 7.
inline int BrrBlockNibble(const uint8_t* block, int k)
{
    int byte = block[1 + k / 2];
    int nibble = (k & 1) ? (byte & 0x0F) : (byte >> 4);
    return nibble >= 8 ? nibble - 16 : nibble;
}

// Decodes one block into out[16] as the S-DSP does, carrying the history of stored 16-bit
// values in p1 (the newest) and p2; a stream starts from 0, 0.
void BrrDecodeBlock(const uint8_t* block, int& p1, int& p2, int16_t* out);

// The whole blocks of size bytes up to and including the first END block, or all of them
// when none has END: the stream that the voice plays.
size_t BrrStreamBlocks(const uint8_t* data, size_t size);
