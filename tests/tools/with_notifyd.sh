#!/usr/bin/env bash
# Runs a command beside the fake notification server on the current session bus (start this under
# dbus-run-session). FAKE_NOTIFYD_LOG names the server's log for the command. The server is
# stopped by its pid afterwards.
#   with_notifyd.sh FAKE_NOTIFYD LOGFILE COMMAND...
set -euo pipefail
. "$(dirname "$0")/time_factor.sh"
fake=$1 log=$2
shift 2
: > "$log"
ready=$(mktemp)
"$fake" "$log" > "$ready" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -f "$ready"' EXIT
for _ in $(seq $((100 * TIME_FACTOR))); do
  grep -q READY "$ready" && break
  kill -0 "$pid" 2>/dev/null || { echo "fake notification server ended early" >&2; exit 1; }
  sleep 0.05
done
grep -q READY "$ready" || { echo "fake notification server did not start" >&2; exit 1; }
FAKE_NOTIFYD_LOG=$log "$@"
