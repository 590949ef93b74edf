#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan+UBSan) and runs each for a bounded time on its
# seed corpus in fuzz/corpus/<target>/. Fails on any finding; a finding's input is kept in
# $BUILD/fuzz-findings/ for a regression case. A target whose program is the same as at its
# last full run that passed (nothing it is built from changed) only runs its corpus once, the
# seeds and what earlier runs found; TARN_FUZZ_FULL=1 gives every target its full time.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

SECONDS_EACH="${TARN_FUZZ_SECONDS:-15}"  # seven targets: about 105 seconds in all
dir="$BUILD/fuzz"
if [ ! -f "$dir/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTARN_FUZZ=ON -DBUILD_TESTING=OFF "$WERROR" >/dev/null || exit 1
fi
cmake --build "$dir" -j "$JOBS" || exit 1

# The input lengths of a target, where libFuzzer's own (4,096 bytes, or the longest seed,
# reached slowly from short inputs) fall short. The bank target's input holds a whole sample
# area (32,482 bytes) behind its directory, then operations that insert samples of their own:
# it tries up to twice that from the start, and keeps its seeds, the full bank among them,
# to mutate even where they add no coverage of their own.
max_len_args() {
  case "$1" in
    fuzz_bank) echo -max_len=65536 -len_control=0 -keep_seed=1 ;;
  esac
}

findings="$BUILD/fuzz-findings"
mkdir -p "$findings"
status=0
for exe in "$dir"/fuzz/fuzz_*; do
  [ -x "$exe" ] || continue
  name=$(basename "$exe")
  corpus="$ROOT/fuzz/corpus/$name"
  work="$BUILD/fuzz-work/$name"
  mkdir -p "$work"
  seeds=()
  [ -d "$corpus" ] && seeds+=("$corpus")
  stamp="$work.passed"
  # A run counts for the target as built and for the input lengths it was given.
  hash=$( (sha256sum "$exe" | cut -d' ' -f1; max_len_args "$name") | sha256sum | cut -d' ' -f1)
  if [ "${TARN_FUZZ_FULL:-0}" != 1 ] && [ "$(cat "$stamp" 2>/dev/null)" = "$hash" ]; then
    echo "== $name unchanged since its last full run: its corpus once"
    limit=(-runs=0)
  else
    echo "== $name for ${SECONDS_EACH}s"
    limit=(-max_total_time="$SECONDS_EACH")
    rm -f "$stamp"
  fi
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$exe" "${limit[@]}" $(max_len_args "$name") -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/$name-" -print_final_stats=1 "$work" "${seeds[@]}" \
      > "$BUILD/fuzz-$name.log" 2>&1; then
    tail -n 40 "$BUILD/fuzz-$name.log"
    echo "$name: FINDING (input kept in $findings)"
    status=1
  else
    grep -E 'stat::number_of_executed_units|cov:' "$BUILD/fuzz-$name.log" | tail -n 2
    [ "${limit[0]}" = -runs=0 ] || echo "$hash" > "$stamp"
  fi
done
exit $status
