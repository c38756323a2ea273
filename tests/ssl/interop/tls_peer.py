#!/usr/bin/python3
"""A scripted SSL 3.0/TLS 1.0 server for what no real server sends, with pycryptodome.

Usage: tls_peer.py FD PKI_DIR SCRIPT_JSON

FD is a connected stream socket; PKI_DIR holds the test PKI. The peer reads the client hello,
answers as the script says, and prints one JSON value a line on standard output: ["alert",
level, description] for every alert the client sent (decrypted once the client's keys are
on), ["data", hex] for application data, ["client_finished", ok], and "eof" when the client
closed. Script keys (all optional):
  version         [major, minor] of the server hello (default: the client's)
  record_version  [major, minor] in the record headers (default: the server hello's)
  suite           the suite's two-byte code (default 0x002F); the key exchange follows it
  session_id      hex of the session id (default 32 bytes)
  compression     the compression method (default 0)
  hello_trailer   hex appended to the server hello's body
  chain           PEM files of the certificate message, server first (default rsa.pem, int.pem)
  key             the RSA key of the server certificate (default rsa.key)
  certificate_length   send a certificate message header claiming this body length instead
  tmp_rsa         send a server key exchange with a 512-bit RSA key (signed by the cert key)
  dh_bits         the DH prime's size (default 1024; 512 makes a fresh prime); dh_g its generator (-1: p - 1)
  dh_p_extra      add this to the p vector's length
  bad_signature   flip a bit of the key exchange signature
  signed_other    sign other data than the key exchange's (a well-formed wrong signature)
  certificate_request  ask for a client certificate (the client's certificate message, if
                  any, is printed as ["client_certificate", hex of its body])
  early_ccs       a change cipher spec right after the server hello
  certificate_body  hex of the certificate message's body instead of the chain
  signature_extra hex after the key exchange's signature vector
  hello_request_in_flight  a hello request before the server hello done
  done_body       hex of the server hello done's body (default empty)
  skip_ccs        no change cipher spec before the finished message (which goes out plain)
  ccs_body        hex of the change cipher spec's body (default 01)
  finished        "ok", "long" (one byte more) or "wrong" (one bit flipped)
  after           actions once the handshake is done: ["handshake", hex] sends a handshake
                  message, ["hello_request"], ["data", hex]
"""

import json
import os
import socket
import sys

from Cryptodome.Cipher import PKCS1_v1_5
from Cryptodome.Hash import MD5, SHA1
from Cryptodome.PublicKey import DSA, RSA
from Cryptodome.Signature import DSS
from Cryptodome.Util import number

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from record_peer import CIPHERS, Direction, prf, ssl3_block  # noqa: E402

# KESTRAV_PEER_DEBUG=1 prints every record header read on standard error.
DEBUG = os.environ.get("KESTRAV_PEER_DEBUG") == "1"

# code: (key exchange, cipher, mac)
SUITES = {
    0x0004: ("rsa", "RC4", "MD5"), 0x0005: ("rsa", "RC4", "SHA1"), 0x000A: ("rsa", "DES-EDE3-CBC", "SHA1"),
    0x002F: ("rsa", "AES-128-CBC", "SHA1"), 0x0035: ("rsa", "AES-256-CBC", "SHA1"),
    0x0032: ("dhe_dss", "AES-128-CBC", "SHA1"), 0x0033: ("dhe_rsa", "AES-128-CBC", "SHA1"),
    0x0016: ("dhe_rsa", "DES-EDE3-CBC", "SHA1"), 0x0034: ("dh_anon", "AES-128-CBC", "SHA1"),
}

# RFC 2409's 1024-bit group.
OAKLEY2 = int(
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A08798E3404DD"
    "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
    "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF", 16)


def vec(n, data):
    return len(data).to_bytes(n, "big") + data


def int_bytes(x):
    return x.to_bytes((x.bit_length() + 7) // 8 or 1, "big")


def pem_der(path):
    import base64
    text = open(path).read()
    body = text.split("-----BEGIN CERTIFICATE-----")[1].split("-----END CERTIFICATE-----")[0]
    return base64.b64decode("".join(body.split()))


def rsa_sign_md5_sha1(key, data):
    digest = MD5.new(data).digest() + SHA1.new(data).digest()
    k = (key.n.bit_length() + 7) // 8
    block = b"\x00\x01" + b"\xff" * (k - 3 - len(digest)) + b"\x00" + digest
    return pow(int.from_bytes(block, "big"), key.d, key.n).to_bytes(k, "big")


def ssl3_master(pre, cr, sr):
    out = b""
    for label in (b"A", b"BB", b"CCC"):
        out += MD5.new(pre + SHA1.new(label + pre + cr + sr).digest()).digest()
    return out


def finished_value(tls, master, transcript, client):
    if tls:
        label = b"client finished" if client else b"server finished"
        return prf(master, label, MD5.new(transcript).digest() + SHA1.new(transcript).digest(), 12)
    sender = b"CLNT" if client else b"SRVR"
    out = b""
    for h in (MD5, SHA1):
        pad = (48 // h.digest_size) * h.digest_size
        inner = h.new(transcript + sender + master + b"\x36" * pad).digest()
        out += h.new(master + b"\x5c" * pad + inner).digest()
    return out


class Peer:
    def __init__(self, sock, pki, script):
        self.sock, self.pki, self.script = sock, pki, script
        self.buf = b""
        self.reader = self.writer = None
        self.version = None
        self.transcript = b""
        self.handshake_data = b""

    def out(self, value):
        print(json.dumps(value), flush=True)

    def read_exact(self, k):
        while len(self.buf) < k:
            try:
                chunk = self.sock.recv(65536)
            except (ConnectionResetError, BrokenPipeError):
                chunk = b""
            if not chunk:
                return None
            self.buf += chunk
        data, self.buf = self.buf[:k], self.buf[k:]
        return data

    def read_record(self):
        """One record as (type, plaintext); alerts and data are printed; None at the end."""
        head = self.read_exact(5)
        if DEBUG:
            sys.stderr.write("tls_peer: record header %s\n" % (head.hex() if head else None))
        if head is None:
            return None
        body = self.read_exact(int.from_bytes(head[3:5], "big"))
        if body is None:
            return None
        rtype = head[0]
        data = self.reader.open(rtype, body) if self.reader else body
        if data is None:
            self.out(["bad_record", rtype])
            return rtype, b""
        if rtype == 21:
            for i in range(0, len(data) - 1, 2):
                self.out(["alert", data[i], data[i + 1]])
        elif rtype == 23:
            self.out(["data", data.hex()])
        return rtype, data

    def handshake_message(self):
        """The next handshake message (type, body, raw bytes); None when something else came."""
        while len(self.handshake_data) < 4 or len(self.handshake_data) < 4 + int.from_bytes(
                self.handshake_data[1:4], "big"):
            record = self.read_record()
            if record is not None and record[0] == 21 and record[1][:1] == b"\x01":
                continue  # a warning (printed) does not end the handshake
            if record is None or record[0] != 22:
                return None
            self.handshake_data += record[1]
        n = 4 + int.from_bytes(self.handshake_data[1:4], "big")
        raw, self.handshake_data = self.handshake_data[:n], self.handshake_data[n:]
        return raw[0], raw[4:], raw

    def send_record(self, rtype, data):
        if self.writer:
            data = self.writer.seal(rtype, data, {})
        try:
            self.sock.sendall(bytes([rtype, 3, self.record_minor]) + len(data).to_bytes(2, "big") + data)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up; what it sent before is still read

    def send_handshake(self, mtype, body, hashed=True):
        raw = bytes([mtype]) + len(body).to_bytes(3, "big") + body
        if hashed:
            self.transcript += raw
        self.send_record(22, raw)

    def drain(self):
        while self.read_record() is not None:
            pass
        self.out("eof")

    def run(self):
        s = self.script
        hello = self.handshake_message()
        if hello is None or hello[0] != 1:
            self.out(["no_client_hello"])
            return self.drain()
        self.transcript += hello[2]
        body = hello[1]
        client_version = int.from_bytes(body[0:2], "big")
        cr = body[2:34]
        version = s.get("version")
        self.version = (version[0] << 8 | version[1]) if version else client_version
        tls = self.version >= 0x0301
        self.record_minor = s.get("record_version", [3, self.version & 0xFF])[1]
        code = s.get("suite", 0x002F)
        kx, cname, mac = SUITES.get(code, ("rsa", "AES-128-CBC", "SHA1"))
        sr = os.urandom(32)
        sid = bytes.fromhex(s.get("session_id", os.urandom(32).hex()))
        server_hello = (self.version.to_bytes(2, "big") + sr + vec(1, sid) + code.to_bytes(2, "big") +
                        bytes([s.get("compression", 0)]) + bytes.fromhex(s.get("hello_trailer", "")))
        self.send_handshake(2, server_hello)
        if s.get("early_ccs"):
            self.send_record(20, b"\x01")

        chain = s.get("chain", ["dsa.pem" if kx == "dhe_dss" else "rsa.pem", "int.pem"])
        if "certificate_length" in s:
            n = s["certificate_length"]
            self.send_record(22, bytes([11]) + n.to_bytes(3, "big") + b"\0" * 1024)
            return self.drain()
        if "certificate_body" in s:
            self.send_handshake(11, bytes.fromhex(s["certificate_body"]))
        elif kx != "dh_anon":
            certs = b"".join(vec(3, pem_der(os.path.join(self.pki, name))) for name in chain)
            self.send_handshake(11, vec(3, certs))

        rsa_key = RSA.import_key(open(os.path.join(self.pki, s.get("key", "rsa.key"))).read())
        signed_params = None
        dh = None
        if kx in ("dhe_rsa", "dhe_dss", "dh_anon"):
            bits = s.get("dh_bits", 1024)
            p = OAKLEY2 if bits == 1024 else number.getPrime(bits)
            g = s.get("dh_g", 2)
            if g < 0:
                g += p  # -1 stands for p - 1
            x = number.getRandomRange(2, p - 2)
            y = pow(g, x, p)
            pv = int_bytes(p)
            signed_params = ((len(pv) + s.get("dh_p_extra", 0)).to_bytes(2, "big") + pv + vec(2, int_bytes(g)) +
                             vec(2, int_bytes(y)))
            dh = (p, x)
        elif s.get("tmp_rsa"):
            # A 512-bit key, the size of an export key.
            modulus = number.getPrime(256) * number.getPrime(256)
            signed_params = vec(2, int_bytes(modulus)) + vec(2, int_bytes(65537))
        if kx == "dh_anon":
            self.send_handshake(12, signed_params)  # anonymous: no signature
        elif signed_params is not None:
            data = cr + sr + signed_params
            if s.get("signed_other"):
                data += b"\0"
            if kx == "dhe_dss":
                dsa_key = DSA.import_key(open(os.path.join(self.pki, "dsa.key")).read())
                signature = DSS.new(dsa_key, "fips-186-3", encoding="der").sign(SHA1.new(data))
            else:
                signature = rsa_sign_md5_sha1(rsa_key, data)
            if s.get("bad_signature"):
                signature = signature[:-1] + bytes([signature[-1] ^ 1])
            self.send_handshake(12, signed_params + vec(2, signature) + bytes.fromhex(s.get("signature_extra", "")))
        if s.get("certificate_request"):
            # RSA and DSA signing certificates, no CA names.
            self.send_handshake(13, vec(1, b"\x01\x02") + vec(2, b""))
        if s.get("hello_request_in_flight"):
            self.send_handshake(0, b"", hashed=False)
        self.send_handshake(14, bytes.fromhex(s.get("done_body", "")))

        # The client's key exchange, change cipher spec and finished.
        msg = self.handshake_message()
        if msg is not None and msg[0] == 11:
            self.out(["client_certificate", msg[1].hex()])
            self.transcript += msg[2]
            msg = self.handshake_message()
        if msg is None or msg[0] != 16:
            return self.drain()
        self.transcript += msg[2]
        if kx == "rsa":
            encrypted = msg[1][2:] if tls else msg[1]
            pre = PKCS1_v1_5.new(rsa_key).decrypt(encrypted, None)
            if pre is None:
                self.out(["bad_premaster"])
                return self.drain()
        else:
            p, x = dh
            pre = int_bytes(pow(int.from_bytes(msg[1][2:], "big"), x, p))
        master = prf(pre, b"master secret", cr + sr, 48) if tls else ssl3_master(pre, cr, sr)
        klen, ivlen, _ = CIPHERS[cname]
        h = {"MD5": MD5, "SHA1": SHA1}[mac]
        m = h.digest_size
        n = 2 * (m + klen + ivlen)
        kb = prf(master, b"key expansion", sr + cr, n) if tls else ssl3_block(master, sr, cr, n)
        cmac, smac = kb[:m], kb[m:2 * m]
        ckey, skey = kb[2 * m:2 * m + klen], kb[2 * m + klen:2 * m + 2 * klen]
        civ, siv = kb[2 * m + 2 * klen:2 * m + 2 * klen + ivlen], kb[2 * m + 2 * klen + ivlen:n]

        record = self.read_record()
        if record is None or record[0] != 20:
            return self.drain()
        self.reader = Direction(tls, self.version, cname, h, cmac, ckey, civ)
        expected = finished_value(tls, master, self.transcript, True)
        msg = self.handshake_message()
        if msg is None or msg[0] != 20:
            return self.drain()
        self.out(["client_finished", msg[1] == expected])
        self.transcript += msg[2]

        if not s.get("skip_ccs"):
            self.send_record(20, bytes.fromhex(s.get("ccs_body", "01")))
            self.writer = Direction(tls, self.version, cname, h, smac, skey, siv)
        value = finished_value(tls, master, self.transcript, False)
        kind = s.get("finished", "ok")
        if kind == "long":
            value += b"\0"
        elif kind == "wrong":
            value = value[:-1] + bytes([value[-1] ^ 1])
        self.send_handshake(20, value)

        for action in s.get("after", []):
            if action[0] == "handshake":
                self.send_record(22, bytes.fromhex(action[1]))
            elif action[0] == "hello_request":
                self.send_record(22, b"\x00\x00\x00\x00")
            elif action[0] == "data":
                self.send_record(23, bytes.fromhex(action[1]))
        return self.drain()


def main():
    sock = socket.socket(fileno=int(sys.argv[1]))
    Peer(sock, sys.argv[2], json.loads(sys.argv[3])).run()
    sock.close()


if __name__ == "__main__":
    main()
