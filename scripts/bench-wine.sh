#!/usr/bin/env bash
# bench-wine.sh - the loop range search's benchmark as users run it on Linux: the Windows
# build's snesbrr.exe through the bridge, under Wine. Arguments go to bench_loopsearch
# (e.g. --rounds 3).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$ROOT/scripts/deps.sh"
build_win32 >/dev/null
cmake --build "$BUILD/win32" -j "$JOBS" --target bench_loopsearch >/dev/null
"$ROOT/scripts/wine-run.sh" "$BUILD/win32/bench/bench_loopsearch.exe" "$@"
