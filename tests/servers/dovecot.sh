#!/usr/bin/env bash
# dovecot.sh start|stop TESTENV [bare]: one Dovecot for IMAP and POP3 over implicit TLS on loopback, free ports.
# Tests add their own users to $D/users (re-read on change) and read the ports from $D/env.
# "bare" runs a second instance in $T/dovecot-bare whose users start with INBOX alone (no
# special-use folders made for them), for the cases where the client has to create folders.
# "nsprefix" is bare as well, with the personal folders below INBOX ("INBOX." and "."), the way
# Courier and Cyrus lay them out.
set -euo pipefail
cmd=$1; T=$2; variant=${3:-}; D=$T/dovecot${variant:+-$variant}
. "$(dirname "$0")/../tools/time_factor.sh"
case "$cmd" in
start)
  if [ -f "$D/run/master.pid" ]; then doveadm -c "$D/dovecot.conf" stop 2>/dev/null || true; fi
  rm -rf "$D"; mkdir -p "$D/run" "$D/state" "$D/home"
  cp "$T/ca/server.crt" "$T/ca/server.key" "$D/"; chmod 0600 "$D/server.key"
  chown -R nobody:nogroup "$D/home"
  printf 'test@example.org:{PLAIN}geheim"\\pw::::::\n' > "$D/users"
  read -r IMAPS POP3S < <(/usr/bin/python3 "$(dirname "$0")/free-port.py" 2)
  cat > "$D/dovecot.conf" <<CONF
base_dir = $D/run
state_dir = $D/state
log_path = $D/dovecot.log
info_log_path = $D/dovecot.log
protocols = imap pop3
listen = 127.0.0.1
ssl = required
ssl_cert = <$D/server.crt
ssl_key = <$D/server.key
ssl_min_protocol = TLSv1.2
auth_mechanisms = plain login
auth_failure_delay = 0
login_trusted_networks = 127.0.0.0/8
mail_max_userip_connections = 1000
default_process_limit = 500
default_client_limit = 2000
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $D/users
}
userdb {
  driver = static
  args = uid=nobody gid=nogroup home=$D/home/%n
}
mail_location = maildir:~/Maildir
# A documented form under which every re-created mailbox hands out its old UIDLs again.
pop3_uidl_format = %08Xu
namespace inbox {
  inbox = yes
  separator = /
  mailbox Drafts {
    special_use = \\Drafts
    auto = create
  }
  mailbox Sent {
    special_use = \\Sent
    auto = create
  }
  mailbox Trash {
    special_use = \\Trash
    auto = create
  }
  mailbox Junk {
    special_use = \\Junk
    auto = create
  }
  mailbox Archive {
    special_use = \\Archive
    auto = create
  }
}
service imap-login {
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    port = $IMAPS
    ssl = yes
  }
}
service pop3-login {
  inet_listener pop3 {
    port = 0
  }
  inet_listener pop3s {
    port = $POP3S
    ssl = yes
  }
}
CONF
  if [ -n "$variant" ]; then sed -i '/^  mailbox /,/^  }/d' "$D/dovecot.conf"; fi
  if [ "$variant" = nsprefix ]; then sed -i 's|^  separator = /$|  separator = .\n  prefix = INBOX.|' "$D/dovecot.conf"; fi
  # Detached from our output: CTest waits for every holder of its pipe to close.
  dovecot -c "$D/dovecot.conf" </dev/null >/dev/null 2>&1
  for _ in $(seq 1 $((100 * TIME_FACTOR))); do
    doveadm -c "$D/dovecot.conf" auth test 'test@example.org' 'geheim"\pw' >/dev/null 2>&1 && break
    sleep 0.1
  done
  printf 'IMAPS_PORT=%s\nPOP3S_PORT=%s\nCONF=%s\n' "$IMAPS" "$POP3S" "$D/dovecot.conf" > "$D/env"
  echo "dovecot ready: imaps $IMAPS pop3s $POP3S"
  ;;
stop)
  [ -f "$D/dovecot.conf" ] && doveadm -c "$D/dovecot.conf" stop 2>/dev/null || true
  ;;
esac
