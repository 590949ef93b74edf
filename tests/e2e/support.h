// support.h - shared by the end-to-end programs: checks, a fresh program folder per run,
// fixture files (demo ROMs, WAVs), and the steps of driving TarnSamples.exe's main window.
#pragma once
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "tests/filebytes.h"
#include "tests/wavmaker.h"
#include "ui/resource.h"

// Failures so far; main returns non-zero when there was one.
inline int& Failures()
{
    static int n = 0;
    return n;
}

// The program under test, ended by Fatal so that no window outlives a failed run.
inline DrvProcess& App()
{
    static DrvProcess p;
    return p;
}

inline void Fail(const char* file, int line, const std::string& what)
{
    fprintf(stderr, "%s:%d: %s\n", file, line, what.c_str());
    fflush(stderr);
    Failures()++;
}

[[noreturn]] inline void Fatal(const char* file, int line, const std::string& what)
{
    Fail(file, line, what + " (cannot go on)");
    DrvCloseProcess(&App());
    ExitProcess(1);
}

#define CHECK(cond) \
    do { if (!(cond)) Fail(__FILE__, __LINE__, "CHECK failed: " #cond); } while (0)
#define CHECK_STR(expected, actual)                                                     \
    do {                                                                                \
        std::string e_ = (expected), a_ = (actual);                                     \
        if (e_ != a_)                                                                   \
            Fail(__FILE__, __LINE__, "expected \"" + e_ + "\", got \"" + a_ + "\" for " \
                                     #actual);                                          \
    } while (0)
#define REQUIRE(cond) \
    do { if (!(cond)) Fatal(__FILE__, __LINE__, "REQUIRE failed: " #cond); } while (0)

// Polls cond (any callable) until it holds or timeoutMs has passed.
template <class F>
bool WaitFor(F cond, const char* what, DWORD timeoutMs = kDrvWait)
{
    struct Ctx { F* f; } ctx{&cond};
    return DrvWaitUntil([](void* c) -> bool { return bool((*static_cast<Ctx*>(c)->f)()); }, &ctx,
                        timeoutMs, what, App().pid);
}

// Files.

inline bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The fixture folders of this run.
inline std::vector<std::string>& Roots()
{
    static std::vector<std::string> roots;
    return roots;
}

inline void RemoveTree(const std::string& dir)
{
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::string name = fd.cFileName;
            if (name == "." || name == "..") continue;
            std::string path = dir + "\\" + name;
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path);
            else
                DeleteFileA(path.c_str());
        } while (FindNextFileA(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
}

// Ends the program under test; removes the fixture folders after a clean run and keeps them
// for a look after a failed one.
inline int Finish(const char* name)
{
    DrvCloseProcess(&App());
    if (Failures()) {
        fprintf(stderr, "%s: %d check(s) failed\n", name, Failures());
        for (const std::string& r : Roots()) fprintf(stderr, "  fixture kept: %s\n", r.c_str());
        return 1;
    }
    for (const std::string& r : Roots()) {
        RemoveTree(r);
        // Wine lets go of an ended program's current directory a moment later.
        WaitFor([&] { return RemoveDirectoryA(r.c_str()) || !Exists(r); }, "the fixture to go", 3000);
    }
    printf("%s: all checks passed\n", name);
    return 0;
}

// A 16-bit mono PCM WAV of a decaying tone, samples long.
inline bool WriteWav(const std::string& path, int samples, int period = 40)
{
    std::vector<int16_t> tone(size_t(samples > 0 ? samples : 0));
    for (int i = 0; i < samples; i++) {
        // A triangle wave: exact in integers, so every run writes the same file.
        int phase = i % period, half = period / 2;
        int tri = phase < half ? phase * 2 - half : (period - phase) * 2 - half;
        tone[size_t(i)] = int16_t(tri * (12000 / half) * (samples - i) / samples);
    }
    return WriteBytes(path, Pcm16Wav(tone));
}

// Fixture folders.

struct Fixture {
    std::string root;     // a fresh folder of this run
    std::string prog;     // root\prog: the program folder with TarnSamples.exe and snesbrr.exe
    std::string toolDir;  // where snesbrr.exe and mkdemorom.exe were built
};

inline std::string TempRoot(const char* name)
{
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    char dir[MAX_PATH];
    snprintf(dir, sizeof dir, "%starn-e2e-%s-%lu-%lu", tmp, name,
             (unsigned long)GetCurrentProcessId(), (unsigned long)GetTickCount());
    CreateDirectoryA(dir, NULL);
    Roots().push_back(dir);
    return dir;
}

// Makes root\prog holding TarnSamples.exe and, when withEncoder, snesbrr.exe.
inline Fixture MakeFixture(const char* name, int argc, char** argv, bool withEncoder = true)
{
    if (argc < 3) Fatal(__FILE__, __LINE__, "usage: e2e_x <dir of TarnSamples.exe> <tools dir>");
    Fixture fx;
    fx.root = TempRoot(name);
    fx.prog = fx.root + "\\prog";
    fx.toolDir = argv[2];
    CreateDirectoryA(fx.prog.c_str(), NULL);
    REQUIRE(CopyFileA((std::string(argv[1]) + "\\TarnSamples.exe").c_str(),
                      (fx.prog + "\\TarnSamples.exe").c_str(), FALSE));
    if (withEncoder)
        REQUIRE(CopyFileA((fx.toolDir + "\\snesbrr.exe").c_str(),
                          (fx.prog + "\\snesbrr.exe").c_str(), FALSE));
    return fx;
}

// Runs a built tool with a parameter text and waits for it; its exit code, or -1.
inline int RunTool(const Fixture& fx, const char* exe, const std::string& params)
{
    DrvProcess p;
    if (!DrvStart(fx.toolDir.c_str(), exe, fx.root.c_str(), params.c_str(), &p)) return -1;
    DWORD code = 0;
    bool ended = DrvWaitExit(p, 60000, &code);
    DrvCloseProcess(&p);
    return ended ? int(code) : -1;
}

// Writes a demo ROM (bankOffset 0: without a bank) into root and returns its path.
inline std::string DemoRom(const Fixture& fx, const char* file, const char* bankOffset)
{
    std::string path = fx.root + "\\" + file;
    std::string params = bankOffset ? std::string("--bank ") + bankOffset : "--no-bank";
    params += " \"" + path + "\"";
    int code = RunTool(fx, "mkdemorom.exe", params);
    if (code != 0 || !Exists(path))
        Fatal(__FILE__, __LINE__, "mkdemorom.exe " + params + " failed");
    return path;
}

// Driving the main window.

// Starts the program from its folder and waits for the main window.
inline HWND StartApp(const Fixture& fx)
{
    REQUIRE(DrvStart(fx.prog.c_str(), "TarnSamples.exe", fx.prog.c_str(), "", &App()));
    HWND main = DrvFindWindow("Tarn Samples", "#32770", NULL, App().pid);
    REQUIRE(main != NULL);
    return main;
}

// Sends a command and returns once the window has handled it; for commands that open no
// modal window (a modal window would make the send wait for it).
inline bool SendCommand(HWND wnd, int id, DWORD timeoutMs = 60000)
{
    DWORD_PTR r = 0;
    HWND ctl = GetDlgItem(wnd, id);
    return SendMessageTimeoutW(wnd, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)ctl,
                               SMTO_NORMAL, timeoutMs, &r) != 0;
}

// A key press as the keyboard delivers it: the dialog's message loop turns Enter and Escape
// into its commands (IsDialogMessage), so this reaches the program as a user's key would.
inline bool PressKey(HWND target, UINT vk)
{
    UINT scan = MapVirtualKeyW(vk, 0);
    return PostMessageW(target, WM_KEYDOWN, vk, 1 | (LPARAM(scan) << 16)) &&
           PostMessageW(target, WM_KEYUP, vk, 1 | (LPARAM(scan) << 16) | (3u << 30));
}

// Waits for one box owned by owner (DRV_ANY_OWNER, null or a window), answers it with OK
// and checks its caption and text.
inline void ExpectBox(HWND owner, const char* caption, const std::string& text, const char* file,
                      int line)
{
    DrvBox box;
    if (!DrvTakeBox(&box, owner, App().pid)) {
        Fail(file, line, std::string("no box \"") + text + "\"");
        return;
    }
    if (box.caption != caption || box.text != text)
        Fail(file, line, std::string("expected box \"") + caption + "\" / \"" + text +
                             "\", got \"" + box.caption + "\" / \"" + box.text + "\"");
}
#define EXPECT_BOX(owner, caption, text) ExpectBox(owner, caption, text, __FILE__, __LINE__)

// Waits for the question about unsaved changes to the ROM file name, owned by the main
// window, checks it and answers it with button id (IDYES, IDNO or IDCANCEL).
inline void AnswerSaveChanges(HWND main, const char* name, int id, const char* file, int line)
{
    DrvBox box;
    if (!DrvWaitBox(&box, main, App().pid)) Fatal(file, line, "no Save changes question");
    if (box.caption != "Tarn Samples" || box.text != std::string("Save changes to ") + name + "?")
        Fail(file, line, "expected the Save changes question, got \"" + box.caption + "\" / \"" +
                             box.text + "\"");
    if (!DrvAnswerBox(box.wnd, id)) Fatal(file, line, "the question did not close");
}
#define ANSWER_SAVE_CHANGES(main, name, id) AnswerSaveChanges(main, name, id, __FILE__, __LINE__)

static BOOL CALLBACK FindBoxOf(HWND w, LPARAM lp)
{
    auto* found = (HWND*)lp;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    char cls[16] = "";
    GetClassNameA(w, cls, sizeof cls);
    if (pid == App().pid && IsWindowVisible(w) && strcmp(cls, "#32770") == 0 &&
        GetDlgItem(w, 0xFFFF) && !GetDlgItem(w, IDC_SAMPLE_LIST) &&
        !GetDlgItem(w, IDC_NEWROM_ADDR) && !GetDlgItem(w, IDC_LP_OK)) {
        *found = w;
        return FALSE;
    }
    return TRUE;
}

// True when the program shows a message box now: a dialog of the program's own has its
// sample list, its offset field or its OK button.
inline bool BoxOpen()
{
    HWND found = NULL;
    EnumWindows(FindBoxOf, (LPARAM)&found);
    return found != NULL;
}

// Posts About and checks that the next box of the program, whatever its owner, is the About
// box: commands posted before it raised none.
inline void ExpectNextBoxIsAbout(HWND main, const char* file, int line)
{
    if (!DrvMenuCommand(main, IDM_ABOUT)) Fatal(file, line, "cannot post About");
    DrvBox box;
    if (!DrvWaitBox(&box, DRV_ANY_OWNER, App().pid)) {
        Fail(file, line, "no About box");
        return;
    }
    if (box.caption != "About" || box.text.rfind("Tarn Samples ", 0) != 0)
        Fail(file, line, "expected the About box, got \"" + box.caption + "\" / \"" + box.text + "\"");
    if (GetWindow(box.wnd, GW_OWNER) != main) Fail(file, line, "the About box is not owned by the window");
    DrvAnswerBox(box.wnd);
}
#define EXPECT_NEXT_BOX_ABOUT(main) ExpectNextBoxIsAbout(main, __FILE__, __LINE__)

// The list's entries as the user sees them.
inline std::vector<std::string> Entries(HWND main)
{
    std::vector<std::string> e;
    int n = DrvComboCount(main, IDC_SAMPLE_LIST);
    for (int i = 0; i < n; i++) e.push_back(DrvComboText(main, IDC_SAMPLE_LIST, i));
    return e;
}

// Waits for the program's file chooser owned by owner (DRV_ANY_OWNER: any) and types path
// into it, or cancels it when path is null.
inline void AnswerChooser(HWND owner, const char* path)
{
    HWND chooser = DrvWaitChooser(owner, App().pid);
    REQUIRE(chooser != NULL);
    REQUIRE(path ? DrvChooserAccept(chooser, path) : DrvChooserCancel(chooser));
}

// File/Open with the chooser answered by path; the caller then waits for the outcome.
inline void ChooseRom(HWND main, const std::string& path)
{
    REQUIRE(DrvMenuCommand(main, IDM_OPEN));
    AnswerChooser(main, path.c_str());
}

// Waits for the ROM-loaded state with the 64 slots listed, entry 00 selected.
inline bool WaitLoaded(HWND main)
{
    return WaitFor([&] {
        return DrvIsEnabled(main, IDC_SAMPLE_LIST) && DrvComboCount(main, IDC_SAMPLE_LIST) == 64 &&
               DrvComboSel(main, IDC_SAMPLE_LIST) == 0 && DrvItemText(main, IDC_PITCH) == "1000";
    }, "the ROM-loaded state");
}

// Opens a ROM that already holds a bank and waits until it is listed.
inline void OpenRom(HWND main, const std::string& path)
{
    ChooseRom(main, path);
    REQUIRE(WaitLoaded(main));
}

// Little-endian 16-bit value of a byte vector.
inline unsigned Get16(const std::vector<uint8_t>& b, size_t at)
{
    return at + 1 < b.size() ? unsigned(b[at] | (b[at + 1] << 8)) : 0xFFFFFFFFu;
}

inline std::string Hex(unsigned v, const char* suffix = "h")
{
    char buf[32];
    snprintf(buf, sizeof buf, "%X%s", v, suffix);
    return buf;
}

// The list entry text of slot i.
inline std::string EntryText(int slot, bool used)
{
    char buf[32];
    snprintf(buf, sizeof buf, used ? "%.2X: Used" : "%.2X: Unused", slot);
    return buf;
}
