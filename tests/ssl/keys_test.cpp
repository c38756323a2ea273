// SSL 3.0 key derivation against the fixture that tests/ssl/make_key_fixture.py works out
// with pycryptodome: master secret, key block, both directions' keys (export suites
// expanded), finished values and certificate-verify digests, for every suite shape.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/err/err.h"
#include "running_hashes.h"
#include "ssl/holders.h"
#include "ssl/keys.h"
#include "support/vector_file.h"

namespace {

using testing_support::Bytes;
using testing_support::field_of;
using testing_support::to_hex;

// A value that does not parse is reported as a non-fatal failure naming the block and the field,
// and the caller carries on with whatever was parsed.
Bytes field(const testing_support::VectorBlock& block, const char* name) {
  Bytes out;
  EXPECT_TRUE(testing_support::parse_value(field_of(block, name), &out)) << block.where << " " << name;
  return out;
}

// Reads the first byte of the field, so a number in the fixture has to fit in 0 to 255. An empty
// value gives 0 instead of an index past the end.
std::size_t number(const testing_support::VectorBlock& block, const char* name) {
  const Bytes b = field(block, name);
  return b.empty() ? 0 : b[0];
}

TEST(Ssl3Keys, EveryShapeAgreesWithTheModel) {
  const auto blocks = testing_support::read_vector_file("ssl/ssl3_keys.txt");
  // The count is pinned because a loop over too few blocks, or none, would otherwise pass without
  // a complaint.
  ASSERT_EQ(blocks.size(), 11U);
  for (const auto& block : blocks) {
    SCOPED_TRACE(block.where + " " + field_of(block, "suite"));
    const Bytes pre = field(block, "pre_master");
    const Bytes cr = field(block, "client_random");
    const Bytes sr = field(block, "server_random");
    unsigned char master[kv::ssl::kMasterSecretLength];
    ASSERT_TRUE(kv::ssl::ssl3_master_secret(EVP_md5(), EVP_sha1(), pre, cr, sr, master));
    EXPECT_EQ(to_hex(master, sizeof master), to_hex(field(block, "master")));

    const Bytes expected_block = field(block, "key_block");
    // The size of the output buffer is the request: the key block is made as long as the
    // fixture's, so a shape with longer keys asks for more rounds.
    Bytes key_block(expected_block.size());
    ASSERT_TRUE(kv::ssl::ssl3_key_block(master, cr, sr, key_block));
    EXPECT_EQ(to_hex(key_block), to_hex(expected_block));

    const std::size_t export_length = number(block, "export_length");
    // key_length is what the cipher takes in the end, secret_key_length what each direction takes
    // out of the key block. They differ for export suites, where the short secret is expanded to
    // key_length; an export_length of 0 marks an ordinary suite and makes the two equal.
    const kv::ssl::KeyShape shape = {
        .mac_size = number(block, "mac_size"),
        .key_length = number(block, "key_length"),
        .iv_length = number(block, "iv_length"),
        .secret_key_length = export_length != 0 ? export_length : number(block, "key_length"),
        .exported = export_length != 0,
    };
    // Both directions are cut from the same block and must land on different parts of it, so a
    // swap of client and server shows up here.
    for (const bool client : {true, false}) {
      kv::ssl::DirectionKeys keys;
      // The leading false selects the SSL 3.0 derivation; the TLS 1.0 tests pass true to the same
      // function.
      ASSERT_TRUE(kv::ssl::split_key_block(false, EVP_md5(), EVP_sha1(), shape, key_block, cr, sr, client,
                                           SSL_F_SSL3_CHANGE_CIPHER_STATE, &keys));
      const char* prefix = client ? "client_" : "server_";
      // The comparisons stop at the shape's sizes, since DirectionKeys has one layout for all
      // suites and bytes past those sizes mean nothing.
      EXPECT_EQ(to_hex(keys.mac, shape.mac_size),
                to_hex(field(block, (std::string(prefix) + "mac").c_str())));
      EXPECT_EQ(to_hex(keys.key, shape.key_length),
                to_hex(field(block, (std::string(prefix) + "key").c_str())));
      EXPECT_EQ(to_hex(keys.iv, shape.iv_length), to_hex(field(block, (std::string(prefix) + "iv").c_str())));
    }

    const Bytes messages = field(block, "messages");
    ssl_test::RunningHashes running(messages);
    unsigned char finished[kv::ssl::kSsl3FinishedLength];
    // Arrays of characters make the label exactly four bytes; a string literal would bring its
    // terminating zero into the length.
    const unsigned char client_label[] = {'C', 'L', 'N', 'T'};
    const unsigned char server_label[] = {'S', 'R', 'V', 'R'};
    ASSERT_TRUE(
        kv::ssl::ssl3_finished(running.md5.get(), running.sha1.get(), client_label, master, finished));
    EXPECT_EQ(to_hex(finished, sizeof finished), to_hex(field(block, "client_finished")));
    // The running hashes were copied, so they still give the same value.
    ASSERT_TRUE(
        kv::ssl::ssl3_finished(running.md5.get(), running.sha1.get(), server_label, master, finished));
    EXPECT_EQ(to_hex(finished, sizeof finished), to_hex(field(block, "server_finished")));
    unsigned char verify[kv::ssl::kSsl3FinishedLength];
    // The return value is the number of bytes written, so the SHA-1 half starts right after the 16
    // MD5 bytes and the two together make 16 + 20 = 36.
    ASSERT_EQ(kv::ssl::ssl3_cert_verify(running.md5.get(), master, verify), 16);
    ASSERT_EQ(kv::ssl::ssl3_cert_verify(running.sha1.get(), master, verify + 16), 20);
    EXPECT_EQ(to_hex(verify, sizeof verify), to_hex(field(block, "cert_verify")));
  }
}

TEST(Ssl3Keys, KeyBlockAboveSixteenRoundsFails) {
  // ERR_get_error hands out the oldest entry, so an error left by an earlier test would be taken
  // for this one's.
  ERR_clear_queue();
  const unsigned char master[48] = {};
  const unsigned char random[32] = {};
  // The size of the buffer is the length asked for, so this checks the limit itself, which must
  // succeed, and then one byte more, which must fail.
  Bytes out(kv::ssl::kSsl3MaxKeyBlock);
  EXPECT_TRUE(kv::ssl::ssl3_key_block(master, random, random, out));
  out.resize(kv::ssl::kSsl3MaxKeyBlock + 1);
  EXPECT_FALSE(kv::ssl::ssl3_key_block(master, random, random, out));
  EXPECT_EQ(ERR_get_error(), ERR_MAKE_CODE(ERR_LIB_SSL, SSL_F_SSL3_GENERATE_KEY_BLOCK, ERR_R_INTERNAL_ERROR));
}

TEST(Ssl3Keys, ShortKeyBlockIsRefused) {
  ERR_clear_queue();
  const unsigned char random[32] = {};
  // Two directions of a 20-byte MAC secret, a 24-byte key and an 8-byte IV need 2 * 52 = 104
  // bytes; the block has 103.
  const Bytes block(2 * (20 + 24 + 8) - 1);
  const kv::ssl::KeyShape shape = {
      .mac_size = 20, .key_length = 24, .iv_length = 8, .secret_key_length = 24, .exported = false};
  kv::ssl::DirectionKeys keys;
  // The function code passed in is the one that must come back in the error queue, so the failure
  // is put down to the caller's operation and not to the splitting helper.
  EXPECT_FALSE(kv::ssl::split_key_block(false, EVP_md5(), EVP_sha1(), shape, block, random, random, false,
                                        SSL_F_SSL3_CHANGE_CIPHER_STATE, &keys));
  EXPECT_EQ(ERR_get_error(),
            ERR_MAKE_CODE(ERR_LIB_SSL, SSL_F_SSL3_CHANGE_CIPHER_STATE, ERR_R_INTERNAL_ERROR));
}

}  // namespace
