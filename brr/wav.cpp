// wav.cpp - WAV reading and writing (placeholder bodies until the reader lands).
#include "brr/wav.h"

WavStatus WavRead(const uint8_t*, size_t, WavAudio& out, std::string& err)
{
    out = WavAudio();
    err = "not a WAV file";
    return kWavMalformed;
}

WavStatus WavReadFile(const char*, WavAudio& out, std::string& err)
{
    out = WavAudio();
    err = "cannot open the file";
    return kWavCannotRead;
}

std::vector<uint8_t> WavWrite(const int16_t*, size_t, uint32_t) { return {}; }
