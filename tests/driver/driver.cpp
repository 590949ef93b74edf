// driver.cpp - the window driver: starts programs, finds their windows, reads and sets texts,
// clicks, answers message boxes and file choosers, all through window messages.
#include "driver/driver.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <vector>

// A sent message that the target does not answer within this time counts as failed, so a
// hung program cannot hang the test.
static const UINT kSendLimitMs = 5000;
// Pause between two looks of a poll.
static const DWORD kPollMs = 10;

static const int kMsgBoxTextId = 0xFFFF;
static const int kChooserNameId = 1148;  // cmb13: the name field of the Explorer chooser

// Passing -1 as the length makes both calls count the terminator, so "Save" gives n = 5 and the
// final resize leaves 4 characters. A count of 0 (failure) or 1 (empty text) ends early with an
// empty string.
static std::string Narrow(const wchar_t* w)
{
    int n = WideCharToMultiByte(CP_ACP, 0, w, -1, NULL, 0, NULL, NULL);
    if (n <= 1) return std::string();
    std::string s((size_t)n, '\0');
    WideCharToMultiByte(CP_ACP, 0, w, -1, &s[0], n, NULL, NULL);
    s.resize((size_t)n - 1);
    return s;
}

// The reverse of Narrow, with the same two passes and the same trimming of the counted terminator.
static std::wstring Widen(const char* s)
{
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, NULL, 0);
    if (n <= 1) return std::wstring();
    std::wstring w((size_t)n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, s, -1, &w[0], n);
    w.resize((size_t)n - 1);
    return w;
}

// The return value says whether the target answered in time; what it answered goes to *result,
// which stays untouched on failure. Callers that care must check both, as a refusal by the control
// still counts as an answer.
static bool Send(HWND wnd, UINT msg, WPARAM wp, LPARAM lp, DWORD_PTR* result)
{
    DWORD_PTR r = 0;
    if (!SendMessageTimeoutW(wnd, msg, wp, lp, SMTO_NORMAL, kSendLimitMs, &r)) return false;
    if (result) *result = r;
    return true;
}

// The title the system keeps for a window; sends no message, so a busy program cannot block it.
static std::string StoredTitle(HWND wnd)
{
    wchar_t buf[512];
    // Terminated beforehand, so that a failed call below reads as an empty title.
    buf[0] = L'\0';
    InternalGetWindowText(wnd, buf, 512);
    return Narrow(buf);
}

// A window may be destroyed between its enumeration and this call. It then has an empty class
// name, which fails the comparisons made by the callers. Names are cut to 63 characters.
static std::string ClassOf(HWND wnd)
{
    char buf[64];
    if (!GetClassNameA(wnd, buf, sizeof buf)) return std::string();
    return buf;
}

static DWORD PidOf(HWND wnd)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    return pid;
}

// GetWindow gives null for a window without an owner, so a null owner needs no case of its own: it
// matches unowned windows.
static bool OwnerMatches(HWND wnd, HWND owner)
{
    return owner == DRV_ANY_OWNER || GetWindow(wnd, GW_OWNER) == owner;
}

// Shared by both enumerations below: lp carries the address of the caller's vector, and TRUE keeps
// the enumeration going.
static BOOL CALLBACK Collect(HWND w, LPARAM lp)
{
    ((std::vector<HWND>*)lp)->push_back(w);
    return TRUE;
}

// A snapshot of handles: windows can open or close while the caller walks it, so the pollers take
// a new one at each look.
static std::vector<HWND> TopWindows()
{
    std::vector<HWND> list;
    EnumWindows(Collect, (LPARAM)&list);
    return list;
}

// EnumChildWindows also descends into children of children, so this finds nested controls that
// GetDlgItem, which looks at direct children, would miss.
static std::vector<HWND> Descendants(HWND parent)
{
    std::vector<HWND> list;
    EnumChildWindows(parent, Collect, (LPARAM)&list);
    return list;
}

static HWND DescendantById(HWND parent, int id, const char* className)
{
    for (HWND w : Descendants(parent))
        if (GetDlgCtrlID(w) == id && (!className || ClassOf(w) == className)) return w;
    return NULL;
}

// Hidden dialogs do not count, so a box or chooser is reported only once it has been shown.
static bool IsDialog(HWND wnd) { return IsWindowVisible(wnd) && ClassOf(wnd) == "#32770"; }

// A message box has the text static 0xFFFF and, unlike our own dialogs (whose labels may
// carry the same id), no edit, combo or list control.
static bool IsMessageBox(HWND wnd)
{
    if (!IsDialog(wnd)) return false;
    HWND text = GetDlgItem(wnd, kMsgBoxTextId);
    if (!text || ClassOf(text) != "Static") return false;
    for (HWND w : Descendants(wnd)) {
        std::string c = ClassOf(w);
        if (c == "Edit" || c == "ComboBox" || c == "ComboBoxEx32" || c == "ListBox" ||
            c == "SysListView32")
            return false;
    }
    return true;
}

// The name field's class also rules the window out in IsMessageBox, so one dialog is not taken for
// both kinds.
static bool IsChooser(HWND wnd)
{
    return IsDialog(wnd) && DescendantById(wnd, kChooserNameId, "ComboBoxEx32") != NULL;
}

// Titles come from StoredTitle, not DrvText: this runs after a wait has failed, when the program
// may be hung and would hold up each sent message.
static void LogWindows(DWORD pid)
{
    fprintf(stderr, "driver: visible top-level windows%s:\n", pid ? " of the process" : "");
    for (HWND w : TopWindows()) {
        if (!IsWindowVisible(w) || (pid && PidOf(w) != pid)) continue;
        fprintf(stderr, "  %p class \"%s\" title \"%s\" owner %p", (void*)w, ClassOf(w).c_str(),
                StoredTitle(w).c_str(), (void*)GetWindow(w, GW_OWNER));
        // Shows the text of a message box that the test did not expect, often the reason why the
        // awaited window did not come.
        HWND text = GetDlgItem(w, kMsgBoxTextId);
        if (text) fprintf(stderr, " static 0xFFFF \"%s\"", StoredTitle(text).c_str());
        fprintf(stderr, "\n");
    }
}

// The condition is tested before the clock, so a limit of 0 still gives one look, and a success
// during the last sleep counts. The limit is not exact: a condition that sends messages can itself
// take up to kSendLimitMs for each one unanswered.
template <class F>
static bool Poll(F cond, DWORD timeoutMs, const char* what, DWORD pid)
{
    DWORD start = GetTickCount();
    for (;;) {
        if (cond()) return true;
        // The unsigned difference survives the wrap of the tick count: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        if (GetTickCount() - start >= timeoutMs) {
            fprintf(stderr, "driver: gave up after %lu ms waiting for %s\n",
                    (unsigned long)timeoutMs, what);
            LogWindows(pid);
            fflush(stderr);
            return false;
        }
        Sleep(kPollMs);
    }
}

bool DrvWaitUntil(bool (*cond)(void* ctx), void* ctx, DWORD timeoutMs, const char* what,
                  DWORD pid)
{
    return Poll([&] { return cond(ctx); }, timeoutMs, what, pid);
}

bool DrvStart(const char* dir, const char* exe, const char* curDir, const char* params,
              DrvProcess* proc)
{
    std::string path = std::string(dir) + "\\" + exe;
    // The quotes keep a path with blanks together as the program's first argument; params follows
    // as given, so it must bring its own quotes.
    std::string cmd = "\"" + path + "\"";
    if (params && *params) cmd += std::string(" ") + params;
    // CreateProcess takes the command line through a non-const pointer, hence a writable,
    // terminated copy.
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back('\0');
    STARTUPINFOA si;
    memset(&si, 0, sizeof si);
    si.cb = sizeof si;
    PROCESS_INFORMATION pi;
    memset(&pi, 0, sizeof pi);
    if (!CreateProcessA(path.c_str(), line.data(), NULL, NULL, FALSE, 0, NULL, curDir, &si,
                        &pi)) {
        fprintf(stderr, "driver: cannot start %s in %s (error %lu)\n", path.c_str(),
                curDir ? curDir : "(current)", (unsigned long)GetLastError());
        return false;
    }
    // Only the process handle is kept; the thread's would otherwise leak with each start.
    CloseHandle(pi.hThread);
    proc->process = pi.hProcess;
    proc->pid = pi.dwProcessId;
    return true;
}

// The handle stays open in either case, so the wait can be repeated after a timeout and
// DrvCloseProcess is still due.
bool DrvWaitExit(const DrvProcess& proc, DWORD timeoutMs, DWORD* code)
{
    if (!proc.process) return false;
    if (WaitForSingleObject(proc.process, timeoutMs) != WAIT_OBJECT_0) {
        fprintf(stderr, "driver: process %lu still runs after %lu ms\n", (unsigned long)proc.pid,
                (unsigned long)timeoutMs);
        LogWindows(proc.pid);
        return false;
    }
    DWORD c = 0;
    if (!GetExitCodeProcess(proc.process, &c)) return false;
    if (code) *code = c;
    return true;
}

void DrvCloseProcess(DrvProcess* proc)
{
    if (!proc->process) return;
    if (WaitForSingleObject(proc->process, 0) == WAIT_TIMEOUT) {
        TerminateProcess(proc->process, 99);
        // TerminateProcess only starts the ending. Waiting here lets the process release its files
        // before the test goes on.
        WaitForSingleObject(proc->process, kDrvWait);
    }
    CloseHandle(proc->process);
    // The cleared handle makes a second call return at once.
    proc->process = NULL;
    proc->pid = 0;
}

HWND DrvFindWindow(const char* title, const char* className, HWND owner, DWORD pid,
                   DWORD timeoutMs)
{
    HWND found = NULL;
    char what[600];
    snprintf(what, sizeof what, "window \"%s\"%s%s", title, className ? " of class " : "",
             className ? className : "");
    Poll([&] {
        for (HWND w : TopWindows()) {
            if (!IsWindowVisible(w) || (pid && PidOf(w) != pid) || !OwnerMatches(w, owner))
                continue;
            if (className && ClassOf(w) != className) continue;
            if (StoredTitle(w) != title) continue;
            found = w;
            return true;
        }
        return false;
    }, timeoutMs, what, pid);
    return found;
}

bool DrvWaitGone(HWND wnd, DWORD timeoutMs)
{
    char what[120];
    snprintf(what, sizeof what, "window %p to close", (void*)wnd);
    // PidOf runs before the first look, while the window can still name its process for the log.
    return Poll([&] { return !IsWindow(wnd); }, timeoutMs, what, PidOf(wnd));
}

std::string DrvText(HWND wnd)
{
    DWORD_PTR len = 0;
    if (!wnd || !Send(wnd, WM_GETTEXTLENGTH, 0, 0, &len)) return std::string();
    // Room for the terminator and one spare: a length of 4 gives 6 elements. Should the text grow
    // between the two messages, it is cut to the buffer.
    std::vector<wchar_t> buf(len + 2, L'\0');
    if (!Send(wnd, WM_GETTEXT, (WPARAM)buf.size(), (LPARAM)buf.data(), NULL))
        return std::string();
    buf.back() = L'\0';
    return Narrow(buf.data());
}

std::string DrvItemText(HWND dlg, int id) { return DrvText(GetDlgItem(dlg, id)); }

bool DrvIsEnabled(HWND dlg, int id)
{
    HWND w = GetDlgItem(dlg, id);
    // Looks at the control's own state: one in a dialog that is itself disabled by a modal box
    // still counts as enabled.
    return w && IsWindowEnabled(w);
}

bool DrvSetText(HWND wnd, const char* text)
{
    std::wstring w = Widen(text);
    DWORD_PTR ok = 0;
    // Needs both an answer in time and a nonzero one, since a window can answer WM_SETTEXT with a
    // refusal.
    return wnd && Send(wnd, WM_SETTEXT, 0, (LPARAM)w.c_str(), &ok) && ok;
}

bool DrvSetItemText(HWND dlg, int id, const char* text)
{
    return DrvSetText(GetDlgItem(dlg, id), text);
}

bool DrvClick(HWND dlg, int id)
{
    HWND button = GetDlgItem(dlg, id);
    if (!button) {
        fprintf(stderr, "driver: no button %d in %p\n", id, (void*)dlg);
        return false;
    }
    // True means that the message was queued, not that it was handled. The button's enabled state
    // is not consulted, as the command goes straight to the dialog.
    return PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)button);
}

bool DrvMenuCommand(HWND wnd, int id)
{
    return PostMessageW(wnd, WM_COMMAND, MAKEWPARAM(id, 0), 0);
}

bool DrvMenuItemState(HWND wnd, int id, UINT* state)
{
    HMENU menu = GetMenu(wnd);
    if (!menu) return false;
    MENUITEMINFOW mii;
    memset(&mii, 0, sizeof mii);
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_STATE;
    // FALSE makes id a command id instead of a position, so items inside submenus are found too.
    if (!GetMenuItemInfoW(menu, (UINT)id, FALSE, &mii)) return false;
    *state = mii.fState;
    return true;
}

int DrvComboCount(HWND dlg, int id)
{
    DWORD_PTR n = 0;
    HWND combo = GetDlgItem(dlg, id);
    if (!combo || !Send(combo, CB_GETCOUNT, 0, 0, &n)) return -1;
    // CB_ERR arrives as an unsigned value; the cast through LRESULT turns it back into -1.
    return (int)(LRESULT)n;
}

int DrvComboSel(HWND dlg, int id)
{
    DWORD_PTR n = 0;
    HWND combo = GetDlgItem(dlg, id);
    if (!combo || !Send(combo, CB_GETCURSEL, 0, 0, &n)) return -1;
    return (int)(LRESULT)n;
}

std::string DrvComboText(HWND dlg, int id, int index)
{
    HWND combo = GetDlgItem(dlg, id);
    DWORD_PTR len = 0;
    // Two failures are told apart from a length: no answer in time, and CB_ERR for an index
    // without an entry.
    if (!combo || !Send(combo, CB_GETLBTEXTLEN, (WPARAM)index, 0, &len) ||
        (LRESULT)len == CB_ERR)
        return std::string();
    // CB_GETLBTEXT is given no buffer size, so the length has to be asked first.
    std::vector<wchar_t> buf(len + 2, L'\0');
    DWORD_PTR got = 0;
    if (!Send(combo, CB_GETLBTEXT, (WPARAM)index, (LPARAM)buf.data(), &got) ||
        (LRESULT)got == CB_ERR)
        return std::string();
    buf.back() = L'\0';
    return Narrow(buf.data());
}

bool DrvComboSelect(HWND dlg, int id, int index)
{
    HWND combo = GetDlgItem(dlg, id);
    DWORD_PTR r = 0;
    // The control answers with the index it selected. For -1, which clears the selection, it
    // answers CB_ERR, also -1, so that passes as well.
    if (!combo || !Send(combo, CB_SETCURSEL, (WPARAM)index, 0, &r) || (LRESULT)r != index)
        return false;
    // CB_SETCURSEL does not notify the parent by itself; without this post the dialog would not
    // react to the new selection.
    return PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), (LPARAM)combo);
}

// The first match wins, and *box is left alone when there is none.
bool DrvFindBox(DrvBox* box, HWND owner, DWORD pid)
{
    for (HWND w : TopWindows()) {
        if ((pid && PidOf(w) != pid) || !OwnerMatches(w, owner) || !IsMessageBox(w)) continue;
        box->wnd = w;
        box->caption = StoredTitle(w);
        box->text = DrvText(GetDlgItem(w, kMsgBoxTextId));
        return true;
    }
    return false;
}

bool DrvWaitBox(DrvBox* box, HWND owner, DWORD pid, DWORD timeoutMs)
{
    return Poll([&] { return DrvFindBox(box, owner, pid); }, timeoutMs, "a message box", pid);
}

bool DrvAnswerBox(HWND box, int id, DWORD timeoutMs)
{
    if (!PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(box, id)))
        return false;
    return DrvWaitGone(box, timeoutMs);
}

bool DrvTakeBox(DrvBox* box, HWND owner, DWORD pid, DWORD timeoutMs)
{
    // A local copy, since the window handle is needed for the answer even when box is null. The
    // limit applies to the waiting and to the closing separately, so 15000 can take 30 s in all.
    DrvBox b;
    if (!DrvWaitBox(&b, owner, pid, timeoutMs)) return false;
    if (box) *box = b;
    return DrvAnswerBox(b.wnd, IDOK, timeoutMs);
}

HWND DrvFindChooser(HWND owner, DWORD pid)
{
    for (HWND w : TopWindows())
        if ((!pid || PidOf(w) == pid) && OwnerMatches(w, owner) && IsChooser(w)) return w;
    return NULL;
}

HWND DrvWaitChooser(HWND owner, DWORD pid, DWORD timeoutMs)
{
    HWND found = NULL;
    Poll([&] { return (found = DrvFindChooser(owner, pid)) != NULL; }, timeoutMs,
         "the file chooser", pid);
    return found;
}

// The edit inside the chooser's name ComboBoxEx.
static HWND ChooserEdit(HWND chooser)
{
    HWND box = DescendantById(chooser, kChooserNameId, "ComboBoxEx32");
    if (!box) return NULL;
    DWORD_PTR edit = 0;
    // The message carries no pointers, so it works across processes. Without a usable answer, the
    // search below finds the edit by its class.
    if (Send(box, CBEM_GETEDITCONTROL, 0, 0, &edit) && edit) return (HWND)edit;
    for (HWND w : Descendants(box))
        if (ClassOf(w) == "Edit") return w;
    return NULL;
}

std::string DrvChooserName(HWND chooser) { return DrvText(ChooserEdit(chooser)); }

bool DrvChooserAccept(HWND chooser, const char* path, DWORD timeoutMs)
{
    HWND edit = ChooserEdit(chooser);
    // The text is set by a sent message, so it is in place before OK is posted. If the chooser
    // refuses the path and stays open, the final wait runs out and gives false.
    if (!edit || !DrvSetText(edit, path)) {
        fprintf(stderr, "driver: cannot type into the chooser's name field\n");
        return false;
    }
    if (!PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                      (LPARAM)GetDlgItem(chooser, IDOK)))
        return false;
    return DrvWaitGone(chooser, timeoutMs);
}

bool DrvChooserCancel(HWND chooser, DWORD timeoutMs)
{
    if (!PostMessageW(chooser, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                      (LPARAM)GetDlgItem(chooser, IDCANCEL)))
        return false;
    return DrvWaitGone(chooser, timeoutMs);
}

// Unlike DrvChooserCancel this does not wait for the dialog to close; a caller that relies on that
// follows with DrvWaitGone.
bool DrvPressEscape(HWND dlg)
{
    return PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                        (LPARAM)GetDlgItem(dlg, IDCANCEL));
}

// Default handling turns SC_CLOSE into WM_CLOSE, so this takes the longer way through the system
// command, while DrvPostClose starts at WM_CLOSE.
bool DrvPressClose(HWND wnd) { return PostMessageW(wnd, WM_SYSCOMMAND, SC_CLOSE, 0); }

bool DrvPostClose(HWND wnd) { return PostMessageW(wnd, WM_CLOSE, 0, 0); }
