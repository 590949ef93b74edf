#!/usr/bin/env bash
# Runs a Windows test program under Wine in the project's prefix and virtual display.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
wine_prepare
if [ -z "${DISPLAY:-}" ]; then
  start_display
  trap stop_display EXIT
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
