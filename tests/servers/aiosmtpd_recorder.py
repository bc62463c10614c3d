# A recording SMTP submission server for the tests: aiosmtpd on 127.0.0.1 in several variants,
# each on a free port, all with the test CA's certificate. Every accepted message is stored as one
# JSON file below DIR/mail (envelope, login and the raw content in Base64), written before the
# server answers the data, so a test reads it as soon as its send returned.
#
# Usage: aiosmtpd_recorder.py DIR   (DIR holds server.crt and server.key; DIR/env gets the ports)
# Recipients whose local part starts with "refused" get a 550, with "busy" a 451.
# With TAVIMO_SMTP_DISCARD=1 in the environment nothing is stored (the benchmark's server).
import base64, json, os, signal, socket, ssl, sys, threading, time, uuid

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult

D = sys.argv[1]
DISCARD = os.environ.get("TAVIMO_SMTP_DISCARD") == "1"
USER = "tavimo@example.org"
PASS = "Geh\u00e9im \"pw\""

ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
ctx.load_cert_chain(os.path.join(D, "server.crt"), os.path.join(D, "server.key"))
mail_dir = os.path.join(D, "mail")
os.makedirs(mail_dir, exist_ok=True)


class Recorder:
    def __init__(self, variant):
        self.variant = variant

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        local = address.split("@")[0]
        if local.startswith("refused"):
            return "550 5.1.1 <%s>: Recipient address rejected" % address
        if local.startswith("busy"):
            return "451 4.3.0 Try again later"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if DISCARD:
            return "250 2.0.0 OK discarded"
        record = {
            "variant": self.variant,
            "login": session.auth_data,
            "mail_from": envelope.mail_from,
            "mail_options": envelope.mail_options,
            "rcpt_tos": envelope.rcpt_tos,
            "content": base64.b64encode(envelope.original_content).decode(),
        }
        name = "%d-%s" % (time.time_ns(), uuid.uuid4().hex)
        tmp = os.path.join(mail_dir, "." + name)
        with open(tmp, "w") as f:
            json.dump(record, f)
        os.rename(tmp, os.path.join(mail_dir, name + ".json"))
        return "250 2.0.0 OK queued"


# Any login name with the password PASS is accepted and recorded, so that each test can use a
# name of its own (the same one its Dovecot user has: an account has one login for both).
def authenticate(server, session, envelope, mechanism, data):
    ok = data.password == PASS.encode() and len(data.login) > 0
    return AuthResult(success=ok, handled=False, auth_data=data.login.decode("utf-8", "replace") if ok else None)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


implicit = dict(ssl_context=ctx, auth_require_tls=False)
VARIANTS = {
    # STARTTLS required; AUTH only after the upgrade.
    "STARTTLS": dict(tls_context=ctx, require_starttls=True, auth_require_tls=True, enable_SMTPUTF8=True),
    "IMPLICIT": dict(implicit, enable_SMTPUTF8=True),
    "LOGIN_ONLY": dict(implicit, auth_exclude_mechanism=["PLAIN"], enable_SMTPUTF8=True),
    "NO_AUTH": dict(implicit, auth_exclude_mechanism=["LOGIN", "PLAIN"], enable_SMTPUTF8=True),
    "NO_SMTPUTF8": dict(implicit, enable_SMTPUTF8=False),
    # Plain SMTP that never offers STARTTLS.
    "NO_STARTTLS": dict(auth_require_tls=False),
}

controllers = []
env = []
for name, kw in VARIANTS.items():
    port = free_port()
    c = Controller(Recorder(name), hostname="127.0.0.1", port=port, authenticator=authenticate,
                   auth_required=True, data_size_limit=64 * 1024 * 1024, server_hostname="localhost", **kw)
    c.start()
    controllers.append(c)
    env.append("%s_PORT=%d" % (name, port))
env += ["USER=" + USER, "PASS=" + PASS, "MAIL_DIR=" + mail_dir]

stop = threading.Event()
signal.signal(signal.SIGTERM, lambda *a: stop.set())
signal.signal(signal.SIGINT, lambda *a: stop.set())
with open(os.path.join(D, ".env"), "w") as f:
    f.write("\n".join(env) + "\n")
os.rename(os.path.join(D, ".env"), os.path.join(D, "env"))
while not stop.wait(0.5):
    pass
for c in controllers:
    c.stop()
