#!/usr/bin/env bash
# Sending against aiosmtpd on loopback, and the MIME build alone.
#   BENCH smtp_send_10mb_vs_raw   send_mail with a 10 MB attachment against Python's smtplib
#                                 sending the same bytes (both implicit TLS with AUTH)
#   BENCH mime_build_per_mb       the MIME build alone, milliseconds per MB of attachment
#   BENCH mime_build_vs_base64    the same against OpenSSL's plain Base64 of the attachment
#   BENCH send_route_10mb_vs_smtplib   POST /api/send with a 10 MB attachment as a data URI in the
#                                 request text, through the dispatcher's job, against smtplib
#                                 sending the message the route builds
#   BENCH send_route_peak_vs_attachment   peak memory of one such request (its text included)
#                                 over the attachment size, in a fresh process
#   BENCH send_route_100000_references_vs_plain   POST /api/send of a reply to a thread of 100,000
#                                 References ids against the same send without In-Reply-To and
#                                 References, both from the decoded body on (the request text's
#                                 decoding is timed apart)
# Starts its own aiosmtpd (tests/servers, storing nothing) and stops it again.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
client="$build/bench/smtp_bench_client"
[ -x "$client" ] || { echo "smtp bench: $client not built" >&2; exit 1; }
route="$build/bench/send_route_bench_client"
[ -x "$route" ] || { echo "smtp bench: $route not built" >&2; exit 1; }
T=$(mktemp -d /tmp/tavimo-smtp-bench.XXXXXX)
cleanup() { bash "$root/tests/servers/aiosmtpd.sh" stop "$T" >/dev/null 2>&1 || true; rm -rf "$T"; }
trap cleanup EXIT
bash "$root/tests/servers/test-ca.sh" "$T/ca" >/dev/null
TAVIMO_SMTP_DISCARD=1 bash "$root/tests/servers/aiosmtpd.sh" start "$T" >/dev/null
port=$(sed -n 's/^IMPLICIT_PORT=//p' "$T/aiosmtpd/env")
pass=$(sed -n 's/^PASS=//p' "$T/aiosmtpd/env")
user=bench@example.org; rcpt=rcpt@example.org; ca="$T/ca/ca.crt"; msg="$T/message.eml"
ours() { "$client" send "$port" "$user" "$pass" "$ca" "$rcpt" 10 "$1" "$msg"; }
raw() { /usr/bin/python3 "$here/smtp_raw.py" "$port" "$user" "$pass" "$ca" "$rcpt" "$msg" "$1"; }
ours 1 >/dev/null; raw 1 >/dev/null   # warm-up

median() { sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
a=(); b=()
for _ in 1 2 3; do a+=("$(ours 3)"); b+=("$(raw 3)"); done
o=$(printf '%s\n' "${a[@]}" | median); r=$(printf '%s\n' "${b[@]}" | median)
awk -v o="$o" -v r="$r" 'BEGIN { printf "BENCH smtp_send_10mb_vs_raw %.2f ratio target <= 1.3\n", o / r }'
echo "  (smtp_send_10mb_vs_raw: ours ${o} ms, raw ${r} ms)" >&2

read -r build_ms b64_ms < <("$client" build 10 7)
awk -v m="$build_ms" 'BEGIN { printf "BENCH mime_build_per_mb %.2f ms target <= 5\n", m / 10 }'
awk -v m="$build_ms" -v b="$b64_ms" 'BEGIN { printf "BENCH mime_build_vs_base64 %.2f ratio target <= 2\n", m / b }'
echo "  (mime build of 10 MB: ${build_ms} ms, OpenSSL Base64 alone ${b64_ms} ms)" >&2

routed() { "$route" time "$port" "$user" "$pass" "$ca" "$rcpt" 10 "$1" "$msg"; }
routed 1 >/dev/null; raw 1 >/dev/null   # warm-up, and the route's message for smtplib
a=(); b=()
for _ in 1 2 3; do a+=("$(routed 3)"); b+=("$(raw 3)"); done
o=$(printf '%s\n' "${a[@]}" | median); r=$(printf '%s\n' "${b[@]}" | median)
awk -v o="$o" -v r="$r" 'BEGIN { printf "BENCH send_route_10mb_vs_smtplib %.2f ratio target <= 1.5\n", o / r }'
echo "  (send_route_10mb_vs_smtplib: route ${o} ms, smtplib ${r} ms)" >&2
p=$("$route" peak "$port" "$user" "$pass" "$ca" "$rcpt" 10 "$msg.request")
echo "BENCH send_route_peak_vs_attachment $p ratio target <= 6"

read -r threaded plain < <("$route" references "$port" "$user" "$pass" "$ca" "$rcpt" 9)
awk -v t="$threaded" -v p="$plain" 'BEGIN { printf "BENCH send_route_100000_references_vs_plain %.2f ratio target <= 1.5\n", t / p }'
echo "  (send_route_100000_references_vs_plain: reply ${threaded} ms, plain ${plain} ms)" >&2
