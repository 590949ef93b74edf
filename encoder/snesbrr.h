// snesbrr.h - the bridge to the snesbrr tool: encodes WAV files into temp.brr and previews samples.
#pragma once
#include <cstdint>

#include "platform/platform.h"

// The tool's file name in the program's directory.
extern const char kToolName[];

// Runs the tool on wavPath (looped at loopSample, 0 = no loop) into temp.brr. 0 when it ran
// and succeeded; 1 after one box saying what failed.
int BRRRunEncoder(const char* wavPath, PlatWindow owner, int loopSample);
// Encodes the same way and returns the size of temp.brr; 0 after a box when it failed.
int BRREncSize(const char* wavPath, PlatWindow owner, int loopSample);
// Decodes length bytes of a sample (the caller's) at pitch (0-0x3FFF) into temp.wav and
// plays it.
void BRRPlay(const uint8_t* sample, uint16_t length, uint16_t pitch);
