#!/usr/bin/env bash
# Makes the example's test PKI with GnuTLS's certtool, in this folder:
#   ca.pem, ca.key                 the root CA "Kestrav Example Root CA" (RSA-2048)
#   server.pem, server.key         a server certificate for "localhost" (RSA-2048) from it
#   server-chain.pem               the server certificate followed by the root
#   server.p12                     key, certificate and root for NSS's pk12util (empty
#                                  password, friendly name "server")
#   other-ca.pem, other-server.*   a second root and a "localhost" server certificate from
#                                  it, which no client of the example trusts (other-chain.pem)
#   dh.pem                         2048-bit Diffie-Hellman parameters (a known group)
# Valid from 2024 to the end of 2049. The keys are for tests on loopback only: they are
# published with the source and protect nothing.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
export GNUTLS_SYSTEM_PRIORITY_FILE=/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

ca() { # NAME CN
  certtool --generate-privkey --key-type rsa --bits 2048 --outfile "$1.key" 2>/dev/null
  cat >"$scratch/$1.tmpl" <<TMPL
cn = "$2"
organization = "Kestrav Example"
serial = 1
activation_date = "2024-01-01 00:00:00"
expiration_date = "2049-12-31 23:59:59"
ca
cert_signing_key
crl_signing_key
path_len = 1
TMPL
  certtool --generate-self-signed --hash SHA256 --load-privkey "$1.key" \
    --template "$scratch/$1.tmpl" --outfile "$1.pem" 2>/dev/null
}

server() { # NAME CA SERIAL
  certtool --generate-privkey --key-type rsa --bits 2048 --outfile "$1.key" 2>/dev/null
  cat >"$scratch/$1.tmpl" <<TMPL
cn = "localhost"
organization = "Kestrav Example"
serial = $3
activation_date = "2024-01-01 00:00:00"
expiration_date = "2049-12-31 23:59:59"
dns_name = "localhost"
tls_www_server
signing_key
encryption_key
TMPL
  certtool --generate-certificate --hash SHA256 --load-privkey "$1.key" \
    --load-ca-certificate "$2.pem" --load-ca-privkey "$2.key" \
    --template "$scratch/$1.tmpl" --outfile "$1.pem" 2>/dev/null
}

ca ca "Kestrav Example Root CA"
server server ca 2
cat server.pem ca.pem >server-chain.pem
certtool --to-p12 --load-privkey server.key --load-certificate server-chain.pem \
  --p12-name server --empty-password --outder --outfile server.p12 2>/dev/null

ca other-ca "Kestrav Example Other CA"
server other-server other-ca 3
cat other-server.pem other-ca.pem >other-chain.pem

certtool --get-dh-params --bits 2048 --outfile dh.pem 2>/dev/null || certtool --get-dh-params >dh.pem

# The chains must stand on their own before a client is tried against them.
certtool --verify --load-ca-certificate ca.pem --infile server-chain.pem \
  --verify-purpose 1.3.6.1.5.5.7.3.1 --verify-hostname localhost >/dev/null
echo "examples/pki: made ca, server, other-ca, other-server, server.p12, dh.pem"
