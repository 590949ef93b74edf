// e2e_open.cpp - File/Open and the New ROM dialog: accepted and refused offsets, the bank that a
// save writes, a second Open, and cancelling the ROM chooser and the dialog.
#include "support.h"

static const char kBoundary[] = "Pointer is not on 32kb boundary\ni.e. 80200, 88200, 90200...";
static const char kInvalid[] = "Invalid pointer input";
static const unsigned kRomSize = 0x100200;  // the demo ROM: 1 MiB of banks + the header

// The stock directory of the demo ROM: 20 slots, slot 0 at $8100 looping at $8340.
static const int kStockSlots = 20;

static HWND WaitNewRom(HWND main) { return DrvFindWindow("New ROM", "#32770", main, App().pid); }

// The main window with a fresh bank of the demo ROM listed.
static void ExpectFreshBankShown(HWND main)
{
    std::vector<std::string> e = Entries(main);
    REQUIRE(e.size() == 64);
    for (int i = 0; i < 64; i++) CHECK_STR(EntryText(i, i < kStockSlots), e[i]);
    // The entries' form written out, apart from the helper's: upper-case digits, two of them.
    CHECK_STR("00: Used", e[0x00]);
    CHECK_STR("0A: Used", e[0x0A]);
    CHECK_STR("13: Used", e[0x13]);
    CHECK_STR("14: Unused", e[0x14]);
    CHECK_STR("3F: Unused", e[0x3F]);
    CHECK(DrvComboSel(main, IDC_SAMPLE_LIST) == 0);
    CHECK_STR("8100h", DrvItemText(main, IDC_START));
    CHECK_STR("8340h", DrvItemText(main, IDC_LOOP));
    CHECK_STR("4038 bytes", DrvItemText(main, IDC_FREE));
    CHECK_STR("1000", DrvItemText(main, IDC_PITCH));
    // Slot 0 is used: Play, Delete and the pitch field on, the inserts off.
    CHECK(DrvIsEnabled(main, IDC_PLAY) && DrvIsEnabled(main, IDC_DELETE) &&
          DrvIsEnabled(main, IDC_PITCH));
    CHECK(!DrvIsEnabled(main, IDC_INSERT) && !DrvIsEnabled(main, IDC_INSERT_LOOPED));
}

// The saved file holds a fresh bank at offset, the bank pointer names it, and nothing else of
// the ROM changed.
static void ExpectBankInFile(const std::vector<uint8_t>& before, const std::string& path,
                             unsigned offset)
{
    std::vector<uint8_t> after = ReadBytes(path);
    REQUIRE(after.size() == before.size());
    const uint8_t* b = after.data() + offset;
    CHECK(memcmp(b, "STAR\xF8\x7F\x07\x80\x00\x01\x00\x80", 12) == 0);
    CHECK(memcmp(b + 0x0C, before.data() + 0x78204, 80) == 0);
    CHECK(memcmp(b + 0x110, before.data() + 0x78258, 28448) == 0);
    CHECK(memcmp(b + 0x7FF2, "\0\0\0\0\xC6\x0Fpelvanox", 14) == 0);
    unsigned bank = 0x80 + (offset - 0x200) / 0x8000;
    CHECK(after[0x2FE] == 0x08 && after[0x303] == 0x80 && after[0x308] == bank);
    size_t changed = 0;
    for (size_t i = 0; i < after.size(); i++) {
        bool inBank = i >= offset && i < offset + 0x8000;
        bool pointer = i == 0x2FE || i == 0x303 || i == 0x308;
        if (!inBank && !pointer && after[i] != before[i]) changed++;
    }
    if (changed) Fail(__FILE__, __LINE__, std::to_string(changed) + " bytes outside the bank changed");
}

struct Accepted { const char* text; unsigned offset; };
static const Accepted kAccepted[] = {
    {"80200", 0x80200}, {"a8200", 0xA8200}, {"A8200", 0xA8200}, {"00080200", 0x80200},
    {"8200", 0x8200}, {"F8200", 0xF8200},  // the last bank that lies inside the image
};

// Each accepted text ends the dialog with its offset: the fresh bank is listed, and the save
// puts it there.
static void AcceptedOffsets(const Fixture& fx, const std::vector<uint8_t>& pristine)
{
    HWND main = StartApp(fx);
    int n = 0;
    for (const Accepted& a : kAccepted) {
        std::string path = fx.root + "\\accept" + std::to_string(n++) + ".smc";
        REQUIRE(WriteBytes(path, pristine));
        ChooseRom(main, path);
        HWND dlg = WaitNewRom(main);
        REQUIRE(dlg != NULL);
        CHECK_STR("", DrvItemText(dlg, IDC_NEWROM_ADDR));
        REQUIRE(DrvSetItemText(dlg, IDC_NEWROM_ADDR, a.text));
        REQUIRE(DrvClick(dlg, IDC_NEWROM_OK));
        if (!DrvWaitGone(dlg)) {
            Fail(__FILE__, __LINE__, std::string("the dialog stayed open for ") + a.text);
            DrvTakeBox(NULL, DRV_ANY_OWNER, App().pid);
            DrvPressEscape(dlg);
            continue;
        }
        REQUIRE(WaitLoaded(main));
        ExpectFreshBankShown(main);
        REQUIRE(DrvMenuCommand(main, IDM_SAVE));
        EXPECT_BOX(NULL, "Save", "Save successful");
        ExpectBankInFile(pristine, path, a.offset);
    }
    REQUIRE(DrvMenuCommand(main, IDM_EXIT));
    DrvWaitExit(App(), kDrvWait, NULL);
    DrvCloseProcess(&App());
}

struct Refused { const char* text; const char* message; };
static const Refused kRefused[] = {
    {"80000", kBoundary}, {"80201", kBoundary}, {"0", kBoundary},
    {"80000200", kBoundary}, {"FFFFFFFFF", kBoundary},  // beyond 7FFFFFFF
    {"0x80200", kInvalid}, {"-8200", kInvalid}, {" 80200", kInvalid}, {"80200 ", kInvalid},
    {"8g200", kInvalid},
    {"100200", "The bank must lie inside the ROM.\nROM size: 100200h"},
    {"3F8200", "The bank must lie inside the ROM.\nROM size: 100200h"},
    {"400200", "The bank must lie in a mapped bank: the offset must be at most 3F8200h."},
    {"200", "The bank must not cover the bank pointer: the offset must be at least 8200h."},
};

// Refused texts keep the dialog open with the text as typed; an empty field does nothing;
// Escape and the close box cancel, which leaves the no-ROM state with the labels untouched.
static void RefusedOffsets(const Fixture& fx, const std::vector<uint8_t>& pristine)
{
    std::string path = fx.root + "\\refuse.smc";
    REQUIRE(WriteBytes(path, pristine));
    std::string banked = DemoRom(fx, "banked.smc", "80200");
    HWND main = StartApp(fx);

    // Slot 5 selected, so that the labels show something other than the template's texts.
    OpenRom(main, banked);
    REQUIRE(DrvComboSelect(main, IDC_SAMPLE_LIST, 5));
    REQUIRE(WaitFor([&] { return DrvItemText(main, IDC_START) != "8100h"; }, "slot 5's labels"));
    std::string start5 = DrvItemText(main, IDC_START), loop5 = DrvItemText(main, IDC_LOOP);

    ChooseRom(main, path);
    HWND dlg = WaitNewRom(main);
    REQUIRE(dlg != NULL);
    CHECK(!IsWindowEnabled(main));

    // Empty field: the handler returns without a box.
    CHECK(SendCommand(dlg, IDC_NEWROM_OK, 5000));
    CHECK(!BoxOpen());
    CHECK(IsWindow(dlg));

    for (const Refused& r : kRefused) {
        REQUIRE(DrvSetItemText(dlg, IDC_NEWROM_ADDR, r.text));
        REQUIRE(DrvClick(dlg, IDC_NEWROM_OK));
        DrvBox box;
        if (!DrvTakeBox(&box, dlg, App().pid)) {
            Fail(__FILE__, __LINE__, std::string("no box for \"") + r.text + "\"");
            REQUIRE(IsWindow(dlg));
            continue;
        }
        if (box.caption != "Error" || box.text != r.message)
            Fail(__FILE__, __LINE__, std::string("\"") + r.text + "\" gave \"" + box.caption +
                                         "\" / \"" + box.text + "\"");
        CHECK(IsWindow(dlg));
        CHECK_STR(r.text, DrvItemText(dlg, IDC_NEWROM_ADDR));
    }

    // Escape cancels: no bank, the no-ROM state, the labels of slot 5 stay.
    REQUIRE(DrvPressEscape(dlg));
    REQUIRE(DrvWaitGone(dlg));
    REQUIRE(WaitFor([&] { return DrvComboCount(main, IDC_SAMPLE_LIST) == 0; }, "the emptied list"));
    CHECK(!DrvIsEnabled(main, IDC_SAMPLE_LIST));
    for (int id : {IDC_PLAY, IDC_DELETE, IDC_INSERT, IDC_INSERT_LOOPED, IDC_PITCH})
        CHECK(!DrvIsEnabled(main, id));
    CHECK_STR(start5, DrvItemText(main, IDC_START));
    CHECK_STR(loop5, DrvItemText(main, IDC_LOOP));
    CHECK_STR("4038 bytes", DrvItemText(main, IDC_FREE));
    CHECK_STR("1000", DrvItemText(main, IDC_PITCH));
    // File/Save is grayed: it raises nothing before the About box.
    REQUIRE(DrvMenuCommand(main, IDM_SAVE));
    EXPECT_NEXT_BOX_ABOUT(main);
    CHECK(ReadBytes(path) == pristine);

    // The close box of the dialog cancels the same way.
    ChooseRom(main, path);
    dlg = WaitNewRom(main);
    REQUIRE(dlg != NULL);
    REQUIRE(DrvPressClose(dlg));
    REQUIRE(DrvWaitGone(dlg));
    CHECK(DrvComboCount(main, IDC_SAMPLE_LIST) == 0);
    REQUIRE(DrvPressEscape(main));
    DrvWaitExit(App(), kDrvWait, NULL);
    DrvCloseProcess(&App());
    CHECK(ReadBytes(path) == pristine);
}

// A second Open fills the list afresh; cancelling the chooser changes nothing.
static void SecondOpenAndCancelledChooser(const Fixture& fx)
{
    std::string banked = DemoRom(fx, "second.smc", "88200");
    HWND main = StartApp(fx);

    // Cancelled chooser in the no-ROM state: still no ROM.
    REQUIRE(DrvMenuCommand(main, IDM_OPEN));
    HWND chooser = DrvWaitChooser(main, App().pid);
    REQUIRE(chooser != NULL);
    REQUIRE(DrvChooserCancel(chooser));
    CHECK(SendCommand(main, 0));  // handled in order: the Open has returned
    CHECK(DrvComboCount(main, IDC_SAMPLE_LIST) == 0);

    OpenRom(main, banked);
    ExpectFreshBankShown(main);
    REQUIRE(DrvComboSelect(main, IDC_SAMPLE_LIST, 7));
    REQUIRE(DrvSetItemText(main, IDC_PITCH, "123"));
    REQUIRE(WaitFor([&] { return DrvItemText(main, IDC_START) != "8100h"; }, "slot 7's labels"));
    std::string start7 = DrvItemText(main, IDC_START);

    // Cancelled chooser with a ROM loaded: the same list, selection and labels.
    REQUIRE(DrvMenuCommand(main, IDM_OPEN));
    chooser = DrvWaitChooser(main, App().pid);
    REQUIRE(chooser != NULL);
    REQUIRE(DrvChooserCancel(chooser));
    CHECK(SendCommand(main, 0));
    CHECK(DrvComboCount(main, IDC_SAMPLE_LIST) == 64);
    CHECK(DrvComboSel(main, IDC_SAMPLE_LIST) == 7);
    CHECK_STR(start7, DrvItemText(main, IDC_START));
    CHECK_STR("123", DrvItemText(main, IDC_PITCH));
    CHECK(DrvIsEnabled(main, IDC_SAMPLE_LIST));

    // The same ROM again: 64 entries, entry 00, pitch 1000.
    OpenRom(main, banked);
    ExpectFreshBankShown(main);

    // File/Save is still available and writes the unchanged image.
    std::vector<uint8_t> before = ReadBytes(banked);
    REQUIRE(DrvMenuCommand(main, IDM_SAVE));
    EXPECT_BOX(NULL, "Save", "Save successful");
    CHECK(ReadBytes(banked) == before);
    REQUIRE(DrvMenuCommand(main, IDM_EXIT));
    DrvWaitExit(App(), kDrvWait, NULL);
    DrvCloseProcess(&App());
}

// A bank whose pointer leads outside the image, or whose fields would cover the pointer: the
// read-in refuses it, and the window goes back to the no-ROM state with the template's texts.
// A file too small for a bank is refused with the ROM before it kept in memory, and a save
// then fails without touching a file.
static void RefusedReadInAndFile(const Fixture& fx)
{
    std::string good = DemoRom(fx, "good.smc", "80200");
    std::string lying = DemoRom(fx, "lying.smc", "80200");
    std::vector<uint8_t> bytes = ReadBytes(lying);
    bytes[0x308] = 0xFF;  // bank pointer $FF:8008, file offset 3F8208h
    REQUIRE(WriteBytes(lying, bytes));
    // A bank pointer of $80:8000 (file offset 200h): the bank's fields would cover the pointer.
    std::string over = fx.root + "\\over.smc";
    bytes[0x2FE] = 0x00;
    bytes[0x303] = 0x80;
    bytes[0x308] = 0x80;
    REQUIRE(WriteBytes(over, bytes));
    std::string small = fx.root + "\\small.smc";
    REQUIRE(RunTool(fx, "mkdemorom.exe", "--no-bank --size 1049087 \"" + small + "\"") == 0);
    std::vector<uint8_t> goodBytes = ReadBytes(good), smallBytes = ReadBytes(small);

    HWND main = StartApp(fx);
    OpenRom(main, good);
    REQUIRE(DrvComboSelect(main, IDC_SAMPLE_LIST, 5));
    REQUIRE(WaitFor([&] { return DrvItemText(main, IDC_START) != "8100h"; }, "slot 5's labels"));
    ChooseRom(main, lying);
    EXPECT_BOX(main, "Error", "ROM pointer outside of ROM size\nPointer: 3F8208h\nROM size: 100200h");
    REQUIRE(WaitFor([&] { return DrvComboCount(main, IDC_SAMPLE_LIST) == 0; }, "the emptied list"));
    CHECK(!DrvIsEnabled(main, IDC_SAMPLE_LIST) && !DrvIsEnabled(main, IDC_PITCH) &&
          !DrvIsEnabled(main, IDC_PLAY));
    CHECK_STR("0", DrvItemText(main, IDC_START));
    CHECK_STR("0", DrvItemText(main, IDC_LOOP));
    CHECK_STR("0 bytes", DrvItemText(main, IDC_FREE));
    CHECK_STR("", DrvItemText(main, IDC_PITCH));
    REQUIRE(DrvMenuCommand(main, IDM_SAVE));
    EXPECT_NEXT_BOX_ABOUT(main);

    OpenRom(main, good);
    ChooseRom(main, over);
    EXPECT_BOX(main, "Error", "Sample bank covers the ROM pointer\nPointer: 200h\n"
                              "Bank fields: 200h to 81EFh\nPointer bytes: 2FEh, 303h, 308h");
    REQUIRE(WaitFor([&] { return DrvComboCount(main, IDC_SAMPLE_LIST) == 0; }, "the emptied list"));
    CHECK_STR("Tarn Samples", DrvText(main));
    CHECK(ReadBytes(over) == bytes);

    OpenRom(main, good);
    REQUIRE(DrvComboSelect(main, IDC_SAMPLE_LIST, 5));
    REQUIRE(WaitFor([&] { return DrvItemText(main, IDC_START) != "8100h"; }, "slot 5's labels"));
    std::string start5 = DrvItemText(main, IDC_START);
    ChooseRom(main, small);
    EXPECT_BOX(main, "Error",
               "An unexpanded ROM does not have any vacant banks.\nExpand it and try again.");
    CHECK(SendCommand(main, 0));
    CHECK(DrvComboCount(main, IDC_SAMPLE_LIST) == 64 && DrvComboSel(main, IDC_SAMPLE_LIST) == 5);
    CHECK_STR(start5, DrvItemText(main, IDC_START));
    // Save stays available, but no file is held: it fails and writes nowhere.
    REQUIRE(DrvMenuCommand(main, IDM_SAVE));
    EXPECT_BOX(NULL, "Save Error", "Save failed");
    DrvBox code;
    CHECK(DrvTakeBox(&code, NULL, App().pid));
    CHECK_STR("Code", code.caption);
    CHECK(ReadBytes(good) == goodBytes);
    CHECK(ReadBytes(small) == smallBytes);
    REQUIRE(DrvMenuCommand(main, IDM_EXIT));
    DrvWaitExit(App(), kDrvWait, NULL);
    DrvCloseProcess(&App());
}

// A place that is not vacant asks before it is overwritten, No being the default: No (here
// by Enter) keeps the dialog open with the image untouched, so that another offset can be
// given; Yes builds the bank there.
static void OccupiedPlaceAsks(const Fixture& fx, const std::vector<uint8_t>& pristine)
{
    std::vector<uint8_t> occupied = pristine;
    uint8_t* b = occupied.data() + 0x88200;
    memcpy(b, "STAR\x07\x10\xF8\xEF", 8);  // a RATS tag over 1008h bytes
    memset(b + 8, 0x42, 0x1000);
    const std::string warning =
        "The 32,768 bytes at 88200h are not free space: 4,104 of them hold data, and a RATS "
        "tag (\"STAR\") lies there.\n\nOverwrite them with the new sample bank?";
    for (int yes = 0; yes < 2; yes++) {
        std::string path = fx.root + "\\occupied" + std::to_string(yes) + ".smc";
        REQUIRE(WriteBytes(path, occupied));
        HWND main = StartApp(fx);
        ChooseRom(main, path);
        HWND dlg = WaitNewRom(main);
        REQUIRE(dlg != NULL);
        REQUIRE(DrvSetItemText(dlg, IDC_NEWROM_ADDR, "88200"));
        REQUIRE(DrvClick(dlg, IDC_NEWROM_OK));
        DrvBox box;
        REQUIRE(DrvWaitBox(&box, dlg, App().pid));
        CHECK_STR("Warning", box.caption);
        CHECK_STR(warning, box.text);
        CHECK(IsWindow(GetDlgItem(box.wnd, IDYES)) && IsWindow(GetDlgItem(box.wnd, IDNO)));
        // No is the default button, and Enter (below) chooses it.
        CHECK((GetWindowLongW(GetDlgItem(box.wnd, IDNO), GWL_STYLE) & 0xF) == BS_DEFPUSHBUTTON);
        unsigned built = 0x88200;
        if (yes) {
            REQUIRE(DrvAnswerBox(box.wnd, IDYES));
        } else {
            REQUIRE(PressKey(box.wnd, VK_RETURN));
            REQUIRE(DrvWaitGone(box.wnd));
            CHECK(SendCommand(dlg, 0));
            CHECK(IsWindow(dlg));
            CHECK_STR("88200", DrvItemText(dlg, IDC_NEWROM_ADDR));
            // Another offset, vacant, asks nothing.
            built = 0x80200;
            REQUIRE(DrvSetItemText(dlg, IDC_NEWROM_ADDR, "80200"));
            REQUIRE(DrvClick(dlg, IDC_NEWROM_OK));
        }
        REQUIRE(DrvWaitGone(dlg));
        REQUIRE(WaitLoaded(main));
        ExpectFreshBankShown(main);
        CHECK_STR("*occupied" + std::to_string(yes) + ".smc - Tarn Samples", DrvText(main));
        REQUIRE(DrvMenuCommand(main, IDM_SAVE));
        EXPECT_BOX(NULL, "Save", "Save successful");
        ExpectBankInFile(occupied, path, built);
        REQUIRE(DrvMenuCommand(main, IDM_EXIT));
        DWORD code = 1;
        CHECK(DrvWaitExit(App(), kDrvWait, &code) && code == 0);
        DrvCloseProcess(&App());
    }
}

// Enter in the address field does nothing (no default button, IDOK has no action), even with
// an acceptable offset typed: the Escape that follows still cancels.
static void EnterInAddressField(const Fixture& fx, const std::vector<uint8_t>& pristine)
{
    std::string path = fx.root + "\\enter.smc";
    REQUIRE(WriteBytes(path, pristine));
    HWND main = StartApp(fx);
    ChooseRom(main, path);
    HWND dlg = WaitNewRom(main);
    REQUIRE(dlg != NULL);
    REQUIRE(DrvSetItemText(dlg, IDC_NEWROM_ADDR, "80200"));
    REQUIRE(PressKey(GetDlgItem(dlg, IDC_NEWROM_ADDR), VK_RETURN));
    REQUIRE(PressKey(GetDlgItem(dlg, IDC_NEWROM_ADDR), VK_ESCAPE));
    REQUIRE(DrvWaitGone(dlg));
    CHECK(SendCommand(main, 0));
    CHECK(DrvComboCount(main, IDC_SAMPLE_LIST) == 0);
    CHECK(!BoxOpen());
    REQUIRE(PressKey(main, VK_ESCAPE));
    DWORD code = 1;
    CHECK(DrvWaitExit(App(), kDrvWait, &code) && code == 0);
    DrvCloseProcess(&App());
}

int main(int argc, char** argv)
{
    Fixture fx = MakeFixture("open", argc, argv);
    std::vector<uint8_t> pristine = ReadBytes(DemoRom(fx, "nobank.smc", NULL));
    REQUIRE(pristine.size() == kRomSize);
    AcceptedOffsets(fx, pristine);
    RefusedOffsets(fx, pristine);
    SecondOpenAndCancelledChooser(fx);
    RefusedReadInAndFile(fx);
    OccupiedPlaceAsks(fx, pristine);
    EnterInAddressField(fx, pristine);
    return Finish("e2e_open");
}
