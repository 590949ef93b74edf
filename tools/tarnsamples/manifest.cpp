// manifest.cpp - reads and writes the bank manifest (TOML, read with toml++): [bank] offset and
// the [[sample]] entries, each checked for unknown keys, types, duplicate slots and files.
#include "tools/tarnsamples/manifest.h"

#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// toml++ 3.3.0 asserts (or, optimised by clang, assumes) that a table header starts with a key
// character before it checks it, so "[!]" aborts a debug build where it should give the parse
// error that the check right after the assertion gives. Its internal assertions are off here.
#include <toml++/impl/preprocessor.h>
#undef TOML_ASSERT
#define TOML_ASSERT(expr) static_assert(true)
#undef TOML_ASSERT_ASSUME
#define TOML_ASSERT_ASSUME(expr) static_assert(true)
#include <toml++/toml.h>

#include "bank/rules.h"
#include "platform/platform.h"
#include "tools/tarnsamples/cli.h"

// The insert options an entry may give, by the command line's names. A value is a whole
// number (written as decimal), a number with a fraction (a rate), a text, or a switch (true
// gives it, false leaves it out).
enum : unsigned { kTakesNumber = 1, kTakesText = 2, kTakesSwitch = 4, kTakesFraction = 8 };
struct OptionRule {
    const char* name;
    unsigned takes;
    bool forWav, forBrr;
};
static const OptionRule kOptionRules[] = {
    {"loop", kTakesNumber | kTakesText, true, false},  // an input sample, or "smpl"
    {"loop-end", kTakesNumber, true, false},
    {"loop-range", kTakesNumber, true, false},
    {"rate", kTakesNumber | kTakesFraction, true, false},
    {"fit", kTakesSwitch, true, false},
    {"gauss", kTakesSwitch, true, false},
    {"root", kTakesText, true, false},      // the recording's note, "A4"
    {"tune", kTakesText, true, false},      // "C4@1000"
    {"tune-to", kTakesText, true, false},   // a slot, "05"
    {"loop-block", kTakesNumber, false, true},
};

static const OptionRule* FindOption(const std::string& name)
{
    for (const OptionRule& r : kOptionRules)
        if (name == r.name) return &r;
    return nullptr;
}

// The names an entry of the kind takes, for the messages: "slot, file, ...".
static std::string KeysOf(bool brr)
{
    std::string s = "slot, file, empty, same-as";
    for (const OptionRule& r : kOptionRules)
        if (brr ? r.forBrr : r.forWav) s += std::string(", ") + r.name;
    return s;
}

static int LineOf(const toml::source_region& where) { return int(where.begin.line); }

#ifdef __MINGW32__
#define MANIFEST_FORMAT __attribute__((format(__MINGW_PRINTF_FORMAT, 3, 4)))
#else
#define MANIFEST_FORMAT __attribute__((format(printf, 3, 4)))
#endif

// Collects the first fault as "NAME:LINE: text".
struct Reader {
    std::string name, dir;
    bool checkFiles;
    std::string err;

    bool Fail(int line, const char* fmt, ...) MANIFEST_FORMAT
    {
        char text[600];
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(text, sizeof text, fmt, ap);
        va_end(ap);
        char where[32];
        snprintf(where, sizeof where, ":%d: ", line);
        err = name + where + text;
        return false;
    }
};

static bool EndsWith(const std::string& s, const char* ext)
{
    size_t n = strlen(ext);
    if (s.size() <= n) return false;
    for (size_t i = 0; i < n; i++) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != ext[i]) return false;
    }
    return true;
}

static bool IsAbsolute(const std::string& p)
{
    if (!p.empty() && (p[0] == '/' || p[0] == '\\')) return true;
    return p.size() >= 2 && p[1] == ':' &&
           ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'));
}


// A slot written as a text of hexadecimal digits; -1 with a message otherwise.
static int SlotValue(Reader& r, const toml::node& v, const char* key)
{
    int slot;
    const toml::value<std::string>* s = v.as_string();
    if (s && CliParseSlot(s->get().c_str(), &slot)) return slot;
    r.Fail(LineOf(v.source()),
           "%s must be a text of one or two hexadecimal digits, 00 to 3F, such as \"1A\"", key);
    return -1;
}

static bool ReadBank(Reader& r, const toml::node& node, Manifest& m)
{
    const toml::table* t = node.as_table();
    if (!t) return r.Fail(LineOf(node.source()), "bank must be a table: [bank]");
    for (auto&& [key, v] : *t) {
        if (key.str() != "offset")
            return r.Fail(LineOf(key.source()), "unknown key \"%.60s\" in [bank] (it takes offset)",
                          std::string(key.str()).c_str());
        const toml::value<std::string>* s = v.as_string();
        if (!s || s->get().empty() || CheckHexValid(s->get().c_str()))
            return r.Fail(LineOf(v.source()),
                          "offset must be a text of hexadecimal digits, such as \"80200\"");
        m.hasBank = true;
        m.bankText = s->get();
        m.bankOffset = RuleHexValue(s->get().c_str());
        m.bankLine = LineOf(key.source());
    }
    return true;
}

// A number with a fraction as decimal digits, the fewest that read back as the same number:
// 2000.5, never 2.0005e+03.
static std::string FractionText(double v)
{
    char text[64];
    std::to_chars_result end = std::to_chars(text, text + sizeof text - 1, v, std::chars_format::fixed);
    *end.ptr = '\0';
    return text;
}

static bool ReadOption(Reader& r, const std::string& key, const toml::node& v, bool brr,
                       ManifestEntry& e)
{
    const OptionRule* rule = FindOption(key);
    int line = LineOf(v.source());
    if (rule && !(brr ? rule->forBrr : rule->forWav))
        return r.Fail(line, "%s is not an option for a %s file (an entry of one takes %s)",
                      key.c_str(), brr ? ".brr" : ".wav", KeysOf(brr).c_str());
    if (!rule)
        return r.Fail(line, "unknown key \"%.60s\" in [[sample]] (it takes %s)", key.c_str(),
                      KeysOf(brr).c_str());
    ManifestOption o;
    o.name = key;
    o.line = line;
    if (const toml::value<int64_t>* n = v.as_integer(); n && (rule->takes & kTakesNumber)) {
        if (n->get() < 0) return r.Fail(line, "%s must be 0 or more", key.c_str());
        o.value = std::to_string(n->get());
    } else if (const toml::value<double>* d = v.as_floating_point();
               d && (rule->takes & kTakesFraction)) {
        if (!(d->get() >= 0) || d->get() > 1e9) return r.Fail(line, "%s must be 0 or more", key.c_str());
        o.value = FractionText(d->get());
    } else if (const toml::value<std::string>* s = v.as_string(); s && (rule->takes & kTakesText)) {
        if (s->get().empty()) return r.Fail(line, "%s must not be an empty text", key.c_str());
        o.value = s->get();
    } else if (const toml::value<bool>* b = v.as_boolean(); b && (rule->takes & kTakesSwitch)) {
        if (!b->get()) return true;
    } else {
        const char* want = rule->takes & kTakesSwitch   ? "true or false"
                           : rule->takes & kTakesText     ? "a whole number or a text"
                           : rule->takes & kTakesFraction ? "a number"
                                                          : "a whole number";
        return r.Fail(line, "%s must be %s", key.c_str(), want);
    }
    e.options.push_back(o);
    return true;
}

static bool ReadSample(Reader& r, const toml::table& t, int line, ManifestEntry& e)
{
    e.line = line;
    const toml::node* file = t.get("file");
    const toml::node* empty = t.get("empty");
    const toml::node* same = t.get("same-as");
    const toml::node* slot = t.get("slot");
    if (!slot) return r.Fail(line, "a [[sample]] entry needs a slot, such as slot = \"1A\"");
    if ((e.slot = SlotValue(r, *slot, "slot")) < 0) return false;
    if (empty) {
        const toml::value<bool>* b = empty->as_boolean();
        if (!b) return r.Fail(LineOf(empty->source()), "empty must be true or false");
        if (!b->get()) empty = nullptr;
    }
    int given = int(file != nullptr) + int(empty != nullptr) + int(same != nullptr);
    if (given != 1)
        return r.Fail(line, "slot %.2X needs %s of file = \"NAME\", empty = true and same-as = "
                            "\"NN\"",
                      e.slot, given ? "only one" : "one");
    if (file) {
        const toml::value<std::string>* s = file->as_string();
        int at = LineOf(file->source());
        if (!s || s->get().empty()) return r.Fail(at, "file must be a text, the name of a file");
        e.file = s->get();
        e.brr = EndsWith(e.file, ".brr");
        if (!e.brr && !EndsWith(e.file, ".wav"))
            return r.Fail(at, "file \"%.200s\" must end in .wav or .brr", e.file.c_str());
        e.path = IsAbsolute(e.file) || r.dir.empty() ? e.file : r.dir + "/" + e.file;
        // Looked at without reading it, and without waiting on a pipe or a device.
        int readable = r.checkFiles ? PlatCanRead(e.path.c_str()) : PLAT_READ_OK;
        if (readable == PLAT_READ_NOT_REGULAR)
            return r.Fail(at, "file \"%.200s\" is not a regular file (%.200s)", e.file.c_str(),
                          e.path.c_str());
        if (readable != PLAT_READ_OK)
            return r.Fail(at, "file \"%.200s\" cannot be read (%.200s)", e.file.c_str(),
                          e.path.c_str());
    } else if (same) {
        e.kind = kManifestSameAs;
        if ((e.sameAs = SlotValue(r, *same, "same-as")) < 0) return false;
        if (e.sameAs == e.slot)
            return r.Fail(LineOf(same->source()), "slot %.2X cannot share its start with itself",
                          e.slot);
    } else {
        e.kind = kManifestEmpty;
    }
    for (auto&& [key, v] : t) {
        std::string k(key.str());
        if (k == "slot" || k == "file" || k == "empty" || k == "same-as") continue;
        if (e.kind != kManifestFile)
            return r.Fail(LineOf(key.source()), "unknown key \"%.60s\": an entry %s takes only "
                                                "slot and %s",
                          k.c_str(), e.kind == kManifestEmpty ? "for an empty slot" : "that "
                          "shares a start", e.kind == kManifestEmpty ? "empty" : "same-as");
        if (!ReadOption(r, k, v, e.brr, e)) return false;
    }
    return true;
}

static bool ReadSamples(Reader& r, const toml::node& node, Manifest& m)
{
    const toml::array* a = node.as_array();
    if (!a || !a->is_array_of_tables())
        return r.Fail(LineOf(node.source()), "sample must be a list of tables: [[sample]]");
    for (const toml::node& item : *a) {
        ManifestEntry e;
        if (!ReadSample(r, *item.as_table(), LineOf(item.source()), e)) return false;
        for (const ManifestEntry& o : m.entries)
            if (o.slot == e.slot)
                return r.Fail(e.line, "slot %.2X is named twice (first at line %d)", e.slot,
                              o.line);
        m.entries.push_back(e);
    }
    // A shared start must be another entry's own sample, or a slot the manifest leaves alone.
    for (const ManifestEntry& e : m.entries) {
        if (e.kind != kManifestSameAs) continue;
        for (const ManifestEntry& o : m.entries)
            if (o.slot == e.sameAs && o.kind != kManifestFile)
                return r.Fail(e.line, "slot %.2X shares the start of slot %.2X, which has no "
                                      "sample of its own (line %d)",
                              e.slot, o.slot, o.line);
    }
    return true;
}

enum TextPlace { kOut, kComment, kBasic, kLiteral, kMultiBasic, kMultiLiteral };

// The last index of a multi-line text's closing triple at i: up to two more quotes of the
// same kind still belong to the text ("""a""""" ends in two quotes).
static size_t CloseMulti(const std::string& t, size_t i, TextPlace& at)
{
    char q = t[i];
    i += 2;
    for (int extra = 0; extra < 2 && i + 1 < t.size() && t[i + 1] == q; extra++) i++;
    at = kOut;
    return i;
}

// Where the scan for stray bytes stands between texts: expecting a key or a value, and inside
// how many arrays and inline tables (up to 64 deep; deeper text is refused by the parser
// anyway).
struct StrayScan {
    enum { kInArray = 1, kInTable = 2 };
    unsigned char nest[64];
    int depth = 0;
    bool value = false, textIsValue = false;
    // The last character between texts other than blanks; a closed text counts as 'x'. A
    // quote opens a text only where one may begin, after a line break, =, [, {, , or a dot;
    // elsewhere (25"..., +"...) the parser reads on through it as part of a bare value.
    char last = '\n';
    TextPlace at = kOut;
};

// One character c at t[i] outside any text or comment (i moves past an opening triple quote).
static void StepOutside(StrayScan& s, const std::string& t, size_t& i, bool three)
{
    char c = t[i];
    if (c == '#') s.at = kComment;
    else if ((c == '"' || c == '\'') && s.last && strchr("\n=[{,.", s.last)) {
        s.textIsValue = s.value;
        s.at = c == '"' ? (three ? kMultiBasic : kBasic) : (three ? kMultiLiteral : kLiteral);
        if (three) i += 2;
    } else if (c == '=') s.value = true;
    else if (c == '\n' && s.depth == 0) s.value = false;
    else if ((c == '[' || c == '{') && s.value && s.depth < 64) {
        s.nest[s.depth++] = c == '[' ? StrayScan::kInArray : StrayScan::kInTable;
        s.value = c == '[';
    } else if ((c == ']' || c == '}') && s.depth > 0) {
        s.depth--;
        s.value = true;
    } else if (c == ',' && s.depth > 0) s.value = s.nest[s.depth - 1] == StrayScan::kInArray;
    if (c != ' ' && c != '\t') s.last = c;
}

// One character at t[i] inside a text (i moves past what the text's escapes and closing
// quotes take). True when it is a byte outside ASCII that the text may not hold.
static bool StepInText(StrayScan& s, const std::string& t, size_t& i, bool three)
{
    char c = t[i];
    bool wide = (unsigned char)c >= 0x80;
    if (s.at == kBasic || s.at == kMultiBasic) {
        // A """ text skips white space after a line-ending backslash with the same
        // classifier, so it takes ASCII only, as keys do.
        if ((wide || (c == '\\' && i + 1 < t.size() && (unsigned char)t[i + 1] >= 0x80)) &&
            (s.at == kMultiBasic || !s.textIsValue))
            return true;
        if (c == '\\' && i + 1 < t.size() && t[i + 1] != '\n') i++;
        else if (c == '"' && s.at == kBasic) s.at = kOut;
        else if (c == '"' && three) i = CloseMulti(t, i, s.at);
        else if (c == '\n' && s.at == kBasic) s.at = kOut;
        return false;
    }
    if (wide && !s.textIsValue) return true;
    if (s.at == kLiteral && (c == '\'' || c == '\n')) s.at = kOut;
    else if (s.at == kMultiLiteral && c == '\'' && three) i = CloseMulti(t, i, s.at);
    return false;
}

// Finds a byte outside ASCII where the manifest may not hold one: anywhere but in a comment
// or in a text that is a value ("...", '...' or '''...'''; a file name, say). TOML allows
// such characters in bare keys nowhere, and toml++ 3.3.0 classifies them in keys, between
// tokens and in """ texts through tests with unreachable branches, undefined behaviour; so
// they are refused before the parser sees them. Returns the line, or 0 when there is none.
static int LineOfStrayNonAscii(const std::string& t)
{
    StrayScan s;
    int line = 1;
    for (size_t i = 0; i < t.size(); i++) {
        char c = t[i];
        bool three = i + 2 < t.size() && t[i + 1] == c && t[i + 2] == c;
        if (c == '\n') line++;
        TextPlace before = s.at;
        if (s.at == kOut) {
            if ((unsigned char)c >= 0x80) return line;
            StepOutside(s, t, i, three);
        } else if (s.at == kComment) {
            if (c == '\n') {
                s.at = kOut;
                if (s.depth == 0) s.value = false;
            }
        } else if (StepInText(s, t, i, three)) {
            return line;
        }
        if (before != kOut && s.at == kOut) s.last = before == kComment || c == '\n' ? '\n' : 'x';
    }
    return 0;
}

Verdict ManifestParse(const std::string& text, const std::string& name, const std::string& dir,
                      bool checkFiles, Manifest& m)
{
    m = Manifest();
    m.name = name;
    Reader r{name, dir, checkFiles, std::string()};
    // The text is first parsed with every byte outside ASCII as '~', which TOML allows in
    // texts and comments and nowhere else: so the structure is checked without the parser
    // ever classifying such a character, and the real parse below meets them only in texts
    // and comments (and LineOfStrayNonAscii keeps them out of keys and """ texts).
    std::string ascii = text;
    for (char& c : ascii)
        if ((unsigned char)c >= 0x80) c = '~';
    const char* kStray = "a character outside ASCII may stand only in a quoted value, such as "
                         "a file name, or in a comment";
    toml::parse_result shape = toml::parse(std::string_view(ascii), std::string_view(name));
    if (!shape) {
        const toml::source_position& at = shape.error().source().begin;
        size_t i = 0;
        for (unsigned l = 1; l < at.line && i < text.size(); i++)
            if (text[i] == '\n') l++;
        i += at.column ? at.column - 1 : 0;
        if (i < text.size() && (unsigned char)text[i] >= 0x80) r.Fail(int(at.line), "%s", kStray);
        else
            r.Fail(int(at.line), "%.300s", std::string(shape.error().description()).c_str());
        return FailedWith(kVerdictRefused, r.err);
    }
    if (int line = LineOfStrayNonAscii(text)) {
        r.Fail(line, "%s", kStray);
        return FailedWith(kVerdictRefused, r.err);
    }
    toml::parse_result doc = toml::parse(std::string_view(text), std::string_view(name));
    if (!doc) {
        r.Fail(LineOf(doc.error().source()), "%.300s",
               std::string(doc.error().description()).c_str());
        return FailedWith(kVerdictRefused, r.err);
    }
    bool ok = true;
    for (auto&& [key, v] : doc.table()) {
        if (key.str() == "bank") ok = ReadBank(r, v, m);
        else if (key.str() == "sample") ok = ReadSamples(r, v, m);
        else
            ok = r.Fail(LineOf(key.source()), "unknown key \"%.60s\": a manifest holds [bank] "
                                              "and [[sample]] entries",
                        std::string(key.str()).c_str());
        if (!ok) return FailedWith(kVerdictRefused, r.err);
    }
    return Done();
}

Verdict ManifestRead(const char* path, Manifest& m)
{
    std::vector<uint8_t> bytes;
    int r = PlatReadWholeFile(path, bytes, kManifestLimit);
    if (r != PLAT_READ_OK)
        return FailedWith(kVerdictRefused, std::string("Cannot read the manifest ") + path + " (" +
                                               PlatReadProblem(r, kManifestLimit) + ")");
    std::string text(bytes.begin(), bytes.end());
    std::string p = path;
    size_t slash = p.find_last_of("/\\");
    std::string dir = slash == std::string::npos ? "" : slash == 0 ? "/" : p.substr(0, slash);
    return ManifestParse(text, p, dir, true, m);
}

// A TOML basic string: quotes, with backslash, quote and control characters escaped.
static std::string Quoted(const std::string& s)
{
    std::string q = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            q += '\\';
            q += char(c);
        } else if (c < 0x20 || c == 0x7F) {
            char esc[8];
            snprintf(esc, sizeof esc, "\\u%04X", c);
            q += esc;
        } else {
            q += char(c);
        }
    }
    return q + "\"";
}

// True when s is decimal digits as a TOML integer writes them: no leading zero, at most
// 2^63 - 1.
static bool AllDecimal(const std::string& s)
{
    if (s.empty() || s.size() > 19 || (s[0] == '0' && s.size() > 1)) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return s.size() < 19 || s <= "9223372036854775807";
}

// True for a number with a fraction as FractionText writes it (digits, a point, digits), which
// TOML reads as a float.
static bool FractionDecimal(const std::string& s)
{
    size_t point = s.find('.');
    if (point == std::string::npos || point == 0 || point + 1 == s.size()) return false;
    return AllDecimal(s.substr(0, point)) &&
           s.find_first_not_of("0123456789", point + 1) == std::string::npos;
}

std::string ManifestText(const Manifest& m, const std::string& comment)
{
    std::string t;
    size_t from = 0;
    while (from < comment.size()) {
        size_t end = comment.find('\n', from);
        if (end == std::string::npos) end = comment.size();
        t += "# " + comment.substr(from, end - from) + "\n";
        from = end + 1;
    }
    char buf[64];
    if (m.hasBank) {
        snprintf(buf, sizeof buf, "%X", unsigned(m.bankOffset));
        t += "\n[bank]\noffset = " + Quoted(buf) + "\n";
    }
    for (const ManifestEntry& e : m.entries) {
        t += "\n";
        if (!e.comment.empty()) t += "# " + e.comment + "\n";
        snprintf(buf, sizeof buf, "[[sample]]\nslot = \"%.2X\"\n", e.slot);
        t += buf;
        if (e.kind == kManifestEmpty) {
            t += "empty = true\n";
        } else if (e.kind == kManifestSameAs) {
            snprintf(buf, sizeof buf, "same-as = \"%.2X\"\n", e.sameAs);
            t += buf;
        } else {
            t += "file = " + Quoted(e.file) + "\n";
            for (const ManifestOption& o : e.options)
                t += o.name + " = " +
                     (o.value.empty()                                   ? "true"
                      : AllDecimal(o.value) || FractionDecimal(o.value) ? o.value
                                                                        : Quoted(o.value)) +
                     "\n";
        }
    }
    return t;
}
