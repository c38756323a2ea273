// The algorithm cores' own rules: key set-up results, DES parity and weak keys, the
// feedback modes' bit and byte handling, RC2's reduction to the effective bits, and what
// the block modes do with a trailing partial block.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "crypto/aes/aes.h"
#include "crypto/des/des.h"
#include "crypto/evp/cipher.h"
#include "crypto/evp/cipher_support.h"
#include "crypto/rc2/rc2.h"
#include "crypto/rc4/rc4.h"

namespace {

// Gives repeatable bytes, with the seed shifting the start and i >> 3 breaking up the even step of
// 29. With seed 1, byte 8 is 131 + 232 + 1 = 364, stored as 108.
Bytes pattern(std::size_t n, unsigned seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(seed * 131 + i * 29 + (i >> 3));
  return b;
}

TEST(CipherCores, AesKeySetupResults) {
  const Bytes key = pattern(32, 1);
  AES_KEY schedule;
  // -2 means a key length other than 128, 192 or 256 bits, and -1 a null key or schedule.
  EXPECT_EQ(AES_set_encrypt_key(key.data(), 100, &schedule), -2);
  EXPECT_EQ(AES_set_decrypt_key(key.data(), 100, &schedule), -2);
  EXPECT_EQ(AES_set_encrypt_key(key.data(), 0, &schedule), -2);
  EXPECT_EQ(AES_set_encrypt_key(nullptr, 128, &schedule), -1);
  EXPECT_EQ(AES_set_decrypt_key(key.data(), 128, nullptr), -1);
  // The rounds are bits / 32 + 6, so 192 bits give 6 + 6 = 12. Decryption uses the same number.
  for (auto [bits, rounds] : {std::pair{128, 10}, {192, 12}, {256, 14}}) {
    ASSERT_EQ(AES_set_encrypt_key(key.data(), bits, &schedule), 0);
    EXPECT_EQ(schedule.rounds, rounds);
    ASSERT_EQ(AES_set_decrypt_key(key.data(), bits, &schedule), 0);
    EXPECT_EQ(schedule.rounds, rounds);
  }
}

TEST(CipherCores, AesCfbInPiecesEqualsOneCall) {
  const Bytes key = pattern(16, 2);
  const Bytes iv = pattern(16, 3);
  const Bytes plain = pattern(20, 4);
  bool ok = false;
  const Bytes whole = run_cipher(EVP_aes_128_cfb128(), key, iv, plain, 1, true, &ok);
  ASSERT_TRUE(ok);
  CipherContext c;
  ASSERT_EQ(EVP_EncryptInit_ex(c.get(), EVP_aes_128_cfb128(), nullptr, key.data(), iv.data()), 1);
  Bytes out(20);
  // The first call stops 7 bytes into a keystream block. The context has to remember that
  // position, because the second call uses up the 9 bytes left and then takes 4 from a new block.
  ASSERT_EQ(EVP_Cipher(c.get(), out.data(), plain.data(), 7), 1);
  ASSERT_EQ(EVP_Cipher(c.get(), out.data() + 7, plain.data() + 7, 13), 1);
  EXPECT_EQ(out, whole);
}

TEST(CipherCores, TripleDesWithOneKeyIsDes) {
  const Bytes k = pattern(8, 5);
  const Bytes iv = pattern(8, 6);
  const Bytes plain = pattern(40, 7);
  Bytes k3 = k;
  k3.insert(k3.end(), k.begin(), k.end());
  // k2 is copied while k3 holds two repeats of the key, 16 bytes; the third repeat then brings k3
  // to 24.
  Bytes k2 = k3;
  k3.insert(k3.end(), k.begin(), k.end());
  bool ok = false;
  const Bytes des = run_cipher(EVP_des_cbc(), k, iv, plain, 1, true, &ok);
  // Triple DES encrypts, decrypts and encrypts. With equal keys the first two steps cancel and a
  // single encryption is left.
  EXPECT_EQ(run_cipher(EVP_des_ede3_cbc(), k3, iv, plain, 1, true, &ok), des);
  EXPECT_EQ(run_cipher(EVP_des_ede_cbc(), k2, iv, plain, 1, true, &ok), des);
  // Two keys are three keys with the first one again.
  const Bytes two = pattern(16, 8);
  Bytes three = two;
  three.insert(three.end(), two.begin(), two.begin() + 8);
  EXPECT_EQ(run_cipher(EVP_des_ede_ofb(), two, iv, plain, 1, true, &ok),
            run_cipher(EVP_des_ede3_ofb(), three, iv, plain, 1, true, &ok));
}

TEST(CipherCores, DesOddParity) {
  for (int x = 0; x < 256; ++x) {
    unsigned char key[8] = {};
    for (unsigned char& b : key) b = static_cast<unsigned char>(x);
    DES_set_odd_parity(key);
    // Parity is kept in the lowest bit of each byte, so the seven key bits above it must come
    // through unchanged.
    EXPECT_EQ(key[0] & 0xFE, x & 0xFE);
    EXPECT_EQ(__builtin_popcount(key[0]) % 2, 1) << x;
    EXPECT_EQ(DES_check_key_parity(key), 1);
  }
  unsigned char zero[8] = {0x00, 0xFF, 0, 0, 0, 0, 0, 0};
  DES_set_odd_parity(zero);
  EXPECT_EQ(zero[0], 0x01);
  EXPECT_EQ(zero[1], 0xFE);
}

// The table is right when each weak key undoes itself and each semi-weak key undoes its
// partner: E(K2, E(K1, x)) = x.
TEST(CipherCores, DesWeakKeys) {
  // The first four rows are weak keys paired with themselves, the other six are semi-weak pairs.
  const unsigned char pairs[10][2][8] = {
      {{0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}, {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01}},
      {{0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE}, {0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE, 0xFE}},
      {{0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E}, {0x1F, 0x1F, 0x1F, 0x1F, 0x0E, 0x0E, 0x0E, 0x0E}},
      {{0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1}, {0xE0, 0xE0, 0xE0, 0xE0, 0xF1, 0xF1, 0xF1, 0xF1}},
      {{0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE}, {0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01, 0xFE, 0x01}},
      {{0x1F, 0xE0, 0x1F, 0xE0, 0x0E, 0xF1, 0x0E, 0xF1}, {0xE0, 0x1F, 0xE0, 0x1F, 0xF1, 0x0E, 0xF1, 0x0E}},
      {{0x01, 0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1}, {0xE0, 0x01, 0xE0, 0x01, 0xF1, 0x01, 0xF1, 0x01}},
      {{0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E, 0xFE}, {0xFE, 0x1F, 0xFE, 0x1F, 0xFE, 0x0E, 0xFE, 0x0E}},
      {{0x01, 0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E}, {0x1F, 0x01, 0x1F, 0x01, 0x0E, 0x01, 0x0E, 0x01}},
      {{0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1, 0xFE}, {0xFE, 0xE0, 0xFE, 0xE0, 0xFE, 0xF1, 0xFE, 0xF1}},
  };
  const Bytes x = pattern(8, 9);
  auto check = [&](const unsigned char* k1, const unsigned char* k2) {
    DES_key_schedule s1, s2;
    EXPECT_EQ(DES_set_key_checked(k1, &s1), -2);
    EXPECT_EQ(DES_set_key_checked(k2, &s2), -2);
    EXPECT_EQ(DES_is_weak_key(k1), 1);
    // The checked calls above refused these keys, so the schedules used for the round trip have to
    // come from the unchecked one.
    DES_set_key_unchecked(k1, &s1);
    DES_set_key_unchecked(k2, &s2);
    unsigned char y[8];
    DES_ecb_encrypt(x.data(), y, 8, &s1, DES_ENCRYPT);
    // The second encryption runs in place, so this also needs the block function to accept the
    // same buffer for input and output.
    DES_ecb_encrypt(y, y, 8, &s2, DES_ENCRYPT);
    EXPECT_EQ(Bytes(y, y + 8), x);
  };
  for (const auto& p : pairs) check(p[0], p[1]);

  // Only the first byte has even parity. With that bit corrected this would be the weak key of all
  // 0x01, yet the answer is -1 for parity, not -2.
  const unsigned char bad_parity[8] = {0x00, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01};
  DES_key_schedule s;
  EXPECT_EQ(DES_set_key_checked(bad_parity, &s), -1);
  const unsigned char good[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
  EXPECT_EQ(DES_set_key_checked(good, &s), 0);
  EXPECT_EQ(DES_is_weak_key(good), 0);

  // Key checking is off unless switched on.
  EXPECT_EQ(DES_set_key(pairs[0][0], &s), 0);
  // The call returns the previous setting, 0 here and 1 below. The switch outlasts the call, so it
  // is turned off again at the end for the tests that follow.
  EXPECT_EQ(DES_set_key_checking(1), 0);
  EXPECT_EQ(DES_set_key(pairs[0][0], &s), -2);
  EXPECT_EQ(DES_set_key(bad_parity, &s), -1);
  EXPECT_EQ(DES_set_key_checking(0), 1);
}

// CFB-1 over two bytes is sixteen one-bit steps, most significant bit first.
TEST(CipherCores, DesCfb1ProcessesEveryBit) {
  const Bytes key = pattern(8, 10);
  const Bytes iv0 = pattern(8, 11);
  const Bytes plain = {0xA5, 0x3C};
  DES_key_schedule s;
  DES_set_key_unchecked(key.data(), &s);
  // This is a separate bit-by-bit model of the mode, built from single block encryptions, to
  // compare the cipher with.
  Bytes reg = iv0;
  Bytes expect(2, 0);
  for (int bit = 0; bit < 16; ++bit) {
    unsigned char pad[8];
    DES_ecb_encrypt(reg.data(), pad, 8, &s, DES_ENCRYPT);
    // Only the top bit of the encrypted register is used per step. For bit 10 the plain bit is bit
    // 5 of the second byte, 0x3C, which is 1.
    const int c = ((plain[bit / 8] >> (7 - bit % 8)) ^ (pad[0] >> 7)) & 1;
    expect[bit / 8] = static_cast<unsigned char>(expect[bit / 8] | (c << (7 - bit % 8)));
    // The register moves left by one bit and the cipher bit enters at the bottom. Going upwards
    // matters: each byte takes the top bit of its right neighbour before that neighbour is
    // shifted.
    for (int i = 0; i < 7; ++i) reg[i] = static_cast<unsigned char>((reg[i] << 1) | (reg[i + 1] >> 7));
    reg[7] = static_cast<unsigned char>((reg[7] << 1) | c);
  }
  bool ok = false;
  EXPECT_EQ(run_cipher(EVP_des_cfb1(), key, iv0, plain, 1, true, &ok), expect);
  EXPECT_EQ(run_cipher(EVP_des_cfb1(), key, iv0, expect, 0, true, &ok), plain);
}

// With 1017 to 1023 effective bits only L[0] is masked: K[0] = PITABLE[L[0] & TM] +
// 256 L[1] (RFC 2268, section 2, T8 = 128).
TEST(CipherCores, Rc2ReductionWithAlmostAllBits) {
  const unsigned char key[1] = {0x01};
  RC2_KEY schedule;
  // 1020 bits round up to 128 bytes with 4 bits to spare, so the mask is 0xFF >> 4 = 0x0F. The key
  // byte 0x01 passes it unchanged.
  RC2_set_key(&schedule, 1, key, 1020);
  EXPECT_EQ(schedule.data[0], 0xF978U);  // PITABLE[1 & 0x0F] = 0x78, L[1] = PITABLE[2] = 0xF9
  // At 1024 bits the mask is 0xFF, which also keeps 0x01, so the first word is the same.
  RC2_set_key(&schedule, 1, key, 1024);
  EXPECT_EQ(schedule.data[0], 0xF978U);
}

TEST(CipherCores, Rc2LimitsOnLengthAndBits) {
  const Bytes key = pattern(200, 12);
  RC2_KEY a, b;
  // A length of 200 is cut to 128 bytes, and 0 effective bits stand for the full 1024.
  RC2_set_key(&a, 200, key.data(), 0);
  RC2_set_key(&b, 128, key.data(), 1024);
  // The whole structures are compared as bytes, so key set-up has to fill each one completely.
  EXPECT_EQ(Bytes(reinterpret_cast<unsigned char*>(&a), reinterpret_cast<unsigned char*>(&a) + sizeof a),
            Bytes(reinterpret_cast<unsigned char*>(&b), reinterpret_cast<unsigned char*>(&b) + sizeof b));
  // Bit counts above 1024 and below zero both end up at the same limit.
  RC2_set_key(&a, 16, key.data(), 2000);
  RC2_set_key(&b, 16, key.data(), -3);
  EXPECT_EQ(a.data[0], b.data[0]);
  EXPECT_EQ(a.data[63], b.data[63]);
}

// An empty key has no defined schedule; it stands for a single zero byte.
TEST(CipherCores, EmptyKeys) {
  const unsigned char zero = 0;
  RC4_KEY a, b;
  // The key pointer is null, so with length 0 it must not be read.
  RC4_set_key(&a, 0, nullptr);
  RC4_set_key(&b, 1, &zero);
  EXPECT_EQ(0, std::memcmp(&a, &b, sizeof a));
  RC2_KEY c, d;
  RC2_set_key(&c, 0, nullptr, 64);
  RC2_set_key(&d, 1, &zero, 64);
  EXPECT_EQ(0, std::memcmp(&c, &d, sizeof c));
}

// A trailing partial block is left alone: completing it would write past the length.
TEST(CipherCores, BlockModesLeaveAPartialBlockAlone) {
  const Bytes key = pattern(16, 13);
  const Bytes plain = pattern(20, 14);
  AES_KEY aes;
  ASSERT_EQ(AES_set_encrypt_key(key.data(), 128, &aes), 0);
  Bytes iv(16, 0);
  // The filler marks what was written: bytes 16 to 19 are where the partial block would go, and 20
  // to 23 lie past the given length.
  Bytes out(24, 0xEE);
  AES_cbc_encrypt(plain.data(), out.data(), 20, &aes, iv.data(), AES_ENCRYPT);
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(8, 0xEE));
  // The vector ends as the last whole cipher block, ready for a following call to chain from.
  EXPECT_EQ(iv, Bytes(out.begin(), out.begin() + 16));
  // The filler from byte 16 on is still the first one, so this catches a write by either mode.
  AES_ecb_encrypt(plain.data(), out.data(), 20, &aes, AES_ENCRYPT);
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(8, 0xEE));

  DES_key_schedule des;
  // DES takes only the first 8 of the 16 key bytes.
  DES_set_key_unchecked(key.data(), &des);
  Bytes iv8(8, 0);
  Bytes out8(16, 0xEE);
  DES_ncbc_encrypt(plain.data(), out8.data(), 12, &des, iv8.data(), DES_ENCRYPT);
  EXPECT_EQ(Bytes(out8.begin() + 8, out8.end()), Bytes(8, 0xEE));
  EXPECT_EQ(iv8, Bytes(out8.begin(), out8.begin() + 8));

  RC2_KEY rc2;
  RC2_set_key(&rc2, 16, key.data(), 128);
  // The DES run left cipher text in both buffers, so the filler and the zero vector have to be set
  // again.
  std::fill(out8.begin(), out8.end(), 0xEE);
  std::fill(iv8.begin(), iv8.end(), 0);
  RC2_cbc_encrypt(plain.data(), out8.data(), 12, &rc2, iv8.data(), RC2_ENCRYPT);
  EXPECT_EQ(Bytes(out8.begin() + 8, out8.end()), Bytes(8, 0xEE));
}

// CFB-1 and CFB-8 work in place.
TEST(CipherCores, BitAndByteFeedbackInPlace) {
  const Bytes key = pattern(16, 15);
  const Bytes iv = pattern(16, 16);
  const Bytes plain = pattern(33, 17);
  AES_KEY aes;
  ASSERT_EQ(AES_set_encrypt_key(key.data(), 128, &aes), 0);
  for (auto fn : {AES_cfb1_encrypt, AES_cfb8_encrypt}) {
    // Each run gets its own copy of the vector because the call updates it. The two must also end
    // equal, or a following call would continue differently after in-place use.
    Bytes r1 = iv;
    Bytes r2 = iv;
    Bytes apart(plain.size());
    fn(plain.data(), apart.data(), plain.size(), &aes, r1.data(), AES_ENCRYPT);
    Bytes same = plain;
    fn(same.data(), same.data(), same.size(), &aes, r2.data(), AES_ENCRYPT);
    EXPECT_EQ(same, apart);
    EXPECT_EQ(r1, r2);
  }
}

TEST(CipherCores, OptionTexts) {
  EXPECT_STREQ(DES_options(), "des(idx,cisc,4,long)");
  EXPECT_STREQ(RC4_options(), "rc4(idx,int)");
}

}  // namespace
