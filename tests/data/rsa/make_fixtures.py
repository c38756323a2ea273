#!/usr/bin/python3
"""Writes keys.txt and pycryptodome_cases.txt for the RSA tests.

Keys of several sizes and the cases made with them come from pycryptodome (an independent
implementation), driven by a seeded generator so a rerun writes the same files:
  keys.txt               n, e, d, p, q, dmp1, dmq1, iqmp of each key, hexadecimal
  pycryptodome_cases.txt for each key: OAEP (SHA-1, MGF1-SHA-1, empty label) and PKCS #1
                         v1.5 type 2 ciphertexts of random messages of several lengths,
                         up to the longest each allows, and PKCS #1 v1.5 signatures over
                         SHA-1 and SHA-256 digests.
Run with /usr/bin/python3 (python3-pycryptodome): ./make_fixtures.py
"""

import random

from Cryptodome.Cipher import PKCS1_OAEP, PKCS1_v1_5
from Cryptodome.Hash import SHA1, SHA256
from Cryptodome.PublicKey import RSA
from Cryptodome.Signature import pkcs1_15

SEED = 20261223
SIZES = [1024, 1536, 2048, 3072, 4096]
# Keys below pycryptodome's minimum, for the length limits: their primes come from the
# Miller-Rabin test below.
SMALL_SIZES = [360, 368]


def probably_prime(n, rng):
    if n < 4:
        return n in (2, 3)
    d, s = n - 1, 0
    while d % 2 == 0:
        d, s = d // 2, s + 1
    for _ in range(40):
        x = pow(rng.randrange(2, n - 1), d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = x * x % n
            if x == n - 1:
                break
        else:
            return False
    return True


def small_key(bits, rng, e=65537):
    while True:
        primes = []
        for half in (bits - bits // 2, bits // 2):
            while True:
                c = rng.getrandbits(half) | (3 << (half - 2)) | 1
                if probably_prime(c, rng) and (c - 1) % e != 0:
                    primes.append(c)
                    break
        p, q = primes
        n = p * q
        if n.bit_length() == bits and p != q:
            d = pow(e, -1, (p - 1) * (q - 1))
            return RSA.construct((n, e, d, p, q))


def hexof(value):
    text = "%x" % value
    return text if len(text) % 2 == 0 else "0" + text


def main():
    rng = random.Random(SEED)
    randfunc = rng.randbytes
    keys = []
    cases = []
    for bits in SMALL_SIZES:
        keys.append(("rsa%d" % bits, bits, small_key(bits, rng)))
    for bits in SIZES:
        key = RSA.generate(bits, randfunc=randfunc, e=65537)
        name = "rsa%d" % bits
        keys.append((name, bits, key))
        k = key.size_in_bytes()
        oaep = PKCS1_OAEP.new(key, hashAlgo=SHA1, randfunc=randfunc)
        v15 = PKCS1_v1_5.new(key, randfunc=randfunc)
        for length in sorted({0, 1, 16, 48, k - 42}):
            message = randfunc(length)
            cases.append((name, "oaep", message, oaep.encrypt(message)))
        for length in sorted({0, 1, 48, k - 11}):
            message = randfunc(length)
            cases.append((name, "pkcs1", message, v15.encrypt(message)))
        for digest in (SHA1, SHA256):
            for _ in range(2):
                h = digest.new(randfunc(rng.randrange(1, 200)))
                kind = "sign-" + digest.__name__.split(".")[-1].lower()
                cases.append((name, kind, h.digest(), pkcs1_15.new(key).sign(h)))

    with open("keys.txt", "w") as out:
        out.write("# Written by make_fixtures.py (pycryptodome keys, seed %d); do not edit.\n" % SEED)
        for name, bits, key in keys:
            out.write("\nkey = \"%s\"\nbits = %s\n" % (name, hexof(bits)))
            dmp1 = key.d % (key.p - 1)
            dmq1 = key.d % (key.q - 1)
            # pycryptodome keeps u = p^-1 mod q; PKCS #1 wants q^-1 mod p.
            iqmp = pow(key.q, -1, key.p)
            for field, value in (("n", key.n), ("e", key.e), ("d", key.d), ("p", key.p), ("q", key.q),
                                 ("dmp1", dmp1), ("dmq1", dmq1), ("iqmp", iqmp)):
                out.write("%s = %s\n" % (field, hexof(value)))
    with open("pycryptodome_cases.txt", "w") as out:
        out.write("# Written by make_fixtures.py (pycryptodome, seed %d); do not edit.\n" % SEED)
        out.write("# kind: oaep / pkcs1 (input = message, output = ciphertext) or\n")
        out.write("#       sign-sha1 / sign-sha256 (input = digest, output = signature)\n")
        for name, kind, data, output in cases:
            out.write("\nkey = \"%s\"\nkind = \"%s\"\ninput = %s\noutput = %s\n" %
                      (name, kind, data.hex() if data else "\"\"", output.hex()))


if __name__ == "__main__":
    main()
