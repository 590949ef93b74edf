// e2e_startup.cpp - TarnSamples.exe from start to end: the encoder check, the window's first
// state, the About box, and the three ways out (Escape, the close box, File/Exit).
#include "support.h"

struct Seen { DWORD pid; bool found; };

static BOOL CALLBACK LookForMain(HWND w, LPARAM lp)
{
    auto* s = (Seen*)lp;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == s->pid && IsWindowVisible(w) && DrvText(w) == "Tarn Samples") s->found = true;
    return TRUE;
}

// True when a visible window titled "Tarn Samples" belongs to the program.
static bool MainWindowShown()
{
    Seen s{App().pid, false};
    EnumWindows(LookForMain, (LPARAM)&s);
    return s.found;
}

static void ExpectExitCode0(const char* how)
{
    DWORD code = 1234;
    if (!DrvWaitExit(App(), kDrvWait, &code))
        Fail(__FILE__, __LINE__, std::string("the program did not end after ") + how);
    else if (code != 0)
        Fail(__FILE__, __LINE__, std::string("exit code ") + std::to_string(code) + " after " + how);
    DrvCloseProcess(&App());
}

// Without snesbrr.exe in its own folder the program shows one box and ends with 0, even
// when started from a current directory that holds the encoder.
static void MissingEncoder(int argc, char** argv)
{
    Fixture fx = MakeFixture("noenc", argc, argv, false);
    std::string cwd = fx.root + "\\elsewhere";
    CreateDirectoryA(cwd.c_str(), NULL);
    REQUIRE(CopyFileA((fx.toolDir + "\\snesbrr.exe").c_str(), (cwd + "\\snesbrr.exe").c_str(),
                      FALSE));
    REQUIRE(DrvStart(fx.prog.c_str(), "TarnSamples.exe", cwd.c_str(), "", &App()));
    DrvBox box;
    REQUIRE(DrvWaitBox(&box, NULL, App().pid));
    CHECK_STR("Error", box.caption);
    CHECK_STR("snesbrr.exe is inaccessable", box.text);
    CHECK(!MainWindowShown());
    REQUIRE(DrvAnswerBox(box.wnd));
    ExpectExitCode0("the missing-encoder box");
}

// Any file-system entry of that name passes the check, a directory too.
static void EncoderDirectoryPasses(int argc, char** argv)
{
    Fixture fx = MakeFixture("encdir", argc, argv, false);
    REQUIRE(CreateDirectoryA((fx.prog + "\\snesbrr.exe").c_str(), NULL));
    HWND main = StartApp(fx);
    CHECK(main != NULL);
    REQUIRE(DrvPressEscape(main));
    ExpectExitCode0("Escape");
}

// Right after start: the no-ROM state with the template's texts.
static void FirstState(HWND main)
{
    CHECK(DrvComboCount(main, IDC_SAMPLE_LIST) == 0);
    CHECK(!DrvIsEnabled(main, IDC_SAMPLE_LIST));
    for (int id : {IDC_PLAY, IDC_DELETE, IDC_INSERT, IDC_INSERT_LOOPED, IDC_PITCH})
        CHECK(!DrvIsEnabled(main, id));
    CHECK_STR("0", DrvItemText(main, IDC_START));
    CHECK_STR("0", DrvItemText(main, IDC_LOOP));
    CHECK_STR("0 bytes", DrvItemText(main, IDC_FREE));
    CHECK_STR("", DrvItemText(main, IDC_PITCH));
    CHECK(GetMenu(main) != NULL);  // menu 10000, attached when the window opens

    // File/Save is grayed and Enter (IDOK) has no action: posted before About, neither may
    // raise a box, so the first box is the About box.
    REQUIRE(PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0));
    REQUIRE(DrvMenuCommand(main, IDM_SAVE));
    REQUIRE(DrvMenuCommand(main, IDM_ABOUT));
    DrvBox box;
    REQUIRE(DrvWaitBox(&box, DRV_ANY_OWNER, App().pid));
    CHECK_STR("About", box.caption);
    CHECK(GetWindow(box.wnd, GW_OWNER) == main);
    CHECK(box.text.rfind("Tarn Samples ", 0) == 0);
    CHECK(box.text.find("\nThe Tarn Samples developers") != std::string::npos);
    REQUIRE(DrvAnswerBox(box.wnd));
}

int main(int argc, char** argv)
{
    MissingEncoder(argc, argv);
    EncoderDirectoryPasses(argc, argv);

    Fixture fx = MakeFixture("startup", argc, argv);
    HWND main = StartApp(fx);
    FirstState(main);
    REQUIRE(DrvPressEscape(main));
    ExpectExitCode0("Escape");

    main = StartApp(fx);
    REQUIRE(DrvPressClose(main));
    ExpectExitCode0("the close box");

    main = StartApp(fx);
    REQUIRE(DrvMenuCommand(main, IDM_EXIT));
    ExpectExitCode0("File/Exit");
    return Finish("e2e_startup");
}
