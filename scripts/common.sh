# common.sh - shared by the entry scripts: paths, the three builds and the Wine environment.
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TARN_BUILD:-$ROOT/build}"
JOBS="$(nproc 2>/dev/null || echo 2)"

# Every build the scripts make (and so CI) treats warnings as errors; a plain cmake build
# leaves them warnings.
WERROR=-DTARN_WERROR=ON

# configure_build NAME [cmake args...]: configures build/NAME once (again if its cache does
# not treat warnings as errors), then builds it.
configure_build() {
  local name="$1"; shift
  local dir="$BUILD/$name"
  if ! grep -qs '^TARN_WERROR:BOOL=ON$' "$dir/CMakeCache.txt"; then
    cmake -S "$ROOT" -B "$dir" -G Ninja "$WERROR" "$@" >/dev/null
  fi
  cmake --build "$dir" -j "$JOBS"
}

build_native() { configure_build native -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"; }
build_asan()   { configure_build asan -DCMAKE_BUILD_TYPE=Debug -DTARN_SANITIZE=ON "$@"; }
build_win32()  { configure_build win32 -DCMAKE_BUILD_TYPE=Release \
                   -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" "$@"; }

# Wine: private prefixes in the build folder, no installer dialogs, no crash dialog,
# no waits on window close. The program runs in one (run.sh), the tests in another of their
# own, so that ending the tests' Wine processes never ends a window the user has open.
RUN_WINEPREFIX="$BUILD/wineprefix"
TEST_WINEPREFIX="$BUILD/wineprefix-tests"
export WINEPREFIX="${WINEPREFIX:-$RUN_WINEPREFIX}"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32

# use_test_prefix: the tests' own prefix, whatever prefix the caller's environment names.
use_test_prefix() { export WINEPREFIX="$TEST_WINEPREFIX"; }

wine_prepare() {
  if [ ! -f "$WINEPREFIX/.tarn-ready" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$BUILD"
    wineboot -i >/dev/null 2>&1 || true
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
    wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.tarn-ready"
  fi
  # This Wine does not load the fonts in its own data folder (Debian's fonts-wine), and
  # without Marlett the caption buttons show as the letters "0 1 r": the prefix gets a copy.
  local fonts="$WINEPREFIX/drive_c/windows/Fonts"
  if [ -f /usr/share/wine/fonts/marlett.ttf ] && [ -d "$fonts" ] && [ ! -f "$fonts/marlett.ttf" ]; then
    cp /usr/share/wine/fonts/marlett.ttf "$fonts/"
  fi
}

# wine_start_server: the prefix's wineserver and its services, started once with no output
# attached. Started by the first test instead, they would inherit that test's output pipe and
# keep ctest waiting for it long after the test has ended.
wine_start_server() {
  wineserver -p </dev/null >/dev/null 2>&1 || true
  wine cmd /c exit </dev/null >/dev/null 2>&1 || true
}

# start_display: a private Xvfb for the Wine tests, unless one is already given.
start_display() {
  if [ -n "${TARN_DISPLAY_STARTED:-}" ]; then return; fi
  local n
  for n in $(seq 90 130); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then
      Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
      XVFB_PID=$!
      local i
      for i in $(seq 1 100); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.05
      done
      export DISPLAY=":$n"
      export TARN_DISPLAY_STARTED=1
      return
    fi
  done
  echo "no free X display" >&2
  return 1
}

# stop_display: ends the Xvfb that start_display started, and nothing else.
stop_display() {
  if [ -n "${XVFB_PID:-}" ]; then kill "$XVFB_PID" 2>/dev/null || true; fi
}

# stop_test_wine: ends what is left of the Wine processes that the tests started, through the
# wineserver of the tests' own prefix; the program's prefix and any other are left alone.
stop_test_wine() {
  WINEPREFIX="$TEST_WINEPREFIX" wineserver -k >/dev/null 2>&1 || true
}
