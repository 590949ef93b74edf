#!/usr/bin/env bash
# Runs a Windows test program under Wine in the project's prefix and virtual display.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
wine_prepare
if [ -z "${DISPLAY:-}" ]; then
  start_display
  trap stop_display EXIT
fi
wine "$@"
