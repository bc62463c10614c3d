#!/usr/bin/env bash
# The real window: without a display the program ends with code 101 and its message; under Xvfb
# (own D-Bus session, fake notification server) it opens "Tavimo" at 1100x720, dark from its first
# frame, opens no remote inspector port (so no WebDriver can reach it), and the page asks the
# engine for the vault's status: the unlock card grows by the start-over button when a vault file
# exists. Nothing but the data folder is written. Screenshots go to OUTDIR.
#   window_smoke.sh TAVIMO FAKE_NOTIFYD WITH_NOTIFYD OUTDIR
set -euo pipefail
tavimo=$1 fake=$2 with_notifyd=$3 out=$4
. "$(dirname "$0")/../tools/time_factor.sh"
export TIME_FACTOR
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 1. No display.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/nodisplay" XDG_DATA_HOME= "$tavimo" > "$work/nodisplay.out" 2> "$work/nodisplay.err"
rc=$?
set -e
[ "$rc" -eq 101 ] || { echo "without a display: exit code $rc, want 101"; cat "$work/nodisplay.err"; exit 1; }
grep -q '^Fehler beim Start der Tavimo-App: ' "$work/nodisplay.err" ||
  { echo "without a display: message missing"; cat "$work/nodisplay.err"; exit 1; }
echo "ok: without a display the program ends with 101: $(head -1 "$work/nodisplay.err")"

# 2. The window, twice: a first run and a returning user.
cat > "$work/inner.sh" <<'INNER'
set -euo pipefail
tavimo=$1 work=$2 out=$3 name=$4
home="$work/$name"
log="$work/$name.log"
# Every per-user folder inside $home, so that anything the program writes there shows.
# Ports WebKit would open a remote inspector on (the way WebKitWebDriver reaches a browser).
read -r inspector inspector_http < <(/usr/bin/python3 -c '
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*[x.getsockname()[1] for x in s])')
HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" XDG_CONFIG_HOME="$home/config" \
  XDG_STATE_HOME="$home/state" WEBKIT_INSPECTOR_SERVER="127.0.0.1:$inspector" \
  WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_http" "$tavimo" > "$log" 2>&1 &
pid=$!
stop() { kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; }
trap stop EXIT
geometry=""
for _ in $(seq $((200 * TIME_FACTOR))); do
  geometry=$(xwininfo -root -tree | grep '"Tavimo"' | grep -o '[0-9]*x[0-9]*+[0-9]*+[0-9]*' | grep '^1100x720' | head -1 || true)
  [ -n "$geometry" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "$name: the program ended early"; cat "$log"; exit 1; }
  sleep 0.1
done
[ -n "$geometry" ] || { echo "$name: no 1100x720 window titled Tavimo"; xwininfo -root -tree | grep -i tavimo; exit 1; }
x=$(echo "$geometry" | cut -d+ -f2)
y=$(echo "$geometry" | cut -d+ -f3)
shot="$out/window-$name.png"
# From the first frame on, the window is the page's dark background, never the toolkit's light
# theme: the mean brightness of the first frames stays low (light text covers little of it).
for i in 1 2 3; do
  import -window root "$work/$name.early$i.png"
  mean=$(convert "$work/$name.early$i.png" -crop "1100x720+$x+$y" +repage -colorspace Gray -format '%[fx:mean]' info:)
  awk -v m="$mean" 'BEGIN { exit !(m < 0.3) }' ||
    { echo "$name: a light frame (mean brightness $mean) before the page"; cp "$work/$name.early$i.png" "$out/window-$name-flash.png"; exit 1; }
done
# Rows of the card's colour in the window's middle column: the card's top and bottom edges.
card() {
  convert "$shot" -crop "1x720+$((x + 550))+$y" +repage txt:- |
    awk -F'[,:]' '/#141D2E/ { if (min == "") min = $2; max = $2 } END { print min, max }'
}
# Until the page has painted its card and the status answer has settled it (same edges twice).
previous="" current=""
for _ in $(seq $((60 * TIME_FACTOR))); do
  sleep 0.5
  kill -0 "$pid" 2>/dev/null || { echo "$name: the program ended"; cat "$log"; exit 1; }
  import -window root "$shot"
  current=$(card)
  [ "$current" != " " ] && [ "$current" = "$previous" ] && break
  previous=$current
done
# The shipped program never accepts automation or remote inspection: no inspector port is open.
for port in "$inspector" "$inspector_http"; do
  if /usr/bin/python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 2)' "$port" 2>/dev/null; then
    echo "$name: the program listens on the inspector port $port"; exit 1
  fi
done
echo "$current" > "$work/$name.card"
grep -q CRITICAL "$log" && { echo "$name: critical toolkit messages"; cat "$log"; exit 1; }
echo "ok: $name: window $geometry, card rows $(cat "$work/$name.card"), screenshot $out/window-$name.png"
INNER

mkdir -p "$work/returning/data/ch.brekko.tavimo"
echo '{}' > "$work/returning/data/ch.brekko.tavimo/accounts.json"
# Both side by side, each on its own display and bus.
pids=()
for name in first-run returning; do
  dbus-run-session -- bash "$(cd "$(dirname "$0")/../tools" && pwd)/with_xvfb.sh" \
    "$with_notifyd" "$fake" "$work/$name.notify.log" bash "$work/inner.sh" "$tavimo" "$work" "$out" "$name" \
    > "$work/$name.session" 2>&1 &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid" || true; done
for name in first-run returning; do
  grep -v -e '^dbus-daemon' -e 'SpiRegistry' "$work/$name.session" || true
  [ -s "$work/$name.card" ] || { echo "$name: no window measured"; exit 1; }
done

# The data folder is made private at start; a first run writes no vault file.
[ "$(stat -c %a "$work/first-run/data/ch.brekko.tavimo")" = 700 ] || { echo "data folder is not 0700"; exit 1; }
[ ! -e "$work/first-run/data/ch.brekko.tavimo/accounts.json" ] || { echo "a first run wrote a vault file"; exit 1; }
# The web view is ephemeral: no cache, cookies or storage on disk. (The GL driver's shader cache
# is the driver's, not the page's.)
# The data folder's lock file is the one file a first run makes.
written=$(find "$work/first-run" -mindepth 1 -not -path "$work/first-run/data" -not -path "$work/first-run/data/ch.brekko.tavimo" \
  -not -path "$work/first-run/data/ch.brekko.tavimo/tavimo.lock" \
  -not -path "$work/first-run/cache" -not -path "$work/first-run/cache/mesa_shader_cache*")
[ -z "$written" ] || { echo "the program wrote outside its data folder:"; echo "$written"; exit 1; }

read -r top1 bottom1 < "$work/first-run.card"
read -r top2 bottom2 < "$work/returning.card"
[ -n "$top1" ] && [ -n "$top2" ] || { echo "the unlock card is not on screen"; exit 1; }
h1=$((bottom1 - top1)) h2=$((bottom2 - top2))
# Both cards follow the status answer: without a vault file the repetition of the new passphrase
# shows (label and field, about 64 px), with one the start-over button (about 36 px). A first-run
# card taller by their difference is proof that the page reached the engine through the bridge.
[ "$h1" -gt 200 ] || { echo "the unlock card is too small ($h1 px)"; exit 1; }
[ $((h1 - h2)) -ge 24 ] || { echo "card heights $h1 and $h2: the page did not get its status answers"; exit 1; }
echo "ok: card $h1 px on a first run, $h2 px with a vault file"
