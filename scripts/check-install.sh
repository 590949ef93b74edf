#!/usr/bin/env bash
# check-install.sh BUILD PREFIX: installs the build into a fresh PREFIX and checks that the
# programs, their manual pages and their bash completions are where they belong, and that the
# installed programs run.
set -uo pipefail
build="$1" prefix="$2"
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "cmake --install failed"; exit 1; }
status=0
for f in bin/tarnsamples bin/snesbrr share/man/man1/tarnsamples.1 share/man/man1/snesbrr.1 \
         share/bash-completion/completions/tarnsamples share/bash-completion/completions/snesbrr; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f"; status=1; }
done
for tool in tarnsamples snesbrr; do
  [ -x "$prefix/bin/$tool" ] && "$prefix/bin/$tool" --version >/dev/null ||
    { echo "the installed $tool does not run"; status=1; }
done
extra=$(cd "$prefix" && find . -type f | sort | grep -vE '^\./(bin/(tarnsamples|snesbrr)|share/man/man1/(tarnsamples|snesbrr)\.1|share/bash-completion/completions/(tarnsamples|snesbrr))$')
[ -z "$extra" ] || { echo "installed beyond the tools: $extra"; status=1; }
[ "$status" -ne 0 ] || rm -rf "$prefix"
exit "$status"
