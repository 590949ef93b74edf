// FileIO.h - the ROM file (open whole, held, saved whole) and the working files beside the program.
#pragma once
#include <cstdint>

#include "platform/platform.h"

// The smallest ROM with a vacant bank, 1 MiB of banks plus the 512-byte copier header, and
// the refusal of a smaller one.
constexpr int32_t kMinROMSize = 1049088;
extern const char kRomTooSmall[];

// Chooses a ROM file and reads it whole into a new image stored through *image.
// 1 when loaded; 0 when cancelled or refused (the earlier image and size stay).
int FileIn(uint8_t** image, PlatWindow owner);
// Writes ROMSize bytes of image over the held file. 0 saved, 1 failed (boxes shown).
int FileOut(const uint8_t* image);
// The size of the loaded ROM image.
int FIOGetROMSize();
// The file name (without its folder) of the ROM last loaded by FileIn; empty before the first.
const char* FIOGetROMName();
// Makes block (size bytes, from malloc) the ROM image without a chooser or a held file, for
// the command line and the tests: releases the earlier image, stores block through *image.
void FIOAdoptImage(uint8_t** image, uint8_t* block, int size);

// Makes the program's directory current. Non-zero on success.
int FIOSetCurDir();
// The program's directory (empty before the first FIOSetCurDir).
const char* FIOGetAppDir();
// Size of a file relative to the current directory; 0 after a box when it cannot be opened.
int FIOGetSize(const char* name);
// All of temp.brr in a new block (caller frees with free()); null after a box.
// When length is given it receives the block's length.
uint8_t* FIOSampleRead(uint32_t* length = nullptr);
// Replaces temp.brr with length bytes of buffer. 0 written, 1 failed (box shown).
int FIOSampleWrite(const uint8_t* buffer, uint16_t length);
// WAV chooser: the chosen full path (valid until the next choice), or null when cancelled.
char* FIOWavIn(PlatWindow owner);
