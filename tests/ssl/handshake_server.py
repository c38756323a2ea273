#!/usr/bin/python3
"""A scripted SSL 3.0/TLS 1.0 server for the client handshake tests, with pycryptodome.

Usage: handshake_server.py FD SCRIPT_JSON PKI_DIR

FD is a connected stream socket. The server reads the client hello and answers as the
script says, including what no real server would send. Script keys (all optional):
  version       0x0301 (default) or 0x0300
  suite         the suite's name (see SUITES), default AES128-SHA
  certs         PEM files sent as the chain, default ["rsa.pem"]; [] sends an empty list
  key           the key file that signs and decrypts, default "rsa.key"
  kx            how the server sends its key: "none" (RSA from the certificate, the default),
                "rsa_tmp" (a temporary RSA key of tmp_rsa_bits, default 512), "dhe", "ecdhe"
                (curve_id 19, 21, 23 (default), 24 or 25; or ec_params hex: curve type and id
                followed by a dummy point)
  dh            {"p_bits": n} a fresh prime of n bits with g 2, or {"g": "p-1"|"p"|int} on
                the default 2048-bit group; default the 2048-bit group of dh2048.pem
  no_cert_message, no_key_exchange   leave the message out
  cert_request  send a certificate request (types 1, 2, no names)
  faults        {"hello_version": [3, x], "session_id": hex, "suite_code": hex,
                 "compression": n, "hello_extra": hex, "bad_signature": true,
                 "kx_truncate": n (cut the key exchange body to n bytes),
                 "kx_cut": "p"|"g"|"pub"|"sig" (DHE: cut inside that vector),
                 "done_body": hex, "finished": "short"|"wrong", "cert_body": hex,
                 "cert_list_length": n, "ccs_early": true, "finished_before_ccs": true,
                 "kx_extra": hex, "cert_request_body": hex,
                 "mutate": seed (one byte of the first flight changed),
                 "dsa_bare": true (a DSA signature as r || s, not DER),
                 "bad_point": true (the ECDHE point off the curve)}
  after         actions once the handshake is done: ["app", hex] send data, ["recv"]
                read one record, ["hello_request"], ["handshake", type, hex] a handshake
                message, ["close"] close-notify, ["expect_hello"] read a new client hello,
                ["quit"] close the socket at once
Printed, one JSON value a line: {"hello": {...}} the client hello, {"alert": [level,
description]} an alert received, {"kx": hex} the client key exchange body, {"cert":
hex} a client certificate message body, "done" when the handshake finished, {"app": hex}
data received, {"handshake": [type, hex]} a handshake message received after the
handshake, "eof" when the client closed."""

import json
import os
import socket
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from record_peer import Direction, prf, ssl3_block, CIPHERS  # noqa: E402
from Cryptodome.Cipher import PKCS1_v1_5  # noqa: E402
from Cryptodome.Hash import MD5, SHA1  # noqa: E402
from Cryptodome.PublicKey import DSA, RSA  # noqa: E402
from Cryptodome.Signature import DSS  # noqa: E402
from Cryptodome.Util.asn1 import DerSequence  # noqa: E402
from Cryptodome.Util.number import getPrime  # noqa: E402
from Cryptodome.Random import get_random_bytes  # noqa: E402
import base64  # noqa: E402

# name: (code, key exchange, cipher, mac, export)
SUITES = {
    "AES128-SHA": (0x002F, "rsa", "AES-128-CBC", "SHA1", False),
    "DES-CBC3-SHA": (0x000A, "rsa", "DES-EDE3-CBC", "SHA1", False),
    "RC4-MD5": (0x0004, "rsa", "RC4", "MD5", False),
    "EXP-RC4-MD5": (0x0003, "rsa", "RC4", "MD5", True),
    "EXP-DES-CBC-SHA": (0x0008, "rsa", "DES-CBC", "SHA1", True),
    "DHE-RSA-AES128-SHA": (0x0033, "dhe_rsa", "AES-128-CBC", "SHA1", False),
    "DHE-DSS-AES128-SHA": (0x0032, "dhe_dss", "AES-128-CBC", "SHA1", False),
    "ADH-AES128-SHA": (0x0034, "dh_anon", "AES-128-CBC", "SHA1", False),
    "ECDHE-RSA-AES128-SHA": (0xC013, "ecdhe_rsa", "AES-128-CBC", "SHA1", False),
    "ECDHE-ECDSA-AES128-SHA": (0xC009, "ecdhe_ecdsa", "AES-128-CBC", "SHA1", False),
}
HASHES = {"MD5": MD5, "SHA1": SHA1}


def pem_blocks(path):
    text = open(path).read()
    out = []
    while "-----BEGIN" in text:
        start = text.index("-----BEGIN")
        body_start = text.index("\n", start) + 1
        end = text.index("-----END", body_start)
        out.append(base64.b64decode("".join(text[body_start:end].split())))
        text = text[text.index("\n", end) + 1 if "\n" in text[end:] else len(text):]
    return out


def vec(n, data):
    return len(data).to_bytes(n, "big") + data


def num(x):
    return x.to_bytes(max(1, (x.bit_length() + 7) // 8), "big")


def rsa_sign_raw(key, digest):
    k = key.size_in_bytes()
    em = b"\x00\x01" + b"\xff" * (k - 3 - len(digest)) + b"\x00" + digest
    return pow(int.from_bytes(em, "big"), key.d, key.n).to_bytes(k, "big")


class Conn:
    def __init__(self, sock, version):
        self.sock, self.version = sock, version
        self.reader = self.writer = None
        self.buf = b""
        self.hs = b""  # handshake bytes received, not yet taken

    def read_exact(self, k):
        while len(self.buf) < k:
            try:
                chunk = self.sock.recv(65536)
            except (ConnectionResetError, BrokenPipeError):
                chunk = b""
            if not chunk:
                return None
            self.buf += chunk
        out, self.buf = self.buf[:k], self.buf[k:]
        return out

    def record(self):
        head = self.read_exact(5)
        if head is None:
            return None
        body = self.read_exact(int.from_bytes(head[3:5], "big"))
        if body is None:
            return None
        if self.reader is not None:
            body = self.reader.open(head[0], body)
        return head[0], body

    def send(self, rtype, data, plain=False):
        body = self.writer.seal(rtype, data, {}) if self.writer and not plain else data
        try:
            self.sock.sendall(bytes([rtype, 3, self.version & 0xFF]) + len(body).to_bytes(2, "big") + body)
        except (BrokenPipeError, ConnectionResetError):
            # The client gave up (its alert, if any, is still there to be read).
            pass


def emit(value):
    print(json.dumps(value), flush=True)


def main():
    sock = socket.socket(fileno=int(sys.argv[1]))
    script = json.loads(sys.argv[2])
    pki = sys.argv[3]
    version = script.get("version", 0x0301)
    tls = version == 0x0301
    faults = script.get("faults", {})
    code, kx, cname, mname, export = SUITES[script.get("suite", "AES128-SHA")]
    h = HASHES[mname]
    conn = Conn(sock, version)
    transcript = [b""]

    def next_record_of(wanted):
        """The next record; alerts are printed and end the run."""
        while True:
            r = conn.record()
            if r is None:
                emit("eof")
                sys.exit(0)
            if r[0] == 21:
                emit({"alert": list(r[1][:2]) if r[1] is not None else "bad"})
                if r[1] is not None and r[1][0] == 1 and r[1][1] not in (0,):
                    continue
                sys.exit(0)
            if wanted is None or r[0] == wanted:
                return r
            emit({"unexpected_record": [r[0], r[1].hex() if r[1] else ""]})

    def handshake_message():
        while len(conn.hs) < 4 or len(conn.hs) < 4 + int.from_bytes(conn.hs[1:4], "big"):
            rtype, data = next_record_of(None)
            if rtype == 20:
                return ("ccs", None)
            if rtype == 23:
                emit({"app": data.hex()})
                continue
            conn.hs += data
        n = 4 + int.from_bytes(conn.hs[1:4], "big")
        msg, conn.hs = conn.hs[:n], conn.hs[n:]
        return (msg[0], msg)

    flight = []  # with "mutate": the server's first flight, held back to be damaged

    def send_handshake(mtype, body, record=True):
        msg = bytes([mtype]) + len(body).to_bytes(3, "big") + body
        transcript[0] += msg
        if "mutate" in faults and mtype != 20:
            flight.append(msg)
        elif record:
            conn.send(22, msg)
        return msg

    # The client hello.
    mtype, msg = handshake_message()
    if mtype != 1:
        emit({"error": "no client hello"})
        return
    transcript[0] += msg
    body = msg[4:]
    cr = body[2:34]
    sid_len = body[34]
    at = 35 + sid_len
    suites_len = int.from_bytes(body[at:at + 2], "big")
    suites = [int.from_bytes(body[at + 2 + i:at + 4 + i], "big") for i in range(0, suites_len, 2)]
    at += 2 + suites_len
    comps = list(body[at + 1:at + 1 + body[at]])
    emit({"hello": {"version": int.from_bytes(body[0:2], "big"), "random": cr.hex(),
                    "session_id": body[35:35 + sid_len].hex(), "suites": suites, "compressions": comps,
                    "length": len(body), "rest": body[at + 1 + body[at]:].hex()}})

    # The server hello.
    sr = get_random_bytes(32)
    sid = bytes.fromhex(faults.get("session_id", "11" * 32))
    hv = faults.get("hello_version", [3, version & 0xFF])
    hello = bytes(hv) + sr + vec(1, sid) + bytes.fromhex(faults.get("suite_code", "%04x" % code))
    hello += bytes([faults.get("compression", 0)]) + bytes.fromhex(faults.get("hello_extra", ""))
    send_handshake(2, hello)

    # The certificate.
    certs = [pem_blocks(os.path.join(pki, f))[0] for f in script.get("certs", ["rsa.pem"])]
    if not kx.startswith("dh_anon") and not script.get("no_cert_message"):
        clist = b"".join(vec(3, c) for c in certs)
        cbody = vec(3, clist)
        if "cert_list_length" in faults:
            cbody = faults["cert_list_length"].to_bytes(3, "big") + clist
        if "cert_body" in faults:
            cbody = bytes.fromhex(faults["cert_body"])
        send_handshake(11, cbody)

    default_key = {"dhe_dss": "dsa.key", "ecdhe_ecdsa": "ec.key"}.get(kx, "rsa.key")
    keyfile = os.path.join(pki, script.get("key", default_key))
    keytext = open(keyfile).read()
    first = keytext.split("\n")[0]
    if "DSA" in first:
        signer = DSA.import_key(keytext)
    elif " EC " in first:
        from Cryptodome.PublicKey import ECC
        from Cryptodome.Util.asn1 import DerOctetString
        # certtool writes the private value with a leading zero, which pycryptodome's reader
        # refuses: the key is built from the value itself (P-256).
        seq = DerSequence()
        seq.decode(pem_blocks(keyfile)[0], nr_elements=None)
        d = int.from_bytes(DerOctetString().decode(seq[1]).payload, "big")
        signer = ECC.construct(curve="P-256", d=d)
    else:
        signer = RSA.import_key(keytext)

    def sign(params):
        data = cr + sr + params
        if isinstance(signer, RSA.RsaKey):
            sig = rsa_sign_raw(signer, MD5.new(data).digest() + SHA1.new(data).digest())
        elif not isinstance(signer, DSA.DsaKey):
            # ECDSA over SHA-1 by hand: pycryptodome's signer refuses SHA-1 on P-256.
            from Cryptodome.PublicKey import ECC
            order = int(ECC._curves["P-256"].order)
            z = int.from_bytes(SHA1.new(data).digest(), "big")
            while True:
                k = int.from_bytes(get_random_bytes(32), "big") % order
                r = int(ECC.construct(curve="P-256", d=k).pointQ.x) % order if k else 0
                sv = pow(k, -1, order) * (z + r * int(signer.d)) % order if r else 0
                if sv:
                    break
            sig = DerSequence([r, sv]).encode()
        else:
            encoding = "binary" if faults.get("dsa_bare") else "der"
            sig = DSS.new(signer, "fips-186-3", encoding=encoding).sign(SHA1.new(data))
        if faults.get("bad_signature"):
            sig = sig[:-1] + bytes([sig[-1] ^ 1])
        return vec(2, sig)

    # The key exchange.
    tmp_rsa = None
    dh = None
    mode = script.get("kx", "dhe" if kx.startswith("dh") else "none")
    if mode == "rsa_tmp":
        # pycryptodome makes no keys below 1024 bits: the export key is built from primes.
        half = script.get("tmp_rsa_bits", 512) // 2
        while True:
            p, q = getPrime(half), getPrime(half)
            phi = (p - 1) * (q - 1)
            if p != q and phi % 65537 != 0:
                break
        tmp_rsa = RSA.construct((p * q, 65537, pow(65537, -1, phi), p, q))
        params = vec(2, num(tmp_rsa.n)) + vec(2, num(tmp_rsa.e))
    elif mode == "dhe":
        dspec = script.get("dh", {})
        if "p_bits" in dspec:
            p, g = getPrime(dspec["p_bits"]), 2
        else:
            seq = DerSequence()
            seq.decode(pem_blocks(os.path.join(pki, "dh2048.pem"))[0])
            p, g = int(seq[0]), int(seq[1])
        if dspec.get("g") == "p-1":
            g = p - 1
        elif dspec.get("g") == "p":
            g = p
        elif "g" in dspec:
            g = dspec["g"]
        x = int.from_bytes(get_random_bytes(32), "big")
        dh = (p, g, x)
        pv, gv, yv = vec(2, num(p)), vec(2, num(g)), vec(2, num(pow(g, x, p)))
        params = pv + gv + yv
        # Cuts inside one vector: its length stays, half of its bytes go.
        cut = {"p": 2 + len(pv) // 2, "g": len(pv) + 2 + len(gv) // 2, "pub": len(pv) + len(gv) + 2 + len(yv) // 2,
               "sig": len(params) + 2 + 10}
        if "kx_cut" in faults:
            faults["kx_truncate"] = cut[faults["kx_cut"]]
    elif mode == "ecdhe":
        if "ec_params" in script:
            params = bytes.fromhex(script["ec_params"]) + vec(1, b"\x04" + b"\x01" * 64)
        else:
            from Cryptodome.PublicKey import ECC
            curve_id = script.get("curve_id", 23)
            ec_name = {19: "P-192", 21: "P-224", 23: "P-256", 24: "P-384", 25: "P-521"}[curve_id]
            eck = ECC.generate(curve=ec_name)
            ec_size = (eck.pointQ.size_in_bits() + 7) // 8
            point = b"\x04" + int(eck.pointQ.x).to_bytes(ec_size, "big") + int(eck.pointQ.y).to_bytes(ec_size, "big")
            if faults.get("bad_point"):
                point = point[:-1] + bytes([point[-1] ^ 1])
            params = bytes([3, 0, curve_id]) + vec(1, point)
    else:
        params = None
    if params is not None and not script.get("no_key_exchange"):
        kbody = params + (b"" if kx == "dh_anon" else sign(params))
        kbody += bytes.fromhex(faults.get("kx_extra", ""))
        if "kx_truncate" in faults:
            kbody = kbody[:faults["kx_truncate"]]
        send_handshake(12, kbody)

    if script.get("cert_request"):
        send_handshake(13, bytes.fromhex(faults.get("cert_request_body", "0201020000")))
    send_handshake(14, bytes.fromhex(faults.get("done_body", "")))

    if flight:
        # One byte of the flight changed (seeded), sent in records of at most 16384 bytes.
        import random
        rng = random.Random(faults["mutate"])
        # A changed length can leave both ends waiting: the server then gives up.
        sock.settimeout(2)
        data = bytearray(b"".join(flight))
        data[rng.randrange(len(data))] ^= rng.randrange(1, 256)
        for i in range(0, len(data), 16384):
            conn.send(22, bytes(data[i:i + 16384]))

    if faults.get("ccs_early"):
        conn.send(20, b"\x01")

    # The client's answer: [certificate], key exchange, [certificate verify], change cipher
    # spec, finished.
    pre_master = None
    client_cert = None
    client_verify = None
    while True:
        mtype, msg = handshake_message()
        if mtype == "ccs":
            break
        transcript[0] += msg
        if mtype == 11:
            emit({"cert": msg[4:].hex()})
            client_cert = msg[10:10 + int.from_bytes(msg[7:10], "big")] if len(msg) > 10 else None
        elif mtype == 15:
            # Checked once the master secret is known (SSL 3.0 needs it).
            client_verify = (transcript[0][:-len(msg)], msg[6:])
        elif mtype == 16:
            kbody = msg[4:]
            emit({"kx": kbody.hex()})
            if kx == "rsa":
                enc = kbody[2:] if tls else kbody
                key = tmp_rsa if tmp_rsa is not None else signer
                pre_master = PKCS1_v1_5.new(key).decrypt(enc, None)
            elif kx.startswith("ecdhe"):
                from Cryptodome.PublicKey import ECC
                pt = kbody[1:]
                peer = ECC.construct(curve=ec_name, point_x=int.from_bytes(pt[1:1 + ec_size], "big"),
                                     point_y=int.from_bytes(pt[1 + ec_size:], "big"))
                pre_master = int((peer.pointQ * int(eck.d)).x).to_bytes(ec_size, "big")
            else:
                p, g, x = dh
                y = int.from_bytes(kbody[2:], "big")
                pre_master = num(pow(y, x, p))
        else:
            emit({"message": mtype})
    if pre_master is None:
        emit({"error": "no pre-master"})
        return
    if tls:
        master = prf(pre_master, b"master secret", cr + sr, 48)
    else:
        master = b""
        for salt in (b"A", b"BB", b"CCC"):
            master += MD5.new(pre_master + SHA1.new(salt + pre_master + cr + sr).digest()).digest()
    klen, ivlen, _ = CIPHERS[cname]
    m = h.digest_size
    n = 2 * (m + klen + ivlen)
    kb = prf(master, b"key expansion", sr + cr, n) if tls else ssl3_block(master, sr, cr, n)
    if export:
        # The export expansion of both directions.
        secret = 5
        # The key block holds full-length keys, but the server's secret key bytes follow
        # the client's five at once.
        ck, sk = kb[2 * m:2 * m + secret], kb[2 * m + secret:2 * m + 2 * secret]
        if tls:
            ckey = prf(ck, b"client write key", cr + sr, klen)
            skey = prf(sk, b"server write key", cr + sr, klen)
            ivs = prf(b"", b"IV block", cr + sr, 2 * ivlen)
            civ, siv = ivs[:ivlen], ivs[ivlen:]
        else:
            ckey = MD5.new(ck + cr + sr).digest()[:klen]
            skey = MD5.new(sk + sr + cr).digest()[:klen]
            civ, siv = MD5.new(cr + sr).digest()[:ivlen], MD5.new(sr + cr).digest()[:ivlen]
    else:
        ckey, skey = kb[2 * m:2 * m + klen], kb[2 * m + klen:2 * m + 2 * klen]
        civ, siv = kb[2 * m + 2 * klen:2 * m + 2 * klen + ivlen], kb[2 * m + 2 * klen + ivlen:n]
    conn.reader = Direction(tls, version, cname, h, kb[:m], ckey, civ)

    def finished_value(label, messages):
        if tls:
            return prf(master, label, MD5.new(messages).digest() + SHA1.new(messages).digest(), 12)
        value = b""
        for hh in (MD5, SHA1):
            pad = (48 // hh.digest_size) * hh.digest_size
            inner = hh.new(messages + label + master + b"\x36" * pad).digest()
            value += hh.new(master + b"\x5c" * pad + inner).digest()
        return value

    if client_verify is not None:
        messages, sig = client_verify
        if tls:
            digest = MD5.new(messages).digest() + SHA1.new(messages).digest()
        else:
            digest = b""
            for hh in (MD5, SHA1):
                pad = (48 // hh.digest_size) * hh.digest_size
                inner = hh.new(messages + master + b"\x36" * pad).digest()
                digest += hh.new(master + b"\x5c" * pad + inner).digest()
        key = RSA.import_key(client_cert)
        k = key.size_in_bytes()
        expected = b"\x00\x01" + b"\xff" * (k - 3 - len(digest)) + b"\x00" + digest
        good = pow(int.from_bytes(sig, "big"), key.e, key.n).to_bytes(k, "big") == expected
        emit({"client_verify": "good" if good else "bad"})

    mtype, msg = handshake_message()
    if mtype != 20 or msg is None:
        emit({"error": "no client finished"})
        return
    expected = finished_value(b"client finished" if tls else b"CLNT", transcript[0])
    if msg[4:] != expected:
        emit({"error": "client finished wrong"})
        return
    transcript[0] += msg

    value = finished_value(b"server finished" if tls else b"SRVR", transcript[0])
    if faults.get("finished") == "short":
        value = value[:-1]
    elif faults.get("finished") == "wrong":
        value = value[:-1] + bytes([value[-1] ^ 0x80])
    if faults.get("finished_before_ccs"):
        conn.send(22, bytes([20, 0, 0, len(value)]) + value)
    conn.send(20, b"\x01")
    conn.writer = Direction(tls, version, cname, h, kb[m:2 * m], skey, siv)
    if not faults.get("finished_before_ccs"):
        send_handshake(20, value)
    emit("done")

    for action in script.get("after", []):
        kind = action[0]
        if kind == "app":
            conn.send(23, bytes.fromhex(action[1]))
        elif kind == "recv":
            rtype, data = next_record_of(None)
            if rtype == 23:
                emit({"app": data.hex()})
            elif rtype == 22:
                emit({"handshake": [data[0], data.hex()]})
            else:
                emit({"record": [rtype, data.hex() if data else ""]})
        elif kind == "hello_request":
            conn.send(22, b"\x00\x00\x00\x00")
        elif kind == "handshake":
            conn.send(22, bytes([action[1]]) + len(bytes.fromhex(action[2])).to_bytes(3, "big") +
                      bytes.fromhex(action[2]))
        elif kind == "expect_hello":
            mtype, msg = handshake_message()
            emit({"rehello": mtype, "session_id_length": msg[38] if msg else -1})
        elif kind == "close":
            conn.send(21, b"\x01\x00")
        elif kind == "quit":
            sock.close()
            return
    # Whatever the client sends until it closes.
    while True:
        r = conn.record()
        if r is None:
            emit("eof")
            break
        if r[0] == 21:
            emit({"alert": list(r[1][:2]) if r[1] else "bad"})
        elif r[0] == 23:
            emit({"app": r[1].hex() if r[1] else "bad"})
        else:
            emit({"record": [r[0], r[1].hex() if r[1] else ""]})
    sock.close()


if __name__ == "__main__":
    try:
        main()
    except Exception as e:  # a damaged exchange the server cannot follow: the client decides
        emit({"server_error": str(e)})
