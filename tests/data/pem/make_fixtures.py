#!/usr/bin/python3
"""Regenerates the fixtures of the PEM tests.

certtool (GnuTLS) writes a self-signed certificate, a second certificate, a revocation
list, an RSA key and Diffie-Hellman parameters; pycryptodome writes RSA keys in the legacy
encrypted form (DES-EDE3-CBC, its own choice), a DSA key and an RSA public key. The
AES-128-CBC, AES-256-CBC and DES-CBC keys are encrypted here, with the password-to-key
derivation computed independently (MD5 rounds over the previous round, the password and
the first 8 octets of the IV) and pycryptodome's ciphers. Each key's clear DER is written beside it (NAME.der) for the tests
to compare with. The certificates' bodies are also rewritten with lines of 64, 80 and 81
characters.

Run from anywhere: /usr/bin/python3 tests/data/pem/make_fixtures.py. Keys are made fresh,
so every run gives new fixtures; commit them together."""
import base64
import os
import subprocess
import tempfile

from Cryptodome.Cipher import AES, DES, DES3
from Cryptodome.Hash import MD5
from Cryptodome.PublicKey import DSA, RSA
from Cryptodome.Random import get_random_bytes
from Cryptodome.Util.Padding import pad
from Cryptodome.Util.asn1 import DerSequence

HERE = os.path.dirname(os.path.abspath(__file__))
ENV = dict(os.environ, GNUTLS_SYSTEM_PRIORITY_FILE="/dev/null")
DATES = 'activation_date = "2024-01-01 00:00:00"\nexpiration_date = "2044-01-01 00:00:00"\n'
PASSWORD = b"kestrav pass"


def certtool(*args):
    return subprocess.run(["certtool", *args], env=ENV, check=True, capture_output=True).stdout


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def password_to_key(password, salt, key_length, iv_length):
    out = b""
    previous = b""
    while len(out) < key_length + iv_length:
        previous = MD5.new(previous + password + salt).digest()
        out += previous
    return out[:key_length], out[key_length:key_length + iv_length]


def legacy_encrypted(name, der, cipher_name, module, key_length, block, mode_new):
    iv = get_random_bytes(block)
    key, _ = password_to_key(PASSWORD, iv[:8], key_length, block)
    body = mode_new(key, iv).encrypt(pad(der, block))
    text = base64.b64encode(body).decode()
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    return ("-----BEGIN %s-----\nProc-Type: 4,ENCRYPTED\nDEK-Info: %s,%s\n\n%s\n-----END %s-----\n" %
            (name, cipher_name, iv.hex().upper(), "\n".join(lines), name)).encode()


def rewrap(pem, width):
    lines = pem.decode().strip().split("\n")
    body = "".join(lines[1:-1])
    wrapped = [body[i:i + width] for i in range(0, len(body), width)]
    return ("\n".join([lines[0]] + wrapped + [lines[-1]]) + "\n").encode()


def main():
    with tempfile.TemporaryDirectory() as work:
        def path(name):
            return os.path.join(work, name)

        certtool("--generate-privkey", "--key-type", "rsa", "--bits", "1024", "--outfile", path("ca.key"))
        with open(path("ca.tmpl"), "w") as f:
            f.write('cn = "PEM Fixture CA"\nca\ncert_signing_key\ncrl_signing_key\nserial = 1\n' + DATES)
        certtool("--generate-self-signed", "--load-privkey", path("ca.key"), "--template", path("ca.tmpl"),
                 "--outfile", path("ca.pem"))
        certtool("--generate-privkey", "--key-type", "rsa", "--bits", "1024", "--outfile", path("leaf.key"))
        with open(path("leaf.tmpl"), "w") as f:
            f.write('cn = "PEM Fixture Leaf"\nserial = 2\n' + DATES)
        certtool("--generate-certificate", "--load-privkey", path("leaf.key"), "--load-ca-certificate",
                 path("ca.pem"), "--load-ca-privkey", path("ca.key"), "--template", path("leaf.tmpl"),
                 "--outfile", path("leaf.pem"))
        with open(path("crl.tmpl"), "w") as f:
            f.write('crl_next_update = 7300\ncrl_number = 1\nthis_update_date = "2024-01-01 00:00:00"\n'
                    'next_update_date = "2044-01-01 00:00:00"\n')
        certtool("--generate-crl", "--load-ca-certificate", path("ca.pem"), "--load-ca-privkey", path("ca.key"),
                 "--template", path("crl.tmpl"), "--outfile", path("ca.crl"))

        def pem_only(name):
            # certtool puts a text description before the block; the block is what is kept.
            with open(path(name), "rb") as f:
                text = f.read()
            return text[text.index(b"-----BEGIN"):]

        ca = pem_only("ca.pem")
        leaf = pem_only("leaf.pem")
        crl = pem_only("ca.crl")
        write("ca.pem", ca)
        write("ca.der", certtool("--certificate-info", "--infile", path("ca.pem"), "--outder"))
        write("leaf.der", certtool("--certificate-info", "--infile", path("leaf.pem"), "--outder"))
        write("crl.der", certtool("--crl-info", "--infile", path("ca.crl"), "--outder"))
        # Text before the first block and between blocks is ignored.
        write("mixed.pem", b"A bundle of test objects.\n" + ca + crl + b"trailing words\n" + leaf)
        for width in (64, 80, 81):
            write("ca_%d.pem" % width, rewrap(ca, width))

        # certtool's own key, as PKCS #1 without encryption.
        certtool_key = certtool("--key-info", "--infile", path("ca.key"), "--outder")
        write("certtool_rsa.der", certtool_key)
        # Diffie-Hellman parameters, as certtool writes them (a description first).
        write("dh.pem", certtool("--generate-dh-params", "--bits", "1024"))

        # certtool writes its description of the key before the block.
        with open(path("ca.key"), "rb") as f:
            write("certtool_rsa.pem", f.read())

    rsa = RSA.generate(1024)
    der = rsa.export_key("DER")
    write("rsa.der", der)
    write("rsa_clear.pem", rsa.export_key("PEM") + b"\n")
    write("rsa_des3.pem", rsa.export_key("PEM", passphrase=PASSWORD.decode(), pkcs=1) + b"\n")
    write("rsa_aes128.pem", legacy_encrypted("RSA PRIVATE KEY", der, "AES-128-CBC", AES, 16, 16,
                                             lambda k, iv: AES.new(k, AES.MODE_CBC, iv)))
    write("rsa_aes256.pem", legacy_encrypted("RSA PRIVATE KEY", der, "AES-256-CBC", AES, 32, 16,
                                             lambda k, iv: AES.new(k, AES.MODE_CBC, iv)))
    write("rsa_des.pem", legacy_encrypted("RSA PRIVATE KEY", der, "DES-CBC", DES, 8, 8,
                                          lambda k, iv: DES.new(k, DES.MODE_CBC, iv)))
    write("rsa_des3_own.pem", legacy_encrypted("RSA PRIVATE KEY", der, "DES-EDE3-CBC", DES3, 24, 8,
                                               lambda k, iv: DES3.new(k, DES3.MODE_CBC, iv)))
    write("rsa_public.pem", rsa.publickey().export_key("PEM") + b"\n")
    # The PKCS #1 form of the public key, encoded here from its two numbers.
    pkcs1 = base64.b64encode(DerSequence([rsa.n, rsa.e]).encode()).decode()
    write("rsa_public_pkcs1.pem", ("-----BEGIN RSA PUBLIC KEY-----\n%s\n-----END RSA PUBLIC KEY-----\n" %
                                   "\n".join(pkcs1[i:i + 64] for i in range(0, len(pkcs1), 64))).encode())
    dsa = DSA.generate(1024)
    write("dsa.der", dsa.export_key("DER", pkcs8=False))
    write("dsa.pem", dsa.export_key("PEM", pkcs8=False) + b"\n")


if __name__ == "__main__":
    main()
