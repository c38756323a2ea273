// Known answers: the Wycheproof DSA cases with a 1024-bit p and a 160-bit q over SHA-1,
// and the NIST CAVS FIPS 186-3 verification responses for L = 1024, N = 160.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "../pk_support.h"
#include "support/json.h"

namespace {

using namespace pk_testing;
using testing_support::JsonValue;

// The file's own label picks the check: a valid case must return 1 and leave no error, an invalid
// one must return something else and leave at least one. The counts at the end catch cases that
// were skipped.
TEST(DsaWycheproof, TheSha1GroupsWithA160BitQ) {
  const JsonValue file = testing_support::read_json_file("dsa/dsa_v0_test.json");
  ASSERT_TRUE(file.is(JsonValue::Kind::kObject));
  int groups = 0, valid = 0, invalid = 0, acceptable = 0;
  for (const JsonValue& group : file["testGroups"].items()) {
    const JsonValue& key = group["key"];
    // keySize is the size of p alone, so q's 160 bits are asserted below instead of filtered for.
    if (group["sha"].text() != "SHA-1" || key["keySize"].integer() != 1024) continue;
    ++groups;
    DsaPtr dsa = dsa_key(key["p"].text(), key["q"].text(), key["g"].text(), key["y"].text());
    ASSERT_EQ(BN_num_bits(dsa->q), 160);
    for (const JsonValue& test : group["tests"].items()) {
      const int id = static_cast<int>(test["tcId"].integer());
      SCOPED_TRACE(::testing::Message() << "tcId " << id << ": " << test["comment"].text());
      // The signature stays raw DER, so that broken encodings reach DSA_verify itself.
      const Bytes sig = bytes_of(test["sig"].text());
      const Bytes dgst = digest(EVP_sha1(), bytes_of(test["msg"].text()));
      // Building the key and the digest may touch the queue; cleared here, it shows only what
      // DSA_verify leaves.
      ERR_clear_queue();
      const int result = DSA_verify(0, dgst.data(), static_cast<int>(dgst.size()), sig.data(),
                                    static_cast<int>(sig.size()), dsa.get());
      const std::string& expected = test["result"].text();
      if (expected == "valid") {
        ++valid;
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(drain_errors().empty());
      } else if (expected == "invalid") {
        ++invalid;
        // Not pinned to one value, since a bad encoding gives -1 and a well-formed signature that
        // does not match gives 0.
        EXPECT_NE(result, 1);
        EXPECT_FALSE(drain_errors().empty()) << "a refusal without an error";
      } else {
        // The one acceptable case writes r without the leading zero octet, so its INTEGER
        // reads as negative: not DER, and refused as an encoding.
        ++acceptable;
        ASSERT_EQ(test["flags"].items().size(), 1u);
        EXPECT_EQ(test["flags"].items()[0].text(), "NoLeadingZero");
        // With r's top bit set, DER needs 21 octets, 00 and then the 20 of the value. Written in
        // 20, the number reads as negative.
        EXPECT_EQ(result, -1);
        EXPECT_EQ(last_error(), err(ERR_LIB_DSA, DSA_F_DSA_VERIFY, ERR_R_ASN1_LIB));
      }
    }
  }
  // These totals pin the data file and the filter together; a new edition of the file may need new
  // numbers.
  EXPECT_EQ(groups, 3);
  EXPECT_EQ(valid, 11);
  EXPECT_EQ(invalid, 290);
  EXPECT_EQ(acceptable, 1);
}

// One group of the response file: its domain parameters and digest, and its vectors.
struct CavsVector {
  // Line of the vector's Msg, shown in failure traces.
  int line;
  // Values as text under the names the file gives them. The test reads them with at(), which
  // throws if one is absent.
  std::map<std::string, std::string> fields;
};
struct CavsGroup {
  // The whole bracketed line, brackets included; the test takes the sizes and the digest's name
  // from it.
  std::string header;
  std::map<std::string, std::string> domain;
  std::vector<CavsVector> vectors;
};

// Reads line by line, with the last group and its last vector as the only state: a bracketed line
// opens a group, Msg opens a vector, and other names fill whichever is open. A repeated name
// overwrites the earlier value.
std::vector<CavsGroup> read_cavs(const std::string& path) {
  std::ifstream in(path);
  // gtest's ASSERT macros need a void function, so a file that does not open is only noted here.
  // The result is then empty and the count of groups fails as well.
  EXPECT_TRUE(in.good()) << path;
  std::vector<CavsGroup> groups;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    line = testing_support::trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      groups.push_back({line, {}, {}});
      continue;
    }
    // The separator has three characters: in "P = 1F" it is found at 1 and the value starts at 4.
    // Lines without it, or ahead of the first group, are passed over.
    const auto eq = line.find(" = ");
    if (eq == std::string::npos || groups.empty()) continue;
    const std::string name = line.substr(0, eq), value = line.substr(eq + 3);
    CavsGroup& group = groups.back();
    if (name == "P" || name == "Q" || name == "G") {
      group.domain[name] = value;
    } else {
      // Msg has to come first among a vector's fields, as anything before a group's first Msg is
      // dropped.
      if (name == "Msg") group.vectors.push_back({number, {}});
      if (!group.vectors.empty()) group.vectors.back().fields[name] = value;
    }
  }
  return groups;
}

TEST(DsaCavs, VerificationResponsesForL1024N160) {
  const std::map<std::string, const EVP_MD*> digests = {
      {"SHA-1", EVP_sha1()},     {"SHA-224", EVP_sha224()}, {"SHA-256", EVP_sha256()},
      {"SHA-384", EVP_sha384()}, {"SHA-512", EVP_sha512()},
  };
  seed_pool();
  int groups = 0, passed = 0, failed = 0;
  for (const CavsGroup& group : read_cavs(testing_support::test_data_path("dsa/FIPS_186_3_SigVer.rsp"))) {
    if (group.header.find("L=1024, N=160") == std::string::npos) continue;
    const std::string name = group.header.substr(group.header.rfind(", ") + 2, std::string::npos);
    // For a header ending in ", SHA-1]" name is "SHA-1]", and the last character is cut off here.
    // An unknown digest throws instead of being skipped.
    const EVP_MD* md = digests.at(name.substr(0, name.size() - 1));
    ++groups;
    SCOPED_TRACE(group.header);
    for (const CavsVector& v : group.vectors) {
      SCOPED_TRACE(::testing::Message() << "line " << v.line);
      DsaPtr dsa =
          dsa_key(group.domain.at("P"), group.domain.at("Q"), group.domain.at("G"), v.fields.at("Y"));
      SigPtr sig(DSA_SIG_new());
      sig->r = hex_number(v.fields.at("R"));
      sig->s = hex_number(v.fields.at("S"));
      Bytes dgst = digest(md, bytes_of(v.fields.at("Msg")));
      ERR_clear_queue();
      // SHA-1 gives exactly 20 bytes and goes straight on; the other four give 28 to 64 and must
      // first be refused.
      if (dgst.size() > 20) {
        // A digest longer than q is refused whole; the caller takes its leftmost 160 bits,
        // as the standard does.
        EXPECT_EQ(DSA_do_verify(dgst.data(), static_cast<int>(dgst.size()), sig.get(), dsa.get()), -1);
        EXPECT_EQ(last_error(), err(ERR_LIB_DSA, DSA_F_DSA_DO_VERIFY, DSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE));
        dgst.resize(20);
      }
      const int result = DSA_do_verify(dgst.data(), static_cast<int>(dgst.size()), sig.get(), dsa.get());
      // The first letter alone decides; the rest of the text is printed when a refusal is missed.
      if (v.fields.at("Result")[0] == 'P') {
        ++passed;
        EXPECT_EQ(result, 1);
      } else {
        ++failed;
        EXPECT_EQ(result, 0) << v.fields.at("Result");
        // A plain mismatch returns 0 and still leaves an entry on the queue.
        EXPECT_EQ(last_error(), err(ERR_LIB_DSA, DSA_F_DSA_DO_VERIFY, ERR_R_BN_LIB));
      }
      // The signature with its own key's private value signs again and verifies.
      if (v.fields.count("X") != 0 && md == EVP_sha1() && result == 1) {
        // The key was built from public values only, so it can sign from here on.
        dsa->priv_key = hex_number(v.fields.at("X"));
        // The largest DER signature for a 160-bit q: two INTEGERs of 2 + 21 octets and a 2-octet
        // header make 48.
        unsigned char out[48];
        unsigned int length = 0;
        ASSERT_EQ(DSA_sign(0, dgst.data(), 20, out, &length, dsa.get()), 1);
        EXPECT_EQ(DSA_verify(0, dgst.data(), 20, out, static_cast<int>(length), dsa.get()), 1);
      }
    }
  }
  EXPECT_EQ(groups, 5);
  EXPECT_EQ(passed + failed, 75);
  // Keeps the test from passing with only one kind of result seen.
  EXPECT_GT(passed, 0);
  EXPECT_GT(failed, 0);
}

}  // namespace
