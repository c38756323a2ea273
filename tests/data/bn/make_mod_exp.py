#!/usr/bin/env python3
"""Writes mod_exp.txt: known answers for modular exponentiation.

The Diffie-Hellman groups are rebuilt from the formulas of their standards (RFC 2409, 6.1
and 6.2; RFC 3526, 2 to 5), p = 2^b - 2^(b-64) - 1 + 2^64 (floor(2^(b-130) pi) + c), with
pi computed here by Machin's formula. Each p is a safe prime, p = 2q + 1 with q prime and
p = 7 mod 8, so 2 is a square and 2^q = 1, while (p - 1)^q = p - 1 because q is odd; and
a^(p - 1) = 1 (Fermat) for every a not divisible by p. The Mersenne numbers 2^127 - 1 and
2^521 - 1 and the field prime of P-256 (FIPS 186-4, D.1.2.3) get the same Fermat check.
"""

import sys


def pi_bits(bits):
    """floor(pi * 2^bits), from pi = 16 atan(1/5) - 4 atan(1/239) with guard bits."""
    guard = 64
    one = 1 << (bits + guard)

    def atan_inverse(x):
        total, term, k, sign = 0, one // x, 1, 1
        while term:
            total += sign * (term // k)
            term //= x * x
            k += 2
            sign = -sign
        return total

    return (16 * atan_inverse(5) - 4 * atan_inverse(239)) >> guard


GROUPS = [  # (name, bits, c)
    ("RFC 2409 group 1", 768, 149686),
    ("RFC 2409 group 2", 1024, 129093),
    ("RFC 3526 group 5", 1536, 741804),
    ("RFC 3526 group 14", 2048, 124476),
    ("RFC 3526 group 15", 3072, 1690314),
    ("RFC 3526 group 16", 4096, 240904),
]


def hexa(n):
    return format(n, "x")


def vector(out, comment, base, exponent, modulus, result):
    out.append(f"# {comment}")
    out.append(f"base = {'-' if base < 0 else ''}{hexa(abs(base))}")
    out.append(f"exponent = {hexa(exponent)}")
    out.append(f"modulus = {hexa(modulus)}")
    out.append(f"result = {hexa(result)}")
    out.append("")


def main():
    out = [
        "# Known answers for modular exponentiation: base ^ exponent mod modulus = result.",
        "# Written by make_mod_exp.py, which says where each value comes from.",
        "",
    ]
    # Small cases worked by hand.
    vector(out, "a zero exponent", 3, 0, 7, 1)
    vector(out, "a zero base", 0, 5, 7, 0)
    vector(out, "a negative base: -2 = 5 mod 7, 5^3 = 125 = 6 mod 7", -2, 3, 7, 6)
    vector(out, "4^13 = 67108864 = 135027 * 497 + 445", 4, 13, 497, 445)
    vector(out, "4^13 = 67108864 = 134756 * 498 + 376, an even modulus", 4, 13, 498, 376)
    vector(out, "a base above the modulus: 100 = 2 mod 7, 2^10 = 1024 = 2 mod 7", 100, 10, 7, 2)
    vector(out, "the textbook RSA key n = 61 * 53, e = 17: 65^17 mod 3233", 65, 17, 3233, 2790)
    vector(out, "and back with d = 2753", 2790, 2753, 3233, 65)
    vector(out, "5 has order 2^62 modulo 2^64", 5, 1 << 62, 1 << 64, 1)
    vector(out, "5^(2^61) is -1 + 2^63 modulo 2^64", 5, 1 << 61, 1 << 64, (1 << 63) + 1)
    for k, name in ((127, "2^127 - 1"), (521, "2^521 - 1")):
        m = (1 << k) - 1
        vector(out, f"Fermat for the Mersenne prime {name}", 3, m - 1, m, 1)
    p256 = (1 << 256) - (1 << 224) + (1 << 192) + (1 << 96) - 1
    vector(out, "Fermat for the P-256 field prime", 7, p256 - 1, p256, 1)
    vector(out, "P-256: p = 3 mod 4, so -1 is not a square", p256 - 1, (p256 - 1) // 2, p256, p256 - 1)
    for name, bits, c in GROUPS:
        p = (1 << bits) - (1 << (bits - 64)) - 1 + (1 << 64) * (pi_bits(bits - 130) + c)
        assert hexa(p).startswith("ffffffffffffffffc90fdaa22168c234"), name
        assert p % 8 == 7, name
        q = (p - 1) // 2
        vector(out, f"{name}: the generator 2 has order q = (p - 1) / 2", 2, q, p, 1)
        vector(out, f"{name}: (p - 1)^q = -1, q odd", p - 1, q, p, p - 1)
        vector(out, f"{name}: Fermat, with a base above p", p + 5, p - 1, p, 1)
    sys.stdout.write("\n".join(out))


if __name__ == "__main__":
    main()
