// bankplan.cpp - the loaded bank as whole samples (for export) and the plan that makes it what
// a manifest says (for apply), carried out through the core's operations.
#include "tools/tarnsamples/bankplan.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bank/SPCM.h"
#include "brr/block.h"
#include "brr/fit.h"

constexpr int kSlots = kBankSlots;

// The extent of a used slot: its bytes up to the next start or the end of the used data.
static const uint8_t* Extent(int slot, size_t* size)
{
    uint16_t n = 0;
    const uint8_t* p = SPCMGetSampleData(slot, &n);
    *size = p ? n : 0;
    return p;
}

static bool Used(int slot) { return SPCMFetchStart(slot) != 0; }

std::vector<StoredSample> BankSamples()
{
    std::vector<StoredSample> list;
    for (int i = 0; i < kSlots; i++) {
        if (!Used(i)) continue;
        StoredSample s;
        s.slot = i;
        s.start = uint16_t(SPCMFetchStart(i));
        s.loop = uint16_t(SPCMFetchLoop(i));
        uint16_t len = 0;
        if (const uint8_t* p = SPCMGetStream(i, &len)) {
            s.bytes.assign(p, p + len);
            s.loops = len > 0 && BrrBlockEndsLooped(p + len - kBrrBlockBytes);
        }
        list.push_back(s);
    }
    std::stable_sort(list.begin(), list.end(), [](const StoredSample& a, const StoredSample& b) {
        return a.start < b.start;
    });
    for (size_t i = 1; i < list.size(); i++)
        if (list[i].start == list[i - 1].start)
            list[i].sharesWith = list[i - 1].sharesWith >= 0 ? list[i - 1].sharesWith
                                                             : list[i - 1].slot;
    return list;
}

const char* PlanActionName(PlanAction a)
{
    switch (a) {
    case kPlanKept: return "kept";
    case kPlanInserted: return "inserted";
    case kPlanReplaced: return "replaced";
    case kPlanDeleted: return "deleted";
    case kPlanEmpty: return "empty";
    case kPlanShared: return "shared";
    }
    return "?";
}

// True when the used slot holds exactly sample: its stream starts the extent and, when the
// sample loops, the loop lies where the sample's does. The loop address of a stream that ends
// without LOOP is never used by the console, so it is not held against the slot.
static bool Holds(int slot, const EntrySample& sample)
{
    if (!Used(slot)) return false;
    size_t n;
    const uint8_t* p = Extent(slot, &n);
    if (!p || n < sample.bytes.size() || memcmp(p, sample.bytes.data(), sample.bytes.size()) != 0)
        return false;
    size_t size = sample.bytes.size();
    bool loops = size >= kBrrBlockBytes && BrrBlockEndsLooped(&sample.bytes[size - kBrrBlockBytes]);
    return !loops ||
           uint16_t(SPCMFetchLoop(slot)) == uint16_t(SPCMFetchStart(slot) + sample.loopOffset);
}

static int EntryFor(const Manifest& m, int slot)
{
    for (size_t i = 0; i < m.entries.size(); i++)
        if (m.entries[i].slot == slot) return int(i);
    return -1;
}

// The actions, before any free space is counted.
static Verdict Actions(const Manifest& m, const std::vector<EntrySample>& samples,
                       std::vector<PlanAction>& act)
{
    act.assign(m.entries.size(), kPlanKept);
    for (size_t i = 0; i < m.entries.size(); i++) {
        const ManifestEntry& e = m.entries[i];
        if (e.kind == kManifestFile)
            act[i] = Holds(e.slot, samples[i]) ? kPlanKept : Used(e.slot) ? kPlanReplaced
                                                                          : kPlanInserted;
        else if (e.kind == kManifestEmpty)
            act[i] = Used(e.slot) ? kPlanDeleted : kPlanEmpty;
    }
    // A shared start is kept when the slot already shares the start and loop of a slot that
    // stays where it is.
    for (size_t i = 0; i < m.entries.size(); i++) {
        const ManifestEntry& e = m.entries[i];
        if (e.kind != kManifestSameAs) continue;
        int o = EntryFor(m, e.sameAs);
        bool otherStays = o >= 0 ? act[size_t(o)] == kPlanKept : Used(e.sameAs);
        if (o < 0 && !Used(e.sameAs))
            return Failed(kVerdictRefused,
                          "%s:%d: slot %.2X shares the start of slot %.2X, which is unused and "
                          "which the manifest does not name",
                          m.name.c_str(), e.line, e.slot, e.sameAs);
        bool same = Used(e.slot) && SPCMFetchStart(e.slot) == SPCMFetchStart(e.sameAs) &&
                    SPCMFetchLoop(e.slot) == SPCMFetchLoop(e.sameAs);
        act[i] = otherStays && same ? kPlanKept : kPlanShared;
    }
    return Done();
}

// True when the action takes away what the slot holds now.
static bool Removes(PlanAction a, int slot)
{
    return Used(slot) && (a == kPlanReplaced || a == kPlanDeleted || a == kPlanShared);
}

Verdict PlanBank(const Manifest& m, const std::vector<EntrySample>& samples, BankPlan& plan)
{
    plan = BankPlan();
    std::vector<PlanAction> act;
    if (Verdict v = Actions(m, samples, act); !v) return v;
    // The bytes each removal frees, in the order they are carried out: a sample whose start
    // another slot still uses frees nothing until its last user goes.
    bool gone[kSlots] = {};
    long free = long(uint16_t(SPCMGetFree()));
    std::vector<long> freed(m.entries.size(), 0);
    for (size_t i = 0; i < m.entries.size(); i++) {
        int slot = m.entries[i].slot;
        if (!Removes(act[i], slot)) continue;
        gone[slot] = true;
        bool shared = false;
        for (int j = 0; j < kSlots; j++)
            if (!gone[j] && Used(j) && SPCMFetchStart(j) == SPCMFetchStart(slot)) shared = true;
        if (!shared) freed[i] = long(uint16_t(SPCMGetSampleSize(slot)));
    }
    for (size_t i = 0; i < m.entries.size(); i++) {
        const ManifestEntry& e = m.entries[i];
        PlanRow row;
        row.slot = e.slot;
        row.line = e.line;
        row.action = act[i];
        free += freed[i];
        if (act[i] == kPlanInserted || act[i] == kPlanReplaced) {
            row.size = samples[i].bytes.size();
            free -= long(row.size);
        } else if (act[i] == kPlanDeleted) {
            row.size = size_t(freed[i]);
        } else if (act[i] == kPlanKept && e.kind == kManifestFile) {
            row.size = samples[i].bytes.size();
        }
        row.freeAfter = free;
        if (act[i] != kPlanKept && act[i] != kPlanEmpty) plan.changes = true;
        plan.rows.push_back(row);
    }
    plan.freeAfter = free;
    return Done();
}

int ApplyPlan(const Manifest& m, const std::vector<EntrySample>& samples, const BankPlan& plan)
{
    for (size_t i = 0; i < plan.rows.size(); i++) {
        int slot = plan.rows[i].slot;
        if (!Removes(plan.rows[i].action, slot)) continue;
        if (SPCMUnlinkSample(slot) != 0) SPCMDeleteSample(slot);
        if (SPCMFetchStart(slot) != 0) return 1;
    }
    for (size_t i = 0; i < plan.rows.size(); i++) {
        PlanAction a = plan.rows[i].action;
        if (a != kPlanInserted && a != kPlanReplaced) continue;
        const EntrySample& s = samples[i];
        if (SPCMInsertBytes(plan.rows[i].slot, s.bytes.data(), uint32_t(s.bytes.size()),
                            s.loopOffset) != 0)
            return 1;
    }
    for (size_t i = 0; i < plan.rows.size(); i++)
        if (plan.rows[i].action == kPlanShared &&
            SPCMShareSample(plan.rows[i].slot, m.entries[i].sameAs) != 0)
            return 1;
    return 0;
}

uint32_t FitShareRate(const FitRecording& r, unsigned step)
{
    return uint32_t(std::lround(r.rate * double(step) / double(kFitShareSteps)));
}

// The bytes of all recordings at step; SIZE_MAX when one of them is too short to keep any.
static size_t SharedBytes(const std::vector<FitRecording>& recs, unsigned step)
{
    size_t total = 0;
    for (const FitRecording& r : recs) {
        size_t n = BrrPlanBytes(BrrPlanAt(r.count, r.loop, r.rate, double(FitShareRate(r, step))));
        if (n == 0) return SIZE_MAX;
        total += n;
    }
    return total;
}

unsigned FitShare(const std::vector<FitRecording>& recs, size_t room, size_t* bytes)
{
    // The lowest step keeps every recording at or above the floor.
    unsigned lowest = 1;
    for (const FitRecording& r : recs) {
        double floorRate = std::min(kBrrFitFloorRate, r.rate);
        while (lowest < kFitShareSteps && FitShareRate(r, lowest) < floorRate) lowest++;
    }
    for (unsigned step = kFitShareSteps; step >= lowest; step--) {
        *bytes = SharedBytes(recs, step);
        if (*bytes <= room) return step;
    }
    *bytes = SharedBytes(recs, lowest);
    return 0;
}
