# The account routes through tavimo-api: the request-body edge cases as one table, then a driver
# killed with SIGKILL during repeated saves, the vault reopened by the next driver each time.
import json, os, random, signal, subprocess, sys, tempfile, time

tool = sys.argv[1]
failures = []


def check(what, got, want):
    if got != want:
        failures.append(f"{what}: got {got!r}, want {want!r}")


def run(data_dir, reqs):
    lines = "".join(json.dumps(r) + "\n" for r in reqs)
    out = subprocess.run([tool, "--data-dir", data_dir], input=lines, capture_output=True, text=True, check=True)
    got = [json.loads(l) for l in out.stdout.splitlines()]
    assert len(got) == len(reqs), (len(got), len(reqs), out.stderr)
    return got


def req(method, path, body=None):
    r = {"method": method, "path": path}
    if body is not None:
        r["body"] = body
    return r


UNLOCK = req("POST", "/api/unlock", {"passphrase": "geheim"})


def account(**over):
    body = {"address": "anna@example.org", "imap": {"host": "imap.example.org"},
            "smtp": {"host": "smtp.example.org"}, "auth": {"user": "anna", "pass": "pw"}}
    body.update(over)
    return body


def without(key, **over):
    body = account(**over)
    del body[key]
    return body


def bad_input_table():
    with tempfile.TemporaryDirectory() as d:
        # (request, expected error) — answered before anything is stored.
        errors = [
            (req("GET", "/api/accounts"), "locked"),
            (req("POST", "/api/accounts", account()), "locked"),
            (req("DELETE", "/api/accounts", {"id": "x"}), "locked"),
            (req("POST", "/api/accounts/test", {"id": 5}), "id fehlt"),
            (req("POST", "/api/accounts/test", {"id": "x"}), "locked"),
            (UNLOCK, None),
            (req("POST", "/api/accounts"), "Adresse fehlt"),
            (req("POST", "/api/accounts", []), "Adresse fehlt"),
            (req("POST", "/api/accounts", "anna@example.org"), "Adresse fehlt"),
            (req("POST", "/api/accounts", 42), "Adresse fehlt"),
            (req("POST", "/api/accounts", account(address="")), "Adresse fehlt"),
            (req("POST", "/api/accounts", account(address=["anna@example.org"])), "Adresse fehlt"),
            (req("POST", "/api/accounts", without("imap", protocol="pop3",
                                                  pop3={"host": "pop.example.org"})), "IMAP-Host fehlt"),
            (req("POST", "/api/accounts", account(imap="imap.example.org")), "IMAP-Host fehlt"),
            (req("POST", "/api/accounts", account(imap={"host": 1})), "IMAP-Host fehlt"),
            (req("POST", "/api/accounts", without("smtp")), "SMTP-Host fehlt"),
            (req("POST", "/api/accounts", account(smtp={"host": ""})), "SMTP-Host fehlt"),
            (req("POST", "/api/accounts", account(auth={"pass": "pw"})), "Benutzer fehlt"),
            (req("POST", "/api/accounts", account(auth=None)), "Benutzer fehlt"),
            (req("POST", "/api/accounts", {"smtp": {}, "auth": {}}), "Adresse fehlt"),
            (req("DELETE", "/api/accounts"), "id fehlt"),
            (req("DELETE", "/api/accounts", {"id": 5}), "id fehlt"),
            (req("DELETE", "/api/accounts", {"id": None}), "id fehlt"),
            (req("DELETE", "/api/accounts", ["id"]), "id fehlt"),
            (req("POST", "/api/accounts/test", {"id": {"id": "x"}}), "id fehlt"),
            (req("POST", "/api/accounts/test", []), "id fehlt"),
            (req("POST", "/api/accounts/test", {"id": "unbekannt"}), "Konto unbekannt"),
            (req("GET", "/api/accounts"), None),
        ]
        got = run(d, [r for r, _ in errors])
        for (r, want), answer in zip(errors, got):
            if want is None:
                check(f"{r['method']} {r['path']}", "error" in answer, False)
            else:
                check(f"{r['method']} {r['path']} {json.dumps(r.get('body'))}", answer, {"error": want})
        check("nothing stored", got[-1], {"ok": {"accounts": []}})
        check("no file for refused bodies", os.path.exists(os.path.join(d, "accounts.json")), False)

        # Values that are stored with the defaults, or read as given; ids that are not strings
        # make new accounts. (body, {summary key: expected value})
        big_logo = "data:image/png;base64," + "QUJD" * 1_500_000  # 6 MB of text
        stored = [
            (account(label="", imap={"host": "h", "port": "0993"}), {"label": "anna@example.org",
                                                                    "imap": {"host": "h", "port": 993, "secure": True}}),
            (account(imap={"host": "h", "port": 70000, "secure": "false"}), {"imap": {"host": "h", "port": 993, "secure": True}}),
            (account(imap={"host": "h", "port": "70000"}), {"imap": {"host": "h", "port": 993, "secure": True}}),
            (account(imap={"host": "h", "port": 993.0}), {"imap": {"host": "h", "port": 993, "secure": True}}),
            (account(imap={"host": "h", "port": -143}), {"imap": {"host": "h", "port": 993, "secure": True}}),
            (account(imap={"host": "h", "port": " 143"}), {"imap": {"host": "h", "port": 993, "secure": True}}),
            (account(smtp={"host": "s", "port": "+465", "secure": True}), {"smtp": {"host": "s", "port": 465, "secure": True}}),
            (account(protocol="POP3", pop3={"host": "p"}), {"protocol": "imap", "pop3": None}),
            (account(protocol="pop3", pop3={"port": "0995"}), {"protocol": "pop3",
                                                             "pop3": {"host": "imap.example.org", "port": 995, "secure": True}}),
            (account(id=5, signature=None, logo=7, generatePgp="true"), {"signature": "", "hasLogo": False, "hasPgp": False}),
            (account(id=["x"], logo=big_logo), {"hasLogo": True}),
        ]
        got = run(d, [UNLOCK] + [req("POST", "/api/accounts", b) for b, _ in stored] + [req("GET", "/api/accounts")])
        ids = set()
        for i, ((body, want), answer) in enumerate(zip(stored, got[1:])):
            summary = answer.get("ok", {}).get("account")
            if summary is None:
                failures.append(f"stored case {i}: {answer}")
                continue
            ids.add(summary["id"])
            for k, v in want.items():
                check(f"stored case {i} {k}", summary.get(k), v)
        check("every save a new account", len(ids), len(stored))
        listed = got[-1]["ok"]["accounts"]
        check("listed", [a["id"] for a in listed][-2:], [got[-3]["ok"]["account"]["id"], got[-2]["ok"]["account"]["id"]])
        check("no logo data in the list", max(len(json.dumps(a)) for a in listed) < 1000, True)

        # A fresh driver opens the vault with the huge logo, and the logo survives an edit.
        big_id = got[-2]["ok"]["account"]["id"]
        got = run(d, [UNLOCK, req("POST", "/api/accounts", account(id=big_id, label="neu")), req("GET", "/api/accounts")])
        check("reopened", len(got[0]["ok"]["accounts"]), len(stored))
        check("edit keeps the logo", got[1]["ok"]["account"]["hasLogo"], True)
        check("edit in place", [a["label"] for a in got[2]["ok"]["accounts"] if a["id"] == big_id], ["neu"])


def kill_during_saves(kills=20):
    """Each round: a driver unlocks (which proves the vault opens), checks that the accounts are
    exactly the saves of the earlier rounds up to one not yet answered, streams saves and is
    killed after a few answers."""
    rng = random.Random(1105)
    with tempfile.TemporaryDirectory() as d:
        acked = 0   # saves answered before a kill: these must be on disk
        sent = 0    # saves written to the driver: at most these can be
        for round_ in range(kills + 1):
            p = subprocess.Popen([tool, "--data-dir", d], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
            p.stdin.write(json.dumps(UNLOCK) + "\n")
            p.stdin.flush()
            answer = json.loads(p.stdout.readline())
            if "ok" not in answer:
                failures.append(f"round {round_}: the vault did not open: {answer}")
                p.kill()
                p.wait()
                return
            labels = [a["label"] for a in answer["ok"]["accounts"]]
            n = len(labels)
            if labels != [f"s{i}" for i in range(n)] or not acked <= n <= sent:
                failures.append(f"round {round_}: {n} accounts {labels[-3:]}, acked {acked}, sent {sent}")
                p.kill()
                p.wait()
                return
            if round_ == kills:
                p.stdin.close()
                p.wait()
                break
            acked = sent = n
            batch = 12
            p.stdin.write("".join(json.dumps(req("POST", "/api/accounts", account(label=f"s{sent + i}"))) + "\n"
                                  for i in range(batch)))
            p.stdin.flush()
            sent += batch
            for _ in range(rng.randrange(0, 4)):
                if "ok" in json.loads(p.stdout.readline()):
                    acked += 1
            time.sleep(rng.random() * 0.004)
            p.send_signal(signal.SIGKILL)
            p.wait()
        # Killed writes may leave temp files beside the vault; never a second vault or a broken one.
        check("vault mode", os.stat(os.path.join(d, "accounts.json")).st_mode & 0o777, 0o600)
        # (and the data folder's lock file, which every driver takes)
        check("only the vault and its temp files", [f for f in os.listdir(d) if f not in ("accounts.json", "tavimo.lock")
                                                    and not f.startswith(".accounts.json.tmp-")], [])
        debris = len([f for f in os.listdir(d) if f.startswith(".accounts.json.tmp-")])
        print(f"kills: {kills}, accounts at the end: {n}, kills that left a temp file: {debris}")


bad_input_table()
kill_during_saves()
if failures:
    print("\n".join(failures))
    sys.exit(1)
print("2 passed, 0 failed")
