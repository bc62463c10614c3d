#!/usr/bin/env bash
# The IMAP list routes through the headless driver (tavimo-api) against imaplib on loopback:
#   BENCH inbox_500_of_10000_vs_raw     GET /api/inbox with limit 500 of a 10,000-message folder
#   BENCH unified_5_accounts_vs_raw     GET /api/unified over 5 accounts against 5 raw listings of 15
#   BENCH inbox_hostile_subject_vs_plain  GET /api/inbox of a folder whose one mail has a hostile
#                                         384 KiB Subject, against the same with a plain Subject
# Starts its own Dovecot (tests/servers), seeds it, stops it again.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
tool=$(cd "$build" && pwd)/tavimo-api
[ -x "$tool" ] || { echo "lists bench: $tool not built" >&2; exit 1; }
. "$here/dovecot_peer.bash"
start_dovecot_peer lists
pass=bench-pw
users=()
for n in big u1 u2 u3 u4 u5; do
  printf '%s@example.org:{PLAIN}%s::::::\n' "$n" "$pass" >> "$D/users"
  users+=("$n@example.org")
done
for n in hostile plain; do printf '%s@example.org:{PLAIN}%s::::::\n' "$n" "$pass" >> "$D/users"; done
for _ in $(seq 1 50); do doveadm -c "$CONF" auth test "u5@example.org" "$pass" >/dev/null 2>&1 && break; sleep 0.1; done
/usr/bin/python3 "$here/lists_raw.py" seed "$D/home/big/Maildir" 10000
for n in u1 u2 u3 u4 u5; do /usr/bin/python3 "$here/lists_raw.py" seed "$D/home/$n/Maildir" 200; done
for n in hostile plain; do /usr/bin/python3 "$here/hostile_subject.py" seed "$D/home/$n/Maildir" "$n"; done
chown -R nobody:nogroup "$D/home"
out=$(/usr/bin/python3 "$here/lists_raw.py" run "$tool" "$T/ca/ca.crt" "$IMAPS_PORT" "$pass" "${users[@]}")
out+=$'\n'$(/usr/bin/python3 "$here/hostile_subject.py" run "$tool" "$T/ca/ca.crt" "$IMAPS_PORT" "$pass" \
  hostile@example.org plain@example.org)
report() {  # name ours raw
  awk -v n="$1" -v o="$2" -v r="$3" 'BEGIN { printf "BENCH %s %.2f ratio target <= 1.3\n", n, o / r }'
  echo "  ($1: ours ${2} ms, raw ${3} ms)" >&2
}
read -r _ o r < <(grep '^inbox ' <<<"$out"); report inbox_500_of_10000_vs_raw "$o" "$r"
read -r _ o r < <(grep '^unified ' <<<"$out"); report unified_5_accounts_vs_raw "$o" "$r"
read -r _ h p < <(grep '^hostile ' <<<"$out")
awk -v h="$h" -v p="$p" 'BEGIN { printf "BENCH inbox_hostile_subject_vs_plain %.2f ratio target <= 2\n", h / p }'
echo "  (inbox_hostile_subject_vs_plain: hostile ${h} ms, plain ${p} ms)" >&2
