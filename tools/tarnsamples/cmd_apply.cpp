// cmd_apply.cpp - tarnsamples apply ROM MANIFEST [--dry-run] [--json] [--force]: makes the bank
// what a manifest says, in one atomic replace of the ROM, after printing the plan.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bank/SPCM.h"
#include "bank/brrfile.h"
#include "bank/rules.h"
#include "bank/slotnote.h"
#include "brr/fit.h"
#include "brr/note.h"
#include "files/FileIO.h"
#include "tools/tarnsamples/bankplan.h"
#include "tools/tarnsamples/cli.h"
#include "tools/tarnsamples/commands.h"
#include "tools/tarnsamples/insert.h"
#include "tools/progress.h"
#include "tools/tarnsamples/json.h"
#include "tools/tarnsamples/manifest.h"

static const char kApplyHelp[] =
    "Usage: tarnsamples apply ROM MANIFEST [--dry-run] [--json] [--force] [--wait]\n"
    "Makes the sample bank of ROM what the manifest (TOML) says, in one atomic replace.\n"
    "  [bank] offset = \"80200\"    builds a bank there when the ROM has none\n"
    "  [[sample]]                 one entry per slot; slots not named are left as they are\n"
    "  slot = \"1A\"                hexadecimal, 00 to 3F\n"
    "  file = \"flute.wav\"         a .wav to encode or a .brr to store, relative to MANIFEST\n"
    "  loop = 1200, loop-range = 32    the insert options, by the same names (.wav): loop\n"
    "                             (a number or \"smpl\"), loop-end, loop-range, rate (a\n"
    "                             fraction allowed: 2000.5), fit, gauss, root (\"A4\"), tune\n"
    "                             (\"C4@1000\"), tune-to (\"05\")\n"
    "  loop-block = 4             the loop of a raw .brr stream\n"
    "  empty = true               the slot is emptied: what it holds is deleted\n"
    "  same-as = \"03\"             the slot shares the start of slot 03\n"
    "It first prints the plan: for each entry, kept (the slot holds these bytes already),\n"
    "inserted, replaced, deleted, empty or shared, with the size and the free space after\n"
    "it. Deletions go first, then the new samples at the end of the used data in the\n"
    "manifest's order. Entries with fit = true share the space the others leave, each at\n"
    "the same fraction of its own rate, the highest that fits (in steps of 0.01%); one\n"
    "alone takes the rate insert's --fit would choose for that space. A slot that tune-to\n"
    "names is measured as the ROM holds it before the plan, even when the plan replaces it.\n"
    "After the rows, the plan gives the root of each WAV entry (detected, smpl or given)\n"
    "and the DSP pitch that plays it in tune.\n"
    "A plan that does not fit is refused with the shortfall in bytes (that of the other\n"
    "entries alone first, when they leave no room for those that fit); a plan that changes\n"
    "nothing writes nothing and says so. A fault of the manifest names its line and key.\n"
    "  --dry-run   print the plan and stop; the ROM is not written.\n"
    "  --force     build the [bank] even where its 32,768 bytes are not vacant, as setup.\n"
    "  --json      print the plan as one JSON document: {\"rom\", \"manifest\", \"dry_run\",\n"
    "              \"bank_built\", \"changed\", \"fits\", \"free\", \"rows\": [{\"slot\", \"line\",\n"
    "              \"action\", \"size\", \"free_after\", and for a WAV entry \"root\": {\"note\",\n"
    "              \"cents\", \"hz\", \"source\"} and \"root_pitch\"}, ...], \"fit\": {\"percent\",\n"
    "              \"slots\": [{\"slot\", \"rate\", \"pitch\"}, ...]} when entries fit}.\n"
    "MANIFEST and the files it names must be regular files (not pipes, devices or folders)\n"
    "of at most 1 MiB (MANIFEST, a .brr) and 1 GiB (a WAV).\n"
    CLI_WAIT_HELP;

// "NAME:LINE: ", the place of a manifest's line in messages.
static std::string Where(const Manifest& m, int line)
{
    return m.name + ":" + std::to_string(line) + ": ";
}

// The insert options of an entry, read by insert's own parser, and a raw .brr stream's loop
// block (-1: none). A refusal names the line of the option or of the entry.
static Verdict EntryOptions(const Manifest& m, const ManifestEntry& e, InsertOptions& ins,
                            long* loopBlock)
{
    *loopBlock = -1;
    for (const ManifestOption& o : e.options) {
        uint32_t v = 0;
        if (o.name == "loop-block") {
            if (!CliParseDecimal(o.value.c_str(), 0x7FFFFFFF, &v))
                return Within(Where(m, o.line),
                              Failed(kCliFailed, "loop-block must be at most 2147483647"));
            *loopBlock = long(v);
        } else if (Verdict v = InsertOptionSet(ins, o.name.c_str(),
                                               o.value.empty() ? nullptr : o.value.c_str(), kNamedAsKeys);
                   !v) {
            return Within(Where(m, o.line), FailedWith(kCliFailed, v.message));
        }
    }
    if (Verdict v = InsertOptionsCheck(ins, kNamedAsKeys); !v)
        return Within(Where(m, e.line), FailedWith(kCliFailed, v.message));
    return Done();
}

// Encodes the WAV file of an entry as ins says (fitted into room bytes when it asks to fit);
// its warnings are printed. A refusal names the entry's line.
static Verdict EncodeEntry(const Manifest& m, const ManifestEntry& e, const InsertOptions& ins,
                           size_t room, EntrySample& sample, InsertReport& report)
{
    WavInsertRequest req = InsertRequest(ins, e.path.c_str());
    req.encode.room = room;
    // Entries are encoded before the plan changes anything: a slot tuned to is measured as the
    // ROM holds it, even when the manifest replaces it.
    if (ins.hasTuneTo)
        if (Verdict v = BankTuneTo(ins.tuneTo, req.encode); !v) return Within(Where(m, e.line), v);
    ProgressBegin("Encoding");
    Verdict v = WavInsertEncode(req, sample.bytes, sample.loopOffset, report);
    sample.encoded = v.code == 0;
    sample.root = report.root;
    sample.rootPitch = report.rootPitch;
    InsertEndProgress(req);
    for (const std::string& w : report.warnings) Warn(Where(m, e.line) + w);
    return Within(Where(m, e.line), v);
}

// The sample a file entry stores: its .brr stream checked, or its WAV encoded as its options
// say; warnings are printed. A refusal names the entry's line.
static Verdict EntrySampleOf(const Manifest& m, const ManifestEntry& e, const InsertOptions& ins,
                             long loopBlock, EntrySample& sample)
{
    InsertReport report;
    if (!e.brr) return EncodeEntry(m, e, ins, 0, sample, report);
    std::vector<std::string> warnings;
    Verdict v = BrrFileRead(e.path.c_str(), loopBlock, sample.bytes, sample.loopOffset, warnings,
                            true);
    for (const std::string& w : warnings) Warn(Where(m, e.line) + w);
    return Within(Where(m, e.line), v);
}

// A slot's name as the plan writes it.
static std::string SlotName(int slot)
{
    char text[4];
    snprintf(text, sizeof text, "%.2X", slot);
    return text;
}

// What the entries that ask to fit were given: the fraction of their own rates, and each one's.
struct SharedFit {
    unsigned step = 0;
    std::vector<size_t> entries;    // indices into the manifest's entries
    std::vector<uint32_t> rates;    // the rate each is stored at, in Hz
};

// The one entry that asks to fit takes the highest rate at which it fits room, as insert's
// fit does.
static Verdict FitAlone(const Manifest& m, const std::vector<InsertOptions>& ins,
                        std::vector<EntrySample>& samples, SharedFit& fit, size_t room)
{
    size_t i = fit.entries[0];
    InsertReport report;
    if (Verdict v = EncodeEntry(m, m.entries[i], ins[i], room, samples[i], report); !v) return v;
    fit.rates.push_back(uint32_t(std::lround(report.rate)));
    fit.step = uint32_t(std::lround(report.rate * kFitShareSteps / report.fileRate));
    return Done();
}

// The recordings of the entries that ask to fit, and their slots as a list for messages.
static Verdict FitRecordings(const Manifest& m, const std::vector<InsertOptions>& ins,
                             const SharedFit& fit, std::vector<FitRecording>& recs,
                             std::string& slots)
{
    for (size_t i : fit.entries) {
        const ManifestEntry& e = m.entries[i];
        EncodeSource src;
        FitRecording r;
        // Its warnings are printed when it is encoded.
        if (Verdict v = EncodeRead(InsertRequest(ins[i], e.path.c_str()).encode, src); !v)
            return Within(Where(m, e.line), FailedWith(kCliFailed, v.message));
        r.count = src.samples.size();
        r.rate = src.fileRate;
        r.loop = src.loop;
        if (src.fileRate == 0)
            return Within(Where(m, e.line),
                          Failed(kCliFailed, "The WAV file %s gives no sample rate to resample from",
                                 e.path.c_str()));
        if (r.loop.on && r.loop.start >= r.count)
            return Within(Where(m, e.line),
                          Failed(kCliFailed,
                                 "The loop start %zu lies at or past the end of %s (%zu samples)",
                                 r.loop.start, e.path.c_str(), r.count));
        recs.push_back(r);
        char name[8];
        snprintf(name, sizeof name, "%s%.2X", slots.empty() ? "" : ", ", e.slot);
        slots += name;
    }
    return Done();
}

// Encodes the entries that ask to fit, each at the same fraction of its own rate: the highest
// at which they fit the space that the other entries leave.
static Verdict FitEntries(const Manifest& m, const std::vector<InsertOptions>& ins,
                          std::vector<EntrySample>& samples, SharedFit& fit)
{
    // The space left: the plan with every fitting entry's slot emptied.
    Manifest rest = m;
    for (size_t i : fit.entries) rest.entries[i].kind = kManifestEmpty;
    BankPlan plan;
    if (Verdict v = PlanBank(rest, samples, plan); !v) return v;
    if (plan.freeAfter < 0) {
        std::string slots;
        for (size_t i : fit.entries) slots += (slots.empty() ? "" : ", ") + SlotName(m.entries[i].slot);
        return Failed(kCliFailed,
                      "The plan does not fit: without the entries that fit (slot%s %s), it needs "
                      "%ld bytes more than the bank has free.\nThe ROM is unchanged.",
                      fit.entries.size() > 1 ? "s" : "", slots.c_str(), -plan.freeAfter);
    }
    size_t room = size_t(plan.freeAfter);
    if (fit.entries.size() == 1) return FitAlone(m, ins, samples, fit, room);

    std::vector<FitRecording> recs;
    std::string slots;
    if (Verdict v = FitRecordings(m, ins, fit, recs, slots); !v) return v;
    size_t bytes = 0;
    fit.step = FitShare(recs, room, &bytes);
    if (fit.step == 0)
        return Failed(kCliFailed,
                      "The entries that fit (slots %s) do not fit even at their lowest rates.\n"
                      "Size: %zu bytes\nFree for them: %zu bytes",
                      slots.c_str(), bytes, room);
    for (size_t k = 0; k < fit.entries.size(); k++) {
        size_t i = fit.entries[k];
        InsertOptions at = ins[i];
        at.fit = false;
        uint32_t rate = FitShareRate(recs[k], fit.step);
        at.rate = rate;
        fit.rates.push_back(rate);
        if (Verdict v = EntrySampleOf(m, m.entries[i], at, -1, samples[i]); !v) return v;
    }
    return Done();
}

// Builds the bank that the manifest's [bank] asks for in a ROM that has none, over a place that
// is not vacant only when force. A refusal names the [bank] line.
static Verdict BuildBank(const Manifest& m, const char* rom, bool force)
{
    int32_t offset = 0;
    if (Verdict v = RuleBankOffset(m.bankText.c_str(), FIOGetROMSize(), &offset); !v)
        return Within(Where(m, m.bankLine), v);
    if (Verdict v = OccupiedRefused(offset, force); !v) return Within(Where(m, m.bankLine), v);
    if (SPCMSetupROM(offset) != 1 || !SPCMLoad())
        return Within(Where(m, m.bankLine),
                      Failed(kCliFailed, "The sample bank could not be built at %Xh in %s",
                             unsigned(offset), rom));
    return Done();
}

// Loads the ROM's bank, or builds the one the manifest asks for; *built says which.
static Verdict BankFor(const Manifest& m, const char* rom, const Args& a, bool* built)
{
    if (Verdict v = CliLoadRom(rom, !a.dryRun, a.wait); !v) return v;
    *built = false;
    if (!SPCMCheckPresence()) {
        if (!m.hasBank)
            return Failed(kCliFailed,
                          "%s has no sample bank, and %s gives no [bank] offset to build one at.",
                          rom, m.name.c_str());
        if (Verdict v = BuildBank(m, rom, a.force); !v) return v;
        *built = true;
        return Done();
    }
    if (Verdict v = SPCMLoad(); !v) return v;
    if (m.hasBank && uint32_t(m.bankOffset) != SPCMBankOffset())
        return Within(Where(m, m.bankLine),
                      Failed(kCliFailed,
                             "the manifest puts the bank at %Xh, but the bank of %s lies at %Xh",
                             unsigned(m.bankOffset), rom, unsigned(SPCMBankOffset())));
    return Done();
}

// The sample of every file entry; the entries that ask to fit go last, into the space the
// others leave.
static Verdict EntrySamples(const Manifest& m, std::vector<EntrySample>& samples, SharedFit& fit)
{
    samples.assign(m.entries.size(), EntrySample());
    std::vector<InsertOptions> ins(m.entries.size());
    for (size_t i = 0; i < m.entries.size(); i++) {
        const ManifestEntry& e = m.entries[i];
        if (e.kind != kManifestFile) continue;
        long loopBlock = -1;
        if (Verdict v = EntryOptions(m, e, ins[i], &loopBlock); !v) return v;
        if (ins[i].fit) fit.entries.push_back(i);
        else if (Verdict v = EntrySampleOf(m, e, ins[i], loopBlock, samples[i]); !v) return v;
    }
    if (fit.entries.empty()) return Done();
    return FitEntries(m, ins, samples, fit);
}

// The sample encoded from a WAV file for the entry of slot; null for any other entry.
static const EntrySample* EncodedAt(const Manifest& m, const std::vector<EntrySample>& samples,
                                    int slot)
{
    for (size_t i = 0; i < m.entries.size(); i++)
        if (m.entries[i].slot == slot && m.entries[i].kind == kManifestFile && samples[i].encoded)
            return &samples[i];
    return nullptr;
}

static Json PlanJson(const Manifest& m, const char* rom, const BankPlan& plan, bool built,
                     const SharedFit& fit, bool dryRun, const std::vector<EntrySample>& samples)
{
    Json j;
    j["rom"] = JsonText(rom);
    j["manifest"] = JsonText(m.name.c_str());
    j["dry_run"] = dryRun;
    j["bank_built"] = built;
    j["changed"] = plan.changes || built;
    j["fits"] = plan.freeAfter >= 0;
    j["free"] = plan.freeAfter;
    Json rows = Json::array();
    for (const PlanRow& r : plan.rows) {
        Json row = {{"slot", SlotName(r.slot)}, {"line", r.line},
                    {"action", PlanActionName(r.action)}, {"size", r.size},
                    {"free_after", r.freeAfter}};
        if (const EntrySample* s = EncodedAt(m, samples, r.slot)) {
            row["root"] = RootJson(s->root);
            row["root_pitch"] = s->rootPitch ? Json(s->rootPitch) : Json(nullptr);
        }
        rows.push_back(row);
    }
    j["rows"] = rows;
    if (fit.entries.empty()) return j;
    Json slots = Json::array();
    for (size_t k = 0; k < fit.entries.size(); k++) {
        char pitch[8];
        snprintf(pitch, sizeof pitch, "%X", BrrPitchForRate(double(fit.rates[k])));
        slots.push_back({{"slot", SlotName(m.entries[fit.entries[k]].slot)},
                         {"rate", fit.rates[k]}, {"pitch", pitch}});
    }
    double percent = 100.0 * double(fit.step) / double(kFitShareSteps);
    j["fit"] = {{"percent", std::round(percent * 100) / 100}, {"slots", slots}};
    return j;
}

static void PrintPlan(const Manifest& m, const char* rom, const BankPlan& plan, bool built,
                      const SharedFit& fit, const std::vector<EntrySample>& samples)
{
    printf("Plan for %s from %s:\n", rom, m.name.c_str());
    if (!fit.entries.empty()) {
        printf("Fit: %.2f%% of their own rates:", 100.0 * double(fit.step) / double(kFitShareSteps));
        for (size_t k = 0; k < fit.entries.size(); k++)
            printf("%s %.2X at %u Hz (pitch %X)", k ? "," : "", m.entries[fit.entries[k]].slot,
                   unsigned(fit.rates[k]), BrrPitchForRate(double(fit.rates[k])));
        printf("\n");
    }
    if (built) printf("Bank: built at %Xh\n", unsigned(m.bankOffset));
    printf("Slot  Action    Size   Free after\n");
    for (const PlanRow& r : plan.rows)
        printf("%.2X    %-9s %-6zu %ld\n", r.slot, PlanActionName(r.action), r.size, r.freeAfter);
    printf("Free space: %ld bytes\n", plan.freeAfter);
    for (const PlanRow& r : plan.rows) {
        const EntrySample* s = EncodedAt(m, samples, r.slot);
        if (!s) continue;
        printf("Root of %.2X: %s", r.slot, RootText(s->root).c_str());
        if (s->rootPitch)
            printf("; plays %s in tune at pitch %X", BrrNoteName(BrrNoteOf(s->root.hz).midi).c_str(),
                   s->rootPitch);
        printf("\n");
    }
}

// Carries out a plan that fits and writes the ROM, unless it changes nothing.
static Verdict CarryOut(const Manifest& m, const char* rom, const std::vector<EntrySample>& samples,
                        const BankPlan& plan, bool built, bool json)
{
    if (!plan.changes && !built) {
        if (!json)
            printf("Nothing to change: the bank already is what %s says; %s is unchanged.\n",
                   m.name.c_str(), rom);
        return Done();
    }
    if (ApplyPlan(m, samples, plan))
        return Failed(kCliFailed, "The plan could not be carried out; %s is unchanged.", rom);
    if (uint16_t(SPCMGetFree()) != uint16_t(plan.freeAfter))
        return Failed(kCliFailed,
                      "The bank's free space came out other than planned; %s is unchanged.", rom);
    SPCMStore();
    if (Verdict v = CliReplaceRom(); !v) return v;
    if (!json) printf("Applied: %s holds the bank %s describes.\n", rom, m.name.c_str());
    return Done();
}

// Plans the manifest on the ROM's bank, prints the plan and, unless a dry run, carries it out.
static Verdict Apply(const Args& a, const Manifest& m)
{
    const char* rom = a.pos[0];
    bool built = false;
    if (Verdict v = BankFor(m, rom, a, &built); !v) return v;
    std::vector<EntrySample> samples;
    SharedFit fit;
    if (Verdict v = EntrySamples(m, samples, fit); !v) return v;
    BankPlan plan;
    if (Verdict v = PlanBank(m, samples, plan); !v) return v;
    if (a.json) PrintJson(PlanJson(m, rom, plan, built, fit, a.dryRun, samples));
    else PrintPlan(m, rom, plan, built, fit, samples);
    if (plan.freeAfter < 0)
        return Failed(kCliFailed,
                      "The plan does not fit: it needs %ld bytes more than the bank has free.\n"
                      "The ROM is unchanged.",
                      -plan.freeAfter);
    if (a.dryRun) {
        if (!a.json) printf("Dry run: %s is unchanged.\n", rom);
        return Done();
    }
    return CarryOut(m, rom, samples, plan, built, a.json);
}

int CmdApply(int argc, char** argv)
{
    Args a;
    a.command = "apply";
    a.helpText = kApplyHelp;
    if (Verdict v = ParseArgs(argc, argv, kOptDryRun | kOptJson | kOptForce | kOptWait, a); !v)
        return Report(v);
    if (a.help) return Help(a);
    if (a.pos.size() != 2) return Report(Usage(a, "apply takes a ROM and a MANIFEST"));
    Manifest m;
    if (Verdict v = ManifestRead(a.pos[1], m); !v) return Report(v);
    return Report(Apply(a, m));
}
