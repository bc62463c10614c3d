#!/usr/bin/env bash
# aiosmtpd.sh start|stop TESTENV: the recording SMTP server (tests/servers/aiosmtpd_recorder.py) on loopback.
# Ports, login and the mail folder are in $D/env once it is ready.
set -euo pipefail
cmd=$1; T=$2; D=$T/aiosmtpd
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tools/time_factor.sh"
stop_server() {
  if [ -f "$D/pid" ]; then
    pid=$(cat "$D/pid")
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 $((50 * TIME_FACTOR))); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    rm -f "$D/pid"
  fi
}
case "$cmd" in
start)
  stop_server
  rm -rf "$D"; mkdir -p "$D"
  cp "$T/ca/server.crt" "$T/ca/server.key" "$D/"
  # Detached from our output: CTest waits for every holder of its pipe to close.
  setsid /usr/bin/python3 "$here/aiosmtpd_recorder.py" "$D" </dev/null >"$D/log" 2>&1 &
  echo $! > "$D/pid"
  for _ in $(seq 1 $((100 * TIME_FACTOR))); do [ -f "$D/env" ] && break; sleep 0.1; done
  [ -f "$D/env" ] || { cat "$D/log"; exit 1; }
  echo "aiosmtpd ready: $(tr '\n' ' ' < "$D/env")"
  ;;
stop)
  stop_server
  ;;
esac
