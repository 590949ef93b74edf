// slotnote.cpp - the note a stored slot plays at pitch 1000h, and a tuning to it.
#include "bank/slotnote.h"

#include <cstdio>

#include "bank/SPCM.h"
#include "brr/brr.h"
#include "brr/note.h"

// Finds the note a stored slot plays and hands it to an encode request as its tuning.
// BankSlotPitch clears its result, reads the slot's data and loop from the directory and runs the
// detection; BankTuneTo builds on it and changes the request only when a clear pitch was found.
bool BankSlotPitch(int slot, BrrPitch& out)
{
    out = BrrPitch();
    uint16_t start = uint16_t(SPCMFetchStart(slot));
    if (start == 0) return false;
    uint16_t size = 0;
    const uint8_t* data = SPCMGetSampleData(slot, &size);
    if (!data) return false;
    // Drops a partial block at the end: 20 bytes count as 18.
    size_t whole = size / kBrrBlockBytes * kBrrBlockBytes;
    long loopBlock = -1;
    if (BrrFindLoopBlock(data, whole) >= 0) {
        uint16_t loop = uint16_t(SPCMFetchLoop(slot));
        // Bytes to blocks: a loop 18 bytes past the start is block 2. An address below the start
        // would wrap, so it counts as block 0.
        loopBlock = loop >= start ? long((loop - start) / kBrrBlockBytes) : 0;
    }
    out = BrrDetectStreamPitch(data, whole, loopBlock);
    return true;
}

Verdict BankTuneTo(int slot, EncodeRequest& req)
{
    BrrPitch p;
    // Tested before p.pitched, since an unused slot also leaves p cleared and would get the wrong
    // message.
    if (!BankSlotPitch(slot, p))
        return Failed(kVerdictRefused, "Slot %.2X is unused; it plays no note to tune to.", slot);
    if (!p.pitched)
        return Failed(kVerdictRefused,
                      "The sample in slot %.2X has no clear pitch, so nothing can be tuned to it; "
                      "give the note with --tune NOTE@PITCH instead.", slot);
    BrrNote n = BrrNoteOf(p.hz);
    char what[96];
    snprintf(what, sizeof what, "slot %.2X's note at pitch 1000, %s %+.1f cents", slot,
             BrrNoteName(n.midi).c_str(), n.cents);
    req.tuneHz = p.hz;
    req.tunePitch = kBrrPitchUnity;
    req.tuneWhat = what;
    return Done();
}
