// progdir.h - throw-away program directories and file helpers for the tests of the working
// files and the encoder bridge (header only, so each test program takes what it uses).
#pragma once
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/posix_test.h"
#include "tests/filebytes.h"
#include "tests/wavmaker.h"

// Makes a fresh directory under the system's temp directory and has the platform report
// "<dir>/TarnSamples" as the running program. Returns the directory.
inline std::string MakeProgramDir()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tarn-prog-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) return std::string();
    std::string dir = buf.data();
    PlatTestSetModulePath((dir + "/TarnSamples").c_str());
    return dir;
}

inline void RemoveTree(const std::string& dir)
{
    if (dir.empty()) return;
    nftw(dir.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); },
         16, FTW_DEPTH | FTW_PHYS);
}

inline bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// size bytes of a pattern that differs with seed, so two files never look alike.
inline std::vector<uint8_t> Pattern(size_t size, unsigned seed)
{
    std::vector<uint8_t> v(size);
    uint32_t x = 2463534242u ^ seed;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        v[i] = (uint8_t)x;
    }
    return v;
}

// A 16-bit mono PCM WAV file of the given samples.
inline bool WriteWav(const std::string& path, const std::vector<int16_t>& samples,
                     uint32_t rate = 32000)
{
    return WriteBytes(path, Pcm16Wav(samples, rate));
}
