// args.cpp - tarnsamples' arguments: the options of each command, the usage message, slots
// and decimal numbers.
#include <cstdio>
#include <cstring>

#include "bank/bankfacts.h"
#include "bank/rules.h"
#include "tools/tarnsamples/cli.h"
#include "tools/tarnsamples/insert.h"

// Turns the words of a command line into an Args, and into InsertOptions for an insert, with wrong
// input reported as a usage failure. ParseArgs walks the words once: positionals are collected,
// TakeOption tries the options the command allows, and what is left goes to InsertOption or is
// refused. The stored values are pointers into argv, not copies, and are still plain text. The
// commands turn them into numbers with the slot and decimal parsers below, which leave their
// output untouched on failure.
const char kCliName[] = "tarnsamples";

Verdict Usage(const Args& a, const std::string& problem)
{
    const char* help = a.helpText;
    // Only the synopsis is quoted; a help text without a newline is taken whole.
    const char* end = strchr(help, '\n');
    std::string text = problem + "\n" + std::string(help, end ? size_t(end - help) : strlen(help));
    if (a.command)
        text += std::string("\nTry '") + kCliName + " " + a.command + " --help'.";
    else
        text += std::string("\nTry '") + kCliName + " --help'.";
    return FailedWith(kCliUsage, text);
}

int Help(const Args& a)
{
    fputs(a.helpText, stdout);
    return kCliDone;
}

// Matches "--name", "--name VALUE" and "--name=VALUE".
static bool TakeValue(const char* name, int argc, char** argv, int* i, const char** value,
                      bool* missing)
{
    // The length decides between the forms: behind the name must come '=' or the end of the word.
    // '--allx' thus does not pass for '--all'.
    size_t n = strlen(name);
    const char* a = argv[*i];
    if (strncmp(a, name, n) != 0) return false;
    if (a[n] == '=') {
        *value = a + n + 1;
        return true;
    }
    if (a[n] != '\0') return false;
    // Returns true although there is no value, because the option was recognised; missing lets
    // ParseArgs say that it needs a value instead of calling it unknown.
    if (*i + 1 >= argc) {
        *missing = true;
        return true;
    }
    *value = argv[++*i];
    // The next word is taken whatever it looks like: '--pitch --force' makes '--force' the pitch.
    // Advancing *i keeps the caller's loop from reading it again.
    return true;
}

// An insert option at argv[*i]: --name, --name VALUE or --name=VALUE.
static Verdict InsertOption(const Args& a, int argc, char** argv, int* i, InsertOptions& insert)
{
    const char* arg = argv[*i];
    std::string name = arg + 2;
    const char* value = nullptr;
    size_t eq = name.find('=');
    if (eq != std::string::npos) {
        // Points into argv and not into name, so shortening name on the next line leaves it valid.
        // '--rate=8000' gives name 'rate' and value '8000'.
        value = arg + 2 + eq + 1;
        name.resize(eq);
    } else if (InsertOptionTakesValue(name.c_str()) && *i + 1 < argc) {
        value = argv[++*i];
    }
    // value is still null here when the option had none or was the last word, and InsertOptionSet
    // judges that case.
    if (Verdict v = InsertOptionSet(insert, name.c_str(), value); !v) return Usage(a, v.message);
    return Done();
}

// One option at argv[*i] that the command takes. False when it is none of them.
static bool TakeOption(unsigned allowed, int argc, char** argv, int* i, Args& a, bool* missing)
{
    // The allowed bit is tested before the name, so an option of another command falls through to
    // false. The empty braces are intended: TakeValue has already stored the value.
    const char* s = argv[*i];
    if (!strcmp(s, "--help") || !strcmp(s, "-h")) a.help = true;
    else if ((allowed & kOptJson) && !strcmp(s, "--json")) a.json = true;
    else if ((allowed & kOptForce) && !strcmp(s, "--force")) a.force = true;
    else if ((allowed & kOptDryRun) && !strcmp(s, "--dry-run")) a.dryRun = true;
    else if ((allowed & kOptRaw) && !strcmp(s, "--raw")) a.raw = true;
    else if ((allowed & kOptWait) && !strcmp(s, "--wait")) a.wait = true;
    else if ((allowed & kOptLoopBlock) && TakeValue("--loop-block", argc, argv, i, &a.loopBlock, missing)) {}
    else if ((allowed & kOptAll) && TakeValue("--all", argc, argv, i, &a.all, missing)) {}
    else if ((allowed & kOptPitch) && TakeValue("--pitch", argc, argv, i, &a.pitch, missing)) {}
    else return false;
    return true;
}

Verdict ParseArgs(int argc, char** argv, unsigned allowed, Args& a, InsertOptions* insert)
{
    bool optionsDone = false;
    for (int i = 2; i < argc; i++) {
        const char* s = argv[i];
        // A lone '-' counts as a positional, and after '--' so does everything, which lets a file
        // name begin with a dash.
        if (optionsDone || s[0] != '-' || s[1] == '\0') {
            a.pos.push_back(s);
            continue;
        }
        bool missing = false;
        char problem[160];
        if (!strcmp(s, "--")) {
            optionsDone = true;
        } else if (TakeOption(allowed, argc, argv, &i, a, &missing)) {
        } else if (insert && s[1] == '-') {
            // Reached only for words with two dashes, since InsertOption skips two characters
            // unchecked. Options in allowed were tried first and win over an insert option of the
            // same name.
            if (Verdict v = InsertOption(a, argc, argv, &i, *insert); !v) return v;
        } else {
            snprintf(problem, sizeof problem, "Unknown option for %s: %.60s", a.command, s);
            return Usage(a, problem);
        }
        if (missing) {
            snprintf(problem, sizeof problem, "%.40s needs a value", s);
            return Usage(a, problem);
        }
    }
    return Done();
}

Verdict SlotArg(const Args& a, const char* text, int* slot)
{
    if (CliParseSlot(text, slot)) return Done();
    char problem[96];
    // Two hexadecimal digits name a slot beyond 3F; anything else is no slot number at all.
    if (*text && strlen(text) <= 2 && !CheckHexValid(text))
        snprintf(problem, sizeof problem, "Invalid slot '%s': slots run from 00 to 3F", text);
    else
        snprintf(problem, sizeof problem,
                 "Invalid slot '%.20s': give two hexadecimal digits, 00 to 3F", text);
    return Usage(a, problem);
}

bool CliParseSlot(const char* text, int* slot)
{
    size_t n = strlen(text);
    // CheckHexValid returns nonzero for text that is not hexadecimal. With at most two digits the
    // value cannot exceed FFh; '3F' gives 63 and passes, '40' gives 64 and is refused by the next
    // check.
    if (n == 0 || n > 2 || CheckHexValid(text)) return false;
    int32_t v = RuleHexValue(text);
    if (v >= kBankSlots) return false;
    *slot = int(v);
    return true;
}

bool CliParseDecimal(const char* text, uint32_t max, uint32_t* value)
{
    if (!*text) return false;
    uint64_t v = 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + uint64_t(*p - '0');
        // Checked after each digit, so v is at most max before the next one and the 64-bit sum
        // cannot overflow. With max 255, '300' goes 3, 30, 300 and stops. Leading zeros are
        // accepted.
        if (v > max) return false;
    }
    *value = uint32_t(v);
    return true;
}

bool HasExtension(const char* name, const char* ext)
{
    size_t n = strlen(name), e = strlen(ext);
    // A name that is nothing but the extension, such as '.wav', does not count.
    if (n <= e) return false;
    for (size_t i = 0; i < e; i++) {
        char c = name[n - e + i];
        // Only the name is lowered, so ext must be given in lower case. For 'KICK.WAV' and '.wav'
        // the comparison starts at index 8 - 4 = 4.
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != ext[i]) return false;
    }
    return true;
}
