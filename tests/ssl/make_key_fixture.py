#!/usr/bin/python3
"""Writes tests/data/ssl/ssl3_keys.txt: SSL 3.0 key derivation worked out independently
with pycryptodome's MD5 and SHA-1, for the key lengths of every suite shape.

Usage: /usr/bin/python3 tests/ssl/make_key_fixture.py > tests/data/ssl/ssl3_keys.txt

Per shape: master secret (salted SHA-1 then MD5 over the pre-master secret), key block
(the same rounds over the master secret with the randoms reversed), the final keys of both
directions (export suites: key = MD5(secret key ‖ own random ‖ other random), IV =
MD5(own random ‖ other random)), and the finished values and certificate-verify digests
over a fixed message string."""

import random
from Cryptodome.Hash import MD5, SHA1

# name, MAC size, key length, IV length, export secret-key length (0: not export)
SHAPES = [
    ("NULL-MD5", 16, 0, 0, 0),
    ("NULL-SHA", 20, 0, 0, 0),
    ("EXP-RC4-MD5", 16, 16, 0, 5),
    ("RC4-MD5", 16, 16, 0, 0),
    ("RC4-SHA", 20, 16, 0, 0),
    ("EXP-RC2-CBC-MD5", 16, 16, 8, 5),
    ("EXP-DES-CBC-SHA", 20, 8, 8, 5),
    ("DES-CBC-SHA", 20, 8, 8, 0),
    ("DES-CBC3-SHA", 20, 24, 8, 0),
    ("AES128-SHA", 20, 16, 16, 0),
    ("AES256-SHA", 20, 32, 16, 0),
]


def md5(*parts):
    h = MD5.new()
    for p in parts:
        h.update(p)
    return h.digest()


def sha1(*parts):
    h = SHA1.new()
    for p in parts:
        h.update(p)
    return h.digest()


def rounds(secret, a, b, length):
    out = b""
    i = 0
    while len(out) < length:
        salt = bytes([ord("A") + i]) * (i + 1)
        out += md5(secret, sha1(salt, secret, a, b))
        i += 1
    return out[:length]


def padded(hash_new, size, messages, label, master):
    pad_len = (48 // size) * size
    inner = hash_new(messages + label + master + b"\x36" * pad_len).digest()
    return hash_new(master + b"\x5c" * pad_len + inner).digest()


def main():
    rng = random.Random(20261224)
    rnd = lambda n: bytes(rng.getrandbits(8) for _ in range(n))
    print("# SSL 3.0 key derivation, made by tests/ssl/make_key_fixture.py (pycryptodome).")
    for name, m, c, k, export in SHAPES:
        pre = rnd(48)
        cr, sr = rnd(32), rnd(32)
        master = rounds(pre, cr, sr, 48)
        block = rounds(master, sr, cr, 2 * (m + c + k))
        j = export if export else c
        cmac, smac = block[0:m], block[m:2 * m]
        ckey, skey = block[2 * m:2 * m + j], block[2 * m + j:2 * m + 2 * j]
        civ, siv = block[2 * m + 2 * j:2 * m + 2 * j + k], block[2 * m + 2 * j + k:2 * m + 2 * j + 2 * k]
        if export:
            ckey, skey = md5(ckey, cr, sr)[:c], md5(skey, sr, cr)[:c]
            civ, siv = md5(cr, sr)[:k], md5(sr, cr)[:k]
        messages = rnd(rng.randrange(1, 300))
        fin = lambda label: (padded(MD5.new, 16, messages, label, master) +
                             padded(SHA1.new, 20, messages, label, master))
        fields = [
            ("suite", '"%s"' % name), ("mac_size", "%02x" % m), ("key_length", "%02x" % c),
            ("iv_length", "%02x" % k), ("export_length", "%02x" % export),
            ("pre_master", pre.hex()), ("client_random", cr.hex()), ("server_random", sr.hex()),
            ("master", master.hex()), ("key_block", block.hex()),
            ("client_mac", cmac.hex()), ("client_key", ckey.hex()), ("client_iv", civ.hex()),
            ("server_mac", smac.hex()), ("server_key", skey.hex()), ("server_iv", siv.hex()),
            ("messages", messages.hex()),
            ("client_finished", fin(b"CLNT").hex()), ("server_finished", fin(b"SRVR").hex()),
            ("cert_verify", fin(b"").hex()),
        ]
        print()
        for key, value in fields:
            print("%s = %s" % (key, value if value else '""'))


if __name__ == "__main__":
    main()
