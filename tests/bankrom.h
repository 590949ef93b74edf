// bankrom.h - a ROM image with a fresh sample bank, built in memory through the setup, for
// the tests of saving and reopening (header only; native and Windows test programs).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bank/SPCM.h"
#include "files/FileIO.h"

// Adopts a zeroed image of romSize bytes as the open ROM, with stock data whose byte i is
// i * dataStep and 20 stock directory entries entryStride bytes apart from $8100, sets up
// the bank at bankOffset and returns the image as the setup left it.
inline std::vector<uint8_t> AdoptRomWithBank(uint32_t romSize, int bankOffset, unsigned dataStep,
                                             unsigned entryStride)
{
    uint8_t* rom = (uint8_t*)calloc(romSize, 1);
    for (uint32_t i = 0; i < kStockDataSize; ++i) rom[kStockDataOffset + i] = uint8_t(i * dataStep);
    for (unsigned n = 0; n < 20; ++n) {
        uint16_t s = uint16_t(0x8100 + n * entryStride);
        rom[kStockDirOffset + 4 * n] = uint8_t(s);
        rom[kStockDirOffset + 4 * n + 1] = uint8_t(s >> 8);
        rom[kStockDirOffset + 4 * n + 2] = uint8_t(s);
        rom[kStockDirOffset + 4 * n + 3] = uint8_t(s >> 8);
    }
    FIOAdoptImage(SPCMGetPPtr(), rom, int(romSize));
    EXPECT_EQ(SPCMSetupROM(bankOffset), 1);
    return std::vector<uint8_t>(SPCMGetPtr(), SPCMGetPtr() + romSize);
}
