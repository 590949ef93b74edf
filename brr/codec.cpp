// codec.cpp - BRR encoding, decoding and the voice renderer (placeholder bodies).
#include "brr/brr.h"

// Sizes a zero-filled stream from count alone; the decoding and rendering functions return fixed
// results whatever the input.
std::vector<uint8_t> BrrEncode(const int16_t*, size_t count, size_t loopStart, const BrrSearch&)
{
    if (count == 0 || loopStart >= count) return {};
    // Rounds up to whole blocks: 17 samples give 32 / 16 = 2 blocks, 18 bytes.
    std::vector<uint8_t> out(kBrrBlockBytes * ((count + 15) / 16), 0);
    // Sets END in the last header; count > 0 keeps this index from wrapping.
    out[out.size() - kBrrBlockBytes] = 1;
    return out;
}

std::vector<int16_t> BrrLoopTarget(const int16_t* s, size_t count, size_t)
{
    return std::vector<int16_t>(s, s + count);
}

std::vector<int16_t> BrrDecode(const uint8_t*, size_t) { return {}; }
std::vector<int16_t> BrrDecodeLooped(const uint8_t*, size_t, size_t, size_t) { return {}; }
// -1 means no loop, since 0 is a valid loop block.
long BrrFindLoopBlock(const uint8_t*, size_t) { return -1; }
int16_t BrrGauss(int, int, int, int, int) { return 0; }
std::vector<int16_t> BrrRender(const uint8_t*, size_t, uint16_t, long, size_t) { return {}; }
std::vector<int16_t> BrrPreview(const uint8_t*, size_t, uint16_t) { return {}; }
