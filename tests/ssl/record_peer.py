#!/usr/bin/python3
"""A scripted record-level peer for the record-layer tests, with pycryptodome's ciphers.

Usage: record_peer.py FD SCRIPT_JSON

FD is a connected stream socket. The script (JSON) gives the protocol version, the suite's
cipher and MAC, the master secret and both randoms; the peer derives the key block itself
(TLS 1.0 PRF or the SSL 3.0 rounds) and plays the server: it reads with the client's write
keys and writes with the server's. Actions, in order:
  ["send", type, hex, options]  one record; options (all optional): "mac_flip" (damage the
                                MAC), "padding" (hex padding bytes instead of the right
                                ones), "version" ([major, minor] in the header), "plain"
                                (send unprotected even after "ccs")
  ["raw", hex]                  bytes as they are
  ["ccs"]                       a change cipher spec record, then the server's write keys
  ["recv", n]                   read n records (decrypting once the client's keys are on)
  ["finished"]                  the server's finished message over an empty transcript
  ["client_keys"]               from now on records from the client are decrypted
  ["wait_eof"]                  read until the client closes
Every record read is printed as one JSON line [type, hex] on standard output; "eof" when
the client closed."""

import json
import socket
import sys
from Cryptodome.Cipher import AES, ARC4, DES, DES3
from Cryptodome.Hash import HMAC, MD5, SHA1

CIPHERS = {
    "NULL": (0, 0, 1), "RC4": (16, 0, 1), "DES-CBC": (8, 8, 8), "DES-EDE3-CBC": (24, 8, 8),
    "AES-128-CBC": (16, 16, 16), "AES-256-CBC": (32, 16, 16),
}


def p_hash(h, secret, seed, n):
    out, a = b"", seed
    while len(out) < n:
        a = HMAC.new(secret, a, digestmod=h).digest()
        out += HMAC.new(secret, a + seed, digestmod=h).digest()
    return out[:n]


def prf(secret, label, seed, n):
    half = (len(secret) + 1) // 2
    a = p_hash(MD5, secret[:half], label + seed, n)
    b = p_hash(SHA1, secret[len(secret) // 2:], label + seed, n)
    return bytes(x ^ y for x, y in zip(a, b))


def ssl3_block(master, sr, cr, n):
    out, i = b"", 0
    while len(out) < n:
        salt = bytes([65 + i]) * (i + 1)
        out += MD5.new(master + SHA1.new(salt + master + sr + cr).digest()).digest()
        i += 1
    return out[:n]


class Direction:
    def __init__(self, tls, version, cname, h, mac_secret, key, iv):
        self.tls, self.version, self.h, self.secret = tls, version, h, mac_secret
        self.block = CIPHERS[cname][2]
        self.seq = 0
        if cname == "NULL":
            self.enc = self.dec = None
        elif cname == "RC4":
            self.enc = ARC4.new(key)
            self.dec = self.enc
        else:
            mod = {"DES-CBC": DES, "DES-EDE3-CBC": DES3}.get(cname, AES)
            self.enc = mod.new(key, mod.MODE_CBC, iv)
            self.dec = mod.new(key, mod.MODE_CBC, iv)

    def mac(self, rtype, data):
        seq = self.seq.to_bytes(8, "big")
        self.seq += 1
        if self.tls:
            head = seq + bytes([rtype]) + self.version.to_bytes(2, "big") + len(data).to_bytes(2, "big")
            return HMAC.new(self.secret, head + data, digestmod=self.h).digest()
        size = self.h.digest_size
        pad = (48 // size) * size
        head = seq + bytes([rtype]) + len(data).to_bytes(2, "big")
        inner = self.h.new(self.secret + b"\x36" * pad + head + data).digest()
        return self.h.new(self.secret + b"\x5c" * pad + inner).digest()

    def seal(self, rtype, data, opts):
        mac = self.mac(rtype, data)
        if opts.get("mac_flip"):
            mac = mac[:-1] + bytes([mac[-1] ^ 1])
        body = data + mac
        if self.block > 1:
            if "padding" in opts:
                body += bytes.fromhex(opts["padding"])
            else:
                p = self.block - len(body) % self.block
                body += (bytes([p - 1]) * p) if self.tls else (b"\0" * (p - 1) + bytes([p - 1]))
        return self.enc.encrypt(body) if self.enc else body

    def open(self, rtype, body):
        plain = self.dec.decrypt(body) if self.dec else body
        if self.block > 1:
            plain = plain[:len(plain) - plain[-1] - 1]
        m = self.h.digest_size
        data, mac = plain[:-m], plain[-m:]
        if self.mac(rtype, data) != mac:
            return None
        return data


def main():
    sock = socket.socket(fileno=int(sys.argv[1]))
    script = json.loads(sys.argv[2])
    version = script["version"]
    tls = version == 0x0301
    cname, h = script["cipher"], {"MD5": MD5, "SHA1": SHA1}[script["mac"]]
    klen, ivlen, _ = CIPHERS[cname]
    m = h.digest_size
    master, cr, sr = (bytes.fromhex(script[k]) for k in ("master", "client_random", "server_random"))
    n = 2 * (m + klen + ivlen)
    kb = prf(master, b"key expansion", sr + cr, n) if tls else ssl3_block(master, sr, cr, n)
    cmac, smac = kb[:m], kb[m:2 * m]
    ckey, skey = kb[2 * m:2 * m + klen], kb[2 * m + klen:2 * m + 2 * klen]
    civ, siv = kb[2 * m + 2 * klen:2 * m + 2 * klen + ivlen], kb[2 * m + 2 * klen + ivlen:n]
    reader = Direction(tls, version, cname, h, cmac, ckey, civ)
    writer = None
    reading_keys = False
    buf = b""

    def read_exact(k):
        nonlocal buf
        while len(buf) < k:
            try:
                chunk = sock.recv(65536)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                return None
            buf += chunk
        out, buf = buf[:k], buf[k:]
        return out

    def read_record():
        head = read_exact(5)
        if head is None:
            print(json.dumps("eof"), flush=True)
            return False
        body = read_exact(int.from_bytes(head[3:5], "big"))
        if body is None:
            print(json.dumps("eof"), flush=True)
            return False
        data = reader.open(head[0], body) if reading_keys else body
        print(json.dumps([head[0], data.hex() if data is not None else "bad", head[1:3].hex()]), flush=True)
        return True

    for action in script["actions"]:
        kind = action[0]
        if kind == "send":
            rtype, data = action[1], bytes.fromhex(action[2])
            opts = action[3] if len(action) > 3 else {}
            body = writer.seal(rtype, data, opts) if writer and not opts.get("plain") else data
            ver = opts.get("version", [3, version & 0xFF])
            sock.sendall(bytes([rtype, ver[0], ver[1]]) + len(body).to_bytes(2, "big") + body)
        elif kind == "raw":
            sock.sendall(bytes.fromhex(action[1]))
        elif kind == "ccs":
            body = writer.seal(20, b"\x01", {}) if writer else b"\x01"
            sock.sendall(bytes([20, 3, version & 0xFF]) + len(body).to_bytes(2, "big") + body)
            writer = Direction(tls, version, cname, h, smac, skey, siv)
        elif kind == "finished":
            if tls:
                value = prf(master, b"server finished", MD5.new().digest() + SHA1.new().digest(), 12)
            else:
                value = b""
                for hh in (MD5, SHA1):
                    pad = (48 // hh.digest_size) * hh.digest_size
                    inner = hh.new(b"SRVR" + master + b"\x36" * pad).digest()
                    value += hh.new(master + b"\x5c" * pad + inner).digest()
            body = writer.seal(22, bytes([20, 0, 0, len(value)]) + value, {})
            sock.sendall(bytes([22, 3, version & 0xFF]) + len(body).to_bytes(2, "big") + body)
        elif kind == "client_keys":
            reading_keys = True
        elif kind == "recv":
            for _ in range(action[1]):
                if not read_record():
                    break
        elif kind == "wait_eof":
            while read_record():
                pass
    sock.close()


if __name__ == "__main__":
    main()
