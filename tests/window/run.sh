#!/usr/bin/env bash
# Runs one journey of the real window on a display and a session bus of its own, beside the fake
# notification server:  run.sh FAKE_NOTIFYD WITH_NOTIFYD JOURNEY.py [ARGS...]
set -euo pipefail
fake=$1 with_notifyd=$2
shift 2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
dbus-run-session -- bash "$(cd "$(dirname "$0")/../tools" && pwd)/with_xvfb.sh" \
  "$with_notifyd" "$fake" "$log" /usr/bin/python3 "$@"
