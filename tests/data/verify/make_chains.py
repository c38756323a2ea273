#!/usr/bin/python3
"""Makes the chain-verification fixtures with GnuTLS's certtool and writes chains.txt, the
one table of cases the verification test runs: chain, anchors, reference time, purpose,
options and the expected result code, with certtool's own verdict beside each case that
it can judge (it checks at the present time, so the fixtures it judges are valid from 2024
to 2044 and the reference time 2030-01-01 lies inside that).

Run from anywhere: python3 tests/data/verify/make_chains.py. Keys are made fresh, so every
run gives new fixtures; commit them together with chains.txt."""
import os
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ENV = dict(os.environ, GNUTLS_SYSTEM_PRIORITY_FILE="/dev/null")
WIDE = ('activation_date = "2024-01-01 00:00:00"\n'
        'expiration_date = "2044-01-01 00:00:00"\n')
REFERENCE = 1893456000  # 2030-01-01 00:00:00 UTC
# The window fixture: valid from 2029-06-01 00:00:00 to 2030-06-01 00:00:00.
WINDOW_START, WINDOW_END = 1874966400, 1906502400
serial = [100]


def run(*args, check=True):
    return subprocess.run(["certtool", *args], env=ENV, check=check, capture_output=True, text=True)


def new_key(work, name, kind="rsa", bits=2048):
    path = os.path.join(work, name + ".key")
    run("--generate-privkey", "--key-type", kind, "--bits", str(bits), "--outfile", path)
    return path


def cert(work, name, key, lines, issuer=None, digest="SHA256", dates=WIDE, cn=None):
    """NAME.der here, NAME.pem in the work folder; issuer is (pem, key) or None."""
    serial[0] += 1
    template = os.path.join(work, name + ".tmpl")
    with open(template, "w") as f:
        f.write('cn = "%s"\nserial = %d\n%s%s\n' % (cn or name, serial[0], dates, "\n".join(lines)))
    pem = os.path.join(work, name + ".pem")
    if issuer is None:
        args = ["--generate-self-signed"]
    else:
        args = ["--generate-certificate", "--load-ca-certificate", issuer[0], "--load-ca-privkey", issuer[1]]
    run(*args, "--load-privkey", key, "--template", template, "--hash", digest, "--outfile", pem)
    run("--certificate-info", "--infile", pem, "--outder", "--outfile", os.path.join(HERE, name + ".der"))
    return pem


def crl(work, name, issuer, revoked, this_update, next_update):
    template = os.path.join(work, name + ".tmpl")
    with open(template, "w") as f:
        f.write('crl_number = 1\ncrl_this_update_date = "%s"\ncrl_next_update_date = "%s"\n'
                % (this_update, next_update))
    pem = os.path.join(work, name + ".pem")
    args = ["--generate-crl", "--load-ca-certificate", issuer[0], "--load-ca-privkey", issuer[1],
            "--template", template, "--hash", "SHA256", "--outfile", pem]
    if revoked:
        args += ["--load-certificate", revoked]
    run(*args)
    run("--crl-info", "--infile", pem, "--outder", "--outfile", os.path.join(HERE, name + ".der"))
    return pem


# --- DER helpers for the DSA leaf that leaves its parameters to its issuer --------------
def header(der, i):
    length, j = der[i + 1], i + 2
    if length & 0x80:
        count, length = length & 0x7F, 0
        for _ in range(count):
            length, j = length << 8 | der[j], j + 1
    return j, j + length


def children(der):
    out, i = [], 0
    while i < len(der):
        start, end = header(der, i)
        out.append(der[i:end])
        i = end
    return out


def body(element):
    start, end = header(element, 0)
    return element[start:end]


def element(tag, content):
    n = len(content)
    if n < 0x80:
        length = bytes([n])
    else:
        octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(octets)]) + octets
    return bytes([tag]) + length + content


def strip_dsa_parameters(name, source, issuer_key):
    """source's certificate with the DSA parameters left out of its key, signed again by
    the DSA issuer (pycryptodome, DSA with SHA-1, as certtool signs with that key)."""
    from Cryptodome.Hash import SHA1
    from Cryptodome.PublicKey import DSA
    from Cryptodome.Signature import DSS
    with open(os.path.join(HERE, source + ".der"), "rb") as f:
        der = f.read()
    certificate = children(body(der))
    fields = children(body(certificate[0]))
    key_index = 6 if fields[0][0] == 0xA0 else 5
    spki = children(body(fields[key_index]))
    algorithm = children(body(spki[0]))
    spki[0] = element(0x30, algorithm[0])
    fields[key_index] = element(0x30, b"".join(spki))
    tbs = element(0x30, b"".join(fields))
    with open(issuer_key) as f:
        text = f.read()
    key = DSA.import_key(text[text.find("-----BEGIN"):])
    signature = DSS.new(key, "fips-186-3", encoding="der").sign(SHA1.new(tbs))
    out = element(0x30, tbs + certificate[1] + element(0x03, b"\x00" + signature))
    with open(os.path.join(HERE, name + ".der"), "wb") as f:
        f.write(out)


CA = ["ca", "cert_signing_key", "crl_signing_key"]
SERVER = ["tls_www_server", "signing_key", "encryption_key", 'dns_name = "server.example"']


def main():
    with tempfile.TemporaryDirectory() as work:
        root_key = new_key(work, "root")
        root = cert(work, "root", root_key, CA)
        inter_key = new_key(work, "inter")
        inter = cert(work, "inter", inter_key, CA, (root, root_key))
        pems = {"root": root, "inter": inter}
        leaf_key = new_key(work, "leaf")
        pems["leaf"] = cert(work, "leaf", leaf_key, SERVER, (inter, inter_key))
        for digest in ("MD5", "SHA1"):
            cert(work, "leaf_" + digest.lower(), leaf_key, SERVER, (inter, inter_key), digest=digest)
        cert(work, "client", leaf_key, ["tls_www_client", "signing_key"], (inter, inter_key))
        cert(work, "window", leaf_key, SERVER, (inter, inter_key),
             dates='activation_date = "2029-06-01 00:00:00"\nexpiration_date = "2030-06-01 00:00:00"\n')
        cert(work, "critical", leaf_key, SERVER + ['add_critical_extension = "1.2.3.4.5.6.7 0x0500"'],
             (inter, inter_key))
        pems["revoked"] = cert(work, "revoked", leaf_key, SERVER, (inter, inter_key))
        # A CA allowed no CA below it, and one below it all the same.
        limited_key = new_key(work, "limited")
        limited = cert(work, "limited", limited_key, CA + ["path_len = 0"], (root, root_key))
        sub_key = new_key(work, "sub")
        sub = cert(work, "sub", sub_key, CA, (limited, limited_key))
        cert(work, "below_sub", leaf_key, SERVER, (sub, sub_key))
        # An end entity with no key usage, used as an issuer.
        plain_key = new_key(work, "plain")
        plain = cert(work, "plain", plain_key, [], (inter, inter_key))
        cert(work, "below_plain", leaf_key, SERVER, (plain, plain_key))
        # A self-signed server certificate, and a root no store holds.
        # (Without a key usage: one that lacks certificate signing is not self-issued by the
        # issued-by check, whose key-usage test it fails against itself.)
        cert(work, "selfsigned", leaf_key, ["tls_www_server", 'dns_name = "server.example"'])
        stranger_key = new_key(work, "stranger")
        stranger = cert(work, "stranger", stranger_key, CA)
        stranger_inter = cert(work, "stranger_inter", inter_key, CA, (stranger, stranger_key))
        cert(work, "stranger_leaf", leaf_key, SERVER, (stranger_inter, inter_key))
        # Two CAs with one subject name and their own keys: the issuer search must pick the
        # one whose key identifier the leaf names.
        twin_key = new_key(work, "twin")
        cert(work, "twin", twin_key, CA, (root, root_key), cn="inter")
        # Two CAs that certify each other, and a leaf under one of them.
        cross_a_key = new_key(work, "cross_a")
        cross_b_key = new_key(work, "cross_b")
        first_b = cert(work, "cross_b_first", cross_b_key, CA, cn="cross_b")
        cross_a = cert(work, "cross_a", cross_a_key, CA, (first_b, cross_b_key))
        cert(work, "cross_b", cross_b_key, CA, (cross_a, cross_a_key))
        cert(work, "cross_leaf", leaf_key, SERVER, (cross_a, cross_a_key))
        os.remove(os.path.join(HERE, "cross_b_first.der"))
        # DSA: an intermediate, a leaf under it, and the same leaf leaving its parameters
        # to the intermediate.
        dsa_inter_key = new_key(work, "dsa_inter", "dsa", 1024)
        dsa_inter = cert(work, "dsa_inter", dsa_inter_key, CA, (root, root_key))
        dsa_leaf_key = new_key(work, "dsa_leaf", "dsa", 1024)
        pems["dsa_leaf"] = cert(work, "dsa_leaf", dsa_leaf_key, ["tls_www_server", "signing_key",
                                                                 'dns_name = "server.example"'],
                                (dsa_inter, dsa_inter_key), digest="SHA1")
        strip_dsa_parameters("dsa_leaf_inherit", "dsa_leaf", dsa_inter_key)
        # Revocation lists of the intermediate: one current that revokes "revoked", one long
        # expired.
        crl(work, "inter_crl", (inter, inter_key), pems["revoked"], "2025-01-01 00:00:00", "2040-01-01 00:00:00")
        crl(work, "inter_crl_expired", (inter, inter_key), None, "2024-01-02 00:00:00", "2025-01-01 00:00:00")
        # The trust anchors as one PEM bundle, for the file lookup.
        with open(os.path.join(HERE, "bundle.pem"), "w") as out:
            for name in ("root", "inter"):
                with open(pems[name]) as f:
                    text = f.read()
                out.write(text[text.find("-----BEGIN"):])
        write_table(work)
    write_pems()


def write_pems():
    """PEM copies of some fixtures, for the store's PEM file and directory lookups."""
    for name, kind in (("root", "cert"), ("inter", "cert"), ("twin", "cert"), ("inter_crl", "crl")):
        pem = run("--certificate-info" if kind == "cert" else "--crl-info", "--inder", "--infile",
                  os.path.join(HERE, name + ".der")).stdout
        with open(os.path.join(HERE, name + ".pem"), "w") as out:
            out.write(pem[pem.find("-----BEGIN"):])


# name, chain (leaf first), anchors, time, purpose, options, expected code, certtool judges
CASES = [
    ("good", "leaf,inter", "root", REFERENCE, "sslserver", "-", 0, True),
    ("good_store_intermediate", "leaf", "root,inter", REFERENCE, "sslserver", "-", 0, True),
    ("not_yet_valid", "window,inter", "root", WINDOW_START - 1, "sslserver", "-", 9, False),
    ("valid_from_first_second", "window,inter", "root", WINDOW_START, "sslserver", "-", 0, False),
    ("valid_to_last_second", "window,inter", "root", WINDOW_END - 1, "sslserver", "-", 0, False),
    ("expired_at_not_after", "window,inter", "root", WINDOW_END, "sslserver", "-", 10, False),
    ("wrong_purpose", "client,inter", "root", REFERENCE, "sslserver", "-", 26, True),
    ("client_purpose", "client,inter", "root", REFERENCE, "sslclient", "-", 0, True),
    ("path_length_exceeded", "below_sub,sub,limited", "root", REFERENCE, "sslserver", "-", 25, True),
    ("non_ca_issuer", "below_plain,plain,inter", "root", REFERENCE, "sslserver", "-", 24, True),
    ("untrusted_root", "stranger_leaf,stranger_inter,stranger", "root", REFERENCE, "sslserver", "-", 19, True),
    ("missing_intermediate", "leaf", "root", REFERENCE, "sslserver", "-", 20, True),
    ("store_root_not_self_signed", "leaf", "inter", REFERENCE, "sslserver", "-", 2, False),
    ("depth_over_limit", "leaf,inter", "root", REFERENCE, "sslserver", "depth=1", 20, False),
    ("depth_at_limit", "leaf,inter", "root", REFERENCE, "sslserver", "depth=2", 0, False),
    ("self_signed_leaf_alone", "selfsigned", "root", REFERENCE, "sslserver", "-", 18, True),
    # certtool takes only a CA as an anchor; a store holding the leaf itself trusts it here.
    ("self_signed_leaf_in_store", "selfsigned", "selfsigned", REFERENCE, "sslserver", "-", 0, False),
    ("md5_signature", "leaf_md5,inter", "root", REFERENCE, "sslserver", "-", 0, False),
    ("sha1_signature", "leaf_sha1,inter", "root", REFERENCE, "sslserver", "-", 0, False),
    ("sha256_signature", "leaf,inter", "root", REFERENCE, "sslserver", "-", 0, True),
    ("dsa_intermediate", "dsa_leaf,dsa_inter", "root", REFERENCE, "sslserver", "-", 0, False),
    ("dsa_leaf_inherits_parameters", "dsa_leaf_inherit,dsa_inter", "root", REFERENCE, "sslserver", "-", 0, False),
    ("unknown_critical_extension", "critical,inter", "root", REFERENCE, "sslserver", "-", 34, True),
    ("ignore_critical", "critical,inter", "root", REFERENCE, "sslserver", "ignore_critical", 0, False),
    ("revoked", "revoked,inter", "root,inter_crl", REFERENCE, "sslserver", "crl", 23, True),
    ("not_revoked", "leaf,inter", "root,inter_crl", REFERENCE, "sslserver", "crl", 0, True),
    ("crl_expired", "leaf,inter", "root,inter_crl_expired", REFERENCE, "sslserver", "crl", 12, False),
    ("crl_missing", "leaf,inter", "root", REFERENCE, "sslserver", "crl", 3, False),
    # Each certifies the other: the climb stops where it meets a certificate already on it.
    ("cross_certified", "cross_leaf", "cross_a,cross_b", REFERENCE, "sslserver", "depth=100", 2, False),
    ("revocation_off", "revoked,inter", "root,inter_crl", REFERENCE, "sslserver", "-", 0, False),
]

SERVER_AUTH = "1.3.6.1.5.5.7.3.1"
CLIENT_AUTH = "1.3.6.1.5.5.7.3.2"


def certtool_accepts(work, chain, anchors, purpose):
    def bundle(names, path, kind):
        with open(path, "w") as out:
            for name in names:
                pem = run("--certificate-info" if kind == "cert" else "--crl-info", "--inder", "--infile",
                          os.path.join(HERE, name + ".der")).stdout
                out.write(pem[pem.find("-----BEGIN"):])
    certs = [a for a in anchors if not a.endswith("crl") and "crl" not in a]
    crls = [a for a in anchors if "crl" in a]
    bundle(chain, os.path.join(work, "chain.pem"), "cert")
    bundle(certs, os.path.join(work, "anchors.pem"), "cert")
    args = ["--verify", "--load-ca-certificate", os.path.join(work, "anchors.pem"),
            "--infile", os.path.join(work, "chain.pem")]
    if purpose in ("sslserver", "sslclient"):
        args.append("--verify-purpose=" + (SERVER_AUTH if purpose == "sslserver" else CLIENT_AUTH))
    for i, name in enumerate(crls):
        path = os.path.join(work, "crl%d.pem" % i)
        bundle([name], path, "crl")
        args += ["--load-crl", path]
    return run(*args, check=False).returncode == 0


def write_table(work):
    lines = [
        "# The chain-verification cases, written by make_chains.py. Columns:",
        "#   name  chain (leaf first)  anchors (certificates and revocation lists in the store)",
        "#   time (seconds since 1970, UTC)  purpose  options  expected code  certtool's verdict",
        "# certtool's verdict (accept, reject, or - where it cannot judge the same question,",
        "# having no reference time of its own or refusing MD5, SHA-1 and DSA-1024 outright) was",
        "# taken when the fixtures were made; the test holds ours against it.",
    ]
    for name, chain, anchors, when, purpose, options, code, judged in CASES:
        verdict = "-"
        if judged:
            verdict = "accept" if certtool_accepts(work, chain.split(","), anchors.split(","), purpose) else "reject"
        lines.append("%s %s %s %d %s %s %d %s" % (name, chain, anchors, when, purpose, options, code, verdict))
    with open(os.path.join(HERE, "chains.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
