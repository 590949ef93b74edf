// brr.h - the BRR codec: encoder with a search across and within blocks, exact decoder, loop layout.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "brr/block.h"
#include "brr/layout.h"

// How wide the encoder searches. The default is what the tool uses; the classic per-block
// exhaustive search with nearest nibbles is {1, 1, 0}; wide settings such as
// {32, 8, 48, 0} stand for the limit of the format.
struct BrrSearch {
    int beam = 24;    // paths (distinct decoder histories) kept from one block to the next
    int inner = 1;    // paths kept at each sample within a block, per kept path it starts from
    int refine = 4;   // filter/shift choices per block searched nibble by nibble (0: none)
    // Of those, a choice after the best is searched only while the block error of its
    // nearest-nibble path is at most skip times the best choice's (0: every one): one that
    // misses by more seldom leads to a kept path, and the time saved goes to the beam.
    int skip = 4;
    // Threads for a long input (0: one per core; 1: the calling thread alone), each taking
    // a stretch of at least pieceBlocks blocks: starting a thread costs up to half a
    // millisecond (under Wine), and a stretch searched from a guessed history is put right
    // at its start. Any number of threads gives the same bytes.
    int threads = 0;
    int pieceBlocks = 256;
    // A search within a block of at most 32 paths makes and ranks all of a sample's
    // extensions side by side, with no branch on the data, and the nearest-nibble paths of
    // every filter and shift are made side by side where the processor has the lanes for it;
    // false: it inserts the extensions one by one in sorted order, as wider searches do, and
    // makes one nearest-nibble path after another. The same bytes either way.
    bool sideBySide = true;
    // Told the share of the search done (0 to 1) from the calling thread, about ten times a
    // second while it runs and with 1 at its end; null: nothing is told, at no cost.
    void (*progress)(void* context, double done) = nullptr;
    void* progressContext = nullptr;
};

// Encodes count samples. loopStart 0: no loop; the input, then silence to the END block, which
// is silent too: BrrUnloopedBlocks(count) blocks, so that every input sample is played at every
// pitch. loopStart n (1..count-1):
// the loop begins at block ceil(n / 16), i.e. byte offset 9 * ceil(n / 16); the body is
// re-laid so that start and length are whole blocks; LOOP is set from the loop block to
// the end and END + LOOP on the last block. Returns an empty vector when count is 0 or
// loopStart >= count. The same input gives the same bytes everywhere.
std::vector<uint8_t> BrrEncode(const int16_t* samples, size_t count, size_t loopStart,
                               const BrrSearch& search = BrrSearch());

// Decodes whole blocks from history 0, 0 up to and including the first END block (or the
// last whole block). Each output is the stored 16-bit value the console plays.
std::vector<int16_t> BrrDecode(const uint8_t* data, size_t size);

// Decodes the stream as the voice walks it: the blocks in order, and after an END + LOOP
// block the loop block again with the history carried on, until total samples exist
// (fewer when the stream ends without a loop).
std::vector<int16_t> BrrDecodeLooped(const uint8_t* data, size_t size, size_t loopBlock,
                                     size_t total);

// The loop block of a stream whose last block is END + LOOP: the first block with LOOP
// set (0 when every block carries it). Returns -1 when the stream does not loop.
long BrrFindLoopBlock(const uint8_t* data, size_t size);

// One Gaussian-interpolated output from four consecutive stored samples at index i (0..255).
int16_t BrrGauss(int t0, int t1, int t2, int t3, int i);

// The console's voice output at 32,000 Hz for the stream keyed on at pitch (0..0x3FFF),
// from key-on (5 silent ticks) onward, at most maxTicks ticks. An unlooped stream stops
// where the console silences it; a looped stream (loopBlock >= 0) plays on.
std::vector<int16_t> BrrRender(const uint8_t* data, size_t size, uint16_t pitch,
                               long loopBlock, size_t maxTicks);

// The preview that `snesbrr -d -p` writes: BrrRender with the loop block found in the
// stream; an unlooped stream to its end; a looped one for its first pass, one more pass of
// the loop, and further loops until kBrrPreviewLoopSeconds in all; pitch 0 (the counter
// stands still) for kBrrPreviewLoopSeconds; everything capped at kBrrPreviewMaxSeconds.
constexpr unsigned kBrrOutputRate = 32000;
constexpr unsigned kBrrPreviewLoopSeconds = 3;
constexpr unsigned kBrrPreviewMaxSeconds = 60;
std::vector<int16_t> BrrPreview(const uint8_t* data, size_t size, uint16_t pitch);
