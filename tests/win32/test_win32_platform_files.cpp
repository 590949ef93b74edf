// test_win32_platform_files.cpp - the tools' whole-file operations on Windows: a replacement
// over an existing file, and the sweep of what writers whose process has ended left beside it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "process.h"
#include "tests/filebytes.h"

namespace {

// The id of a process that has ended: this test program, started only to list its tests.
DWORD GoneProcess()
{
    // The same executable is sure to exist and, with this flag, it lists its tests and ends
    // without running them.
    char self[MAX_PATH];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    HANDLE p = StartProcess(CommandLine({self, "--gtest_list_tests"}));
    // Zero means that no process was started. GetProcessId also gives 0 on failure, so the caller
    // needs just one check against "0".
    if (!p) return 0;
    DWORD pid = GetProcessId(p);
    FinishProcess(p);
    return pid;
}

std::set<std::string> Names(const std::string& dir)
{
    // A set makes the comparison independent of the order in which the directory is walked.
    // Subdirectories are listed too.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

TEST(Win32PlatformFiles, AReplacementRemovesOnlyWhatWritersThatAreGoneLeftBeside)
{
    char tmp[MAX_PATH];
    GetTempPathA(sizeof tmp, tmp);
    // The process id keeps runs at the same time apart; remove_all clears what an earlier run with
    // the same id left.
    std::string dir = std::string(tmp) + "tarn-platfiles-" + std::to_string(GetCurrentProcessId());
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(CreateDirectoryA(dir.c_str(), NULL));
    const std::string gone = std::to_string(GoneProcess());
    ASSERT_NE(gone, "0");
    const std::string running = std::to_string(GetCurrentProcessId());
    // The second name belongs to another target file, so the sweep must cover the directory and
    // not just leftovers of game.smc.
    const std::vector<std::string> removed = {
        "game.smc.tarn-" + gone + "-0.tmp",
        "other.brr.tarn-" + gone + "-12.tmp",
    };
    // Apart from game.smc itself, each name misses the pattern in one way: a live process, a zero
    // before the id, text after .tmp, or nothing before .tarn-.
    const std::vector<std::string> kept = {
        "game.smc",
        "game.smc.tarn-" + running + "-0.tmp",
        "game.smc.tarn-0" + gone + "-0.tmp",
        "game.smc.tarn-" + gone + "-0.tmp.bak",
        ".tarn-" + gone + "-0.tmp",
    };
    for (const std::string& n : removed) ASSERT_TRUE(WriteBytes(dir + "\\" + n, {'x'})) << n;
    for (const std::string& n : kept) ASSERT_TRUE(WriteBytes(dir + "\\" + n, {'o', 'l', 'd'})) << n;
    // A directory whose name fits the pattern must survive as well.
    const std::string dirName = "adir.tarn-" + gone + "-0.tmp";
    ASSERT_TRUE(CreateDirectoryA((dir + "\\" + dirName).c_str(), NULL));

    const std::vector<uint8_t> fresh = {'n', 'e', 'w'};
    ASSERT_EQ(PlatReplaceFile((dir + "\\game.smc").c_str(), fresh.data(), fresh.size(), 1),
              PLAT_REPLACED);
    EXPECT_EQ(ReadBytes(dir + "\\game.smc"), fresh);
    std::set<std::string> want(kept.begin(), kept.end());
    want.insert(dirName);
    EXPECT_EQ(Names(dir), want);
    std::filesystem::remove_all(dir);
}

}  // namespace
