// test_win32_savefail.cpp - a save that fails under the real Win32 calls: its two boxes, the
// image and the file left as they were, and a later save that works.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bank/SPCM.h"
#include "driver/driver.h"
#include "files/FileIO.h"
#include "whole_file.h"
#include "tests/bankrom.h"

namespace {

constexpr int kRomSize = 0x100200;
constexpr int kBankOffset = 0x80200;

// What a helper thread does while the test thread sits in a modal chooser or box.
struct Answers {
    const char* choose = nullptr;  // a path to type into the next chooser, if any
    int boxes = 0;                 // how many boxes to read and answer with OK
    DrvBox got[4];
    int taken = 0;
    bool choseOk = true;
};

DWORD WINAPI AnswerThread(void* p)
{
    Answers* a = (Answers*)p;
    DWORD pid = GetCurrentProcessId();
    if (a->choose) {
        HWND c = DrvWaitChooser(NULL, pid);
        a->choseOk = c && DrvChooserAccept(c, a->choose);
    }
    for (; a->taken < a->boxes; ++a->taken)
        if (!DrvTakeBox(&a->got[a->taken], DRV_ANY_OWNER, pid)) break;
    return 0;
}

// Runs op on this thread while a helper answers its chooser and boxes.
template <typename Op> int WithAnswers(Answers& a, Op op)
{
    HANDLE t = CreateThread(NULL, 0, AnswerThread, &a, 0, NULL);
    int r = op();
    EXPECT_EQ(WaitForSingleObject(t, 30000), WAIT_OBJECT_0);
    CloseHandle(t);
    return r;
}

std::string TempPath(const char* name)
{
    char dir[MAX_PATH];
    GetTempPathA(sizeof dir, dir);
    return std::string(dir) + name;
}

void WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, NULL);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(f, bytes.data(), DWORD(bytes.size()), &n, NULL));
    CloseHandle(f);
}

// A ROM with a fresh bank at $90, built in memory through the setup.
std::vector<uint8_t> RomWithBank() { return AdoptRomWithBank(kRomSize, kBankOffset, 5, 0x120); }

std::vector<uint8_t> Image()
{
    return std::vector<uint8_t>(SPCMGetPtr(), SPCMGetPtr() + FIOGetROMSize());
}

int Open(const std::string& path)
{
    Answers a;
    a.choose = path.c_str();
    int r = WithAnswers(a, [] { return FileIn(SPCMGetPPtr(), NULL); });
    EXPECT_TRUE(a.choseOk);
    return r;
}

// Saves and expects the two failure boxes; returns the code line.
std::string FailingSave()
{
    Answers a;
    a.boxes = 2;
    EXPECT_EQ(WithAnswers(a, [] { return SPCMSave(); }), 1);
    EXPECT_EQ(a.taken, 2);
    EXPECT_EQ(a.got[0].caption, "Save Error");
    EXPECT_EQ(a.got[0].text, "Save failed");
    EXPECT_EQ(a.got[1].caption, "Code");
    return a.got[1].text;
}

void GoodSave()
{
    Answers a;
    a.boxes = 1;
    EXPECT_EQ(WithAnswers(a, [] { return SPCMSave(); }), 0);
    EXPECT_EQ(a.got[0].caption, "Save");
    EXPECT_EQ(a.got[0].text, "Save successful");
}

bool SameFile(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION x, y;
    if (!GetFileInformationByHandle(a, &x) || !GetFileInformationByHandle(b, &y)) return false;
    return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber &&
           x.nFileIndexHigh == y.nFileIndexHigh && x.nFileIndexLow == y.nFileIndexLow;
}

// The handle of this process that holds path (the ROM file that FileIn keeps), or null.
HANDLE HeldHandle(const std::string& path)
{
    HANDLE probe = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                               OPEN_EXISTING, 0, NULL);
    if (probe == INVALID_HANDLE_VALUE) return NULL;
    HANDLE found = NULL;
    for (uintptr_t v = 4; v < 0x2000 && !found; v += 4) {
        HANDLE h = (HANDLE)v;
        if (h != probe && GetFileType(h) == FILE_TYPE_DISK && SameFile(h, probe)) found = h;
    }
    CloseHandle(probe);
    return found;
}

// Opens path until the handle comes back with the value want (at most 256 tries): a handle
// with another value is closed and its value taken by an event meanwhile, so the next open
// gets a different one. Returns the handle with that value, or null.
HANDLE ReopenAs(const std::string& path, HANDLE want, DWORD access, DWORD share, DWORD attrs)
{
    std::vector<HANDLE> fillers;
    HANDLE got = NULL;
    for (int i = 0; i < 256 && !got; ++i) {
        HANDLE h = CreateFileA(path.c_str(), access, share, NULL, OPEN_EXISTING, attrs, NULL);
        if (h == INVALID_HANDLE_VALUE) break;
        if (h == want) {
            got = h;
            break;
        }
        CloseHandle(h);
        fillers.push_back(CreateEventA(NULL, FALSE, FALSE, NULL));
    }
    for (HANDLE h : fillers) CloseHandle(h);
    return got;
}

TEST(Win32FailedSave, NoHeldFileGivesCodeSixAndTheImageStays)
{
    RomWithBank();
    ASSERT_EQ(SPCMReadIn(NULL), 0);
    const uint8_t bytes[9] = {0xB3, 1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(SPCMInsertBytes(30, bytes, sizeof bytes, 0), 0);
    SPCMStore();
    std::vector<uint8_t> stored = Image();
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(FailingSave(), "6: Error code") << attempt;
        EXPECT_EQ(Image(), stored) << attempt;
    }
}

TEST(Win32FailedSave, RefusedOpenLeavesBothFilesAndALaterOpenSaves)
{
    std::string good = TempPath("tarn-savefail-good.smc");
    std::string small = TempPath("tarn-savefail-small.smc");
    std::vector<uint8_t> original = RomWithBank();
    WriteWhole(good, original);
    WriteWhole(small, std::vector<uint8_t>(1049087, 0x5A));
    ASSERT_EQ(Open(good), 1);
    ASSERT_EQ(SPCMReadIn(NULL), 0);
    ASSERT_GT(SPCMDeleteSample(2), 0);

    Answers a;
    a.choose = small.c_str();
    a.boxes = 1;
    EXPECT_EQ(WithAnswers(a, [] { return FileIn(SPCMGetPPtr(), NULL); }), 0);
    EXPECT_EQ(a.got[0].text,
              "An unexpanded ROM does not have any vacant banks.\nExpand it and try again.");

    // Image without file: the save fails and writes into neither file.
    std::string code = FailingSave();
    EXPECT_NE(code.find(": "), std::string::npos) << code;
    EXPECT_EQ(ReadWhole(good), original);
    EXPECT_EQ(ReadWhole(small), std::vector<uint8_t>(1049087, 0x5A));

    ASSERT_EQ(Open(good), 1);
    ASSERT_EQ(SPCMReadIn(NULL), 0);
    ASSERT_GT(SPCMDeleteSample(4), 0);
    GoodSave();
    EXPECT_EQ(ReadWhole(good), Image());
    EXPECT_NE(ReadWhole(good), original);
    DeleteFileA(small.c_str());
}

TEST(Win32FailedSave, UnwritableHeldHandleKeepsFileAndImageThenSavesAgain)
{
    std::string path = TempPath("tarn-savefail-held.smc");
    std::vector<uint8_t> original = RomWithBank();
    WriteWhole(path, original);
    ASSERT_EQ(Open(path), 1);
    ASSERT_EQ(SPCMReadIn(NULL), 0);
    ASSERT_GT(SPCMDeleteSample(7), 0);

    // Put a read-only handle of the same file in the held handle's place: close it and open
    // read-only handles until the system hands out the freed value again.
    HANDLE held = HeldHandle(path);
    ASSERT_NE(held, (HANDLE)NULL);
    CloseHandle(held);
    HANDLE ro = ReopenAs(path, held, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
    if (ro != held) GTEST_SKIP() << "the system did not hand out the handle value again";

    std::string code = FailingSave();
    EXPECT_EQ(code, "5: Error code");
    std::vector<uint8_t> image = Image();
    EXPECT_EQ(ReadWhole(path), original) << "a failed save changed the file";
    EXPECT_EQ(FailingSave(), "5: Error code");
    EXPECT_EQ(Image(), image);

    CloseHandle(ro);
    ASSERT_EQ(ReopenAs(path, held, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                       FILE_ATTRIBUTE_NORMAL),
              held);
    GoodSave();
    EXPECT_EQ(ReadWhole(path), image);
    EXPECT_EQ(Image(), image);
}

}  // namespace
