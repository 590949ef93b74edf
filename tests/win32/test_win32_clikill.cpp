// test_win32_clikill.cpp - tarnsamples.exe ended by TerminateProcess at every moment of a ROM
// rewrite: the ROM is always the old bytes or the new ones, and what a killed run leaves
// behind is never taken for the ROM.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "process.h"
#include "tests/filebytes.h"
#include "tool_path.h"

namespace {

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        std::string n = fd.cFileName;
        if (n != "." && n != "..") names.push_back(n);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return names;
}

TEST(Win32CliKilledMidWrite, RomIsAlwaysTheOldOrTheNewBytes)
{
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    std::string dir = std::string(tmp) + "tarn-clikill-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryA(dir.c_str(), NULL);
    std::string rom = dir + "\\game.smc";
    // A 32 MiB image makes the write long enough, beside the process start, to be hit.
    const std::string make =
        CommandLine({Tool("mkdemorom.exe"), "--bank", "80200", "--size", "0x2000200", rom});
    ASSERT_EQ(FinishProcess(StartProcess(make)), 0u);
    const std::vector<uint8_t> old = ReadBytes(rom);
    ASSERT_EQ(old.size(), 0x2000200u);
    const std::string cmd = CommandLine({Tool("tarnsamples.exe"), "delete", rom, "3"});

    LARGE_INTEGER freq, t0, t1;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&t0);
    ASSERT_EQ(FinishProcess(StartProcess(cmd)), 0u);
    QueryPerformanceCounter(&t1);
    const std::vector<uint8_t> want = ReadBytes(rom);
    ASSERT_NE(want, old);
    DWORD fullMs = DWORD((t1.QuadPart - t0.QuadPart) * 1000 / freq.QuadPart) + 1;

    // One kill after delayUs; true when the ROM then holds the new bytes, false for the old.
    auto killAt = [&](double delayUs, bool* isNew) {
        ASSERT_TRUE(WriteBytes(rom, old));
        HANDLE p = StartProcess(cmd);
        ASSERT_NE(p, (HANDLE)NULL);
        LARGE_INTEGER a, b;
        QueryPerformanceCounter(&a);
        do QueryPerformanceCounter(&b);
        while (double(b.QuadPart - a.QuadPart) * 1e6 / double(freq.QuadPart) < delayUs);
        TerminateProcess(p, 99);
        WaitForSingleObject(p, 30000);
        CloseHandle(p);
        std::vector<uint8_t> now = ReadBytes(rom);
        *isNew = now != old;
        if (*isNew) {
            ASSERT_EQ(now, want) << "the ROM holds neither the old nor the new bytes after a "
                                    "kill at "
                                 << delayUs / 1000 << " ms";
        }
    };
    int sawOld = 0, sawNew = 0;
    double lastOld = 0, firstNew = -1;
    // A coarse sweep from 0 to 1.5 times a whole run (longer on a loaded machine, up to 5 s,
    // until a run was seen to finish), then a fine one across the moment the ROM changed.
    for (int step = 0;; ++step) {
        double us = fullMs * 1500.0 * step / 40;
        if (step > 40) {
            us = fullMs * 1500.0 + 50000.0 * (step - 40);
            if (sawNew || us > 5e6) break;
        }
        bool isNew = false;
        ASSERT_NO_FATAL_FAILURE(killAt(us, &isNew));
        if (isNew) {
            ++sawNew;
            if (firstNew < 0) firstNew = us;
        } else {
            ++sawOld;
            if (firstNew < 0) lastOld = us;
        }
    }
    for (int step = 0; firstNew > 0 && step <= 40; ++step) {
        bool isNew = false;
        ASSERT_NO_FATAL_FAILURE(killAt(lastOld + (firstNew - lastOld) * step / 40, &isNew));
        (isNew ? sawNew : sawOld)++;
    }
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);

    // What killed runs left beside the ROM reads as temporary and does not stop the next run.
    ASSERT_TRUE(WriteBytes(rom, old));
    ASSERT_EQ(FinishProcess(StartProcess(cmd)), 0u);
    EXPECT_EQ(ReadBytes(rom), want);
    for (const std::string& name : Entries(dir)) {
        if (name != "game.smc") {
            EXPECT_EQ(name.rfind("game.smc.", 0), 0u) << "a stray file: " << name;
            EXPECT_EQ(name.substr(name.size() > 4 ? name.size() - 4 : 0), ".tmp") << name;
        }
        DeleteFileA((dir + "\\" + name).c_str());
    }
    RemoveDirectoryA(dir.c_str());
}

}  // namespace
