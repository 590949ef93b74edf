#!/usr/bin/env python3
"""release.py - the release zip's text files and the zip itself, the same bytes on every run.

  release.py readme README.md VERSION OUT          the user's part of the README as plain text
  release.py third-party TEMPLATE VERSION OUT NAME=VALUE...   THIRD-PARTY.txt from its template
  release.py text IN OUT                           a text file as it is, with CRLF line ends
  release.py zip OUT.zip EPOCH NAME=PATH...        the zip: entries in the order given

Every text file is ASCII with CRLF line ends. Every zip entry is dated EPOCH (seconds since
1970, taken as UTC) and has fixed attributes, so the zip depends on the files' bytes alone.
"""
import re
import sys
import textwrap
import time
import zipfile

WIDTH = 78

# The README's sections for users of the programs, in the order they appear in README.txt;
# the rest (building, testing, the source's layout) is for those who work on the source.
USER_SECTIONS = [
    "On Windows",
    "Using the window",
    "The command line: tarnsamples",
    "The codec: snesbrr",
]


def fail(why):
    sys.exit("release.py: " + why)


def inline(text):
    """Markdown's inline marks taken away: code, bold, links."""
    text = re.sub(r"\*\*(.+?)\*\*", r"\1", text)
    text = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", text)
    text = text.replace("`", "")
    return text.replace("\u00d7", "x")


def wrap(text, first, rest):
    return textwrap.wrap(inline(text), WIDTH, initial_indent=first, subsequent_indent=rest,
                         break_long_words=False, break_on_hyphens=False) or [first.rstrip()]


def sections(markdown):
    """The README as (heading, level, lines) in order; the title's section has level 1."""
    out = []
    for line in markdown.splitlines():
        m = re.match(r"^(#+) (.*)$", line)
        if m and not (out and out[-1][3]):
            out.append([m.group(2), len(m.group(1)), [], False])
            continue
        if not out:
            fail("the README does not begin with a heading")
        if line.startswith("```"):
            out[-1][3] = not out[-1][3]  # inside a code block no line is a heading
        out[-1][2].append(line)
    return [(h, level, lines) for h, level, lines, _ in out]


def plain(lines):
    """One section's Markdown as plain text lines."""
    result, para, indent, code = [], [], None, False

    def flush():
        nonlocal para, indent
        if para:
            first, rest = indent if indent else ("", "")
            result.extend(wrap(" ".join(para), first, rest))
            result.append("")
        para, indent = [], None

    for line in lines:
        if line.startswith("```"):
            flush()
            code = not code
            if not code:
                result.append("")
            continue
        if code:
            result.append(("    " + line).rstrip())
            continue
        if not line.strip():
            flush()
            continue
        if line.startswith("!["):
            continue  # a picture; the text says the same
        m = re.match(r"^(\s*)(\d+\.|[-*]) (.*)$", line)
        if m:
            flush()
            lead = m.group(1) + m.group(2) + " "
            indent = (lead, " " * len(lead))
            para = [m.group(3)]
            continue
        if not para and line.startswith("   "):
            # A further paragraph of a list item.
            pad = " " * (len(line) - len(line.lstrip()))
            indent = (pad, pad)
        para.append(line.strip())
    flush()
    return result


def readme(path, version):
    parts = sections(open(path, encoding="utf-8").read())
    title, _, intro = parts[0]
    found = {h: lines for h, level, lines in parts if level == 2}
    head = f"{title} {version}"
    text = [head, "=" * len(head), ""] + plain(intro)
    for name in USER_SECTIONS:
        if name not in found:
            fail(f"the README has no section \"{name}\"")
        text += [name, "-" * len(name), ""] + plain(found[name])
    text += ["License: MIT (LICENSE.txt). The libraries linked into the programs and their",
             "licenses: THIRD-PARTY.txt.", ""]
    while len(text) > 1 and text[-1] == "" and text[-2] == "":
        text.pop()
    return "\n".join(text)


def third_party(path, version, values):
    text = open(path, encoding="utf-8").read().replace("@VERSION@", version)
    for name, value in values.items():
        if name.startswith("file:"):
            key = "@" + name[5:] + "@"
            value = open(value, encoding="utf-8").read().rstrip("\n")
        else:
            key = "@" + name + "@"
        if key not in text:
            fail(f"THIRD-PARTY template has no {key}")
        text = text.replace(key, value)
    left = re.findall(r"@[A-Za-z0-9._-]+@", text)
    if left:
        fail("THIRD-PARTY template: nothing given for " + ", ".join(sorted(set(left))))
    return text


def write_text(path, text):
    if not text.isascii():
        bad = sorted({c for c in text if ord(c) > 127})
        fail(f"{path}: characters outside ASCII: {' '.join(bad)}")
    lines = text.replace("\r\n", "\n").split("\n")
    body = "\r\n".join(line.rstrip() for line in lines)
    if not body.endswith("\r\n"):
        body += "\r\n"
    with open(path, "wb") as f:
        f.write(body.encode("ascii"))


def write_zip(out, epoch, entries):
    # A zip entry's time is local time with two-second steps from 1980 on.
    t = time.gmtime(max(epoch, 315532800))
    stamp = (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec - t.tm_sec % 2)
    with zipfile.ZipFile(out, "w") as z:
        for name, path in entries:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3  # Unix, so that the mode below is what the attributes mean
            mode = 0o755 if name.lower().endswith(".exe") else 0o644
            info.external_attr = (0o100000 | mode) << 16
            with open(path, "rb") as f:
                z.writestr(info, f.read(), compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)


def pairs(args):
    result = []
    for a in args:
        if "=" not in a:
            fail(f"not NAME=VALUE: {a}")
        result.append(tuple(a.split("=", 1)))
    return result


def main(argv):
    if len(argv) >= 5 and argv[1] == "readme":
        write_text(argv[4], readme(argv[2], argv[3]))
    elif len(argv) >= 5 and argv[1] == "third-party":
        write_text(argv[4], third_party(argv[2], argv[3], dict(pairs(argv[5:]))))
    elif len(argv) == 4 and argv[1] == "text":
        write_text(argv[3], open(argv[2], encoding="utf-8").read())
    elif len(argv) >= 4 and argv[1] == "zip":
        write_zip(argv[2], int(argv[3]), pairs(argv[4:]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
