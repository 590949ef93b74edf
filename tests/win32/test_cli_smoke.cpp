// test_cli_smoke.cpp - tarnsamples.exe under Wine: each command once on a fixture ROM, its output
// and exit code, and the Windows rules for a ROM that is read-only or held by another program.
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "run_program.h"
#include "tool_path.h"

#include "brr/brr.h"
#include "brr/fit.h"
#include "brr/resample.h"
#include "brr/wav.h"
#include "tests/filebytes.h"
#include "tests/wavmaker.h"

namespace {

// Gives each test a fresh folder with a demo ROM and a tone, so no test sees another's changes to
// the ROM. The process id in the folder's name keeps test programs running at the same time apart.
class CliSmoke : public ::testing::Test {
protected:
    std::string dir, exe, rom, wav;

    void SetUp() override
    {
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        // GetTempPathA returns a path that ends in a backslash, so the name is appended directly.
        dir = std::string(tmp) + "tarn-cli-smoke-" + std::to_string(GetCurrentProcessId());
        CreateDirectoryA(dir.c_str(), NULL);
        exe = Tool("tarnsamples.exe");
        // A fatal failure in SetUp skips the test's body, though TearDown still runs.
        ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(exe.c_str())) << exe;
        rom = dir + "\\game.smc";
        Result r = RunProgram(Tool("mkdemorom.exe"), {"--bank", "80200", rom}, dir);
        ASSERT_EQ(0u, r.code) << r.err;
        // 2000 samples are exactly 125 BRR blocks of 16. The sizes, root note and free space
        // expected by the tests below follow from this tone, so changing it changes them.
        std::vector<int16_t> tone(2000);
        for (size_t i = 0; i < tone.size(); i++)
            tone[i] = int16_t(12000.0 * std::sin(double(i) * 0.07));
        std::vector<uint8_t> bytes = WavWrite(tone.data(), tone.size(), 32000);
        wav = dir + "\\tone.wav";
        FILE* f = fopen(wav.c_str(), "wb");
        ASSERT_TRUE(f != NULL);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
    void TearDown() override
    {
        // RemoveDirectoryA fails on a folder that is not empty, so a file that a test leaves
        // behind must be listed here or deleted by the test. Names that were not created are
        // simply not found.
        for (const char* name : {"game.smc", "tone.wav", "out.wav", "out.brr", "rec.wav", "rec.brr"}) {
            std::string p = dir + "\\" + name;
            // DeleteFileA refuses read-only files, and the read-only test may stop before it
            // restores the ROM's attribute.
            SetFileAttributesA(p.c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(p.c_str());
        }
        RemoveDirectoryA(dir.c_str());
    }
};

TEST_F(CliSmoke, EachCommandRunsWithItsOutputAndExitCode)
{
    Result r = RunProgram(exe, {"list", rom}, dir);
    ASSERT_EQ(0u, r.code) << r.err;
    // Finding the text at position 0 means that the output begins with it; the slot table that
    // follows is checked by one row.
    EXPECT_EQ(0u, r.out.find("Bank: 80200h ($90:8000)\nFree space: 4038 bytes\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\n14    Unused  0h     0h     0\n")) << r.out;

    // Slot numbers are hexadecimal, so 14 is index 20 in the JSON below. The loop starts on a
    // block boundary, 64 / 16 = 4 blocks in, which is why nothing has to be unrolled.
    r = RunProgram(exe, {"insert", rom, "14", wav, "--loop", "64"}, dir);
    ASSERT_EQ(0u, r.code) << r.err;
    // The numbers hang together: 125 blocks of 9 bytes are 1125, the loop lies 4 * 9 = 24h bytes
    // after F01Ch, (2000 - 64) / 16 = 121 blocks loop, and 4038 - 1125 = 2913 bytes stay free.
    // Pitches are hexadecimal: 1000h * 349.2 / 358.7 is about F94h, which brings the detected root
    // down to F4.
    EXPECT_EQ("Slot: 14\nStart: F01Ch\nLoop: F040h\nSize: 1125 bytes\nLoop start: 64\n"
              "Rate: 32000 Hz\nLoop length: 1936 samples, 121 blocks, not unrolled\nPitch: 1000\n"
              "Root: F4 +46.3 cents, 358.7 Hz (detected)\nRoot pitch: F94 (plays F4 in tune)\n"
              "Free space: 2913 bytes\n",
              r.out);
    EXPECT_EQ("", r.err);

    r = RunProgram(exe, {"list", rom, "--json"}, dir);
    ASSERT_EQ(0u, r.code) << r.err;
    EXPECT_NE(std::string::npos,
              r.out.find("{\"slot\": \"14\", \"index\": 20, \"used\": true, \"start\": 61468, "
                         "\"start_hex\": \"F01Ch\", \"loop\": 61504, \"loop_hex\": \"F040h\", "
                         "\"size\": 1125}"))
        << r.out;

    // Refused: the slot is in use now. Wrong usage: a slot beyond 3F.
    std::vector<unsigned char> before = ReadBytes(rom);
    // A request that the ROM's state rules out exits with 1, a malformed command line with 2.
    r = RunProgram(exe, {"insert", rom, "14", wav}, dir);
    EXPECT_EQ(1u, r.code);
    EXPECT_EQ("Error: Slot 14 is in use.\nDelete it first, or give --replace.\n", r.err);
    r = RunProgram(exe, {"insert", rom, "40", wav}, dir);
    EXPECT_EQ(2u, r.code);
    EXPECT_EQ(0u, r.err.find("Error: Invalid slot '40'")) << r.err;
    // The copy was taken after the insert, so neither refused command may have written a single
    // byte.
    EXPECT_EQ(before, ReadBytes(rom));

    // The looped sample's .brr file: its loop offset (F040h - F01Ch) before the stream.
    r = RunProgram(exe, {"export", rom, "14", dir + "\\out.brr"}, dir);
    ASSERT_EQ(0u, r.code) << r.err;
    std::vector<unsigned char> brr = ReadBytes(dir + "\\out.brr");
    // Two bytes of loop offset and 1125 of stream. This must hold before the bytes are indexed.
    ASSERT_EQ(1127u, brr.size());
    // The offset is little-endian, low byte first.
    EXPECT_EQ(0x24u, brr[0] | brr[1] << 8);
    r = RunProgram(exe, {"export", rom, "14", dir + "\\out.wav", "--pitch", "800"}, dir);
    ASSERT_EQ(0u, r.code) << r.err;
    std::vector<unsigned char> w = ReadBytes(dir + "\\out.wav");
    ASSERT_GT(w.size(), 44u);
    EXPECT_EQ("RIFF", std::string(w.begin(), w.begin() + 4));

    r = RunProgram(exe, {"delete", rom, "14"}, dir);
    ASSERT_EQ(0u, r.code) << r.err;
    // The freed bytes bring the free space back to the 4038 of the untouched bank.
    EXPECT_EQ("Slot: 14\nFreed: 1125 bytes\nFree space: 4038 bytes\n", r.out);
    r = RunProgram(exe, {"--version"}, dir);
    EXPECT_EQ(0u, r.code);
    EXPECT_EQ(0u, r.out.find("tarnsamples (Tarn Samples) ")) << r.out;
}

// Removes the files in dir and then dir itself.
void RemoveFolder(const std::string& folder)
{
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((folder + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            // The entries for the folder itself and its parent carry the directory attribute, so
            // this skips them too. Subfolders are not entered, and one that exists would keep the
            // folder from being removed.
            if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                DeleteFileA((folder + "\\" + fd.cFileName).c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(folder.c_str());
}

TEST_F(CliSmoke, ApplyBuildsWhatAManifestSaysOnceAndExportAllWritesItOut)
{
    const std::string manifest = dir + "\\bank.toml";
    // The manifest names tone.wav without a folder, and the tool is not started in dir, so the
    // name has to be resolved against the folder that holds the manifest. Slot 14 gets the same
    // tone and loop as in the insert test, hence the same 1125 and 2913.
    const std::string text = "[[sample]]\nslot = \"14\"\nfile = \"tone.wav\"\nloop = 64\n\n"
                             "[[sample]]\nslot = \"05\"\nempty = true\n";
    ASSERT_TRUE(WriteBytes(manifest, std::vector<uint8_t>(text.begin(), text.end())));
    Result r = RunProgram(exe, {"apply", rom, manifest}, dir);
    ASSERT_EQ(0u, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("\n14    inserted  1125   2913\n")) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\nApplied: ")) << r.out;
    EXPECT_EQ("", r.err);

    // The second time nothing changes, and the ROM is left as it is.
    std::vector<unsigned char> before = ReadBytes(rom);
    r = RunProgram(exe, {"apply", rom, manifest}, dir);
    ASSERT_EQ(0u, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("\nNothing to change: ")) << r.out;
    EXPECT_EQ(before, ReadBytes(rom));

    const std::string pack = dir + "\\pack";
    r = RunProgram(exe, {"export", rom, "--all", pack}, dir);
    EXPECT_EQ(0u, r.code) << r.err;
    std::vector<unsigned char> brr = ReadBytes(pack + "\\14.brr");
    EXPECT_EQ(1127u, brr.size());  // the loop header and 125 blocks
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA((pack + "\\bank.toml").c_str()));
    // TearDown knows neither the pack folder nor the manifest, so both go here; otherwise dir
    // could not be removed.
    RemoveFolder(pack);
    DeleteFileA(manifest.c_str());
}

TEST_F(CliSmoke, RecordingsAreResampledAndFittedAsInProcess)
{
    // One second at 44,100 Hz whose smpl chunk loops its last 4,410 samples.
    std::vector<int16_t> s(44100);
    for (size_t i = 0; i < s.size(); i++) s[i] = int16_t(9000.0 * std::sin(double(i) * 0.031));
    WavDesc desc;
    desc.rate = 44100;
    // Both ends are inclusive: 44099 - 39690 + 1 = 4410 frames, a tenth of a second.
    desc.smpl = SmplBody({{0, 39690, 44099}});
    std::string rec = dir + "\\rec.wav";
    std::vector<uint8_t> file = MakeWav(desc, Pcm16Frames(s));
    FILE* f = fopen(rec.c_str(), "wb");
    ASSERT_TRUE(f != NULL);
    fwrite(file.data(), 1, file.size(), f);
    fclose(f);

    // What the library makes of it in this process: the fit into 4,038 bytes, then the encoding.
    BrrLoop loop{true, 39690, 44099};
    // 4038 is the free space that list reports for the fresh demo bank. The tool is given no size
    // with --fit, so the two results agree only while this number matches the bank.
    BrrFit fit = BrrFitRate(s.size(), loop, 44100, 44100, 4038);
    ASSERT_TRUE(fit.found);
    std::vector<int16_t> pcm;
    BrrPlan plan;
    Verdict v = BrrPrepare(s.data(), s.size(), loop, 44100, fit.rate, pcm, plan);
    ASSERT_TRUE(bool(v)) << v.message;
    // BrrPrepare has filled pcm and plan; the count and loop start come from the plan because
    // resampling moves both.
    std::vector<uint8_t> expect = BrrEncode(pcm.data(), plan.count, plan.loopStart);

    // The loop is 160 Hz's worth of blocks: the fit's rate is a whole number of hertz.
    ASSERT_EQ(0, std::fmod(fit.rate, 160)) << fit.rate;
    const std::string rate = std::to_string(long(fit.rate));
    char pitch[16];
    snprintf(pitch, sizeof pitch, "%X", BrrPitchForRate(fit.rate));
    Result r = RunProgram(exe, {"insert", rom, "14", rec, "--fit", "--loop", "smpl"}, dir);
    ASSERT_EQ(0u, r.code) << r.err;
    EXPECT_NE(std::string::npos, r.out.find("Rate: " + rate + " Hz (resampled from 44100 Hz)\n"))
        << r.out;
    EXPECT_NE(std::string::npos,
              r.out.find("Loop length: " + std::to_string(plan.loopLength) + " samples, " +
                         std::to_string(plan.loopLength / 16) + " blocks, not unrolled\n"))
        << r.out;
    EXPECT_NE(std::string::npos, r.out.find(std::string("Pitch: ") + pitch + "\n")) << r.out;
    // With --raw the file has no loop offset in front, so it can be compared directly with the
    // encoder's stream.
    r = RunProgram(exe, {"export", rom, "14", dir + "\\out.brr", "--raw"}, dir);
    ASSERT_EQ(0u, r.code) << r.err;
    EXPECT_EQ(expect, ReadBytes(dir + "\\out.brr"));

    // The codec tool resamples the same way.
    r = RunProgram(Tool("snesbrr.exe"), {rec, "-e", "-r", rate, "-l", "smpl", dir + "\\rec.brr"}, dir);
    ASSERT_EQ(0u, r.code) << r.err;
    EXPECT_EQ(expect, ReadBytes(dir + "\\rec.brr"));
}

TEST_F(CliSmoke, ARomThatIsReadOnlyOrHeldByAnotherProgramIsRefusedAndUnchanged)
{
    std::vector<unsigned char> before = ReadBytes(rom);
    ASSERT_TRUE(SetFileAttributesA(rom.c_str(), FILE_ATTRIBUTE_READONLY));
    Result r = RunProgram(exe, {"insert", rom, "14", wav}, dir);
    EXPECT_EQ(1u, r.code);
    EXPECT_EQ("Error: ROM is read-only: " + rom + "\n", r.err);
    // Reading a read-only ROM is fine.
    EXPECT_EQ(0u, RunProgram(exe, {"list", rom}, dir).code);
    // Restored before the next part, because a read-only file could not be opened for writing
    // below, and the next refusal has to come from the sharing mode alone.
    ASSERT_TRUE(SetFileAttributesA(rom.c_str(), FILE_ATTRIBUTE_NORMAL));

    // Held the way the window holds an open ROM: others may read it but not write it.
    HANDLE held = CreateFileA(rom.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    r = RunProgram(exe, {"delete", rom, "00"}, dir);
    EXPECT_EQ(1u, r.code);
    EXPECT_EQ("Error: ROM is in use by another program\n", r.err);
    // Closed before the ROM is read back, and before TearDown, since a handle opened without
    // delete sharing blocks the deletion.
    CloseHandle(held);
    EXPECT_EQ(before, ReadBytes(rom));

    // Refused as too small, with the window's message.
    r = RunProgram(Tool("mkdemorom.exe"), {"--no-bank", "--size", "1049087", rom}, dir);
    // Overwrites the fixture's ROM, so it has to come after the comparison with the earlier bytes.
    ASSERT_EQ(0u, r.code) << r.err;
    r = RunProgram(exe, {"list", rom}, dir);
    EXPECT_EQ(1u, r.code);
    EXPECT_EQ("Error: An unexpanded ROM does not have any vacant banks.\nExpand it and try again.\n",
              r.err);
}

}  // namespace
