// brrfile.h - the checks a .brr file passes before its BRR stream is stored as it is: its
// length and loop header, the END and LOOP flags, the loop offset, and what may click or wrap.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/verdict.h"

// Why a .brr file cannot be stored.
enum BrrFileFault {
    kBrrFileOk = 0,
    kBrrFileLength,       // neither 9k + 2 bytes (loop header) nor 9k, or no block at all
    kBrrFileEarlyEnd,     // a block before the last has the END flag
    kBrrFileNoEnd,        // the last block has no END flag
    kBrrFileLoopAlign,    // the loop offset is not a multiple of 9
    kBrrFileLoopOutside,  // the loop offset lies at or past the end of the stream
    kBrrFileLoopNotSet,   // a loop is given but the last block has no LOOP flag
    kBrrFileLoopUnasked,  // the last block has LOOP but no loop is given
    kBrrFileLoopTwice,    // a loop block is given for a file whose header gives the loop
};

// What the check found. Block numbers count from 0 in the stream (after any header).
struct BrrFileInfo {
    BrrFileFault fault = kBrrFileOk;
    size_t fileSize = 0;
    size_t blocks = 0;         // whole blocks in the stream
    long faultBlock = -1;      // the block the fault lies in, -1 where none does
    bool header = false;       // the file starts with the 2-byte little-endian loop offset
    size_t streamAt = 0;       // the stream's first byte in the file
    size_t streamSize = 0;     // bytes of the stream, 9 * blocks
    // Bytes from the stream's start to its loop block as given (-1: no loop); it lies on a
    // block inside the stream once the check has passed.
    int64_t loopOffset = -1;
    int loopFilter = 0;        // the loop block's filter (0 decodes alike from any history)
    long unsafeBlock = -1;     // first block that decodes to a value outside the safe range
    int unsafeValue = 0;       // that value, 15-bit domain
    size_t unsafeCount = 0;    // decoded values outside it, on the first pass and one loop
};

// Checks the size bytes of a .brr file. A length of 9k + 2 has the loop header: the loop
// offset in bytes, where 0 means a loop at the start when the last block has LOOP and no
// loop otherwise. A length of 9k is a raw stream whose loop is loopBlock (-1: none). Fills
// info and returns its fault (kBrrFileOk: the stream may be stored, warnings or not).
BrrFileFault BrrFileCheck(const uint8_t* file, size_t size, long loopBlock, BrrFileInfo* info);

// The refusal for a failed check, naming the block and the fault, written into buf. A raw
// stream's loop block is named as the command line's option (--loop-block) or, with
// manifestKeys, as a manifest's key (loop-block).
void BrrFileFaultText(const BrrFileInfo& info, char* buf, size_t size, bool manifestKeys = false);

// Warnings for a stored stream: the loop block's filter when it is not 0, decoded values
// outside the range the interpolation handles without overflow. Writes the warnings, one line
// each, into buf (empty when none) and returns how many there are.
int BrrFileWarnings(const BrrFileInfo& info, char* buf, size_t size);

// Reads the .brr file at path and checks it (loopBlock as for BrrFileCheck): done with its
// stream in stream and the loop's distance from the stream's start in loopOffset (0 without a
// loop). Its warnings, each naming the file, are added to warnings. manifestKeys: the refusal
// names the loop block as a manifest's key.
Verdict BrrFileRead(const char* path, long loopBlock, std::vector<uint8_t>& stream,
                    uint32_t& loopOffset, std::vector<std::string>& warnings,
                    bool manifestKeys = false);
