#!/usr/bin/env bash
# Runs a command on an X display of its own:  with_xvfb.sh COMMAND...
# Xvfb picks a free display number itself (-displayfd), so tests started side by side never take
# the same one, as `xvfb-run -a` can when two pick at the same moment. Ends with the command's code.
set -euo pipefail
. "$(dirname "$0")/time_factor.sh"
dfile=$(mktemp)
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$dfile" 2>/dev/null &
xpid=$!
trap 'kill "$xpid" 2>/dev/null || true; wait "$xpid" 2>/dev/null || true; rm -f "$dfile"' EXIT
for _ in $(seq $((200 * TIME_FACTOR))); do
  [ -s "$dfile" ] && break
  kill -0 "$xpid" 2>/dev/null || { echo "with_xvfb: Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$dfile" ] || { echo "with_xvfb: Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$(tr -d '\n' < "$dfile")"
set +e
"$@"
status=$?
set -e
exit $status
