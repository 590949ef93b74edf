// manifest.h - the bank manifest, a TOML file: the bank's place, and what each slot it names
// holds (a .wav to encode or a .brr stream, with the insert options; empty; or another slot's).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/verdict.h"

// An insert option as the command line gives it: --name VALUE, or --name alone for a switch.
struct ManifestOption {
    std::string name;   // without the dashes: "loop", "loop-range", ...
    std::string value;  // the value as the command line would spell it; empty for a switch
    int line = 0;
};

// What an entry puts in its slot.
enum ManifestKind {
    kManifestFile,    // the sample of a .wav or .brr file
    kManifestEmpty,   // nothing: what the slot holds is deleted
    kManifestSameAs,  // the sample of another slot, sharing its start
};

struct ManifestEntry {
    int line = 0;  // the line of its [[sample]] header
    int slot = -1;
    ManifestKind kind = kManifestFile;
    std::string file;   // as the manifest writes it
    std::string path;   // the file to read: a relative name starts from the manifest's folder
    bool brr = false;   // a .brr stream, stored as it is; else a .wav file, encoded
    int sameAs = -1;    // kManifestSameAs: the slot whose start it shares
    std::vector<ManifestOption> options;  // sorted by name
    std::string comment;  // a comment line that ManifestText writes before the entry
};

struct Manifest {
    std::string name;       // the manifest as messages call it
    bool hasBank = false;   // a [bank] offset is given
    std::string bankText;   // its hexadecimal digits as written
    int32_t bankOffset = 0; // their value
    int bankLine = 0;
    std::vector<ManifestEntry> entries;  // in the manifest's order
};

// Parses manifest text; name is the manifest as the messages call it, dir the folder that
// relative file names start from ("" for the current one). checkFiles: refuse names that
// cannot be opened. Done with m filled; else refused with "NAME:LINE: what is wrong" for the
// first fault (unknown key, wrong type, duplicate slot, missing file, TOML syntax, ...).
Verdict ManifestParse(const std::string& text, const std::string& name, const std::string& dir,
                      bool checkFiles, Manifest& m);

// The largest manifest read: one that names all 64 slots with every option takes a few KiB.
constexpr size_t kManifestLimit = size_t(1) << 20;

// Reads the manifest file at path (a regular file of at most kManifestLimit bytes) and parses
// it, relative names starting from its folder.
Verdict ManifestRead(const char* path, Manifest& m);

// The manifest's text for m: [bank] and one [[sample]] per entry in m's order. Entries with
// a file write its name as it is; their options are written as integers where the value is
// decimal, as true for a switch, and as strings otherwise.
std::string ManifestText(const Manifest& m, const std::string& comment);
