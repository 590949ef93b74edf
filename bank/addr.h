// addr.h - LoROM address conversion and the bank pointer in the target game's first bank.
#pragma once
#include <cstdint>

// File offset (header included) of a LoROM address $80:8000-$FF:FFFF.
int AddrLOROMPC(int snesAddress);
// LoROM address of a file offset 0x200-0x4001FF.
int AddrPCLOROM(int fileOffset);

// File offsets of the three bank pointer bytes: bits 0-7, 8-15 and 16-23.
constexpr uint32_t kBankPtrLo = 0x2FE, kBankPtrHi = 0x303, kBankPtrBank = 0x308;
// Reads the bank pointer from an image of at least 0x309 bytes.
uint32_t AddrReadBankPointer(const uint8_t* rom);
// Writes the bank pointer into its three bytes and changes no other byte.
void AddrWriteBankPointer(uint8_t* rom, uint32_t snesAddress);
