// e2e_unsaved.cpp - unsaved changes: the title with and without its *, the "Save changes"
// question on File/Exit, the close box, Escape and File/Open with Yes, No and Cancel, and a
// save that fails under Yes.
#include "support.h"

static const unsigned kDir = 0x80200 + 0x0C;  // the demo bank's directory: slot n at kDir + 4n

static std::string Title(const char* name, bool unsaved)
{
    return std::string(unsaved ? "*" : "") + name + " - Tarn Samples";
}

// Deletes slot 0 of the listed bank, an unsaved change, and waits for the window to show it.
static void DeleteSlot0(HWND main)
{
    REQUIRE(DrvComboSel(main, IDC_SAMPLE_LIST) == 0);
    CHECK(SendCommand(main, IDC_DELETE));
    REQUIRE(WaitFor([&] { return DrvComboText(main, IDC_SAMPLE_LIST, 0) == EntryText(0, false); },
                    "slot 0 deleted"));
}

static void ExpectEnded(int line)
{
    DWORD code = 1234;
    if (!DrvWaitExit(App(), kDrvWait, &code))
        Fail(__FILE__, line, "the program did not end");
    else if (code != 0)
        Fail(__FILE__, line, "exit code " + std::to_string(code));
    DrvCloseProcess(&App());
}

// The title names the ROM and carries a * exactly while there are unsaved changes; with none,
// nothing asks on the way out.
static void TitleFollowsTheChanges(const Fixture& fx)
{
    std::string rom = DemoRom(fx, "title.smc", "80200");
    HWND main = StartApp(fx);
    CHECK_STR("Tarn Samples", DrvText(main));
    OpenRom(main, rom);
    CHECK_STR(Title("title.smc", false), DrvText(main));
    DeleteSlot0(main);
    CHECK_STR(Title("title.smc", true), DrvText(main));
    REQUIRE(DrvMenuCommand(main, IDM_SAVE));
    EXPECT_BOX(NULL, "Save", "Save successful");
    CHECK(WaitFor([&] { return DrvText(main) == Title("title.smc", false); }, "the saved title"));
    CHECK(Get16(ReadBytes(rom), kDir) == 0);
    REQUIRE(DrvMenuCommand(main, IDM_EXIT));
    CHECK(!BoxOpen());
    ExpectEnded(__LINE__);
}

enum Way { kByExit, kByCloseBox, kByEscape, kByOpen };
struct Case {
    const char* what;
    Way way;
    int answer;  // IDYES, IDNO or IDCANCEL
};
static const Case kCases[] = {
    {"Exit, Yes", kByExit, IDYES},         {"Exit, No", kByExit, IDNO},
    {"Exit, Cancel", kByExit, IDCANCEL},   {"close box, Yes", kByCloseBox, IDYES},
    {"close box, No", kByCloseBox, IDNO},  {"close box, Cancel", kByCloseBox, IDCANCEL},
    {"Escape, Yes", kByEscape, IDYES},     {"Escape, No", kByEscape, IDNO},
    {"Escape, Cancel", kByEscape, IDCANCEL}, {"Open, Yes", kByOpen, IDYES},
    {"Open, No", kByOpen, IDNO},           {"Open, Cancel", kByOpen, IDCANCEL},
};

// With slot 0 deleted and not saved, each way of leaving the image asks. Yes saves and goes
// on, No goes on without saving, Cancel stays with the change still unsaved.
static void LeavingWithUnsavedChanges(const Fixture& fx)
{
    std::string other = DemoRom(fx, "other.smc", "88200");
    std::vector<uint8_t> pristine = ReadBytes(DemoRom(fx, "pristine.smc", "80200"));
    REQUIRE(Get16(pristine, kDir) != 0);
    for (const Case& c : kCases) {
        std::string rom = fx.root + "\\game.smc";
        REQUIRE(WriteBytes(rom, pristine));
        HWND main = StartApp(fx);
        OpenRom(main, rom);
        DeleteSlot0(main);
        switch (c.way) {
        case kByExit: REQUIRE(DrvMenuCommand(main, IDM_EXIT)); break;
        case kByCloseBox: REQUIRE(DrvPressClose(main)); break;
        case kByEscape: REQUIRE(PressKey(main, VK_ESCAPE)); break;
        case kByOpen: REQUIRE(DrvMenuCommand(main, IDM_OPEN)); break;
        }
        ANSWER_SAVE_CHANGES(main, "game.smc", c.answer);
        if (c.answer == IDYES) EXPECT_BOX(NULL, "Save", "Save successful");
        if (c.answer == IDCANCEL) {
            // Nothing happened: no chooser, the window as it was, the file untouched.
            CHECK(SendCommand(main, 0));
            CHECK(DrvFindChooser(main, App().pid) == NULL);
            CHECK_STR(Title("game.smc", true), DrvText(main));
            CHECK_STR(EntryText(0, false), DrvComboText(main, IDC_SAMPLE_LIST, 0));
            CHECK(ReadBytes(rom) == pristine);
            REQUIRE(DrvMenuCommand(main, IDM_EXIT));
            ANSWER_SAVE_CHANGES(main, "game.smc", IDNO);
        } else if (c.way == kByOpen) {
            HWND chooser = DrvWaitChooser(main, App().pid);
            REQUIRE(chooser != NULL);
            REQUIRE(DrvChooserAccept(chooser, other.c_str()));
            REQUIRE(WaitFor([&] { return DrvText(main) == Title("other.smc", false); },
                            "the other ROM's title"));
            CHECK(WaitLoaded(main));
            REQUIRE(DrvMenuCommand(main, IDM_EXIT));
        }
        ExpectEnded(__LINE__);
        std::vector<uint8_t> now = ReadBytes(rom);
        if (c.answer == IDYES) {
            if (Get16(now, kDir) != 0) Fail(__FILE__, __LINE__, std::string(c.what) + ": not saved");
        } else if (now != pristine) {
            Fail(__FILE__, __LINE__, std::string(c.what) + ": the file changed");
        }
    }
}

// A save that fails under Yes keeps the program open with the change: the ROM file is let go
// when an Open is refused (here a file too small for a bank), so the next save has nowhere to
// write.
static void FailedSaveUnderYesStays(const Fixture& fx)
{
    std::string rom = DemoRom(fx, "kept.smc", "80200");
    std::vector<uint8_t> before = ReadBytes(rom);
    std::string small = fx.root + "\\small.smc";
    REQUIRE(RunTool(fx, "mkdemorom.exe", "--no-bank --size 1049087 \"" + small + "\"") == 0);
    HWND main = StartApp(fx);
    OpenRom(main, rom);
    DeleteSlot0(main);
    REQUIRE(DrvMenuCommand(main, IDM_OPEN));
    ANSWER_SAVE_CHANGES(main, "kept.smc", IDNO);
    HWND chooser = DrvWaitChooser(main, App().pid);
    REQUIRE(chooser != NULL);
    REQUIRE(DrvChooserAccept(chooser, small.c_str()));
    EXPECT_BOX(main, "Error",
               "An unexpanded ROM does not have any vacant banks.\nExpand it and try again.");
    CHECK(SendCommand(main, 0));
    CHECK_STR(Title("kept.smc", true), DrvText(main));

    REQUIRE(DrvMenuCommand(main, IDM_EXIT));
    ANSWER_SAVE_CHANGES(main, "kept.smc", IDYES);
    EXPECT_BOX(NULL, "Save Error", "Save failed");
    DrvBox code;
    CHECK(DrvTakeBox(&code, NULL, App().pid));
    CHECK_STR("Code", code.caption);
    CHECK(SendCommand(main, 0));
    CHECK(IsWindow(main));
    CHECK_STR(Title("kept.smc", true), DrvText(main));
    CHECK_STR(EntryText(0, false), DrvComboText(main, IDC_SAMPLE_LIST, 0));

    REQUIRE(DrvPressClose(main));
    ANSWER_SAVE_CHANGES(main, "kept.smc", IDNO);
    ExpectEnded(__LINE__);
    CHECK(ReadBytes(rom) == before);
}

int main(int argc, char** argv)
{
    Fixture fx = MakeFixture("unsaved", argc, argv);
    TitleFollowsTheChanges(fx);
    LeavingWithUnsavedChanges(fx);
    FailedSaveUnderYesStays(fx);
    return Finish("e2e_unsaved");
}
