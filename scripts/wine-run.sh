#!/usr/bin/env bash
# Runs a Windows test program under Wine in the tests' own prefix and a virtual display. With
# a display given (as test.sh gives one) it ends nothing: the program ends what it started.
# Without one it starts its own display and server, and ends them and the tests' prefix's
# processes afterwards; the program's prefix (run.sh) is never touched.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
use_test_prefix
wine_prepare
if [ -z "${DISPLAY:-}" ]; then
  start_display
  trap 'stop_test_wine; stop_display' EXIT
  wine_start_server
fi
# The program's output goes through a file: Wine processes that outlive the program (a
# console host, the wineserver) keep whatever it wrote to open, and a pipe held that way
# would keep the caller waiting after the program has ended.
log="$(mktemp)"
status=0
wine "$@" >"$log" 2>&1 </dev/null || status=$?
cat "$log"
rm -f "$log"
exit $status
