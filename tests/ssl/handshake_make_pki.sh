#!/bin/sh
# Makes the handshake tests' certificates with certtool (GnuTLS): a root CA, an RSA and a
# DSA server certificate for localhost signed by it (DSA of 1024 bits: the library's DSA
# takes a 160-bit q), a P-256 ECDSA certificate, a 1024-bit RSA certificate (for the
# export-key cases), a self-signed certificate nobody trusts, and a 2048-bit DH group.
# Valid for decades; run once, the output is committed in tests/data/ssl/handshake/.
set -eu
out=$(dirname "$0")/../data/ssl/handshake
mkdir -p "$out"
cd "$out"
export GNUTLS_SYSTEM_PRIORITY_FILE=/dev/null
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cat > "$tmp/ca.tmpl" <<T
cn = "Kestrav Handshake Test Root"
ca
cert_signing_key
activation_date = "2020-01-01 00:00:00 UTC"
expiration_date = "2060-01-01 00:00:00 UTC"
serial = 1
T
cat > "$tmp/server.tmpl" <<T
cn = "localhost"
dns_name = "localhost"
tls_www_server
signing_key
encryption_key
activation_date = "2020-01-01 00:00:00 UTC"
expiration_date = "2060-01-01 00:00:00 UTC"
serial = 2
T

certtool --generate-privkey --key-type rsa --bits 2048 --outfile ca.key 2>/dev/null
certtool --generate-self-signed --load-privkey ca.key --template "$tmp/ca.tmpl" --hash SHA256 --outfile ca.pem 2>/dev/null

certtool --generate-privkey --key-type rsa --bits 2048 --outfile rsa.key 2>/dev/null
certtool --generate-certificate --load-privkey rsa.key --load-ca-certificate ca.pem --load-ca-privkey ca.key \
  --template "$tmp/server.tmpl" --hash SHA256 --outfile rsa.pem 2>/dev/null

sed 's/serial = 2/serial = 3/' "$tmp/server.tmpl" > "$tmp/dsa.tmpl"
certtool --generate-privkey --key-type dsa --bits 1024 --outfile dsa.key 2>/dev/null
certtool --generate-certificate --load-privkey dsa.key --load-ca-certificate ca.pem --load-ca-privkey ca.key \
  --template "$tmp/dsa.tmpl" --hash SHA256 --outfile dsa.pem 2>/dev/null

sed 's/serial = 2/serial = 4/' "$tmp/server.tmpl" > "$tmp/rsa1024.tmpl"
certtool --generate-privkey --key-type rsa --bits 1024 --outfile rsa1024.key 2>/dev/null
certtool --generate-certificate --load-privkey rsa1024.key --load-ca-certificate ca.pem --load-ca-privkey ca.key \
  --template "$tmp/rsa1024.tmpl" --hash SHA256 --outfile rsa1024.pem 2>/dev/null

sed 's/serial = 2/serial = 6/' "$tmp/server.tmpl" | grep -v encryption_key > "$tmp/ec.tmpl"
certtool --generate-privkey --key-type ecdsa --curve secp256r1 --outfile ec.key 2>/dev/null
certtool --generate-certificate --load-privkey ec.key --load-ca-certificate ca.pem --load-ca-privkey ca.key \
  --template "$tmp/ec.tmpl" --hash SHA256 --outfile ec.pem 2>/dev/null

sed 's/Kestrav Handshake Test Root/Nobody Trusts This/; s/serial = 1/serial = 5/' "$tmp/ca.tmpl" > "$tmp/untrusted.tmpl"
certtool --generate-privkey --key-type rsa --bits 2048 --outfile untrusted.key 2>/dev/null
certtool --generate-self-signed --load-privkey untrusted.key --template "$tmp/untrusted.tmpl" --hash SHA256 \
  --outfile untrusted.pem 2>/dev/null

certtool --generate-dh-params --bits 2048 --outfile "$tmp/dh.pem" 2>/dev/null
# Only the PEM block: the servers do not read the text certtool puts before it.
sed -n '/BEGIN/,$p' "$tmp/dh.pem" > dh2048.pem

# The keys without certtool's text in front of them.
for f in ca.key rsa.key dsa.key rsa1024.key untrusted.key ec.key; do
  sed -n '/BEGIN/,$p' "$f" > "$tmp/key" && cat "$tmp/key" > "$f"
done
