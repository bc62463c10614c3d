#!/usr/bin/env bash
# Identity login against a stateful HTTPS double of the identity service on loopback:
#   BENCH identity_login_vs_kdfs   POST /api/suite/login ÷ the two Argon2id derivations it must do
# Starts its own double (tests/servers/http_double.py) and stops it again.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
client="$build/bench/identity_bench_client"
[ -x "$client" ] || { echo "identity bench: $client not built" >&2; exit 1; }
T=$(mktemp -d /tmp/tavimo-identity-bench.XXXXXX)
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$T"; }
trap cleanup EXIT
bash "$root/tests/servers/test-ca.sh" "$T/ca" >/dev/null
mkdir -p "$T/double"
echo '[{"identity_service": true, "repeat": true}]' > "$T/double/script.json"
/usr/bin/python3 "$root/tests/servers/http_double.py" "$T/double" --tls "$T/ca/server.crt" "$T/ca/server.key" &
pid=$!
for _ in $(seq 1 100); do [ -f "$T/double/port" ] && break; sleep 0.05; done
port=$(cat "$T/double/port")
read -r login kdfs < <("$client" "https://localhost:$port/api/identity" "$T/ca/ca.crt" 7)
awk -v l="$login" -v k="$kdfs" 'BEGIN { printf "BENCH identity_login_vs_kdfs %.3f ratio target <= 1.2\n", l / k }'
echo "  (identity login ${login} s, the two derivations ${kdfs} s)" >&2
