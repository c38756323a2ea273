// Names: the one-line text, comparison, the hash over the received octets, and hostile
// names.
#include <gtest/gtest.h>

#include "crypto/buffer/buffer.h"
#include "crypto/evp/digest.h"
#include "crypto/oid_text/oid_text.h"
#include "crypto/stack/stack.h"
#include "x509_support.h"

namespace {

using namespace x509_testing;
using asn1_testing::from_hex;

struct NameDeleter {
  void operator()(X509_NAME* n) const { X509_NAME_free(n); }
};
using Name = std::unique_ptr<X509_NAME, NameDeleter>;

struct Entry {
  int nid;
  int type;
  std::string value;
  int set = -1;  // -1: an RDN of its own
};

Name make_name(const std::vector<Entry>& entries) {
  Name name(X509_NAME_new());
  int next_set = 0;
  for (const Entry& e : entries) {
    X509_NAME_ENTRY* entry = X509_NAME_ENTRY_new();
    ASN1_OBJECT_free(entry->object);
    entry->object =
        const_cast<ASN1_OBJECT*>(e.nid != NID_undef ? OBJ_nid2obj(e.nid) : OBJ_txt2obj("1.2.3.4", 1));
    ASN1_STRING_free(entry->value);
    entry->value = ASN1_STRING_type_new(e.type);
    EXPECT_EQ(ASN1_STRING_set(entry->value, e.value.data(), static_cast<int>(e.value.size())), 1);
    entry->set = e.set >= 0 ? e.set : next_set;
    next_set = entry->set + 1;
    EXPECT_GT(PTR_STACK_push(name->entries, entry), 0);
  }
  name->modified = 1;
  return name;
}

Name decode_name(const Bytes& der) {
  asn1_testing::ExactCopy copy(der);
  const unsigned char* p = copy.data();
  return Name(d2i_X509_NAME(nullptr, &p, copy.size()));
}

const std::vector<Entry> kExample = {
    {NID_countryName, ASN1_TAG_PRINTABLESTRING, "US"},
    {NID_organizationName, ASN1_TAG_PRINTABLESTRING, "Example Org"},
    {NID_commonName, ASN1_TAG_UTF8STRING,
     std::string("a\x01"
                 "b",
                 3)},
};

TEST(NameText, OneLineTable) {
  struct Case {
    std::vector<Entry> entries;
    std::string text;
  } cases[] = {
      {kExample, "/C=US/O=Example Org/CN=a\\x01b"},
      {{}, ""},
      // Octets above 0x7E are escaped too, in upper-case hex.
      {{{NID_commonName, ASN1_TAG_T61STRING, "\xE9t\x7F\x20"}}, "/CN=\\xE9t\\x7F "},
      // Four-octet characters holding Latin-1 show their low octets only.
      {{{NID_commonName, ASN1_TAG_GENERALSTRING, std::string("\0\0\0A", 4)}}, "/CN=A"},
      {{{NID_commonName, ASN1_TAG_GENERALSTRING, std::string("\0A\0B", 4)}}, "/CN=\\x00A\\x00B"},
      // An object the table does not know shows its dotted form.
      {{{NID_undef, ASN1_TAG_IA5STRING, "x"}}, "/1.2.3.4=x"},
  };
  for (const Case& c : cases) {
    Name name = make_name(c.entries);
    EXPECT_EQ(oneline(name.get()), c.text);
  }
}

TEST(NameText, CallersBufferStopsAtEntryBoundaries) {
  Name name = make_name(kExample);
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(X509_NAME_oneline(name.get(), buffer, 10), buffer);
  EXPECT_STREQ(buffer, "/C=US");
  EXPECT_EQ(buffer[10], '#');
  EXPECT_STREQ(X509_NAME_oneline(name.get(), buffer, 5), "");
  EXPECT_STREQ(X509_NAME_oneline(name.get(), buffer, 1), "");
  // Exactly the room for the whole text and its terminator.
  EXPECT_STREQ(X509_NAME_oneline(name.get(), buffer, 30), "/C=US/O=Example Org/CN=a\\x01b");
  EXPECT_STREQ(X509_NAME_oneline(name.get(), buffer, 29), "/C=US/O=Example Org");
  EXPECT_STREQ(X509_NAME_oneline(nullptr, buffer, 4), "NO ");
  EXPECT_STREQ(X509_NAME_oneline(nullptr, buffer, 64), "NO X509_NAME");
  // A size below 1 leaves the buffer alone (it used to be written before its start).
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(X509_NAME_oneline(name.get(), buffer + 8, 0), nullptr);
  EXPECT_EQ(X509_NAME_oneline(nullptr, buffer + 8, -3), nullptr);
  for (char c : buffer) ASSERT_EQ(c, '#');
}

TEST(NameCompare, Table) {
  struct Case {
    Entry a;
    Entry b;
    bool equal;
  } cases[] = {
      {{NID_commonName, ASN1_TAG_PRINTABLESTRING, "Example  Org"},
       {NID_commonName, ASN1_TAG_PRINTABLESTRING, " example org "},
       true},
      {{NID_commonName, ASN1_TAG_UTF8STRING, "Example  Org"},
       {NID_commonName, ASN1_TAG_UTF8STRING, "example org"},
       false},
      {{NID_commonName, ASN1_TAG_PRINTABLESTRING, "Same"},
       {NID_commonName, ASN1_TAG_UTF8STRING, "Same"},
       true},
      {{NID_commonName, ASN1_TAG_PRINTABLESTRING, "Same"},
       {NID_commonName, ASN1_TAG_IA5STRING, "Same"},
       false},
      {{NID_emailAddress, ASN1_TAG_IA5STRING, "A@Example.ORG"},
       {NID_emailAddress, ASN1_TAG_IA5STRING, "a@example.org"},
       true},
      {{NID_commonName, ASN1_TAG_IA5STRING, "A@Example.ORG"},
       {NID_commonName, ASN1_TAG_IA5STRING, "a@example.org"},
       false},
      // Octets above 0x7F are not letters or blanks, whatever the locale says.
      {{NID_commonName, ASN1_TAG_PRINTABLESTRING, "\xC9t\xA0"},
       {NID_commonName, ASN1_TAG_PRINTABLESTRING, "\xE9t"},
       false},
      {{NID_commonName, ASN1_TAG_PRINTABLESTRING, "a"},
       {NID_organizationName, ASN1_TAG_PRINTABLESTRING, "a"},
       false},
      {{NID_commonName, ASN1_TAG_PRINTABLESTRING, "ab"},
       {NID_commonName, ASN1_TAG_PRINTABLESTRING, "ab  "},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.value + " / " + c.b.value);
    Name a = make_name({c.a});
    Name b = make_name({c.b});
    EXPECT_EQ(X509_NAME_cmp(a.get(), b.get()) == 0, c.equal);
    EXPECT_EQ(X509_NAME_cmp(b.get(), a.get()) == 0, c.equal);
  }
  // The type difference is the answer when the types are not comparable.
  Name printable = make_name({{NID_commonName, ASN1_TAG_PRINTABLESTRING, "x"}});
  Name ia5 = make_name({{NID_commonName, ASN1_TAG_IA5STRING, "x"}});
  EXPECT_EQ(X509_NAME_cmp(printable.get(), ia5.get()), ASN1_TAG_PRINTABLESTRING - ASN1_TAG_IA5STRING);
  // Types outside the universal string tags (an element kept whole, a negative INTEGER)
  // map to no string class: they compare by type.
  Name other = make_name({{NID_commonName, ASN1_TAG_OTHER, "x"}});
  Name negative = make_name({{NID_commonName, ASN1_TAG_NEG_INTEGER, "x"}});
  Name utf8 = make_name({{NID_commonName, ASN1_TAG_UTF8STRING, "x"}});
  EXPECT_EQ(X509_NAME_cmp(other.get(), utf8.get()), ASN1_TAG_OTHER - ASN1_TAG_UTF8STRING);
  EXPECT_EQ(X509_NAME_cmp(negative.get(), utf8.get()), ASN1_TAG_NEG_INTEGER - ASN1_TAG_UTF8STRING);
  // Entry counts first; then the RDN structure.
  Name two = make_name(kExample);
  Name one = make_name({kExample[0]});
  EXPECT_EQ(X509_NAME_cmp(two.get(), one.get()), 2);
  Name joined =
      make_name({kExample[0], {kExample[1].nid, kExample[1].type, kExample[1].value, 0}, kExample[2]});
  EXPECT_NE(X509_NAME_cmp(two.get(), joined.get()), 0);
}

TEST(NameEncoding, BuiltNamesEncodeAndDecodeBack) {
  Name built =
      make_name({kExample[0], {kExample[1].nid, kExample[1].type, kExample[1].value, 0}, kExample[2]});
  Bytes der = asn1_testing::encode(reinterpret_cast<ASN1_VALUE*>(built.get()), &X509_NAME_ITEM);
  ASSERT_FALSE(der.empty());
  Name back = decode_name(der);
  ASSERT_TRUE(back);
  EXPECT_EQ(X509_NAME_cmp(built.get(), back.get()), 0);
  ASSERT_EQ(X509_NAME_entry_count(back.get()), 3);
  EXPECT_EQ(X509_NAME_get_entry(back.get(), 1)->set, 0);
  EXPECT_EQ(X509_NAME_get_entry(back.get(), 2)->set, 1);
  EXPECT_EQ(X509_NAME_hash(back.get()), X509_NAME_hash(built.get()));
}

// The hash is over the octets as received, also a long-form length DER would not use.
TEST(NameEncoding, HashIsOverTheReceivedOctets) {
  Bytes der = from_hex("3081 0f 310d300b0603550403130461626364");
  Name name = decode_name(der);
  ASSERT_TRUE(name);
  unsigned char md[16];
  ASSERT_EQ(EVP_Digest(der.data(), der.size(), md, nullptr, EVP_md5(), nullptr), 1);
  unsigned long expected = md[0] | md[1] << 8 | md[2] << 16 | static_cast<unsigned long>(md[3]) << 24;
  EXPECT_EQ(X509_NAME_hash(name.get()), expected);
  EXPECT_EQ(asn1_testing::encode(reinterpret_cast<ASN1_VALUE*>(name.get()), &X509_NAME_ITEM), der);
}

TEST(NameEncoding, HostileNames) {
  // Ten thousand RDNs: decoded, shown and compared without trouble.
  Bytes rdn = from_hex("310a300806035504030c0178");
  Bytes body;
  for (int i = 0; i < 10000; ++i) body.insert(body.end(), rdn.begin(), rdn.end());
  Bytes der = {0x30, 0x83, static_cast<unsigned char>(body.size() >> 16),
               static_cast<unsigned char>(body.size() >> 8), static_cast<unsigned char>(body.size())};
  der.insert(der.end(), body.begin(), body.end());
  Name big = decode_name(der);
  ASSERT_TRUE(big);
  EXPECT_EQ(X509_NAME_entry_count(big.get()), 10000);
  EXPECT_EQ(oneline(big.get()).size(), 10000u * 5);
  EXPECT_EQ(X509_NAME_cmp(big.get(), big.get()), 0);

  const char* bad[] = {
      "3003310130",                               // an entry that is not a SEQUENCE of two
      "30 0c 310a300806035504030c0278",           // a value longer than its RDN
      "30 0a 3008 06035504030c0178",              // an entry outside any SET
      "30 0c 310a30080603550403020178",           // a value of a type names do not hold
      "30 84 7fffffff 310a300806035504030c0178",  // a length far past the data
      "30 0e 310a300806035504030c0178 0000",      // end-of-contents in a definite name
  };
  for (const char* hex : bad) {
    SCOPED_TRACE(hex);
    ERR_clear_queue();
    EXPECT_FALSE(decode_name(from_hex(hex)));
    EXPECT_FALSE(asn1_testing::drain_errors().empty());
  }
}

}  // namespace
