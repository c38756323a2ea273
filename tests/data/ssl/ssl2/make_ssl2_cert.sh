#!/bin/sh
# Makes the scripted SSL 2.0 server's RSA key and self-signed certificate with certtool.
# Run from this folder; the outputs are committed beside it.
set -e
certtool --generate-privkey --key-type rsa --bits 1024 --no-text --outfile server_key.pem
cat > server.tmpl <<'T'
cn = "ssl2.localhost"
organization = "Kestrav tests"
serial = 2
expiration_days = 36500
tls_www_server
encryption_key
signing_key
T
certtool --generate-self-signed --load-privkey server_key.pem --template server.tmpl \
  --hash sha256 --no-text --outfile server_cert.pem
certtool --certificate-info --infile server_cert.pem --outder --outfile server_cert.der
# A DSA certificate: the SSL 2.0 client refuses any key but RSA.
certtool --generate-privkey --key-type dsa --bits 1024 --no-text --outfile dsa_key.pem
certtool --generate-self-signed --load-privkey dsa_key.pem --template server.tmpl \
  --hash sha1 --no-text --outfile dsa_cert.pem
certtool --certificate-info --infile dsa_cert.pem --outder --outfile dsa_cert.der
rm -f server.tmpl
