#!/usr/bin/env bash
# check-imports.sh - fails when one of the given .exe files imports a DLL outside the system set,
# so that every shipped program runs on a bare Windows without extra runtime DLLs.
set -euo pipefail
OBJDUMP="${OBJDUMP:-i686-w64-mingw32-objdump}"
allowed='^(kernel32|user32|gdi32|comdlg32|shell32|shlwapi|winmm|msvcrt|advapi32|comctl32|ole32|api-ms-win-crt-[a-z0-9-]+)\.dll$'
status=0
for exe in "$@"; do
  if [ ! -f "$exe" ]; then
    echo "missing: $exe" >&2
    status=1
    continue
  fi
  dlls="$("$OBJDUMP" -p "$exe" | sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' | tr 'A-Z' 'a-z')"
  if [ -z "$dlls" ]; then
    echo "$(basename "$exe"): no import table found" >&2
    status=1
  fi
  for dll in $dlls; do
    if [[ ! "$dll" =~ $allowed ]]; then
      echo "$(basename "$exe") imports $dll, which is not a system DLL" >&2
      status=1
    fi
  done
  echo "$(basename "$exe"):" $dlls
done
exit $status
