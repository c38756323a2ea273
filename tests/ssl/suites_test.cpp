// The suite tables and the rule language: every rule string of the table in
// $KESTRAV_TEST_DATA/ssl/cipher_rules.txt on its method, the tables' invariants against
// the ciphers and digests the registry finds, the wire codes, and the context-side rule
// setter that refuses an empty selection.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "crypto/err/err.h"
#include "ssl/suites.h"
#include "suites_support.h"
#include "support/errors.h"
#include "support/vector_file.h"

namespace {

using namespace suites_testing;
using testing_support::drain_errors;
using testing_support::QueuedError;

// Fixture for the suite tests. The registration runs once for the whole group, because the lookups
// by suite find only what has been registered and loaded into the slots; the error queue is
// emptied after each test, so that errors one test leaves behind can't upset another's exact error
// counts.
class Suites : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(load_suite_algorithms()); }
  void TearDown() override { drain_errors(); }
};

// Gives a field's decoded bytes when parse_value accepts it, and otherwise the text as it stands
// in the file. An empty value comes back empty without being parsed, which is how the caller tells
// a block with no error from one that expects a failure.
std::string text_value(const testing_support::VectorBlock& block, const char* field) {
  testing_support::Bytes bytes;
  const std::string value = testing_support::field_of(block, field);
  if (value.empty() || !testing_support::parse_value(value, &bytes)) return value;
  return {bytes.begin(), bytes.end()};
}

// Turns the error text of a block into the reason code to compare with. An unlisted text records a
// failure and still returns a value, so a new kind of error in the data file needs a line here.
int reason_named(const std::string& text) {
  if (text == "invalid command") return SSL_R_INVALID_COMMAND;
  if (text == "malloc failure") return ERR_R_MALLOC_FAILURE;
  ADD_FAILURE() << "unknown reason text " << text;
  return -1;
}

// Each block names a method and a rule string, and gives either the error or the resulting suite
// names. The trace carries the block's position and rules, since all blocks run through the same
// assertions.
TEST_F(Suites, RuleStringsGiveTheirLists) {
  const auto blocks = testing_support::read_vector_file("ssl/cipher_rules.txt");
  // Without a lower bound on the count, a file that was cut short or read as empty would let the
  // loop pass having tested little or nothing.
  ASSERT_GT(blocks.size(), 100u);
  for (const auto& block : blocks) {
    const std::string rules = text_value(block, "rules");
    SCOPED_TRACE(block.where + ": \"" + rules + "\"");
    const Method* method = method_named(testing_support::field_of(block, "method"));
    ASSERT_NE(method, nullptr);
    const std::string error = text_value(block, "error");
    // Both outputs start as null for every block, so the null check on the error path shows that a
    // failed build stored no list.
    SSL_CIPHER_STACK* list = nullptr;
    SSL_CIPHER_STACK* by_id = nullptr;
    SSL_CIPHER_STACK* made =
        ssl_create_cipher_list(method->num_ciphers, method->get_cipher, &list, &by_id, rules.c_str());
    // Drained before any assertion can leave the loop body, and for good and bad blocks alike, so
    // the errors seen belong to this block alone.
    const auto errors = drain_errors();
    if (!error.empty()) {
      EXPECT_EQ(made, nullptr);
      EXPECT_EQ(list, nullptr);
      ASSERT_EQ(errors.size(), 1u);
      EXPECT_EQ(errors[0],
                (QueuedError{ERR_LIB_SSL, SSL_F_SSL_CIPHER_PROCESS_RULESTR, reason_named(error), ""}));
      // A failed build made no list, so there is nothing to compare or free.
      continue;
    }
    EXPECT_TRUE(errors.empty());
    ASSERT_NE(made, nullptr);
    // The return value and the output are one stack, not two: freeing list below also disposes of
    // what made points to.
    EXPECT_EQ(made, list);
    EXPECT_EQ(names_of(list), testing_support::field_of(block, "expect"));
    // The by-id copy holds the same suites in ascending id order.
    ASSERT_NE(by_id, nullptr);
    ASSERT_EQ(by_id->count(), list->count());
    // Together the checks prove that both lists hold the same suites: the counts are equal, every
    // by-id entry is in this set, and strictly ascending ids rule out repeats. With n different
    // entries all found among at most n listed ones, none can be missing.
    std::set<const SSL_CIPHER*> listed;
    for (int i = 0; i < list->count(); ++i) listed.insert(list->value(i));
    for (int i = 0; i < by_id->count(); ++i) {
      EXPECT_TRUE(listed.count(by_id->value(i)) == 1);
      if (i > 0) {
        EXPECT_LT(by_id->value(i - 1)->id, by_id->value(i)->id);
      }
    }
    ssl_cipher_list_free(list);
    ssl_cipher_list_free(by_id);
  }
}

// The masks depend on what the fixture registered, so a cipher added to or dropped from
// load_suite_algorithms can change the expected value. They start at zero, so a call that stored
// nothing would fail the comparison.
TEST_F(Suites, DisabledMasksAfterInitialisation) {
  // Fortezza, Kerberos, the cipher the library never provides, CAMELLIA and SEED.
  std::uint32_t mask128 = 0;
  std::uint32_t mask256 = 0;
  ssl_suite_disabled_masks(&mask128, &mask256);
  EXPECT_EQ(mask128, 0x18182028u);
  EXPECT_EQ(mask256, 0x18182028u);
}

// Ids and names unique within a table, ids of the table's protocol, exactly one export bit,
// and the lengths a suite's records need agreeing with the descriptors the registry finds.
void check_table(const SSL_CIPHER* table, int count, std::uint32_t protocol, std::uint32_t id_base) {
  // The sets are local to one call, so uniqueness is asked within a table only; RC4-MD5, for one,
  // is a name in both the SSL 2.0 and the SSL 3.0 table.
  std::set<std::uint32_t> ids;
  std::set<std::string> names;
  for (int i = 0; i < count; ++i) {
    const SSL_CIPHER& suite = table[i];
    SCOPED_TRACE(suite.name);
    EXPECT_TRUE(ids.insert(suite.id).second);
    EXPECT_TRUE(names.insert(suite.name).second);
    EXPECT_EQ(suite.id & 0xFF000000u, id_base);
    EXPECT_EQ(suite.algorithms & SSL_PROTO_MASK, protocol);
    EXPECT_EQ(suite.mask, 0u);
    EXPECT_EQ(suite.strength_mask, 0u);
    // Comparing the masked value as a whole, rather than testing each bit, also catches an entry
    // with both bits set or with neither.
    const std::uint32_t export_bits = suite.strength_flags & SSL_EXPORT_MASK;
    EXPECT_TRUE(export_bits == SSL_EXPORT || export_bits == SSL_NOT_EXPORT);
    // An entry that is not valid may have no cipher at all, as FZA-FZA-CBC-SHA has none, and the
    // assertion below would then end the check of the whole table at that entry.
    if (suite.valid == 0) continue;

    const EVP_CIPHER* cipher = nullptr;
    const EVP_MD* digest = nullptr;
    ASSERT_EQ(ssl_cipher_get_algorithms(&suite, 0, &cipher, &digest, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_key_length(cipher), ssl_suite_key_length(suite));
    EXPECT_EQ(EVP_CIPHER_iv_length(cipher), ssl_suite_iv_length(suite));
    EXPECT_EQ(digest->digest_size, ssl_suite_mac_length(suite));
    // DES keys carry a parity bit in each byte, so the effective bits are 7 per key byte: 8 bytes
    // give 56 and 24 bytes give 168. The other ciphers count 8 per byte, so a 32-byte AES key
    // gives 256.
    if ((suite.algorithms & SSL_ENC_MASK) == SSL_ENC_DES) {
      EXPECT_EQ(suite.alg_bits, 56);
    } else if ((suite.algorithms & SSL_ENC_MASK) == SSL_ENC_3DES) {
      EXPECT_EQ(suite.alg_bits, 168);
    } else {
      EXPECT_EQ(suite.alg_bits, 8 * ssl_suite_key_length(suite));
    }
    // alg_bits describes the cipher and strength_bits the secret. They part only for export
    // suites, where 5 secret bytes make 40 bits although the cipher still runs with its full key
    // length.
    if (ssl_suite_is_export(suite)) {
      // Every export suite here is a 40-bit one.
      EXPECT_EQ(suite.strength_bits, 40);
      EXPECT_NE(suite.strength_flags & SSL_CLASS_EXPORT40, 0u);
      EXPECT_EQ(ssl3_suite_secret_key_length(suite), 5);
    } else {
      EXPECT_EQ(suite.strength_bits, suite.alg_bits);
      EXPECT_EQ(ssl3_suite_secret_key_length(suite), ssl_suite_key_length(suite));
    }
  }
}

TEST_F(Suites, TablesAreConsistent) {
  check_table(kSsl3Suites, kSsl3SuiteCount, SSL_PROTO_SSL3, SSL3_SUITE_ID_BASE);
  check_table(kSsl2Suites, kSsl2SuiteCount, SSL_PROTO_SSL2, SSL2_SUITE_ID_BASE);
  // SSL 2.0 export suites send 11 clear and 5 secret bytes of a 16-byte key; the others
  // the whole key encrypted.
  for (const SSL_CIPHER& suite : kSsl2Suites) {
    SCOPED_TRACE(suite.name);
    const bool exported = ssl_suite_is_export(suite);
    EXPECT_EQ(suite.extra_flags, exported ? SSL2_EXTRA_SECRET_5 : 0u);
    const int key = ssl_suite_key_length(suite);
    // The full key length is passed in and comes back unchanged unless the suite is an export one:
    // 16 gives 5 for an export suite and 16 for another.
    EXPECT_EQ(ssl2_suite_secret_key_length(suite, key), exported ? 5 : key);
  }
}

// Worked cases for the length helpers. EXP-DES-CBC-SHA needs 2 x (20 + 8 + 8) = 72 bytes and
// AES256-SHA 2 x (20 + 32 + 16) = 136. The stream and null ciphers add no IV, so RC4-MD5 needs 2 x
// (16 + 16) = 64. Export suites count the full key here, and only their secret part shrinks to 5.
TEST_F(Suites, KeyBlockLengthsOfTheKnownSuites) {
  struct Row {
    const char* name;
    int key_block;  // 2 x (MAC + key + IV)
    int secret;
  };
  const Row rows[] = {{"EXP-RC4-MD5", 64, 5},  {"EXP-DES-CBC-SHA", 72, 5}, {"DES-CBC3-SHA", 104, 24},
                      {"AES256-SHA", 136, 32}, {"NULL-SHA", 40, 0},        {"RC4-MD5", 64, 16}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const SSL_CIPHER* found = nullptr;
    for (const SSL_CIPHER& suite : kSsl3Suites) {
      if (std::strcmp(suite.name, row.name) == 0) found = &suite;
    }
    // Stops before the dereferences below if a name in the rows is no longer in the table.
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(2 * (ssl_suite_mac_length(*found) + ssl_suite_key_length(*found) + ssl_suite_iv_length(*found)),
              row.key_block);
    EXPECT_EQ(ssl3_suite_secret_key_length(*found), row.secret);
  }
}

TEST_F(Suites, KeywordsAreNotSuiteNames) {
  // A keyword of the same name as a suite would never be reached: suites are looked up
  // first. Each keyword alone on the SSL 3.0 method makes a list without an error.
  const char* keywords[] = {"ALL", "COMPLEMENTOFALL",
                            "DES", "3DES",
                            "RC4", "RC2",
                            "AES", "MD5",
                            "SHA", "NULL",
                            "RSA", "ADH",
                            "EDH", "DH",
                            "EXP", "HIGH",
                            "FIPS"};
  // Whole names are compared, so a suite name that merely contains a keyword, as RC4-MD5 contains
  // RC4, is no clash.
  for (const char* keyword : keywords) {
    for (const SSL_CIPHER& suite : kSsl3Suites) EXPECT_STRNE(suite.name, keyword);
    for (const SSL_CIPHER& suite : kSsl2Suites) EXPECT_STRNE(suite.name, keyword);
  }
}

TEST_F(Suites, MethodEntriesIndexFromTheEnd) {
  EXPECT_EQ(ssl3_num_ciphers(), 65);
  EXPECT_EQ(ssl2_num_ciphers(), 6);
  EXPECT_EQ(ssl23_num_ciphers(), 71);
  EXPECT_EQ(ssl3_get_cipher(0), &kSsl3Suites[64]);
  EXPECT_EQ(ssl3_get_cipher(64), &kSsl3Suites[0]);
  EXPECT_EQ(ssl3_get_cipher(65), nullptr);
  EXPECT_EQ(ssl2_get_cipher(0), &kSsl2Suites[5]);
  EXPECT_EQ(ssl2_get_cipher(6), nullptr);
  EXPECT_EQ(ssl23_get_cipher(64), &kSsl3Suites[0]);
  EXPECT_EQ(ssl23_get_cipher(65), &kSsl2Suites[5]);
  EXPECT_EQ(ssl23_get_cipher(70), &kSsl2Suites[0]);
  EXPECT_EQ(ssl23_get_cipher(71), nullptr);
  // The largest unsigned index must be refused too; read as a signed -1 it would slip under an
  // upper bound check.
  EXPECT_EQ(ssl23_get_cipher(0xFFFFFFFFu), nullptr);
}

TEST_F(Suites, WireCodes) {
  struct Row {
    // The lookup gets no length, so each row must supply as many bytes as its function reads: two
    // for SSL 3.0, three for SSL 2.0 and the combined method. In the three-byte form an SSL 3.0
    // code has a leading zero, which the plain SSL 2.0 lookup does not find.
    const SSL_CIPHER* (*by_code)(const unsigned char*);
    std::vector<unsigned char> code;
    const char* name;  // null: not found
    std::uint32_t protocol;
  };
  const Row rows[] = {
      {ssl3_get_cipher_by_code, {0x00, 0x35}, "AES256-SHA", SSL_PROTO_SSL3},
      {ssl3_get_cipher_by_code, {0x00, 0x01}, "NULL-MD5", SSL_PROTO_SSL3},
      {ssl3_get_cipher_by_code, {0xC0, 0x19}, "AECDH-AES256-SHA", SSL_PROTO_SSL3},
      {ssl3_get_cipher_by_code, {0x00, 0x0B}, nullptr, 0},  // in the table, not valid
      {ssl3_get_cipher_by_code, {0x00, 0x1D}, nullptr, 0},
      {ssl3_get_cipher_by_code, {0x00, 0x00}, nullptr, 0},
      {ssl3_get_cipher_by_code, {0x00, 0x07}, nullptr, 0},
      {ssl3_get_cipher_by_code, {0xC0, 0x1A}, nullptr, 0},
      {ssl3_get_cipher_by_code, {0xFF, 0xFF}, nullptr, 0},
      {ssl2_get_cipher_by_code, {0x07, 0x00, 0xC0}, "DES-CBC3-MD5", SSL_PROTO_SSL2},
      {ssl2_get_cipher_by_code, {0x01, 0x00, 0x80}, "RC4-MD5", SSL_PROTO_SSL2},
      {ssl2_get_cipher_by_code, {0x05, 0x00, 0x80}, nullptr, 0},
      {ssl2_get_cipher_by_code, {0x00, 0x00, 0x35}, nullptr, 0},
      {ssl23_get_cipher_by_code, {0x00, 0x00, 0x35}, "AES256-SHA", SSL_PROTO_SSL3},
      {ssl23_get_cipher_by_code, {0x01, 0x00, 0x80}, "RC4-MD5", SSL_PROTO_SSL2},
      {ssl23_get_cipher_by_code, {0x00, 0x00, 0x0B}, nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing_support::to_hex(row.code));
    const SSL_CIPHER* suite = row.by_code(row.code.data());
    if (row.name == nullptr) {
      EXPECT_EQ(suite, nullptr);
      continue;
    }
    ASSERT_NE(suite, nullptr);
    EXPECT_STREQ(suite->name, row.name);
    EXPECT_EQ(suite->algorithms & SSL_PROTO_MASK, row.protocol);
  }
  EXPECT_EQ(ssl3_get_cipher_by_code(nullptr), nullptr);

  // The temporary vector lives until the end of the full expression, so its bytes are still there
  // while the lookup reads them.
  const SSL_CIPHER* aes = ssl3_get_cipher_by_code(std::vector<unsigned char>{0x00, 0x35}.data());
  const SSL_CIPHER* des3 = ssl2_get_cipher_by_code(std::vector<unsigned char>{0x07, 0x00, 0xC0}.data());
  // The filler shows how far a write reaches: after the two-byte code the third byte must still be
  // aa.
  unsigned char out[3] = {0xAA, 0xAA, 0xAA};
  // With no output buffer the call only reports the length of the code.
  EXPECT_EQ(ssl3_put_cipher_code(aes, nullptr), 2);
  EXPECT_EQ(ssl3_put_cipher_code(aes, out), 2);
  EXPECT_EQ(testing_support::to_hex(out, 3), "0035aa");
  // A suite of the other protocol has no code in this form, and the result 0 says so.
  EXPECT_EQ(ssl3_put_cipher_code(des3, out), 0);
  EXPECT_EQ(ssl2_put_cipher_code(aes, out), 0);
  EXPECT_EQ(ssl2_put_cipher_code(des3, out), 3);
  EXPECT_EQ(testing_support::to_hex(out, 3), "0700c0");
  EXPECT_EQ(ssl23_put_cipher_code(aes, out), 3);
  EXPECT_EQ(testing_support::to_hex(out, 3), "000035");
  // Reads back the three bytes written just above, so this has to stay before anything else
  // changes out. The result must be the very same table entry, not merely an equal one.
  EXPECT_EQ(ssl23_get_cipher_by_code(out), aes);
  EXPECT_EQ(ssl23_put_cipher_code(des3, nullptr), 3);
  EXPECT_EQ(ssl23_put_cipher_code(nullptr, out), 0);
  EXPECT_STREQ(SSL_CIPHER_get_name(aes), "AES256-SHA");
  EXPECT_STREQ(SSL_CIPHER_get_name(nullptr), "(NONE)");
}

// A suite without encryption still gets a cipher object, so records can take the same path as
// encrypted ones. It needs neither key nor IV, and its block size of 1 lets a 5-byte input through
// without padding.
TEST_F(Suites, NullCipherCopiesRecords) {
  const SSL_CIPHER* null_sha = ssl3_get_cipher_by_code(std::vector<unsigned char>{0x00, 0x02}.data());
  const EVP_CIPHER* cipher = nullptr;
  const EVP_MD* digest = nullptr;
  ASSERT_EQ(ssl_cipher_get_algorithms(null_sha, 0, &cipher, &digest, nullptr), 1);
  EXPECT_EQ(digest, EVP_sha1());
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(EVP_CipherInit_ex(context, cipher, nullptr, nullptr, nullptr, 1), 1);
  const unsigned char in[5] = {1, 2, 3, 4, 5};
  unsigned char out[5] = {};
  ASSERT_EQ(EVP_Cipher(context, out, in, 5), 1);
  EXPECT_EQ(std::memcmp(in, out, 5), 0);
  EXPECT_EQ(EVP_CIPHER_CTX_block_size(context), 1);
  EVP_CIPHER_CTX_free(context);
}

TEST_F(Suites, AlgorithmsOfSuitesThatCannotRun) {
  const EVP_CIPHER* cipher = nullptr;
  const EVP_MD* digest = nullptr;
  // Fortezza has no cipher; a missing suite or output finds nothing.
  const SSL_CIPHER& fortezza = kSsl3Suites[27];
  // Ties the fixed index to the name, so a table that has been reordered fails here instead of
  // testing some other suite.
  ASSERT_STREQ(fortezza.name, "FZA-FZA-CBC-SHA");
  EXPECT_EQ(ssl_cipher_get_algorithms(&fortezza, 0, &cipher, &digest, nullptr), 0);
  EXPECT_EQ(ssl_cipher_get_algorithms(nullptr, 0, &cipher, &digest, nullptr), 0);
  EXPECT_EQ(ssl_cipher_get_algorithms(&kSsl3Suites[0], 0, nullptr, &digest, nullptr), 0);
  // The compression list is empty: every id finds nothing.
  const SSL_COMP* compression = reinterpret_cast<const SSL_COMP*>(&fortezza);
  EXPECT_EQ(ssl_cipher_get_algorithms(&kSsl3Suites[0], 1, &cipher, &digest, &compression), 1);
  EXPECT_EQ(compression, nullptr);
  ASSERT_NE(ssl_compression_methods(), nullptr);
  // Repeated calls give one shared list, which the test therefore does not free.
  EXPECT_EQ(ssl_compression_methods(), ssl_compression_methods());
  EXPECT_EQ(ssl_compression_methods()->count(), 0);
  EXPECT_EQ(ssl_find_compression(ssl_compression_methods(), 1), nullptr);
  EXPECT_EQ(ssl_find_compression(nullptr, 1), nullptr);
}

// The context's rule setter: a string that selects nothing, or a malformed one, fails and
// leaves both lists as they were; a good one replaces them.
TEST_F(Suites, SettingRulesKeepsTheListOnFailure) {
  SSL_CIPHER_STACK* list = nullptr;
  SSL_CIPHER_STACK* by_id = nullptr;
  ASSERT_NE(ssl_create_cipher_list(ssl3_num_ciphers, ssl3_get_cipher, &list, &by_id, kSslDefaultCipherRules),
            nullptr);
  const std::string before = names_of(list);
  // The pointers show that the lists were not replaced, and the names in before show that the
  // preference list was not changed in place.
  SSL_CIPHER_STACK* const old_list = list;
  SSL_CIPHER_STACK* const old_by_id = by_id;

  struct Row {
    const char* rules;
    int function;
    int reason;
  };
  // An unknown or unavailable name is no syntax error: the build succeeds with nothing selected,
  // and the setter itself reports the missing match. The bad command already fails in the rule
  // parser, and the setter must not add a second error to that one.
  const Row failing[] = {
      {"XYZ", SSL_F_SSL_CTX_SET_CIPHER_RULES, SSL_R_NO_CIPHER_MATCH},
      {"CAMELLIA:SEED", SSL_F_SSL_CTX_SET_CIPHER_RULES, SSL_R_NO_CIPHER_MATCH},
      {"ALL:!ALL", SSL_F_SSL_CTX_SET_CIPHER_RULES, SSL_R_NO_CIPHER_MATCH},
      {"", SSL_F_SSL_CTX_SET_CIPHER_RULES, SSL_R_NO_CIPHER_MATCH},
      {"RC4:@FOO", SSL_F_SSL_CIPHER_PROCESS_RULESTR, SSL_R_INVALID_COMMAND},
  };
  for (const Row& row : failing) {
    SCOPED_TRACE(row.rules);
    EXPECT_EQ(ssl_set_cipher_rules(ssl3_num_ciphers, ssl3_get_cipher, &list, &by_id, row.rules), 0);
    EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{{ERR_LIB_SSL, row.function, row.reason, ""}}));
    EXPECT_EQ(list, old_list);
    EXPECT_EQ(by_id, old_by_id);
    EXPECT_EQ(names_of(list), before);
  }
  EXPECT_EQ(ssl_set_cipher_rules(ssl3_num_ciphers, ssl3_get_cipher, &list, &by_id, nullptr), 0);
  EXPECT_EQ(drain_errors().size(), 1u);
  EXPECT_EQ(list, old_list);

  // Success replaces both lists, so old_list and old_by_id must not be used from here on.
  ASSERT_EQ(ssl_set_cipher_rules(ssl3_num_ciphers, ssl3_get_cipher, &list, &by_id, "DEFAULT:!EXP:!LOW:!RC4"),
            1);
  EXPECT_TRUE(drain_errors().empty());
  // The strongest come first by key bits, 256, then 168 for triple DES, then 128, and within each
  // strength the order is DHE-RSA, DHE-DSS, plain RSA.
  EXPECT_EQ(names_of(list),
            "DHE-RSA-AES256-SHA DHE-DSS-AES256-SHA AES256-SHA EDH-RSA-DES-CBC3-SHA EDH-DSS-DES-CBC3-SHA "
            "DES-CBC3-SHA DHE-RSA-AES128-SHA DHE-DSS-AES128-SHA AES128-SHA");
  EXPECT_EQ(by_id->count(), 9);
  ssl_cipher_list_free(list);
  ssl_cipher_list_free(by_id);

  // Missing arguments give none and an error.
  SSL_CIPHER_STACK* none = nullptr;
  // The first call lacks the rules and the second the list output. Each must queue one error, and
  // the two are counted together below.
  EXPECT_EQ(ssl_create_cipher_list(ssl3_num_ciphers, ssl3_get_cipher, &none, nullptr, nullptr), nullptr);
  EXPECT_EQ(ssl_create_cipher_list(ssl3_num_ciphers, ssl3_get_cipher, nullptr, nullptr, "ALL"), nullptr);
  EXPECT_EQ(drain_errors().size(), 2u);
  // Without a by-id output only the preference list is made.
  ASSERT_NE(ssl_create_cipher_list(ssl2_num_ciphers, ssl2_get_cipher, &none, nullptr, "ALL"), nullptr);
  // On the SSL 2.0 method ALL selects the whole table, the same 6 suites that ssl2_num_ciphers
  // reports.
  EXPECT_EQ(none->count(), 6);
  ssl_cipher_list_free(none);
}

}  // namespace
