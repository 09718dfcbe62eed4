#!/usr/bin/env bash
# The commit-msg hook beside this file, on a table of messages: a subject of
# 72 characters passes and one of 73 is refused, counted in characters, not
# bytes; comment lines before the subject and a long body do not count.
set -uo pipefail
hook="$(dirname "$0")/commit-msg"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# N copies of a character.
repeat() { local out="" i; for ((i = 0; i < $2; i++)); do out+="$1"; done; printf '%s' "$out"; }

failures=0
ran=0
# expect EXIT-CODE NAME MESSAGE
expect() {
  printf '%s' "$3" >"$scratch/message"
  # The hook counts characters under its own locale, whatever the caller's.
  LC_ALL=C "$hook" "$scratch/message" >/dev/null 2>"$scratch/said"
  local code=$?
  ran=$((ran + 1))
  if [ "$code" -ne "$1" ]; then
    echo "FAIL: $2: exit $code, expected $1" >&2
    sed 's/^/  /' "$scratch/said" >&2
    failures=$((failures + 1))
  fi
}

expect 0 "72 ASCII characters" "$(repeat a 72)"
expect 1 "73 ASCII characters" "$(repeat a 73)"
expect 0 "72 two-byte characters (144 bytes)" "$(repeat ñ 72)"
expect 1 "73 two-byte characters" "$(repeat ñ 73)"
expect 0 "72 three-byte characters (216 bytes)" "$(repeat € 72)"
expect 1 "73 three-byte characters" "$(repeat € 73)"
expect 0 "a long body after a short subject" "Short subject

$(repeat b 200)"
expect 1 "a long subject after comment lines" "# a comment
# another
$(repeat c 73)"
expect 0 "an empty message (git refuses it itself)" ""

echo "commit-msg hook: $ran messages, $failures failed"
[ "$failures" -eq 0 ]
