// test_reliability_cli.cpp - the command line's ROM replacement under SIGKILL at every moment:
// the ROM is always either the old bytes or the new ones, never a mix, and nothing left
// behind by a killed run is taken for the ROM.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "support/child.h"
#include "tests/filebytes.h"
#include "tests/wavmaker.h"

#if defined(TARN_TARNSAMPLES) && defined(TARN_MKDEMOROM)
namespace {

std::vector<std::string> Entries(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.')) names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

// Starts args with stdout thrown away and stderr into errPath; -1 when it did not start.
pid_t Start(const std::vector<std::string>& args, const char* errPath = "/dev/null")
{
    ChildDesc desc;
    desc.args = args;
    desc.err = errPath;
    return StartChild(desc);
}

// Exit code of a finished child; -signal when it was killed.
int Wait(pid_t pid) { return ExitOrSignal(WaitChild(pid)); }

// Runs args to its end with stderr into errPath; the exit code as Wait gives it, -1000 when
// it did not start.
int RunTool(const std::vector<std::string>& args, const std::string& errPath = "/dev/null")
{
    pid_t pid = Start(args, errPath.c_str());
    return pid < 0 ? -1000 : Wait(pid);
}

// A small WAV for the insert command: 16-bit mono, 800 frames of a ramp.
std::vector<uint8_t> RampWav()
{
    std::vector<int16_t> ramp(800);
    for (int i = 0; i < 800; ++i) ramp[size_t(i)] = int16_t((i % 100) * 300 - 15000);
    return Pcm16Wav(ramp);
}

struct KillCase {
    const char* name;
    std::vector<std::string> args;  // the command's arguments; "@" stands for the ROM
};

TEST(CliKilledMidWrite, RomIsAlwaysTheOldOrTheNewBytes)
{
    std::string dir = testing::TempDir() + "tarn-kill-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::string rom = dir + "/game.smc";
    // A 4 MiB image makes the write long enough to be hit in the middle.
    ASSERT_EQ(RunTool({TARN_MKDEMOROM, "--bank", "80200", "--size", "0x400200", rom}), 0);
    const std::vector<uint8_t> old = ReadBytes(rom);
    ASSERT_EQ(old.size(), 0x400200u);

    WriteBytes(dir + "/ramp.wav", RampWav());
    // A manifest that deletes one slot, replaces another and inserts a third.
    const std::string manifest = "[[sample]]\nslot = \"03\"\nempty = true\n\n"
                                 "[[sample]]\nslot = \"04\"\nfile = \"ramp.wav\"\n\n"
                                 "[[sample]]\nslot = \"30\"\nfile = \"ramp.wav\"\nloop = 100\n";
    WriteBytes(dir + "/bank.toml", std::vector<uint8_t>(manifest.begin(), manifest.end()));

    const KillCase cases[] = {
        {"Delete", {"delete", "@", "3"}},
        {"Insert", {"insert", "@", "30", dir + "/ramp.wav"}},
        {"Apply", {"apply", "@", dir + "/bank.toml"}},
    };
    for (const KillCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {TARN_TARNSAMPLES};
        for (const std::string& a : c.args) args.push_back(a == "@" ? rom : a);

        // What the command makes when it runs to its end, and how long that takes.
        WriteBytes(rom, old);
        double fastest = 1e9;
        std::vector<uint8_t> want;
        for (int i = 0; i < 3; ++i) {
            WriteBytes(rom, old);
            auto t0 = std::chrono::steady_clock::now();
            ASSERT_EQ(RunTool(args), 0);
            std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
            if (d.count() < fastest) fastest = d.count();
            want = ReadBytes(rom);
        }
        ASSERT_NE(want, old);

        int sawOld = 0, sawNew = 0;
#ifdef __SANITIZE_ADDRESS__
        const int kSteps = 24;  // the sanitized tools run slowly; the native build sweeps finely
#else
        const int kSteps = 120;
#endif
        // Delays from 0 to 1.5 times the command's own run time; on a loaded machine, where
        // the runs take longer, further ones up to 3 s until a run was seen to finish.
        for (int step = 0;; ++step) {
            double delay = fastest * 1.5 * step / kSteps;
            if (step >= kSteps) {
                delay = fastest * 1.5 * std::pow(1.25, step - kSteps + 1);
                if (sawNew || delay > 3.0) break;
            }
            WriteBytes(rom, old);
            pid_t pid = Start(args);
            ASSERT_GT(pid, 0);
            timespec ts{time_t(delay), long((delay - double(time_t(delay))) * 1e9)};
            nanosleep(&ts, nullptr);
            kill(pid, SIGKILL);
            int rc = Wait(pid);
            std::vector<uint8_t> now = ReadBytes(rom);
            if (now == old) {
                ++sawOld;
            } else {
                ASSERT_EQ(now, want) << "the ROM holds neither the old nor the new bytes after a "
                                        "kill at "
                                     << delay * 1e3 << " ms (exit " << rc << ")";
                ++sawNew;
            }
        }
        // The kills hit both before and after the replacement.
        EXPECT_GT(sawOld, 0);
        EXPECT_GT(sawNew, 0);

        // Whatever the killed runs left beside the ROM, the next run replaces the ROM itself.
        WriteBytes(rom, old);
        ASSERT_EQ(RunTool(args), 0);
        EXPECT_EQ(ReadBytes(rom), want);
        for (const std::string& name : Entries(dir)) {
            if (name == "game.smc" || name == "ramp.wav" || name == "bank.toml") continue;
            // A killed run cannot tidy up; what it leaves must read as a temporary file.
            EXPECT_EQ(name.rfind("game.smc.", 0), 0u) << "a stray file: " << name;
            EXPECT_EQ(name.substr(name.size() > 4 ? name.size() - 4 : 0), ".tmp") << name;
            unlink((dir + "/" + name).c_str());
        }
    }
    std::filesystem::remove_all(dir);
}

TEST(CliKilledMidWrite, TheNextChangingRunRemovesWhatKilledRunsLeft)
{
    std::string dir = testing::TempDir() + "tarn-left-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::string rom = dir + "/game.smc";
    ASSERT_EQ(RunTool({TARN_MKDEMOROM, "--bank", "80200", "--size", "0x400200", rom}), 0);
    const std::vector<uint8_t> old = ReadBytes(rom);
    const std::vector<std::string> del = {TARN_TARNSAMPLES, "delete", rom, "3"};
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(RunTool(del), 0);
    std::chrono::duration<double> full = std::chrono::steady_clock::now() - t0;
    const std::vector<uint8_t> want = ReadBytes(rom);

    // Kills at growing delays until one run was stopped with its new file beside the ROM.
    std::vector<std::string> left;
    for (int step = 0; step < 300 && left.empty(); ++step) {
        WriteBytes(rom, old);
        pid_t pid = Start(del);
        ASSERT_GT(pid, 0);
        double delay = full.count() * 1.5 * (step % 100) / 100;
        timespec ts{time_t(delay), long((delay - double(time_t(delay))) * 1e9)};
        nanosleep(&ts, nullptr);
        kill(pid, SIGKILL);
        Wait(pid);
        for (const std::string& name : Entries(dir))
            if (name != "game.smc") left.push_back(name);
    }
    ASSERT_FALSE(left.empty()) << "no kill hit the write";
    // The new file of a writer that still runs (this test) stays.
    const std::string running = "game.smc.tarn-" + std::to_string(getpid()) + "-0.tmp";
    ASSERT_TRUE(WriteBytes(dir + "/" + running, {'x'}));

    // A run that changes nothing leaves them; the next changing run removes the killed ones'.
    WriteBytes(rom, old);
    ASSERT_EQ(RunTool({TARN_TARNSAMPLES, "list", rom}), 0);
    for (const std::string& name : left)
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + name)) << name;
    ASSERT_EQ(RunTool(del), 0);
    EXPECT_EQ(ReadBytes(rom), want);
    std::vector<std::string> now = Entries(dir);
    std::sort(now.begin(), now.end());
    EXPECT_EQ(now, (std::vector<std::string>{"game.smc", running}));
    std::filesystem::remove_all(dir);
}

// A ROM whose bank lies in one way; the patch is applied to a demo ROM with a bank at $90
// (pointer file offset P = 0x80208).
struct LyingRom {
    const char* name;
    std::vector<std::pair<uint32_t, uint8_t>> patch;
    size_t size;  // 0: keep the demo ROM's size
};

TEST(CliOnLyingRoms, EveryCommandRefusesWithAnErrorAndLeavesTheFile)
{
    std::string dir = testing::TempDir() + "tarn-lying-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    std::string demo = dir + "/demo.smc";
    ASSERT_EQ(RunTool({TARN_MKDEMOROM, "--bank", "80200", demo}), 0);
    const std::vector<uint8_t> good = ReadBytes(demo);
    unlink(demo.c_str());
    const uint32_t P = 0x80208;
    const LyingRom roms[] = {
        {"CounterBeyondTheArea", {{P + 0x7FEE, 0xFF}, {P + 0x7FEF, 0xFF}}, 0},
        {"StartBelowTheArea", {{P + 4, 0x00}, {P + 5, 0x80}}, 0},
        {"StartAboveTheUsedData", {{P + 8, 0xF0}, {P + 9, 0xFF}}, 0},
        {"PointerPastTheEnd", {{0x308, 0xA0}}, 0},
        {"PointerBelowTheMappedBanks", {{0x308, 0x10}}, 0},
        {"PointerIntoTheLastBytes", {{0x2FE, 0x20}, {0x303, 0x80}, {0x308, 0x9F}}, 0},
        {"OneByteTooSmall", {}, 1049087},
        {"Empty", {}, 1},
    };
    std::string wavDir = testing::TempDir() + "tarn-lying-wav-XXXXXX";
    ASSERT_NE(mkdtemp(wavDir.data()), nullptr);
    WriteBytes(wavDir + "/ramp.wav", RampWav());
    const std::vector<std::vector<std::string>> commands = {
        {"list", "@"},
        {"delete", "@", "0"},
        {"export", "@", "0", dir + "/out.brr"},
        {"insert", "@", "30", wavDir + "/ramp.wav"},
    };
    for (const LyingRom& r : roms) {
        SCOPED_TRACE(r.name);
        std::vector<uint8_t> bytes = good;
        for (auto [at, v] : r.patch) bytes[at] = v;
        if (r.size) bytes.resize(r.size == 1 ? 0 : r.size);
        std::string rom = dir + "/game.smc";
        WriteBytes(rom, bytes);
        for (const std::vector<std::string>& cmd : commands) {
            SCOPED_TRACE(cmd[0]);
            std::vector<std::string> args = {TARN_TARNSAMPLES};
            for (const std::string& a : cmd) args.push_back(a == "@" ? rom : a);
            int rc = RunTool(args, dir + "/err.txt");
            std::vector<uint8_t> err = ReadBytes(dir + "/err.txt");
            std::string text(err.begin(), err.end());
            EXPECT_EQ(rc, 1) << text;
            EXPECT_EQ(text.rfind("Error: ", 0), 0u) << text;
            EXPECT_EQ(ReadBytes(rom), bytes) << "a refused command changed the ROM";
            std::vector<std::string> left = Entries(dir);
            EXPECT_EQ(left.size(), 2u) << "a refused command left a file behind";
        }
        unlink(rom.c_str());
    }
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(wavDir);
}

}  // namespace
#endif
