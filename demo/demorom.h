// demorom.h - builds the demo ROM image: the target game's layout where the program looks, with
// stock instruments encoded by our codec. Used by the mkdemorom tool, the tests and benchmarks.
#pragma once
#include <cstdint>
#include <vector>

#include "bank/SPCM.h"

namespace demorom {

constexpr uint32_t kImageSize = 0x100200;     // 1 MiB of cartridge data behind the header
constexpr uint32_t kStockBlock = 0x78200;     // $8F:8000, the game's first upload block
constexpr uint32_t kStockPointer = 0x8F8000;  // what the bank pointer holds as shipped
constexpr uint32_t kStockEntries = 20;
constexpr uint8_t kVacant = 0xFF;             // unused ROM space

struct Instrument {
    const char* name;
    int kind;         // 0 sine, 1 square, 2 saw, 3 plucked string, 4 noise, 5 triangle, 6 kick
    uint32_t freq;    // Hz at the 32 kHz source rate
    uint32_t count;   // samples
    uint32_t loop;    // loop start sample, 0 for none
};

// Twenty instruments whose encodings take 28,440 bytes: they end at $F018, below the $F01C
// at which a fresh bank puts its end of the used data.
extern const Instrument kInstruments[kStockEntries];

// The demo ROM of size bytes as the game ships it: no sample bank, the bank pointer at the
// stock upload data in bank $8F. Parts that do not fit a smaller size are left out.
std::vector<uint8_t> Image(uint32_t size = kImageSize);

}  // namespace demorom
