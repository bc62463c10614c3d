#!/usr/bin/env bash
# The unified inbox of three IMAP accounts (Dovecot on loopback), seen by a user:
#   BENCH unified_view_vs_api   from the click on "Alle Konten" to its rows drawn in the real
#                               window (build/tavimo-automation under Xvfb, driven by
#                               WebKitWebDriver) ÷ the same request through tavimo-api
# Starts its own Dovecot (tests/servers), seeds it, stops it again.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
for b in "$build/tavimo-api" "$build/tavimo-automation"; do
  [ -x "$b" ] || { echo "unified bench: $b not built" >&2; exit 1; }
done
. "$here/dovecot_peer.bash"
start_dovecot_peer unified
export BENCH_T=$T TAVIMO_API=$build/tavimo-api TAVIMO_AUTOMATION=$build/tavimo-automation
/usr/bin/python3 "$here/unified_view.py" seed
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" /usr/bin/python3 "$here/unified_view.py" measure \
  2> "$T/measure.err" || { cat "$T/measure.err" >&2; exit 1; }
grep -v -e '^dbus-daemon' -e SpiRegistry "$T/measure.err" >&2 || true
