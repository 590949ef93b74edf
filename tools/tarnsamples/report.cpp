// report.cpp - what tarnsamples prints beside its results: the error and warning lines on stderr,
// and its JSON documents on stdout.
#include <cstdio>
#include <iterator>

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

// The value on one line: ", " between members and items, ": " after keys.
static std::string OneLine(const Json& v)
{
    std::string t;
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it)
            t += (t.empty() ? "" : ", ") + Json(it.key()).dump() + ": " + OneLine(it.value());
        return "{" + t + "}";
    }
    if (v.is_array()) {
        for (const Json& item : v) t += (t.empty() ? "" : ", ") + OneLine(item);
        return "[" + t + "]";
    }
    return v.dump();
}

// True for a list whose items are objects: it is written one item a line.
static bool ListOfObjects(const Json& v)
{
    return v.is_array() && !v.empty() && v.front().is_object();
}

int PrintJson(const Json& doc)
{
    // Each member of the document on a line of its own, and each item of a list of objects.
    std::string text = "{\n";
    for (auto it = doc.begin(); it != doc.end(); ++it) {
        text += "  " + Json(it.key()).dump() + ": ";
        if (ListOfObjects(it.value())) {
            std::string items;
            for (const Json& item : it.value())
                items += (items.empty() ? "    " : ",\n    ") + OneLine(item);
            text += "[\n" + items + "\n  ]";
        } else {
            text += OneLine(it.value());
        }
        text += std::next(it) == doc.end() ? "\n" : ",\n";
    }
    text += "}\n";
    fputs(text.c_str(), stdout);
    return kCliDone;
}

int PrintJsonList(const Json& list)
{
    std::string text = "[\n";
    for (size_t i = 0; i < list.size(); i++)
        text += "  " + OneLine(list[i]) + (i + 1 < list.size() ? ",\n" : "\n");
    text += "]\n";
    fputs(text.c_str(), stdout);
    return kCliDone;
}
