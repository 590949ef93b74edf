// bankfacts.cpp - where a sample bank may lie in a ROM image.
#include "bank/bankfacts.h"

constexpr uint32_t kFirstBank = 0x8200;    // below: the bank would cover the pointer bytes
constexpr uint32_t kLastBank = 0x3F8200;   // bank $FF, the last one mapped

static Verdict Refused(const char* message) { return FailedWith(kVerdictRefused, message); }

Verdict SPCMBankOffsetProblem(int bankOffset, int romSize)
{
    int64_t off = bankOffset;
    if (off < 0x200 || (off - 0x200) % kBankSize != 0)
        return Refused("The bank offset must be 200h plus a multiple of 8000h.");
    if (off < kFirstBank)
        return Refused("The bank must not cover the bank pointer: the offset must be at least 8200h.");
    if (off > kLastBank)
        return Refused("The bank must lie in a mapped bank: the offset must be at most 3F8200h.");
    if (off + kBankSize > int64_t(romSize))
        return Failed(kVerdictRefused, "The bank must lie inside the ROM.\nROM size: %Xh",
                      unsigned(romSize < 0 ? 0 : romSize));
    if (int64_t(kStockDataOffset) + kStockDataSize > int64_t(romSize))
        return Refused("The ROM is too small to hold the stock samples (78204h to 7F177h).");
    return Done();
}
