// FileIO.h - the ROM file (open whole, held, saved whole) and the working files beside the program.
#pragma once
#include <cstdint>

#include "platform/platform.h"

// The smallest ROM with a vacant bank, 1 MiB of banks plus the 512-byte copier header, and
// the refusal of a smaller one.
constexpr int32_t kMinROMSize = 1049088;
extern const char kRomTooSmall[];

// Chooses a ROM file, opens it, locks it against the command-line tools of every build and
// reads it whole into a new image stored through *image; the file stays held and locked.
// 1 when loaded; 0 when cancelled or refused (the earlier image and size stay). A file that is
// read-only, or that another program holds or is replacing, is an invalid ROM path.
int FileIn(uint8_t** image, PlatWindow owner);
// Writes ROMSize bytes of image over the held file. When the file at the ROM's path is no longer
// the held file, or holds other bytes than it held when it was read or last saved (another
// program changed it), asks first whether to save over those changes: Yes writes the image to
// the file at the path and holds that file from then on, No writes nothing.
// 0 saved, 1 failed or not saved (boxes shown).
int FileOut(const uint8_t* image);
// Closes the held ROM file and drops its lock (the window gave up the ROM it loaded).
void FIOReleaseROM();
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
