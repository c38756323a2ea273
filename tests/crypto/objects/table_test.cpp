/*
 * Checks the built-in object table and its three sorted indexes, then the lookups, records and
 * run-time additions built on them. The table is verified against its own indexes, a small
 * independent decoder and a list of known identifiers, so one wrong row can show up in several
 * ways. Lookup tests pass in copies of keys, which forces a comparison of content instead of
 * addresses. Added objects and the error queue are process-wide, so the fixture drops both after
 * each test. New NIDs come from the reserving call and are compared with each other or with the
 * table size, without assuming a fixed start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/objects/objects.h"
#include "crypto/objects/table.h"
#include "support/errors.h"
#include "support/failing_alloc.h"

namespace {

using testing_support::fail_after;
using testing_support::install_failing_allocator;
using testing_support::stop_failing;

// The hooks go in before the first library allocation, the only time they are accepted.
const bool g_hooks_installed = install_failing_allocator();

using Bytes = std::vector<unsigned char>;

// The copy holds no pointer into the table, so a probe built from it can only match a row by its
// octets. A length of 0 gives an empty vector without touching data, which is null in such rows.
Bytes contents_of(const ASN1_OBJECT& object) {
  return object.length > 0 ? Bytes(object.data, object.data + object.length) : Bytes();
}

// Dotted text of DER contents, written independently of the generator's encoder; empty
// when the contents are not a minimal, complete encoding.
std::string dotted(const Bytes& contents) {
  std::string out;
  bool first = true;
  for (std::size_t i = 0; i < contents.size();) {
    if (contents[i] == 0x80) return "";  // a leading zero group is not minimal
    unsigned long long arc = 0;
    for (;;) {
      // Contents that end in the middle of an arc are refused. So is an arc that already needs
      // more than 50 bits, which keeps the shift by 7 well inside 64 bits.
      if (i == contents.size() || arc >> 50 != 0) return "";
      unsigned char octet = contents[i++];
      // Each octet adds seven bits, and a set top bit means more follow. The octets 0x86 0xF7 0x0D
      // give 6, then 6 * 128 + 119 = 887, then 887 * 128 + 13 = 113549.
      arc = arc << 7 | (octet & 0x7F);
      if ((octet & 0x80) == 0) break;
    }
    if (first) {
      // The first number packs two arcs as 40 * top + second. A top of 0 or 1 allows a second
      // below 40, so everything from 80 up belongs to top 2: 0x2B is 43 and gives 1.3, 0x55 is 85
      // and gives 2.5.
      unsigned long long top = arc < 80 ? arc / 40 : 2;
      out = std::to_string(top) + "." + std::to_string(arc - top * 40);
      first = false;
    } else {
      out += "." + std::to_string(arc);
    }
  }
  return out;
}

using testing_support::sole_error;

// A record that has the given contents and nothing else, as a decoder would make it.
struct Probe {
  Bytes bytes;
  ASN1_OBJECT object;
  // The record points into this object's own vector, so a probe must outlive the use of its record
  // and should be used where it was made, since a copy would keep pointing at the first one's
  // octets. NID 0 and flags 0 mean that a lookup has to search and that nothing is owned.
  explicit Probe(Bytes b) : bytes(std::move(b)), object{} {
    object.length = static_cast<int>(bytes.size());
    object.data = bytes.empty() ? nullptr : bytes.data();
  }
};

// Keys that more than one row shares, and the row a plain binary search resolves each to
// (0: not pinned, any row of the group will do).
struct SharedKey {
  int index;  // 0 short name, 1 long name, 2 contents
  std::string key;
  std::vector<int> nids;
  int found;
};
// The octet keys are built from a count and a character, since a literal holding a zero octet
// would end there and give an empty string. Within one index the groups stand in ascending key
// order, as the index test compares them pairwise with groups taken from a sorted map.
const SharedKey kSharedKeys[] = {
    {0, "NULL", {393, 404}, 404},
    {1, "NULL", {393, 404}, 393},
    {2, std::string(1, '\x00'), {0, 393, 404, 645}, 645},
    // The arc 1.3 is registered both as "org" and as "identified-organization".
    {2, std::string(1, '\x2B'), {379, 676}, 0},
};

// Contents may hold zero octets, so the length is passed along and the string serves as a byte
// container. std::string orders char values as unsigned, which gives octet order for 0x80 and
// above too. The row must be a named one, as a null name cannot become a string.
std::string key_of(int index, const ASN1_OBJECT& row) {
  if (index == 0) return row.short_name;
  if (index == 1) return row.long_name;
  return std::string(reinterpret_cast<const char*>(row.data), static_cast<std::size_t>(row.length));
}

class Objects : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_hooks_installed);
    ERR_clear_queue();
  }
  void TearDown() override {
    stop_failing();
    OBJ_free_added();
    ERR_clear_queue();
  }
};

// ---------------------------------------------------------------------------------------
// The built-in table

TEST_F(Objects, TableHasItsRowsAndVacancies) {
  int named = 0;
  int with_contents = 0;
  std::vector<int> vacant;
  std::set<std::string> without_contents;
  for (int nid = 0; nid < OBJ_NUM_BUILTIN; ++nid) {
    const ASN1_OBJECT& row = kObjectTable[nid];
    // A null short name marks a vacancy. The stored NID cannot do so, because it is 0 both in
    // vacancies and in the genuine row 0.
    if (row.short_name == nullptr) {
      EXPECT_TRUE(row.long_name == nullptr && row.nid == 0 && row.length == 0 && row.data == nullptr &&
                  row.flags == 0)
          << nid;
      vacant.push_back(nid);
      continue;
    }
    ++named;
    EXPECT_EQ(row.nid, nid);
    EXPECT_NE(row.long_name, nullptr) << nid;
    EXPECT_EQ(row.flags, 0) << nid;
    if (row.length > 0) {
      ++with_contents;
      EXPECT_NE(dotted(contents_of(row)), "") << nid << " " << row.short_name;
    } else {
      EXPECT_EQ(row.data, nullptr) << nid;
      without_contents.insert(row.short_name);
    }
  }
  // Together with the 7 vacancies these 850 rows account for all 857 places. 804 of them have
  // contents, which leaves 46 that exist by name only.
  EXPECT_EQ(named, 850);
  EXPECT_EQ(with_contents, 804);
  EXPECT_EQ(vacant, (std::vector<int>{102, 118, 350, 511, 772, 774, 775}));
  for (const char* name :
       {"DES-EDE3", "MD5-SHA1", "HMAC", "RC4-40", "AES-128-CFB1", "CAMELLIA-256-CFB8", "RLE"}) {
    EXPECT_EQ(without_contents.count(name), 1u) << name;
  }
}

TEST_F(Objects, IndexesAreSortedWithSharedKeysInNidOrder) {
  struct Index {
    const unsigned short* nids;
    int count;
  };
  const Index indexes[] = {{kObjectsByShortName, OBJ_NUM_NAMED},
                           {kObjectsByLongName, OBJ_NUM_NAMED},
                           {kObjectsByContents, OBJ_NUM_WITH_CONTENTS}};
  for (int which = 0; which < 3; ++which) {
    SCOPED_TRACE(which);
    const Index& index = indexes[which];
    // Contents order by length before octets; the names by octets alone.
    auto order = [which](const ASN1_OBJECT& row) {
      std::string key = key_of(which, row);
      // For contents the pair starts with the length, so the single octet 0x7F sorts before 0x00
      // 0x00 0x00. For names the first member is a constant 0 and only the text decides.
      return std::make_pair(which == 2 ? key.size() : 0, key);
    };
    std::map<std::string, std::vector<int>> groups;
    std::set<int> seen;
    for (int i = 0; i < index.count; ++i) {
      const ASN1_OBJECT& row = kObjectTable[index.nids[i]];
      ASSERT_NE(row.short_name, nullptr);
      seen.insert(row.nid);
      groups[key_of(which, row)].push_back(row.nid);
      if (i == 0) continue;
      const ASN1_OBJECT& before = kObjectTable[index.nids[i - 1]];
      // Equal keys are allowed only with rising NIDs, which makes the order complete and leaves
      // exactly one valid arrangement of the index.
      EXPECT_TRUE(order(before) < order(row) || (order(before) == order(row) && before.nid < row.nid)) << i;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(index.count));
    std::vector<SharedKey> shared;
    // The map yields its groups in key order and each list in index order, so the shared keys can
    // be compared position by position. A group of one is an ordinary unique key.
    for (const auto& [key, nids] : groups) {
      if (nids.size() > 1) shared.push_back({which, key, nids, 0});
    }
    std::vector<SharedKey> expected;
    for (const SharedKey& s : kSharedKeys) {
      if (s.index == which) expected.push_back({which, s.key, s.nids, 0});
    }
    ASSERT_EQ(shared.size(), expected.size());
    for (std::size_t i = 0; i < shared.size(); ++i) {
      EXPECT_EQ(shared[i].key, expected[i].key);
      EXPECT_EQ(shared[i].nids, expected[i].nids);
    }
  }
}

TEST_F(Objects, EveryRowIsFoundByEachOfItsKeys) {
  // Decides whether a lookup result is right for a row. A shared key gives the one pinned NID, or
  // any member of its group when none is pinned: the octet 0x2B may yield 379 or 676. A unique key
  // has to lead back to the row itself.
  auto expected = [](int which, const ASN1_OBJECT& row, int found) {
    for (const SharedKey& s : kSharedKeys) {
      if (s.index != which || s.key != key_of(which, row)) continue;
      bool member = std::find(s.nids.begin(), s.nids.end(), found) != s.nids.end();
      return s.found != 0 ? found == s.found : member;
    }
    return found == row.nid;
  };
  for (int nid = 0; nid < OBJ_NUM_BUILTIN; ++nid) {
    const ASN1_OBJECT& row = kObjectTable[nid];
    if (row.short_name == nullptr) continue;
    SCOPED_TRACE(row.short_name);
    EXPECT_EQ(OBJ_nid2obj(nid), &row);
    EXPECT_EQ(OBJ_nid2sn(nid), row.short_name);
    EXPECT_EQ(OBJ_nid2ln(nid), row.long_name);
    EXPECT_TRUE(expected(0, row, OBJ_sn2nid(std::string(row.short_name).c_str())));
    EXPECT_TRUE(expected(1, row, OBJ_ln2nid(std::string(row.long_name).c_str())));
    // The probe carries NID 0 and therefore has to be searched for by contents. The same holds for
    // row 0 itself, whose own NID reads as unknown, which is why its search ends at 645, the
    // pinned row for the octet 0x00.
    Probe probe(contents_of(row));
    int by_contents = OBJ_obj2nid(&probe.object);
    EXPECT_TRUE(row.length == 0 ? by_contents == NID_UNDEF : expected(2, row, by_contents)) << by_contents;
    // A record that knows its NID is not searched for.
    EXPECT_EQ(OBJ_obj2nid(&row), nid == 0 ? 645 : nid);
  }
  // Rows without contents were searched for in vain above, and such a miss must not push an error.
  EXPECT_EQ(ERR_get_error(), 0u);
}

TEST_F(Objects, NamedRowsCarryTheirRegisteredIdentifiers) {
  struct Row {
    int nid;
    const char* short_name;
    const char* long_name;
    const char* identifier;  // null: no contents
  };
  const Row rows[] = {
      {0, "UNDEF", "undefined", "0.0"},  // the single octet 0x00
      {3, "MD2", "md2", "1.2.840.113549.2.2"},
      {4, "MD5", "md5", "1.2.840.113549.2.5"},
      {6, "rsaEncryption", "rsaEncryption", "1.2.840.113549.1.1.1"},
      {8, "RSA-MD5", "md5WithRSAEncryption", "1.2.840.113549.1.1.4"},
      {13, "CN", "commonName", "2.5.4.3"},
      {14, "C", "countryName", "2.5.4.6"},
      {15, "L", "localityName", "2.5.4.7"},
      {16, "ST", "stateOrProvinceName", "2.5.4.8"},
      {17, "O", "organizationName", "2.5.4.10"},
      {18, "OU", "organizationalUnitName", "2.5.4.11"},
      {28, "dhKeyAgreement", "dhKeyAgreement", "1.2.840.113549.1.3.1"},
      {44, "DES-EDE3-CBC", "des-ede3-cbc", "1.2.840.113549.3.7"},
      {48, "emailAddress", "emailAddress", "1.2.840.113549.1.9.1"},
      {64, "SHA1", "sha1", "1.3.14.3.2.26"},
      {65, "RSA-SHA1", "sha1WithRSAEncryption", "1.2.840.113549.1.1.5"},
      {71, "nsCertType", "Netscape Cert Type", "2.16.840.1.113730.1.1"},
      {82, "subjectKeyIdentifier", "X509v3 Subject Key Identifier", "2.5.29.14"},
      {83, "keyUsage", "X509v3 Key Usage", "2.5.29.15"},
      {85, "subjectAltName", "X509v3 Subject Alternative Name", "2.5.29.17"},
      {87, "basicConstraints", "X509v3 Basic Constraints", "2.5.29.19"},
      {89, "certificatePolicies", "X509v3 Certificate Policies", "2.5.29.32"},
      {90, "authorityKeyIdentifier", "X509v3 Authority Key Identifier", "2.5.29.35"},
      {99, "GN", "givenName", "2.5.4.42"},
      {100, "SN", "surname", "2.5.4.4"},
      {105, "serialNumber", "serialNumber", "2.5.4.5"},
      {113, "DSA-SHA1", "dsaWithSHA1", "1.2.840.10040.4.3"},
      {114, "MD5-SHA1", "md5-sha1", nullptr},
      {116, "DSA", "dsaEncryption", "1.2.840.10040.4.1"},
      {126, "extendedKeyUsage", "X509v3 Extended Key Usage", "2.5.29.37"},
      {129, "serverAuth", "TLS Web Server Authentication", "1.3.6.1.5.5.7.3.1"},
      {130, "clientAuth", "TLS Web Client Authentication", "1.3.6.1.5.5.7.3.2"},
      {131, "codeSigning", "Code Signing", "1.3.6.1.5.5.7.3.3"},
      {132, "emailProtection", "E-mail Protection", "1.3.6.1.5.5.7.3.4"},
      {133, "timeStamping", "Time Stamping", "1.3.6.1.5.5.7.3.8"},
      {137, "msSGC", "Microsoft Server Gated Crypto", "1.3.6.1.4.1.311.10.3.3"},
      {139, "nsSGC", "Netscape Server Gated Crypto", "2.16.840.1.113730.4.1"},
      {180, "OCSPSigning", "OCSP Signing", "1.3.6.1.5.5.7.3.9"},
      {391, "DC", "domainComponent", "0.9.2342.19200300.100.1.25"},
      {401, "policyConstraints", "X509v3 Policy Constraints", "2.5.29.36"},
      {408, "id-ecPublicKey", "id-ecPublicKey", "1.2.840.10045.2.1"},
      {416, "ecdsa-with-SHA1", "ecdsa-with-SHA1", "1.2.840.10045.4.1"},
      {663, "proxyCertInfo", "Proxy Certificate Information", "1.3.6.1.5.5.7.1.14"},
      {664, "id-ppl-anyLanguage", "Any language", "1.3.6.1.5.5.7.21.0"},
      {665, "id-ppl-inheritAll", "Inherit all", "1.3.6.1.5.5.7.21.1"},
      {666, "nameConstraints", "X509v3 Name Constraints", "2.5.29.30"},
      {672, "SHA256", "sha256", "2.16.840.1.101.3.4.2.1"},
      {746, "anyPolicy", "X509v3 Any Policy", "2.5.29.32.0"},
      {747, "policyMappings", "X509v3 Policy Mappings", "2.5.29.33"},
      {748, "inhibitAnyPolicy", "X509v3 Inhibit Any Policy", "2.5.29.54"},
      // Rows of other families, against their public registrations.
      {419, "AES-128-CBC", "aes-128-cbc", "2.16.840.1.101.3.4.1.2"},
      {415, "prime256v1", "prime256v1", "1.2.840.10045.3.1.7"},
      {715, "secp384r1", "secp384r1", "1.3.132.0.34"},
      {721, "sect163k1", "sect163k1", "1.3.132.0.1"},
      {675, "SHA224", "sha224", "2.16.840.1.101.3.4.2.4"},
      {642, "set-brand-Novus", "set-brand-Novus", "2.23.42.8.6011"},
      {804, "whirlpool", "whirlpool", "1.0.10118.3.0.55"},
      {33, "DES-EDE3", "des-ede3", nullptr},
      {855, "HMAC", "hmac", nullptr},
  };
  for (const Row& expected : rows) {
    SCOPED_TRACE(expected.short_name);
    const ASN1_OBJECT* row = OBJ_nid2obj(expected.nid);
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row->short_name, expected.short_name);
    EXPECT_STREQ(row->long_name, expected.long_name);
    // dotted gives the empty string both for missing and for malformed contents, so a null
    // identifier is matched by an empty text. For rows with an identifier, malformed contents fail
    // the comparison.
    EXPECT_EQ(dotted(contents_of(*row)), expected.identifier != nullptr ? expected.identifier : "");
  }
}

TEST_F(Objects, NidConstantsNameTheirRows) {
  const std::pair<int, int> cases[] = {
      {NID_UNDEF, 0},
      {NID_undef, 0},
      {NID_MD5, 4},
      {NID_md5, 4},
      {NID_SHA1, 64},
      {NID_RSA_SHA1, 65},
      {NID_DES_EDE3_CBC, 44},
      {NID_AES_256_CBC, 427},
      {NID_CN, 13},
      {NID_commonName, 13},
      {NID_id_ecPublicKey, 408},
      {NID_dsa_with_SHA256, 803},
      {NID_HMAC, 855},
      {NID_LocalKeySet, 856},
  };
  for (const auto& [constant, nid] : cases) EXPECT_EQ(constant, nid);
}

// ---------------------------------------------------------------------------------------
// Lookups at the edges

TEST_F(Objects, UnknownNidsAreReportedOnlyWhereTheTableHasAPlaceForThem) {
  EXPECT_EQ(OBJ_nid2obj(0), &kObjectTable[0]);
  EXPECT_STREQ(OBJ_nid2sn(0), "UNDEF");
  EXPECT_EQ(ERR_get_error(), 0u);

  struct Case {
    int nid;
    // Used only as a yes or no. Each of the three lookups reports under its own function code,
    // spelled out in its check.
    int function;  // 0: none, and no error
  };
  // 102 and 775 are vacancies inside the table and raise an error. 857 is the first number past
  // its end, and with no objects added it gives null in silence, like the negative and the very
  // large one.
  const Case cases[] = {{102, OBJ_F_OBJ_NID2OBJ}, {775, OBJ_F_OBJ_NID2OBJ}, {857, 0}, {-1, 0}, {100000, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nid);
    EXPECT_EQ(OBJ_nid2obj(c.nid), nullptr);
    EXPECT_EQ(sole_error(),
              c.function != 0 ? ERR_MAKE_CODE(ERR_LIB_OBJ, OBJ_F_OBJ_NID2OBJ, OBJ_R_UNKNOWN_NID) : 0u);
    EXPECT_EQ(OBJ_nid2sn(c.nid), nullptr);
    EXPECT_EQ(sole_error(),
              c.function != 0 ? ERR_MAKE_CODE(ERR_LIB_OBJ, OBJ_F_OBJ_NID2SN, OBJ_R_UNKNOWN_NID) : 0u);
    EXPECT_EQ(OBJ_nid2ln(c.nid), nullptr);
    EXPECT_EQ(sole_error(),
              c.function != 0 ? ERR_MAKE_CODE(ERR_LIB_OBJ, OBJ_F_OBJ_NID2LN, OBJ_R_UNKNOWN_NID) : 0u);
  }

  ERR_register_all_strings();
  unsigned long code = ERR_MAKE_CODE(ERR_LIB_OBJ, OBJ_F_OBJ_NID2OBJ, OBJ_R_UNKNOWN_NID);
  EXPECT_STREQ(ERR_function_text(code), "OBJ_nid2obj");
  EXPECT_STREQ(ERR_reason_text(code), "unknown nid");
}

TEST_F(Objects, NamesAndContentsMatchExactly) {
  EXPECT_EQ(OBJ_sn2nid("CN"), 13);
  EXPECT_EQ(OBJ_sn2nid("cn"), 0);
  EXPECT_EQ(OBJ_sn2nid("commonName"), 0);
  EXPECT_EQ(OBJ_ln2nid("commonName"), 13);
  EXPECT_EQ(OBJ_ln2nid("CN"), 0);
  EXPECT_EQ(OBJ_sn2nid(""), 0);
  EXPECT_EQ(OBJ_sn2nid(nullptr), 0);
  EXPECT_EQ(OBJ_ln2nid(nullptr), 0);

  // Two octets of the commonName contents are a row of their own, 12, while the same three with an
  // extra zero match nothing. So neither a prefix nor an extension counts as a match.
  const std::pair<Bytes, int> contents[] = {
      {{0x55, 0x04, 0x03}, 13},      {{0x00}, 645},           {{0x55, 0x04}, 12},
      {{0x55, 0x04, 0x03, 0x00}, 0}, {{0x55, 0x04, 0x02}, 0}, {{}, 0},
  };
  for (const auto& [bytes, nid] : contents) {
    Probe probe(bytes);
    EXPECT_EQ(OBJ_obj2nid(&probe.object), nid);
  }
  EXPECT_EQ(OBJ_obj2nid(nullptr), 0);
  EXPECT_EQ(ERR_get_error(), 0u);
}

TEST_F(Objects, CompareTakesLengthsBeforeOctets) {
  struct Case {
    Bytes a, b;
    int sign;
    // 0 stands for equal lengths, where only the sign is checked. Otherwise the result is the
    // length of a minus that of b: 1 - 3 = -2 and 4 - 1 = 3, whatever the octets are.
    int difference;  // when the lengths differ
  };
  const Case cases[] = {
      {{0x55, 0x04, 0x03}, {0x55, 0x04, 0x03}, 0, 0},
      {{0x55, 0x04, 0x03}, {0x55, 0x04, 0x06}, -1, 0},
      {{0x7F}, {0x00, 0x00, 0x00}, -1, -2},
      {{0x00, 0x00, 0x00, 0x00}, {0xFF}, 1, 3},
      {{}, {}, 0, 0},
  };
  for (const Case& c : cases) {
    Probe a(c.a), b(c.b);
    int result = OBJ_cmp(&a.object, &b.object);
    EXPECT_EQ((result > 0) - (result < 0), c.sign);
    if (c.difference != 0) {
      EXPECT_EQ(result, c.difference);
    }
  }
}

TEST_F(Objects, SortedFindHonoursItsFlags) {
  // The run of threes at indexes 1 to 3 separates the flags. Halving six elements probes index 3
  // first, so a plain search for 3 stops there, while the first-equal flag moves back to 1. For 0
  // the probes are 3, 1 and 0, and for 9 they are 3 and 5, which gives the last-probed results.
  const int values[] = {1, 3, 3, 3, 5, 7};
  auto compare = [](const void* key, const void* element) {
    int a = *static_cast<const int*>(key);
    int b = *static_cast<const int*>(element);
    return (a > b) - (a < b);
  };
  struct Case {
    int key;
    int count;
    int flags;
    int found;  // index, or -1 for none
  };
  const Case cases[] = {
      {3, 6, 0, 3},
      {3, 6, OBJ_FIND_FIRST_EQUAL, 1},
      {1, 6, OBJ_FIND_FIRST_EQUAL, 0},
      {7, 6, 0, 5},
      {4, 6, 0, -1},
      // The probes for 4 go to 3, 5 and 4; the last one is given back.
      {4, 6, OBJ_FIND_LAST_PROBED, 4},
      {0, 6, OBJ_FIND_LAST_PROBED, 0},
      {9, 6, OBJ_FIND_LAST_PROBED | OBJ_FIND_FIRST_EQUAL, 5},
      {3, 0, OBJ_FIND_LAST_PROBED, -1},
      {3, -1, 0, -1},
      {1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << c.count << " " << c.flags);
    const void* found = OBJ_sorted_find(&c.key, values, c.count, sizeof values[0], compare, c.flags);
    EXPECT_EQ(found, c.found < 0 ? nullptr : &values[c.found]);
  }
}

// ---------------------------------------------------------------------------------------
// Records

TEST_F(Objects, RecordsAreSharedOrCopiedByTheirOwnership) {
  ASN1_OBJECT* fresh = ASN1_OBJECT_new();
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->short_name == nullptr && fresh->long_name == nullptr && fresh->nid == 0 &&
              fresh->length == 0 && fresh->data == nullptr);
  EXPECT_EQ(fresh->flags, OBJ_FLAG_OWNED);
  ASN1_OBJECT_free(fresh);

  const ASN1_OBJECT* common_name = OBJ_nid2obj(NID_CN);
  // A record that owns nothing is shared instead of copied, so the result is the same pointer and
  // freeing it does nothing.
  EXPECT_EQ(OBJ_dup(common_name), common_name);
  ASN1_OBJECT_free(common_name);  // a built-in row has nothing to free
  EXPECT_STREQ(common_name->short_name, "CN");

  const unsigned char bytes[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37};
  ASN1_OBJECT on_stack = {
      .short_name = "stack", .long_name = nullptr, .nid = 0, .length = 7, .data = bytes, .flags = 0};
  // Sharing depends on the flags and not on where the record lives. The caller gets its own
  // pointer back, so the result is valid only as long as the original.
  EXPECT_EQ(OBJ_dup(&on_stack), &on_stack);

  ASN1_OBJECT* parts = ASN1_OBJECT_from_parts(900, bytes, 7, "kvParts", "kestrav parts");
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(parts->flags, OBJ_FLAG_OWNED_ALL);
  EXPECT_NE(parts->data, bytes);
  parts->flags |= 0x02;  // a bit the copy must keep
  const ASN1_OBJECT* copy = OBJ_dup(parts);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, parts);
  // Names and contents are duplicated along with the record, so the two can be freed separately
  // and in either order.
  EXPECT_NE(copy->short_name, parts->short_name);
  EXPECT_NE(copy->data, parts->data);
  EXPECT_EQ(copy->flags, OBJ_FLAG_OWNED_ALL | 0x02);
  EXPECT_EQ(copy->nid, 900);
  EXPECT_STREQ(copy->short_name, "kvParts");
  EXPECT_STREQ(copy->long_name, "kestrav parts");
  EXPECT_EQ(OBJ_cmp(copy, &on_stack), 0);
  ASN1_OBJECT_free(parts);
  ASN1_OBJECT_free(copy);

  // Owning only its contents, a record keeps itself but loses them.
  ASN1_OBJECT* data_only = ASN1_OBJECT_from_parts(0, bytes, 7, nullptr, nullptr);
  ASSERT_NE(data_only, nullptr);
  // The structure is copied, so both now point at one buffer. Marking the copy as owner of the
  // data alone and returning just the heap structure with CRYPTO_free leaves exactly one owner.
  // ASN1_OBJECT_free then releases the buffer, but not the structure, which is on the stack.
  ASN1_OBJECT holder = *data_only;
  holder.flags = OBJ_FLAG_OWNED_DATA;
  CRYPTO_free(data_only);
  ASN1_OBJECT_free(&holder);
  EXPECT_TRUE(holder.data == nullptr && holder.length == 0);

  EXPECT_EQ(OBJ_dup(nullptr), nullptr);
  EXPECT_EQ(sole_error(), ERR_MAKE_CODE(ERR_LIB_OBJ, OBJ_F_OBJ_DUP, ERR_R_PASSED_NULL_PARAMETER));
  ASN1_OBJECT_free(nullptr);
}

TEST_F(Objects, FailedCopiesPushTheirCause) {
  ASN1_OBJECT* source =
      ASN1_OBJECT_from_parts(901, reinterpret_cast<const unsigned char*>("\x2B\x06"), 2, "a", "b");
  ASSERT_NE(source, nullptr);
  struct Case {
    int allowed;
    std::vector<unsigned long> errors;
  };
  // A full copy takes four allocations: the record, then three for its contents and two names. The
  // first happens inside ASN1_OBJECT_new, which pushes its own error before OBJ_dup adds the one
  // naming the ASN1 library. The later three fail in OBJ_dup itself and leave a single error.
  const Case cases[] = {
      {0,
       {ERR_MAKE_CODE(ERR_LIB_ASN1, ASN1_F_ASN1_OBJECT_NEW, ERR_R_MALLOC_FAILURE),
        ERR_MAKE_CODE(ERR_LIB_OBJ, OBJ_F_OBJ_DUP, ERR_R_ASN1_LIB)}},
      {1, {ERR_MAKE_CODE(ERR_LIB_OBJ, OBJ_F_OBJ_DUP, ERR_R_MALLOC_FAILURE)}},
      {2, {ERR_MAKE_CODE(ERR_LIB_OBJ, OBJ_F_OBJ_DUP, ERR_R_MALLOC_FAILURE)}},
      {3, {ERR_MAKE_CODE(ERR_LIB_OBJ, OBJ_F_OBJ_DUP, ERR_R_MALLOC_FAILURE)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.allowed);
    fail_after(c.allowed);
    EXPECT_EQ(OBJ_dup(source), nullptr);
    stop_failing();
    EXPECT_EQ(testing_support::drain_error_codes(), c.errors);
  }
  fail_after(4);
  const ASN1_OBJECT* copy = OBJ_dup(source);
  stop_failing();
  EXPECT_NE(copy, nullptr);
  ASN1_OBJECT_free(copy);
  ASN1_OBJECT_free(source);
}

// ---------------------------------------------------------------------------------------
// Added objects

struct Made {
  int nid;
  Bytes contents;
  ASN1_OBJECT* record;
};

// Reserves a NID first, so that the record can carry it. The record gets its own copy of the
// octets, which is why the vector can be moved into the result afterwards. The octets are kept
// there for probing by contents.
Made make(const char* short_name, const char* long_name, Bytes contents) {
  int nid = OBJ_reserve_nids(1);
  ASN1_OBJECT* record =
      ASN1_OBJECT_from_parts(nid, contents.data(), static_cast<int>(contents.size()), short_name, long_name);
  return {nid, std::move(contents), record};
}

TEST_F(Objects, AddedObjectsAreFoundByEveryKeyAndShadowBuiltIns) {
  Made made = make("kvTest", "kestrav test object", {0x2B, 0x06, 0x01, 0x04, 0x01, 0x86, 0x8D, 0x1F, 0x01});
  ASSERT_NE(made.record, nullptr);
  ASSERT_GE(made.nid, OBJ_NUM_BUILTIN);
  ASSERT_EQ(OBJ_add_object(made.record), made.nid);
  ASN1_OBJECT_free(made.record);  // the table keeps a copy of its own

  const ASN1_OBJECT* stored = OBJ_nid2obj(made.nid);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->flags, 0);
  EXPECT_STREQ(OBJ_nid2sn(made.nid), "kvTest");
  EXPECT_STREQ(OBJ_nid2ln(made.nid), "kestrav test object");
  EXPECT_EQ(OBJ_sn2nid("kvTest"), made.nid);
  EXPECT_EQ(OBJ_ln2nid("kestrav test object"), made.nid);
  Probe probe(made.contents);
  EXPECT_EQ(OBJ_obj2nid(&probe.object), made.nid);
  ASN1_OBJECT_free(stored);  // a holder's free leaves the stored record alone
  EXPECT_STREQ(OBJ_nid2sn(made.nid), "kvTest");

  // The built-in rows are still found, and an unknown run-time NID now raises an error.
  EXPECT_EQ(OBJ_sn2nid("CN"), 13);
  Probe common_name({0x55, 0x04, 0x03});
  EXPECT_EQ(OBJ_obj2nid(&common_name.object), 13);
  EXPECT_EQ(ERR_get_error(), 0u);
  EXPECT_EQ(OBJ_nid2obj(made.nid + 1000), nullptr);
  EXPECT_EQ(sole_error(), ERR_MAKE_CODE(ERR_LIB_OBJ, OBJ_F_OBJ_NID2OBJ, OBJ_R_UNKNOWN_NID));

  // Added names are consulted first.
  Made shadow = make("CN", "kestrav shadow", {0x2B, 0x06, 0x01, 0x04, 0x01, 0x86, 0x8D, 0x1F, 0x02});
  ASSERT_EQ(OBJ_add_object(shadow.record), shadow.nid);
  ASN1_OBJECT_free(shadow.record);
  EXPECT_EQ(OBJ_sn2nid("CN"), shadow.nid);
  EXPECT_EQ(OBJ_nid2obj(13), &kObjectTable[13]);

  OBJ_free_added();
  EXPECT_EQ(OBJ_sn2nid("CN"), 13);
  EXPECT_EQ(OBJ_sn2nid("kvTest"), 0);
  EXPECT_EQ(OBJ_obj2nid(&probe.object), 0);
  // The NID lies outside the built-in table and no added objects exist any more, so this miss
  // raises no error, unlike the one above.
  EXPECT_EQ(OBJ_nid2obj(made.nid), nullptr);
  EXPECT_EQ(ERR_get_error(), 0u);
  OBJ_free_added();
}

TEST_F(Objects, AnEqualKeyMovesToTheNewerObject) {
  Made first = make("kvFirst", "kestrav first", {0x2B, 0x06, 0x01, 0x04, 0x01, 0x86, 0x8D, 0x1F, 0x03});
  // Only the short name is shared. Long name, contents and NID differ, so the first object keeps
  // those three keys after losing the fourth.
  Made second = make("kvFirst", "kestrav second", {0x2B, 0x06, 0x01, 0x04, 0x01, 0x86, 0x8D, 0x1F, 0x04});
  ASSERT_EQ(OBJ_add_object(first.record), first.nid);
  ASSERT_EQ(OBJ_add_object(second.record), second.nid);
  EXPECT_EQ(OBJ_sn2nid("kvFirst"), second.nid);
  EXPECT_EQ(OBJ_ln2nid("kestrav first"), first.nid);
  EXPECT_STREQ(OBJ_nid2ln(first.nid), "kestrav first");
  Probe probe(first.contents);
  EXPECT_EQ(OBJ_obj2nid(&probe.object), first.nid);

  // A record without its own ownership is stored as it is, and never freed by the table.
  static const unsigned char kStaticContents[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x86, 0x8D, 0x1F, 0x05};
  static const ASN1_OBJECT kStatic = {.short_name = "kvStatic",
                                      .long_name = "kestrav static",
                                      .nid = 2000,
                                      .length = 9,
                                      .data = kStaticContents,
                                      .flags = 0};
  ASSERT_EQ(OBJ_add_object(&kStatic), 2000);
  EXPECT_EQ(OBJ_nid2obj(2000), &kStatic);
  EXPECT_EQ(OBJ_sn2nid("kvStatic"), 2000);

  // The replaced entry's object lives on until the table goes, and is freed exactly once
  // (the sanitizer build checks both).
  OBJ_free_added();
  EXPECT_STREQ(kStatic.short_name, "kvStatic");
  ASN1_OBJECT_free(first.record);
  ASN1_OBJECT_free(second.record);

  EXPECT_EQ(OBJ_add_object(nullptr), 0);
  EXPECT_EQ(sole_error(), ERR_MAKE_CODE(ERR_LIB_OBJ, OBJ_F_OBJ_ADD_OBJECT, ERR_R_PASSED_NULL_PARAMETER));
}

TEST_F(Objects, FailedAdditionsChangeNothing) {
  Made old = make("kvOld", "kestrav old", {0x2B, 0x06, 0x01, 0x04, 0x01, 0x86, 0x8D, 0x1F, 0x06});
  Made next = make("kvOld", "kestrav next", {0x2B, 0x06, 0x01, 0x04, 0x01, 0x86, 0x8D, 0x1F, 0x07});
  // First into an empty process (the table is made), then over an object that shares a
  // key with it: each allowance fails one step later, until the addition goes through.
  for (Made* added : {&old, &next}) {
    for (int allowed = 0;; ++allowed) {
      SCOPED_TRACE(testing::Message() << added->record->long_name << " " << allowed);
      ASSERT_LT(allowed, 40);
      fail_after(allowed);
      int nid = OBJ_add_object(added->record);
      stop_failing();
      if (nid != 0) {
        EXPECT_EQ(nid, added->nid);
        EXPECT_EQ(ERR_get_error(), 0u);
        break;
      }
      EXPECT_EQ(ERR_GET_REASON(ERR_peek_newest_error()), ERR_R_MALLOC_FAILURE);
      EXPECT_EQ(ERR_GET_FUNC(ERR_peek_newest_error()), OBJ_F_OBJ_ADD_OBJECT);
      ERR_clear_queue();
      // The lookup may push an unknown-NID error once the table of added objects exists, so the
      // queue is emptied again before the next attempt.
      EXPECT_EQ(OBJ_nid2sn(added->nid), nullptr);
      ERR_clear_queue();
      // While the first object fails, the name is unknown. While the second fails, it must still
      // lead to the first, so a half-done replacement would show here.
      EXPECT_EQ(OBJ_sn2nid("kvOld"), added == &old ? 0 : old.nid);
      EXPECT_EQ(OBJ_ln2nid("kestrav next"), 0);
    }
  }
  EXPECT_EQ(OBJ_sn2nid("kvOld"), next.nid);
  EXPECT_EQ(OBJ_ln2nid("kestrav old"), old.nid);
  ASN1_OBJECT_free(old.record);
  ASN1_OBJECT_free(next.record);
}

TEST_F(Objects, ReservedNidsComeInFreshBlocks) {
  int first = OBJ_reserve_nids(3);
  EXPECT_GE(first, OBJ_NUM_BUILTIN);
  // Asking for none reports the next free number without taking it, so the following request gets
  // the same one.
  EXPECT_EQ(OBJ_reserve_nids(0), first + 3);
  EXPECT_EQ(OBJ_reserve_nids(1), first + 3);
  EXPECT_EQ(OBJ_reserve_nids(-5), 0);
  // The largest int added to the counter would overflow, so the request is refused with 0. Neither
  // refusal moves the counter: after three and one NIDs the next is first + 4.
  EXPECT_EQ(OBJ_reserve_nids(0x7FFFFFFF), 0);
  EXPECT_EQ(OBJ_reserve_nids(1), first + 4);
}

}  // namespace
