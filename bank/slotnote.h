// slotnote.h - the note a stored slot plays at pitch 1000h, and a tuning to it for an insertion.
#pragma once
#include "brr/pipeline.h"
#include "brr/pitch.h"
#include "common/verdict.h"

// The fundamental of slot's sample at pitch 1000h, detected on what the console plays (its loop
// from the directory's loop address). False when the slot is unused or its data lies outside
// audio RAM.
bool BankSlotPitch(int slot, BrrPitch& out);

// Sets req's tuning to what slot plays now: the same fundamental at pitch 1000h, so that the
// new sample plays the same note as slot's at every pitch. Refused (kVerdictRefused) when the
// slot is unused or its sample has no clear pitch.
Verdict BankTuneTo(int slot, EncodeRequest& req);
