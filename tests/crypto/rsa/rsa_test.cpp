// RSA on the fixture keys: every padding's format and its failures, the limits on public
// keys, the private operations with and without their CRT parts (blinded and checked
// whatever the flags say), signatures with the DigestInfo and the MD5+SHA-1 form, the
// key items, and hostile signatures.
#include <gtest/gtest.h>

#include <kestrav/rand.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto/asn1/algor.h"
#include "crypto/objects/objects.h"
#include "support.h"
#include "support/host_locks.h"

namespace {

using namespace rsa_testing;

// The error queue is emptied both before and after a test, so a reason left behind by one test can
// neither satisfy nor confuse an expectation in the next. Seeding comes first because the random
// paddings and the blinding draw on the pool.
class Rsa : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_pool();
    drain_errors();
  }
  void TearDown() override { drain_errors(); }
};

// Expects the queue to name this function and reason.
#define EXPECT_ERROR(function, reason)                                          \
  do {                                                                          \
    auto queued_ = drain_errors();                                              \
    EXPECT_TRUE(has_error(queued_, (function), (reason))) << describe(queued_); \
  } while (0)

// ---------------------------------------------------------------------------------------
// Paddings

using CheckFn = int (*)(unsigned char*, int, const unsigned char*, int, int);

// The whole block's length doubles as the modulus length, so a row needs no separate size. The
// function code is matched together with the reason, which proves that the intended check refused
// the block and not some other one on the way.
struct CheckCase {
  const char* name;
  CheckFn check;
  int function;
  std::string block;  // hex of the whole block, leading zero included
  int reason;         // 0: the check succeeds with the data "dada"
};

// Counts bytes, not hex digits: ff(8) is sixteen 'f' characters.
std::string ff(int count) { return std::string(static_cast<std::size_t>(2 * count), 'f'); }
// Takes hex for one or more bytes and returns it count times over; a count of zero gives an empty
// string.
std::string repeat(const std::string& hex, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += hex;
  return out;
}
// A block: the header, pad_count padding bytes, then the tail (00 and the data).
std::string pkcs1_block(const std::string& header, const std::string& pad_byte, int pad_count,
                        const std::string& tail = "00dada") {
  // For example, pkcs1_block("0001", "ff", 8) gives 2 + 8 + 3 = 13 bytes, the last three being the
  // 00 separator and the two data bytes.
  return header + repeat(pad_byte, pad_count) + tail;
}

// Eight padding bytes is the least both block types accept, so the rows sit on each side of it:
// eight pass, seven fail. For the SSL 2.0 check the same number works the other way round: eight
// 03 bytes just before the separator are the rollback marker, so seven pass, and nine fail because
// the last eight still match.
TEST_F(Rsa, PaddingChecks) {
  constexpr int t1 = RSA_F_RSA_PADDING_CHECK_PKCS1_TYPE_1;
  constexpr int t2 = RSA_F_RSA_PADDING_CHECK_PKCS1_TYPE_2;
  constexpr int v23 = RSA_F_RSA_PADDING_CHECK_SSLV23;
  const CheckCase cases[] = {
      {"type 1 with eight FF", RSA_padding_check_PKCS1_type_1, t1, pkcs1_block("0001", "ff", 8), 0},
      {"type 1 with seven FF", RSA_padding_check_PKCS1_type_1, t1, pkcs1_block("0001", "ff", 7),
       RSA_R_BAD_PAD_BYTE_COUNT},
      {"type 1 with a type 2 header", RSA_padding_check_PKCS1_type_1, t1, pkcs1_block("0002", "ff", 8),
       RSA_R_BLOCK_TYPE_IS_NOT_01},
      {"type 1 with FE in the padding", RSA_padding_check_PKCS1_type_1, t1, "0001fffe" + ff(8) + "00dada",
       RSA_R_BAD_FIXED_HEADER_DECRYPT},
      {"type 1 without the separator", RSA_padding_check_PKCS1_type_1, t1, "0001" + ff(12),
       RSA_R_NULL_BEFORE_BLOCK_MISSING},
      {"type 1 with a non-zero first byte", RSA_padding_check_PKCS1_type_1, t1, pkcs1_block("0101", "ff", 8),
       RSA_R_BLOCK_TYPE_IS_NOT_01},
      {"type 2 with eight bytes", RSA_padding_check_PKCS1_type_2, t2, pkcs1_block("0002", "5a", 8), 0},
      {"type 2 with seven bytes", RSA_padding_check_PKCS1_type_2, t2, pkcs1_block("0002", "5a", 7),
       RSA_R_BAD_PAD_BYTE_COUNT},
      {"type 2 with a type 1 header", RSA_padding_check_PKCS1_type_2, t2, pkcs1_block("0001", "5a", 8),
       RSA_R_BLOCK_TYPE_IS_NOT_02},
      {"type 2 without the separator", RSA_padding_check_PKCS1_type_2, t2, "0002" + repeat("5a", 12),
       RSA_R_NULL_BEFORE_BLOCK_MISSING},
      {"SSL 2.0 with seven 03", RSA_padding_check_SSLv23, v23, pkcs1_block("00025a5a", "03", 7), 0},
      {"SSL 2.0 with eight 03", RSA_padding_check_SSLv23, v23, pkcs1_block("00025a5a", "03", 8),
       RSA_R_SSLV3_ROLLBACK_ATTACK},
      {"SSL 2.0 with nine 03", RSA_padding_check_SSLv23, v23, pkcs1_block("0002", "03", 9),
       RSA_R_SSLV3_ROLLBACK_ATTACK},
      {"SSL 2.0 with short padding", RSA_padding_check_SSLv23, v23, pkcs1_block("0002", "5a", 7),
       RSA_R_NULL_BEFORE_BLOCK_MISSING},
      {"SSL 2.0 with a type 1 header", RSA_padding_check_SSLv23, v23, pkcs1_block("0001", "5a", 9),
       RSA_R_BLOCK_TYPE_IS_NOT_02},
  };
  // A row runs through its check twice, and EXPECT_ERROR empties the queue after a failure, so the
  // second pass has to queue its own error to succeed.
  for (const CheckCase& c : cases) {
    Bytes block = from_hex(c.block);
    const int num = static_cast<int>(block.size());
    unsigned char out[64];
    // Given both with and without the leading zero byte, the answer is the same.
    for (int skip : {0, 1}) {
      // The leading byte may be left out only when it is zero, since the number then stays the
      // same. Dropping the 01 of the "0101" row would turn it into a valid type 1 block.
      if (skip == 1 && block[0] != 0) break;
      // Only the input length shrinks with the skip; num stays the full modulus length, which is
      // how the check can tell that a leading zero was dropped.
      const int got = c.check(out, sizeof out, block.data() + skip, num - skip, num);
      if (c.reason == 0) {
        // The result is the length of the recovered data, here the two bytes DA DA, and not a
        // plain 1 for success.
        ASSERT_EQ(got, 2) << c.name << " " << describe(drain_errors());
        EXPECT_EQ(std::memcmp(out, "\xda\xda", 2), 0) << c.name;
      } else {
        EXPECT_EQ(got, -1) << c.name;
        EXPECT_ERROR(c.function, c.reason);
      }
    }
  }
}

// Covers the size arguments instead of the block's contents: a modulus too short for the format,
// an output buffer too short for the data, and an input longer than the modulus.
TEST_F(Rsa, PaddingCheckOutputLimit) {
  // Nine bytes stand for a ten-byte block without its leading zero. A PKCS #1 block needs at least
  // 11 bytes (00, the type, eight padding bytes and 00), so the modulus length alone must cause
  // the refusal.
  const unsigned char nine[9] = {2, 3, 3, 3, 0, 0, 0, 0xDA, 0xDA};
  unsigned char small[16];
  EXPECT_EQ(RSA_padding_check_SSLv23(small, sizeof small, nine, 9, 10), -1);
  EXPECT_ERROR(RSA_F_RSA_PADDING_CHECK_SSLV23, RSA_R_DATA_TOO_SMALL);

  // The block is well formed and carries four data bytes, so with room for only three in the next
  // call the output limit is the one thing that can fail.
  Bytes block = from_hex(pkcs1_block("0001", "ff", 8, "00dadadada"));
  unsigned char out[4];
  EXPECT_EQ(RSA_padding_check_PKCS1_type_1(out, 3, block.data(), static_cast<int>(block.size()),
                                           static_cast<int>(block.size())),
            -1);
  EXPECT_ERROR(RSA_F_RSA_PADDING_CHECK_PKCS1_TYPE_1, RSA_R_DATA_TOO_LARGE);
  // A value longer than the modulus is refused, not read past.
  EXPECT_EQ(RSA_padding_check_PKCS1_type_2(out, 4, block.data(), static_cast<int>(block.size()),
                                           static_cast<int>(block.size()) - 1),
            -1);
  EXPECT_ERROR(RSA_F_RSA_PADDING_CHECK_PKCS1_TYPE_2, RSA_R_BLOCK_TYPE_IS_NOT_02);
}

// An X9.31 block is 6A, data, CC when there is no room for padding, or else 6B, one or more BB,
// BA, data, CC. The third row goes from 6B straight to BA and the fourth has 00 among the BB
// bytes; both count as bad padding.
TEST_F(Rsa, X931Padding) {
  struct Case {
    std::string block;
    int reason;
  } cases[] = {
      {"6adadacc", 0},
      {"6bbbbbbbbadadacc", 0},
      {"6bbadadacc", RSA_R_INVALID_PADDING},
      {"6bbbbb00dadacc", RSA_R_INVALID_PADDING},
      {"6bbbbbbadadacd", RSA_R_INVALID_TRAILER},
      {"6cbbbbbadadacc", RSA_R_INVALID_HEADER},
  };
  for (const Case& c : cases) {
    Bytes block = from_hex(c.block);
    const int num = static_cast<int>(block.size());
    unsigned char out[16];
    // The input length equals num here, because an X9.31 block starts with 6A or 6B and has no
    // zero byte to lose.
    const int got = RSA_padding_check_X931(out, sizeof out, block.data(), num, num);
    if (c.reason == 0) {
      EXPECT_EQ(got, 2) << c.block;
      EXPECT_EQ(std::memcmp(out, "\xda\xda", 2), 0);
    } else {
      EXPECT_EQ(got, -1) << c.block;
      EXPECT_ERROR(RSA_F_RSA_PADDING_CHECK_X931, c.reason);
    }
  }
  // A value one byte short of the modulus has no header.
  Bytes block = from_hex("6adadacc");
  unsigned char out[16];
  // Four bytes against a modulus of five mean that the top byte was zero, where 6A or 6B has to
  // stand. The same bytes pass in the first row, where num is 4.
  EXPECT_EQ(RSA_padding_check_X931(out, sizeof out, block.data(), 4, 5), -1);
  EXPECT_ERROR(RSA_F_RSA_PADDING_CHECK_X931, RSA_R_INVALID_HEADER);
}

// Every padding's add and check agree for every data length they allow, and refuse one
// byte more.
TEST_F(Rsa, PaddingRoundTrips) {
  using AddFn = int (*)(unsigned char*, int, const unsigned char*, int);
  // The overhead is the number of block bytes that can't hold data, so the longest data is kNum -
  // overhead: 53 bytes for the 11-byte formats, 22 for OAEP and 62 for X9.31.
  struct Scheme {
    const char* name;
    AddFn add;
    CheckFn check;
    int overhead;
    int add_function;
  };
  // OAEP takes a label that the other schemes lack. These lambdas capture nothing, so they convert
  // to the plain function pointers of the table, and both pass an empty label so that the add and
  // the check agree.
  auto oaep_add = [](unsigned char* to, int tlen, const unsigned char* from, int flen) {
    return RSA_padding_add_PKCS1_OAEP(to, tlen, from, flen, nullptr, 0);
  };
  auto oaep_check = [](unsigned char* to, int tlen, const unsigned char* from, int flen, int num) {
    return RSA_padding_check_PKCS1_OAEP(to, tlen, from, flen, num, nullptr, 0);
  };
  // The OAEP overhead of 42 is two 20-byte SHA-1 hashes, the leading zero and the 01 byte that
  // ends the padding.
  const Scheme schemes[] = {
      {"type 1", RSA_padding_add_PKCS1_type_1, RSA_padding_check_PKCS1_type_1, 11,
       RSA_F_RSA_PADDING_ADD_PKCS1_TYPE_1},
      {"type 2", RSA_padding_add_PKCS1_type_2, RSA_padding_check_PKCS1_type_2, 11,
       RSA_F_RSA_PADDING_ADD_PKCS1_TYPE_2},
      // Its own check sees the rollback marker; a plain type 2 check reads the data.
      {"SSL 2.0", RSA_padding_add_SSLv23, RSA_padding_check_PKCS1_type_2, 11, RSA_F_RSA_PADDING_ADD_SSLV23},
      {"OAEP", oaep_add, oaep_check, 42, RSA_F_RSA_PADDING_ADD_PKCS1_OAEP},
      {"X9.31", RSA_padding_add_X931, RSA_padding_check_X931, 2, RSA_F_RSA_PADDING_ADD_X931},
  };
  constexpr int kNum = 64;
  Bytes data(kNum);
  // The 64 bytes are all different and none is zero, so data recovered from a wrong offset can't
  // compare equal by chance.
  for (int i = 0; i < kNum; ++i) data[static_cast<std::size_t>(i)] = static_cast<unsigned char>(0xC3 ^ i);
  for (const Scheme& s : schemes) {
    // Length zero is included on purpose: a check then returns 0 as a success, which is why
    // failures are reported as -1.
    for (int length = 0; length <= kNum - s.overhead; ++length) {
      // X9.31 with one byte of room writes 6B BA, which its check refuses (no BB byte).
      if (s.add == RSA_padding_add_X931 && length == kNum - 3) continue;
      unsigned char block[kNum];
      ASSERT_EQ(s.add(block, kNum, data.data(), length), 1) << s.name << " " << length;
      unsigned char out[kNum];
      // An X9.31 block has no leading zero to strip, so its check gets all 64 bytes; the others
      // get 63 bytes with num still 64.
      const bool x931 = s.add == RSA_padding_add_X931;
      // The checks take the block without its leading zero, as a decryption gives it.
      const int got =
          x931 ? s.check(out, kNum, block, kNum, kNum) : s.check(out, kNum, block + 1, kNum - 1, kNum);
      ASSERT_EQ(got, length) << s.name << " " << describe(drain_errors());
      EXPECT_EQ(std::memcmp(out, data.data(), static_cast<std::size_t>(length)), 0) << s.name;
    }
    unsigned char block[kNum];
    // Zero and negative results both count as a refusal. The longest attempt, 63 bytes for X9.31,
    // still lies within the 64 bytes of data.
    EXPECT_LE(s.add(block, kNum, data.data(), kNum - s.overhead + 1), 0) << s.name;
    EXPECT_ERROR(s.add_function, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  }
}

// The same reason is expected whichever byte is wrong, be it the leading zero, the masked seed or
// the masked data. Telling a caller which part failed would give a decryption oracle, so a change
// that adds more precise reasons breaks this test.
TEST_F(Rsa, OaepRejectsEveryChangedByte) {
  constexpr int kNum = 64;
  unsigned char block[kNum];
  const unsigned char data[] = {1, 2, 3};
  ASSERT_EQ(RSA_padding_add_PKCS1_OAEP(block, kNum, data, 3, nullptr, 0), 1);
  for (int i = 0; i < kNum; ++i) {
    block[i] ^= 0x40;
    unsigned char out[kNum];
    EXPECT_EQ(RSA_padding_check_PKCS1_OAEP(out, kNum, block, kNum, kNum, nullptr, 0), -1) << i;
    EXPECT_ERROR(RSA_F_RSA_PADDING_CHECK_PKCS1_OAEP, RSA_R_OAEP_DECODING_ERROR);
    // A second XOR restores the byte, so just one byte is wrong at a time and the block is intact
    // again for the label check after the loop.
    block[i] ^= 0x40;
  }
  // A label that differs, and a modulus too short for two hashes.
  unsigned char out[kNum];
  const unsigned char label[] = {'x'};
  // The block was built with an empty label. Its hash is part of the padded data, so a one-byte
  // label fails although no byte of the block has changed.
  EXPECT_EQ(RSA_padding_check_PKCS1_OAEP(out, kNum, block, kNum, kNum, label, 1), -1);
  EXPECT_ERROR(RSA_F_RSA_PADDING_CHECK_PKCS1_OAEP, RSA_R_OAEP_DECODING_ERROR);
  // 41 is one less than the 2 * 20 + 2 = 42 bytes that OAEP needs even for empty data.
  EXPECT_EQ(RSA_padding_check_PKCS1_OAEP(out, kNum, block, 41, 41, nullptr, 0), -1);
  EXPECT_ERROR(RSA_F_RSA_PADDING_CHECK_PKCS1_OAEP, RSA_R_OAEP_DECODING_ERROR);
}

// Without padding the data has to fill the block exactly when it is added: nine and seven bytes
// are both refused for a block of eight. Such a failure gives 0 from the add but -1 from the
// check.
TEST_F(Rsa, NoPadding) {
  unsigned char block[8];
  const unsigned char data[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_EQ(RSA_padding_add_none(block, 8, data, 9), 0);
  EXPECT_ERROR(RSA_F_RSA_PADDING_ADD_NONE, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  EXPECT_EQ(RSA_padding_add_none(block, 8, data, 7), 0);
  EXPECT_ERROR(RSA_F_RSA_PADDING_ADD_NONE, RSA_R_DATA_TOO_SMALL_FOR_KEY_SIZE);
  // The check restores the leading zeros that a number loses: three bytes are placed at the right
  // end of eight, and the result is the full eight, not three.
  EXPECT_EQ(RSA_padding_check_none(block, 8, data, 3, 8), 8);
  EXPECT_EQ(std::memcmp(block, "\0\0\0\0\0\x01\x02\x03", 8), 0);
  EXPECT_EQ(RSA_padding_check_none(block, 8, data, 9, 8), -1);
  EXPECT_ERROR(RSA_F_RSA_PADDING_CHECK_NONE, RSA_R_DATA_TOO_LARGE);
}

TEST_F(Rsa, Mgf1KnownAnswer) {
  // MGF1-SHA1("foo", 3) = 1ac907 and MGF1-SHA1("bar", 50), the values published with the
  // PKCS #1 v2.1 test material (and reproduced by every implementation since).
  unsigned char mask[50];
  // Three bytes take only part of one 20-byte SHA-1 output, while the 50 bytes below need two
  // whole outputs and half of a third, so the counter and the final cut are both exercised.
  ASSERT_EQ(MGF1(mask, 3, reinterpret_cast<const unsigned char*>("foo"), 3), 1);
  EXPECT_EQ(asn1_testing::to_hex(mask, 3), "1AC907");
  ASSERT_EQ(MGF1(mask, 50, reinterpret_cast<const unsigned char*>("bar"), 3), 1);
  EXPECT_EQ(
      asn1_testing::to_hex(mask, 50),
      "BC0C655E016BC2931D85A2E675181ADCEF7F581F76DF2739DA74FAAC41627BE2F7F415C89E983FD0CE80CED9878641CB4876");
}

// ---------------------------------------------------------------------------------------
// Public operations and their limits

TEST_F(Rsa, PublicEncryptLengths) {
  RsaPtr rsa = fixture_key("rsa1024", Parts::kPublic);
  ASSERT_EQ(RSA_size(rsa.get()), 128);
  // The data is one byte longer than the limit of 128 - 11 = 117, so the two calls below fall on
  // either side of it with the same buffer.
  std::vector<unsigned char> data(118, 0x42), out(128);
  EXPECT_EQ(RSA_public_encrypt(117, data.data(), out.data(), rsa.get(), RSA_PKCS1_PADDING), 128);
  EXPECT_EQ(RSA_public_encrypt(118, data.data(), out.data(), rsa.get(), RSA_PKCS1_PADDING), -1);
  EXPECT_ERROR(RSA_F_RSA_PADDING_ADD_PKCS1_TYPE_2, RSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE);
  // A raw value with many leading zero bytes still comes out as 128 bytes: 1^e = 1.
  std::vector<unsigned char> one(128, 0);
  one[127] = 1;
  // The buffer is filled with a non-zero value so that leading bytes the call failed to write
  // would show up in the comparison.
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(RSA_public_encrypt(128, one.data(), out.data(), rsa.get(), RSA_NO_PADDING), 128);
  EXPECT_EQ(out, one);
  EXPECT_EQ(RSA_public_encrypt(16, data.data(), out.data(), rsa.get(), 9), -1);
  EXPECT_ERROR(RSA_F_RSA_QUB_PUBLIC_ENCRYPT, RSA_R_UNKNOWN_PADDING_TYPE);
  // X9.31 is a signature format, so encrypting with the public key refuses it just like a padding
  // number it doesn't know.
  EXPECT_EQ(RSA_public_encrypt(16, data.data(), out.data(), rsa.get(), RSA_X931_PADDING), -1);
  EXPECT_ERROR(RSA_F_RSA_QUB_PUBLIC_ENCRYPT, RSA_R_UNKNOWN_PADDING_TYPE);
}

// The rows come in pairs around each limit. The modulus may have 16384 bits but not 16385. A
// 65-bit exponent is refused with a 4096-bit modulus and accepted with a 3072-bit one, so the
// 64-bit cap on e applies to large moduli only. The last row has e equal to n, which fails at any
// size.
TEST_F(Rsa, PublicKeyLimits) {
  struct Case {
    const char* name;
    int n_bits;
    int e_bits;
    int reason;
  } cases[] = {
      {"16384-bit modulus, e = 65537", 16384, 17, 0},
      {"16385-bit modulus", 16385, 17, RSA_R_MODULUS_TOO_LARGE},
      {"4096-bit modulus, 64-bit e", 4096, 64, 0},
      {"4096-bit modulus, 65-bit e", 4096, 65, RSA_R_BAD_E_VALUE},
      {"3072-bit modulus, 65-bit e", 3072, 65, 0},
      {"e as long as n", 512, 512, RSA_R_BAD_E_VALUE},
  };
  for (const Case& c : cases) {
    // These keys are built by hand and have no known factors. That is enough, because only the
    // public operation runs and its result is checked for length, not for value.
    RsaPtr rsa(RSA_new());
    rsa->n = BN_new();
    rsa->e = BN_new();
    // Odd numbers with exactly the bits asked for; e = n for the last case.
    ASSERT_EQ(BN_set_bit(rsa->n, c.n_bits - 1) && BN_set_bit(rsa->n, 0), 1);
    // Setting the top and the bottom bit gives 2^(bits - 1) + 1; with 512 bits for both numbers
    // this makes e equal to n.
    ASSERT_EQ(BN_set_bit(rsa->e, c.e_bits - 1) && BN_set_bit(rsa->e, 0), 1);
    const int num = RSA_size(rsa.get());
    std::vector<unsigned char> in(static_cast<std::size_t>(num), 0), out(static_cast<std::size_t>(num));
    // A raw input of 2 is below each modulus here, so the size of the data can't be what fails.
    in.back() = 2;
    for (bool encrypt : {true, false}) {
      const int got = encrypt ? RSA_public_encrypt(num, in.data(), out.data(), rsa.get(), RSA_NO_PADDING)
                              : RSA_public_decrypt(num, in.data(), out.data(), rsa.get(), RSA_NO_PADDING);
      if (c.reason == 0) {
        EXPECT_EQ(got, num) << c.name;
      } else {
        EXPECT_EQ(got, -1) << c.name;
        EXPECT_ERROR(encrypt ? RSA_F_RSA_QUB_PUBLIC_ENCRYPT : RSA_F_RSA_QUB_PUBLIC_DECRYPT, c.reason);
      }
      drain_errors();
      if (c.n_bits > 4096) break;  // one direction is enough for the slow sizes
    }
  }
}

TEST_F(Rsa, PublicDecryptInputs) {
  RsaPtr rsa = fixture_key("rsa1024", Parts::kPublic);
  // The modulus itself is used as input, the smallest value that isn't below n. It has the right
  // length, so only the comparison with n can refuse it.
  Bytes n = from_hex(fixture_keys().at("rsa1024").at("n"));
  std::vector<unsigned char> out(128), big(129, 0);
  EXPECT_EQ(RSA_public_decrypt(128, n.data(), out.data(), rsa.get(), RSA_PKCS1_PADDING), -1);
  EXPECT_ERROR(RSA_F_RSA_QUB_PUBLIC_DECRYPT, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
  EXPECT_EQ(RSA_public_decrypt(129, big.data(), out.data(), rsa.get(), RSA_PKCS1_PADDING), -1);
  EXPECT_ERROR(RSA_F_RSA_QUB_PUBLIC_DECRYPT, RSA_R_DATA_GREATER_THAN_MOD_LEN);
  // OAEP is an encryption padding, so recovering a signature with the public key doesn't offer it.
  EXPECT_EQ(RSA_public_decrypt(16, big.data(), out.data(), rsa.get(), RSA_PKCS1_OAEP_PADDING), -1);
  EXPECT_ERROR(RSA_F_RSA_QUB_PUBLIC_DECRYPT, RSA_R_UNKNOWN_PADDING_TYPE);
  EXPECT_EQ(RSA_public_decrypt(-1, big.data(), out.data(), rsa.get(), RSA_PKCS1_PADDING), -1);
  EXPECT_ERROR(RSA_F_RSA_QUB_PUBLIC_DECRYPT, ERR_R_PASSED_NULL_PARAMETER);
  // An even modulus (no RSA key has one) fails cleanly.
  ASSERT_EQ(BN_sub_word(rsa->n, 1), 1);
  // Montgomery arithmetic needs an odd modulus. Only the -1 is checked here and not the reason,
  // which is why the queue is drained by hand afterwards.
  EXPECT_EQ(RSA_public_decrypt(16, big.data(), out.data(), rsa.get(), RSA_PKCS1_PADDING), -1);
  drain_errors();
}

// ---------------------------------------------------------------------------------------
// Private operations

struct KeyShape {
  const char* name;
  Parts parts;
};
// Both shapes hold the same key, so results have to agree whether the exponentiation goes through
// p and q or uses d directly.
constexpr KeyShape kShapes[] = {{"full", Parts::kPrivate}, {"without CRT parts", Parts::kPrivateNoCrt}};

TEST_F(Rsa, PrivateRoundTrips) {
  for (const char* key : {"rsa1024", "rsa2048"}) {
    for (const KeyShape& shape : kShapes) {
      RsaPtr rsa = fixture_key(key, shape.parts);
      const int num = RSA_size(rsa.get());
      // Forty bytes fit the tightest case: OAEP with the 1024-bit key leaves 128 - 42 = 86 bytes.
      std::vector<unsigned char> data(40, 0x5C), sealed(static_cast<std::size_t>(num)),
          opened(static_cast<std::size_t>(num));
      for (int padding : {RSA_PKCS1_PADDING, RSA_PKCS1_OAEP_PADDING, RSA_SSLV23_PADDING}) {
        ASSERT_EQ(RSA_public_encrypt(40, data.data(), sealed.data(), rsa.get(), padding), num);
        const int got = RSA_private_decrypt(num, sealed.data(), opened.data(), rsa.get(), padding);
        if (padding == RSA_SSLV23_PADDING) {
          // The client's own rollback marker, seen by a decryption that expects it.
          EXPECT_EQ(got, -1);
          EXPECT_ERROR(RSA_F_RSA_PADDING_CHECK_SSLV23, RSA_R_SSLV3_ROLLBACK_ATTACK);
          continue;
        }
        ASSERT_EQ(got, 40) << key << " " << shape.name << " " << describe(drain_errors());
        EXPECT_EQ(std::memcmp(opened.data(), data.data(), 40), 0);
      }
      for (int padding : {RSA_PKCS1_PADDING, RSA_X931_PADDING}) {
        ASSERT_EQ(RSA_private_encrypt(40, data.data(), sealed.data(), rsa.get(), padding), num);
        ASSERT_EQ(RSA_public_decrypt(num, sealed.data(), opened.data(), rsa.get(), padding), 40)
            << describe(drain_errors());
        EXPECT_EQ(std::memcmp(opened.data(), data.data(), 40), 0);
      }
      std::vector<unsigned char> raw(static_cast<std::size_t>(num), 0x11);
      // A zero top byte keeps the raw number below the modulus, whose own top byte is non-zero
      // because RSA_size counts its exact bytes.
      raw[0] = 0;
      ASSERT_EQ(RSA_private_encrypt(num, raw.data(), sealed.data(), rsa.get(), RSA_NO_PADDING), num);
      ASSERT_EQ(RSA_public_decrypt(num, sealed.data(), opened.data(), rsa.get(), RSA_NO_PADDING), num);
      EXPECT_EQ(opened, raw);
    }
  }
}

// The flags a caller may set do not switch blinding or constant time off.
TEST_F(Rsa, PrivateOperationsAlwaysBlinded) {
  // A blinding stored in the key after one operation shows that it was set up in spite of the
  // flag. The signature must still verify, so the blinding factor was also removed correctly.
  RsaPtr rsa = fixture_key("rsa1024");
  rsa->flags |= RSA_FLAG_NO_BLINDING | RSA_FLAG_NO_CONSTTIME;
  const unsigned char data[20] = {9};
  unsigned char sig[128], out[128];
  ASSERT_EQ(RSA_private_encrypt(20, data, sig, rsa.get(), RSA_PKCS1_PADDING), 128);
  EXPECT_NE(rsa->blinding, nullptr);
  ASSERT_EQ(RSA_public_decrypt(128, sig, out, rsa.get(), RSA_PKCS1_PADDING), 20);
  EXPECT_EQ(std::memcmp(out, data, 20), 0);
}

TEST_F(Rsa, BlindingFromAnotherThread) {
  // Declared first and so destroyed last: the locks stay in place until the threads have been
  // joined and the key is gone.
  testing_support::HostLocks locks;
  RsaPtr rsa = fixture_key("rsa1024");
  const unsigned char data[20] = {7};
  unsigned char sig[128], again[128];
  // Type 1 padding has no random part, so this signature is the one right answer for the threads
  // to compare with. Signing here first also ties the key's main blinding to this thread, which
  // sends the others to mt_blinding.
  ASSERT_EQ(RSA_private_encrypt(20, data, sig, rsa.get(), RSA_PKCS1_PADDING), 128);
  int results[4] = {};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run. Each thread writes
    // just its own element of results, which is read only after the join, so the array needs no
    // lock.
    threads.emplace_back([&, t] {
      unsigned char mine[128];
      int ok = 1;
      for (int i = 0; i < 40 && ok == 1; ++i) {
        ok = RSA_private_encrypt(20, data, mine, rsa.get(), RSA_PKCS1_PADDING) == 128 &&
             std::memcmp(mine, sig, 128) == 0;
      }
      results[t] = ok;
    });
  }
  for (auto& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, 1);
  EXPECT_NE(rsa->mt_blinding, nullptr);
  // The first thread signs once more to show that the shared blinding used by the others has not
  // upset its own.
  ASSERT_EQ(RSA_private_encrypt(20, data, again, rsa.get(), RSA_PKCS1_PADDING), 128);
  EXPECT_EQ(std::memcmp(again, sig, 128), 0);
}

TEST_F(Rsa, PrivateOperationWithoutPrivateParts) {
  RsaPtr rsa = fixture_key("rsa1024", Parts::kPublic);
  unsigned char in[128] = {0, 1}, out[128];
  EXPECT_EQ(RSA_private_encrypt(20, in, out, rsa.get(), RSA_PKCS1_PADDING), -1);
  EXPECT_ERROR(RSA_F_RSA_QUB_PRIVATE_ENCRYPT, ERR_R_PASSED_NULL_PARAMETER);
  EXPECT_EQ(RSA_private_decrypt(128, in, out, rsa.get(), RSA_PKCS1_PADDING), -1);
  EXPECT_ERROR(RSA_F_RSA_QUB_PRIVATE_DECRYPT, ERR_R_PASSED_NULL_PARAMETER);
  // The CRT routine asked for explicitly needs all its parts.
  rsa = fixture_key("rsa1024", Parts::kPrivateNoCrt);
  rsa->flags |= RSA_FLAG_EXT_PKEY;
  EXPECT_EQ(RSA_private_encrypt(20, in, out, rsa.get(), RSA_PKCS1_PADDING), -1);
  EXPECT_ERROR(RSA_F_RSA_QUB_PRIVATE_ENCRYPT, ERR_R_PASSED_NULL_PARAMETER);
  // Without e nor d the blinding has no exponent.
  rsa = fixture_key("rsa1024", Parts::kCrtOnly);
  EXPECT_EQ(RSA_private_encrypt(20, in, out, rsa.get(), RSA_PKCS1_PADDING), -1);
  // Both errors come from a single call, so the queue is drained once and searched twice; a second
  // EXPECT_ERROR would find it empty.
  auto queued = drain_errors();
  EXPECT_TRUE(has_error(queued, RSA_F_RSA_SETUP_BLINDING, RSA_R_NO_PUBLIC_EXPONENT)) << describe(queued);
  EXPECT_TRUE(has_error(queued, RSA_F_RSA_QUB_PRIVATE_ENCRYPT, ERR_R_INTERNAL_ERROR)) << describe(queued);
}

TEST_F(Rsa, BlindingExponentFromPrivateParts) {
  RsaPtr full = fixture_key("rsa1024");
  RsaPtr rsa = fixture_key("rsa1024");
  // The pointer is cleared after the free, since the key still owns the field and would free it
  // again at the end.
  BN_free(rsa->e);
  rsa->e = nullptr;
  const unsigned char data[20] = {3};
  unsigned char expected[128], sig[128];
  ASSERT_EQ(RSA_private_encrypt(20, data, expected, full.get(), RSA_PKCS1_PADDING), 128);
  // With e gone, the blinding has to work out its exponent from the remaining private parts. A
  // wrong exponent would leave the blinding factor in the result, so matching the full key's
  // signature proves the derived value.
  ASSERT_EQ(RSA_private_encrypt(20, data, sig, rsa.get(), RSA_PKCS1_PADDING), 128)
      << describe(drain_errors());
  EXPECT_EQ(std::memcmp(sig, expected, 128), 0);
}

TEST_F(Rsa, CrtFaultIsCaught) {
  RsaPtr good = fixture_key("rsa2048");
  RsaPtr faulty = fixture_key("rsa2048");
  // dmp1 is the exponent for the half computed modulo p, so that half comes out wrong while the
  // half modulo q stays right. Releasing such a signature would reveal a factor of n through a
  // gcd, which is why the result has to be checked before it leaves the library.
  ASSERT_EQ(BN_add_word(faulty->dmp1, 2), 1);
  const unsigned char data[36] = {1, 2, 3};
  unsigned char expected[256], sig[256];
  ASSERT_EQ(RSA_private_encrypt(36, data, expected, good.get(), RSA_PKCS1_PADDING), 256);
  // The call still succeeds: the bad CRT result is noticed and the value is computed again with d,
  // giving the same bytes as the good key.
  ASSERT_EQ(RSA_private_encrypt(36, data, sig, faulty.get(), RSA_PKCS1_PADDING), 256);
  EXPECT_EQ(std::memcmp(sig, expected, 256), 0);
  // Without d there is nothing to fall back on: no signature rather than a faulty one.
  BN_free(faulty->d);
  faulty->d = nullptr;
  EXPECT_EQ(RSA_private_encrypt(36, data, sig, faulty.get(), RSA_PKCS1_PADDING), -1);
  EXPECT_ERROR(RSA_F_RSA_QUB_MOD_EXP, ERR_R_INTERNAL_ERROR);
}

TEST_F(Rsa, PrivateDecryptInputs) {
  RsaPtr rsa = fixture_key("rsa1024");
  Bytes n = from_hex(fixture_keys().at("rsa1024").at("n"));
  unsigned char out[129], big[129] = {};
  EXPECT_EQ(RSA_private_decrypt(128, n.data(), out, rsa.get(), RSA_PKCS1_PADDING), -1);
  EXPECT_ERROR(RSA_F_RSA_QUB_PRIVATE_DECRYPT, RSA_R_DATA_TOO_LARGE_FOR_MODULUS);
  EXPECT_EQ(RSA_private_decrypt(129, big, out, rsa.get(), RSA_PKCS1_PADDING), -1);
  EXPECT_ERROR(RSA_F_RSA_QUB_PRIVATE_DECRYPT, RSA_R_DATA_GREATER_THAN_MOD_LEN);
  // Zero decrypts to zero: no block type, then the operation's own reason.
  EXPECT_EQ(RSA_private_decrypt(128, big, out, rsa.get(), RSA_PKCS1_PADDING), -1);
  // The padding check and the operation each queue a reason for this one failure, so the list is
  // taken once and searched for both.
  auto queued = drain_errors();
  EXPECT_TRUE(has_error(queued, RSA_F_RSA_PADDING_CHECK_PKCS1_TYPE_2, RSA_R_BLOCK_TYPE_IS_NOT_02));
  EXPECT_TRUE(has_error(queued, RSA_F_RSA_QUB_PRIVATE_DECRYPT, RSA_R_PADDING_CHECK_FAILED));
  // The private operations divide the paddings by purpose: decryption refuses X9.31, and signing
  // refuses OAEP.
  EXPECT_EQ(RSA_private_decrypt(128, big, out, rsa.get(), RSA_X931_PADDING), -1);
  EXPECT_ERROR(RSA_F_RSA_QUB_PRIVATE_DECRYPT, RSA_R_UNKNOWN_PADDING_TYPE);
  EXPECT_EQ(RSA_private_encrypt(16, big, out, rsa.get(), RSA_PKCS1_OAEP_PADDING), -1);
  EXPECT_ERROR(RSA_F_RSA_QUB_PRIVATE_ENCRYPT, RSA_R_UNKNOWN_PADDING_TYPE);
}

// ---------------------------------------------------------------------------------------
// Signatures

// Signs a DigestInfo (or any block) given as hex with the private key, type 1 padded.
std::vector<unsigned char> sign_block(RSA* rsa, const std::string& hex) {
  // Going below RSA_sign lets a test put malformed contents under a valid signature. The check is
  // an EXPECT because a fatal assertion can't be used in a function that returns a value.
  Bytes block = from_hex(hex);
  std::vector<unsigned char> sig(static_cast<std::size_t>(RSA_size(rsa)));
  EXPECT_EQ(
      RSA_private_encrypt(static_cast<int>(block.size()), block.data(), sig.data(), rsa, RSA_PKCS1_PADDING),
      RSA_size(rsa));
  return sig;
}

TEST_F(Rsa, SignAndVerify) {
  RsaPtr rsa = fixture_key("rsa2048");
  // 64 bytes cover the longest digest in the table; shorter types use a prefix. The MD5+SHA-1 form
  // takes 16 + 20 = 36 bytes and is signed without a DigestInfo, hence its fixed length.
  const unsigned char digest[64] = {0xAB, 0xCD};
  struct Case {
    int type;
    unsigned int length;
  } cases[] = {{NID_sha1, 20}, {NID_sha256, 32}, {NID_sha512, 64}, {NID_md5, 16}, {NID_md5_sha1, 36}};
  for (const Case& c : cases) {
    unsigned char sig[256];
    unsigned int siglen = 0;
    ASSERT_EQ(RSA_sign(c.type, digest, c.length, sig, &siglen, rsa.get()), 1) << c.type;
    EXPECT_EQ(siglen, 256u);
    EXPECT_EQ(RSA_verify(c.type, digest, c.length, sig, siglen, rsa.get()), 1) << describe(drain_errors());
    // One changed bit makes the recovered block unpredictable, so only the refusal is checked and
    // the errors are dropped unread.
    sig[100] ^= 1;
    EXPECT_EQ(RSA_verify(c.type, digest, c.length, sig, siglen, rsa.get()), 0);
    drain_errors();
  }
  unsigned char sig[256];
  unsigned int siglen = 0;
  EXPECT_EQ(RSA_sign(NID_md5_sha1, digest, 35, sig, &siglen, rsa.get()), 0);
  EXPECT_ERROR(RSA_F_RSA_SIGN, RSA_R_INVALID_MESSAGE_LENGTH);
  EXPECT_EQ(RSA_verify(NID_md5_sha1, digest, 35, sig, 256, rsa.get()), 0);
  EXPECT_ERROR(RSA_F_RSA_VERIFY, RSA_R_INVALID_MESSAGE_LENGTH);
  // A digest that is not the one signed, and an algorithm that is not the one named.
  ASSERT_EQ(RSA_sign(NID_sha1, digest, 20, sig, &siglen, rsa.get()), 1);
  unsigned char other[20] = {0xAB, 0xCE};
  EXPECT_EQ(RSA_verify(NID_sha1, other, 20, sig, siglen, rsa.get()), 0);
  EXPECT_ERROR(RSA_F_RSA_VERIFY, RSA_R_BAD_SIGNATURE);
  EXPECT_EQ(RSA_verify(NID_sha1, digest, 19, sig, siglen, rsa.get()), 0);
  EXPECT_ERROR(RSA_F_RSA_VERIFY, RSA_R_BAD_SIGNATURE);
  // The length stays at the 20 bytes that were signed, so the algorithm is the only thing that
  // differs.
  EXPECT_EQ(RSA_verify(NID_sha256, digest, 20, sig, siglen, rsa.get()), 0);
  EXPECT_ERROR(RSA_F_RSA_VERIFY, RSA_R_ALGORITHM_MISMATCH);
}

TEST_F(Rsa, SignNeedsRoomForTheDigestInfo) {
  const unsigned char digest[20] = {};
  unsigned char sig[64];
  unsigned int siglen = 0;
  // A SHA-1 DigestInfo has 15 bytes of header and 20 of digest, and type 1 padding adds 11, for 46
  // in total. The 45-byte key is thus one byte short and the 46-byte key fits exactly.
  RsaPtr small = fixture_key("rsa360");  // 45 bytes
  ASSERT_EQ(RSA_size(small.get()), 45);
  EXPECT_EQ(RSA_sign(NID_sha1, digest, 20, sig, &siglen, small.get()), 0);
  EXPECT_ERROR(RSA_F_RSA_SIGN, RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY);
  RsaPtr enough = fixture_key("rsa368");  // 46 bytes
  ASSERT_EQ(RSA_size(enough.get()), 46);
  EXPECT_EQ(RSA_sign(NID_sha1, digest, 20, sig, &siglen, enough.get()), 1) << describe(drain_errors());
  EXPECT_EQ(RSA_verify(NID_sha1, digest, 20, sig, siglen, enough.get()), 1);
  // A NID that is no object, and one that has no identifier.
  EXPECT_EQ(RSA_sign(-5, digest, 20, sig, &siglen, enough.get()), 0);
  EXPECT_ERROR(RSA_F_RSA_SIGN, RSA_R_UNKNOWN_ALGORITHM_TYPE);
  EXPECT_EQ(RSA_sign(NID_des_ede3, digest, 20, sig, &siglen, enough.get()), 0);
  EXPECT_ERROR(RSA_F_RSA_SIGN, RSA_R_THE_ASN1_OBJECT_IDENTIFIER_IS_NOT_KNOWN_FOR_THIS_MD);
}

// DigestInfo variations signed with the key: only the DER a signer writes is accepted,
// and the form without the NULL parameter.
TEST_F(Rsa, VerifyAcceptsOnlyDerDigestInfo) {
  RsaPtr rsa = fixture_key("rsa2048");
  const std::string digest = std::string(40, '7');  // 20 bytes of 0x77
  Bytes m = from_hex(digest);
  // The long-form lengths are readable BER, so they get through the decoder and are refused with
  // the verifier's own reason because they are not the DER encoding. Rows with -1 fail while
  // decoding, and for them only a non-empty queue is required.
  struct Case {
    const char* name;
    std::string hex;
    int reason;  // 0: accepted; -1: rejected by the decoder
  } cases[] = {
      {"DER", "3021300906052b0e03021a05000414" + digest, 0},
      {"no NULL parameter", "301f300706052b0e03021a0414" + digest, 0},
      {"one trailing byte", "3021300906052b0e03021a05000414" + digest + "00", RSA_R_BAD_SIGNATURE},
      {"trailing byte inside", "3022300906052b0e03021a05000414" + digest + "00", -1},
      {"integer parameter", "3022300a06052b0e03021a0201000414" + digest, RSA_R_BAD_SIGNATURE},
      {"long-form outer length", "308121300906052b0e03021a05000414" + digest, RSA_R_BAD_SIGNATURE},
      {"long-form digest length", "3022300906052b0e03021a0500048114" + digest, RSA_R_BAD_SIGNATURE},
      {"long-form algorithm length", "302230810906052b0e03021a05000414" + digest, RSA_R_BAD_SIGNATURE},
      {"garbage in a long-form length", "3026300906052b0e03021a050004850000000014" + digest, -1},
      {"constructed digest", "3023300906052b0e03021a05002416" + std::string("0414") + digest, -1},
      {"wrong algorithm", "3021300906052b0e03021b05000414" + digest, RSA_R_ALGORITHM_MISMATCH},
  };
  for (const Case& c : cases) {
    // The signature itself is valid in each row, so the verdict depends on the DigestInfo alone.
    std::vector<unsigned char> sig = sign_block(rsa.get(), c.hex);
    const int got =
        RSA_verify(NID_sha1, m.data(), 20, sig.data(), static_cast<unsigned int>(sig.size()), rsa.get());
    auto queued = drain_errors();
    if (c.reason == 0) {
      EXPECT_EQ(got, 1) << c.name << " " << describe(queued);
    } else {
      EXPECT_EQ(got, 0) << c.name;
      if (c.reason > 0) {
        EXPECT_TRUE(has_error(queued, RSA_F_RSA_VERIFY, c.reason)) << c.name << describe(queued);
      }
      EXPECT_FALSE(queued.empty()) << c.name;
    }
  }
}

TEST_F(Rsa, VerifyOldMd5Form) {
  RsaPtr rsa = fixture_key("rsa1024");
  const std::string digest(32, 'a');
  Bytes m = from_hex(digest);
  // md5WithRSAEncryption where md5 belongs, as some old signers wrote it.
  std::vector<unsigned char> sig = sign_block(rsa.get(), "3021300d06092a864886f70d01010405000410" + digest);
  EXPECT_EQ(RSA_verify(NID_md5, m.data(), 16, sig.data(), 128, rsa.get()), 1) << describe(drain_errors());
  // The tolerance for the old identifier holds only when MD5 is asked for; the same signature
  // checked as SHA-1 is still a mismatch.
  EXPECT_EQ(RSA_verify(NID_sha1, m.data(), 16, sig.data(), 128, rsa.get()), 0);
  EXPECT_ERROR(RSA_F_RSA_VERIFY, RSA_R_ALGORITHM_MISMATCH);
}

TEST_F(Rsa, HostileSignatures) {
  RsaPtr rsa = fixture_key("rsa2048", Parts::kPublic);
  const unsigned char digest[32] = {};
  Bytes n = from_hex(fixture_keys().at("rsa2048").at("n"));
  std::vector<unsigned char> zero(256, 0), ones(256, 0xFF), above = n, long_sig(257, 0);
  // Adding one to the last byte gives n + 1 only if there is no carry, so a modulus ending in FF
  // must stop the test here.
  ASSERT_NE(above.back(), 0xFF);
  above.back() += 1;
  // The rows stop at successive stages: a wrong length in RSA_verify, a number not below n in the
  // public operation, and zero, which passes both and comes out as zero, at the padding check.
  struct Case {
    const char* name;
    const unsigned char* sig;
    unsigned int length;
    int function;
    int reason;
  } cases[] = {
      {"empty", zero.data(), 0, RSA_F_RSA_VERIFY, RSA_R_WRONG_SIGNATURE_LENGTH},
      {"one byte short", zero.data(), 255, RSA_F_RSA_VERIFY, RSA_R_WRONG_SIGNATURE_LENGTH},
      {"one byte long", long_sig.data(), 257, RSA_F_RSA_VERIFY, RSA_R_WRONG_SIGNATURE_LENGTH},
      {"zero", zero.data(), 256, RSA_F_RSA_PADDING_CHECK_PKCS1_TYPE_1, RSA_R_BLOCK_TYPE_IS_NOT_01},
      {"equal to n", n.data(), 256, RSA_F_RSA_QUB_PUBLIC_DECRYPT, RSA_R_DATA_TOO_LARGE_FOR_MODULUS},
      {"n + 1", above.data(), 256, RSA_F_RSA_QUB_PUBLIC_DECRYPT, RSA_R_DATA_TOO_LARGE_FOR_MODULUS},
      {"all ones", ones.data(), 256, RSA_F_RSA_QUB_PUBLIC_DECRYPT, RSA_R_DATA_TOO_LARGE_FOR_MODULUS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RSA_verify(NID_sha256, digest, 32, c.sig, c.length, rsa.get()), 0) << c.name;
    auto queued = drain_errors();
    EXPECT_TRUE(has_error(queued, c.function, c.reason)) << c.name << " " << describe(queued);
  }
  // Signatures that are 1 or n - 1 decrypt to blocks of no type.
  std::vector<unsigned char> one(256, 0), minus_one = n;
  one.back() = 1;
  // An odd n ends in a non-zero byte, so no borrow is needed. With an odd exponent, n - 1 is its
  // own result, as 1 is.
  minus_one.back() -= 1;
  for (const auto* sig : {one.data(), minus_one.data()}) {
    EXPECT_EQ(RSA_verify(NID_sha256, digest, 32, sig, 256, rsa.get()), 0);
    auto queued = drain_errors();
    EXPECT_TRUE(has_error(queued, RSA_F_RSA_QUB_PUBLIC_DECRYPT, RSA_R_PADDING_CHECK_FAILED))
        << describe(queued);
  }
}

// ---------------------------------------------------------------------------------------
// Key items

TEST_F(Rsa, KeyItemsRoundTrip) {
  RsaPtr rsa = fixture_key("rsa1024");
  for (bool priv : {false, true}) {
    // Starting from a null pointer makes the encoder allocate the buffer, which is released with
    // CRYPTO_free at the end of the pass.
    unsigned char* der = nullptr;
    const int length = priv ? i2d_RSAPrivateKey(rsa.get(), &der) : i2d_RSAPublicKey(rsa.get(), &der);
    ASSERT_GT(length, 0);
    // Decoding advances the pointer it is given, so a copy is used; der itself is still needed for
    // the comparison, the truncations and the release.
    const unsigned char* cursor = der;
    RsaPtr back(priv ? d2i_RSAPrivateKey(nullptr, &cursor, length)
                     : d2i_RSAPublicKey(nullptr, &cursor, length));
    ASSERT_NE(back, nullptr) << describe(drain_errors());
    EXPECT_EQ(cursor, der + length);
    EXPECT_EQ(BN_cmp(back->n, rsa->n), 0);
    EXPECT_EQ(BN_cmp(back->e, rsa->e), 0);
    EXPECT_EQ(back->meth, RSA_get_default_method());
    if (priv) {
      EXPECT_EQ(back->version, 0);
      for (auto field : {&RSA::d, &RSA::p, &RSA::q, &RSA::dmp1, &RSA::dmq1, &RSA::iqmp}) {
        EXPECT_EQ(BN_cmp(back.get()->*field, rsa.get()->*field), 0);
      }
      // The decoded key signs like the original.
      unsigned char a[128], b[128];
      const unsigned char data[8] = {1};
      ASSERT_EQ(RSA_private_encrypt(8, data, a, rsa.get(), RSA_PKCS1_PADDING), 128);
      ASSERT_EQ(RSA_private_encrypt(8, data, b, back.get(), RSA_PKCS1_PADDING), 128);
      EXPECT_EQ(std::memcmp(a, b, 128), 0);
    } else {
      EXPECT_EQ(back->d, nullptr);
    }
    // Every truncation fails cleanly (the sanitizers see any leak or overread).
    for (int cut = 0; cut < length; cut += (cut < 16 ? 1 : 37)) {
      // The truncated bytes are copied out of der, since reading past the cut inside the full
      // buffer would still hit valid memory and go unnoticed.
      asn1_testing::ExactCopy part(Bytes(der, der + cut));
      const unsigned char* p = part.data();
      RSA* partial = priv ? d2i_RSAPrivateKey(nullptr, &p, cut) : d2i_RSAPublicKey(nullptr, &p, cut);
      EXPECT_EQ(partial, nullptr) << cut;
      RSA_free(partial);
      drain_errors();
    }
    CRYPTO_free(der);
  }
}

TEST_F(Rsa, ReferencesAndMethod) {
  RsaPtr rsa(RSA_new());
  ASSERT_NE(rsa, nullptr);
  EXPECT_STREQ(rsa->meth->name, "Halvik's PKCS#1 RSA");
  EXPECT_EQ(rsa->flags & (RSA_FLAG_CACHE_PUBLIC | RSA_FLAG_CACHE_PRIVATE),
            RSA_FLAG_CACHE_PUBLIC | RSA_FLAG_CACHE_PRIVATE);
  // The key's own flags were just shown to be non-zero, so the 0 here means that RSA_flags doesn't
  // report them.
  EXPECT_EQ(RSA_flags(rsa.get()), 0);
  EXPECT_EQ(RSA_flags(nullptr), 0);
  EXPECT_EQ(RSA_up_ref(rsa.get()), 1);
  // This gives back only the extra reference, so the key is still alive on the next line and the
  // last reference is left to the smart pointer.
  RSA_free(rsa.get());
  EXPECT_EQ(rsa->references, 1);
  RSA_free(nullptr);
}

}  // namespace
