// driver.h - drives a Win32 program's windows as a user would, from another process or thread.
// Every wait is a poll with a time limit; a wait that runs out writes what it waited for, and
// the windows it saw, to stderr, so that a failing test says why.
#pragma once
#include <windows.h>

#include <string>

// Default time limit of every wait, in milliseconds.
constexpr DWORD kDrvWait = 15000;

// Owner filter meaning "any owner" (null means "no owner").
#define DRV_ANY_OWNER ((HWND)(INT_PTR)-1)

// A started program.
struct DrvProcess {
    HANDLE process = NULL;
    DWORD pid = 0;
};

// Starts dir\exe with the given current directory and parameter text (may be empty).
// True when the process was created; *proc then holds it (release with DrvCloseProcess).
bool DrvStart(const char* dir, const char* exe, const char* curDir, const char* params,
              DrvProcess* proc);
// Waits up to timeoutMs for the process to end; true with its exit code in *code when it did.
bool DrvWaitExit(const DrvProcess& proc, DWORD timeoutMs, DWORD* code);
// Ends the process if it still runs (a test's clean-up) and releases its handle.
void DrvCloseProcess(DrvProcess* proc);

// Polls cond every few milliseconds until it is true (true) or timeoutMs has passed (false,
// after logging "what" and the visible windows of pid, 0 = every process).
bool DrvWaitUntil(bool (*cond)(void* ctx), void* ctx, DWORD timeoutMs, const char* what,
                  DWORD pid);

// Waits for a visible top-level window with this exact title; className, when not null, must
// match too. owner: DRV_ANY_OWNER, null (no owner) or a window. pid 0: any process.
// Null after the time limit.
HWND DrvFindWindow(const char* title, const char* className, HWND owner, DWORD pid,
                   DWORD timeoutMs = kDrvWait);
// Waits until the window no longer exists; false after the time limit.
bool DrvWaitGone(HWND wnd, DWORD timeoutMs = kDrvWait);

// A window's current text (WM_GETTEXT, read in UTF-16 and given in the ANSI code page).
// Reads, sets and combo queries are sent messages: while the program does not answer (its
// thread waits for the encoder, say) each gives up after 5 s, with an empty text or false.
std::string DrvText(HWND wnd);
// The text of the dialog item id of dlg; empty when there is no such item.
std::string DrvItemText(HWND dlg, int id);
// True when the dialog item exists and is enabled.
bool DrvIsEnabled(HWND dlg, int id);
// Sets an edit's (or any window's) text with WM_SETTEXT; true when it was taken.
bool DrvSetText(HWND wnd, const char* text);
bool DrvSetItemText(HWND dlg, int id, const char* text);

// Clicks a button without waiting for its handler: posts WM_COMMAND BN_CLICKED with the
// button's window to dlg, so that a handler that opens a modal dialog does not block us.
bool DrvClick(HWND dlg, int id);
// Posts a menu command (WM_COMMAND with the id, notification 0, no control) to wnd.
bool DrvMenuCommand(HWND wnd, int id);
// Reads the state bits (MFS_GRAYED, MFS_CHECKED, ...) of the menu item of command id in
// wnd's menu. Returns false when it cannot be read: across processes Wine refuses it, so
// e2e tests check a menu item's effect through the program's own state instead.
bool DrvMenuItemState(HWND wnd, int id, UINT* state);

// Combo box item id of dlg: the number of entries and the selection (-1 on failure / none).
int DrvComboCount(HWND dlg, int id);
int DrvComboSel(HWND dlg, int id);
// The text of entry index (read in UTF-16: the ANSI form returns UTF-16 across processes).
std::string DrvComboText(HWND dlg, int id, int index);
// Selects entry index as a user would: CB_SETCURSEL, then CBN_SELCHANGE posted to dlg.
bool DrvComboSelect(HWND dlg, int id, int index);

// A message box: a dialog (#32770) whose static of id 0xFFFF holds the text.
struct DrvBox {
    HWND wnd = NULL;
    std::string caption;
    std::string text;
};
// Waits for a message box (owner: DRV_ANY_OWNER, null or a window; pid 0: any) and reads
// it. False after the time limit.
bool DrvWaitBox(DrvBox* box, HWND owner, DWORD pid, DWORD timeoutMs = kDrvWait);
// Looks once, without waiting or logging: the message box shown now, if any.
bool DrvFindBox(DrvBox* box, HWND owner, DWORD pid);
// Answers a box with button id (IDOK for our OK-only boxes) and waits until it has closed.
bool DrvAnswerBox(HWND box, int id = IDOK, DWORD timeoutMs = kDrvWait);
// Waits for a box, reads it into *box (may be null) and answers it with OK.
bool DrvTakeBox(DrvBox* box, HWND owner, DWORD pid, DWORD timeoutMs = kDrvWait);

// Waits for the open-file chooser (a dialog with the ComboBoxEx of id 1148, cmb13).
HWND DrvWaitChooser(HWND owner, DWORD pid, DWORD timeoutMs = kDrvWait);
// Looks once, without waiting or logging: the chooser shown now, or null.
HWND DrvFindChooser(HWND owner, DWORD pid);
// The text of the chooser's name field.
std::string DrvChooserName(HWND chooser);
// Types path into the name field, presses OK and waits until the chooser has closed.
bool DrvChooserAccept(HWND chooser, const char* path, DWORD timeoutMs = kDrvWait);
// Cancels the chooser and waits until it has closed.
bool DrvChooserCancel(HWND chooser, DWORD timeoutMs = kDrvWait);

// Escape in a dialog: posts WM_COMMAND IDCANCEL.
bool DrvPressEscape(HWND dlg);
// The close box of the title bar: posts WM_SYSCOMMAND SC_CLOSE.
bool DrvPressClose(HWND wnd);
// Posts WM_CLOSE.
bool DrvPostClose(HWND wnd);
