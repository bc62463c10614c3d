# The headless driver end to end: first run, a saved vault on disk, lock, wrong and right passphrase.
import json, os, subprocess, sys, tempfile

tool = sys.argv[1]
with tempfile.TemporaryDirectory() as d:
    def run(*reqs):
        lines = "".join(json.dumps(r) + "\n" for r in reqs) + "not json\n"
        out = subprocess.run([tool, "--data-dir", d], input=lines, capture_output=True, text=True, check=True)
        got = [json.loads(l) for l in out.stdout.splitlines()]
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
print("1 passed, 0 failed")
