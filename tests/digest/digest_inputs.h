// digest_inputs.h - the inputs and settings that the encoder's byte digest hashes: signals made
// with integer arithmetic alone, so that every build makes the same samples, and the encoder's
// settings that the tools and the benchmarks use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "brr/brr.h"
#include "brr/encode_gauss.h"

// One input: its samples and where it loops (0: no loop).
struct DigestInput {
    const char* name;
    std::vector<int16_t> pcm;
    size_t loop;
};

// One setting of the encoder: the plain search, or the Gaussian-aware one.
struct DigestSetting {
    const char* name;
    BrrSearch search;
    bool gauss;
    BrrGaussSearch gaussSearch;
};

// A row of the table: the FNV-1a hash of the stream and its size.
struct DigestRow {
    const char* setting;
    const char* input;
    uint64_t hash;
    size_t bytes;
};

// Inputs at least this long are also encoded on several threads in short pieces.
constexpr size_t kDigestLongInput = 8000;

std::vector<DigestInput> DigestInputs();
std::vector<DigestSetting> DigestSettings();
uint64_t DigestHash(const std::vector<uint8_t>& bytes);
