// snesbrr.h - the bridge to the snesbrr tool: encodes WAV files into temp.brr and previews samples.
#pragma once
#include <cstdint>

#include "platform/platform.h"

// The tool's file name in the program's directory.
extern const char kToolName[];

// Encodes wavPath (looped at loopSample, 0 = no loop) and returns all of temp.brr in a new
// block (caller frees with free()), or null after a box when it failed or does not fit.
// When length is given it receives the block's length.
uint8_t* BRREncode(const char* wavPath, PlatWindow owner, int loopSample,
                   uint32_t* length = nullptr);
// Encodes the same way and returns the size of temp.brr; 0 after a box when it failed.
int BRREncSize(const char* wavPath, PlatWindow owner, int loopSample);
// Decodes the sample of a used slot at pitch (0-0x3FFF) into temp.wav and plays it.
void BRRPlay(int slot, uint16_t pitch);
