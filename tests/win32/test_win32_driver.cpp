// test_win32_driver.cpp - the window driver against real Wine windows of this process, driven
// from a second thread while the main thread sits in the modal loop.
#include <windows.h>
#include <commdlg.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "driver/driver.h"

// Checks the driver calls against live windows: a message box, the file chooser, a dialog built in
// memory, and a child process. For the windows, a helper thread is started first and looks for a
// window of this process by kPid, while the main thread opens it and stays blocked until the
// helper answers. The two threads share plain local variables without a lock, so results are
// checked only after join. The child process test needs no second thread.
static const DWORD kPid = GetCurrentProcessId();

TEST(Driver, ReadsAndAnswersAMessageBox)
{
    DrvBox box;
    bool taken = false;
    // The helper has to be running before MessageBoxA is called, since that call returns only once
    // the box is answered.
    std::thread t([&] { taken = DrvTakeBox(&box, NULL, kPid); });
    int r = MessageBoxA(NULL, "First line\nsecond line", "Some caption", MB_ICONERROR);
    t.join();
    EXPECT_TRUE(taken);
    // MB_ICONERROR sets no button flags, so the box has just an OK button and IDOK is its normal
    // answer.
    EXPECT_EQ(IDOK, r);
    EXPECT_EQ("Some caption", box.caption);
    EXPECT_EQ("First line\nsecond line", box.text);
}

static std::string TempDir()
{
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // The name is the same for every run, so the folder may already exist; CreateDirectoryA then
    // fails and the existing folder is used.
    std::string d = std::string(dir) + "tarn-driver-test";
    CreateDirectoryA(d.c_str(), NULL);
    return d;
}

// name works both ways: its text on entry fills the chooser's name field, and on success it holds
// the chosen path. The result is 0 when the chooser is cancelled.
static int OpenChooser(char* name, DWORD size)
{
    OPENFILENAMEA ofn;
    memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = 76;
    // The filter is a list of label and pattern pairs that ends with two NULs; the literal's own
    // terminator supplies the second.
    ofn.lpstrFilter = "All Files (*.*)\0*.*\0";
    ofn.lpstrFile = name;
    ofn.nMaxFile = size;
    ofn.Flags = 0x81004;
    return GetOpenFileNameA(&ofn);
}

TEST(Driver, TypesAPathIntoTheChooserAndReadsItsNameField)
{
    std::string path = TempDir() + "\\a file.wav";
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
    ASSERT_NE(INVALID_HANDLE_VALUE, h);
    // The handle was opened without sharing, so it is closed before the chooser is asked for this
    // file.
    CloseHandle(h);

    char name[260] = "";
    std::string shownFirst, shownSecond;
    bool accepted = false, cancelled = false;
    std::thread t1([&] {
        HWND c = DrvWaitChooser(DRV_ANY_OWNER, kPid);
        shownFirst = DrvChooserName(c);
        // Testing c first means that a chooser that was not found leaves accepted false, with no
        // call made on a null window.
        accepted = c && DrvChooserAccept(c, path.c_str());
    });
    int r1 = OpenChooser(name, sizeof name);
    t1.join();
    EXPECT_TRUE(accepted);
    EXPECT_NE(0, r1);
    EXPECT_EQ("", shownFirst);
    EXPECT_STREQ(path.c_str(), name);

    std::thread t2([&] {
        HWND c = DrvWaitChooser(DRV_ANY_OWNER, kPid);
        shownSecond = DrvChooserName(c);
        cancelled = c && DrvChooserCancel(c);
    });
    // The buffer is passed on uncleared, still holding the path from the first call, and that is
    // what the second chooser shows.
    int r2 = OpenChooser(name, sizeof name);
    t2.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(0, r2);
    // Searching for the name accepts both a bare file name and a whole path in the field.
    EXPECT_NE(std::string::npos, shownSecond.find("a file.wav")) << shownSecond;
}

// A dialog built in memory: a combo (10), an edit (11), an enabled (12) and a disabled (13)
// button, and a label (14) that the handlers write to.
static int selChanges;

// Runs on the main thread inside the modal call, also for messages caused by the helper. Label 14
// is how it reports back: the helper waits for its text to know that a notification was handled.
static INT_PTR CALLBACK TestDlgProc(HWND dlg, UINT msg, WPARAM wp, LPARAM)
{
    if (msg == WM_INITDIALOG) {
        const char* items[] = {"alpha", "beta", "gamma"};
        for (const char* s : items) SendDlgItemMessageA(dlg, 10, CB_ADDSTRING, 0, (LPARAM)s);
        // CB_SETCURSEL sends no CBN_SELCHANGE, so this first selection is not counted in
        // selChanges.
        SendDlgItemMessageA(dlg, 10, CB_SETCURSEL, 0, 0);
        return TRUE;
    }
    if (msg != WM_COMMAND) return FALSE;
    if (LOWORD(wp) == 10 && HIWORD(wp) == CBN_SELCHANGE) {
        ++selChanges;
        char buf[64];
        snprintf(buf, sizeof buf, "sel %d",
                 (int)SendDlgItemMessageA(dlg, 10, CB_GETCURSEL, 0, 0));
        SetDlgItemTextA(dlg, 14, buf);
    }
    if (LOWORD(wp) == 12 && HIWORD(wp) == BN_CLICKED) SetDlgItemTextA(dlg, 14, "clicked");
    // Escape arrives as IDCANCEL. The 7 is a result the test can recognise, unlike the 0 or -1 of
    // a dialog that could not be created.
    if (LOWORD(wp) == IDCANCEL) EndDialog(dlg, 7);
    return TRUE;
}

static void PutWords(std::vector<WORD>& t, const wchar_t* s)
{
    // The loop pushes before it tests, so the terminating zero is copied too, and an empty string
    // becomes the single zero word that the template format needs.
    do t.push_back((WORD)*s); while (*s++);
}

// Appends one control in the layout Windows expects: the fixed header on a DWORD boundary, then
// class, text and creation data as words.
static void AddItem(std::vector<WORD>& t, DWORD style, short x, short y, short cx, short cy,
                    WORD id, WORD atom, const wchar_t* text)
{
    while (t.size() % 2) t.push_back(0);  // DWORD alignment
    DLGITEMTEMPLATE it = {style | WS_CHILD | WS_VISIBLE, 0, x, y, cx, cy, id};
    const WORD* p = (const WORD*)&it;
    t.insert(t.end(), p, p + sizeof it / 2);
    // 0xFFFF says that a predefined class number follows in place of a class name: 0x0080 is a
    // button, 0x0081 an edit, 0x0082 a label and 0x0085 a combo.
    t.push_back(0xFFFF);
    t.push_back(atom);
    PutWords(t, text);
    t.push_back(0);  // no creation data
}

TEST(Driver, DrivesCombosEditsAndButtonsOfADialog)
{
    std::vector<WORD> t;
    // The 5 is the number of controls and must match the AddItem calls below, as Windows reads
    // that many from the template.
    DLGTEMPLATE dt = {WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE, 0, 5,
                      0, 0, 200, 120};
    const WORD* p = (const WORD*)&dt;
    t.insert(t.end(), p, p + sizeof dt / 2);
    t.push_back(0);  // no menu
    t.push_back(0);  // standard class
    PutWords(t, L"Driver Test");
    // For a combo the height of 80 includes the dropped-down list, not just the closed field.
    AddItem(t, CBS_DROPDOWNLIST | WS_VSCROLL, 5, 5, 100, 80, 10, 0x0085, L"");
    AddItem(t, ES_AUTOHSCROLL | WS_BORDER, 5, 25, 100, 12, 11, 0x0081, L"");
    AddItem(t, BS_PUSHBUTTON, 5, 45, 50, 14, 12, 0x0080, L"Go");
    AddItem(t, BS_PUSHBUTTON | WS_DISABLED, 60, 45, 50, 14, 13, 0x0080, L"Off");
    AddItem(t, SS_LEFT, 5, 65, 100, 12, 14, 0x0082, L"start");

    // The starting values differ from the expected ones, so a step that never ran fails its check:
    // en13 starts true, and -2 is neither an index nor the -1 of an empty selection.
    struct Seen {
        bool found = false, en12 = false, en13 = true, selDone = false, clicked = false;
        int count = 0, selBefore = -2, selAfter = -2;
        std::string entry1, label, edit;
    } s;
    std::thread th([&] {
        HWND d = DrvFindWindow("Driver Test", "#32770", NULL, kPid);
        s.found = d != NULL;
        if (!d) return;
        s.count = DrvComboCount(d, 10);
        s.entry1 = DrvComboText(d, 10, 1);
        s.selBefore = DrvComboSel(d, 10);
        DrvComboSelect(d, 10, 2);
        // Only the dialog's CBN_SELCHANGE handler writes "sel 2", so this wait shows that the
        // selection also notified the dialog. The lambda captures nothing and gets the window
        // through its void pointer.
        s.selDone = DrvWaitUntil([](void* dd) { return DrvItemText((HWND)dd, 14) == "sel 2"; },
                                 d, kDrvWait, "the selection label", kPid);
        s.selAfter = DrvComboSel(d, 10);
        DrvSetItemText(d, 11, "typed text");
        s.edit = DrvItemText(d, 11);
        s.en12 = DrvIsEnabled(d, 12);
        s.en13 = DrvIsEnabled(d, 13);
        DrvClick(d, 12);
        s.clicked = DrvWaitUntil([](void* dd) { return DrvItemText((HWND)dd, 14) == "clicked"; },
                                 d, kDrvWait, "the click label", kPid);
        // Must come last: it ends the dialog, whose controls are then gone, and lets the main
        // thread go on to join.
        DrvPressEscape(d);
    });
    // The helper is already running, but the counter changes only in TestDlgProc, which cannot run
    // before the next call creates the dialog.
    selChanges = 0;
    INT_PTR r = DialogBoxIndirectParamA(GetModuleHandleA(NULL), (LPCDLGTEMPLATEA)t.data(), NULL,
                                        TestDlgProc, 0);
    th.join();
    ASSERT_TRUE(s.found);
    EXPECT_EQ(7, r);
    EXPECT_EQ(3, s.count);
    EXPECT_EQ("beta", s.entry1);
    EXPECT_EQ(0, s.selBefore);
    EXPECT_TRUE(s.selDone);
    EXPECT_EQ(2, s.selAfter);
    // Exactly one: selecting through the driver must notify the dialog once, not twice.
    EXPECT_EQ(1, selChanges);
    EXPECT_EQ("typed text", s.edit);
    EXPECT_TRUE(s.en12);
    EXPECT_FALSE(s.en13);
    EXPECT_TRUE(s.clicked);
}

TEST(Driver, StartsAProgramAndReadsItsExitCode)
{
    char sys[MAX_PATH];
    GetSystemDirectoryA(sys, MAX_PATH);
    DrvProcess p;
    ASSERT_TRUE(DrvStart(sys, "cmd.exe", TempDir().c_str(), "/c exit 3", &p));
    // Starts at 0 so that the 3 checked below can only have come from the finished process.
    DWORD code = 0;
    EXPECT_TRUE(DrvWaitExit(p, kDrvWait, &code));
    EXPECT_EQ(3u, code);
    DrvCloseProcess(&p);
}
