// text.cpp - tarnsamples' parsing of slots and numbers, its JSON strings and its error lines.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bank/rules.h"
#include "common/out.h"
#include "platform/platform.h"
#include "tools/tarnsamples/cli.h"

// Shared by CliError and CliWarning; while empty it adds nothing, so neither has to test for it.
static char context[160];  // put before every error text while it is set

void CliErrorContext(const char* prefix)
{
    // A null prefix clears the context, and one longer than 159 characters is cut.
    snprintf(context, sizeof context, "%s", prefix ? prefix : "");
}

void CliError(const char* fmt, ...)
{
    size_t n = strlen(context);
    // The prefix goes into out before the arguments are formatted, so no argument may point into
    // out.
    memcpy(out, context, n + 1);
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(out + n, OUT_SIZE - n, fmt, ap);
    va_end(ap);
    // Through the same seam as the core's boxes, so every refusal reads alike.
    PlatMessageBox(nullptr, out, "Error", PLAT_MB_ICONERROR);
}

void CliWarning(const char* fmt, ...)
{
    // A local buffer leaves the text in out untouched, unlike CliError.
    char text[OUT_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    fprintf(stderr, "Warning: %s%s\n", context, text);
}

bool CliParseSlot(const char* text, int* slot)
{
    size_t n = strlen(text);
    if (n == 0 || n > 2 || CheckHexValid(text)) return false;
    int32_t v = RuleHexValue(text);
    // Two hex digits reach FF, but slots end at 3F: "3F" gives 63, "40" is refused.
    if (v > 0x3F) return false;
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
        // Checking after each digit keeps v within 32 bits before the next multiplication, so a
        // long digit string cannot overflow it.
        if (v > max) return false;
    }
    *value = uint32_t(v);
    return true;
}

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
    // Keeps the lead byte's payload bits: E2 82 AC starts with 2, then grows to 0x82 and 0x20AC.
    unsigned cp = c & (0x3F >> (n - 1));
    for (size_t i = 1; i < n; i++) {
        // The terminating zero fails this test too, so a sequence cut short never reads past the
        // string.
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 gives 0, below 0x800), surrogates and values past the
    // Unicode range.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

std::string CliJsonString(const char* text)
{
    std::string s = "\"";
    const unsigned char* p = (const unsigned char*)text;
    while (*p) {
        unsigned c = *p;
        char esc[8];
        if (c == '"' || c == '\\') {
            s += '\\';
            s += char(c);
            p++;
        } else if (c < 0x20 || c == 0x7F) {
            switch (c) {
            case '\n': s += "\\n"; break;
            case '\r': s += "\\r"; break;
            case '\t': s += "\\t"; break;
            default:
                snprintf(esc, sizeof esc, "\\u%04x", c);
                s += esc;
            }
            p++;
        } else if (size_t n = Utf8Length(p)) {
            s.append((const char*)p, n);
            p += n;
        } else {
            snprintf(esc, sizeof esc, "\\u%04x", c);
            s += esc;
            p++;
        }
    }
    return s + "\"";
}
