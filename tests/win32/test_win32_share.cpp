// test_win32_share.cpp - one ROM in many hands under Wine: the Windows builds' lock (LockFileEx,
// which Wine maps to POSIX record locks) and the native build's (open-file-description locks)
// keep each other out, and trials of two tarnsamples.exe, and of a native tarnsamples with a
// tarnsamples.exe, at once.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bank/SPCM.h"
#include "brr/wav.h"
#include "files/FileIO.h"
#include "native.h"
#include "platform/platform.h"
#include "run_program.h"
#include "tests/filebytes.h"
#include "tool_path.h"

namespace {

const char kInUse[] = "Error: ROM is in use by another program";

std::vector<uint8_t> ToneWav(size_t n, uint32_t rate)
{
    std::vector<int16_t> tone(n);
    for (size_t i = 0; i < n; i++) tone[i] = int16_t(12000.0 * std::sin(double(i) * 0.07));
    return WavWrite(tone.data(), tone.size(), rate);
}

// Whether the ROM file's bank has a sample in slot.
bool Used(const std::string& rom, int slot)
{
    std::vector<uint8_t> bytes = ReadBytes(rom);
    uint8_t* block = (uint8_t*)malloc(bytes.size() ? bytes.size() : 1);
    if (!block) return false;
    memcpy(block, bytes.data(), bytes.size());
    FIOAdoptImage(SPCMGetPPtr(), block, int(bytes.size()));
    return SPCMReadIn(nullptr) == 0 && uint16_t(SPCMFetchStart(slot)) != 0;
}

// The outcomes of trials of two runs at once, each inserting into a slot of its own.
struct Tally {
    int both = 0, firstRefused = 0, secondRefused = 0, failed = 0;
    // One trial: a run that says it succeeded has its sample in the ROM; one that refused
    // (with the lock's message) has not; one of the two at least went through.
    void Add(bool okA, bool inA, const std::string& errA, bool okB, bool inB, const std::string& errB)
    {
        bool sound = okA == inA && okB == inB && (okA || okB) &&
                     (okA || errA.find(kInUse) == 0) && (okB || errB.find(kInUse) == 0);
        if (!sound) {
            ADD_FAILURE() << "first " << (okA ? "done" : "refused") << (inA ? ", in" : ", not in")
                          << " (" << errA << "); second " << (okB ? "done" : "refused")
                          << (inB ? ", in" : ", not in") << " (" << errB << ")";
            failed++;
        } else if (okA && okB) {
            both++;
        } else if (!okA) {
            firstRefused++;
        } else {
            secondRefused++;
        }
    }
    void Print(const char* what, int trials) const
    {
        printf("%s, %d trials: both kept %d, first refused %d, second refused %d, failed %d\n",
               what, trials, both, firstRefused, secondRefused, failed);
    }
};

class Share : public ::testing::Test {
protected:
    std::string dir, exe, rom, wav, native;
    std::vector<uint8_t> fresh;

    void SetUp() override
    {
        PlatSetConsoleMode(1);  // the core's boxes go to stderr
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        dir = std::string(tmp) + "tarn-share-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(dir.c_str(), NULL);
        exe = Tool("tarnsamples.exe");
        rom = dir + "\\game.smc";
        // 16 MiB: reading and replacing it takes long enough for runs started together to
        // meet while one holds it.
        Result r = RunProgram(Tool("mkdemorom.exe"), {"--bank", "80200", "--size", "0x1000200", rom}, dir);
        ASSERT_EQ(0u, r.code) << r.err;
        fresh = ReadBytes(rom);
        wav = dir + "\\tone.wav";
        ASSERT_TRUE(WriteBytes(wav, ToneWav(2000, 32000)));
        native = NativeTools(ExeDir() + "\\..\\..\\tools") + "/tarnsamples";
    }
    void TearDown() override
    {
        WIN32_FIND_DATAA found;
        HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &found);
        if (h != INVALID_HANDLE_VALUE) {
            do DeleteFileA((dir + "\\" + found.cFileName).c_str());
            while (FindNextFileA(h, &found));
            FindClose(h);
        }
        RemoveDirectoryA(dir.c_str());
    }
    // The native tool's arguments for an insert of wav into slot.
    std::vector<std::string> NativeInsert(const char* slot, const std::string& file)
    {
        return {"insert", UnixPath(rom), slot, UnixPath(file)};
    }
};

TEST_F(Share, TheLockOfEachBuildKeepsTheOtherBuildOut)
{
    if (!NativeToolThere(native)) GTEST_SKIP() << "no native build at " << native;
    // Held by a Windows build (this test): both builds are refused at once, and a Windows
    // run names the holder.
    PlatHeldFile held;
    ASSERT_EQ(PLAT_HELD, PlatHoldFile(rom.c_str(), PLAT_HOLD_WRITE, &held));
    Result r = RunProgram(exe, {"insert", rom, "20", wav}, dir);
    EXPECT_EQ(1u, r.code);
    EXPECT_EQ(std::string(kInUse) + " (PID " + std::to_string(GetCurrentProcessId()) + ")\n", r.err);
    std::string err;
    EXPECT_EQ(1, FinishNative(StartNative(native, NativeInsert("20", wav), dir), &err));
    EXPECT_EQ(std::string(kInUse) + "\n", err);
    PlatReleaseFile(&held);
    EXPECT_EQ(fresh, ReadBytes(rom));

    // Held by a native program (the native build's lock_holder): this process and
    // tarnsamples.exe are kept out, and told no id (a native one means nothing here).
    const std::string holderTool = NativeTools(ExeDir() + "\\..\\..\\tools") + "/../tests/unit/lock_holder";
    ASSERT_TRUE(NativeToolThere(holderTool)) << holderTool;
    const std::string stop = dir + "\\stop";
    NativeRun holder = StartNative(holderTool, {UnixPath(rom), UnixPath(stop)}, dir);
    bool seen = false;
    for (DWORD start = GetTickCount(); !seen && GetTickCount() - start < 20000; Sleep(10)) {
        seen = PlatHoldFile(rom.c_str(), PLAT_HOLD_WRITE, &held) == PLAT_HOLD_IN_USE;
        PlatReleaseFile(&held);
    }
    ASSERT_TRUE(seen) << "the native lock was never seen";
    EXPECT_EQ(0, held.holder);
    r = RunProgram(exe, {"insert", rom, "21", wav}, dir);
    EXPECT_EQ(1u, r.code);
    EXPECT_EQ(std::string(kInUse) + "\n", r.err);
    ASSERT_TRUE(WriteBytes(stop, {}));
    EXPECT_EQ(0, FinishNative(holder, &err)) << err;
    DeleteFileA(stop.c_str());
    EXPECT_EQ(fresh, ReadBytes(rom));

    // Let go, each build goes in turn.
    EXPECT_EQ(0u, RunProgram(exe, {"insert", rom, "20", wav}, dir).code);
    EXPECT_EQ(0, FinishNative(StartNative(native, NativeInsert("21", wav), dir), &err)) << err;
    EXPECT_TRUE(Used(rom, 0x20));
    EXPECT_TRUE(Used(rom, 0x21));
}

TEST_F(Share, TwoWindowsRunsAtOnceNeverLoseAChange)
{
    const int kTrials = 16;
    Tally tally;
    for (int t = 0; t < kTrials; t++) {
        ASSERT_TRUE(WriteBytes(rom, fresh));
        // Both made first, then set going: the second a little later each time, from at once
        // to after the first has ended.
        Started a = StartProgram(exe, {"insert", rom, "20", wav}, dir, true);
        Started b = StartProgram(exe, {"insert", rom, "21", wav}, dir, true);
        Resume(a);
        Sleep(DWORD(t * 2));
        Resume(b);
        Result ra = FinishProgram(a), rb = FinishProgram(b);
        tally.Add(ra.code == 0, Used(rom, 0x20), ra.err, rb.code == 0, Used(rom, 0x21), rb.err);
    }
    tally.Print("two tarnsamples.exe", kTrials);
    EXPECT_EQ(0, tally.failed);
}

TEST_F(Share, ANativeRunWithAWindowsRunAtOnceNeverLoseAChange)
{
    if (!NativeToolThere(native)) GTEST_SKIP() << "no native build at " << native;
    const int kTrials = 16;
    Tally tally;
    for (int t = 0; t < kTrials; t++) {
        ASSERT_TRUE(WriteBytes(rom, fresh));
        // tarnsamples.exe takes longer to start: it is set going first, and the native run
        // follows a little later each time, so that each reaches the ROM first in some trials
        // and the two meet in others. "first" is the native run in the tally.
        Started w = StartProgram(exe, {"insert", rom, "21", wav}, dir, true);
        Resume(w);
        Sleep(DWORD(t * 8));
        NativeRun n = StartNative(native, NativeInsert("20", wav), dir);
        std::string errN;
        int codeN = FinishNative(n, &errN);
        Result rw = FinishProgram(w);
        tally.Add(codeN == 0, Used(rom, 0x20), errN, rw.code == 0, Used(rom, 0x21), rw.err);
    }
    tally.Print("native tarnsamples (first) with tarnsamples.exe (second)", kTrials);
    EXPECT_EQ(0, tally.failed);
}

// Runs a native program to its end; its exit code.
int Native(const std::string& program, const std::vector<std::string>& args, const std::string& dir)
{
    return FinishNative(StartNative(program, args, dir));
}

TEST_F(Share, PipesDevicesAndLinksUnderWine)
{
    if (!NativeToolThere(native)) GTEST_SKIP() << "no native build at " << native;
    // A FIFO and a link to a device, made natively where the Windows build sees them.
    const std::string pipeWav = dir + "\\pipe.wav", zeroWav = dir + "\\zero.wav",
                      pipeRom = dir + "\\pipe.smc";
    ASSERT_EQ(0, Native("/usr/bin/mkfifo", {UnixPath(pipeWav)}, dir));
    ASSERT_EQ(0, Native("/usr/bin/mkfifo", {UnixPath(pipeRom)}, dir));
    ASSERT_EQ(0, Native("/bin/ln", {"-s", "/dev/zero", UnixPath(zeroWav)}, dir));
    struct Case {
        std::string program;
        std::vector<std::string> args;
        DWORD code;
        std::string err;
    };
    const Case cases[] = {
        {exe, {"insert", rom, "20", pipeWav}, 1,
         "Error: Cannot use the WAV file " + pipeWav + ": not a regular file\n"},
        {exe, {"insert", rom, "20", zeroWav}, 1,
         "Error: Cannot use the WAV file " + zeroWav + ": not a regular file\n"},
        {exe, {"list", pipeRom}, 1, "Error: Invalid ROM path: " + pipeRom + " (not a regular file)\n"},
        {Tool("snesbrr.exe"), {pipeWav, "-e", dir + "\\out.brr"}, 2,
         "snesbrr: Cannot use the WAV file " + pipeWav + ": not a regular file\n"},
    };
    for (const Case& c : cases) {
        Result r = RunProgram(c.program, c.args, dir);
        EXPECT_EQ(c.code, r.code) << c.args[0] << " " << c.args.back();
        EXPECT_EQ(c.err, r.err);
    }
    EXPECT_EQ(fresh, ReadBytes(rom));

    // Links in an export folder are replaced by files; the files they name stay as they were.
    const std::string pack = dir + "\\pack", outside = dir + "\\outside.brr";
    ASSERT_EQ(0u, RunProgram(exe, {"export", rom, "--all", pack}, dir).code);
    const std::vector<uint8_t> brr = ReadBytes(pack + "\\00.brr");
    ASSERT_TRUE(WriteBytes(outside, {'k', 'e', 'e', 'p'}));
    ASSERT_TRUE(DeleteFileA((pack + "\\00.brr").c_str()));
    ASSERT_EQ(0, Native("/bin/ln", {"-s", UnixPath(outside), UnixPath(pack + "\\00.brr")}, dir));
    EXPECT_EQ(1u, RunProgram(exe, {"export", rom, "--all", pack}, dir).code);
    Result r = RunProgram(exe, {"export", rom, "--all", pack, "--force"}, dir);
    EXPECT_EQ(0u, r.code) << r.err;
    EXPECT_EQ(std::vector<uint8_t>({'k', 'e', 'e', 'p'}), ReadBytes(outside));
    EXPECT_EQ(brr, ReadBytes(pack + "\\00.brr"));
    EXPECT_EQ(1, Native("/usr/bin/test", {"-L", UnixPath(pack + "\\00.brr")}, dir));  // no link now
    // Natively: Wine deletes neither the FIFOs nor the link, and a later run that gets this
    // process id again would find them in its folder.
    Native("/bin/rm", {"-rf", UnixPath(pipeWav), UnixPath(zeroWav), UnixPath(pipeRom),
                       UnixPath(outside), UnixPath(pack)}, dir);
}

}  // namespace
