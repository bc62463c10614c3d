# The baseline of the sending benchmark: Python's smtplib sending prepared message bytes over
# implicit TLS with AUTH, the minimal client for the same exchange. Prints the median ms of REPS.
# Usage: smtp_raw.py PORT USER PASS CA_FILE RCPT MESSAGE_FILE REPS
import base64, smtplib, ssl, sys, time

port, user, password, ca, rcpt, path, reps = sys.argv[1:8]
message = open(path, "rb").read()
ctx = ssl.create_default_context(cafile=ca)
times = []
for _ in range(int(reps)):
    start = time.perf_counter()
    with smtplib.SMTP_SSL("localhost", int(port), context=ctx, local_hostname="[127.0.0.1]") as s:
        # AUTH PLAIN by hand: smtplib's login() takes ASCII passwords only.
        s.ehlo()
        creds = base64.b64encode(b"\0" + user.encode() + b"\0" + password.encode()).decode()
        code, resp = s.docmd("AUTH", "PLAIN " + creds)
        if code != 235:
            sys.exit("login failed: %d %s" % (code, resp))
        s.sendmail(user, [rcpt], message)
    times.append((time.perf_counter() - start) * 1000)
times.sort()
print("%.1f" % times[len(times) // 2])
