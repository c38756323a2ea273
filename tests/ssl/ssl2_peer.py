#!/usr/bin/python3
"""A scripted SSL 2.0 server for the SSL 2.0 client's tests, with pycryptodome.

Usage: ssl2_peer.py FD SCRIPT_JSON

FD is a connected stream socket (loopback or a socket pair). The peer reads the client's
hello (the SSL 2.0 hello, or the SSL 2.0-compatible hello of the version-flexible client),
answers with a server hello, decrypts the client master key with its RSA key, derives the
key material and plays the rest of the handshake, then echoes application data. Script keys
(all optional but "key" and "cert"):
  key, cert          the RSA private key (PEM) and the certificate (DER) it sends
  suites             names of the SSL 2.0 suites the server lists (default: all six)
  hit, master, key_arg, suite, session_id
                     resume: claim a session-id hit, with the master key, key argument and
                     suite of the earlier handshake; session_id is what the finished message
                     carries (default 16 fresh bytes); hit_lists: list suites all the same
  conn_id            the connection id (hex, default 16 fresh bytes)
  first              ["error", code] an error message in place of the server hello;
                     ["raw", hex] these bytes in its place; then wait for the end
  hello              {"cert_type", "version", "cert_length", "csl", "cid_length", "padding"}:
                     values that replace the server hello's own; "padding" sends it with a
                     3-byte header and that many padding bytes
  verify             "ok" (default), "bad_mac", "bad_padding", "bad_challenge", "long" (the
                     verify and finished messages in one record of 32767 bytes), "cut" (the
                     header of a long record, then the end of the stream)
  request_cert       send a request for a client certificate before the finished message
  escape             send the finished message with the escape bit in a 3-byte header
  flip               send the server hello with one byte changed (this number picks it and
                     its change), then close the sending side
  echo               read this many application bytes and send them back
Events are printed one JSON object a line on standard output."""

import json
import os
import socket
import sys

from Cryptodome.Cipher import ARC2, ARC4, DES, DES3
from Cryptodome.Hash import MD5
from Cryptodome.PublicKey import RSA

# name: (code, cipher, key length, clear bytes of the master key)
SUITES = {
    "RC4-MD5": (b"\x01\x00\x80", "RC4", 16, 0),
    "EXP-RC4-MD5": (b"\x02\x00\x80", "RC4", 16, 11),
    "RC2-CBC-MD5": (b"\x03\x00\x80", "RC2", 16, 0),
    "EXP-RC2-CBC-MD5": (b"\x04\x00\x80", "RC2", 16, 11),
    "DES-CBC-MD5": (b"\x06\x00\x40", "DES", 8, 0),
    "DES-CBC3-MD5": (b"\x07\x00\xc0", "DES3", 24, 0),
}
BY_CODE = {v[0]: k for k, v in SUITES.items()}


def emit(**event):
    sys.stdout.write(json.dumps(event) + "\n")
    sys.stdout.flush()


class Channel:
    def __init__(self, sock):
        self.sock = sock
        self.pending = b""

    def read(self, n):
        while len(self.pending) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.pending += chunk
        out, self.pending = self.pending[:n], self.pending[n:]
        return out

    def write(self, data):
        # A client that gave up may have closed already: what it sent before is still read.
        try:
            self.sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Direction:
    """One direction's cipher, MAC key and sequence number."""

    def __init__(self, seq=0):
        self.cipher = None
        self.key = b""
        self.seq = seq
        self.block = 1

    def start(self, name, key, iv):
        self.key = key
        if name == "RC4":
            self.cipher = ARC4.new(key)
        elif name == "RC2":
            self.cipher = ARC2.new(key, ARC2.MODE_CBC, iv=iv, effective_keylen=128)
            self.block = 8
        elif name == "DES":
            self.cipher = DES.new(key, DES.MODE_CBC, iv=iv)
            self.block = 8
        else:
            self.cipher = DES3.new(key, DES3.MODE_CBC, iv=iv)
            self.block = 8

    def mac(self, body):
        return MD5.new(self.key + body + (self.seq & 0xFFFFFFFF).to_bytes(4, "big")).digest()


class Peer:
    def __init__(self, sock, script):
        self.ch = Channel(sock)
        self.script = script
        self.rd = Direction()
        self.wr = Direction()
        self.headers = {"two": 0, "three": 0, "escape": 0}

    # Records -------------------------------------------------------------------------
    def read_record(self):
        head = self.ch.read(2)
        escape = False
        if head[0] & 0x80:
            length = ((head[0] & 0x7F) << 8) | head[1]
            padding = 0
            self.headers["two"] += 1
        else:
            length = ((head[0] & 0x3F) << 8) | head[1]
            escape = bool(head[0] & 0x40)
            padding = self.ch.read(1)[0]
            self.headers["three"] += 1
            if escape:
                self.headers["escape"] += 1
            if length > 16383:
                raise ValueError("3-byte header over 16383")
        body = self.ch.read(length)
        # A record too short for a MAC is an error message sent before encryption started.
        if self.rd.cipher is not None and length >= 16:
            if self.rd.block > 1 and length % self.rd.block:
                raise ValueError("record not whole blocks")
            body = self.rd.cipher.decrypt(body)
            mac, rest = body[:16], body[16:]
            if self.rd.mac(rest) != mac:
                raise ValueError("bad MAC from the client")
            body = rest[:len(rest) - padding]
        self.rd.seq += 1
        return body

    def write_record(self, data, three=False, escape=False, padding=None, flip_mac=False, header_padding=None):
        if self.wr.cipher is None:
            pad = b"" if padding is None else b"\x00" * padding
            body = data + pad
        else:
            bs = self.wr.block
            if padding is None:
                padding = (-(len(data) + 16)) % bs
            pad = b"\x00" * padding
            mac = self.wr.mac(data + pad)
            if flip_mac:
                mac = bytes([mac[0] ^ 1]) + mac[1:]
            body = self.wr.cipher.encrypt(mac + data + pad)
        self.wr.seq += 1
        length = len(body)
        if three or escape or (padding or 0) > 0 or header_padding is not None:
            count = len(pad) if header_padding is None else header_padding
            head = bytes([((length >> 8) & 0x3F) | (0x40 if escape else 0), length & 0xFF, count])
        else:
            head = bytes([0x80 | (length >> 8), length & 0xFF])
        self.ch.write(head + body)

    def wait_eof(self):
        try:
            while True:
                body = self.read_record()
                if body[:1] == b"\x00" and len(body) == 3:
                    emit(event="error", code=(body[1] << 8) | body[2])
        except (EOFError, ValueError, ConnectionError):
            pass
        emit(event="eof")

    # Handshake -----------------------------------------------------------------------
    def run(self):
        s = self.script
        hello = self.read_record()
        if hello[0] != 1:
            raise ValueError("not a client hello")
        version = (hello[1] << 8) | hello[2]
        csl = (hello[3] << 8) | hello[4]
        sidl = (hello[5] << 8) | hello[6]
        chl = (hello[7] << 8) | hello[8]
        specs = hello[9:9 + csl]
        sid = hello[9 + csl:9 + csl + sidl]
        challenge = hello[9 + csl + sidl:9 + csl + sidl + chl]
        offered = [BY_CODE.get(specs[i:i + 3], specs[i:i + 3].hex()) for i in range(0, csl, 3)]
        emit(event="client_hello", version=version, specs=offered, session_id=sid.hex(), challenge=challenge.hex())

        first = s.get("first")
        if first:
            if first[0] == "error":
                self.write_record(bytes([0, first[1] >> 8, first[1] & 0xFF]))
            else:
                self.ch.write(bytes.fromhex(first[1]))
            return self.wait_eof()

        cert = open(s["cert"], "rb").read()
        key = RSA.import_key(open(s["key"], "rb").read())
        conn_id = bytes.fromhex(s["conn_id"]) if "conn_id" in s else os.urandom(16)
        hit = bool(s.get("hit"))
        listed = b"".join(SUITES[n][0] for n in s.get("suites", list(SUITES)))
        if hit and not s.get("hit_lists"):
            listed = b""
        sent_cert = b"" if hit else cert
        h = s.get("hello", {})
        fields = [
            4, 1 if hit else 0, h.get("cert_type", 0 if hit else 1),
        ]
        msg = bytes(fields)
        msg += h.get("version", 2).to_bytes(2, "big")
        msg += h.get("cert_length", len(sent_cert)).to_bytes(2, "big")
        msg += h.get("csl", len(listed)).to_bytes(2, "big")
        msg += h.get("cid_length", len(conn_id)).to_bytes(2, "big")
        msg += sent_cert + listed + conn_id
        if "flip" in s:
            # The hello record with one byte changed, then the end of what the server sends.
            record = bytes([0x80 | (len(msg) >> 8), len(msg) & 0xFF]) + msg
            at = s["flip"] % len(record)
            record = record[:at] + bytes([record[at] ^ ((s["flip"] * 7) % 255 + 1)]) + record[at + 1:]
            self.ch.write(record)
            self.ch.sock.shutdown(socket.SHUT_WR)
            return self.wait_eof()
        self.write_record(msg, padding=h.get("padding"))

        if hit:
            suite = s["suite"]
            master = bytes.fromhex(s["master"])
            key_arg = bytes.fromhex(s.get("key_arg", ""))
        else:
            mk = self.read_record()
            if mk[0] == 0:
                emit(event="error", code=(mk[1] << 8) | mk[2])
                return self.wait_eof()
            suite = BY_CODE[mk[1:4]]
            clear_len = (mk[4] << 8) | mk[5]
            enc_len = (mk[6] << 8) | mk[7]
            arg_len = (mk[8] << 8) | mk[9]
            clear = mk[10:10 + clear_len]
            enc = mk[10 + clear_len:10 + clear_len + enc_len]
            key_arg = mk[10 + clear_len + enc_len:10 + clear_len + enc_len + arg_len]
            k = (key.n.bit_length() + 7) // 8
            block = pow(int.from_bytes(enc, "big"), key.d, key.n).to_bytes(k, "big")
            if block[:2] != b"\x00\x02":
                raise ValueError("not PKCS #1 type 2")
            sep = block.index(b"\x00", 2)
            secret = block[sep + 1:]
            rollback = block[sep - 8:sep] == b"\x03" * 8
            master = clear + secret
            emit(event="master_key", suite=suite, clear=clear_len, secret=len(secret), rollback=rollback,
                 key_arg=key_arg.hex(), master=master.hex())
        name, kl = SUITES[suite][1], SUITES[suite][2]
        km = b""
        i = 0
        while len(km) < 2 * kl:
            km += MD5.new(master + bytes([0x30 + i]) + challenge + conn_id).digest()
            i += 1
        # The client reads with the first key and writes with the second.
        self.wr.start(name, km[:kl], key_arg)
        self.rd.start(name, km[kl:2 * kl], key_arg)

        verify = s.get("verify", "ok")
        session_id = bytes.fromhex(s["session_id"]) if "session_id" in s else os.urandom(16)
        vmsg = b"\x05" + (challenge if verify != "bad_challenge" else bytes(len(challenge)))
        if verify == "bad_mac":
            self.write_record(vmsg, flip_mac=True)
            return self.wait_eof()
        if verify == "bad_padding":
            # A padding count larger than the record's data.
            self.write_record(vmsg, header_padding=200)
            return self.wait_eof()
        if verify == "cut":
            self.read_record()  # the client's finished message, so that the close is clean
            self.ch.write(b"\xff\xff")
            return
        if verify == "long":
            data = vmsg + b"\x06" + session_id
            target = 32767 - 32767 % self.wr.block
            data += b"\x00" * (target - 16 - len(data))
            self.write_record(data)
        else:
            self.write_record(vmsg)
        finished = self.read_record()
        if finished[:1] == b"\x00" and len(finished) == 3:
            emit(event="error", code=(finished[1] << 8) | finished[2])
            return self.wait_eof()
        emit(event="client_finished", ok=finished == b"\x03" + conn_id)
        if s.get("request_cert"):
            self.write_record(b"\x07\x01" + os.urandom(16))
            answer = self.read_record()
            emit(event="certificate_answer", data=answer.hex())
        if verify != "long":
            self.write_record(b"\x06" + session_id, escape=bool(s.get("escape")))
        emit(event="session", suite=suite, session_id=session_id.hex(), master=master.hex(), key_arg=key_arg.hex())

        n = s.get("echo", 0)
        if n:
            got = b""
            while len(got) < n:
                got += self.read_record()
            emit(event="received", length=len(got), headers=self.headers)
            # Back in records of several sizes and both header forms.
            at, turn = 0, 0
            sizes = [16000, 300, 32000 if self.wr.block == 1 else 30000, 1, 5000]
            while at < len(got):
                size = sizes[turn % len(sizes)]
                three = turn % 2 == 1
                if three:
                    size = min(size, 16383 - 16 - self.wr.block)
                size = min(size, 32767 - 16 - (32767 - 16) % self.wr.block - self.wr.block)
                self.write_record(got[at:at + size], three=three)
                at += size
                turn += 1
        self.wait_eof()


def main():
    sock = socket.socket(fileno=int(sys.argv[1]))
    script = json.loads(sys.argv[2])
    try:
        Peer(sock, script).run()
    except (EOFError, ConnectionError):
        emit(event="eof")
    except ValueError as e:
        emit(event="fault", text=str(e))
    finally:
        sock.close()


if __name__ == "__main__":
    main()
