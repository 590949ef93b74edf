// cmd_notes.cpp - tarnsamples notes ROM [SLOT] [--json]: the note each used slot plays at
// pitch 1000h, detected on what the console plays.
#include <cmath>
#include <cstdio>

#include "bank/SPCM.h"
#include "bank/slotnote.h"
#include "brr/note.h"
#include "tools/tarnsamples/cli.h"
#include "tools/tarnsamples/commands.h"
#include "tools/tarnsamples/json.h"

// Opens the bank for reading, measures the pitch of each used slot, or of one slot, and gathers
// the results before anything is printed. Both output forms work from that list, and both turn a
// frequency into a note and cents with BrrNoteOf. A sample without a clear pitch stays in the
// list, marked as unpitched, while an unused slot is left out.
static const char kNotesHelp[] =
    "Usage: tarnsamples notes ROM [SLOT] [--json]\n"
    "Shows the note that each used slot (or SLOT alone) plays at pitch 1000, one stored\n"
    "sample per output sample: the fundamental of its sustained part, detected on what the\n"
    "console plays (its loop played on), as a note (C4 is MIDI note 60, A4 440 Hz), the\n"
    "cents from that note and the frequency. Drums, noise and most cymbals have no clear\n"
    "pitch and show as unpitched. At pitch P the slot plays that frequency x P / 1000h.\n"
    "  --json   the same as a list of objects, one a line: {\"slot\", \"pitched\": true,\n"
    "           \"note\", \"cents\", \"hz\"} or {\"slot\", \"pitched\": false}.\n";

// The frequency in pitch is read only when pitch.pitched is true; both printers test that first.
struct SlotNote {
    int slot;
    BrrPitch pitch;
};

// Rounds to one decimal, halves away from zero, so that JSON numbers are as short as the text
// report's: 12.25 becomes 122.5, then 123, then 12.3.
static double Tenth(double v) { return std::round(v * 10) / 10; }

static int PrintText(const std::vector<SlotNote>& notes)
{
    printf("Slot  Note  Cents   Hz\n");
    for (const SlotNote& n : notes) {
        if (!n.pitch.pitched) {
            printf("%.2X    unpitched\n", n.slot);
            continue;
        }
        BrrNote note = BrrNoteOf(n.pitch.hz);
        // The plus in the format shows the sign on sharp notes too, so +3.0 and -3.0 are told
        // apart at a glance.
        printf("%.2X    %-5s %+6.1f  %.1f\n", n.slot, BrrNoteName(note.midi).c_str(), note.cents,
               n.pitch.hz);
    }
    return kCliDone;
}

static Json ToJson(const std::vector<SlotNote>& notes)
{
    Json list = Json::array();
    for (const SlotNote& n : notes) {
        char slot[4];
        snprintf(slot, sizeof slot, "%.2X", n.slot);
        Json j;
        j["slot"] = slot;
        j["pitched"] = n.pitch.pitched;
        // For an unpitched slot the keys note, cents and hz are left out, not set to null, so a
        // reader must test pitched first.
        if (n.pitch.pitched) {
            BrrNote note = BrrNoteOf(n.pitch.hz);
            j["note"] = BrrNoteName(note.midi);
            j["cents"] = Tenth(note.cents);
            j["hz"] = Tenth(n.pitch.hz);
        }
        list.push_back(j);
    }
    return list;
}

int CmdNotes(int argc, char** argv)
{
    Args a;
    a.command = "notes";
    a.helpText = kNotesHelp;
    if (Verdict v = ParseArgs(argc, argv, kOptJson, a); !v) return Report(v);
    if (a.help) return Help(a);
    if (a.pos.empty() || a.pos.size() > 2) return Report(Usage(a, "notes takes a ROM and a SLOT or none"));
    // Slot 0 is a real slot, so -1 stands for all slots.
    int only = -1;
    if (a.pos.size() == 2)
        if (Verdict v = SlotArg(a, a.pos[1], &only); !v) return Report(v);
    if (Verdict v = OpenBank(a.pos[0], false); !v) return Report(v);
    std::vector<SlotNote> notes;
    for (int slot = 0; slot < kBankSlots; slot++) {
        if (only >= 0 && slot != only) continue;
        SlotNote n{slot, BrrPitch()};
        // False means that the slot is unused. That is an error only when the user asked for this
        // slot; in a full listing it is skipped.
        if (!BankSlotPitch(slot, n.pitch)) {
            if (only >= 0)
                return Report(Failed(kCliFailed, "Slot %.2X is unused; it plays no note.", slot));
            continue;
        }
        notes.push_back(n);
    }
    // A bank with no used slot is no error: the text is then the heading alone and the JSON list
    // is empty.
    return a.json ? PrintJsonList(ToJson(notes)) : PrintText(notes);
}
