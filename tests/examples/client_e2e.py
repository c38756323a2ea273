"""The example client end to end against gnutls-serv on loopback: its report and its exit codes.

Two servers run for the whole test: one with the example PKI's chain for "localhost", one with
a chain from a root the client does not trust. Each case runs the built client and checks its
exit code and what it prints. Exits 77 (skipped) where gnutls-serv or certtool is missing.
The SSL 2.0 cases run against the scripted SSL 2.0 server (one per case, on a fresh loopback
port) and also check what it saw; they are left out where /usr/bin/python3 lacks Cryptodome.
"""

import json

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

SKIPPED = 77
PRIORITY = "NORMAL:-VERS-ALL:+VERS-TLS1.0:+3DES-CBC:+ARCFOUR-128:+MD5:+SHA1:+RSA:+DHE-RSA"


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


class Server:
    """A server on a free port: the command line is made from the port."""

    def __init__(self, command_for_port):
        for _ in range(8):
            self.port = free_port()
            self.process = subprocess.Popen(command_for_port(self.port), stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL)
            for _ in range(100):
                if self.process.poll() is not None:
                    break
                if listening(self.port):
                    return
                time.sleep(0.05)
            self.stop()
        raise RuntimeError("the server did not start: " + " ".join(command_for_port(0)))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


def gnutls_serv(pki, chain, key):
    """gnutls-serv with TLS 1.0 and --http (a page that names the suite), one chain and key."""
    return Server(lambda port: [
        "gnutls-serv", "-p", str(port), "--http", "-a", "--dhparams", os.path.join(pki, "dh.pem"),
        "--x509certfile", os.path.join(pki, chain), "--x509keyfile", os.path.join(pki, key), "--priority", PRIORITY])


def nss_selfserv(pki, scratch):
    """NSS selfserv with SSL 3.0 only, its database made from the PKCS#12 file; None without NSS."""
    if any(shutil.which(t) is None for t in ("selfserv", "certutil", "pk12util")):
        return None
    db = "sql:" + scratch
    subprocess.run(["certutil", "-N", "-d", db, "--empty-password"], check=True, capture_output=True)
    subprocess.run(["pk12util", "-i", os.path.join(pki, "server.p12"), "-d", db, "-W", ""], check=True,
                   capture_output=True)
    return Server(lambda port: ["selfserv", "-d", db, "-p", str(port), "-n", "server", "-V", "ssl3:ssl3",
                                "-H", "1", "-W", "1"])


class Ssl2Peer:
    """The scripted SSL 2.0 server behind a loopback port that takes one connection.

    The port is bound here and handed to /usr/bin/python3 (argv[0] too, so that no other
    interpreter's library path is taken), which accepts once and becomes the server on the
    accepted socket."""

    ACCEPT_ONCE = ("import os,socket,sys;s=socket.socket(fileno=int(sys.argv[1]));c,_=s.accept();s.close();"
                   "os.set_inheritable(c.fileno(),True);"
                   "os.execv('/usr/bin/python3',['/usr/bin/python3',sys.argv[2],str(c.fileno()),sys.argv[3]])")

    def __init__(self, peer, script):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            self.port = listener.getsockname()[1]
            self.process = subprocess.Popen(
                ["/usr/bin/python3", "-c", self.ACCEPT_ONCE, str(listener.fileno()), peer, json.dumps(script)],
                pass_fds=[listener.fileno()], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def events(self):
        """What the server printed, once it has ended (it ends when the client closes)."""
        try:
            out, _ = self.process.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, _ = self.process.communicate()
            out += "\n(the SSL 2.0 server did not end: killed)"
        return out


def has_cryptodome():
    try:
        return subprocess.run(["/usr/bin/python3", "-c", "import Cryptodome"], capture_output=True).returncode == 0
    except OSError:
        return False


def sha1_fingerprint(pki, name):
    out = subprocess.run(["certtool", "--fingerprint", "--hash", "SHA1", "--infile", os.path.join(pki, name)],
                         capture_output=True, text=True, check=True).stdout.strip()
    return ":".join(out[i:i + 2] for i in range(0, len(out), 2)).upper()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--pki", required=True)
    parser.add_argument("--ssl2-peer", help="the scripted SSL 2.0 server (ssl2_peer.py)")
    parser.add_argument("--ssl2-data", help="the folder of its key and certificate")
    args = parser.parse_args()
    for tool in ("gnutls-serv", "certtool"):
        if shutil.which(tool) is None:
            print(f"{tool} is missing: skipped")
            return SKIPPED
    os.environ["GNUTLS_SYSTEM_PRIORITY_FILE"] = "/dev/null"
    pki = args.pki
    ca = os.path.join(pki, "ca.pem")
    subject = "/O=Kestrav Example/CN=localhost"
    root = "/O=Kestrav Example/CN=Kestrav Example Root CA"
    other_root = "/O=Kestrav Example/CN=Kestrav Example Other CA"
    fingerprint = sha1_fingerprint(pki, "server.pem")

    good = gnutls_serv(pki, "server-chain.pem", "server.key")
    untrusted = gnutls_serv(pki, "other-chain.pem", "other-server.key")
    scratch = tempfile.mkdtemp(prefix="client_e2e_")
    nss = nss_selfserv(pki, scratch)
    # Bound but not listening: every connection to it is refused, and no one else takes it.
    closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    closed.bind(("127.0.0.1", 0))
    closed_port = closed.getsockname()[1]

    answer = "---- answer ----"
    closed_cleanly = "closed with close_notify"
    # (name, client arguments, exit code, texts in standard output, texts in standard error,
    #  texts that must not appear in standard output)
    cases = [
        ("good chain", ["--CAfile", ca, f"localhost:{good.port}"], 0,
         ["protocol: TLSv1\n", "verification: 0 (ok)\n", f"subject: {subject}\n", f"issuer: {root}\n",
          f"SHA-1 fingerprint: {fingerprint}\n", "host name: localhost matches the common name localhost\n",
          answer, "HTTP/1.0 200 OK", "the server closed with close_notify", closed_cleanly], [], []),
        ("good chain, TLS 1.0 method, one suite",
         ["--method", "tls1", "--ciphers", "DHE-RSA-AES128-SHA", "--CAfile", ca, f"localhost:{good.port}"], 0,
         ["protocol: TLSv1\n", "suite: DHE-RSA-AES128-SHA\n", "verification: 0 (ok)\n", answer,
          "<TD>DHE_RSA_AES_128_CBC_SHA1</TD>"], [], []),
        ("good chain, TLS 1.0 method, RC4", ["--method", "tls1", "--ciphers", "RC4-SHA", "--CAfile", ca,
                                             f"localhost:{good.port}"], 0,
         ["suite: RC4-SHA\n", "<TD>RSA_ARCFOUR_128_SHA1</TD>", closed_cleanly], [], []),
        ("untrusted chain", ["--method", "tls1", "--CAfile", ca, f"localhost:{untrusted.port}"], 2,
         [f"issuer: {other_root}\n", closed_cleanly],
         [f'verification failed: certificate "{subject}" issued by "{other_root}": check 19, '
          '"self signed certificate in certificate chain"'], [answer]),
        ("untrusted chain, insecure", ["--method", "tls1", "--insecure", "--CAfile", ca,
                                       f"localhost:{untrusted.port}"], 0,
         ["verification: 19 (self signed certificate in certificate chain)\n", answer, "HTTP/1.0 200 OK"],
         ["going on all the same (--insecure)"], []),
        ("no trusted certificates", ["--CAfile", os.path.join(pki, "dh.pem"), f"localhost:{good.port}"], 4, [],
         ["cannot load the trusted certificates"], []),
        ("wrong host name", ["--method", "tls1", "--CAfile", ca, f"127.0.0.1:{good.port}"], 2,
         ["verification: 0 (ok)\n", "host name: 127.0.0.1 does not match the common name localhost\n"],
         ["the host name 127.0.0.1 does not match the certificate's common name localhost"], [answer]),
        ("SSL 3.0 to a server that refuses it", ["--method", "ssl3", "--CAfile", ca, f"localhost:{good.port}"], 1,
         [], ["the handshake failed", "error:"], [answer]),
        ("SSL 2.0 to a server that does not speak it",
         ["--method", "ssl2", "--CAfile", ca, f"localhost:{good.port}"], 1, [], ["the handshake failed"], [answer]),
        ("version-flexible hello with SSL 2.0 allowed", ["--ssl2", "--CAfile", ca, f"localhost:{good.port}"], 0,
         ["protocol: TLSv1\n", "verification: 0 (ok)\n", answer, closed_cleanly], [], []),
        ("connection refused", ["--CAfile", ca, f"localhost:{closed_port}"], 4, [], ["cannot connect"], []),
        ("no target", [], 3, [], ["no HOST[:PORT] given"], []),
        ("unknown option", ["--frobnicate", "localhost"], 3, [], ["unknown option --frobnicate"], []),
        ("unknown method", ["--method", "tls9", "localhost"], 3, [], ["unknown method tls9"], []),
        ("option without its value", ["localhost", "--CAfile"], 3, [], ["--CAfile needs a value"], []),
        ("port out of range", ["localhost:65536"], 3, [], ["bad HOST[:PORT]"], []),
        ("two targets", ["localhost:1", "localhost:2"], 3, [], ["one HOST[:PORT] only"], []),
    ]
    if nss is not None:
        cases.append(("SSL 3.0 to NSS selfserv", ["--method", "ssl3", "--CAfile", ca, f"localhost:{nss.port}"], 0,
                      ["protocol: SSLv3\n", "verification: 0 (ok)\n", f"SHA-1 fingerprint: {fingerprint}\n",
                       answer, "Generic Web Server", "Host: localhost", closed_cleanly], [], []))
    # The SSL 2.0 cases: "SSL2" in the arguments is the scripted server's HOST:PORT; two more
    # fields: texts in its events, texts that must not be in them. Its self-signed certificate
    # does not verify even as the trusted one: its key usage lacks keyCertSign, so it is not
    # taken as its own issuer (check 20); and 127.0.0.1 is not its common name ssl2.localhost.
    if args.ssl2_peer and args.ssl2_data and has_cryptodome():
        ssl2_cert = os.path.join(args.ssl2_data, "server_cert.pem")
        ssl2_subject = "/O=Kestrav tests/CN=ssl2.localhost"
        ssl2_end = "closed (SSL 2.0 has no close_notify)\n"
        cases += [
            ("SSL 2.0 method, self-signed chain, insecure",
             ["--method", "ssl2", "--insecure", "--CAfile", ssl2_cert, "--send", "hello", "SSL2"], 0,
             ["protocol: SSLv2\n", "suite: DES-CBC3-MD5\n", "verification: 20 (unable to get local issuer certificate)\n",
              f"subject: {ssl2_subject}\n", answer + "\nhello\n", ssl2_end],
             ["check 20", "going on all the same (--insecure)"], [],
             ['"version": 2,', '"rollback": false', '"client_finished", "ok": true', '"received", "length": 5'], []),
            ("SSL 2.0 method, self-signed chain refused",
             ["--method", "ssl2", "--CAfile", ssl2_cert, "--send", "hello", "SSL2"], 2,
             ["protocol: SSLv2\n", "suite: DES-CBC3-MD5\n", f"issuer: {ssl2_subject}\n",
              "host name: 127.0.0.1 does not match the common name ssl2.localhost\n", ssl2_end],
             ['issued by "/O=Kestrav tests/CN=ssl2.localhost": check 20'], [answer],
             ['"client_finished", "ok": true'], ['"received"']),
            ("version-flexible hello with SSL 2.0 allowed, SSL 2.0 answer",
             ["--ssl2", "--insecure", "--send", "hello", "SSL2"], 0,
             ["protocol: SSLv2\n", "suite: DES-CBC3-MD5\n", answer + "\nhello\n", ssl2_end], [], [],
             ['"version": 769,', '"rollback": true', '"client_finished", "ok": true', '"received", "length": 5'], []),
            # No SSL 2.0-compatible hello: the server cannot read what it gets and waits for the
            # rest of a record until the client gives up.
            ("version-flexible hello, SSL 2.0 off by default, SSL 2.0 server",
             ["--insecure", "--send", "hello", "SSL2"], 1, [], ["the handshake failed"], ["protocol:", answer],
             [], ['"client_hello"']),
        ]
    else:
        print("skipped the SSL 2.0 cases: no scripted SSL 2.0 server or no Cryptodome in /usr/bin/python3")
    failures = 0
    try:
        for name, arguments, code, outs, errs, absent, *peer_texts in cases:
            ssl2 = None
            if "SSL2" in arguments:
                ssl2 = Ssl2Peer(args.ssl2_peer, {"key": os.path.join(args.ssl2_data, "server_key.pem"),
                                                 "cert": os.path.join(args.ssl2_data, "server_cert.der"),
                                                 "suites": ["DES-CBC3-MD5"], "echo": 5})
                arguments = [f"127.0.0.1:{ssl2.port}" if a == "SSL2" else a for a in arguments]
            try:
                run = subprocess.run([args.client] + arguments, capture_output=True, text=True, timeout=60,
                                     errors="replace")
            finally:
                events = ssl2.events() if ssl2 is not None else ""
            problems = []
            if peer_texts:
                problems += [f"the SSL 2.0 server's events lack {t!r}" for t in peer_texts[0] if t not in events]
                problems += [f"the SSL 2.0 server's events have {t!r}" for t in peer_texts[1] if t in events]
            if run.returncode != code:
                problems.append(f"exit code {run.returncode}, not {code}")
            problems += [f"standard output lacks {t!r}" for t in outs if t not in run.stdout]
            problems += [f"standard error lacks {t!r}" for t in errs if t not in run.stderr]
            problems += [f"standard output has {t!r}" for t in absent if t in run.stdout]
            if code != 0 and re.search(r"(AddressSanitizer|LeakSanitizer|runtime error)", run.stderr):
                problems.append("a sanitizer report")
            if problems:
                failures += 1
                print(f"FAIL {name}: " + "; ".join(problems))
                print("  command: " + " ".join([args.client] + arguments))
                print("  stdout:\n" + run.stdout)
                print("  stderr:\n" + run.stderr)
                if ssl2 is not None:
                    print("  SSL 2.0 server:\n" + events)
            else:
                print(f"ok   {name}")
    finally:
        for server in (good, untrusted, nss):
            if server is not None:
                server.stop()
        closed.close()
        shutil.rmtree(scratch, ignore_errors=True)
    print(f"{len(cases) - failures} of {len(cases)} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
