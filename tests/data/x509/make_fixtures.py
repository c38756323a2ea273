#!/usr/bin/python3
"""Regenerates the certificate fixtures of the x509 tests with GnuTLS's certtool, and the
table of what `certtool -i` says about each (expected.txt), which the tests hold the
decoder's answers against.

Run from anywhere: python3 tests/data/x509/make_fixtures.py. Keys are made fresh, so every
run gives new fixtures; commit them together with expected.txt."""
import datetime
import os
import re
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ENV = dict(os.environ, GNUTLS_SYSTEM_PRIORITY_FILE="/dev/null")
DATES = 'activation_date = "2024-01-01 00:00:00"\nexpiration_date = "2044-01-01 00:00:00"\n'


def run(*args):
    return subprocess.run(["certtool", *args], env=ENV, check=True, capture_output=True, text=True).stdout


def key(work, name, kind):
    path = os.path.join(work, name + ".key")
    run("--generate-privkey", "--key-type", kind, "--bits", "1024", "--outfile", path)
    return path


def write(work, name, text):
    path = os.path.join(work, name + ".tmpl")
    with open(path, "w") as f:
        f.write(text + DATES)
    return path


def certificate(work, name, key_path, template, digest, issuer=None, proxy=False):
    """Writes NAME.der here and NAME.pem in the work folder; issuer is (pem, key) or None."""
    pem = os.path.join(work, name + ".pem")
    if issuer is None:
        args = ["--generate-self-signed"]
    elif proxy:
        # The proxy's subject key is also given as the certificate request's.
        args = ["--generate-proxy", "--load-ca-certificate", issuer[0], "--load-ca-privkey", issuer[1],
                "--load-certificate", issuer[0]]
    else:
        args = ["--generate-certificate", "--load-ca-certificate", issuer[0], "--load-ca-privkey", issuer[1]]
    run(*args, "--load-privkey", key_path, "--template", template, "--hash", digest, "--outfile", pem)
    run("--certificate-info", "--infile", pem, "--outder", "--outfile", os.path.join(HERE, name + ".der"))
    return pem


EXTENSION_NAMES = {
    "Basic Constraints": "basicConstraints",
    "Key Usage": "keyUsage",
    "Subject Key Identifier": "subjectKeyIdentifier",
    "Authority Key Identifier": "authorityKeyIdentifier",
    "Key Purpose": "extendedKeyUsage",
    "Subject Alternative Name": "subjectAltName",
    "Proxy Certificate Information": "proxyCertInfo",
}
KEY_USAGE_BITS = {
    "Digital signature.": 0x80,
    "Non repudiation.": 0x40,
    "Key encipherment.": 0x20,
    "Data encipherment.": 0x10,
    "Key agreement.": 0x08,
    "Certificate signing.": 0x04,
    "CRL signing.": 0x02,
}


def elements(der):
    """The (start, end) of each DER element in der, in order."""
    out, i = [], 0
    while i < len(der):
        start, i = i, i + 1
        length = der[i]
        i += 1
        if length & 0x80:
            count, length = length & 0x7F, 0
            for _ in range(count):
                length, i = length << 8 | der[i], i + 1
        out.append((start, i + length))
        i += length
    return out


def contents(der, element):
    start, end = element
    header = 2 + (der[start + 1] & 0x7F if der[start + 1] & 0x80 else 0)
    return der[start + header:end]


def subject_hash(der):
    """The name hash of the subject, an independent reading: MD5 (pycryptodome) over the
    subject's DER, its first four octets little-endian."""
    from Cryptodome.Hash import MD5
    certificate = contents(der, elements(der)[0])
    body = contents(certificate, elements(certificate)[0])
    fields = [body[a:b] for a, b in elements(body)]
    if fields[0][0] == 0xA0:
        fields = fields[1:]
    return "%08x" % int.from_bytes(MD5.new(fields[4]).digest()[:4], "little")


def der_element(tag, body):
    if len(body) < 0x80:
        length = bytes([len(body)])
    else:
        octets = len(body).to_bytes((len(body).bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(octets)]) + octets
    return bytes([tag]) + length + body


def version1(name, source, key_path):
    """A version 1 certificate, which certtool does not make: the body of source without
    its version and extensions, signed again (pycryptodome, SHA-256 with PKCS #1 v1.5)."""
    from Cryptodome.Hash import SHA256
    from Cryptodome.PublicKey import RSA
    from Cryptodome.Signature import pkcs1_15
    with open(os.path.join(HERE, source + ".der"), "rb") as f:
        der = f.read()
    certificate = contents(der, elements(der)[0])
    parts = [certificate[a:b] for a, b in elements(certificate)]
    body = contents(certificate, elements(certificate)[0])
    fields = [body[a:b] for a, b in elements(body)]
    fields = [f for f in fields if f[0] not in (0xA0, 0xA3)]
    sha256_rsa = bytes.fromhex("300d06092a864886f70d01010b0500")
    fields[1] = sha256_rsa
    tbs = der_element(0x30, b"".join(fields))
    with open(key_path) as f:
        text = f.read()
    # certtool writes a description of the key before its PEM block.
    key = RSA.import_key(text[text.find("-----BEGIN"):])
    signature = pkcs1_15.new(key).sign(SHA256.new(tbs))
    out = der_element(0x30, tbs + sha256_rsa + der_element(0x03, b"\x00" + signature))
    with open(os.path.join(HERE, name + ".der"), "wb") as f:
        f.write(out)


def ber_leaf(name, source, key_path):
    """source with its serial number's length in the long form, which DER forbids and
    BER allows, signed again over exactly those octets (pycryptodome, SHA-256)."""
    from Cryptodome.Hash import SHA256
    from Cryptodome.PublicKey import RSA
    from Cryptodome.Signature import pkcs1_15
    with open(os.path.join(HERE, source + ".der"), "rb") as f:
        der = f.read()
    certificate = contents(der, elements(der)[0])
    body = contents(certificate, elements(certificate)[0])
    fields = [body[a:b] for a, b in elements(body)]
    serial = 1 if fields[0][0] == 0xA0 else 0
    value = contents(fields[serial], (0, len(fields[serial])))
    fields[serial] = bytes([0x02, 0x81, len(value)]) + value
    tbs = der_element(0x30, b"".join(fields))
    with open(key_path) as f:
        text = f.read()
    key = RSA.import_key(text[text.find("-----BEGIN"):])
    algorithm = [certificate[a:b] for a, b in elements(certificate)][1]
    signature = pkcs1_15.new(key).sign(SHA256.new(tbs))
    with open(os.path.join(HERE, name + ".der"), "wb") as f:
        f.write(der_element(0x30, tbs + algorithm + der_element(0x03, b"\x00" + signature)))


def export_key(name, key_path):
    """The signing key of the root, for the tests that sign (a test fixture only)."""
    from Cryptodome.PublicKey import RSA
    with open(key_path) as f:
        text = f.read()
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(RSA.import_key(text[text.find("-----BEGIN"):]).export_key(format="DER", pkcs=1))


def describe(name):
    """One line of expected.txt from what certtool -i prints."""
    info = run("--certificate-info", "--inder", "--infile", os.path.join(HERE, name + ".der"))
    fields = {"file": name + ".der"}
    when = lambda text: datetime.datetime.strptime(text.strip(), "%a %b %d %H:%M:%S UTC %Y").strftime("%Y%m%d%H%M%SZ")
    fields["serial"] = re.search(r"Serial Number \(hex\): (\S+)", info).group(1).replace(":", "")
    fields["issuer"] = re.search(r"\tIssuer: (.*)", info).group(1)
    fields["subject"] = re.search(r"\tSubject: (.*)", info).group(1)
    fields["not_before"] = when(re.search(r"Not Before: (.*)", info).group(1))
    fields["not_after"] = when(re.search(r"Not After: (.*)", info).group(1))
    fields["sha1"] = re.search(r"sha1:([0-9a-f]{40})", info).group(1)
    fields["signature"] = re.search(r"\tSignature Algorithm: (\S+)", info).group(1)
    fields["version"] = re.search(r"\tVersion: (\d+)", info).group(1)
    with open(os.path.join(HERE, name + ".der"), "rb") as f:
        fields["subject_hash"] = subject_hash(f.read())
    extensions = []
    usage = 0
    current = None
    for line in info.splitlines():
        m = re.match(r"\t\t(.+) \((critical|not critical)\):$", line)
        if m:
            title = m.group(1)
            unknown = re.match(r"Unknown extension (\S+)", title)
            current = unknown.group(1) if unknown else EXTENSION_NAMES[title]
            extensions.append(current + (":critical" if m.group(2) == "critical" else ""))
            continue
        if line.startswith("\tSignature Algorithm"):
            current = None
        if current == "keyUsage" and line.strip() in KEY_USAGE_BITS:
            usage |= KEY_USAGE_BITS[line.strip()]
        if current == "basicConstraints":
            ca = re.search(r"Certificate Authority \(CA\): (\w+)", line)
            if ca:
                fields["ca"] = ca.group(1)
            path = re.search(r"Path Length Constraint: (\d+)", line)
            if path:
                fields["pathlen"] = path.group(1)
    fields["extensions"] = ",".join(extensions) or "-"
    fields["key_usage"] = "%02x" % usage
    return "\t".join("%s=%s" % item for item in fields.items())


def main():
    with tempfile.TemporaryDirectory() as work:
        ca_key = key(work, "ca", "rsa")
        ca = certificate(work, "ca", ca_key, write(work, "ca", (
            'cn = "Kestrav Test Root"\norganization = "Example Org"\ncountry = US\nserial = 1\n'
            "ca\ncert_signing_key\ncrl_signing_key\n"
            # nsCertType: SSL CA and S/MIME CA.
            'add_extension = "2.16.840.1.113730.1.1 0x03020106"\n')), "SHA256")
        root = (ca, ca_key)
        inter_key = key(work, "intermediate", "rsa")
        inter = certificate(work, "intermediate", inter_key, write(work, "intermediate", (
            'cn = "Kestrav Test Intermediate"\norganization = "Example Org"\ncountry = US\n'
            "serial = 1234567890123\nca\npath_len = 0\ncert_signing_key\n")), "SHA1", root)
        leaf_key = key(work, "leaf", "rsa")
        server = certificate(work, "server", leaf_key, write(work, "server", (
            'cn = "www.example.org"\norganization = "Example Org"\nunit = "Web \\"Ops\\""\ncountry = US\n'
            'serial = 2\ndns_name = "www.example.org"\ntls_www_server\nsigning_key\nencryption_key\n')),
            "SHA256", root)
        certificate(work, "client", leaf_key, write(work, "client", (
            'cn = "client one"\nserial = 3\ntls_www_client\nsigning_key\n')), "SHA1",
            (inter, inter_key))
        certificate(work, "smime", leaf_key, write(work, "smime", (
            'cn = "Mail User"\nemail = "user@example.org"\nserial = 4\nemail_protection_key\n'
            "encryption_key\n")), "MD5", root)
        certificate(work, "critical_unknown", leaf_key, write(work, "critical_unknown", (
            'cn = "critical unknown"\nserial = 5\nsigning_key\ntls_www_server\n'
            'add_critical_extension = "1.2.3.4 0x0500"\n')), "SHA256", root)
        certificate(work, "proxy", key(work, "proxy", "rsa"), write(work, "proxy", (
            'cn = "proxy"\nserial = 6\nproxy_policy_language = "1.3.6.1.5.5.7.21.1"\n')), "SHA256",
            (server, leaf_key), proxy=True)
        dsa_key = key(work, "dsa_ca", "dsa")
        dsa_ca = certificate(work, "dsa_ca", dsa_key, write(work, "dsa_ca", (
            'cn = "Kestrav DSA Root"\ncountry = US\nserial = 10\nca\ncert_signing_key\n')), "SHA1")
        certificate(work, "dsa_leaf", key(work, "dsa_leaf", "dsa"), write(work, "dsa_leaf", (
            'cn = "dsa leaf"\nserial = 11\ntls_www_client\nsigning_key\n')), "SHA1", (dsa_ca, dsa_key))
        version1("v1_root", "ca", ca_key)
        ber_leaf("ber_server", "server", ca_key)
        export_key("ca_key.der", ca_key)
    names = ["ca", "intermediate", "server", "client", "smime", "critical_unknown", "proxy", "dsa_ca", "dsa_leaf",
             "v1_root"]
    with open(os.path.join(HERE, "expected.txt"), "w") as f:
        f.write("# What certtool -i says of each fixture; written by make_fixtures.py.\n")
        for name in names:
            f.write(describe(name) + "\n")


if __name__ == "__main__":
    main()
