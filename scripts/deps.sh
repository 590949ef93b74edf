#!/usr/bin/env bash
# Installs the Debian packages that the builds and tests need, and builds the C libraries of the
# Windows build from Debian's source packages; does nothing when all are there.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

native_pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
             libsoxr-dev libtomlplusplus-dev nlohmann-json3-dev)
# dpkg-dev: dpkg-source, which apt-get source needs to unpack libsoxr's source package.
# python3: scripts/release.py writes the release's text files and its zip.
win_pkgs=(g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev dpkg-dev python3)
# fonts-wine: Wine's own fonts (Marlett draws the caption buttons), a recommendation of wine.
wine_pkgs=(wine wine32:i386 fonts-wine xvfb xauth x11-apps imagemagick)
bench_pkgs=(fluid-soundfont-gm)   # --bench only: real instrument recordings for scripts/bench.sh

want=("${native_pkgs[@]}" "${win_pkgs[@]}")
case " $* " in *" --no-wine "*) ;; *) want+=("${wine_pkgs[@]}") ;; esac
case " $* " in *" --bench "*) want+=("${bench_pkgs[@]}") ;; esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}" >&2
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    $SUDO dpkg --add-architecture i386
  fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The resampler for the Windows build: libsoxr from Debian's source, cached in the build folder.
bash "$ROOT/scripts/soxr-mingw.sh"
