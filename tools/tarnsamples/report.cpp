// report.cpp - what tarnsamples prints beside its results: the error and warning lines on stderr,
// and its JSON documents on stdout.
#include <cstdio>

#include "tools/tarnsamples/cli.h"
#include "tools/tarnsamples/json.h"

int Report(const Verdict& v)
{
    if (!v) fprintf(stderr, "Error: %s\n", v.message.c_str());
    return v.code;
}

void Warn(const std::string& text) { fprintf(stderr, "Warning: %s\n", text.c_str()); }

// Length of the valid UTF-8 sequence at p (1-4), or 0 when the bytes there are not one.
static size_t Utf8Length(const unsigned char* p)
{
    unsigned c = p[0];
    size_t n;
    unsigned min;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) { n = 2; min = 0x80; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; min = 0x800; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; min = 0x10000; }
    else return 0;
    unsigned cp = c & (0x3F >> (n - 1));
    for (size_t i = 1; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

std::string JsonText(const char* text)
{
    std::string s;
    const unsigned char* p = (const unsigned char*)text;
    while (*p) {
        if (size_t n = Utf8Length(p)) {
            s.append((const char*)p, n);
            p += n;
        } else {
            // The Latin-1 character of the byte's value, in UTF-8.
            s += char(0xC0 | (*p >> 6));
            s += char(0x80 | (*p & 0x3F));
            p++;
        }
    }
    return s;
}

int PrintJson(const Json& doc)
{
    std::string text = doc.dump(2) + "\n";
    fputs(text.c_str(), stdout);
    return kCliDone;
}
