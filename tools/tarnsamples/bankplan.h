// bankplan.h - the loaded bank as whole samples and back: each used slot's stored stream in
// the order its bytes lie, and the plan that makes the bank what a manifest's entries say.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "brr/pitch.h"
#include "brr/resample.h"
#include "tools/tarnsamples/manifest.h"

// A used slot's sample as the loaded bank holds it.
struct StoredSample {
    int slot = -1;
    uint16_t start = 0, loop = 0;
    // The stream: the slot's extent up to and including its first END block, or the extent's
    // whole blocks when none has END. Bytes behind it up to the next start are never played.
    std::vector<uint8_t> bytes;
    bool loops = false;  // the stream's last block has END and LOOP
    int sharesWith = -1; // the slot listed before it whose start it shares, else -1
};

// Every used slot of the loaded bank, in the order of its start (slots that share a start by
// their numbers, the later ones naming the first in sharesWith).
std::vector<StoredSample> BankSamples();

// The sample that a file entry stores.
struct EntrySample {
    std::vector<uint8_t> bytes;
    uint32_t loopOffset = 0;  // bytes from the start to the loop block
    bool encoded = false;     // encoded from a WAV file, with the root of its recording:
    BrrRoot root;
    unsigned rootPitch = 0;   // the DSP pitch that plays the root's note in tune (0: none)
};

// What the plan does to a slot that the manifest names.
enum PlanAction {
    kPlanKept,      // it already holds the bytes and loop the entry gives: left as it is
    kPlanInserted,  // an unused slot receives its sample at the end of the used data
    kPlanReplaced,  // the old sample is deleted and the new one goes to the end
    kPlanDeleted,   // an empty entry: the sample it held is deleted
    kPlanEmpty,     // an empty entry for a slot that is already unused
    kPlanShared,    // it is pointed at the start of another slot
};
const char* PlanActionName(PlanAction a);

struct PlanRow {
    int slot = -1;
    int line = 0;        // the entry's line in the manifest
    PlanAction action = kPlanKept;
    size_t size = 0;     // bytes of the sample it holds afterwards, or that a deletion frees
    long freeAfter = 0;  // the free space once this row and the ones above it are done
};

struct BankPlan {
    std::vector<PlanRow> rows;  // in the manifest's order
    long freeAfter = 0;         // the free space at the end; below 0: it does not fit
    bool changes = false;       // some row is neither kept nor already empty
};

// Plans the manifest's entries on the loaded bank; samples[i] is what entries[i] stores when
// it names a file. Refused when an entry shares the start of a slot that will be unused.
Verdict PlanBank(const Manifest& m, const std::vector<EntrySample>& samples, BankPlan& plan);

// Carries out a plan that fits on the loaded bank: deletions first, in the manifest's order
// (a slot whose start another still uses gives up its entry alone), then the samples in the
// manifest's order at the end of the used data, then the shared starts. 0 done, 1 refused
// (a step the core refused; the bank may then be part-way, so it must not be stored).
int ApplyPlan(const Manifest& m, const std::vector<EntrySample>& samples, const BankPlan& plan);

// A recording that asks to fit into the space the other entries leave: its length and loop
// in its own samples, and its own rate.
struct FitRecording {
    size_t count = 0;
    BrrLoop loop;
    double rate = 0;
};

// The fraction of its own rate at which each recording of a shared fit is stored, in steps.
constexpr unsigned kFitShareSteps = 10000;

// The rate, in whole Hz, of a recording at the fraction step / kFitShareSteps of its own.
uint32_t FitShareRate(const FitRecording& r, unsigned step);

// The highest step at which the recordings, each at that same fraction of its own rate, take
// at most room bytes together, as their plans predict. No recording goes below
// kBrrFitFloorRate (nor below its own rate, when that is lower). Returns the step with their
// bytes in *bytes; 0 when none fits, with *bytes what the lowest step would need.
unsigned FitShare(const std::vector<FitRecording>& recs, size_t room, size_t* bytes);
