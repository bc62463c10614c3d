#!/usr/bin/env bash
# Makes a test CA and a leaf for localhost / 127.0.0.1 in DIR (a chain, so name and chain checks run
# as in production), plus a second CA that no client is given.
set -euo pipefail
D=$1
rm -rf "$D"; mkdir -p "$D"; cd "$D"
mk_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$2" -keyout "$1.key" -out "$1.crt" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
}
mk_ca ca "Tavimo Test Root"
mk_ca foreign-ca "Tavimo Foreign Root"
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n' > ext.cnf
openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf -out server.crt 2>/dev/null
# A leaf for a name that is not localhost, from the same CA: the wrong-host case.
openssl req -newkey rsa:2048 -nodes -subj "/CN=other.example" -keyout other.key -out other.csr 2>/dev/null
printf 'subjectAltName=DNS:other.example\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > other.cnf
openssl x509 -req -in other.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 -extfile other.cnf -out other.crt 2>/dev/null
chmod 0644 ./*.crt; chmod 0600 ./*.key
echo "test CA ready in $D"
