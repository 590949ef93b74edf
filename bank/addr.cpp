// addr.cpp - LoROM address conversion and the bank pointer bytes.
#include "bank/addr.h"

// Banks $80-$FF carry 32 KiB each in their upper half, in bank order behind the header.
int AddrLOROMPC(int snesAddress)
{
    uint32_t bank = (uint32_t(snesAddress) >> 16) & 0xFF;
    uint32_t addr = uint32_t(snesAddress) & 0xFFFF;
    return int((bank - 0x80) * 0x8000 + (addr - 0x8000) + 0x200);
}

int AddrPCLOROM(int fileOffset)
{
    uint32_t r = uint32_t(fileOffset) - 0x200;
    uint32_t bank = 0x80 + r / 0x8000;
    uint32_t addr = 0x8000 + r % 0x8000;
    return int(bank * 0x10000 + addr);
}

uint32_t AddrReadBankPointer(const uint8_t* rom)
{
    return uint32_t(rom[kBankPtrLo]) | uint32_t(rom[kBankPtrHi]) << 8 |
           uint32_t(rom[kBankPtrBank]) << 16;
}

void AddrWriteBankPointer(uint8_t* rom, uint32_t snesAddress)
{
    rom[kBankPtrLo] = uint8_t(snesAddress);
    rom[kBankPtrHi] = uint8_t(snesAddress >> 8);
    rom[kBankPtrBank] = uint8_t(snesAddress >> 16);
}
