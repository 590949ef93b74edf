// dialogmain.cpp - the three dialog procedures and the main window's control operations; owns
// pFileName, the WAV path of the Loop start sample dialog.
#include "dialogmain.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bank/SPCM.h"
#include "bank/rules.h"
#include "brr/version.h"
#include "brr/wav.h"
#include "common/out.h"
#include "encoder/snesbrr.h"
#include "files/FileIO.h"
#include "resource.h"

static char* pFileName;  // the WAV file of the Loop start sample dialog; kept after it ends
static bool loaded;      // the ROM-loaded state: a bank is listed and can be saved
static bool unsaved;     // the image holds changes (a new bank, inserts, deletes) not yet saved

// Dialog item texts are read into 32 characters, so at most 31 are looked at.
constexpr int kFieldSize = 32;
constexpr int kSlotCount = kBankSlots;
static const char kLoopTitle[] = "Loop start sample";
static const char kTitle[] = "Tarn Samples";

static void ErrorBox(HWND owner, const char* text)
{
    MessageBoxA(owner, text, "Error", MB_ICONERROR);
}

static void Enable(HWND wnd, int id, bool on)
{
    EnableWindow(GetDlgItem(wnd, id), on ? TRUE : FALSE);
}

static HWND List(HWND wnd) { return GetDlgItem(wnd, IDC_SAMPLE_LIST); }

// The selected slot of the main window's list, or -1 when the list has no selection
// (the no-ROM state), so that no slot outside 0-63 ever reaches the sample memory.
static int SelectedSlot(HWND wnd)
{
    LRESULT sel = SendMessageA(List(wnd), CB_GETCURSEL, 0, 0);
    return (sel >= 0 && sel < kSlotCount) ? (int)sel : -1;
}

static bool SlotUsed(int slot) { return (uint16_t)SPCMFetchStart(slot) != 0; }

static void EntryText(char* buf, size_t size, int slot)
{
    if (SlotUsed(slot))
        snprintf(buf, size, "%.2X: Used", slot);
    else
        snprintf(buf, size, "%.2X: Unused", slot);
}

// Main window: control operations.

void ResetControls(HWND wnd)
{
    Enable(wnd, IDC_SAMPLE_LIST, false);
    SendMessageA(List(wnd), CB_RESETCONTENT, 0, 0);
    Enable(wnd, IDC_PLAY, false);
    Enable(wnd, IDC_DELETE, false);
    Enable(wnd, IDC_INSERT, false);
    Enable(wnd, IDC_INSERT_LOOPED, false);
    Enable(wnd, IDC_PITCH, false);
    EnableMenuItem(GetMenu(wnd), IDM_SAVE, MF_BYCOMMAND | MF_GRAYED);
}

void SetupControls(HWND wnd)
{
    Enable(wnd, IDC_SAMPLE_LIST, true);
    EnableMenuItem(GetMenu(wnd), IDM_SAVE, MF_BYCOMMAND | MF_ENABLED);
    UpdateUsed(wnd);
    SendMessageA(List(wnd), CB_SETCURSEL, 0, 0);
    ComboChange(wnd);
    SetDlgItemTextA(wnd, IDC_PITCH, "1000");
}

void UpdateUsed(HWND wnd)
{
    HWND list = List(wnd);
    SendMessageA(list, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < kSlotCount; i++) {
        char entry[kFieldSize];
        EntryText(entry, sizeof entry, i);
        SendMessageA(list, CB_INSERTSTRING, (WPARAM)i, (LPARAM)entry);
    }
}

void UpdateBtnEdt(HWND wnd)
{
    int slot = SelectedSlot(wnd);
    if (slot < 0) return;
    bool used = SlotUsed(slot);
    Enable(wnd, IDC_PLAY, used);
    Enable(wnd, IDC_DELETE, used);
    Enable(wnd, IDC_INSERT, !used);
    Enable(wnd, IDC_INSERT_LOOPED, !used);
    Enable(wnd, IDC_PITCH, used);
}

void ComboChange(HWND wnd)
{
    int slot = SelectedSlot(wnd);
    if (slot < 0) return;
    char label[kFieldSize];
    snprintf(label, sizeof label, "%Xh", (unsigned)(uint16_t)SPCMFetchStart(slot));
    SetDlgItemTextA(wnd, IDC_START, label);
    snprintf(label, sizeof label, "%Xh", (unsigned)(uint16_t)SPCMFetchLoop(slot));
    SetDlgItemTextA(wnd, IDC_LOOP, label);
    UpdateBtnEdt(wnd);
}

void UpdateComboTxt(HWND wnd)
{
    int slot = SelectedSlot(wnd);
    if (slot < 0) return;
    HWND list = List(wnd);
    EntryText(out, OUT_SIZE, slot);
    SendMessageA(list, CB_DELETESTRING, (WPARAM)slot, 0);
    SendMessageA(list, CB_INSERTSTRING, (WPARAM)slot, (LPARAM)out);
    SendMessageA(list, CB_SETCURSEL, (WPARAM)slot, 0);
}

void UpdateFreeSpace(HWND wnd)
{
    snprintf(out, OUT_SIZE, "%d bytes", (int)(uint16_t)SPCMGetFree());
    SetDlgItemTextA(wnd, IDC_FREE, out);
}

void ZeroText(HWND wnd)
{
    SetDlgItemTextA(wnd, IDC_START, "0");
    SetDlgItemTextA(wnd, IDC_LOOP, "0");
    SetDlgItemTextA(wnd, IDC_FREE, "0 bytes");
    SetDlgItemTextA(wnd, IDC_PITCH, "");
}

// Main window: the title and unsaved changes.

// "NAME - Tarn Samples" while a ROM is listed, with a leading * while it holds unsaved changes;
// the bare title in the no-ROM state.
static void UpdateTitle(HWND wnd)
{
    if (!loaded) {
        SetWindowTextA(wnd, kTitle);
        return;
    }
    char title[300];
    snprintf(title, sizeof title, "%s%s - %s", unsaved ? "*" : "", FIOGetROMName(), kTitle);
    SetWindowTextA(wnd, title);
}

static void SetState(HWND wnd, bool isLoaded, bool isUnsaved)
{
    loaded = isLoaded;
    unsaved = isLoaded && isUnsaved;
    UpdateTitle(wnd);
}

// Saves the image; true when the file now holds it. The save reports its own outcome.
static bool Save(HWND wnd)
{
    if (SPCMSave() != 0) return false;
    SetState(wnd, true, false);
    return true;
}

// Before the image is given up (Exit, the close box, Escape, Open): with unsaved changes, asks
// whether to save them. True when the caller may go on: nothing was unsaved, the user chose
// No, or chose Yes and the save succeeded.
static bool MayDiscard(HWND wnd)
{
    if (!loaded || !unsaved) return true;
    snprintf(out, OUT_SIZE, "Save changes to %s?", FIOGetROMName());
    switch (MessageBoxA(wnd, out, kTitle, MB_YESNOCANCEL | MB_ICONWARNING)) {
    case IDYES: return Save(wnd);
    case IDNO: return true;
    default: return false;
    }
}

// Main window: commands.

static void PostEditRefresh(HWND wnd)
{
    UpdateFreeSpace(wnd);
    UpdateBtnEdt(wnd);
    UpdateComboTxt(wnd);
    ComboChange(wnd);
}

static void OpenROM(HWND wnd)
{
    if (!MayDiscard(wnd)) return;
    if (!FileIn(SPCMGetPPtr(), wnd)) return;
    // A bank built here exists only in the image until it is saved.
    bool built = false;
    if (!SPCMCheckPresence()) {
        int offset = (int)DialogBoxParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_NEWROM),
                                          wnd, dlgProcp, 0);
        if (!SPCMSetupROM(offset)) {
            // No ROM is listed: its file is not kept from the other tools either.
            FIOReleaseROM();
            ResetControls(wnd);
            SetState(wnd, false, false);
            return;
        }
        built = true;
    }
    if (SPCMReadIn(wnd)) {
        FIOReleaseROM();
        ResetControls(wnd);
        ZeroText(wnd);
        SetState(wnd, false, false);
        return;
    }
    SetupControls(wnd);
    UpdateFreeSpace(wnd);
    SetState(wnd, true, built);
}

static void Play(HWND wnd, int slot)
{
    char text[kFieldSize];
    if (GetDlgItemTextA(wnd, IDC_PITCH, text, kFieldSize) == 0) text[0] = '\0';
    uint16_t pitch = 0;
    if (Verdict v = RulePitch(text, &pitch); !v) {
        ErrorBox(wnd, v.message.c_str());
        return;
    }
    SPCMPlay(slot, pitch);
}

static void About(HWND wnd)
{
    snprintf(out, OUT_SIZE,
             "Tarn Samples %s\n\nManages the instrument samples in the sample bank of a SNES "
             "ROM.\n\nThe Tarn Samples developers",
             kTarnVersion);
    MessageBoxA(wnd, out, "About", MB_ICONQUESTION);
}

// A command whose control is disabled, or Save while it is grayed, does nothing: a posted
// message can reach the window in a state where the user could not have given it.
static bool Available(HWND wnd, int id)
{
    if (id == IDM_SAVE)
        return !(GetMenuState(GetMenu(wnd), IDM_SAVE, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED));
    return IsWindowEnabled(GetDlgItem(wnd, id)) && SelectedSlot(wnd) >= 0;
}

static void Command(HWND wnd, int id)
{
    switch (id) {
    case IDCANCEL:
        if (MayDiscard(wnd)) EndDialog(wnd, IDCANCEL);
        break;
    case IDM_OPEN: OpenROM(wnd); break;
    case IDM_EXIT:
        if (MayDiscard(wnd)) EndDialog(wnd, 1);
        break;
    case IDM_ABOUT: About(wnd); break;
    case IDM_SAVE:
        if (Available(wnd, id)) Save(wnd);
        break;
    case IDC_PLAY:
        if (Available(wnd, id)) Play(wnd, SelectedSlot(wnd));
        break;
    case IDC_INSERT:
        if (Available(wnd, id) && SPCMInsertSample(SelectedSlot(wnd), wnd) == 0) {
            PostEditRefresh(wnd);
            SetState(wnd, true, true);
        }
        break;
    case IDC_INSERT_LOOPED:
        // The dialog ends with 0 also when nothing was inserted (no WAV chosen, or too
        // large); the slot, unused before, shows whether a sample went in.
        if (Available(wnd, id) &&
            DialogBoxParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_LOOP), wnd, dlgProcLP,
                            0) == 0) {
            PostEditRefresh(wnd);
            if (SlotUsed(SelectedSlot(wnd))) SetState(wnd, true, true);
        }
        break;
    case IDC_DELETE:
        if (Available(wnd, id)) {
            SPCMDeleteSample(SelectedSlot(wnd));
            PostEditRefresh(wnd);
            SetState(wnd, true, true);
        }
        break;
    }
}

static void InitMain(HWND wnd)
{
    HINSTANCE self = GetModuleHandleA(NULL);
    SetMenu(wnd, LoadMenuA(self, MAKEINTRESOURCEA(IDR_MENU)));
    HANDLE icon = LoadImageA(self, MAKEINTRESOURCEA(IDI_TARN), IMAGE_ICON, 16, 16, LR_DEFAULTSIZE);
    SendMessageA(wnd, WM_SETICON, ICON_SMALL, (LPARAM)icon);
    icon = LoadImageA(self, MAKEINTRESOURCEA(IDI_TARN), IMAGE_ICON, 32, 32, LR_DEFAULTSIZE);
    SendMessageA(wnd, WM_SETICON, ICON_BIG, (LPARAM)icon);
    ResetControls(wnd);
}

INT_PTR CALLBACK dlgProc(HWND wnd, UINT msg, WPARAM wp, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG:
        InitMain(wnd);
        return 1;
    case WM_COMMAND:
        // Of this window's controls only the sample list sends code 1 (CBN_SELCHANGE).
        if (HIWORD(wp) == CBN_SELCHANGE) ComboChange(wnd);
        Command(wnd, LOWORD(wp));
        return 0;
    }
    return 0;
}

// New ROM dialog.

// True when the bank at offset may be built: its place is vacant, or the user chose Yes in the
// warning that says what lies there (No is the default).
static bool MayOverwrite(HWND dlg, int offset)
{
    bool rats = false;
    uint32_t data = SPCMBankDataBytes(offset, &rats);
    if (data == 0) return true;
    SPCMBankOccupiedText(offset, data, rats, out, OUT_SIZE);
    size_t n = strlen(out);
    snprintf(out + n, OUT_SIZE - n, "\n\nOverwrite them with the new sample bank?");
    return MessageBoxA(dlg, out, "Warning", MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES;
}

// Ends the dialog with the typed offset when it is the first byte of a 32 KiB bank behind
// the copier header, a bank there fits the image, and its place is vacant or may be
// overwritten; otherwise says why and stays open.
static void AcceptOffset(HWND dlg)
{
    char text[kFieldSize];
    if (GetDlgItemTextA(dlg, IDC_NEWROM_ADDR, text, kFieldSize) == 0) return;
    int32_t offset = 0;
    if (Verdict v = RuleBankOffset(text, FIOGetROMSize(), &offset); !v) {
        ErrorBox(dlg, v.message.c_str());
        return;
    }
    if (!MayOverwrite(dlg, offset)) return;
    EndDialog(dlg, (INT_PTR)offset);
}

INT_PTR CALLBACK dlgProcp(HWND dlg, UINT msg, WPARAM wp, LPARAM)
{
    if (msg != WM_COMMAND) return 0;
    switch (LOWORD(wp)) {
    case IDCANCEL: EndDialog(dlg, 0); break;
    case IDC_NEWROM_OK: AcceptOffset(dlg); break;
    }
    return 0;
}

// Loop start sample dialog.

// The slot selected in the owner's list; the owner is disabled while this dialog is open.
static int OwnerSlot(HWND dlg) { return SelectedSlot(GetWindow(dlg, GW_OWNER)); }

static void SetRangeEnabled(HWND dlg, bool on)
{
    Enable(dlg, IDC_LP_RANGE, on);
    Enable(dlg, IDC_LP_RANGE_CAP, on);
}

// Inserts at loopStart; ends the dialog when inserted, keeps it open otherwise.
static void InsertLooped(HWND dlg, int loopStart)
{
    int slot = OwnerSlot(dlg);
    if (slot < 0) return;
    if (SPCMInsertLP(pFileName, dlg, slot, loopStart, RuleLoopOffset((uint32_t)loopStart)) == 0)
        EndDialog(dlg, 0);
}

static void InsertAtLoopStart(HWND dlg, int loopStart)
{
    // A size of 0 means the encoder run failed; the bridge has said why.
    if (BRREncSize(pFileName, dlg, loopStart) == 0) return;
    int size = FIOGetSize("temp.brr");
    if (Verdict v = RuleFitProblem(size, uint16_t(SPCMGetFree()), kFitSample); !v) {
        ErrorBox(dlg, v.message.c_str());
        return;
    }
    snprintf(out, OUT_SIZE, "Size: %d bytes\nFree: %d", size, (int)(uint16_t)SPCMGetFree());
    MessageBoxA(dlg, out, "Success", MB_ICONQUESTION);
    InsertLooped(dlg, loopStart);
}

// The number of input samples of a WAV file as snesbrr.exe counts them, read the way it
// reads them; 0 when the file cannot be read here (a run of the tool then says why).
static int64_t WavSampleCount(const char* path)
{
    WavAudio audio;
    FIOSetCurDir();
    return WavReadFile(path, audio) ? (int64_t)audio.samples.size() : 0;
}

// The window's size probe: one run of the tool through the bridge. A candidate at or past the
// end of the sample is no loop start, so it is skipped without a run; the search goes on
// with the others. A failed run (its box shown) ends the search.
struct LoopProbe {
    HWND dlg;
    int64_t samples;  // the WAV file's input samples; 0: unknown, every candidate is run
};

static int64_t ProbeWithTool(void* context, int64_t loopStart)
{
    const LoopProbe* probe = (const LoopProbe*)context;
    if (probe->samples > 0 && loopStart >= probe->samples) return kLoopSkip;
    int size = BRREncSize(pFileName, probe->dlg, (int)loopStart);
    return size == 0 ? kLoopStop : size;
}

static void ShowLeft(void* context, int64_t, int64_t left, bool)
{
    snprintf(out, OUT_SIZE, "%d samples left...", (int)left);
    SetWindowTextA(((const LoopProbe*)context)->dlg, out);
}

// Searches the loop starts within the maximum range around loopStart and inserts the one with
// the smallest encoding.
static void SearchLoopRange(HWND dlg, int loopStart)
{
    int range = (int)GetDlgItemInt(dlg, IDC_LP_RANGE, NULL, FALSE);
    int64_t first = 0, count = 0;
    if (Verdict v = RuleLoopRange(loopStart, range, &first, &count); !v) {
        ErrorBox(dlg, v.message.c_str());
        return;
    }
    // When every candidate lies past the end, the first one is run, and the tool's box says
    // why the search has nothing to insert.
    LoopProbe probe = {dlg, WavSampleCount(pFileName)};
    if (first >= probe.samples) probe.samples = 0;
    int64_t smallest = 0;
    int best = (int)RuleSearchLoop(first, count, ProbeWithTool, ShowLeft, &probe, &smallest);
    SetWindowTextA(dlg, kLoopTitle);
    if (best < 0) return;  // the first run failed

    // Once more, so that temp.brr holds the encoding to insert.
    if (BRREncSize(pFileName, dlg, best) == 0) return;
    int size = FIOGetSize("temp.brr");
    if (Verdict v = RuleFitProblem(size, uint16_t(SPCMGetFree()), kFitSearch); !v) {
        ErrorBox(dlg, v.message.c_str());
        return;
    }
    snprintf(out, OUT_SIZE, "Loop: %d\nSize: %d bytes\nFree: %d", best, size,
             (int)(uint16_t)SPCMGetFree());
    MessageBoxA(dlg, out, "Success", MB_ICONQUESTION);
    InsertLooped(dlg, best);
}

static void LoopOK(HWND dlg)
{
    int loopStart = (int)GetDlgItemInt(dlg, IDC_LP_START, NULL, FALSE);
    if (loopStart == 0) return;
    if (IsDlgButtonChecked(dlg, IDC_LP_ENABLE) == BST_CHECKED)
        SearchLoopRange(dlg, loopStart);
    else
        InsertAtLoopStart(dlg, loopStart);
}

// Chooses the WAV file and checks that its smallest encoding fits; false when the dialog
// has been ended (cancelled, failed or too large) and is not to be shown.
static bool InitLoop(HWND dlg)
{
    pFileName = FIOWavIn(dlg);
    if (!pFileName) {
        EndDialog(dlg, 0);
        return false;
    }
    int size = BRREncSize(pFileName, dlg, 0);
    if (size == 0) {
        EndDialog(dlg, 0);
        return false;
    }
    if (Verdict v = RuleFitProblem(size, uint16_t(SPCMGetFree()), kFitSmallest); !v) {
        ErrorBox(dlg, v.message.c_str());
        EndDialog(dlg, 0);
        return false;
    }
    CheckDlgButton(dlg, IDC_LP_ENABLE, BST_UNCHECKED);
    SetRangeEnabled(dlg, false);
    return true;
}

INT_PTR CALLBACK dlgProcLP(HWND dlg, UINT msg, WPARAM wp, LPARAM)
{
    switch (msg) {
    case WM_INITDIALOG:
        InitLoop(dlg);
        return 1;
    case WM_COMMAND:
        switch (LOWORD(wp)) {
        case IDCANCEL: EndDialog(dlg, 1); break;
        case IDC_LP_ENABLE:
            SetRangeEnabled(dlg, IsDlgButtonChecked(dlg, IDC_LP_ENABLE) == BST_CHECKED);
            break;
        case IDC_LP_OK: LoopOK(dlg); break;
        }
        return 0;
    }
    return 0;
}
