#!/usr/bin/env bash
# check-docs.sh TARNSAMPLES SNESBRR MANDIR COMPLETIONDIR VERSION: holds the manual pages and the
# bash completions to what the programs themselves say. Each page names the same options as
# its program's --help texts (tarnsamples: as a whole and command by command) and the same
# exit codes; each completion offers the options of each usage line and every command, and
# slots 00 to 3F where a slot goes; both tools show VERSION, as the pages do. Prints every
# difference; exits 1 when there is one.
set -uo pipefail
if [ $# -ne 5 ]; then echo "usage: check-docs.sh TARNSAMPLES SNESBRR MANDIR COMPLETIONDIR VERSION" >&2; exit 2; fi
ts="$1" sb="$2" man="$3" comp="$4" version="$5"
status=0

# same WHAT LEFT-NAME LEFT RIGHT-NAME RIGHT: the two lists (one item a line) hold the same items.
same() {
  local what="$1" ln="$2" l="$3" rn="$4" r="$5" only
  only=$(comm -23 <(printf '%s\n' "$l" | sort -u) <(printf '%s\n' "$r" | sort -u) | grep . | tr '\n' ' ')
  [ -z "$only" ] || { echo "$what: in $ln, not in $rn: $only"; status=1; }
  only=$(comm -13 <(printf '%s\n' "$l" | sort -u) <(printf '%s\n' "$r" | sort -u) | grep . | tr '\n' ' ')
  [ -z "$only" ] || { echo "$what: in $rn, not in $ln: $only"; status=1; }
}

# options: every option a text names (-x or --name, not inside a word), one a line.
options() { grep -oE '(^|[^A-Za-z0-9_-])--?[A-Za-z][A-Za-z0-9-]*' | sed -E 's/^[^-]+//' | sort -u; }
# usage: the usage lines at the top of a help text.
usage() { awk 'NR == 1 { print; next } !/^ / { exit } { print }'; }
# help_codes: the exit codes that a help text's part about them lists.
help_codes() {
  awk '/[Ee]xit (status|code)/ { on = 1 } on' | grep -oE '(^|[ ,:])[0-9]{1,3} +[A-Za-z-]' |
    grep -oE '[0-9]+' | sort -un
}
# page FILE: a manual page's text without its comments, roff's dashes, fonts and quotes undone.
page() { grep -v '^\.\\"' "$1" | sed -e 's/\\-/-/g' -e 's/\\f[BIRP]//g' -e 's/\\(dq/"/g'; }
# section FILE NAME: the part of a page under ".SS NAME".
section() { page "$1" | awk -v n="$2" '/^\.S[SH] / { on = ($0 == ".SS " n); next } on'; }
page_codes() {
  page "$1" | awk '/^\.SH "?EXIT STATUS/ { on = 1; next } /^\.SH/ { on = 0 } on' |
    sed -nE 's/^\.B ([0-9]+)$/\1/p' | sort -un
}
# complete FUNCTION WORD...: what the completion function offers for the last word.
complete_words() {
  local fn="$1"; shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMPREPLY=()
  "$fn"
  printf '%s\n' "${COMPREPLY[@]}" | sort -u
}

for f in "$man/tarnsamples.1" "$man/snesbrr.1" "$comp/tarnsamples" "$comp/snesbrr"; do
  [ -f "$f" ] || { echo "missing: $f"; exit 1; }
done
source "$comp/tarnsamples"
source "$comp/snesbrr"

# Versions.
for tool in "$ts" "$sb"; do
  name=$(basename "$tool")
  got=$("$tool" --version)
  [ "$got" = "$name (Tarn Samples) $version" ] || { echo "$name --version says \"$got\", not version $version"; status=1; }
  grep -q "^\.TH .*\"Tarn Samples $version\"" "$man/$name.1" || { echo "$name.1 does not name version $version"; status=1; }
done

# snesbrr: options and exit codes of the page; options of the completion.
help=$("$sb" --help)
same "snesbrr options" "snesbrr --help" "$(options <<< "$help")" "snesbrr.1" "$(page "$man/snesbrr.1" | options)"
same "snesbrr exit codes" "snesbrr --help" "$(help_codes <<< "$help")" "snesbrr.1" "$(page_codes "$man/snesbrr.1")"
same "snesbrr completion" "snesbrr --help's usage" "$( (usage <<< "$help" | options; printf -- '--help\n--version\n') )" \
  "the completion" "$(complete_words _snesbrr snesbrr in.wav -)"

# tarnsamples: the commands, each command's options, all options, the exit codes.
top=$("$ts" --help)
commands=$(sed -nE 's/^  ([a-z]+) ROM.*/\1/p' <<< "$top" | sort -u)
[ -n "$commands" ] || { echo "tarnsamples --help lists no commands"; status=1; }
same "tarnsamples commands" "tarnsamples --help" "$commands" "tarnsamples.1" \
  "$(page "$man/tarnsamples.1" | sed -nE 's/^\.SS ([a-z]+)$/\1/p')"
same "tarnsamples commands" "tarnsamples --help" "$commands" "the completion" \
  "$(complete_words _tarnsamples tarnsamples '' | grep -v '^-')"
all="$top"
for c in $commands; do
  h=$("$ts" "$c" --help)
  all+=$'\n'"$h"
  same "tarnsamples $c options" "tarnsamples $c --help" "$(options <<< "$h")" \
    "tarnsamples.1's $c section" "$(section "$man/tarnsamples.1" "$c" | options)"
  same "tarnsamples $c completion" "tarnsamples $c --help's usage" "$( (usage <<< "$h" | options; echo --help) )" \
    "the completion" "$(complete_words _tarnsamples tarnsamples "$c" game.smc --)"
done
same "tarnsamples options" "tarnsamples' help texts" "$(options <<< "$all")" "tarnsamples.1" \
  "$(page "$man/tarnsamples.1" | options)"
same "tarnsamples exit codes" "tarnsamples --help" "$(help_codes <<< "$top")" "tarnsamples.1" \
  "$(page_codes "$man/tarnsamples.1")"

# Slots where a slot goes, and only there.
slots=$(printf '%02X\n' $(seq 0 63))
for c in insert delete export; do
  same "tarnsamples $c slots" "00 to 3F" "$slots" "the completion" "$(complete_words _tarnsamples tarnsamples "$c" game.smc '')"
done
same "slots after a 1" "10 to 1F" "$(printf '%02X\n' $(seq 16 31))" "the completion" \
  "$(complete_words _tarnsamples tarnsamples delete game.smc 1)"
same "slots after --pitch 800" "00 to 3F" "$slots" "the completion" \
  "$(complete_words _tarnsamples tarnsamples export --pitch 800 game.smc '')"
for words in "list game.smc ''" "export game.smc --all bank ''" "insert game.smc 14 ''" "insert game.smc 14 a.wav --loop ''"; do
  eval "set -- $words"
  got=$(complete_words _tarnsamples tarnsamples "$@" | grep -E '^[0-9A-F]{2}$' | tr '\n' ' ')
  [ -z "$got" ] || { echo "tarnsamples $words: slots offered where none goes: $got"; status=1; }
done
same "after --loop" "smpl" "smpl" "the completion" "$(complete_words _tarnsamples tarnsamples insert game.smc 14 a.wav --loop '')"
same "after -l" "smpl" "smpl" "the completion" "$(complete_words _snesbrr snesbrr a.wav -e -l s)"

[ "$status" -eq 0 ] && echo "manual pages and completions agree with the programs"
exit "$status"
