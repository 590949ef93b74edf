// test_win32_files.cpp - the ROM file, the working files, the WAV chooser and the tool runs over
// the real Win32 calls, with a helper thread that answers choosers and boxes as a user would.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "brr/exitcodes.h"
#include "driver/driver.h"
#include "encoder/snesbrr.h"
#include "files/FileIO.h"
#include "tests/wavmaker.h"
#include "whole_file.h"

static const DWORD kPid = GetCurrentProcessId();
static const int kRomSize = 1049088;

struct SeenBox {
    std::string caption, text;
    HWND owner;
};

// Answers, while op runs on this thread: each chooser with the next path of choices (empty:
// cancel), recording what its name field showed; each box with OK, recording it.
struct Answers {
    std::vector<std::string> choices;
    std::vector<std::string> shown;
    std::vector<SeenBox> boxes;
};

template <class Op>
static void WithAnswers(Answers& a, Op op)
{
    std::atomic<bool> done(false);
    std::thread helper([&] {
        size_t next = 0;
        DWORD start = GetTickCount();
        while (!done && GetTickCount() - start < 60000) {
            DrvBox b;
            if (HWND c = DrvFindChooser(DRV_ANY_OWNER, kPid)) {
                a.shown.push_back(DrvChooserName(c));
                if (next < a.choices.size() && !a.choices[next].empty())
                    DrvChooserAccept(c, a.choices[next].c_str());
                else
                    DrvChooserCancel(c);
                ++next;
            } else if (DrvFindBox(&b, DRV_ANY_OWNER, kPid)) {
                a.boxes.push_back({b.caption, b.text, GetWindow(b.wnd, GW_OWNER)});
                DrvAnswerBox(b.wnd);
            } else {
                Sleep(10);
            }
        }
    });
    op();
    done = true;
    helper.join();
}

static std::string TestDir()
{
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    char dir[MAX_PATH];
    snprintf(dir, sizeof dir, "%starn-files-%lu", tmp, (unsigned long)kPid);
    CreateDirectoryA(dir, NULL);
    return dir;
}

static std::vector<uint8_t> Pattern(size_t size, unsigned seed)
{
    std::vector<uint8_t> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = (uint8_t)((i * 131u + seed * 7u) ^ (i >> 9));
    return v;
}

static bool WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes)
{
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD n = 0;
    BOOL ok = bytes.empty() || WriteFile(f, bytes.data(), (DWORD)bytes.size(), &n, NULL);
    CloseHandle(f);
    return ok && n == bytes.size();
}

static bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

static void ExpectBox(const SeenBox& b, const char* caption, const std::string& text)
{
    EXPECT_EQ(caption, b.caption);
    EXPECT_EQ(text, b.text);
    EXPECT_EQ(NULL, b.owner);
}

static uint8_t* image;

static int Open(const std::string& path, Answers* seen = nullptr)
{
    Answers a;
    a.choices = {path};
    int r = 0;
    WithAnswers(a, [&] { r = FileIn(&image, NULL); });
    if (seen) *seen = a;
    return r;
}

// Loads a good ROM, then chooses other, which cannot be opened: "Invalid ROM path", the good
// image stays, nothing is held, so a save fails with the invalid-handle code and writes nothing.
static void ExpectOpenRefusedAndNothingHeld(const std::string& good, const std::string& other)
{
    Answers a;
    EXPECT_EQ(0, Open(other, &a));
    ASSERT_EQ(1u, a.boxes.size());
    ExpectBox(a.boxes[0], "Error", "Invalid ROM path");
    EXPECT_EQ(kRomSize, FIOGetROMSize());
    EXPECT_EQ(Pattern(kRomSize, 1), std::vector<uint8_t>(image, image + kRomSize));

    Answers s;
    int r = -1;
    WithAnswers(s, [&] { r = FileOut(image); });
    EXPECT_EQ(1, r);
    ASSERT_EQ(2u, s.boxes.size());
    ExpectBox(s.boxes[0], "Save Error", "Save failed");
    ExpectBox(s.boxes[1], "Code", "6: Error code");
    EXPECT_EQ(Pattern(kRomSize, 1), ReadWhole(good));
}

TEST(Win32Files, RomHeldOpenForWritingElsewhereIsAnInvalidPath)
{
    std::string good = TestDir() + "\\good.smc", other = TestDir() + "\\written.smc";
    ASSERT_TRUE(WriteWhole(good, Pattern(kRomSize, 1)));
    ASSERT_TRUE(WriteWhole(other, Pattern(kRomSize, 2)));
    ASSERT_EQ(1, Open(good));
    HANDLE held = CreateFileA(other.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              NULL, OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    ExpectOpenRefusedAndNothingHeld(good, other);
    CloseHandle(held);
    EXPECT_EQ(Pattern(kRomSize, 2), ReadWhole(other));
}

TEST(Win32Files, ReadOnlyRomIsAnInvalidPath)
{
    std::string good = TestDir() + "\\good.smc", other = TestDir() + "\\readonly.smc";
    ASSERT_TRUE(WriteWhole(good, Pattern(kRomSize, 1)));
    ASSERT_TRUE(WriteWhole(other, Pattern(kRomSize, 2)));
    // Refused also where the system would let it be opened for writing (Wine as root).
    ASSERT_TRUE(SetFileAttributesA(other.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_EQ(1, Open(good));
    ExpectOpenRefusedAndNothingHeld(good, other);
    SetFileAttributesA(other.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(Pattern(kRomSize, 2), ReadWhole(other));
}

TEST(Win32Files, TheHeldRomCanBeReopenedAndOthersMayReadButNotWriteIt)
{
    std::string rom = TestDir() + "\\held.smc";
    ASSERT_TRUE(WriteWhole(rom, Pattern(kRomSize, 3)));
    ASSERT_EQ(1, Open(rom));
    Answers a;
    ASSERT_EQ(1, Open(rom, &a));
    EXPECT_TRUE(a.boxes.empty());

    HANDLE reader = CreateFileA(rom.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                NULL, OPEN_EXISTING, 0, NULL);
    EXPECT_NE(INVALID_HANDLE_VALUE, reader);
    CloseHandle(reader);
    HANDLE writer = CreateFileA(rom.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                NULL, OPEN_EXISTING, 0, NULL);
    EXPECT_EQ(INVALID_HANDLE_VALUE, writer);
    EXPECT_EQ((DWORD)ERROR_SHARING_VIOLATION, GetLastError());
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);

    image[12345] ^= 0xFF;
    Answers s;
    int r = -1;
    WithAnswers(s, [&] { r = FileOut(image); });
    EXPECT_EQ(0, r);
    ASSERT_EQ(1u, s.boxes.size());
    ExpectBox(s.boxes[0], "Save", "Save successful");
    EXPECT_EQ(std::vector<uint8_t>(image, image + kRomSize), ReadWhole(rom));
}

TEST(Win32Files, WavChooserOpensEmptyFirstAndThenWithTheLastChosenPath)
{
    std::string wav = TestDir() + "\\take one.wav";
    ASSERT_TRUE(WriteWhole(wav, {1, 2, 3}));
    Answers a;
    a.choices = {wav, ""};
    char* first = nullptr;
    char* second = nullptr;
    WithAnswers(a, [&] {
        first = FIOWavIn(NULL);
        second = FIOWavIn(NULL);
    });
    ASSERT_NE(nullptr, first);
    EXPECT_STREQ(wav.c_str(), first);
    EXPECT_EQ(nullptr, second);
    ASSERT_EQ(2u, a.shown.size());
    EXPECT_EQ("", a.shown[0]);
    // The chooser opens in the last file's folder and shows its name (or its whole path).
    EXPECT_NE(std::string::npos, a.shown[1].find("take one.wav")) << a.shown[1];
}

TEST(Win32Files, TempBrrHeldWithoutSharingGivesTheCreateBox)
{
    ASSERT_NE(0, FIOSetCurDir());
    std::string brr = std::string(FIOGetAppDir()) + "\\temp.brr";
    HANDLE held = CreateFileA(brr.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                              0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    const uint8_t bytes[18] = {1, 2, 3};
    Answers a;
    int r = -1;
    WithAnswers(a, [&] { r = FIOSampleWrite(bytes, sizeof bytes); });
    EXPECT_EQ(1, r);
    ASSERT_EQ(1u, a.boxes.size());
    ExpectBox(a.boxes[0], "Couldn't create sample file.", "Sample output failed.");
    CloseHandle(held);

    Answers b;
    WithAnswers(b, [&] { r = FIOSampleWrite(bytes, sizeof bytes); });
    EXPECT_EQ(0, r);
    EXPECT_TRUE(b.boxes.empty());
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof bytes), ReadWhole(brr));
}

// The tool under the real launch: a quoted path with blanks arrives as one parameter, a
// failing run is reported by its exit code and leaves no earlier temp.brr behind.
TEST(Win32Bridge, RunsTheToolWithTheParameterTextAndReportsItsExitCode)
{
    ASSERT_NE(0, FIOSetCurDir());
    std::string app = FIOGetAppDir();
    std::string built = app + "\\..\\..\\tools\\snesbrr.exe";
    if (!Exists(built)) GTEST_SKIP() << "no built snesbrr.exe at " << built;
    ASSERT_TRUE(CopyFileA(built.c_str(), (app + "\\snesbrr.exe").c_str(), FALSE));

    std::string dir = TestDir();
    std::string wav = dir + "\\a take with blanks.wav";
    const uint32_t n = 800;
    std::vector<int16_t> tone(n);
    for (size_t i = 0; i < n; ++i) tone[i] = int16_t(int(i * 97 % 2000) * 8 - 8000);
    ASSERT_TRUE(WriteWhole(wav, Pcm16Wav(tone)));
    std::string garbage = dir + "\\garbage.wav";
    ASSERT_TRUE(WriteWhole(garbage, Pattern(500, 4)));

    Answers a;
    int size = -1;
    WithAnswers(a, [&] { size = BRREncSize(wav.c_str(), NULL, 0); });
    EXPECT_TRUE(a.boxes.empty()) << a.boxes[0].text;
    EXPECT_EQ(9 * 52u, (uint32_t)size);   // 800 samples and 10 of silence in 51 blocks, then END
    EXPECT_TRUE(Exists(app + "\\temp.brr"));

    Answers b;
    WithAnswers(b, [&] { size = BRREncSize(garbage.c_str(), NULL, 0); });
    EXPECT_EQ(0, size);
    ASSERT_EQ(1u, b.boxes.size());
    ExpectBox(b.boxes[0], "Error",
              std::string("snesbrr.exe failed (exit code 3): ") + SnesbrrExitText(3) + ".");
    EXPECT_FALSE(Exists(app + "\\temp.brr"));

    // An earlier temp.brr that another program holds cannot be removed, so the tool is not
    // run at all: its output could not be told from the earlier one.
    ASSERT_TRUE(WriteWhole(app + "\\temp.brr", Pattern(90, 5)));
    HANDLE held = CreateFileA((app + "\\temp.brr").c_str(), GENERIC_READ, FILE_SHARE_READ, NULL,
                              OPEN_EXISTING, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);
    Answers h;
    WithAnswers(h, [&] { size = BRREncSize(wav.c_str(), NULL, 0); });
    CloseHandle(held);
    EXPECT_EQ(0, size);
    ASSERT_EQ(1u, h.boxes.size());
    ExpectBox(h.boxes[0], "Error",
              "The old temp.brr could not be removed (error 32), so snesbrr.exe was not run.");
    EXPECT_EQ(Pattern(90, 5), ReadWhole(app + "\\temp.brr"));

    // Without the tool, the platform may first show its own error (the launch does not
    // suppress it); ours comes last and says what failed.
    ASSERT_TRUE(DeleteFileA((app + "\\snesbrr.exe").c_str()));
    Answers m;
    WithAnswers(m, [&] { size = BRREncSize(wav.c_str(), NULL, 0); });
    EXPECT_EQ(0, size);
    ASSERT_FALSE(m.boxes.empty());
    ExpectBox(m.boxes.back(), "Error", "snesbrr.exe could not be started.");
    EXPECT_LE(m.boxes.size(), 2u);

    // A double quote would end the quoted parameter early: refused before any run.
    Answers c;
    WithAnswers(c, [&] { size = BRREncSize("C:\\x\" -l 5 \"y.wav", NULL, 0); });
    EXPECT_EQ(0, size);
    ASSERT_EQ(1u, c.boxes.size());
    EXPECT_NE(std::string::npos, c.boxes[0].text.find("double quote")) << c.boxes[0].text;
}
