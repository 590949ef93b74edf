// cmd_export.cpp - tarnsamples export ROM SLOT OUT | --all DIR: writes a stored sample as raw
// BRR or as the WAV the preview plays, or every sample and a manifest that names them.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bank/SPCM.h"
#include "bank/rules.h"
#include "bank/slotnote.h"
#include "brr/note.h"
#include "brr/brr.h"
#include "brr/wav.h"
#include "tools/tarnsamples/bankplan.h"
#include "tools/tarnsamples/cli.h"
#include "tools/tarnsamples/commands.h"
#include "tools/tarnsamples/manifest.h"

static const char kExportHelp[] =
    "Usage: tarnsamples export ROM SLOT OUT [--pitch P | --raw] [--force]\n"
    "       tarnsamples export ROM --all DIR [--pitch P] [--force]\n"
    "Writes the sample stored in SLOT to OUT: as a BRR file when OUT ends in .brr, its\n"
    "stream behind the 2-byte loop offset when it loops (the file that insert and apply\n"
    "store as it is), or as the sound the window's preview plays when OUT ends in .wav\n"
    "(16-bit mono, 32,000 Hz).\n"
    "  --pitch P   the pitch of the WAV rendering, hexadecimal 0 to 3FFF (default 1000,\n"
    "              one BRR sample per output sample).\n"
    "  --raw       write the .brr as the bare stream, with no loop offset before it, as\n"
    "              the bank holds it (the form snesbrr -d decodes).\n"
    "  --all DIR   write every used slot NN as DIR/NN.brr (as a single slot's .brr is\n"
    "              written) and DIR/NN.wav, and DIR/bank.toml, a manifest naming every\n"
    "              slot: the used ones in the order their bytes lie in the bank, slots that\n"
    "              share a start as same-as, the unused ones as empty, each used one\n"
    "              after a comment with the note it plays at pitch 1000. 'tarnsamples\n"
    "              apply' builds the same bank from it. DIR is made if needed.\n"
    "  --force     overwrite files that are already there (refused otherwise). A link in\n"
    "              the place of an output is replaced by the file; the file it names is\n"
    "              never written.\n";

// The rendering of a BRR stream at pitch, as the window's preview plays it, as WAV bytes.
static std::vector<uint8_t> RenderedWav(const uint8_t* data, size_t size, uint16_t pitch,
                                        size_t* samples)
{
    std::vector<int16_t> pcm = BrrPreview(data, size / kBrrBlockBytes * kBrrBlockBytes, pitch);
    *samples = pcm.size();
    return WavWrite(pcm.data(), pcm.size(), kBrrOutputRate);
}

// The comment on a slot's entry: the note its sample plays at pitch 1000.
static std::string NoteComment(int slot)
{
    BrrPitch p;
    if (!BankSlotPitch(slot, p)) return "";
    if (!p.pitched) return "At pitch 1000: no clear pitch";
    BrrNote n = BrrNoteOf(p.hz);
    char text[96];
    snprintf(text, sizeof text, "At pitch 1000: %s %+.1f cents (%.1f Hz)", BrrNoteName(n.midi).c_str(),
             n.cents, p.hz);
    return text;
}

// The manifest that names every slot of the bank: the unused slots first, as empty (their
// deletions free space before any sample is stored), then the samples in the order of
// their bytes. names receives every file that the export writes.
static Manifest ManifestOf(const std::vector<StoredSample>& samples,
                           std::vector<std::string>& names)
{
    Manifest m;
    m.hasBank = true;
    char text[64];
    snprintf(text, sizeof text, "%X", unsigned(SPCMBankOffset()));
    m.bankText = text;
    m.bankOffset = int32_t(SPCMBankOffset());
    bool used[kBankSlots] = {};
    for (const StoredSample& s : samples) used[s.slot] = true;
    for (int i = 0; i < kBankSlots; i++)
        if (!used[i]) {
            ManifestEntry e;
            e.slot = i;
            e.kind = kManifestEmpty;
            m.entries.push_back(e);
        }
    names = {"bank.toml"};
    for (const StoredSample& s : samples) {
        ManifestEntry e;
        e.slot = s.slot;
        snprintf(text, sizeof text, "%.2X.brr", s.slot);
        names.push_back(text);
        if (s.sharesWith >= 0) {
            e.kind = kManifestSameAs;
            e.sameAs = s.sharesWith;
        } else {
            e.file = text;
            e.brr = true;
        }
        snprintf(text, sizeof text, "%.2X.wav", s.slot);
        names.push_back(text);
        e.comment = NoteComment(s.slot);
        m.entries.push_back(e);
    }
    return m;
}

// True when something is at path: a file, a folder, or a link, even one that names nothing.
static bool Taken(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(path), ec));
}

// Makes the folder base, and refuses when a file of names is the ROM or, unless force, is
// already there.
static Verdict ReadyFolder(const std::string& base, const std::vector<std::string>& names,
                           bool force)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(base), ec);
    if (!std::filesystem::is_directory(std::filesystem::path(base), ec))
        return Failed(kCliFailed, "Cannot make the folder %s", base.c_str());
    for (const std::string& n : names) {
        std::string p = base + "/" + n;
        if (CliIsRomFile(p.c_str()))
            return Failed(kCliFailed, "%s is the ROM itself; export to another folder.", p.c_str());
        if (!force && Taken(p))
            return Failed(kCliFailed, "%s is already there; give --force to overwrite it.", p.c_str());
    }
    return Done();
}

// A stored sample as a .brr file: its stream, behind its loop offset (2 bytes, little-endian,
// in bytes from the start) when it loops, the form in which insert and apply read it back.
static std::vector<uint8_t> BrrFileOf(const StoredSample& s)
{
    size_t head = s.loops ? 2 : 0;
    std::vector<uint8_t> brr(head + s.bytes.size());
    if (s.loops) {
        uint16_t off = uint16_t(s.loop - s.start);
        brr[0] = uint8_t(off);
        brr[1] = uint8_t(off >> 8);
    }
    if (!s.bytes.empty()) memcpy(brr.data() + head, s.bytes.data(), s.bytes.size());
    return brr;
}

// Writes the sample as base/NN.brr (behind its loop offset when it loops) and base/NN.wav.
static Verdict WriteSample(const std::string& base, const StoredSample& s, uint16_t pitch)
{
    std::vector<uint8_t> brr = BrrFileOf(s);
    char name[16];
    snprintf(name, sizeof name, "/%.2X.brr", s.slot);
    if (Verdict v = CliWriteFile((base + name).c_str(), brr.data(), brr.size()); !v) return v;
    size_t count;
    std::vector<uint8_t> wav = RenderedWav(s.bytes.data(), s.bytes.size(), pitch, &count);
    snprintf(name, sizeof name, "/%.2X.wav", s.slot);
    return CliWriteFile((base + name).c_str(), wav.data(), wav.size());
}

// Writes every used slot as DIR/NN.brr and DIR/NN.wav, and DIR/bank.toml naming every slot.
static Verdict ExportAll(const char* rom, const char* dir, uint16_t pitch, bool force)
{
    if (Verdict v = OpenBank(rom, false); !v) return v;
    std::vector<StoredSample> samples = BankSamples();
    std::string base = dir;
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    std::vector<std::string> names;
    Manifest m = ManifestOf(samples, names);
    if (Verdict v = ReadyFolder(base, names, force); !v) return v;
    for (const StoredSample& s : samples)
        if (Verdict v = WriteSample(base, s, pitch); !v) return v;
    std::string comment = std::string("The sample bank of ") + rom +
                          ", as 'tarnsamples export --all' wrote it: the unused slots as\n"
                          "empty, then the used ones in the order their bytes lie in the bank.\n"
                          "'tarnsamples apply ROM bank.toml' builds the same bank from it.";
    std::string toml = ManifestText(m, comment);
    std::string manifest = base + "/bank.toml";
    Verdict v = CliWriteFile(manifest.c_str(), (const uint8_t*)toml.data(), toml.size());
    if (!v) return v;
    printf("Wrote %zu samples and %s (%zu slots unused)\n", samples.size(), manifest.c_str(),
           kBankSlots - samples.size());
    return Done();
}

// Writes the sample of slot to outPath as a .brr file, behind its loop offset when it loops.
static Verdict ExportBrrFile(int slot, const char* outPath)
{
    for (const StoredSample& s : BankSamples()) {
        if (s.slot != slot) continue;
        std::vector<uint8_t> file = BrrFileOf(s);
        if (Verdict v = CliWriteFile(outPath, file.data(), file.size()); !v) return v;
        if (s.loops)
            printf("Wrote %zu bytes of BRR to %s, behind its 2-byte loop offset (%u)\n",
                   s.bytes.size(), outPath, unsigned(uint16_t(s.loop - s.start)));
        else
            printf("Wrote %zu bytes of BRR to %s\n", s.bytes.size(), outPath);
        return Done();
    }
    return Failed(kCliFailed, "Slot %.2X is unused; there is nothing to export.", slot);
}

// Writes the sample of slot to outPath: a .brr file, with raw its bytes alone, or with wav its
// rendering at pitch.
static Verdict ExportSlot(const char* rom, int slot, const char* outPath, bool wav, bool raw,
                          uint16_t pitch, bool force)
{
    if (Verdict v = OpenBank(rom, false); !v) return v;
    if (uint16_t(SPCMFetchStart(slot)) == 0)
        return Failed(kCliFailed, "Slot %.2X is unused; there is nothing to export.", slot);
    uint16_t length = 0;
    const uint8_t* data = SPCMGetSampleData(slot, &length);
    if (!data) return Failed(kCliFailed, "The sample of slot %.2X lies outside audio RAM", slot);
    size_t size = length;
    if (CliIsRomFile(outPath))
        return Failed(kCliFailed, "%s is the ROM itself; export to another file.", outPath);
    if (!force && Taken(outPath))
        return Failed(kCliFailed, "%s is already there; give --force to overwrite it.", outPath);
    if (!wav && !raw) return ExportBrrFile(slot, outPath);
    if (!wav) {
        if (Verdict v = CliWriteFile(outPath, data, size); !v) return v;
        printf("Wrote %zu bytes of BRR to %s\n", size, outPath);
        return Done();
    }
    // As the preview decodes it: the whole 9-byte blocks of the sample.
    if (size / kBrrBlockBytes == 0)
        return Failed(kCliFailed, "The sample of slot %.2X holds no whole 9-byte BRR block", slot);
    size_t count;
    std::vector<uint8_t> file = RenderedWav(data, size, pitch, &count);
    if (Verdict v = CliWriteFile(outPath, file.data(), file.size()); !v) return v;
    printf("Wrote %zu samples at %u Hz, pitch %X, to %s\n", count, kBrrOutputRate,
           unsigned(pitch), outPath);
    return Done();
}

// The usage of a single-slot export: its slot, its output and whether that is a WAV file.
static Verdict ParseSlotExport(const Args& a, int* slot, bool* wav)
{
    if (a.pos.size() != 3) return Usage(a, "export takes a ROM, a SLOT and an OUT file");
    if (Verdict v = SlotArg(a, a.pos[1], slot); !v) return v;
    *wav = HasExtension(a.pos[2], ".wav");
    if (!*wav && !HasExtension(a.pos[2], ".brr")) return Usage(a, "OUT must end in .brr or .wav");
    if (a.pitch && !*wav) return Usage(a, "--pitch is for .wav output only");
    if (a.raw && *wav) return Usage(a, "--raw is for .brr output only");
    return Done();
}

int CmdExport(int argc, char** argv)
{
    Args a;
    a.command = "export";
    a.helpText = kExportHelp;
    if (Verdict v = ParseArgs(argc, argv, kOptPitch | kOptAll | kOptForce | kOptRaw, a); !v)
        return Report(v);
    if (a.help) return Help(a);
    if (a.all && a.pos.size() != 1)
        return Report(Usage(a, "export --all takes a ROM and the DIR after --all"));
    if (a.all && !*a.all) return Report(Usage(a, "--all needs a folder"));
    if (a.all && a.raw) return Report(Usage(a, "--raw is for a single slot only"));
    int slot = -1;
    bool wav = false;
    if (!a.all)
        if (Verdict v = ParseSlotExport(a, &slot, &wav); !v) return Report(v);

    uint16_t pitch = 0x1000;
    if (Verdict v = a.pitch ? RulePitch(a.pitch, &pitch) : Done(); !v) return Report(v);
    if (a.all) return Report(ExportAll(a.pos[0], a.all, pitch, a.force));
    return Report(ExportSlot(a.pos[0], slot, a.pos[2], wav, a.raw, pitch, a.force));
}
