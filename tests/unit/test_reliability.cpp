// test_reliability.cpp - lying and failing inputs: saves that fail, ROM files at the size limit,
// and broken WAV and BRR files handed to the snesbrr tool.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bank/SPCM.h"
#include "brr/wav.h"
#include "encoder/snesbrr.h"
#include "bank/addr.h"
#include "files/FileIO.h"
#include "platform/posix_test.h"
#include "support/child.h"
#include "tests/filebytes.h"
#include "tests/bankrom.h"
#include "tests/wavmaker.h"

namespace {

// Feeds failing saves, ROM files of odd sizes and damaged audio files to the bank code and to the
// external encoder tool, and checks that what was there before survives. The bank tests share one
// in-memory image and one record of message boxes, so they install a fresh image and clear the
// record before the step they measure. The tool tests run a child process in a temporary directory
// and compare its output with that of a second run on a well-formed input. Each expected result is
// therefore either a snapshot taken earlier or a file made by the same tool.
constexpr uint32_t kRomSize = 0x100200;
constexpr int kBankOffset = 0x80200;

std::string TempDir(const char* tag)
{
    // mkdtemp overwrites the trailing XXXXXX in place, so the name goes through a writable,
    // NUL-terminated copy. A failure is recorded without ending the test, and the caller gets an
    // empty string.
    std::string t = testing::TempDir() + "tarn-rel-" + tag + "-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    const char* d = mkdtemp(buf.data());
    EXPECT_NE(d, nullptr);
    return d ? d : "";
}

// A ROM image with a fresh bank at $90, built through the setup.
std::vector<uint8_t> RomWithBank() { return AdoptRomWithBank(kRomSize, kBankOffset, 7, 0x90); }

// Returns a copy, so a snapshot stays comparable after later calls change the live image.
std::vector<uint8_t> Image() { return std::vector<uint8_t>(SPCMGetPtr(), SPCMGetPtr() + FIOGetROMSize()); }

// Opens path through the chooser as File/Open does.
int OpenRom(const std::string& path)
{
    // The answer has to be queued before FileIn asks for a file. The tests read its result as 1
    // for accepted and 0 for refused.
    PlatTestQueueChoice(path.c_str());
    return FileIn(SPCMGetPPtr(), nullptr);
}

// The descriptor of this process that has path open (the held ROM file), or -1.
int HeldDescriptor(const std::string& path)
{
    char want[PATH_MAX];
    // The links under /proc/self/fd show resolved paths, so the wanted path is resolved too; a
    // symlinked temporary directory would otherwise never match.
    if (!realpath(path.c_str(), want)) return -1;
    // Numbers 0 to 2 are the standard streams and are skipped.
    for (int fd = 3; fd < 1024; ++fd) {
        char link[64], target[PATH_MAX];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0) continue;
        // readlink does not terminate its result, which is why one byte of the buffer was held
        // back above.
        target[n] = '\0';
        if (strcmp(target, want) == 0) return fd;
    }
    return -1;
}

// Expects exactly two boxes, the failure and then its code. With a null codeLine the second text
// only has to contain ": ", for cases where the error number is not fixed. A fatal assertion in
// here leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
void ExpectSaveFailedBoxes(const char* codeLine)
{
    const std::vector<PlatBox>& b = PlatTestBoxes();
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[0].text, "Save failed");
    EXPECT_EQ(b[0].caption, "Save Error");
    EXPECT_EQ(b[0].flags, PLAT_MB_ICONERROR);
    EXPECT_EQ(b[0].owner, nullptr);
    if (codeLine)
        EXPECT_EQ(b[1].text, codeLine);
    else
        EXPECT_NE(b[1].text.find(": "), std::string::npos) << b[1].text;
    EXPECT_EQ(b[1].caption, "Code");
    EXPECT_EQ(b[1].flags, PLAT_MB_ICONQUESTION);
}

TEST(FailedSave, WithoutAHeldFileLeavesTheImageAndCanBeRepeated)
{
    PlatTestReset();
    RomWithBank();
    ASSERT_EQ(SPCMReadIn(nullptr), 0);
    // Two 9-byte BRR blocks. Bit 0 of a block's header marks the end of the sample, so it is clear
    // in 0xB0 and set in 0xB1.
    const uint8_t bytes[18] = {0xB0, 1, 2, 3, 4, 5, 6, 7, 8, 0xB1, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(SPCMInsertBytes(25, bytes, sizeof bytes, 9), 0);
    SPCMStore();
    // Taken after SPCMStore, so the comparisons below show only what the failing saves do to the
    // image.
    std::vector<uint8_t> stored = Image();
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Clears the boxes of the previous attempt; without it the second pass would count four
        // instead of two.
        PlatTestReset();
        EXPECT_EQ(SPCMSave(), 1);
        ASSERT_NO_FATAL_FAILURE(ExpectSaveFailedBoxes(nullptr));
        EXPECT_EQ(Image(), stored) << "attempt " << attempt;
        EXPECT_EQ(SPCMFetchStart(25), 0xF01C);
        EXPECT_EQ(SPCMGetFree(), kFreshFree - 18);
    }
}

TEST(FailedSave, UnwritableHeldFileKeepsFileAndImageThenALaterSaveWrites)
{
    std::string dir = TempDir("save");
    std::string path = dir + "/game.smc";
    PlatTestReset();
    std::vector<uint8_t> original = RomWithBank();
    WriteBytes(path, original);
    ASSERT_EQ(OpenRom(path), 1);
    ASSERT_EQ(SPCMCheckPresence(), 1);
    ASSERT_EQ(SPCMReadIn(nullptr), 0);
    int freed = SPCMDeleteSample(3);
    ASSERT_GT(freed, 0);

    // Swap the held descriptor for a read-only one: every write to it now fails (EBADF).
    int held = HeldDescriptor(path);
    ASSERT_GE(held, 0);
    // The duplicate keeps the writable open file alive while the held number points elsewhere, so
    // it can be put back later.
    int saved = dup(held);
    int ro = open(path.c_str(), O_RDONLY);
    ASSERT_GE(ro, 0);
    // dup2 reuses the same descriptor number, so the code under test goes on using its handle
    // unaware of the swap.
    ASSERT_EQ(dup2(ro, held), held);
    close(ro);

    PlatTestReset();
    EXPECT_EQ(SPCMSave(), 1);
    ASSERT_NO_FATAL_FAILURE(ExpectSaveFailedBoxes("6: Error code"));
    // Taken after the first failed save: the repeat must leave exactly this image, and the save
    // that succeeds must write exactly these bytes.
    std::vector<uint8_t> image = Image();
    EXPECT_EQ(ReadBytes(path), original) << "a failed save changed the file";
    EXPECT_EQ(SPCMGetFree(), kFreshFree + freed);

    PlatTestReset();
    EXPECT_EQ(SPCMSave(), 1) << "a failed save is not retried by itself, and fails again";
    EXPECT_EQ(Image(), image);

    // Makes the held number writable again, so the next save can succeed without reopening the
    // ROM.
    ASSERT_EQ(dup2(saved, held), held);
    close(saved);
    PlatTestReset();
    EXPECT_EQ(SPCMSave(), 0);
    ASSERT_EQ(PlatTestBoxes().size(), 1u);
    EXPECT_EQ(PlatTestBoxes()[0].text, "Save successful");
    EXPECT_EQ(ReadBytes(path), image);
    EXPECT_EQ(Image(), image);
    std::filesystem::remove_all(dir);
}

// ROM files at and around the size limit; the huge one is sparse and must not be read.
struct RomSizeCase {
    const char* name;
    uint64_t size;
    int accepted;
};
// The limit is 1,049,088 bytes, which is 0x100200 or kRomSize, and one byte less is refused. 3 GiB
// is 3,221,225,472, which reads as -1,073,741,824 in a signed 32-bit integer.
const RomSizeCase kRomSizes[] = {
    {"OneByteShort", 1049087, 0},
    {"Smallest", 1049088, 1},
    {"Empty", 0, 0},
    {"ThreeGiBReadsNegative", 3ull << 30, 0},
};

TEST(RomSize, RefusedOrAcceptedAtTheLimit)
{
    std::string dir = TempDir("size");
    for (const RomSizeCase& c : kRomSizes) {
        SCOPED_TRACE(c.name);
        PlatTestReset();
        // An accepted file replaces the image, so every case starts again from a known one that a
        // refusal must leave alone.
        RomWithBank();
        std::vector<uint8_t> before = Image();
        std::string path = dir + "/" + c.name + ".smc";
        int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_RDWR, 0644);
        ASSERT_GE(fd, 0);
        // Growing the file this way writes no data, so even the 3 GiB case takes up next to no
        // disk space. The contents read as zeros.
        ASSERT_EQ(ftruncate(fd, off_t(c.size)), 0);
        close(fd);
        PlatTestReset();
        EXPECT_EQ(OpenRom(path), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(PlatTestBoxes().empty());
            EXPECT_EQ(uint64_t(FIOGetROMSize()), c.size);
            // The accepted file is all zeros, so no bank may be found in it.
            EXPECT_EQ(SPCMCheckPresence(), 0);
        } else {
            ASSERT_EQ(PlatTestBoxes().size(), 1u);
            EXPECT_EQ(PlatTestBoxes()[0].text,
                      "An unexpanded ROM does not have any vacant banks.\nExpand it and try again.");
            EXPECT_EQ(FIOGetROMSize(), int(kRomSize));
            EXPECT_EQ(Image(), before) << "a refused file replaced the image";
        }
        unlink(path.c_str());
    }
    std::filesystem::remove_all(dir);
}

#ifdef TARN_SNESBRR
using ToolResult = ChildRun;

// Runs snesbrr with args from dir, stdin empty, stderr kept; kills it after 20 s and says so.
ToolResult RunTool(const std::string& dir, const std::vector<std::string>& args)
{
    ChildDesc desc;
    desc.args = {TARN_SNESBRR};
    desc.args.insert(desc.args.end(), args.begin(), args.end());
    desc.dir = dir;
    desc.in = "/dev/null";
    desc.err = dir + "/stderr.txt";
    ToolResult r;
    pid_t pid = StartChild(desc);
    // The default result has started false, so a tool that could not be launched differs from one
    // that ran and failed.
    if (pid < 0) return r;
    r.started = true;
    // Assigns only the ChildEnd part of the result, leaving started as set above and err to be
    // filled in below.
    static_cast<ChildEnd&>(r) = WaitChild(pid, 20);
    std::vector<uint8_t> e = ReadBytes(desc.err);
    r.err.assign(e.begin(), e.end());
    return r;
}

// A 16-bit mono WAV header whose RIFF and data sizes say what the caller wants.
std::vector<uint8_t> WavHeader(uint32_t riffSize, uint32_t dataSize)
{
    // The RIFF size is at offset 4 and the data size at offset 40, both little-endian: 2000 is
    // 0x7D0 and is stored as D0 07 00 00. An honest RIFF size is 36 plus the data bytes, since the
    // 44-byte header does not count its first 8.
    std::vector<uint8_t> v = Pcm16Wav({});  // the 44-byte header of a file without frames
    for (int i = 0; i < 4; ++i) {
        v[4 + i] = uint8_t(riffSize >> (8 * i));
        v[40 + i] = uint8_t(dataSize >> (8 * i));
    }
    return v;
}

// What the tool must do with a broken file: refuse it with a message, or use only the bytes
// that are really there (a size field that lies is never trusted) and say nothing false.
enum class Outcome { Refused, UsesWhatIsThere };

struct BadWav {
    const char* name;
    std::vector<uint8_t> bytes;
    Outcome outcome;
    std::vector<uint8_t> honest;  // for UsesWhatIsThere: a well-formed file of the same frames
};

TEST(BadInputToTheTool, BrokenWavFilesAreRefusedOrReadOnlyAsFarAsTheyGo)
{
    std::vector<uint8_t> frames(100, 0x11);
    std::vector<uint8_t> beyond = WavHeader(36 + 2000, 2000);  // 100 of the 2,000 bytes claimed
    beyond.insert(beyond.end(), frames.begin(), frames.end());
    std::vector<uint8_t> beyondHonest = WavHeader(36 + 100, 100);
    beyondHonest.insert(beyondHonest.end(), frames.begin(), frames.end());
    std::vector<uint8_t> huge = WavHeader(0xFFFFFFF0u, 0xFFFFFFD0u);
    huge.insert(huge.end(), frames.begin(), frames.begin() + 64);
    std::vector<uint8_t> hugeHonest = WavHeader(36 + 64, 64);
    hugeHonest.insert(hugeHonest.end(), frames.begin(), frames.begin() + 64);
    // Only 24 bytes long: the fmt chunk claims 0xFFFFFFF0 bytes, but the file stops 4 bytes into
    // it.
    std::vector<uint8_t> hugeFmt = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0x7F, 'W', 'A', 'V', 'E',
                                    'f', 'm', 't', ' ', 0xF0, 0xFF, 0xFF, 0xFF, 1, 0, 1, 0};
    std::vector<uint8_t> noData = WavHeader(36, 0);
    // Cuts the 44-byte header to 36 bytes, dropping the data chunk's name and size.
    noData.resize(noData.size() - 8);  // the data chunk is missing altogether
    const BadWav cases[] = {
        {"EmptyFile", {}, Outcome::Refused, {}},
        {"HeaderOnlyNoFrames", WavHeader(36, 0), Outcome::Refused, {}},
        {"FmtChunkSizeBeyondTheFile", hugeFmt, Outcome::Refused, {}},
        {"NoDataChunk", noData, Outcome::Refused, {}},
        {"NotRiff", {'J', 'U', 'N', 'K', 0, 0, 0, 0}, Outcome::Refused, {}},
        {"DataSizeBeyondTheFile", beyond, Outcome::UsesWhatIsThere, beyondHonest},
        {"MultiGigabyteSizeFields", huge, Outcome::UsesWhatIsThere, hugeHonest},
    };
    std::string dir = TempDir("wav");
    for (const BadWav& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir + "/in.wav", c.bytes);
        // Removes the output of the previous case, which could otherwise pass for this one's.
        unlink((dir + "/temp.brr").c_str());
        ToolResult r = RunTool(dir, {dir + "/in.wav", "-e", "temp.brr"});
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.signal, 0) << r.err;
        EXPECT_TRUE(r.exited);
        if (c.outcome == Outcome::Refused) {
            EXPECT_NE(r.code, 0) << "a broken WAV was reported as encoded";
            EXPECT_FALSE(r.err.empty()) << "no message for a broken WAV";
            continue;
        }
        EXPECT_EQ(r.code, 0) << r.err;
        // The honest run below writes to the same temp.brr, so this result must be read first.
        std::vector<uint8_t> got = ReadBytes(dir + "/temp.brr");
        WriteBytes(dir + "/honest.wav", c.honest);
        ASSERT_EQ(RunTool(dir, {dir + "/honest.wav", "-e", "temp.brr"}).code, 0);
        EXPECT_EQ(got, ReadBytes(dir + "/temp.brr")) << "frames beyond the file were invented";
    }
    std::filesystem::remove_all(dir);
}

TEST(BadInputToTheTool, BrrStreamsOfAPartBlockDecodeTheirWholeBlocksWithAWarning)
{
    std::string dir = TempDir("brr");
    // 0, 1 and 8 bytes hold no whole block; 10 and 17 hold one block plus 1 or 8 bytes; 904 holds
    // 100 blocks plus 4 bytes.
    const size_t lengths[] = {0, 1, 8, 10, 17, 9 * 100 + 4};
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        std::vector<uint8_t> brr(n, 0x42);
        // Bit 0 is clear in both 0xB0 and 0x42, so no block header marks an end and the length
        // alone decides how much is decoded.
        if (n) brr[0] = 0xB0;
        WriteBytes(dir + "/temp.brr", brr);
        unlink((dir + "/temp.wav").c_str());
        ToolResult r = RunTool(dir, {"temp.brr", "-d", "-p", "1000", "temp.wav"});
        ASSERT_FALSE(r.hung);
        EXPECT_EQ(r.signal, 0) << r.err;
        EXPECT_TRUE(r.exited);
        EXPECT_FALSE(r.err.empty()) << "a stream that is not whole blocks passed without a word";
        if (n < 9) {
            EXPECT_NE(r.code, 0) << "a stream without one whole block was decoded";
            continue;
        }
        EXPECT_EQ(r.code, 0) << r.err;
        std::vector<uint8_t> got = ReadBytes(dir + "/temp.wav");
        // Integer division drops the part block: 17 becomes 9 and 904 becomes 900. Decoding the
        // shortened stream must give the same WAV.
        brr.resize(n / 9 * 9);
        WriteBytes(dir + "/temp.brr", brr);
        ASSERT_EQ(RunTool(dir, {"temp.brr", "-d", "-p", "1000", "temp.wav"}).code, 0);
        EXPECT_EQ(got, ReadBytes(dir + "/temp.wav")) << "the part block changed the sound";
    }
    std::filesystem::remove_all(dir);
}
#ifdef TARN_MKDEMOROM
// The highest stock sample of a fresh bank ends four bytes into a block (the counter starts
// four bytes below the copied data), so its preview hands the tool a part block.
TEST(BadInputToTheTool, PreviewOfASampleEndingInAPartBlockPlays)
{
    std::string dir = TempDir("play");
    std::string rom = dir + "/demo.smc";
    std::string cmd = std::string(TARN_MKDEMOROM) + " --bank 80200 " + rom;
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::vector<uint8_t> bytes = ReadBytes(rom);
    // The image is handed over as a malloc block, which this test does not free afterwards.
    uint8_t* block = (uint8_t*)malloc(bytes.size());
    memcpy(block, bytes.data(), bytes.size());
    PlatTestReset();
    FIOAdoptImage(SPCMGetPPtr(), block, int(bytes.size()));
    ASSERT_EQ(SPCMReadIn(nullptr), 0);
    // Looks for the highest start address, skipping slots whose start is 0. Slots sharing that
    // address resolve to the lowest number, because the comparison is strict.
    int highest = -1;
    for (int s = 0; s < 64; ++s)
        if (SPCMFetchStart(s) && (highest < 0 || SPCMFetchStart(s) > SPCMFetchStart(highest)))
            highest = s;
    ASSERT_GE(highest, 0);
    int size = SPCMGetSampleSize(highest);
    // Guards the premise: if the size were a multiple of 9, the preview would hand over no part
    // block and the test would prove nothing.
    ASSERT_NE(size % 9, 0) << "the demo bank's highest sample ends on a block boundary";

    // Puts the tool under the name snesbrr.exe in the directory of the module path set below, so
    // that the preview runs the real encoder tool.
    ASSERT_EQ(symlink(TARN_SNESBRR, (dir + "/snesbrr.exe").c_str()), 0);
    std::string exe = dir + "/TarnSamples.exe";
    PlatTestSetModulePath(exe.c_str());
    SPCMPlay(highest, 0x1000);
    // The message after << is evaluated only on failure, so the first box is not touched when
    // there are none.
    EXPECT_TRUE(PlatTestBoxes().empty()) << PlatTestBoxes()[0].text;
    // The temporary file must hold the whole sample, part block included; dropping the odd bytes
    // is left to the tool.
    EXPECT_EQ(ReadBytes(dir + "/temp.brr").size(), size_t(size));
    ASSERT_EQ(PlatTestSounds().size(), 1u);
    WavAudio audio;
    Verdict v = WavReadFile((dir + "/temp.wav").c_str(), audio);
    EXPECT_TRUE(bool(v)) << v.message;
    // Each whole 9-byte block decodes to 16 samples, and up to two blocks' worth may be missing. A
    // size of 40 has 4 whole blocks, or 64 samples, so more than 32 are required.
    EXPECT_GT(audio.samples.size(), size_t(size / 9 * 16) - 32);
    PlatTestReset();
    std::filesystem::remove_all(dir);
}
#endif
#endif

}  // namespace
