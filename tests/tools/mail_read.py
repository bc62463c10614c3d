#!/usr/bin/python3
"""A message as an independent mail reader sees it (Python's email package): its decoded headers,
the mailboxes of its address fields and every leaf part with file name, type and bytes.

Usage: mail_read.py [FILE]   (standard input without FILE); prints one JSON object.
"""
import base64, email, email.policy, json, sys

raw = open(sys.argv[1], "rb").read() if len(sys.argv) > 1 else sys.stdin.buffer.read()
m = email.message_from_bytes(raw, policy=email.policy.default)


def text(name):
    return str(m[name]) if m[name] is not None else None


def mailboxes(name):
    if m[name] is None:
        return None
    return [[a.display_name, a.addr_spec] for a in m[name].addresses]


parts = []
for p in m.walk():
    if p.is_multipart():
        continue
    data = p.get_payload(decode=True) or b""
    parts.append({"filename": p.get_filename(), "type": p.get_content_type(),
                  "data": base64.b64encode(data).decode()})
print(json.dumps({
    "subject": text("Subject"), "from": text("From"), "to": text("To"), "cc": text("Cc"), "bcc": text("Bcc"),
    "messageId": text("Message-ID"), "inReplyTo": text("In-Reply-To"), "references": text("References"),
    "mailboxes": {k: mailboxes(k) for k in ("From", "To", "Cc", "Bcc")},
    "defects": [type(d).__name__ for d in m.defects],
    "parts": parts,
}))
