#!/usr/bin/env bash
# Makes the test PKI of the interop tests with GnuTLS's certtool. The output is committed:
# rerun this only to replace it (every key changes, and so does fingerprints.txt).
#
#   ca.pem            the trusted root ("Kestrav Test Root CA", RSA-2048)
#   int.pem           an intermediate under it (path length 0)
#   rsa.pem/.key      RSA-2048 server certificate for CN=localhost, issued by int
#   rsa-chain.pem     rsa.pem then int.pem, as a server sends it
#   dsa.pem/.key      DSA-1024 server certificate for CN=localhost, issued by int
#   dsa-chain.pem     dsa.pem then int.pem
#   ecdsa.pem/.key    ECDSA P-256 server certificate for CN=localhost, issued by int;
#                     ecdsa-chain.pem with int.pem
#   other-ca.pem      a root nobody trusts; untrusted.pem/.key (CN=localhost) issued by it,
#                     untrusted-chain.pem the two of them
#   wronghost.pem/.key  CN=wrong.example, issued by int; wronghost-chain.pem with int
#   dh1024.pem, dh2048.pem   Diffie-Hellman parameters
#   rsa.p12, dsa.p12, ecdsa.p12, untrusted.p12   key and chain for NSS (empty password)
#   fingerprints.txt  NAME SHA-1-FINGERPRINT as certtool -i prints it, for each server certificate
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
export GNUTLS_SYSTEM_PRIORITY_FILE=/dev/null
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

dates='activation_date = "2020-01-01 00:00:00 UTC"
expiration_date = "2049-12-31 23:59:59 UTC"'

template() { # NAME LINES...: a template file in the scratch folder
  local name=$1
  shift
  printf '%s\n' "$dates" "$@" >"$scratch/$name.tmpl"
}

key() { # NAME TYPE BITS: the PEM block only, without certtool's text before it
  certtool --generate-privkey --key-type "$2" --bits "$3" 2>/dev/null |
    sed -n '/-----BEGIN/,/-----END/p' >"$1.key"
}

template ca 'cn = "Kestrav Test Root CA"' 'organization = "Kestrav Tests"' 'serial = 1' ca \
  cert_signing_key crl_signing_key
key ca rsa 2048
certtool --generate-self-signed --hash SHA256 --load-privkey ca.key --template "$scratch/ca.tmpl" \
  --outfile ca.pem 2>/dev/null

template int 'cn = "Kestrav Test Intermediate CA"' 'organization = "Kestrav Tests"' 'serial = 2' ca \
  'path_len = 0' cert_signing_key crl_signing_key
key int rsa 2048
certtool --generate-certificate --hash SHA256 --load-privkey int.key --load-ca-certificate ca.pem \
  --load-ca-privkey ca.key --template "$scratch/int.tmpl" --outfile int.pem 2>/dev/null

# Each server certificate has a subject of its own (the unit names it): NSS files
# certificates of one subject under one nickname.
server() { # NAME CN SERIAL KEYTYPE BITS ISSUER [USAGE...]
  local name=$1 cn=$2 serial=$3 type=$4 bits=$5 issuer=$6
  shift 6
  template "$name" "cn = \"$cn\"" 'organization = "Kestrav Tests"' "unit = \"$name server\"" "serial = $serial" \
    "dns_name = \"$cn\"" tls_www_server signing_key "$@"
  key "$name" "$type" "$bits"
  certtool --generate-certificate --hash SHA256 --load-privkey "$name.key" \
    --load-ca-certificate "$issuer.pem" --load-ca-privkey "$issuer.key" \
    --template "$scratch/$name.tmpl" --outfile "$name.pem" 2>/dev/null
  cat "$name.pem" "$issuer.pem" >"$name-chain.pem"
}

server rsa localhost 10 rsa 2048 int encryption_key
server dsa localhost 11 dsa 1024 int
server wronghost wrong.example 12 rsa 2048 int encryption_key
server ecdsa localhost 14 ecdsa 256 int

template other-ca 'cn = "Kestrav Untrusted Root CA"' 'organization = "Somebody Else"' 'serial = 3' ca \
  cert_signing_key
key other-ca rsa 2048
certtool --generate-self-signed --hash SHA256 --load-privkey other-ca.key \
  --template "$scratch/other-ca.tmpl" --outfile other-ca.pem 2>/dev/null
server untrusted localhost 13 rsa 2048 other-ca encryption_key

# Only the PEM block: gnutls-serv cannot read the 2048-bit file with certtool's text before it.
for bits in 1024 2048; do
  certtool --generate-dh-params --bits "$bits" 2>/dev/null | sed -n '/BEGIN DH/,/END DH/p' >"dh$bits.pem"
done

for name in rsa dsa ecdsa untrusted; do
  certtool --to-p12 --load-privkey "$name.key" --load-certificate "$name-chain.pem" --p12-name "$name" \
    --password '' --empty-password --outder --outfile "$name.p12" 2>/dev/null
done

# Only the issuers' keys are of no further use; the servers need theirs.
rm -f ca.key int.key other-ca.key

: >fingerprints.txt
for name in rsa dsa ecdsa untrusted wronghost; do
  fingerprint=$(certtool -i --infile "$name.pem" | awk '/Fingerprint:/ { f = 1; next } f && /sha1:/ { sub(/.*sha1:/, ""); print; exit }')
  [[ ${#fingerprint} -eq 40 ]] || { echo "make.sh: no SHA-1 fingerprint for $name" >&2; exit 1; }
  echo "$name $fingerprint" >>fingerprints.txt
done

for name in rsa dsa ecdsa wronghost; do
  certtool --verify --load-ca-certificate ca.pem --infile "$name-chain.pem" >/dev/null 2>&1 ||
    { echo "make.sh: $name-chain.pem does not verify" >&2; exit 1; }
done
echo "make.sh: PKI made in $(pwd)"
