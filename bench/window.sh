#!/usr/bin/env bash
# The window's start-up and memory, side by side under one Xvfb, medians of ROUNDS rounds taken in
# turns:
#   BENCH first_paint_vs_thunderbird   exec to first non-blank paint, Tavimo ÷ Thunderbird (fresh profile)
#   BENCH first_paint_vs_bare_webview  the same ÷ a minimal WebKitGTK window showing the same page
#   BENCH pss_vs_thunderbird           PSS of the whole process tree 10 s after that paint
#   BENCH pss_vs_bare_webview
# Installs Debian's thunderbird when it is missing (only here, never for the program or the tests).
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
probe="$build/bench/window-probe" bare="$build/bench/bare-webview" tavimo="$build/tavimo"
for b in "$probe" "$bare" "$tavimo"; do [ -x "$b" ] || { echo "window bench: $b not built" >&2; exit 1; }; done
if ! command -v thunderbird >/dev/null 2>&1; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get -q -o DPkg::Lock::Timeout=300 update >/dev/null
  DEBIAN_FRONTEND=noninteractive $sudo apt-get -q -o DPkg::Lock::Timeout=300 install -y --no-install-recommends \
    --no-remove thunderbird >/dev/null
fi
export ROUNDS=${ROUNDS:-6} SETTLE=${SETTLE:-10}
export PROBE=$probe BARE=$bare TAVIMO=$tavimo PAGE_DIR=$root/ui BRIDGE_JS=$root/src/shell/bridge.js
work=$(mktemp -d /tmp/tavimo-window-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
export WORK=$work
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x800x24" bash "$here/window_rounds" 2> "$work/rounds.err" ||
  { cat "$work/rounds.err" >&2; exit 1; }
grep -v -e '^dbus-daemon' -e SpiRegistry "$work/rounds.err" | grep -v '^  pss' >&2 || true
