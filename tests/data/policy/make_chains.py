#!/usr/bin/python3
"""Makes the certificate-policy fixtures: a root, intermediates that share one name and key
but differ in their policy extensions, and leaves under that name and key, so that any leaf
with any intermediate makes a chain. certtool writes the certificates and their
certificatePolicies (with CPS and user-notice qualifiers); the policyConstraints,
policyMappings and inhibitAnyPolicy extensions it cannot write, and the malformed policy
extensions, are added by the small DER editor below and the certificate signed again with
its issuer's key (pycryptodome, RSA PKCS #1 v1.5 with SHA-256, as certtool signs).

Run from anywhere: /usr/bin/python3 tests/data/policy/make_chains.py. Keys are made fresh,
so every run gives new fixtures; the expected results live in the test's table."""
import importlib.util
import os
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
# The certificate maker and DER helpers of the verification fixtures, writing here.
_spec = importlib.util.spec_from_file_location("verify_chains", os.path.join(HERE, "..", "verify", "make_chains.py"))
chains = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(chains)
chains.HERE = HERE
children, body, element = chains.children, chains.body, chains.element
P1, P2, P3 = "1.3.6.1.4.1.55555.1.1", "1.3.6.1.4.1.55555.1.2", "1.3.6.1.4.1.55555.1.3"
ANY = "2.5.29.32.0"
CERTIFICATE_POLICIES, POLICY_MAPPINGS = "2.5.29.32", "2.5.29.33"
POLICY_CONSTRAINTS, INHIBIT_ANY_POLICY = "2.5.29.36", "2.5.29.54"


def policy_lines(policies):
    """Template lines for the policies; the first also carries a CPS URI and a notice."""
    lines = []
    for n, oid_text in enumerate(policies, 1):
        lines.append("policy%d = %s" % (n, oid_text))
        if n == 1:
            lines += ['policy1_txt = "Policy notice"', 'policy1_url = "http://policy.example/cps"']
    return lines


def oid(text):
    arcs = [int(a) for a in text.split(".")]
    out = bytes([40 * arcs[0] + arcs[1]])
    for arc in arcs[2:]:
        chunk = [arc & 0x7F]
        arc >>= 7
        while arc:
            chunk.append(0x80 | (arc & 0x7F))
            arc >>= 7
        out += bytes(reversed(chunk))
    return element(0x06, out)


def integer(value, tag=0x02):
    return element(tag, value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big", signed=True))


def sequence(*items):
    return element(0x30, b"".join(items))


def edit(name, issuer_key, set_extensions=(), drop=()):
    """NAME.der with the extensions (oid, value) replaced or added and those of drop removed,
    signed again with issuer_key."""
    from Cryptodome.Hash import SHA256
    from Cryptodome.PublicKey import RSA
    from Cryptodome.Signature import pkcs1_15
    path = os.path.join(HERE, name + ".der")
    with open(path, "rb") as f:
        certificate = children(body(f.read()))
    fields = children(body(certificate[0]))
    extensions = children(body(body(fields[-1])))
    wanted = dict((oid(o), v) for o, v in set_extensions)
    kept = []
    for ext in extensions:
        ext_oid = children(body(ext))[0]
        if ext_oid in wanted or ext_oid in [oid(o) for o in drop]:
            continue
        kept.append(ext)
    kept += [sequence(o, element(0x04, v)) for o, v in wanted.items()]
    fields[-1] = element(0xA3, sequence(*kept))
    tbs = sequence(*fields)
    with open(issuer_key) as f:
        text = f.read()
    key = RSA.import_key(text[text.find("-----BEGIN"):])
    signature = pkcs1_15.new(key).sign(SHA256.new(tbs))
    with open(path, "wb") as f:
        f.write(sequence(tbs, certificate[1], element(0x03, b"\x00" + signature)))


def policies(*oids):
    return sequence(*[sequence(oid(o)) for o in oids])


def constraints(require=None, inhibit_mapping=None):
    parts = b""
    if require is not None:
        parts += integer(require, 0x80)
    if inhibit_mapping is not None:
        parts += integer(inhibit_mapping, 0x81)
    return element(0x30, parts)


def mappings(*pairs):
    return sequence(*[sequence(oid(a), oid(b)) for a, b in pairs])


CA = ["ca", "cert_signing_key"]
LEAF = ["tls_www_server", "signing_key", "encryption_key", 'dns_name = "server.example"']

# Intermediates (all named "Policy CA", one key): their policies and the extensions added.
INTERMEDIATES = [
    ("i_p1", [P1], []),
    ("i_p1p3", [P1, P3], []),
    ("i_any", [ANY], []),
    ("i_none", [], []),
    ("i_rep1", [P1], [(POLICY_CONSTRAINTS, constraints(require=1))]),
    ("i_rep2", [P1], [(POLICY_CONSTRAINTS, constraints(require=2))]),
    ("i_any_inh0", [ANY], [(INHIBIT_ANY_POLICY, integer(0))]),
    ("i_any_inh1", [ANY], [(INHIBIT_ANY_POLICY, integer(1))]),
    ("i_map", [P1, P3], [(POLICY_MAPPINGS, mappings((P1, P2)))]),
    ("i_map_any", [P1], [(POLICY_MAPPINGS, mappings((P1, ANY)))]),
    # Malformed: policyConstraints with neither field; certificatePolicies that does not decode.
    ("i_bad_constraints", [P1], [(POLICY_CONSTRAINTS, constraints())]),
    ("i_bad_policies", [P1], [(CERTIFICATE_POLICIES, b"\x30\x03\x06\x01")]),
]

# Leaves (all issued by "Policy CA"): their policies and the extensions added.
LEAVES = [
    ("l_p1", [P1], []),
    ("l_p2", [P2], []),
    ("l_p3", [P3], []),
    ("l_any", [ANY], []),
    ("l_none", [], []),
    # Malformed: the same policy twice.
    ("l_bad_policies", [P1], [(CERTIFICATE_POLICIES, policies(P1, P1))]),
]


def main():
    with tempfile.TemporaryDirectory() as work:
        root_key = chains.new_key(work, "root")
        root = chains.cert(work, "root", root_key, CA, cn="Policy Root")
        inter_key = chains.new_key(work, "inter")
        inter = None
        for name, oids, added in INTERMEDIATES:
            pem = chains.cert(work, name, inter_key, CA + policy_lines(oids), (root, root_key), cn="Policy CA")
            inter = inter or pem
            if added:
                edit(name, root_key, added)
        leaf_key = chains.new_key(work, "leaf")
        for name, oids, added in LEAVES:
            chains.cert(work, name, leaf_key, LEAF + policy_lines(oids), (inter, inter_key), cn="server.example")
            if added:
                edit(name, inter_key, added)


if __name__ == "__main__":
    main()
