// cmd_list.cpp - tarnsamples list ROM [--json]: the bank's place, its free space and the 64 slots.
#include <cstdio>

#include "bank/SPCM.h"
#include "tools/tarnsamples/cli.h"
#include "tools/tarnsamples/commands.h"
#include "tools/tarnsamples/json.h"

// Opens the bank for reading, collects the facts of each slot and prints them as a table or as one
// JSON document. Both forms take their slot figures from FactsOf, so they cannot disagree. When
// the bank cannot be opened, a JSON caller still gets a document as long as the ROM itself was
// read, and the exit code comes from the error in either case.
static const char kListHelp[] =
    "Usage: tarnsamples list ROM [--json]\n"
    "Shows the sample bank of ROM: its file offset and SNES address, the free space and\n"
    "the 64 slots with start, loop (hexadecimal, as the window shows them) and size in\n"
    "bytes. An unused slot shows 0h, 0h and 0.\n"
    "  --json   the same as one JSON document: {\"rom\", \"bank\": {\"offset\", \"offset_hex\",\n"
    "           \"snes\"}, \"free\", \"slots\": [{\"slot\", \"index\", \"used\", \"start\",\n"
    "           \"start_hex\", \"loop\", \"loop_hex\", \"size\"}, ...]}; numbers are decimal.\n"
    "           A ROM without a bank, or with one that cannot be read, gives {\"rom\",\n"
    "           \"bank\": null, \"reason\"} and exit status 1, beside the error line.\n";

// A slot's entry as both reports show it.
struct SlotFacts {
    // A start of 0 is what marks the slot as unused; both reports derive "used" from it.
    unsigned start, loop;
    int size;   // 0 for an unused slot
};

// The size is asked for only when the start is not 0, so an unused slot shows 0 whatever the size
// call would give for it.
static SlotFacts FactsOf(int slot)
{
    unsigned s = uint16_t(SPCMFetchStart(slot)), l = uint16_t(SPCMFetchLoop(slot));
    return {s, l, s ? int(uint16_t(SPCMGetSampleSize(slot))) : 0};
}

// n as the lists write addresses: hexadecimal digits and "h".
static std::string HexH(unsigned n)
{
    // Room for the longest result: eight digits, the "h" and the closing zero take 10 of the 16
    // bytes.
    char text[16];
    snprintf(text, sizeof text, "%Xh", n);
    return text;
}

static int PrintText()
{
    PrintBank();
    printf("Slot  Use     Start  Loop   Size\n");
    for (int i = 0; i < kBankSlots; i++) {
        SlotFacts f = FactsOf(i);
        printf("%.2X    %-7s %-6s %-6s %d\n", i, f.start ? "Used" : "Unused",
               HexH(f.start).c_str(), HexH(f.loop).c_str(), f.size);
    }
    return kCliDone;
}

static Json ToJson(const char* rom)
{
    uint32_t snes = SPCMBankAddress();
    char address[16], slot[4];
    // Bits 16 to 23 are the SNES bank and the low 16 bits the address in it: 108000h is written as
    // $10:8000.
    snprintf(address, sizeof address, "$%02X:%04X", unsigned(snes >> 16) & 0xFF,
             unsigned(snes & 0xFFFF));
    Json doc;
    doc["rom"] = JsonText(rom);
    doc["bank"] = {{"offset", SPCMBankOffset()}, {"offset_hex", HexH(SPCMBankOffset())},
                   {"snes", address}};
    doc["free"] = int(uint16_t(SPCMGetFree()));
    Json slots = Json::array();
    for (int i = 0; i < kBankSlots; i++) {
        SlotFacts f = FactsOf(i);
        snprintf(slot, sizeof slot, "%.2X", i);
        slots.push_back({{"slot", slot}, {"index", i}, {"used", f.start != 0},
                         {"start", f.start}, {"start_hex", HexH(f.start)}, {"loop", f.loop},
                         {"loop_hex", HexH(f.loop)}, {"size", f.size}});
    }
    doc["slots"] = slots;
    return doc;
}

// The document of a ROM whose bank cannot be listed: the bank null, and why (the error's
// first line; the rest is on stderr).
static Json NoBankJson(const char* rom, const Verdict& v)
{
    Json doc;
    doc["rom"] = JsonText(rom);
    doc["bank"] = nullptr;
    // When the message has no line break, find gives npos and substr then takes the whole message.
    doc["reason"] = JsonText(v.message.substr(0, v.message.find('\n')).c_str());
    return doc;
}

int CmdList(int argc, char** argv)
{
    Args a;
    a.command = "list";
    a.helpText = kListHelp;
    if (Verdict v = ParseArgs(argc, argv, kOptJson, a); !v) return Report(v);
    if (a.help) return Help(a);
    if (a.pos.size() != 1) return Report(Usage(a, "list takes one ROM"));
    // Starts as false and is set through OpenBank, to tell a ROM that was read but has no usable
    // bank from a file that could not be read at all.
    bool romRead = false;
    if (Verdict v = OpenBank(a.pos[0], false, &romRead); !v) {
        // The result of PrintJson is dropped on purpose: Report prints the error line and gives
        // the exit code, so the command still fails.
        if (a.json && romRead) PrintJson(NoBankJson(a.pos[0], v));
        return Report(v);
    }
    return a.json ? PrintJson(ToJson(a.pos[0])) : PrintText();
}
