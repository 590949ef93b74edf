// filebytes.h - whole-file reads and writes for the tests and their fixtures (header only,
// plain stdio, so the native and the Windows test programs share it).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// All bytes of the file; empty when it cannot be opened.
inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::vector<uint8_t> bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return bytes;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
    fclose(f);
    return bytes;
}

// Creates or replaces the file with bytes; false when it cannot be written whole.
inline bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}
