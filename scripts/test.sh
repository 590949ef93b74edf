#!/usr/bin/env bash
# Runs every test: native unit tests, the same under ASan+UBSan, the Wine tests of the
# Windows build, the release's reproducibility, and the fuzz targets for a bounded time.
# Fails when any of them fails.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$ROOT/scripts/deps.sh" || { echo "could not install the build dependencies" >&2; exit 1; }

passed=0
failed=0
status=0
LOGS="$BUILD/logs"
mkdir -p "$LOGS"

# run_ctest NAME DIR [ctest args...]: runs one build's tests and adds up the counts.
run_ctest() {
  local name="$1" dir="$2"; shift 2
  local log="$LOGS/ctest-$name.log"
  echo "== $name tests"
  # A bound on the whole run, so that a hang fails the run instead of outlasting CI.
  timeout 2400 ctest --test-dir "$dir" --output-on-failure --no-tests=error "$@" 2>&1 | tee "$log" | \
    grep -E '^(The following tests FAILED|[[:space:]]+[0-9]+ - |[0-9]+% tests passed)' || true
  local line total bad
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    echo "$name: no test result (see $log)"
    status=1
    failed=$((failed + 1))
    return
  fi
  total=$(echo "$line" | sed -E 's/.*out of ([0-9]+).*/\1/')
  bad=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed.*/\1/')
  passed=$((passed + total - bad))
  failed=$((failed + bad))
  [ "$bad" -eq 0 ] || status=1
}

step() {  # step NAME COMMAND...: a build step whose failure fails the run
  local name="$1"; shift
  echo "== $name"
  if ! "$@" > "$LOGS/$name.log" 2>&1; then
    tail -n 60 "$LOGS/$name.log"
    echo "$name failed (see $LOGS/$name.log)"
    status=1
    failed=$((failed + 1))
    return 1
  fi
}

# The shipped sources held to their limits: quick, before any build.
if step check-lengths bash "$ROOT/scripts/check-lengths.sh"; then passed=$((passed + 1)); fi
if step check-includes bash "$ROOT/scripts/check-includes.sh"; then passed=$((passed + 1)); fi

if step build-native build_native; then
  run_ctest native "$BUILD/native" -j "$JOBS"
fi
if step build-asan build_asan; then
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_ctest asan "$BUILD/asan" -j "$JOBS"
fi
# A user's window, as run.sh starts it in the program's own prefix: the Wine tests run beside
# it and must leave it running when they end what they started.
user_window_start() {
  local dir="$BUILD/user-window"
  mkdir -p "$dir"
  cp -f "$BUILD/win32/ui/TarnSamples.exe" "$BUILD/win32/tools/snesbrr.exe" "$dir/"
  ( export WINEPREFIX="$RUN_WINEPREFIX"; wine_prepare; cd "$dir" && exec wine TarnSamples.exe ) \
    </dev/null >/dev/null 2>&1 &
  USER_WINDOW=$!
}

user_window_check() {
  echo "== the user's window outlives the tests"
  if kill -0 "$USER_WINDOW" 2>/dev/null; then
    passed=$((passed + 1))
    kill "$USER_WINDOW" 2>/dev/null
    wait "$USER_WINDOW" 2>/dev/null
  else
    echo "the Wine tests ended a window in the program's own prefix"
    failed=$((failed + 1))
    status=1
  fi
}

if step build-win32 build_win32; then
  use_test_prefix
  start_display && wine_prepare && wine_start_server
  user_window_start
  # The native tools, for the tests that run them beside the Windows build's.
  export TARN_NATIVE_TOOLS="$BUILD/native/tools"
  run_ctest wine "$BUILD/win32" -j 4
  stop_test_wine
  user_window_check
  stop_display
fi
# The release's reproducibility (two clean clones build the same zip), once per commit: it
# checks what is committed, which a run with the same commit has checked already.
commit=$(git -C "$ROOT" rev-parse HEAD 2>/dev/null || true)
stamp="$BUILD/release-check.passed"
if [ -n "$commit" ] && [ "$(cat "$stamp" 2>/dev/null)" = "$commit" ]; then
  echo "== release-check: passed for this commit already"
elif step release-check bash "$ROOT/scripts/release-check.sh"; then
  passed=$((passed + 1))
  [ -z "$commit" ] || echo "$commit" > "$stamp"
fi
if [ -x "$ROOT/scripts/fuzz.sh" ] && ls "$ROOT"/fuzz/fuzz_*.cpp >/dev/null 2>&1; then
  if step fuzz "$ROOT/scripts/fuzz.sh"; then passed=$((passed + 1)); fi
fi

echo
echo "all: $passed passed, $failed failed"
exit $status
