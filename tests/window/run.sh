#!/usr/bin/env bash
# Runs one journey of the real window on a display and a session bus of its own, beside the fake
# notification server:  run.sh FAKE_NOTIFYD WITH_NOTIFYD JOURNEY.py [ARGS...]
set -euo pipefail
fake=$1 with_notifyd=$2
shift 2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" \
  "$with_notifyd" "$fake" "$log" /usr/bin/python3 "$@"
