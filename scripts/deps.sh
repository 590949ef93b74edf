#!/usr/bin/env bash
# Installs the Debian packages that the builds and tests need; does nothing when all are there.
set -euo pipefail

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

native_pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev googletest libbenchmark-dev)
win_pkgs=(g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev)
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
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}" >&2
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
