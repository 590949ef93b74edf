// encode_gauss.h - the Gaussian-aware encoder: BRR chosen for what the console plays at 1000h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// How wide the Gaussian-aware search looks.
struct BrrGaussSearch {
    int beam = 24;     // paths (distinct decoder states) kept from one block to the next
    int refine = 4;    // filter/shift choices tried from every kept state
    int spread = 1;    // shifts tried on each side of the one the residual suggests
    int inner = 1;     // paths kept at each sample within a block, per kept state
    // The search within a block and the nearest-nibble paths on vector lanes where they fit;
    // false: one path at a time throughout. The same bytes either way.
    bool sideBySide = true;
    // Threads for a long input, and the least blocks each takes, as BrrSearch's. Any number
    // of threads gives the same bytes. More blocks per thread than the plain search's: a
    // piece searched from a guessed history meets the true search later here, and on an
    // input like noise seldom does, so that a short one would search its blocks twice.
    int threads = 0;
    int pieceBlocks = 1024;
    // Told the share done, as BrrSearch's progress.
    void (*progress)(void* context, double done) = nullptr;
    void* progressContext = nullptr;
};

// Encodes count samples with the layout of BrrEncode, minimising the error between the input
// and the console's output at pitch 1000h; for a loop, across the seam into the next pass.
std::vector<uint8_t> BrrEncodeGauss(const int16_t* samples, size_t count, size_t loopStart,
                                    const BrrGaussSearch& search = BrrGaussSearch());
