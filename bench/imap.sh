#!/usr/bin/env bash
# IMAP against Dovecot on loopback: our client against Python's imaplib sending the same commands.
#   BENCH imap_list_500_of_10000_vs_raw   newest 500 rows of a 10,000-message folder
#   BENCH imap_open_5mb_vs_raw            opening (fetch with BODY[] and rendering) a 5 MB message
#   BENCH imap_fetch_5mb_vs_raw           the raw bytes of the same message (BODY.PEEK[])
#   BENCH message_open_5mb_vs_raw         GET /api/message of that message through the router, as
#                                         JSON text, against the raw fetch with BODY[]
#   BENCH message_open_text_5mb_vs_raw    the same for a plain-text mail of 5 MB (one text/plain part)
#   BENCH message_open_text_20mb_vs_raw   and of 20 MB
#   BENCH message_open_text_20mb_peak_vs_size  resident memory the 20 MB opening adds, per byte
# Starts its own Dovecot (tests/servers), seeds it, stops it again.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
client="$build/bench/imap_bench_client"
[ -x "$client" ] || { echo "imap bench: $client not built" >&2; exit 1; }
. "$here/dovecot_peer.bash"
start_dovecot_peer imap
user=bench@example.org; pass=bench-pw
printf '%s:{PLAIN}%s::::::\n' "$user" "$pass" >> "$D/users"
for _ in $(seq 1 50); do doveadm -c "$CONF" user "$user" >/dev/null 2>&1 && break; sleep 0.1; done
/usr/bin/python3 "$here/imap_raw.py" seed "$D/home/bench/Maildir" 10000 >/dev/null
chown -R nobody:nogroup "$D/home"
ca="$T/ca/ca.crt"
folder=Big
ours() { "$client" "$1" "$IMAPS_PORT" "$user" "$pass" "$ca" 1 "$2" "$folder"; }
raw() { /usr/bin/python3 "$here/imap_raw.py" "$1" "$IMAPS_PORT" "$user" "$pass" "$ca" 1 "$2" "$folder"; }
# Warm-up: the first SELECT builds Dovecot's index of the seeded folder.
ours list 1 >/dev/null; raw list 1 >/dev/null; ours fetch 1 >/dev/null

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
measure() {  # mode rounds [raw mode] -> "ours raw": medians over rounds of one run each, taken in turns
  local a=() b=() i r=${3:-$1}
  for i in $(seq 1 "$2"); do
    # Alternate who goes first, so that a drift in the machine's load hits both alike.
    if [ $((i % 2)) -eq 1 ]; then a+=("$(ours "$1" 1)"); b+=("$(raw "$r" 1)")
    else b+=("$(raw "$r" 1)"); a+=("$(ours "$1" 1)"); fi
  done
  echo "$(printf '%s\n' "${a[@]}" | median) $(printf '%s\n' "${b[@]}" | median)"
}
report() {  # name ours raw [bound]
  awk -v n="$1" -v o="$2" -v r="$3" -v b="${4:-1.3}" 'BEGIN { printf "BENCH %s %.2f ratio target <= %s\n", n, o / r, b }'
  echo "  ($1: ours ${2} ms, raw ${3} ms)" >&2
}
read -r o r < <(measure list 21); report imap_list_500_of_10000_vs_raw "$o" "$r"
read -r o r < <(measure open 15); report imap_open_5mb_vs_raw "$o" "$r"
read -r o r < <(measure fetch 15); report imap_fetch_5mb_vs_raw "$o" "$r"
read -r o r < <(measure route 15 open); report message_open_5mb_vs_raw "$o" "$r"
for mb in 5 20; do
  folder=Text$mb
  ours route 1 >/dev/null; raw open 1 >/dev/null  # Dovecot's index of the folder
  read -r o r < <(measure route 9 open); report "message_open_text_${mb}mb_vs_raw" "$o" "$r" 1.5
done
folder=Text20
peaks=()
for _ in 1 2 3; do peaks+=("$(ours peak 0)"); done
peak=$(printf '%s\n' "${peaks[@]}" | median)
echo "BENCH message_open_text_20mb_peak_vs_size $peak ratio target <= 6"
