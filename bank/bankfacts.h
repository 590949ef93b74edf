// bankfacts.h - the fixed facts of the sample bank: its layout relative to its first byte, the
// sample directory's slots, the stock samples it starts with, and where it may lie.
#pragma once
#include <cstdint>

#include "common/verdict.h"

// Bank layout, relative to the bank's first byte.
constexpr uint32_t kBankSize = 0x8000;
constexpr int kBankSlots = 64;                 // entries of the sample directory
constexpr uint16_t kFreshFree = 4038;          // free-space counter of a fresh bank
constexpr uint16_t kSampleAreaSize = 0x7EE2;   // 32,482 bytes, audio RAM $8100-$FFE1
constexpr uint32_t kStockDirOffset = 0x78204;  // 80 bytes, 20 entries
constexpr uint32_t kStockDirSize = 80;
constexpr uint32_t kStockDataOffset = 0x78258; // 28,448 bytes
constexpr uint32_t kStockDataSize = 28448;
extern const char kPresenceTag[8];             // "pelvanox", the bank's last 8 bytes

// Done when bankOffset is a valid place for a bank in an image of romSize bytes, else refused
// with the reason as a short text naming the limit it breaks.
Verdict SPCMBankOffsetProblem(int bankOffset, int romSize);
