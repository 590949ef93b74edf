#!/usr/bin/env bash
# Builds Tarn Samples and starts it (under Wine on Linux) with snesbrr.exe and a demo ROM beside it.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$ROOT/scripts/deps.sh"
build_native >/dev/null
build_win32 >/dev/null

DIST="$BUILD/dist"
mkdir -p "$DIST"
cp -f "$BUILD/win32/ui/TarnSamples.exe" "$BUILD/win32/tools/snesbrr.exe" \
      "$BUILD/win32/tools/tarnsamples.exe" "$DIST/"
# The demo ROM is made once; a demo ROM that the user has edited is never overwritten.
if [ ! -f "$DIST/demo.smc" ]; then
  "$BUILD/native/tools/mkdemorom" --no-bank "$DIST/demo.smc"
fi
echo "Tarn Samples is in $DIST; open demo.smc there with File > Open."

if [ -z "${DISPLAY:-}" ]; then
  echo "No display: set DISPLAY (or run under xvfb-run) to see the window." >&2
  exit 1
fi
wine_prepare
cd "$DIST"
exec wine TarnSamples.exe
