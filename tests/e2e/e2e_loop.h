// e2e_loop.h - steps shared by the end-to-end programs of the Loop start sample dialog: opening
// it on a slot with a WAV, its fields and checkbox, the main window's refresh, the saved bank.
#pragma once
#include "support.h"

static const char kLoopTitle[] = "Loop start sample";
static const unsigned kBankOffset = 0x80200;  // where the fixtures' sample bank lies
static const unsigned kFreshStart = 0xF01C;   // the end of the used data of a fresh bank

// A ROM with a fresh bank at kBankOffset whose free-space counter reads freeBytes. A counter
// below 4,038 only moves the end of the used data up over vacant bytes, which the read-in
// accepts; it gives free counts that no sum of 9-byte blocks reaches from 4,038.
inline std::string BankRom(const Fixture& fx, const char* file, unsigned freeBytes)
{
    std::string path = DemoRom(fx, file, "80200");
    std::vector<uint8_t> rom = ReadBytes(path);
    REQUIRE(rom.size() > kBankOffset + 0x7FF8);
    rom[kBankOffset + 0x7FF6] = uint8_t(freeBytes);
    rom[kBankOffset + 0x7FF7] = uint8_t(freeBytes >> 8);
    REQUIRE(WriteBytes(path, rom));
    return path;
}

inline std::string Wav(const Fixture& fx, const char* file, int samples)
{
    std::string path = fx.root + "\\" + file;
    REQUIRE(WriteWav(path, samples));
    return path;
}

// What snesbrr.exe itself makes of the WAV with loop start loop (0: no loop).
inline std::vector<uint8_t> Reference(const Fixture& fx, const std::string& wav, int loop)
{
    std::string out = fx.root + "\\reference.brr";
    DeleteFileA(out.c_str());
    std::string params = "\"" + wav + "\" -e ";
    if (loop) params += std::string("-l ") + std::to_string(loop) + " ";
    params += "\"" + out + "\"";
    if (RunTool(fx, "snesbrr.exe", params) != 0) Fatal(__FILE__, __LINE__, "snesbrr.exe " + params);
    return ReadBytes(out);
}

// The title the system keeps for a window. It sends no message, so it can be read while the
// dialog's thread waits for the encoder.
inline std::string Title(HWND wnd)
{
    wchar_t buf[256] = L"";
    InternalGetWindowText(wnd, buf, 256);
    char narrow[512] = "";
    WideCharToMultiByte(CP_ACP, 0, buf, -1, narrow, sizeof narrow, NULL, NULL);
    return narrow;
}

// Selects slot in the main window and waits until its labels and buttons follow.
inline void SelectSlot(HWND main, int slot)
{
    REQUIRE(DrvComboSelect(main, IDC_SAMPLE_LIST, slot));
    REQUIRE(WaitFor([&] {
        return DrvComboSel(main, IDC_SAMPLE_LIST) == slot && DrvItemText(main, IDC_START) == "0h" &&
               DrvIsEnabled(main, IDC_INSERT_LOOPED);
    }, "the unused slot's labels"));
}

// Returns once the main window has handled everything sent or posted to it before: a message
// sent now is taken only when its thread is back in its message loop.
inline void Settle(HWND main)
{
    DWORD_PTR r = 0;
    REQUIRE(SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &r));
}

// The main window's refresh after a dialog rewrites the free-space label, which the test
// overwrites beforehand: a label that still holds the mark saw no refresh.
static const char kMark[] = "not refreshed";
inline void MarkFreeLabel(HWND main) { REQUIRE(DrvSetItemText(main, IDC_FREE, kMark)); }
inline bool FreeLabelMarked(HWND main) { return DrvItemText(main, IDC_FREE) == kMark; }

// Clicks Insert Looped on the selected slot and answers the WAV chooser with wav.
inline void StartInsertLooped(HWND main, const std::string& wav)
{
    REQUIRE(DrvClick(main, IDC_INSERT_LOOPED));
    AnswerChooser(DRV_ANY_OWNER, wav.c_str());
}

// Clicks Insert Looped on the selected slot and cancels the WAV chooser.
inline void CancelInsertLooped(HWND main)
{
    REQUIRE(DrvClick(main, IDC_INSERT_LOOPED));
    AnswerChooser(DRV_ANY_OWNER, NULL);
}

// Insert Looped with wav, up to the dialog being shown; the dialog.
inline HWND OpenLoopDialog(HWND main, const std::string& wav)
{
    StartInsertLooped(main, wav);
    HWND dlg = DrvFindWindow(kLoopTitle, "#32770", main, App().pid);
    REQUIRE(dlg != NULL);
    return dlg;
}

inline bool Checked(HWND dlg)
{
    DWORD_PTR r = 0;
    SendMessageTimeoutW(GetDlgItem(dlg, IDC_LP_ENABLE), BM_GETCHECK, 0, 0, SMTO_NORMAL, 5000, &r);
    return r == BST_CHECKED;
}

// The dialog as it opens: the window behind it disabled, the search off with its range field
// disabled, OK and the loop start field enabled, both fields empty.
inline void ExpectOpeningState(HWND main, HWND dlg, const char* file, int line)
{
    if (IsWindowEnabled(main)) Fail(file, line, "the window is enabled behind the dialog");
    if (Checked(dlg)) Fail(file, line, "the search is on");
    if (DrvIsEnabled(dlg, IDC_LP_RANGE) || DrvIsEnabled(dlg, IDC_LP_RANGE_CAP))
        Fail(file, line, "the range field is enabled");
    if (!DrvIsEnabled(dlg, IDC_LP_OK) || !DrvIsEnabled(dlg, IDC_LP_START))
        Fail(file, line, "OK or the loop start field is disabled");
    std::string loop = DrvItemText(dlg, IDC_LP_START), range = DrvItemText(dlg, IDC_LP_RANGE);
    if (!loop.empty() || !range.empty())
        Fail(file, line, "the fields hold \"" + loop + "\" and \"" + range + "\"");
}
#define EXPECT_OPENING_STATE(main, dlg) ExpectOpeningState(main, dlg, __FILE__, __LINE__)

// Clicks the Enable checkbox as the mouse does (the button toggles itself and tells the
// dialog) and waits until the range field follows.
inline void ClickEnable(HWND dlg)
{
    bool was = Checked(dlg);
    REQUIRE(PostMessageW(GetDlgItem(dlg, IDC_LP_ENABLE), BM_CLICK, 0, 0));
    REQUIRE(WaitFor([&] {
        return Checked(dlg) != was && DrvIsEnabled(dlg, IDC_LP_RANGE) == !was &&
               DrvIsEnabled(dlg, IDC_LP_RANGE_CAP) == !was;
    }, "the Enable checkbox and the range field"));
}

inline void SetEnable(HWND dlg, bool on)
{
    if (Checked(dlg) != on) ClickEnable(dlg);
}

// Waits for the next box of the program owned by owner, answers it and checks it.
inline void ExpectOwnedBox(HWND owner, const char* caption, const std::string& text,
                           const char* file, int line)
{
    DrvBox box;
    if (!DrvWaitBox(&box, DRV_ANY_OWNER, App().pid)) {
        Fail(file, line, "no box \"" + text + "\"");
        return;
    }
    if (box.caption != caption || box.text != text)
        Fail(file, line, std::string("expected box \"") + caption + "\" / \"" + text +
                             "\", got \"" + box.caption + "\" / \"" + box.text + "\"");
    if (GetWindow(box.wnd, GW_OWNER) != owner) Fail(file, line, "the box has another owner");
    if (!DrvAnswerBox(box.wnd)) Fatal(file, line, "the box does not close");
}
#define EXPECT_OWNED_BOX(owner, caption, text) \
    ExpectOwnedBox(owner, caption, text, __FILE__, __LINE__)

// After the inserting dialog has ended: the main window shows the slot at start with its loop
// loopOffset bytes behind, and the free space left.
inline void ExpectInserted(HWND main, HWND dlg, unsigned start, unsigned loopOffset,
                           unsigned freeAfter, const char* file, int line)
{
    if (!DrvWaitGone(dlg)) Fatal(file, line, "the dialog stays open after the insertion");
    Settle(main);
    std::string wantFree = std::to_string(freeAfter) + " bytes";
    if (DrvItemText(main, IDC_FREE) != wantFree)
        Fail(file, line,
             "free space \"" + DrvItemText(main, IDC_FREE) + "\", expected " + wantFree);
    if (DrvItemText(main, IDC_START) != Hex(start))
        Fail(file, line, "start " + DrvItemText(main, IDC_START) + ", expected " + Hex(start));
    if (DrvItemText(main, IDC_LOOP) != Hex(start + loopOffset))
        Fail(file, line, "loop " + DrvItemText(main, IDC_LOOP) + ", expected " +
                             Hex(start + loopOffset));
}
#define EXPECT_INSERTED(main, dlg, start, offset, freeAfter) \
    ExpectInserted(main, dlg, start, offset, freeAfter, __FILE__, __LINE__)

// Saves and reads the saved ROM file.
inline std::vector<uint8_t> SaveAndRead(HWND main, const std::string& rom)
{
    REQUIRE(DrvMenuCommand(main, IDM_SAVE));
    EXPECT_BOX(NULL, "Save", "Save successful");
    return ReadBytes(rom);
}

// The saved bank's slot: its directory entry, and its bytes equal to the expected encoding.
inline void ExpectStored(const std::vector<uint8_t>& rom, int slot, unsigned start,
                         unsigned loop, const std::vector<uint8_t>& bytes, const char* file,
                         int line)
{
    size_t dir = kBankOffset + 0x0C + 4 * size_t(slot);
    if (Get16(rom, dir) != start || Get16(rom, dir + 2) != loop)
        Fail(file, line, std::string("slot ") + std::to_string(slot) + " holds " + Hex(Get16(rom, dir)) + " / " +
                             Hex(Get16(rom, dir + 2)) + ", expected " + Hex(start) + " / " +
                             Hex(loop));
    size_t at = kBankOffset + 0x10 + (start - 0x8000);
    if (bytes.empty() || at + bytes.size() > rom.size() ||
        memcmp(rom.data() + at, bytes.data(), bytes.size()) != 0)
        Fail(file, line, std::string("slot ") + std::to_string(slot) + std::string("'s ") + std::to_string(bytes.size()) +
                             " bytes differ from snesbrr.exe's encoding");
}
#define EXPECT_STORED(rom, slot, start, loop, bytes) \
    ExpectStored(rom, slot, start, loop, bytes, __FILE__, __LINE__)

inline unsigned FreeCounter(const std::vector<uint8_t>& rom)
{
    return Get16(rom, kBankOffset + 0x7FF6);
}
