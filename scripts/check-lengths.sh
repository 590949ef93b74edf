#!/usr/bin/env bash
# check-lengths.sh [FILE...]: the shipped sources held to their limits: no file over 600 lines,
# no function over 60 (from the line that opens its body to the line that closes it). Without
# files it checks every .cpp and .h of the shipped folders. Prints each breach; exits 1 on any.
set -uo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT" || exit 2
if [ $# -eq 0 ]; then
  set -- $(git ls-files 'bank/*.cpp' 'bank/*.h' 'brr/*.cpp' 'brr/*.h' 'common/*.cpp' 'common/*.h' \
    'demo/*.cpp' 'demo/*.h' 'encoder/*.cpp' 'encoder/*.h' 'files/*.cpp' 'files/*.h' \
    'platform/*.cpp' 'platform/*.h' 'tools/*.cpp' 'tools/*.h' 'tools/*/*.cpp' 'tools/*/*.h' \
    'ui/*.cpp' 'ui/*.h')
fi
# A function body: a line that is only "{" at the start of a line (the project's style puts a
# function's opening brace alone on its line), up to the next "}" at the start of a line.
awk -v maxFile=600 -v maxFn=60 '
  FNR == 1 { if (prev != "" && lines > maxFile) { printf "%s: %d lines (at most %d)\n", prev, lines, maxFile; bad = 1 }
             prev = FILENAME; open = 0 }
  { lines = FNR }
  /^\{/ { open = FNR; name = last }
  /^\}/ && open { n = FNR - open - 1
                  if (n > maxFn) { printf "%s:%d: %s: %d lines (at most %d)\n", FILENAME, open, name, n, maxFn; bad = 1 }
                  open = 0 }
  /^[A-Za-z]/ { last = $0 }
  END { if (lines > maxFile) { printf "%s: %d lines (at most %d)\n", prev, lines, maxFile; bad = 1 }
        exit bad }
' "$@"
