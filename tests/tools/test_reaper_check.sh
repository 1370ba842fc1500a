#!/bin/sh
# test_reaper_check.sh REAPER: the reaper fails a test that leaves a process
# behind, a daemon that left its parent too, names it and kills it; a test
# that leaves nothing keeps its own exit status (a skip too).
reaper=$1
tag="299.$$"  # a sleep of its own, to look for afterwards
out=$("$reaper" sh -c "setsid sleep $tag & (sleep $tag &); exit 0" 2>&1)
status=$?
fail() { echo "$1"; echo "$out"; exit 1; }
[ "$status" = 1 ] || fail "a test that left two sleeps behind ended with $status, not 1"
[ "$(printf '%s\n' "$out" | grep -c "sleep $tag\$")" = 2 ] || fail "the two sleeps are not named"
! pgrep -f "^sleep $tag\$" > /dev/null || fail "a sleep is still running"
for code in 0 3 77; do
  out=$("$reaper" sh -c "sleep 0.1 & exit $code" 2>&1)
  status=$?
  [ "$status" = "$code" ] && [ -z "$out" ] || fail "exit $code came back as $status"
done
"$reaper" sh -c 'kill -TERM $$'
status=$?
[ "$status" = 143 ] || fail "a test ended by SIGTERM came back as $status"
echo "the reaper named and killed what was left, and kept every exit status"
