#!/usr/bin/env bash
# One program per user session and one process per data folder, with real processes:
# 1. under one D-Bus session and display, a second start hands over to the running program, which
#    shows (focuses) its window; the second ends at once with code 0, opens no window, writes nothing;
# 2. while the headless driver holds the data folder, the program refuses to start (code 101, the
#    German text) and writes nothing.
#   single_instance.sh TAVIMO TAVIMO_API
set -euo pipefail
tavimo=$1 api=$2
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tools/time_factor.sh"
export TIME_FACTOR
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache" \
  XDG_CONFIG_HOME="$work/home/config" XDG_STATE_HOME="$work/home/state"
data="$XDG_DATA_HOME/ch.brekko.tavimo"

cat > "$work/inner.sh" <<'INNER'
set -euo pipefail
tavimo=$1 work=$2 focus=$3
"$tavimo" > "$work/first.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
# The program's window is the 1100x720 one; the toolkit's 10x10 leader window carries the title too.
windows() { xwininfo -root -tree | grep '"Tavimo"' | grep -c ' 1100x720+' || true; }
id=""
for _ in $(seq $((200 * TIME_FACTOR))); do
  id=$(xwininfo -root -tree | grep '"Tavimo"' | grep ' 1100x720+' | awk '{print $1}' | head -1 || true)
  [ -n "$id" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "the first start ended early"; cat "$work/first.log"; exit 1; }
  sleep 0.1
done
[ -n "$id" ] || { echo "no window from the first start"; exit 1; }
sleep 1
python3 "$focus" clear
[ "$(python3 "$focus" get)" = 0 ] || { echo "the focus could not be taken away: $(python3 "$focus" get)"; exit 1; }
# The toplevel and its child windows (GTK keeps the keyboard focus on a child of the toplevel).
inside=" $((id)) $(xwininfo -id "$id" -tree | grep -o '^ *0x[0-9a-f]*' | while read -r w; do printf '%d ' "$w"; done)"

start=$(date +%s%N)
set +e
timeout $((20 * TIME_FACTOR)) "$tavimo" > "$work/second.log" 2>&1
rc=$?
set -e
ms=$(( ($(date +%s%N) - start) / 1000000 ))
[ "$rc" -eq 0 ] || { echo "second start: exit code $rc"; cat "$work/second.log"; exit 1; }
[ ! -s "$work/second.log" ] || { echo "second start said something:"; cat "$work/second.log"; exit 1; }
got=""
for _ in $(seq $((100 * TIME_FACTOR))); do  # 10 s times the time factor
  got=$(python3 "$focus" get)
  [[ "$inside" == *" $got "* ]] && break
  sleep 0.1
done
[[ "$inside" == *" $got "* ]] || { echo "the first window was not shown: focus $got, window tree$inside"; exit 1; }
[ "$(windows)" -eq 1 ] || { echo "$(windows) windows titled Tavimo"; exit 1; }
kill -0 "$pid" 2>/dev/null || { echo "the first program ended"; exit 1; }
echo "ok: a second start handed over in $ms ms (exit 0, no window, no output); the first window $id took the focus"
touch "$work/handover.ok"
INNER
set +e
dbus-run-session -- bash "$here/../tools/with_xvfb.sh" bash "$work/inner.sh" "$tavimo" "$work" "$here/shell/x_focus.py" \
  > "$work/session.log" 2>&1
set -e
grep -v -e '^dbus-daemon' -e 'SpiRegistry' "$work/session.log" || true
# Judged by what the inner script finished.
[ -e "$work/handover.ok" ] || exit 1

# 2. The data folder held by another process (the driver): refused before anything is written.
mkdir -p "$data"
coproc DRIVER { "$api" --data-dir "$data"; }
echo '{"method":"GET","path":"/api/status"}' >&"${DRIVER[1]}"
read -r -t $((20 * TIME_FACTOR)) answer <&"${DRIVER[0]}" || { echo "the driver did not answer"; exit 1; }
before=$(ls -A "$data")
# The program's own exit code, written inside.
dbus-run-session -- bash "$here/../tools/with_xvfb.sh" \
  bash -c '"$1" > "$2/refused.out" 2> "$2/refused.err"; echo $? > "$2/refused.rc"' _ "$tavimo" "$work" \
  > "$work/refused.session" 2>&1 || true
rc=$(cat "$work/refused.rc" 2>/dev/null || echo "none")
exec {DRIVER[1]}>&-
wait "$DRIVER_PID" || true
[ "$rc" = 101 ] || { echo "with the folder held: exit code $rc, want 101"; cat "$work/refused.err" "$work/refused.session"; exit 1; }
want="Fehler beim Start der Tavimo-App: Der Datenordner $data wird schon von einem anderen Tavimo-Prozess verwendet; dieser Prozess schreibt nichts hinein."
grep -qxF "$want" "$work/refused.err" || { echo "with the folder held: message missing"; cat "$work/refused.err"; exit 1; }
[ "$(ls -A "$data")" = "$before" ] || { echo "the refused program wrote into the data folder"; ls -A "$data"; exit 1; }
echo "ok: with the driver on the folder the program ends with 101: $want"
