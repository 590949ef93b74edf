// tool_path.h - where the Win32 tests find the built tools.
#pragma once
#include <windows.h>

#include <string>

// The folder that holds the running test program.
inline std::string ExeDir()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(NULL, path, MAX_PATH);
    std::string p(path, n);
    return p.substr(0, p.find_last_of("\\/"));
}

// The tools lie in the build's tools folder, two levels above this test program.
inline std::string Tool(const char* name) { return ExeDir() + "\\..\\..\\tools\\" + name; }
