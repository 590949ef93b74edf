#!/usr/bin/env bash
# Builds the Windows release: build/release/tarn-samples-VERSION-win32.zip and SHA256SUMS.
# The same commit gives the same zip, byte for byte, wherever it is built: the programs carry
# no time stamp or build path, and the zip's entries come in a fixed order with fixed
# attributes, dated SOURCE_DATE_EPOCH, which is the commit's time unless it is set.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

bash "$ROOT/scripts/deps.sh" --no-wine

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null) || {
    echo "release.sh: not a git checkout; set SOURCE_DATE_EPOCH to the release's time" >&2
    exit 1
  }
fi
case "$SOURCE_DATE_EPOCH" in
  ''|*[!0-9]*) echo "release.sh: SOURCE_DATE_EPOCH must be seconds since 1970" >&2; exit 1 ;;
esac
export SOURCE_DATE_EPOCH
if [ -n "$(git -C "$ROOT" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
  echo "release.sh: warning: the tree has uncommitted changes; the zip is not that of a commit" >&2
fi

build_win32 >/dev/null
W="$BUILD/win32"
VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$W/CMakeCache.txt")
[ -n "$VERSION" ] || { echo "release.sh: no project version in $W/CMakeCache.txt" >&2; exit 1; }

# The Debian source packages whose libraries are linked in, for THIRD-PARTY.txt.
source_of() { dpkg-query -W -f='${source:Package}, version ${source:Version}' "$1"; }
soxr_version_file="$BUILD/deps/soxr-mingw/debian-source-version"
if [ -f "$soxr_version_file" ]; then soxr_version=$(cat "$soxr_version_file")
else soxr_version=$(dpkg-query -W -f='${source:Version}' libsoxr-dev); fi
gcc_upstream=$(dpkg-query -W -f='${Version}' g++-mingw-w64-i686-posix | sed 's/-.*//')

OUT="$BUILD/release"
NAME="tarn-samples-$VERSION-win32"
stage="$OUT/.stage"
rm -rf "$OUT"
mkdir -p "$stage"
py() { python3 "$ROOT/scripts/release.py" "$@"; }
py readme "$ROOT/README.md" "$VERSION" "$stage/README.txt"
py text "$ROOT/LICENSE" "$stage/LICENSE.txt"
py third-party "$ROOT/docs/THIRD-PARTY.txt" "$VERSION" "$stage/THIRD-PARTY.txt" \
  SOXR_VERSION="$soxr_version" \
  TOMLPP="$(source_of libtomlplusplus-dev)" \
  JSON="$(source_of nlohmann-json3-dev)" \
  GCC="$(source_of g++-mingw-w64-i686-posix)" GCC_UPSTREAM="$gcc_upstream" \
  MINGW="$(source_of mingw-w64-i686-dev)" \
  file:LGPL-2.1=/usr/share/common-licenses/LGPL-2.1
py zip "$OUT/$NAME.zip" "$SOURCE_DATE_EPOCH" \
  TarnSamples.exe="$W/ui/TarnSamples.exe" \
  snesbrr.exe="$W/tools/snesbrr.exe" \
  tarnsamples.exe="$W/tools/tarnsamples.exe" \
  README.txt="$stage/README.txt" \
  LICENSE.txt="$stage/LICENSE.txt" \
  THIRD-PARTY.txt="$stage/THIRD-PARTY.txt"
rm -rf "$stage"
(cd "$OUT" && sha256sum "$NAME.zip" > SHA256SUMS)
echo "$OUT/$NAME.zip"
cat "$OUT/SHA256SUMS"
