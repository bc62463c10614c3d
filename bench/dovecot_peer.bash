# Sourced by the benches that need Dovecot (not a bench of its own, so bench/run skips it):
#   start_dovecot_peer NAME   makes $T (a fresh folder), the test CA and a Dovecot in it, sets
#                             $D and the fixture's variables (IMAPS_PORT, POP3S_PORT, CONF, ...),
#                             and stops and removes it all on exit (kept when KEEP is set).
start_dovecot_peer() {
  T=$(mktemp -d "/tmp/tavimo-$1-bench.XXXXXX"); chmod 0755 "$T"  # Dovecot reads below it as its own users
  cleanup() { bash "$root/tests/servers/dovecot.sh" stop "$T" >/dev/null 2>&1 || true; rm -rf "$T"; }
  [ -n "${KEEP:-}" ] || trap cleanup EXIT
  bash "$root/tests/servers/test-ca.sh" "$T/ca" >/dev/null
  bash "$root/tests/servers/dovecot.sh" start "$T" >/dev/null
  D=$T/dovecot
  . "$D/env"
}
