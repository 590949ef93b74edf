#!/usr/bin/env bash
# bench-wine.sh - the loop range search's benchmark as users run it on Linux: the Windows
# build's snesbrr.exe through the bridge, under Wine. Arguments go to bench_loopsearch
# (e.g. --rounds 3).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$ROOT/scripts/deps.sh"
build_win32 >/dev/null
B="$BUILD/win32"
mkdir -p "$B/bench"
# The Windows build has no benchmark targets: the one program is built here, against the
# build's own libraries.
i686-w64-mingw32-g++-posix -std=c++20 -O2 -I"$ROOT" "$ROOT/bench/bench_loopsearch.cpp" \
  "$B/libtarn_core.a" "$B/libtarn_platform.a" "$B/brr/libbrr.a" \
  -lcomdlg32 -lshell32 -lshlwapi -lwinmm -luser32 -static -o "$B/bench/bench_loopsearch.exe"
"$ROOT/scripts/wine-run.sh" "$B/bench/bench_loopsearch.exe" "$@"
