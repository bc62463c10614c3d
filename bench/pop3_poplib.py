# The baseline of the POP3 sync bench: a minimal client on Python's poplib that logs in, lists
# the UIDs and retrieves every message once, keeping nothing. Prints seconds and message count.
# With a fifth argument "listing" it only asks STAT and UIDL; with "sizes" also LIST, the
# commands of a sync that finds nothing new.
import poplib
import ssl
import sys
import time

port, ca, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
ctx = ssl.create_default_context(cafile=ca)
start = time.perf_counter()
p = poplib.POP3_SSL("localhost", port, context=ctx)
p.user(user)
p.pass_(password)
p.stat()
_, listing, _ = p.uidl()
count = 0
if len(sys.argv) > 5:
    if sys.argv[5] == "sizes":
        p.list()
    count = len(listing)
    listing = []
for entry in listing:
    number = int(entry.split()[0])
    p.retr(number)
    count += 1
p.quit()
print("%.6f %d" % (time.perf_counter() - start, count))
