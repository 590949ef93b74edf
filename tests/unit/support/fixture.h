// fixture.h - shared helpers of the unit tests: ROM images handed to the core and read back,
// the demo ROM with and without a sample bank, and the little-endian fields of a bank.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Makes a copy of rom the loaded ROM image (no file held) and returns the core's image.
uint8_t* AdoptRom(const std::vector<uint8_t>& rom);
// The loaded ROM image, copied out.
std::vector<uint8_t> CurrentRom();
// The demo ROM as the game ships it (built once per test program).
const std::vector<uint8_t>& DemoRom();
// The demo ROM with a fresh sample bank at bankOffset, built through the core's setup and
// left loaded; empty when the setup refused the offset.
std::vector<uint8_t> DemoRomWithBank(uint32_t bankOffset);

uint16_t Le16(const uint8_t* p);
void SetLe16(uint8_t* p, uint16_t v);

// Puts a link named snesbrr.exe to toolPath into dir; false when it cannot.
bool LinkTool(const std::string& dir, const char* toolPath);
