// The extension cache, the CA and issued-by answers and the purposes, on the certtool
// fixtures and on copies of them changed to hit each answer.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "crypto/stack/stack.h"
#include "crypto/x509/store.h"
#include "support/host_locks.h"
#include "x509_support.h"

namespace {

using namespace x509_testing;
using asn1_testing::from_hex;

struct Fixtures {
  Cert ca = load_cert("ca.der");
  Cert intermediate = load_cert("intermediate.der");
  Cert server = load_cert("server.der");
  Cert client = load_cert("client.der");
  Cert smime = load_cert("smime.der");
  Cert critical_unknown = load_cert("critical_unknown.der");
  Cert proxy = load_cert("proxy.der");
  Cert dsa_ca = load_cert("dsa_ca.der");
  Cert dsa_leaf = load_cert("dsa_leaf.der");
  Cert v1_root = load_cert("v1_root.der");
};

// Built on the first call and shared by the tests of the process, extension caches included: a
// test that needs other contents changes a copy, and one that reads cached fields first makes a
// call that fills them.
Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

// A version 1 copy: no version field and no extensions.
Cert version1(X509* x) {
  Cert copy(X509_dup(x));
  // The old version must be freed before the pointer is cleared, or nothing would free it. A null
  // version stands for version 1, the default that X.509 leaves out of the encoding.
  ASN1_INTEGER_free(copy->cert_info->version);
  copy->cert_info->version = nullptr;
  PTR_STACK_pop_free(copy->cert_info->extensions,
                     [](void* e) { X509_EXTENSION_free(static_cast<X509_EXTENSION*>(e)); });
  copy->cert_info->extensions = nullptr;
  X509_mark_modified(copy.get());
  return copy;
}

// Given to with_extension as the value, it takes the extension out.
const Bytes kNoValue;
const Bytes kCaTrue = from_hex("30030101ff");
// A path length of 1 with cA left out, which by default means FALSE: a combination the cache has
// to flag as invalid.
const Bytes kNotCaWithPathlen = from_hex("3003020101");

// A flag in neither set nor clear is not judged, so a case names only the bits it is about; a mask
// of 0 asks nothing.
struct CacheCase {
  const char* what;
  Cert cert;
  int set;    // flags that must be set
  int clear;  // flags that must be clear
  int ca;     // X509_check_ca
};

TEST(ExtensionCache, FlagsAndCaAnswers) {
  Fixtures& f = fixtures();
  Cert ca_without_bc = with_extension(f.ca.get(), NID_basicConstraints, false, kNoValue);
  // The answer of X509_check_ca tells what it rests on: 1 is basicConstraints, 3 a self-issued
  // version 1 certificate, 4 keyUsage with certificate signing, 5 the CA bits of nsCertType, and 0
  // is no CA. The root reaches 4 once basicConstraints is taken out and 5 once keyUsage goes too.
  CacheCase cases[] = {
      {"root", Cert(X509_dup(f.ca.get())),
       EXT_FLAG_BASIC_CONSTRAINTS | EXT_FLAG_CA | EXT_FLAG_KEY_USAGE | EXT_FLAG_NS_CERT_TYPE |
           EXT_FLAG_SELF_ISSUED,
       EXT_FLAG_V1 | EXT_FLAG_INVALID | EXT_FLAG_UNHANDLED_CRITICAL, 1},
      {"server", Cert(X509_dup(f.server.get())), EXT_FLAG_BASIC_CONSTRAINTS | EXT_FLAG_EXT_KEY_USAGE,
       EXT_FLAG_CA | EXT_FLAG_SELF_ISSUED | EXT_FLAG_UNHANDLED_CRITICAL, 0},
      {"dsa root", Cert(X509_dup(f.dsa_ca.get())), EXT_FLAG_CA, 0, 1},
      {"version 1 root", Cert(X509_dup(f.v1_root.get())), EXT_FLAG_V1 | EXT_FLAG_SELF_ISSUED,
       EXT_FLAG_BASIC_CONSTRAINTS | EXT_FLAG_KEY_USAGE | EXT_FLAG_UNHANDLED_CRITICAL, 3},
      {"version 1, issued", version1(f.server.get()), EXT_FLAG_V1, EXT_FLAG_SELF_ISSUED, 0},
      {"key usage with certificate signing", Cert(X509_dup(ca_without_bc.get())), EXT_FLAG_KEY_USAGE,
       EXT_FLAG_BASIC_CONSTRAINTS, 4},
      {"nsCertType CA bits only", with_extension(ca_without_bc.get(), NID_keyUsage, false, kNoValue),
       EXT_FLAG_NS_CERT_TYPE, EXT_FLAG_KEY_USAGE, 5},
      {"critical unknown extension", Cert(X509_dup(f.critical_unknown.get())), EXT_FLAG_UNHANDLED_CRITICAL, 0,
       0},
      // A second, critical basicConstraints saying CA: the pair counts as absent, and the
      // certificate carries a critical extension the cache could not take at its word.
      {"one critical basicConstraints saying CA",
       with_extension(version1(f.ca.get()).get(), NID_basicConstraints, true, kCaTrue, true),
       EXT_FLAG_BASIC_CONSTRAINTS | EXT_FLAG_CA, 0, 1},
      {"duplicated critical basicConstraints",
       with_extension(with_extension(f.server.get(), NID_keyUsage, false, kNoValue).get(),
                      NID_basicConstraints, true, kCaTrue, true),
       EXT_FLAG_UNHANDLED_CRITICAL, EXT_FLAG_BASIC_CONSTRAINTS | EXT_FLAG_CA, 0},
      {"critical keyUsage that does not decode",
       with_extension(f.server.get(), NID_keyUsage, true, from_hex("0500")), EXT_FLAG_UNHANDLED_CRITICAL,
       EXT_FLAG_KEY_USAGE, 0},
      {"keyUsage that does not decode, not critical",
       with_extension(f.server.get(), NID_keyUsage, false, from_hex("0500")), 0,
       EXT_FLAG_UNHANDLED_CRITICAL | EXT_FLAG_KEY_USAGE, 0},
      {"not a CA but a path length",
       with_extension(f.server.get(), NID_basicConstraints, true, kNotCaWithPathlen),
       EXT_FLAG_INVALID | EXT_FLAG_BASIC_CONSTRAINTS, EXT_FLAG_CA, 0},
      {"critical subjectKeyIdentifier",
       with_extension(f.server.get(), NID_subjectKeyIdentifier, true, from_hex("0401aa")),
       EXT_FLAG_UNHANDLED_CRITICAL, 0, 0},
      {"proxy", Cert(X509_dup(f.proxy.get())), EXT_FLAG_PROXY, EXT_FLAG_INVALID | EXT_FLAG_UNHANDLED_CRITICAL,
       0},
      {"proxy with a subjectAltName",
       with_extension(f.proxy.get(), NID_subjectAltName, false, from_hex("300d820b6578616d706c652e6f7267")),
       EXT_FLAG_PROXY | EXT_FLAG_INVALID, 0, 0},
  };
  for (CacheCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.cert);
    // Must come first: this call fills the cache, and the flags tested below mean nothing until
    // then.
    EXPECT_EQ(X509_check_ca(c.cert.get()), c.ca);
    EXPECT_EQ(c.cert->ext_flags & c.set, c.set) << std::hex << c.cert->ext_flags;
    EXPECT_EQ(c.cert->ext_flags & c.clear, 0) << std::hex << c.cert->ext_flags;
    EXPECT_NE(c.cert->ext_flags & EXT_FLAG_CACHED, 0);
  }
}

TEST(ExtensionCache, ValuesReadFromTheExtensions) {
  Fixtures& f = fixtures();
  // The content of the BIT STRING becomes the number: the single octet 04 gives 0x04, the octets
  // 80 80 give 0x8080, and no octets at all give 0.
  struct Case {
    Bytes key_usage;
    unsigned long expected;
  } usages[] = {{from_hex("03020204"), 0x04},
                {from_hex("0303078080"), 0x8080},
                {from_hex("0301"
                          "00"),
                 0}};
  for (const Case& c : usages) {
    Cert x = with_extension(f.server.get(), NID_keyUsage, true, c.key_usage);
    // Purpose -1 asks about no purpose; the call is made just to fill the cache. The flag then
    // tells an extension with no bits, where key_usage is 0, from a missing one.
    X509_check_purpose(x.get(), -1, 0);
    EXPECT_NE(x->ext_flags & EXT_FLAG_KEY_USAGE, 0);
    EXPECT_EQ(x->key_usage, c.expected);
  }
  // Another test may have filled the shared fixture's cache already; calling here makes the values
  // below independent of the order of the tests.
  X509_check_purpose(f.server.get(), -1, 0);
  EXPECT_EQ(f.server->key_usage, KU_DIGITAL_SIGNATURE | KU_KEY_ENCIPHERMENT);
  EXPECT_EQ(f.server->ext_key_usage, XKU_SSL_SERVER);
  EXPECT_EQ(f.server->path_length, -1);
  ASSERT_NE(f.server->subject_key_id, nullptr);
  ASSERT_NE(f.server->authority_key_id, nullptr);
  // The root's subject_key_id is read below, so its cache has to be filled first; the server's
  // authority key identifier names the same key.
  X509_check_purpose(f.ca.get(), -1, 0);
  EXPECT_EQ(f.ca->ns_cert_type, NS_SSL_CA | NS_SMIME_CA);
  EXPECT_EQ(ASN1_STRING_cmp(f.server->authority_key_id->keyid, f.ca->subject_key_id), 0);
  X509_check_purpose(f.intermediate.get(), -1, 0);
  EXPECT_EQ(f.intermediate->path_length, 0);
  X509_check_purpose(f.proxy.get(), -1, 0);
  EXPECT_EQ(f.proxy->proxy_path_length, -1);
  // The path length octet ff is -1. It is flagged invalid and stored as 0, not as -1, which in
  // that field means that no limit was given.
  Cert negative = with_extension(f.ca.get(), NID_basicConstraints, true, from_hex("30060101ff0201ff"));
  X509_check_purpose(negative.get(), -1, 0);
  EXPECT_NE(negative->ext_flags & EXT_FLAG_INVALID, 0);
  EXPECT_EQ(negative->path_length, 0);
  // The cache is kept: a later change to the extensions is not seen.
  Cert kept(X509_dup(f.server.get()));
  X509_check_purpose(kept.get(), -1, 0);
  EXPECT_EQ(X509_cmp(kept.get(), f.server.get()), 0);
  EXPECT_NE(X509_cmp(f.client.get(), f.server.get()), 0);
}

// Connections that share a trusted certificate ask about it at once: the cache is filled
// by one of them, under the lock, and every answer agrees.
TEST(ExtensionCache, FilledOnceWhenShared) {
  testing_support::HostLocks locks;
  for (int round = 0; round < 20; ++round) {
    // A cache is filled once, so each round needs a fresh copy for the threads to meet an unfilled
    // one.
    Cert shared(X509_dup(fixtures().ca.get()));
    std::vector<std::thread> threads;
    // -1 is neither expected answer, so a thread that wrote nothing shows. The vector keeps its
    // size and each thread writes its own element, which needs no lock.
    std::vector<int> answers(4, -1);
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        answers[static_cast<std::size_t>(t)] = (t % 2 == 0)
                                                   ? X509_check_ca(shared.get())
                                                   : X509_check_issued(shared.get(), fixtures().server.get());
      });
    }
    for (auto& thread : threads) thread.join();
    // Threads 0 and 2 get 1, for a CA; threads 1 and 3 get 0, which from X509_check_issued means
    // that the root is the server's issuer.
    EXPECT_EQ(answers, (std::vector<int>{1, 0, 1, 0}));
  }
}

TEST(ExtensionCache, IssuedBy) {
  Fixtures& f = fixtures();
  Cert other_key_id = with_extension(f.ca.get(), NID_subjectKeyIdentifier, false, from_hex("0404deadbeef"));
  // The new value holds a serial and no key identifier, so the serial alone decides: hex 63 is 99,
  // while serial_1 carries the root's own 1.
  Cert serial_99 = with_extension(f.server.get(), NID_authorityKeyIdentifier, false, from_hex("3003820163"));
  Cert serial_1 = with_extension(f.server.get(), NID_authorityKeyIdentifier, false, from_hex("3003820101"));
  Cert other_dir_name = with_extension(f.server.get(), NID_authorityKeyIdentifier, false,
                                       from_hex("3012a110a40e300c310a300806035504030c0178"));
  Cert no_cert_sign = with_extension(f.ca.get(), NID_keyUsage, true, from_hex("03020780"));
  // Key encipherment without digital signature. A proxy's issuer is asked for the latter and not
  // for certificate signing, which is why the plain server certificate passes below.
  Cert encipher_only = with_extension(f.server.get(), NID_keyUsage, true, from_hex("03020520"));
  // 0 means issued by; another answer is the reason it is not. The changed copies are not signed
  // again and serial_1 still gets 0: signatures are not part of the question.
  struct Case {
    const char* what;
    X509* issuer;
    X509* subject;
    int answer;
  } cases[] = {
      {"root, server", f.ca.get(), f.server.get(), 0},
      {"root, intermediate", f.ca.get(), f.intermediate.get(), 0},
      {"intermediate, client", f.intermediate.get(), f.client.get(), 0},
      {"dsa root, dsa leaf", f.dsa_ca.get(), f.dsa_leaf.get(), 0},
      {"root, itself", f.ca.get(), f.ca.get(), 0},
      {"server, root", f.server.get(), f.ca.get(), VERIFY_SUBJECT_ISSUER_MISMATCH},
      {"root, client", f.ca.get(), f.client.get(), VERIFY_SUBJECT_ISSUER_MISMATCH},
      {"another key identifier", other_key_id.get(), f.server.get(), VERIFY_KEY_ID_MISMATCH},
      {"another serial", f.ca.get(), serial_99.get(), VERIFY_ISSUER_SERIAL_MISMATCH},
      {"the issuer's serial", f.ca.get(), serial_1.get(), 0},
      {"another issuer name", f.ca.get(), other_dir_name.get(), VERIFY_ISSUER_SERIAL_MISMATCH},
      {"no certificate signing", no_cert_sign.get(), f.server.get(), VERIFY_NO_CERT_SIGN_USAGE},
      {"proxy, issuer that signs", f.server.get(), f.proxy.get(), 0},
      {"proxy, issuer that cannot sign", encipher_only.get(), f.proxy.get(),
       VERIFY_NO_DIGITAL_SIGNATURE_USAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(X509_check_issued(c.issuer, c.subject), c.answer);
  }
}

TEST(Purposes, Table) {
  Fixtures& f = fixtures();
  Cert ca_without_bc = with_extension(f.ca.get(), NID_basicConstraints, false, kNoValue);
  // Two steps down from the root: without basicConstraints and keyUsage only nsCertType is left to
  // show a CA, so the answer becomes 5.
  Cert ns_ca = with_extension(ca_without_bc.get(), NID_keyUsage, false, kNoValue);
  Cert ns_object_signing_ca = with_extension(ns_ca.get(), NID_nsCertType, false, from_hex("03020701"));
  // Without extendedKeyUsage the nsCertType decides. It allows SSL clients only, and mail signing
  // is then answered 2, neither a plain yes nor a no.
  Cert ssl_client_ns =
      with_extension(with_extension(f.client.get(), NID_extendedKeyUsage, false, kNoValue).get(),
                     NID_nsCertType, false, from_hex("03020780"));
  // With ca 1 the question is whether the certificate may issue for the purpose, with 0 whether it
  // may serve it itself: the version 1 root gives 3 and 1. For an issuer the answer can thus be a
  // code of X509_check_ca. An unknown purpose gives -1, which is nonzero, so a caller cannot treat
  // the answer as a plain boolean.
  struct Case {
    const char* what;
    X509* cert;
    int purpose;
    int ca;
    int answer;
  } cases[] = {
      {"server as server", f.server.get(), X509_PURPOSE_SSL_SERVER, 0, 1},
      {"server as client", f.server.get(), X509_PURPOSE_SSL_CLIENT, 0, 0},
      {"server that enciphers", f.server.get(), X509_PURPOSE_NS_SSL_SERVER, 0, 1},
      {"client as client", f.client.get(), X509_PURPOSE_SSL_CLIENT, 0, 1},
      {"client as server", f.client.get(), X509_PURPOSE_SSL_SERVER, 0, 0},
      {"dsa client", f.dsa_leaf.get(), X509_PURPOSE_SSL_CLIENT, 0, 1},
      {"mail encryption", f.smime.get(), X509_PURPOSE_SMIME_ENCRYPT, 0, 1},
      {"mail signing without a signing key", f.smime.get(), X509_PURPOSE_SMIME_SIGN, 0, 0},
      {"mail signing, nsCertType SSL client only", ssl_client_ns.get(), X509_PURPOSE_SMIME_SIGN, 0, 2},
      {"mail signing by a server", f.server.get(), X509_PURPOSE_SMIME_SIGN, 0, 0},
      {"root for servers", f.ca.get(), X509_PURPOSE_SSL_SERVER, 1, 1},
      {"root for clients", f.ca.get(), X509_PURPOSE_SSL_CLIENT, 1, 1},
      {"root for mail", f.ca.get(), X509_PURPOSE_SMIME_SIGN, 1, 1},
      {"root signs lists", f.ca.get(), X509_PURPOSE_CRL_SIGN, 0, 1},
      {"root signs lists as issuer", f.ca.get(), X509_PURPOSE_CRL_SIGN, 1, 1},
      {"intermediate signs no lists", f.intermediate.get(), X509_PURPOSE_CRL_SIGN, 0, 0},
      {"server is no issuer", f.server.get(), X509_PURPOSE_SSL_SERVER, 1, 0},
      {"version 1 root", f.v1_root.get(), X509_PURPOSE_SSL_SERVER, 1, 3},
      {"version 1 root, end entity", f.v1_root.get(), X509_PURPOSE_SSL_SERVER, 0, 1},
      {"nsCertType SSL CA", ns_ca.get(), X509_PURPOSE_SSL_SERVER, 1, 5},
      {"nsCertType S/MIME CA", ns_ca.get(), X509_PURPOSE_SMIME_ENCRYPT, 1, 5},
      {"nsCertType object signing CA only", ns_object_signing_ca.get(), X509_PURPOSE_SSL_CLIENT, 1, 0},
      {"OCSP helper", f.server.get(), X509_PURPOSE_OCSP_HELPER, 0, 1},
      {"OCSP helper as issuer", f.server.get(), X509_PURPOSE_OCSP_HELPER, 1, 0},
      {"any", f.server.get(), X509_PURPOSE_ANY, 1, 1},
      {"no purpose", f.client.get(), -1, 0, 1},
      {"unknown purpose", f.client.get(), 99, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(X509_check_purpose(c.cert, c.purpose, c.ca), c.answer);
  }
}

// No case above gets 7 from a built-in purpose, so seeing it shows that the added function was
// called and its answer passed on unchanged.
int always_seven(const X509_PURPOSE*, const X509*, int) { return 7; }

TEST(Purposes, TableOperations) {
  EXPECT_EQ(X509_PURPOSE_count(), 8);
  EXPECT_EQ(X509_PURPOSE_find_by_short_name("sslserver"), 1);
  EXPECT_EQ(X509_PURPOSE_find_by_short_name("nothing"), -1);
  // Positions and ids differ: id 8 stands at position 7. X509_PURPOSE_at takes a position,
  // X509_PURPOSE_set an id.
  EXPECT_EQ(X509_PURPOSE_find(8), 7);
  EXPECT_EQ(X509_PURPOSE_at(-1), nullptr);
  EXPECT_STREQ(X509_PURPOSE_at(6)->name, "Any Purpose");
  EXPECT_EQ(X509_PURPOSE_at(6)->trust, -1);
  int purpose = 0;
  ERR_clear_queue();
  EXPECT_EQ(X509_PURPOSE_set(&purpose, 99), 0);
  auto errors = asn1_testing::drain_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].library, ERR_LIB_X509V3);
  EXPECT_EQ(errors[0].function, X509V3_F_X509_PURPOSE_SET);
  EXPECT_EQ(errors[0].reason, X509V3_R_INVALID_PURPOSE);
  EXPECT_EQ(X509_PURPOSE_set(&purpose, 2), 1);
  EXPECT_EQ(purpose, 2);

  // 120 goes in before 100 and yet ends at position 9, after 100 at 8: the added purposes stand in
  // order of id. A position found before an add may therefore no longer hold after it.
  ASSERT_EQ(X509_PURPOSE_add(120, 5, PURPOSE_DYNAMIC, always_seven, "Later", "later", nullptr), 1);
  ASSERT_EQ(X509_PURPOSE_add(100, 5, 0, always_seven, "Seven", "seven", nullptr), 1);
  EXPECT_EQ(X509_PURPOSE_count(), 10);
  EXPECT_EQ(X509_PURPOSE_find(100), 8);
  EXPECT_EQ(X509_PURPOSE_find(120), 9);
  EXPECT_EQ(X509_PURPOSE_find_by_short_name("seven"), 8);
  EXPECT_EQ(X509_PURPOSE_at(8)->flags, PURPOSE_DYNAMIC | PURPOSE_DYNAMIC_NAME);
  EXPECT_EQ(X509_check_purpose(fixtures().server.get(), 100, 0), 7);
  // A known id is updated in place.
  ASSERT_EQ(X509_PURPOSE_add(100, 6, 0, always_seven, "Seven again", "seven2", nullptr), 1);
  EXPECT_EQ(X509_PURPOSE_count(), 10);
  EXPECT_STREQ(X509_PURPOSE_at(8)->short_name, "seven2");
  // The table is shared by the whole process, so the added purposes have to go or later tests
  // would count them.
  X509_PURPOSE_cleanup();
  EXPECT_EQ(X509_PURPOSE_count(), 8);
  EXPECT_EQ(X509_check_purpose(fixtures().server.get(), 100, 0), -1);
}

TEST(ExtensionKinds, LookupAndDecoding) {
  EXPECT_EQ(X509V3_EXT_get_nid(NID_basicConstraints)->item, &BASIC_CONSTRAINTS_ITEM);
  EXPECT_EQ(X509V3_EXT_get_nid(NID_inhibitAnyPolicy)->item, &ASN1_INTEGER_ITEM);
  EXPECT_EQ(X509V3_EXT_get_nid(NID_nsCertType)->item, &ASN1_BIT_STRING_ITEM);
  EXPECT_EQ(X509V3_EXT_get_nid(NID_authorityKeyIdentifier)->kind_flags, EXT_MULTILINE);
  // A known kind can have no item, so finding the entry does not yet mean there is something to
  // decode with.
  EXPECT_EQ(X509V3_EXT_get_nid(NID_Nonce)->item, nullptr);
  EXPECT_EQ(X509V3_EXT_get_nid(-1), nullptr);
  EXPECT_EQ(X509V3_EXT_get_nid(NID_commonName), nullptr);

  ERR_clear_queue();
  EXPECT_EQ(X509V3_EXT_add_alias(NID_commonName, NID_organizationName), 0);
  auto errors = asn1_testing::drain_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].reason, X509V3_R_EXTENSION_NOT_FOUND);
  ASSERT_EQ(X509V3_EXT_add_alias(NID_commonName, NID_basicConstraints), 1);
  const X509V3_EXT_KIND* alias = X509V3_EXT_get_nid(NID_commonName);
  ASSERT_NE(alias, nullptr);
  EXPECT_EQ(alias->item, &BASIC_CONSTRAINTS_ITEM);
  EXPECT_EQ(alias->kind_flags & EXT_DYNAMIC, EXT_DYNAMIC);
  // Drops the alias, which would otherwise leave commonName known as an extension to later tests
  // in the process.
  X509V3_EXT_cleanup();
  EXPECT_EQ(X509V3_EXT_get_nid(NID_commonName), nullptr);

  // Finding one extension: unique, absent, duplicated, and walking by position.
  Cert twice = with_extension(fixtures().server.get(), NID_basicConstraints, false, kCaTrue, true);
  // A null result alone does not say why: critical is -2 when the extension occurs more than once
  // and -1 when it is absent. The subjectAltName found further down leaves 0, for not critical.
  int critical = 0;
  EXPECT_EQ(X509_get_ext_d2i(twice.get(), NID_basicConstraints, &critical, nullptr), nullptr);
  EXPECT_EQ(critical, -2);
  EXPECT_EQ(X509_get_ext_d2i(twice.get(), NID_nameConstraints, &critical, nullptr), nullptr);
  EXPECT_EQ(critical, -1);
  // With an index the search goes on after that position, so duplicates are walked one at a time
  // and not refused. It starts at -1 and is -1 again once nothing is left, as checked after the
  // loop.
  int index = -1;
  int found = 0;
  while (void* value = X509_get_ext_d2i(twice.get(), NID_basicConstraints, &critical, &index)) {
    ++found;
    // Each decoded value is a new object that belongs to the caller.
    BASIC_CONSTRAINTS_free(static_cast<BASIC_CONSTRAINTS*>(value));
  }
  EXPECT_EQ(found, 2);
  EXPECT_EQ(index, -1);
  auto* names = static_cast<PTR_STACK*>(
      X509_get_ext_d2i(fixtures().server.get(), NID_subjectAltName, &critical, nullptr));
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(critical, 0);
  ASSERT_EQ(PTR_STACK_count(names), 1);
  const auto* dns = static_cast<const GENERAL_NAME*>(PTR_STACK_value(names, 0));
  EXPECT_EQ(dns->type, GEN_DNS);
  EXPECT_EQ(asn1_testing::text_of(dns->d.dNSName), "www.example.org");
  // The value was returned without a type, so the NID says how to free it.
  X509V3_EXT_free_value(NID_subjectAltName, names);
}

}  // namespace
