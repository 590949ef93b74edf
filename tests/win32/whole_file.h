// whole_file.h - reads a whole file through Win32 while the program under test may still
// hold it open (shared read and write).
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

// All bytes of the file; empty when it cannot be opened.
inline std::vector<uint8_t> ReadWhole(const std::string& path)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                           OPEN_EXISTING, 0, NULL);
    if (f == INVALID_HANDLE_VALUE) return {};
    std::vector<uint8_t> v(GetFileSize(f, NULL));
    DWORD n = 0;
    if (!v.empty()) ReadFile(f, v.data(), DWORD(v.size()), &n, NULL);
    CloseHandle(f);
    return v;
}
