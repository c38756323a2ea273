// The shared algorithm identifier and DigestInfo records: the DER that PKCS #1 fixes for
// each digest (RFC 8017, 9.2, note 1), decoding with and without parameters, and the lax
// forms a decoder meets (long-form lengths, trailing octets) as the verifier will see them.
#include <gtest/gtest.h>

#include <string>

#include "crypto/asn1/algor.h"
#include "crypto/objects/objects.h"
#include "crypto/stack/stack.h"
#include "support.h"

namespace {

using namespace asn1_testing;

// The DigestInfo prefixes of RFC 8017, 9.2, note 1, followed by the digest octets.
struct PrefixCase {
  int nid;
  int digest_length;
  const char* prefix;
};

constexpr PrefixCase kPrefixes[] = {
    {NID_md5, 16, "3020300c06082a864886f70d020505000410"},
    {NID_sha1, 20, "3021300906052b0e03021a05000414"},
    {NID_sha224, 28, "302d300d06096086480165030402040500041c"},
    {NID_sha256, 32, "3031300d060960864801650304020105000420"},
    {NID_sha384, 48, "3041300d060960864801650304020205000430"},
    {NID_sha512, 64, "3051300d060960864801650304020305000440"},
};

Bytes digest_info(int nid, const Bytes& digest, bool with_null) {
  Value sig(&X509_SIG_ITEM, ASN1_item_new(&X509_SIG_ITEM));
  auto* s = sig.as<X509_SIG>();
  EXPECT_EQ(X509_ALGOR_set0(s->algor, OBJ_nid2obj(nid), with_null ? ASN1_TAG_NULL : 0, nullptr), 1);
  EXPECT_EQ(ASN1_STRING_set(s->digest, digest.data(), static_cast<int>(digest.size())), 1);
  return encode(sig.get(), &X509_SIG_ITEM);
}

TEST(DigestInfo, EncodesThePkcs1Prefixes) {
  for (const PrefixCase& c : kPrefixes) {
    Bytes digest(static_cast<std::size_t>(c.digest_length), 0xA5);
    EXPECT_EQ(to_hex(digest_info(c.nid, digest, true)), to_hex(from_hex(c.prefix)) + to_hex(digest))
        << "nid " << c.nid;
  }
}

TEST(DigestInfo, DecodesWithAndWithoutParameters) {
  Bytes digest(20, 0x11);
  for (bool with_null : {true, false}) {
    Bytes der = digest_info(NID_sha1, digest, with_null);
    ExactCopy input(der);
    const unsigned char* p = input.data();
    X509_SIG* raw = d2i_X509_SIG(nullptr, &p, input.size());
    ASSERT_NE(raw, nullptr) << describe(drain_errors());
    Value sig(&X509_SIG_ITEM, reinterpret_cast<ASN1_VALUE*>(raw));
    EXPECT_EQ(p, input.data() + input.size());
    const ASN1_OBJECT* object = nullptr;
    int type = -1;
    X509_ALGOR_get0(&object, &type, nullptr, raw->algor);
    EXPECT_EQ(OBJ_obj2nid(object), NID_sha1);
    EXPECT_EQ(type, with_null ? ASN1_TAG_NULL : 0);
    EXPECT_EQ(text_of(raw->digest), std::string(20, '\x11'));
    // The decoded record encodes to the same octets.
    EXPECT_EQ(to_hex(encode(sig.get(), &X509_SIG_ITEM)), to_hex(der));
  }
}

// A decoder in front of a signature check sees what an attacker chose; the codec's own
// answer for each lax form is pinned here, so a verifier knows it must compare encodings.
TEST(DigestInfo, LaxAndMalformedInputs) {
  struct Case {
    const char* name;
    std::string hex;
    bool decodes;
  };
  const std::string d(40, '1');  // 20 octets of 0x11
  const Case cases[] = {
      {"long-form outer length", "308121300906052b0e03021a05000414" + d, true},
      {"truncated digest", "3021300906052b0e03021a05000414" + d.substr(2), false},
      {"outer length past the end", "3022300906052b0e03021a05000414" + d, false},
      {"integer in place of the digest", "3021300906052b0e03021a05000214" + d, false},
      {"missing algorithm", "30160414" + d, false},
  };
  for (const Case& c : cases) {
    ExactCopy input(from_hex(c.hex));
    const unsigned char* p = input.data();
    X509_SIG* raw = d2i_X509_SIG(nullptr, &p, input.size());
    EXPECT_EQ(raw != nullptr, c.decodes) << c.name;
    X509_SIG_free(raw);
    drain_errors();
  }
}

TEST(AlgorithmIdentifier, ListRoundTrip) {
  Bytes der = from_hex("301a300906052b0e03021a0500300d06092a864886f70d0101050500");
  ExactCopy input(der);
  const unsigned char* p = input.data();
  PTR_STACK* list = d2i_X509_ALGORS(nullptr, &p, input.size());
  ASSERT_NE(list, nullptr) << describe(drain_errors());
  Value owner(&X509_ALGORS_ITEM, reinterpret_cast<ASN1_VALUE*>(list));
  ASSERT_EQ(PTR_STACK_count(list), 2);
  EXPECT_EQ(OBJ_obj2nid(static_cast<X509_ALGOR*>(PTR_STACK_value(list, 1))->algorithm),
            NID_sha1WithRSAEncryption);
  EXPECT_EQ(to_hex(encode(owner.get(), &X509_ALGORS_ITEM)), to_hex(der));
}

}  // namespace
