#!/usr/bin/python3
"""A small HTTP(S) double for the identity service, the calendar service and iCal feeds.

    http_double.py DIR [--tls CERT KEY]

Reads DIR/script.json, a list of answers played in order (one per request), records every request
as one JSON line in DIR/requests.jsonl (written before the answer goes out), and writes its port to
DIR/port once it listens on 127.0.0.1. An answer is an object:
    status        number (default 200)
    body          text (UTF-8), or body_b64 (raw bytes), or body_size (that many "x")
    content_type  sent as Content-Type when given
    headers       list of [name, value]
    gzip          compress the body and say so
    delay         seconds to wait before answering
    repeat        true: this answer serves every later request too
    path          serves only requests for this path (query included); answers without one serve any
    identity_service  true: answer as the identity service would, from what earlier requests
                  stored (POST .../salt, .../get, .../put; 404 for an unknown identity, 401 for a
                  wrong proof); with repeat it serves every later request
When the script runs out the answer is 599.
"""
import base64
import gzip
import http.server
import json
import os
import ssl
import sys
import threading
import time

DIR = sys.argv[1]
with open(os.path.join(DIR, "script.json"), encoding="utf-8") as f:
    SCRIPT = json.load(f)
LOCK = threading.Lock()
LOG = open(os.path.join(DIR, "requests.jsonl"), "a", encoding="utf-8")


def next_answer(path):
    with LOCK:
        for i, a in enumerate(SCRIPT):
            if a.get("path", path) == path:
                return a if a.get("repeat") else SCRIPT.pop(i)
        return {"status": 599, "body": "no scripted answer"}


IDENTITIES = {}  # accountId -> {"saltB64", "authHash", "keychain"}


def identity_answer(path, body):
    try:
        req = json.loads(body or b"{}")
    except ValueError:
        return 400, {"error": "bad json"}
    who = IDENTITIES.get(req.get("accountId"))
    if path.endswith("/salt"):
        return (200, {"saltB64": who["saltB64"]}) if who else (404, {"error": "unknown"})
    if path.endswith("/get"):
        if not who:
            return 404, {"error": "unknown"}
        if who["authHash"] != req.get("authHash"):
            return 401, {"error": "wrong proof"}
        return 200, {"keychain": who["keychain"]}
    if path.endswith("/put"):
        if who and who["authHash"] != req.get("authHash"):
            return 401, {"error": "wrong proof"}
        IDENTITIES[req.get("accountId")] = {k: req.get(k) for k in ("saltB64", "authHash", "keychain")}
        return 200, {"ok": True}
    return 404, {"error": "no such endpoint"}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with LOCK:
            LOG.write(json.dumps({
                "method": self.command,
                "path": self.path,
                "headers": [[k, v] for k, v in self.headers.items()],
                "body_b64": base64.b64encode(body).decode("ascii"),
            }) + "\n")
            LOG.flush()
        a = next_answer(self.path)
        if "delay" in a:
            time.sleep(a["delay"])
        if a.get("identity_service"):
            with LOCK:
                status, answer = identity_answer(self.path, body)
            a = {"status": status, "body": json.dumps(answer), "content_type": "application/json"}
        if "body_b64" in a:
            data = base64.b64decode(a["body_b64"])
        elif "body_size" in a:
            data = b"x" * a["body_size"]
        else:
            data = a.get("body", "").encode("utf-8")
        if a.get("gzip"):
            data = gzip.compress(data)
        try:
            self.send_response(a.get("status", 200))
            if "content_type" in a:
                self.send_header("Content-Type", a["content_type"])
            if a.get("gzip"):
                self.send_header("Content-Encoding", "gzip")
            for k, v in a.get("headers", []):
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up, e.g. past its body limit

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


CTX = None
if len(sys.argv) == 5 and sys.argv[2] == "--tls":
    CTX = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    CTX.load_cert_chain(sys.argv[3], sys.argv[4])


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    # The handshake runs on the connection's own thread, so a client that stalls or refuses it
    # (an untrusted root is part of the tests) holds up nobody else.
    def finish_request(self, request, client_address):
        request.settimeout(10)
        if CTX:
            try:
                request = CTX.wrap_socket(request, server_side=True)
            except OSError:
                return
        try:
            self.RequestHandlerClass(request, client_address, self)
        finally:
            request.close()

    def handle_error(self, request, client_address):
        pass


server = Server(("127.0.0.1", 0), Handler)
with open(os.path.join(DIR, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(DIR, "port.tmp"), os.path.join(DIR, "port"))
server.serve_forever()
