#!/usr/bin/env bash
# check-includes.sh: no include cycle in the shipped sources, between modules (a .h and its
# .cpp count as one) or between the top folders (bank/, brr/, ...; tools/tarnsamples/ belongs
# to tools/). A module's includes are those of its header and its source; a folder includes
# another when one of its files includes a file there. Prints each cycle; exits 1 on any.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT" || exit 2
git ls-files 'bank/*' 'brr/*' 'common/*' 'demo/*' 'encoder/*' 'files/*' 'platform/*' \
  'tools/*' 'ui/*' | grep -E '\.(h|cpp|rc)$' | python3 -c '
import os, re, sys

files = [line.strip() for line in sys.stdin if line.strip()]
known = set(files)
include = re.compile(r"^\s*#\s*include\s*\"([^\"]+)\"")

def module(path):
    return os.path.splitext(path)[0]

def folder(path):
    return path.split("/")[0]

# The included file as the build finds it: beside the includer, else from the top folder.
def resolve(includer, name):
    beside = os.path.normpath(os.path.join(os.path.dirname(includer), name))
    if beside in known: return beside
    return name if name in known else None   # a generated or system header

modules, folders = {}, {}
for f in files:
    with open(f, encoding="utf-8", errors="replace") as text:
        for line in text:
            m = include.match(line)
            target = m and resolve(f, m.group(1))
            if not target: continue
            if module(target) != module(f):
                modules.setdefault(module(f), set()).add(module(target))
            if folder(target) != folder(f):
                folders.setdefault(folder(f), set()).add(folder(target))

# The strongly connected components of more than one node (Tarjan), each one a cycle.
def cycles(graph):
    index, low, stack, on, found = {}, {}, [], set(), []
    def visit(v):
        index[v] = low[v] = len(index)
        stack.append(v); on.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w); low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop(); on.discard(w); part.append(w)
                if w == v: break
            if len(part) > 1: found.append(sorted(part))
    for v in sorted(graph):
        if v not in index: visit(v)
    return found

sys.setrecursionlimit(10000)
bad = False
for kind, graph in (("modules", modules), ("folders", folders)):
    for part in cycles(graph):
        bad = True
        print("include cycle between %s: %s" % (kind, ", ".join(part)))
sys.exit(1 if bad else 0)
'
