#!/usr/bin/python3
"""Writes tests/data/ssl/records.txt: records sealed by an independent model with
pycryptodome's ciphers, MD5, SHA-1 and HMAC, for every cipher and MAC of the suites under
SSL 3.0 and TLS 1.0.

Usage: /usr/bin/python3 tests/ssl/make_record_fixture.py > tests/data/ssl/records.txt

Each block is one direction's keys and three records sealed in turn (sequence numbers 0, 1,
2; the CBC chaining carries over from record to record): the plaintext fragments and the
sealed fragments. SSL 3.0 padding bytes are zeros and the last byte the count; TLS padding
bytes all carry the count."""

import random
from Cryptodome.Cipher import AES, ARC2, ARC4, DES, DES3
from Cryptodome.Hash import HMAC, MD5, SHA1

CIPHERS = {
    # name: key length, block size, factory(key, iv)
    "NULL": (0, 1, None),
    "RC4": (16, 1, lambda k, iv: ARC4.new(k)),
    "RC2-CBC": (16, 8, lambda k, iv: ARC2.new(k, ARC2.MODE_CBC, iv, effective_keylen=128)),
    "DES-CBC": (8, 8, lambda k, iv: DES.new(k, DES.MODE_CBC, iv)),
    "DES-EDE3-CBC": (24, 8, lambda k, iv: DES3.new(k, DES3.MODE_CBC, iv)),
    "AES-128-CBC": (16, 16, lambda k, iv: AES.new(k, AES.MODE_CBC, iv)),
    "AES-256-CBC": (32, 16, lambda k, iv: AES.new(k, AES.MODE_CBC, iv)),
}
MACS = {"MD5": MD5, "SHA1": SHA1}


def ssl3_mac(h, secret, seq, rtype, data):
    size = h.digest_size
    pad = (48 // size) * size
    head = seq.to_bytes(8, "big") + bytes([rtype]) + len(data).to_bytes(2, "big")
    inner = h.new(secret + b"\x36" * pad + head + data).digest()
    return h.new(secret + b"\x5c" * pad + inner).digest()


def tls1_mac(h, secret, seq, rtype, version, data):
    head = seq.to_bytes(8, "big") + bytes([rtype]) + version.to_bytes(2, "big") + len(data).to_bytes(2, "big")
    return HMAC.new(secret, head + data, digestmod=h).digest()


def main():
    rng = random.Random(1224)
    rnd = lambda n: bytes(rng.getrandbits(8) for _ in range(n))
    print("# Sealed records, made by tests/ssl/make_record_fixture.py (pycryptodome).")
    for version in (0x0300, 0x0301):
        for cname, (klen, block, factory) in CIPHERS.items():
            for mname, h in MACS.items():
                key = rnd(klen)
                iv = rnd(block) if block > 1 else b""
                secret = rnd(h.digest_size)
                cipher = factory(key, iv) if factory else None
                print()
                print('version = %04x' % version)
                print('cipher = "%s"' % cname)
                print('mac = "%s"' % mname)
                print('key = %s' % (key.hex() or '""'))
                print('iv = %s' % (iv.hex() or '""'))
                print('mac_secret = %s' % secret.hex())
                for seq, length in enumerate((0, rng.randrange(1, 40), rng.randrange(100, 400))):
                    rtype = 23 if seq != 1 else 22
                    data = rnd(length)
                    if version == 0x0300:
                        mac = ssl3_mac(h, secret, seq, rtype, data)
                    else:
                        mac = tls1_mac(h, secret, seq, rtype, version, data)
                    body = data + mac
                    if block > 1:
                        p = block - len(body) % block
                        if version == 0x0300:
                            body += b"\x00" * (p - 1) + bytes([p - 1])
                        else:
                            body += bytes([p - 1]) * p
                    sealed = cipher.encrypt(body) if cipher else body
                    print('type%d = %02x' % (seq, rtype))
                    print('plain%d = %s' % (seq, data.hex() or '""'))
                    print('sealed%d = %s' % (seq, sealed.hex()))


if __name__ == "__main__":
    main()
