#!/usr/bin/env bash
# soxr-mingw.sh - builds libsoxr for the Windows build: Debian's source package (fetched with
# apt-get source) built by its own CMake build with our MinGW toolchain file into a static
# library in $BUILD/deps/soxr-mingw. Does nothing when that library is already there.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

dest="$BUILD/deps/soxr-mingw"
if [ -f "$dest/lib/libsoxr.a" ] && [ -f "$dest/include/soxr.h" ]; then exit 0; fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# add_source_entries: source entries for the system's own Debian or Ubuntu suites, made from
# its binary entries (the same mirrors, suites, components and keys), when apt knows none.
add_source_entries() {
  local codename
  codename=$(. /etc/os-release; echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || { echo "soxr-mingw.sh: no VERSION_CODENAME in /etc/os-release" >&2; return 1; }
  local f entries="" lines=""
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    entries+=$(awk -v cn="$codename" '
      function flush() {
        if (st != "" && isdeb && ours && enabled) { sub(/Types:[^\n]*/, "Types: deb-src", st); printf "%s\n", st }
        st = ""; isdeb = 0; ours = 0; enabled = 1
      }
      BEGIN { enabled = 1 }
      /^[[:space:]]*$/ { flush(); next }
      /^#/ { next }
      {
        st = st $0 "\n"
        if ($1 == "Types:") for (i = 2; i <= NF; i++) if ($i == "deb") isdeb = 1
        if ($1 == "Suites:") for (i = 2; i <= NF; i++) if ($i == cn || index($i, cn "-") == 1) ours = 1
        if ($1 == "Enabled:" && tolower($2) == "no") enabled = 0
      }
      END { flush() }' "$f")
    entries+=$'\n'
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    lines+=$(sed -nE "s/^[[:space:]]*deb([[:space:]]+(\[[^]]*\]))?[[:space:]]+([^[:space:]]+)[[:space:]]+(${codename}|${codename}-[^[:space:]]+)([[:space:]].*)$/deb-src\1 \3 \4\5/p" "$f")
    lines+=$'\n'
  done
  if [ -n "${entries//[[:space:]]/}" ]; then
    printf '%s\n' "$entries" | $SUDO tee /etc/apt/sources.list.d/tarn-deb-src.sources >/dev/null
  fi
  if [ -n "${lines//[[:space:]]/}" ]; then
    printf '%s\n' "$lines" | $SUDO tee /etc/apt/sources.list.d/tarn-deb-src.list >/dev/null
  fi
  $SUDO apt-get update -qq
}

if ! apt-cache showsrc libsoxr 2>/dev/null | grep -q '^Package:'; then
  echo "Adding apt source entries for Debian's source packages" >&2
  add_source_entries
fi

work="$BUILD/deps/soxr-src"
rm -rf "$work" "$dest.part"
mkdir -p "$work"
echo "Building libsoxr for the Windows build from Debian's source package" >&2
(cd "$work" && apt-get source -qq libsoxr >/dev/null 2>"$work/apt-source.log") || {
  cat "$work/apt-source.log" >&2
  echo "soxr-mingw.sh: apt-get source libsoxr failed" >&2
  exit 1
}
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'libsoxr-*' | head -n 1)
[ -n "$src" ] || { echo "soxr-mingw.sh: no libsoxr source tree in $work" >&2; exit 1; }
cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" -DCMAKE_INSTALL_PREFIX="$dest.part" \
  -DBUILD_SHARED_LIBS=OFF -DWITH_OPENMP=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF \
  -DWITH_LSR_BINDINGS=OFF >"$work/configure.log" 2>&1 || { tail -n 40 "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j "$JOBS" >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; exit 1; }
cmake --install "$work/build" >"$work/install.log" 2>&1 || { tail -n 40 "$work/install.log" >&2; exit 1; }
[ -f "$dest.part/lib/libsoxr.a" ] || { echo "soxr-mingw.sh: the build made no libsoxr.a" >&2; exit 1; }
# The source package's version, which the release's THIRD-PARTY.txt names.
dsc=$(find "$work" -maxdepth 1 -name 'libsoxr_*.dsc' | head -n 1)
[ -n "$dsc" ] && basename "$dsc" .dsc | sed 's/^libsoxr_//' > "$dest.part/debian-source-version"
mv "$dest.part" "$dest"
rm -rf "$work"
