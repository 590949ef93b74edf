// e2e_share.cpp - the window and the command-line tools on one ROM: while the window holds a
// ROM both builds of tarnsamples are refused; a Save after another program replaced or changed
// the file asks first (No writes nothing and keeps the *, Yes writes the file at the path and
// holds it from then on); and trials of the window with either tool at once.
#include "support.h"
#include "win32/native.h"
#include "win32/run_program.h"

static const unsigned kDir = 0x80200 + 0x0C;  // the demo bank's directory: slot n at kDir + 4n

static bool Used(const std::vector<uint8_t>& rom, int slot) { return Get16(rom, kDir + 4 * slot) != 0; }

static std::string Title(const char* name, bool unsaved)
{
    return std::string(unsaved ? "*" : "") + name + " - Tarn Samples";
}

static std::string Question(const char* name)
{
    return std::string(name) +
           " was changed by another program after it was opened. Save over those changes?";
}

// The tools of this fixture: tarnsamples.exe, and the native build's tarnsamples.
struct Tools {
    std::string exe, native;  // native: a Unix path, empty when there is no native build
};

static Tools FindTools(const Fixture& fx)
{
    Tools t;
    t.exe = fx.toolDir + "\\tarnsamples.exe";
    t.native = NativeTools(fx.toolDir) + "/tarnsamples";
    if (!NativeToolThere(t.native)) {
        printf("no native build at %s: the native tool's checks are left out\n", t.native.c_str());
        t.native.clear();
    }
    return t;
}

// A run of either tool, started now and finished later.
struct ToolRun {
    bool native = false;
    Started exe;
    NativeRun nat;
};

static ToolRun StartInsert(const Fixture& fx, const Tools& t, bool native, const std::string& rom,
                           const char* slot, const std::string& wav)
{
    ToolRun r;
    r.native = native;
    if (native)
        r.nat = StartNative(t.native, {"insert", UnixPath(rom), slot, UnixPath(wav)}, fx.root);
    else
        r.exe = StartProgram(t.exe, {"insert", rom, slot, wav}, fx.root);
    return r;
}

// The exit code and stderr of a run.
static int FinishInsert(ToolRun& r, std::string* err)
{
    if (r.native) return FinishNative(r.nat, err);
    Result res = FinishProgram(r.exe);
    *err = res.err;
    return int(res.code);
}

// Selects an unused slot and inserts wav with Insert and the chooser; waits until it is used.
static void InsertInto(HWND main, int slot, const std::string& wav)
{
    REQUIRE(DrvComboSelect(main, IDC_SAMPLE_LIST, slot));
    REQUIRE(WaitFor([&] { return DrvIsEnabled(main, IDC_INSERT); }, "Insert enabled"));
    REQUIRE(DrvClick(main, IDC_INSERT));
    HWND chooser = DrvWaitChooser(main, App().pid);
    REQUIRE(chooser != NULL);
    REQUIRE(DrvChooserAccept(chooser, wav.c_str()));
    REQUIRE(WaitFor([&] {
        return DrvComboText(main, IDC_SAMPLE_LIST, slot) == EntryText(slot, true);
    }, "the inserted slot"));
}

// Waits for the question that Save asks when the file changed, checks it (Yes and No, No the
// default) and answers it with id.
static void AnswerChanged(const char* name, int id, int line)
{
    DrvBox box;
    if (!DrvWaitBox(&box, DRV_ANY_OWNER, App().pid)) Fatal(__FILE__, line, "no question at Save");
    if (box.caption != "Warning" || box.text != Question(name))
        Fail(__FILE__, line, "expected the question, got \"" + box.caption + "\" / \"" + box.text + "\"");
    // The default button is the one drawn as the default push button.
    HWND yes = GetDlgItem(box.wnd, IDYES), no = GetDlgItem(box.wnd, IDNO);
    if (!yes || !no || (GetWindowLongA(no, GWL_STYLE) & 0xF) != BS_DEFPUSHBUTTON ||
        (GetWindowLongA(yes, GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON)
        Fail(__FILE__, line, "the question is not Yes/No with No the default");
    if (!DrvAnswerBox(box.wnd, id)) Fatal(__FILE__, line, "the question did not close");
}

// A native program run to its end (mv, cp): another program changing the ROM behind the
// window's back, without its lock.
static void RunNative(const Fixture& fx, const char* program, const std::vector<std::string>& args)
{
    std::string err;
    int code = FinishNative(StartNative(program, args, fx.root), &err);
    if (code != 0) Fatal(__FILE__, __LINE__, std::string(program) + " failed: " + err);
}

static const char kInUse[] = "Error: ROM is in use by another program";

// While the window holds the ROM both tools are refused at once; its own save goes through.
static void TheWindowKeepsTheToolsOut(const Fixture& fx, const Tools& t, const std::string& wav)
{
    std::string rom = DemoRom(fx, "held.smc", "80200");
    HWND main = StartApp(fx);
    OpenRom(main, rom);
    std::string err;
    ToolRun r = StartInsert(fx, t, false, rom, "30", wav);
    CHECK(FinishInsert(r, &err) == 1);
    CHECK_STR(std::string(kInUse) + " (PID " + std::to_string(App().pid) + ")\n", err);
    if (!t.native.empty()) {
        r = StartInsert(fx, t, true, rom, "30", wav);
        CHECK(FinishInsert(r, &err) == 1);
        CHECK_STR(std::string(kInUse) + "\n", err);
    }
    InsertInto(main, 0x20, wav);
    REQUIRE(DrvMenuCommand(main, IDM_SAVE));
    EXPECT_BOX(NULL, "Save", "Save successful");
    std::vector<uint8_t> now = ReadBytes(rom);
    CHECK(Used(now, 0x20) && !Used(now, 0x30));
    // Given up, the ROM is the tools' again.
    REQUIRE(DrvMenuCommand(main, IDM_EXIT));
    DWORD code = 0;
    CHECK(DrvWaitExit(App(), kDrvWait, &code));
    DrvCloseProcess(&App());
    r = StartInsert(fx, t, false, rom, "30", wav);
    CHECK(FinishInsert(r, &err) == 0);
    CHECK(Used(ReadBytes(rom), 0x30));
}

// Another program puts a new file at the ROM's path (a rename over it), then writes into the
// file in place: each time Save asks. No writes nothing and keeps the *; Yes writes the image
// into the file at the path and holds that file from then on.
static void SaveAfterAnotherProgramChangedTheFile(const Fixture& fx, const Tools& t,
                                                  const std::string& wav)
{
    std::string rom = DemoRom(fx, "game.smc", "80200");
    std::string theirs = fx.root + "\\theirs.smc", copy = fx.root + "\\copy.smc";
    REQUIRE(WriteBytes(theirs, ReadBytes(rom)));
    ToolRun r = StartInsert(fx, t, false, theirs, "30", wav);
    std::string err;
    REQUIRE(FinishInsert(r, &err) == 0);
    const std::vector<uint8_t> theirBytes = ReadBytes(theirs);

    HWND main = StartApp(fx);
    OpenRom(main, rom);
    InsertInto(main, 0x20, wav);
    CHECK_STR(Title("game.smc", true), DrvText(main));

    // Renamed over: the window's file is no longer the one at the path.
    REQUIRE(WriteBytes(copy, theirBytes));
    RunNative(fx, "/bin/mv", {UnixPath(copy), UnixPath(rom)});
    REQUIRE(DrvMenuCommand(main, IDM_SAVE));
    AnswerChanged("game.smc", IDNO, __LINE__);
    CHECK(SendCommand(main, 0));
    CHECK(!BoxOpen());
    CHECK_STR(Title("game.smc", true), DrvText(main));
    CHECK(ReadBytes(rom) == theirBytes);
    REQUIRE(DrvMenuCommand(main, IDM_SAVE));
    AnswerChanged("game.smc", IDYES, __LINE__);
    EXPECT_BOX(NULL, "Save", "Save successful");
    CHECK(WaitFor([&] { return DrvText(main) == Title("game.smc", false); }, "the saved title"));
    std::vector<uint8_t> now = ReadBytes(rom);
    CHECK(Used(now, 0x20) && !Used(now, 0x30));
    // The file at the path is the one held now: a tool is refused, naming the window.
    r = StartInsert(fx, t, false, rom, "31", wav);
    CHECK(FinishInsert(r, &err) == 1);
    CHECK_STR(std::string(kInUse) + " (PID " + std::to_string(App().pid) + ")\n", err);
    // And a save with nothing changed behind it asks nothing.
    REQUIRE(DrvMenuCommand(main, IDM_SAVE));
    EXPECT_BOX(NULL, "Save", "Save successful");

    // Written in place by a program that takes no lock.
    REQUIRE(WriteBytes(copy, theirBytes));
    RunNative(fx, "/bin/cp", {UnixPath(copy), UnixPath(rom)});
    REQUIRE(DrvComboSelect(main, IDC_SAMPLE_LIST, 0));
    REQUIRE(WaitFor([&] { return DrvIsEnabled(main, IDC_DELETE); }, "Delete enabled"));
    CHECK(SendCommand(main, IDC_DELETE));
    REQUIRE(DrvMenuCommand(main, IDM_SAVE));
    AnswerChanged("game.smc", IDYES, __LINE__);
    EXPECT_BOX(NULL, "Save", "Save successful");
    now = ReadBytes(rom);
    CHECK(!Used(now, 0) && Used(now, 0x20) && !Used(now, 0x30));
    REQUIRE(DrvMenuCommand(main, IDM_EXIT));
    DWORD code = 0;
    CHECK(DrvWaitExit(App(), kDrvWait, &code));
    DrvCloseProcess(&App());
}

// What the window did in a trial.
enum WindowOutcome { kSaved, kOpenRefused, kSaveRefused };

// The window and a tool at once, a bounded number of times: the tool inserts into slot 30
// while the window opens the ROM, inserts into slot 20 and saves. The tool is started a little
// later each time, up to just before the window opens the ROM (the native tool also just
// after), so that each reaches the ROM first in some trials and they meet in others. Every trial ends with both samples in the file, or with one side refused (the tool's
// exit code, or the window's "Invalid ROM path" or save question) and its sample not in it.
static void TrialsWithATool(const Fixture& fx, const Tools& t, bool native, const std::string& wav)
{
    // 16 MiB: reading and replacing it takes the tool long enough to meet the window.
    std::string first = fx.root + "\\trial.smc";
    REQUIRE(RunTool(fx, "mkdemorom.exe", "--bank 80200 --size 0x1000200 \"" + first + "\"") == 0);
    const std::vector<uint8_t> fresh = ReadBytes(first);
    HWND main = StartApp(fx);
    const int kTrials = 8;
    int both = 0, toolRefused = 0, windowRefused = 0, failed = 0;
    for (int trial = 0; trial < kTrials; trial++) {
        // A ROM of its own for each trial: the window still holds the one before.
        const std::string name = (native ? "native" : "exe") + std::to_string(trial) + ".smc";
        const std::string rom = fx.root + "\\" + name;
        REQUIRE(WriteBytes(rom, fresh));
        REQUIRE(DrvMenuCommand(main, IDM_OPEN));
        // After a refused save the window still has its change: it is let go.
        HWND chooser = NULL;
        REQUIRE(WaitFor([&] {
            DrvBox box;
            if (DrvFindBox(&box, main, App().pid) && box.text.rfind("Save changes to ", 0) == 0)
                DrvAnswerBox(box.wnd, IDNO);
            return (chooser = DrvFindChooser(main, App().pid)) != NULL;
        }, "the ROM chooser"));
        // The native tool starts and ends within a few milliseconds: in every other trial it
        // starts only once the window has taken the ROM.
        const bool after = native && trial % 2 == 1;
        ToolRun run;
        if (!after) {
            run = StartInsert(fx, t, native, rom, "30", wav);
            Sleep(DWORD((kTrials - 1 - trial) * (native ? 10 : 25)));
        }
        REQUIRE(DrvChooserAccept(chooser, rom.c_str()));
        if (after) run = StartInsert(fx, t, native, rom, "30", wav);
        WindowOutcome w = kSaved;
        DrvBox box;
        // Loaded afresh, slot 20 is unused: every earlier trial's image has it used.
        REQUIRE(WaitFor([&] {
            if (DrvFindBox(&box, NULL, App().pid)) return true;
            return DrvText(main) == Title(name.c_str(), false) &&
                   DrvComboCount(main, IDC_SAMPLE_LIST) == 64 &&
                   DrvComboText(main, IDC_SAMPLE_LIST, 0x20) == EntryText(0x20, false);
        }, "the ROM loaded or refused"));
        if (box.wnd) {
            if (box.text != "Invalid ROM path") Fatal(__FILE__, __LINE__, "open gave \"" + box.text + "\"");
            DrvAnswerBox(box.wnd);
            w = kOpenRefused;
        } else {
            InsertInto(main, 0x20, wav);
            REQUIRE(DrvMenuCommand(main, IDM_SAVE));
            DrvBox saved;
            REQUIRE(DrvWaitBox(&saved, DRV_ANY_OWNER, App().pid));
            if (saved.text == Question(name.c_str())) {
                DrvAnswerBox(saved.wnd, IDNO);
                w = kSaveRefused;
            } else {
                if (saved.text != "Save successful") Fatal(__FILE__, __LINE__, "save gave \"" + saved.text + "\"");
                DrvAnswerBox(saved.wnd);
            }
        }
        std::string err;
        const bool toolOk = FinishInsert(run, &err) == 0;
        std::vector<uint8_t> now = ReadBytes(rom);
        const bool windowOk = w == kSaved;
        const bool sound = toolOk == Used(now, 0x30) && windowOk == Used(now, 0x20) &&
                           (toolOk || windowOk) && (toolOk || err.find(kInUse) == 0);
        if (!sound) {
            Fail(__FILE__, __LINE__, std::string("trial ") + std::to_string(trial) + ": tool " +
                                         (toolOk ? "done" : "refused (" + err + ")") + ", window " +
                                         (windowOk ? "saved" : "refused") + ", slots 20 " +
                                         (Used(now, 0x20) ? "in" : "out") + " and 30 " +
                                         (Used(now, 0x30) ? "in" : "out"));
            failed++;
        } else if (toolOk && windowOk) {
            both++;
        } else if (!toolOk) {
            toolRefused++;
        } else {
            windowRefused++;
        }
    }
    printf("the window with %s, %d trials: both kept %d, tool refused %d, window refused %d, "
           "failed %d\n", native ? "native tarnsamples" : "tarnsamples.exe", kTrials, both,
           toolRefused, windowRefused, failed);
    REQUIRE(DrvMenuCommand(main, IDM_EXIT));
    WaitFor([&] {
        DrvBox box;
        if (DrvFindBox(&box, main, App().pid)) DrvAnswerBox(box.wnd, IDNO);
        DWORD code = 0;
        return DrvWaitExit(App(), 10, &code);
    }, "the program to end");
    DrvCloseProcess(&App());
}

int main(int argc, char** argv)
{
    Fixture fx = MakeFixture("share", argc, argv);
    Tools t = FindTools(fx);
    std::string wav = fx.root + "\\tone.wav";
    REQUIRE(WriteWav(wav, 2000));
    TheWindowKeepsTheToolsOut(fx, t, wav);
    SaveAfterAnotherProgramChangedTheFile(fx, t, wav);
    TrialsWithATool(fx, t, false, wav);
    if (!t.native.empty()) TrialsWithATool(fx, t, true, wav);
    return Finish("e2e_share");
}
