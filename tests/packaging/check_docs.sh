#!/usr/bin/env bash
# Every option and command that a program's --help names is in its man page,
# and tq80ctl's are in its bash completion too, so that the three cannot
# drift apart: check_docs.sh PROGRAM MAN_PAGE [COMPLETION]
set -euo pipefail
program=$1
page=$2
completion=${3:-}
help=$("$program" --help)
# Man pages write a hyphen as \-.
text=$(sed 's/\\-/-/g' "$page")
status=0
# Options where they are defined: at the start of a line, or in a command's [ ].
for option in $(grep -oE -- '(^ +|\[)--[a-z][a-z-]*' <<<"$help" | grep -oE -- '--[a-z-]+' | sort -u); do
  if ! grep -qF -- "$option" <<<"$text"; then
    echo "$(basename "$page") does not document $option" >&2
    status=1
  fi
  if [[ -n $completion ]] && ! grep -qF -- "$option" "$completion"; then
    echo "$(basename "$completion") does not complete $option" >&2
    status=1
  fi
done
# Command lines of the help text: two spaces, then a lower-case word.
for command in $(sed -n 's/^  \([a-z][a-z-]*\)\( .*\)\{0,1\}$/\1/p' <<<"$help" | sort -u); do
  if ! grep -qE "^\.(B|BR|BI|TP).*\b$command\b" <<<"$text"; then
    echo "$(basename "$page") does not document the command $command" >&2
    status=1
  fi
  if [[ -n $completion ]] && ! grep -qw -- "$command" "$completion"; then
    echo "$(basename "$completion") does not complete the command $command" >&2
    status=1
  fi
done
exit "$status"
