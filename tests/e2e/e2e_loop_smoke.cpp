// e2e_loop_smoke.cpp - a first pass through the Loop start sample dialog: a cancelled WAV
// chooser, the opening state, refused ranges, a plain looped insert, Escape, a range search,
// a sample too large for what is left, and encoder runs that fail.
#include "e2e_loop.h"

static void ExpectRefused(HWND dlg, const char* start, const char* range, const char* text)
{
    REQUIRE(DrvSetItemText(dlg, IDC_LP_START, start));
    REQUIRE(DrvSetItemText(dlg, IDC_LP_RANGE, range));
    REQUIRE(DrvClick(dlg, IDC_LP_OK));
    EXPECT_OWNED_BOX(dlg, "Error", text);
    CHECK(IsWindow(dlg));
}

// Takes one box of a failed encoder run, whatever its owner.
static void ExpectToolFailure(const char* file, int line)
{
    DrvBox box;
    if (!DrvTakeBox(&box, DRV_ANY_OWNER, App().pid, 60000)) {
        Fail(file, line, "no box of the failed encoder run");
        return;
    }
    if (box.caption != "Error" || box.text.rfind("snesbrr.exe failed", 0) != 0)
        Fail(file, line, "expected the encoder's failure, got \"" + box.text + "\"");
}

// A failed encoder run (its size 0) never counts as a size: at opening the dialog ends unseen,
// on OK it stays open, and a search whose first run failed stops with it open.
static void ToolFailures(const Fixture& fx)
{
    std::string romPath = DemoRom(fx, "fail.smc", "80200");
    std::string wavPath = Wav(fx, "changing.wav", 2420), junk = fx.root + "\\junk.wav";
    std::vector<uint8_t> good = ReadBytes(wavPath), garbage(600, 0x5A);
    REQUIRE(WriteBytes(junk, garbage));

    HWND main = StartApp(fx);
    OpenRom(main, romPath);
    SelectSlot(main, 20);

    StartInsertLooped(main, junk);
    ExpectToolFailure(__FILE__, __LINE__);
    CHECK(SendCommand(main, 0));
    CHECK(IsWindowEnabled(main));
    CHECK_STR(EntryText(20, false), DrvComboText(main, IDC_SAMPLE_LIST, 20));

    HWND dlg = OpenLoopDialog(main, wavPath);
    REQUIRE(WriteBytes(wavPath, garbage));
    REQUIRE(DrvSetItemText(dlg, IDC_LP_START, "100"));
    REQUIRE(DrvClick(dlg, IDC_LP_OK));
    ExpectToolFailure(__FILE__, __LINE__);
    CHECK(SendCommand(dlg, 0));
    CHECK(IsWindow(dlg) && !BoxOpen());

    SetEnable(dlg, true);
    REQUIRE(DrvSetItemText(dlg, IDC_LP_RANGE, "4"));
    REQUIRE(DrvClick(dlg, IDC_LP_OK));
    ExpectToolFailure(__FILE__, __LINE__);  // the first failed run ends the search
    CHECK(SendCommand(dlg, 0));
    CHECK(IsWindow(dlg) && !BoxOpen());
    CHECK_STR(kLoopTitle, DrvText(dlg));

    // With the file mended the same dialog inserts.
    REQUIRE(WriteBytes(wavPath, good));
    SetEnable(dlg, false);
    REQUIRE(DrvClick(dlg, IDC_LP_OK));
    DrvBox box;
    REQUIRE(DrvTakeBox(&box, dlg, App().pid, 60000));
    CHECK_STR("Success", box.caption);
    REQUIRE(DrvWaitGone(dlg));
    REQUIRE(WaitFor([&] { return DrvComboText(main, IDC_SAMPLE_LIST, 20) == EntryText(20, true); },
                    "the looped sample in slot 20"));
    CHECK_STR(Hex(kFreshStart + 63), DrvItemText(main, IDC_LOOP));
    REQUIRE(DrvMenuCommand(main, IDM_EXIT));
    ANSWER_SAVE_CHANGES(main, "fail.smc", IDNO);
    DrvWaitExit(App(), kDrvWait, NULL);
    DrvCloseProcess(&App());
}

int main(int argc, char** argv)
{
    Fixture fx = MakeFixture("loop", argc, argv);
    std::string romPath = DemoRom(fx, "demo.smc", "80200");
    std::string wavPath = Wav(fx, "loop.wav", 2420);  // 2320 samples behind 100: whole blocks

    HWND main = StartApp(fx);
    OpenRom(main, romPath);
    SelectSlot(main, 20);

    // A cancelled chooser ends the dialog before it is shown; the window is as it was.
    CancelInsertLooped(main);
    CHECK(SendCommand(main, 0));
    CHECK(IsWindowEnabled(main));
    CHECK_STR(EntryText(20, false), DrvComboText(main, IDC_SAMPLE_LIST, 20));
    CHECK_STR("4038 bytes", DrvItemText(main, IDC_FREE));

    // Opening state.
    HWND dlg = OpenLoopDialog(main, wavPath);
    EXPECT_OPENING_STATE(main, dlg);

    // OK without a loop start does nothing.
    CHECK(SendCommand(dlg, IDC_LP_OK, 5000));
    CHECK(!BoxOpen() && IsWindow(dlg));

    // With the search: a range without candidates, and one reaching below sample 0.
    SetEnable(dlg, true);
    ExpectRefused(dlg, "100", "1", "Invalid range value\nThe maximum range must be at least 2.");
    ExpectRefused(dlg, "100", "", "Invalid range value\nThe maximum range must be at least 2.");
    ExpectRefused(dlg, "3", "10", "Invalid range value");
    SetEnable(dlg, false);
    CHECK_STR("10", DrvItemText(dlg, IDC_LP_RANGE));

    // Loop start 100 without the search: the size box, then the insert with loop offset 63.
    REQUIRE(DrvSetItemText(dlg, IDC_LP_START, "100"));
    REQUIRE(DrvClick(dlg, IDC_LP_OK));
    DrvBox box;
    REQUIRE(DrvWaitBox(&box, dlg, App().pid));
    std::vector<uint8_t> encoded = ReadBytes(fx.prog + "\\temp.brr");
    CHECK_STR("Success", box.caption);
    CHECK_STR("Size: " + std::to_string(encoded.size()) + " bytes\nFree: 4038", box.text);
    REQUIRE(DrvAnswerBox(box.wnd));
    REQUIRE(DrvWaitGone(dlg));
    REQUIRE(WaitFor([&] { return DrvComboText(main, IDC_SAMPLE_LIST, 20) == EntryText(20, true); },
                    "the looped sample in slot 20"));
    CHECK_STR("F01Ch", DrvItemText(main, IDC_START));
    CHECK_STR(Hex(kFreshStart + 63), DrvItemText(main, IDC_LOOP));
    unsigned free1 = 4038 - unsigned(encoded.size());
    CHECK_STR(std::to_string(free1) + " bytes", DrvItemText(main, IDC_FREE));

    // Escape ends the dialog with no refresh: slot 21 stays unused.
    SelectSlot(main, 21);
    dlg = OpenLoopDialog(main, wavPath);
    REQUIRE(DrvPressEscape(dlg));
    REQUIRE(DrvWaitGone(dlg));
    CHECK(SendCommand(main, 0));
    CHECK_STR(EntryText(21, false), DrvComboText(main, IDC_SAMPLE_LIST, 21));
    CHECK_STR(std::to_string(free1) + " bytes", DrvItemText(main, IDC_FREE));

    // The search over range 4 around 100 tries 98-101 and inserts the best of them.
    dlg = OpenLoopDialog(main, wavPath);
    SetEnable(dlg, true);
    REQUIRE(DrvSetItemText(dlg, IDC_LP_START, "100"));
    REQUIRE(DrvSetItemText(dlg, IDC_LP_RANGE, "4"));
    REQUIRE(DrvClick(dlg, IDC_LP_OK));
    REQUIRE(DrvWaitBox(&box, dlg, App().pid, 60000));
    CHECK_STR("Success", box.caption);
    CHECK_STR(kLoopTitle, DrvText(dlg));
    int best = -1, size = -1, shownFree = -1;
    CHECK(sscanf(box.text.c_str(), "Loop: %d\nSize: %d bytes\nFree: %d", &best, &size,
                 &shownFree) == 3);
    CHECK(best >= 98 && best <= 101);
    CHECK(shownFree == int(free1));
    REQUIRE(DrvAnswerBox(box.wnd));
    REQUIRE(DrvWaitGone(dlg));
    REQUIRE(WaitFor([&] { return DrvComboText(main, IDC_SAMPLE_LIST, 21) == EntryText(21, true); },
                    "the searched sample in slot 21"));
    unsigned start21 = kFreshStart + unsigned(encoded.size());
    CHECK_STR(Hex(start21), DrvItemText(main, IDC_START));
    CHECK_STR(Hex(start21 + ((unsigned(best) + 15) >> 4) * 9), DrvItemText(main, IDC_LOOP));
    CHECK_STR(std::to_string(free1 - size) + " bytes", DrvItemText(main, IDC_FREE));

    // Too little space left even without a loop: one box, and the dialog is never shown.
    SelectSlot(main, 22);
    StartInsertLooped(main, wavPath);
    EXPECT_BOX(DRV_ANY_OWNER, "Error", "The smallest possible sample exceeds current free space");
    CHECK(SendCommand(main, 0));
    CHECK(IsWindowEnabled(main));
    CHECK_STR(EntryText(22, false), DrvComboText(main, IDC_SAMPLE_LIST, 22));

    REQUIRE(DrvPressClose(main));
    ANSWER_SAVE_CHANGES(main, "demo.smc", IDNO);
    DWORD code = 1;
    CHECK(DrvWaitExit(App(), kDrvWait, &code) && code == 0);
    DrvCloseProcess(&App());

    ToolFailures(fx);
    return Finish("e2e_loop_smoke");
}
