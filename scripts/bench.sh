#!/usr/bin/env bash
# bench.sh - builds the benchmarks natively and runs them, printing their tables.
# Usage: scripts/bench.sh [bench_codec options...], e.g. --all for the whole SoundFont.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$ROOT/scripts/deps.sh" --no-wine --bench
dir="$BUILD/native"
if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$WERROR" >/dev/null
fi
targets=(snesbrr)
for src in "$ROOT"/bench/bench_*.cpp; do targets+=("$(basename "$src" .cpp)"); done
cmake --build "$dir" -j "$JOBS" --target "${targets[@]}" >/dev/null
for name in "${targets[@]:1}"; do
  echo "== $name"
  if [ "$name" = bench_codec ]; then
    "$dir/bench/$name" --snesbrr "$dir/tools/snesbrr" "$@"
  else
    "$dir/bench/$name"
  fi
done
