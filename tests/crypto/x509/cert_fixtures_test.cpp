// Every fixture made by certtool, decoded and held field by field against what
// `certtool -i` printed for it (tests/data/x509/expected.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "crypto/evp/digest.h"
#include "crypto/oid_text/oid_text.h"
#include "crypto/stack/stack.h"
#include "x509_support.h"

namespace {

using namespace x509_testing;

// Reads one row for each line that is neither empty nor a comment, as tab-separated key=value
// fields. A field splits at its first '=' only, so "subject=CN=x" gives the key "subject" and the
// value "CN=x". A file that cannot be opened gives no rows, which the row count in the test
// catches.
std::vector<std::map<std::string, std::string>> expectations() {
  std::ifstream in(data_path("expected.txt"));
  std::vector<std::map<std::string, std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::map<std::string, std::string> row;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) {
      auto eq = field.find('=');
      row[field.substr(0, eq)] = field.substr(eq + 1);
    }
    rows.push_back(row);
  }
  return rows;
}

// Shows the content octets only: the string's type, and with it the sign of an INTEGER, is not in
// the text. Letters are lowered because the comparison with expected.txt is exact.
std::string hex(const ASN1_STRING* s) {
  std::string out = asn1_testing::to_hex(s->data, static_cast<std::size_t>(s->length));
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Brings a validity time to GeneralizedTime whichever form the certificate used, so both compare
// with one notation. The converted string is a new object, freed here once its text is copied out.
std::string generalized(const ASN1_TIME* t) {
  ASN1_GENERALIZEDTIME* g = ASN1_TIME_to_generalizedtime(t, nullptr);
  std::string out = asn1_testing::text_of(g);
  ASN1_STRING_free(g);
  return out;
}

// Joins the extensions in certificate order, so a change of order fails the comparison as well. A
// certificate with none gives "-".
std::string extension_list(X509* x) {
  std::string out;
  for (int i = 0; i < X509_get_ext_count(x); ++i) {
    X509_EXTENSION* e = X509_get_ext(x, i);
    if (!out.empty()) out += ",";
    int nid = OBJ_obj2nid(e->object);
    // nsCertType has a NID but is still written in dotted form, as unknown objects are, so
    // expected.txt must hold its number and not its short name.
    if (nid != NID_undef && nid != NID_nsCertType) {
      out += OBJ_nid2sn(nid);
    } else {
      char dotted[80];
      OBJ_obj2txt(dotted, sizeof dotted, e->object, 1);
      out += dotted;
    }
    if (X509_EXTENSION_get_critical(e)) out += ":critical";
  }
  return out.empty() ? "-" : out;
}

TEST(CertFixtures, FieldsMatchWhatCerttoolPrints) {
  // The lookup by signature algorithm name further down depends on this registration.
  ASSERT_EQ(EVP_add_signature_digests(), 1);
  auto rows = expectations();
  // Without this count a missing or shortened file would let the loop pass with little or nothing
  // checked.
  ASSERT_EQ(rows.size(), 10u);
  // The rows are not const because operator[] inserts an empty string for a missing key; such a
  // field then fails its comparison. Keys that a row may lack are asked for with count() first.
  for (auto& row : rows) {
    SCOPED_TRACE(row["file"]);
    Bytes der = read_fixture(row["file"]);
    ASSERT_FALSE(der.empty());
    Cert x = decode_cert(der);
    ASSERT_TRUE(x) << asn1_testing::describe(asn1_testing::drain_errors());
    EXPECT_EQ(rfc4514(X509_get_subject_name(x.get())), row["subject"]);
    EXPECT_EQ(rfc4514(X509_get_issuer_name(x.get())), row["issuer"]);
    EXPECT_EQ(x->subject_line, oneline(X509_get_subject_name(x.get())));
    EXPECT_EQ(hex(X509_get_serialNumber(x.get())), row["serial"]);
    char hash[16];
    // The padding to eight digits matters: a hash of 0x1a2b3c must read "001a2b3c" to match the
    // text.
    std::snprintf(hash, sizeof hash, "%08lx", X509_subject_name_hash(x.get()));
    EXPECT_EQ(hash, row["subject_hash"]);
    // The encoded version counts from zero, so a version 3 certificate holds 2.
    EXPECT_EQ(std::to_string(X509_get_version(x.get()) + 1), row["version"]);
    EXPECT_EQ(generalized(x->cert_info->validity->notBefore), row["not_before"]);
    EXPECT_EQ(generalized(x->cert_info->validity->notAfter), row["not_after"]);
    EXPECT_EQ(extension_list(x.get()), row["extensions"]);
    // The signature algorithm's short name is certtool's, and it names a registered digest
    // (SHA-2 ones included).
    const char* algorithm = OBJ_nid2sn(OBJ_obj2nid(x->sig_alg->algorithm));
    // This has to stop the test: comparing a null char pointer with a std::string below would be
    // undefined.
    ASSERT_NE(algorithm, nullptr);
    EXPECT_EQ(algorithm, row["signature"]);
    EXPECT_NE(EVP_digest_by_name(algorithm), nullptr);

    unsigned char md[20];
    unsigned int md_length = 0;
    ASSERT_EQ(X509_digest(x.get(), EVP_sha1(), md, &md_length), 1);
    ASSERT_EQ(md_length, 20u);
    std::string fingerprint = asn1_testing::to_hex(md, 20);
    for (char& c : fingerprint) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(fingerprint, row["sha1"]);

    // The cache reads the same extensions certtool shows.
    X509_check_purpose(x.get(), -1, 0);
    EXPECT_EQ(std::memcmp(x->fingerprint, md, 20), 0);
    // The key_usage field means something only when its flag is set. A certificate without the
    // extension counts as 0 here, and its row has to say the same in hexadecimal.
    unsigned long usage = (x->ext_flags & EXT_FLAG_KEY_USAGE) != 0 ? x->key_usage : 0;
    EXPECT_EQ(usage, std::stoul(row["key_usage"], nullptr, 16));
    if (row.count("ca") != 0) {
      // A row with "ca" requires the extension itself, so that "FALSE" is not met merely by its
      // absence.
      ASSERT_NE(x->ext_flags & EXT_FLAG_BASIC_CONSTRAINTS, 0);
      EXPECT_EQ((x->ext_flags & EXT_FLAG_CA) != 0, row["ca"] == "TRUE");
    }
    // -1 stands for no path length at all, which differs from a limit of 0.
    EXPECT_EQ(x->path_length, row.count("pathlen") != 0 ? std::stol(row["pathlen"]) : -1);
    // Runs last on purpose: none of the questions asked above may have changed what the
    // certificate encodes to.
    EXPECT_EQ(encode_cert(x.get()), der);
  }
}

// A certificate in a BER form the codec accepts (a long-form length where DER wants the
// short one) keeps the octets it came in: its digest is that of those octets.
TEST(CertFixtures, DigestIsOverTheReceivedOctets) {
  Bytes der = read_fixture("client.der");
  ASSERT_GT(der.size(), 20u);
  // The serial number INTEGER, 02 01 03, rewritten as 02 81 01 03 inside lengths that
  // grow by one.
  Bytes ber = der;
  const unsigned char serial_der[] = {0x02, 0x01, 0x03};
  // Takes the first match, which relies on the serial standing near the front of the body, before
  // other data that might hold the same three octets.
  auto at = std::search(ber.begin(), ber.end(), std::begin(serial_der), std::end(serial_der));
  ASSERT_NE(at, ber.end());
  std::size_t serial = static_cast<std::size_t>(at - ber.begin());
  // The new octet goes between the tag and the old length, which then becomes the single length
  // octet that 0x81 announces.
  ber.insert(ber.begin() + static_cast<long>(serial) + 1, 0x81);
  // Outer: 30 82 hi lo; body: 30 82 hi lo.
  ASSERT_EQ(ber[0], 0x30);
  // Both headers must have two length octets, or the offsets 2 and 6 used below would hit
  // something else. The inserted octet lies behind them, so they have not moved.
  ASSERT_EQ(ber[1], 0x82);
  ASSERT_EQ(ber[4], 0x30);
  ASSERT_EQ(ber[5], 0x82);
  // Adds one to a big-endian 16-bit length with the carry: 02 FF becomes 03 00.
  auto bump = [&](std::size_t i) {
    int n = (ber[i] << 8 | ber[i + 1]) + 1;
    ber[i] = static_cast<unsigned char>(n >> 8);
    ber[i + 1] = static_cast<unsigned char>(n & 0xFF);
  };
  bump(2);
  bump(6);
  Cert x = decode_cert(ber);
  ASSERT_TRUE(x) << asn1_testing::describe(asn1_testing::drain_errors());
  unsigned char md[20];
  unsigned char expected[20];
  ASSERT_EQ(X509_digest(x.get(), EVP_sha1(), md, nullptr), 1);
  ASSERT_EQ(EVP_Digest(ber.data(), ber.size(), expected, nullptr, EVP_sha1(), nullptr), 1);
  EXPECT_EQ(std::memcmp(md, expected, 20), 0);
  X509_check_purpose(x.get(), -1, 0);
  EXPECT_EQ(std::memcmp(x->fingerprint, expected, 20), 0);
  EXPECT_EQ(encode_cert(x.get()), ber);
  // A change to the body drops the kept octets: the DER form is written again.
  Cert changed(X509_dup(x.get()));
  ASSERT_TRUE(changed);
  X509_mark_modified(changed.get());
  EXPECT_EQ(encode_cert(changed.get()), der);
}

// Compares digest pointers, not contents, so each name must lead to the very object its accessor
// returns; several names may share one, as both RSA-SHA1 spellings do.
TEST(CertFixtures, SignatureAlgorithmNames) {
  ASSERT_EQ(EVP_add_signature_digests(), 1);
  struct {
    const char* name;
    const EVP_MD* digest;
  } names[] = {{"RSA-MD5", EVP_md5()},       {"RSA-SHA1", EVP_sha1()},        {"RSA-SHA1-2", EVP_sha1()},
               {"RSA-SHA224", EVP_sha224()}, {"RSA-SHA256", EVP_sha256()},    {"RSA-SHA384", EVP_sha384()},
               {"RSA-SHA512", EVP_sha512()}, {"DSA-SHA1", EVP_dss1()},        {"DSA-SHA1-old", EVP_dss1()},
               {"RSA-MD2", EVP_md2()},       {"ecdsa-with-SHA1", EVP_ecdsa()}};
  for (const auto& n : names) EXPECT_EQ(EVP_digest_by_name(n.name), n.digest) << n.name;
}

// The trusted-certificate form: trust settings after the certificate, within the length.
TEST(CertFixtures, TrustSettingsFollowTheCertificate) {
  Bytes der = read_fixture("ca.der");
  // SEQUENCE { SEQUENCE OF { serverAuth }, UTF8String "root" }
  Bytes aux = asn1_testing::from_hex("3012 300a 06082b06010505070301 0c04726f6f74");
  // The outer length 0x12 is 18 octets: 12 for the list with its header and 6 for the string with
  // its own.
  Bytes both = der;
  both.insert(both.end(), aux.begin(), aux.end());
  asn1_testing::ExactCopy copy(both);
  const unsigned char* p = copy.data();
  Cert x(d2i_X509_AUX(nullptr, &p, copy.size()));
  ASSERT_TRUE(x);
  EXPECT_EQ(p, copy.data() + copy.size());
  ASSERT_NE(x->aux, nullptr);
  EXPECT_EQ(asn1_testing::text_of(x->aux->alias), "root");
  // A null output pointer makes the encoder allocate the buffer, which the test then frees.
  unsigned char* out = nullptr;
  int length = i2d_X509_AUX(x.get(), &out);
  ASSERT_EQ(length, static_cast<int>(both.size()));
  EXPECT_EQ(Bytes(out, out + length), both);
  CRYPTO_free(out);
  // Damaged settings take the certificate with them.
  Bytes bad = both;
  // The index der.size() is the settings' tag, so the next octet is their length: 0x7F claims 127
  // octets where 18 follow.
  bad[der.size() + 1] = 0x7F;
  asn1_testing::ExactCopy bad_copy(bad);
  p = bad_copy.data();
  EXPECT_EQ(d2i_X509_AUX(nullptr, &p, bad_copy.size()), nullptr);
  // Without settings the plain form is read.
  asn1_testing::ExactCopy plain(der);
  p = plain.data();
  Cert y(d2i_X509_AUX(nullptr, &p, plain.size()));
  ASSERT_TRUE(y);
  EXPECT_EQ(y->aux, nullptr);
  ERR_clear_queue();
}

TEST(CertFixtures, ReferencesLookupsAndHashes) {
  Cert ca = load_cert("ca.der");
  Cert server = load_cert("server.der");
  ASSERT_TRUE(ca && server);
  // The returned count is 2: the one held by ca and the one added here. It must be given back, or
  // the certificate leaks.
  EXPECT_EQ(X509_up_ref(ca.get()), 2);
  X509_free(ca.get());  // the reference just added
  // The list only borrows the certificates: ca and server still own them and are used after it is
  // freed.
  PTR_STACK* list = PTR_STACK_new_null();
  ASSERT_GT(PTR_STACK_push(list, server.get()), 0);
  ASSERT_GT(PTR_STACK_push(list, ca.get()), 0);
  EXPECT_EQ(X509_find_by_subject(list, X509_get_subject_name(ca.get())), ca.get());
  EXPECT_EQ(X509_find_by_issuer_and_serial(list, X509_get_issuer_name(server.get()),
                                           X509_get_serialNumber(server.get())),
            server.get());
  // The temporary certificate lives until the end of the full expression, so its name stays valid
  // during the search.
  EXPECT_EQ(X509_find_by_subject(list, X509_get_subject_name(load_cert("client.der").get())), nullptr);
  PTR_STACK_free(list);
  EXPECT_EQ(X509_issuer_name_cmp(ca.get(), server.get()), 0);
  EXPECT_NE(X509_subject_name_cmp(ca.get(), server.get()), 0);
  EXPECT_NE(X509_issuer_and_serial_cmp(ca.get(), server.get()), 0);
  EXPECT_EQ(X509_issuer_name_hash(server.get()), X509_subject_name_hash(ca.get()));
  // MD5 over the issuer's one-line text and the serial's magnitude.
  std::string text = oneline(X509_get_issuer_name(server.get())) + std::string("\x02", 1);
  // The 0x02 appended above is the serial number of server.der, so replacing that fixture with
  // another serial changes the expected hash.
  unsigned char md[16];
  ASSERT_EQ(EVP_Digest(text.data(), text.size(), md, nullptr, EVP_md5(), nullptr), 1);
  // The first four digest octets are read low octet first: 01 02 03 04 gives 0x04030201. The last
  // one is widened before the shift, since 0x80 or more shifted by 24 would not fit an int.
  EXPECT_EQ(X509_issuer_and_serial_hash(server.get()),
            md[0] | md[1] << 8 | md[2] << 16 | static_cast<unsigned long>(md[3]) << 24);
  int index = X509_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GE(index, 0);
  int marker = 0;
  ASSERT_EQ(X509_set_ex_data(server.get(), index, &marker), 1);
  EXPECT_EQ(X509_get_ex_data(server.get(), index), &marker);
}

TEST(CertFixtures, ExportedCallsRefuseANullCertificate) {
  // The exact count of three below needs a queue without leftovers from earlier tests.
  ERR_clear_queue();
  EXPECT_EQ(X509_get_subject_name(nullptr), nullptr);
  EXPECT_EQ(X509_get_issuer_name(nullptr), nullptr);
  unsigned char md[20];
  EXPECT_EQ(X509_digest(nullptr, EVP_sha1(), md, nullptr), 0);
  auto errors = asn1_testing::drain_errors();
  // Each refused call queues exactly one error, and they drain in call order. The assertion also
  // guards the indexing that follows.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].function, X509_F_X509_GET_SUBJECT_NAME);
  EXPECT_EQ(errors[1].function, X509_F_X509_GET_ISSUER_NAME);
  EXPECT_EQ(errors[2].function, X509_F_X509_DIGEST);
}

}  // namespace
