// fuzz_brrfile.cpp - fuzzes the checks of a .brr file on any bytes, with and without a loop
// block; a stream it passes must be one the console plays as the check says.
// Input: a flags byte (bit 0: a loop block is given), the loop block, then the file.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bank/brrfile.h"

static void Check(bool ok, const char* what)
{
    if (ok) return;
    fprintf(stderr, "invariant broken: %s\n", what);
    abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    long loopBlock = (data[0] & 1) ? long(data[1]) : -1;
    const uint8_t* file = data + 2;
    size_t n = size - 2;
    BrrFileInfo info;
    BrrFileFault fault = BrrFileCheck(file, n, loopBlock, &info);
    Check(fault == info.fault, "the result and the info differ");
    char text[512], warn[512];
    BrrFileFaultText(info, text, sizeof text);
    Check(strlen(text) > 0, "a refusal without a text");
    int warnings = BrrFileWarnings(info, warn, sizeof warn);
    if (fault != kBrrFileOk) {
        Check(warnings == 0, "warnings for a refused file");
        return 0;
    }
    Check(info.streamAt == 0 || info.streamAt == 2, "the stream starts elsewhere");
    Check(info.streamAt + info.streamSize == n, "the stream does not run to the file's end");
    Check(info.streamSize % 9 == 0 && info.blocks == info.streamSize / 9 && info.blocks > 0,
          "the stream is not whole blocks");
    Check(info.header == (n % 9 == 2), "the header is taken where the length says otherwise");
    const uint8_t* s = file + info.streamAt;
    for (size_t b = 0; b + 1 < info.blocks; b++) Check(!(s[9 * b] & 1), "END before the last");
    uint8_t last = s[9 * (info.blocks - 1)];
    Check(last & 1, "no END on the last block");
    Check(((last & 2) != 0) == (info.loopOffset >= 0), "LOOP and the loop disagree");
    if (info.loopOffset >= 0) {
        Check(info.loopOffset % 9 == 0 && size_t(info.loopOffset) < info.streamSize,
              "the loop is not a block of the stream");
        Check(info.loopFilter == ((s[info.loopOffset] >> 2) & 3), "the loop block's filter");
    }
    Check(warnings == int(info.unsafeBlock >= 0) + int(info.loopOffset >= 0 && info.loopFilter),
          "the warnings do not match what was found");
    Check(info.unsafeBlock < long(info.blocks), "an unsafe value outside the stream");
    return 0;
}
