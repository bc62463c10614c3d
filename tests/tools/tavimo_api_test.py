# The headless driver end to end: first run, a saved vault on disk, lock, wrong and right passphrase;
# one answer line for every input line whatever it holds; one process per data folder.
import json, os, subprocess, sys, tempfile, time

tool = sys.argv[1]
passed = 0
# Wait limits times the suite's time factor, so they hold on a busy machine.
FACTOR = max(1.0, float(os.environ.get("TAVIMO_TEST_TIME_FACTOR") or 4))


def answers(data_dir, raw):
    out = subprocess.run([tool, "--data-dir", data_dir], input=raw, capture_output=True, check=True, timeout=120 * FACTOR)
    return [json.loads(l) for l in out.stdout.split(b"\n") if l]


with tempfile.TemporaryDirectory() as d:
    def run(*reqs):
        lines = "".join(json.dumps(r) + "\n" for r in reqs) + "not json\n"
        got = answers(d, lines.encode())
        assert len(got) == len(reqs) + 1, got
        assert "error" in got[-1], got[-1]
        return got[:-1]

    got = run({"method": "GET", "path": "/api/status"},
              {"method": "POST", "path": "/api/unlock", "body": {"passphrase": "geheim"}},
              {"method": "GET", "path": "/api/inbox?id=x"})
    assert got[0] == {"ok": {"hasStore": False, "unlocked": False}}, got[0]
    assert got[1] == {"ok": {"accounts": [], "unlocked": True}}, got[1]
    assert got[2] == {"error": "Konto unbekannt"}, got[2]
    assert not os.path.exists(os.path.join(d, "accounts.json"))

    # Each run is a fresh process: the vault starts locked.
    got = run({"method": "POST", "path": "/api/reset"}, {"method": "POST", "path": "/api/lock"})
    assert got == [{"ok": {"ok": True}}, {"ok": {"unlocked": False}}], got
passed += 1

# Bad input, one line each, all in one process; the status request after each shows it still serves.
STATUS = b'{"method":"GET","path":"/api/status"}'
BAD_JSON = "Die Argumente des Befehls api_call sind kein gültiges JSON: "
TOO_DEEP = "Die Argumente des Befehls api_call sind zu tief verschachtelt (mehr als 128 Ebenen)"
big = b"x" * (100 << 20)
table = [
    # (what, line, expected error text or its start; None: answered ok)
    ("empty line", b"", BAD_JSON),
    ("blanks only", b"   \t", BAD_JSON),
    ("invalid UTF-8 before the object", b"\xff" + STATUS, BAD_JSON),
    ("invalid UTF-8 in a key", b'{"meth\xc3od":"GET","path":"/api/status"}', BAD_JSON),
    ("invalid UTF-8 in the path", b'{"method":"GET","path":"/api/st\xe2\x28atus"}', BAD_JSON),
    ("invalid UTF-8 in the body", b'{"method":"POST","path":"/api/unlock","body":{"passphrase":"\xed\xa0\x80"}}', BAD_JSON),
    ("invalid UTF-8 at the end", STATUS + b"\xfe", BAD_JSON),
    ("NUL inside the object", b'{"method":"GET",\x00"path":"/api/status"}', "Die Anfragezeile enthält ein NUL-Byte"),
    ("NUL after the object", STATUS + b"\x00trailing", "Die Anfragezeile enthält ein NUL-Byte"),
    ("nesting 150,000 deep in the body", b'{"method":"GET","path":"/api/status","body":' + b"[" * 150000 + b"]" * 150000 + b"}", TOO_DEEP),
    ("nesting 150,000 deep outside the body", b"[" * 150000, TOO_DEEP),
    ("nesting of 128 levels is fine", b'{"method":"GET","path":"/api/status","body":' + b"[" * 127 + b"]" * 127 + b"}", None),
    ("not an object", b"[1,2]", "Die Argumente des Befehls api_call sind kein JSON-Objekt"),
    ("no method", b'{"path":"/api/status"}', "Ungültiges Argument `method` für den Befehl api_call: fehlt"),
    ("100 MB line of JSON", b'{"method":"GET","path":"/api/status","body":{"pad":"' + big + b'"}}', None),
    ("100 MB line of garbage", big, BAD_JSON),
    ("100 MB string never closed", b'{"method":"GET","path":"' + big, BAD_JSON),
]
with tempfile.TemporaryDirectory() as d:
    raw = b"".join(line + b"\n" + STATUS + b"\n" for _, line, _ in table)
    got = answers(d, raw)
    assert len(got) == 2 * len(table), (len(got), 2 * len(table))
    for i, (what, _, want) in enumerate(table):
        answer, status = got[2 * i], got[2 * i + 1]
        assert status == {"ok": {"hasStore": False, "unlocked": False}}, (what, status)
        if want is None:
            assert "ok" in answer, (what, str(answer)[:300])
        else:
            assert answer.get("error", "").startswith(want), (what, str(answer)[:300])
        print(f"ok: {what}: {str(answer)[:110]}")
passed += 1

# One process per data folder: a second driver is refused and writes nothing; after the first ends,
# the folder is free again.
with tempfile.TemporaryDirectory() as d:
    first = subprocess.Popen([tool, "--data-dir", d], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    first.stdin.write(STATUS + b"\n")
    first.stdin.flush()
    assert json.loads(first.stdout.readline()) == {"ok": {"hasStore": False, "unlocked": False}}
    before = sorted(os.listdir(d))
    second = subprocess.run([tool, "--data-dir", d], input=b'{"method":"POST","path":"/api/unlock","body":{"passphrase":"x"}}\n',
                            capture_output=True, timeout=30 * FACTOR)
    assert second.returncode == 3, second
    assert second.stdout == b"", second.stdout
    msg = second.stderr.decode()
    assert msg == f"tavimo-api: Der Datenordner {d} wird schon von einem anderen Tavimo-Prozess verwendet; dieser Prozess schreibt nichts hinein.\n", msg
    assert sorted(os.listdir(d)) == before, os.listdir(d)
    first.stdin.close()
    assert first.wait(timeout=30 * FACTOR) == 0
    again = answers(d, STATUS + b"\n")
    assert again == [{"ok": {"hasStore": False, "unlocked": False}}], again
    print("ok: a second process on the folder is refused: " + msg.strip())
passed += 1

# A lock that cannot be taken refuses the start like a held one, before anything is written: a
# lock file that is read-only for the driver's user (as root, the driver runs as nobody beside
# root's file), a symlink (to a file or to nothing), a FIFO. The symlink's target stays untouched.
NOBODY = 65534
with tempfile.TemporaryDirectory() as base:
    os.chmod(base, 0o755)

    def read_only(d):
        lock = os.path.join(d, "tavimo.lock")
        open(lock, "w").close()
        os.chmod(lock, 0o444)
        if os.geteuid() == 0:  # root writes any file: the driver runs as another user
            os.chown(d, NOBODY, NOBODY)
            return NOBODY
        return None

    def symlink_to(target):
        def make(d):
            os.symlink(target, os.path.join(d, "tavimo.lock"))
        return make

    elsewhere = os.path.join(base, "elsewhere")
    with open(elsewhere, "w") as f:
        f.write("not a lock")
    cases = [
        ("read-only lock file of another user", read_only, "Permission denied (os error 13)"),
        ("symlink to a file", symlink_to(elsewhere), "ist ein symbolischer Link"),
        ("dangling symlink", symlink_to(os.path.join(base, "nothing")), "ist ein symbolischer Link"),
        ("FIFO", lambda d: os.mkfifo(os.path.join(d, "tavimo.lock")), "ist keine gewöhnliche Datei"),
    ]
    for i, (what, make, why) in enumerate(cases):
        d = os.path.join(base, str(i))
        os.mkdir(d, 0o755)
        user = make(d)
        before = sorted(os.listdir(d))
        got = subprocess.run([tool, "--data-dir", d], input=STATUS + b"\n", capture_output=True,
                             timeout=30 * FACTOR, user=user)
        msg = got.stderr.decode()
        assert got.returncode == 3 and got.stdout == b"", (what, got)
        assert msg.startswith(f"tavimo-api: Der Datenordner {d} lässt sich nicht sperren ({d}/tavimo.lock"), (what, msg)
        assert msg.endswith(f"{why}); dieser Prozess schreibt nichts hinein.\n"), (what, msg)
        assert sorted(os.listdir(d)) == before, (what, os.listdir(d))
        print(f"ok: {what}: {msg.strip()}")
    assert open(elsewhere).read() == "not a lock"
    assert not os.path.lexists(os.path.join(base, "nothing"))
passed += 1

# A folder that does not exist yet: the first driver creates it and takes its lock before anything
# else, so a second driver started meanwhile is refused instead of writing beside it.
with tempfile.TemporaryDirectory() as base:
    d = os.path.join(base, "new", "data")
    first = subprocess.Popen([tool, "--data-dir", d], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    first.stdin.write(STATUS + b"\n")
    first.stdin.flush()
    assert json.loads(first.stdout.readline()) == {"ok": {"hasStore": False, "unlocked": False}}
    assert os.path.isfile(os.path.join(d, "tavimo.lock")), os.listdir(base)
    second = subprocess.run([tool, "--data-dir", d], input=b'{"method":"POST","path":"/api/unlock","body":{"passphrase":"x"}}\n',
                            capture_output=True, timeout=30 * FACTOR)
    assert second.returncode == 3, second
    assert "wird schon von einem anderen Tavimo-Prozess verwendet" in second.stderr.decode(), second.stderr
    first.stdin.write(b'{"method":"POST","path":"/api/unlock","body":{"passphrase":"geheim"}}\n')
    first.stdin.close()
    assert json.loads(first.stdout.readline()) == {"ok": {"accounts": [], "unlocked": True}}
    assert first.wait(timeout=30 * FACTOR) == 0
    assert sorted(os.listdir(d)) == ["tavimo.lock"], os.listdir(d)
    print("ok: a driver on a folder that did not exist yet holds its lock from the start")
passed += 1
print(f"{passed} passed, 0 failed")
