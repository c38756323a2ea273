// PKCS padding: what encryption adds, and what decryption accepts. Every wrong padding and
// every ciphertext that is not a whole number of blocks must fail with the right error and
// must not write past an output buffer sized to exactly the plaintext that can come out
// (ASan watches the heap buffers).
#include <gtest/gtest.h>

#include <memory>

#include "crypto/evp/cipher.h"
#include "crypto/evp/cipher_support.h"

namespace {

const Bytes kKey(32, 0x11);
const Bytes kIv(16, 0x22);

// Raw encryption of whole blocks (padding off): a ciphertext whose plaintext we chose.
Bytes encrypt_raw(const EVP_CIPHER* cipher, const Bytes& plain) {
  bool ok = false;
  Bytes out =
      run_cipher(cipher, Bytes(kKey.begin(), kKey.begin() + cipher->key_length), kIv, plain, 1, false, &ok);
  EXPECT_TRUE(ok);
  return out;
}

struct Outcome {
  bool ok = false;
  int written = 0;
  unsigned long error = 0;
};

// Decrypts with padding into a heap buffer of exactly `room` bytes, feeding `piece` bytes
// per update (0: all at once).
Outcome decrypt_into(const EVP_CIPHER* cipher, const Bytes& ciphertext, std::size_t room, std::size_t piece,
                     Bytes* plain) {
  CipherContext c;
  Outcome r;
  EXPECT_EQ(EVP_DecryptInit_ex(c.get(), cipher, nullptr, kKey.data(), kIv.data()), 1);
  std::unique_ptr<unsigned char[]> out(new unsigned char[room]);
  std::size_t at = 0;
  std::size_t written = 0;
  if (piece == 0) piece = ciphertext.size();
  while (at < ciphertext.size()) {
    const std::size_t n = std::min(piece, ciphertext.size() - at);
    int count = -1;
    EXPECT_EQ(
        EVP_DecryptUpdate(c.get(), out.get() + written, &count, ciphertext.data() + at, static_cast<int>(n)),
        1);
    at += n;
    written += static_cast<std::size_t>(count);
  }
  int count = -1;
  r.ok = EVP_DecryptFinal_ex(c.get(), out.get() + written, &count) == 1;
  EXPECT_GE(count, 0);
  written += static_cast<std::size_t>(count);
  r.error = sole_error();
  r.written = static_cast<int>(written);
  plain->assign(out.get(), out.get() + std::min(written, room));
  return r;
}

TEST(CipherPadding, EncryptionAddsOneToABlockOfPadding) {
  CipherContext c;
  ASSERT_EQ(EVP_EncryptInit_ex(c.get(), EVP_aes_128_cbc(), nullptr, kKey.data(), kIv.data()), 1);
  const Bytes sixteen(16, 0x61);
  Bytes out(48);
  int n = 0;
  int m = 0;
  ASSERT_EQ(EVP_EncryptUpdate(c.get(), out.data(), &n, sixteen.data(), 16), 1);
  EXPECT_EQ(n, 16);
  ASSERT_EQ(EVP_EncryptFinal_ex(c.get(), out.data() + n, &m), 1);
  EXPECT_EQ(m, 16);
  out.resize(32);
  bool ok = false;
  const Bytes raw =
      run_cipher(EVP_aes_128_cbc(), Bytes(kKey.begin(), kKey.begin() + 16), kIv, out, 0, false, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(Bytes(raw.begin() + 16, raw.end()), Bytes(16, 0x10));

  // Five bytes in one update give nothing until the final call, which gives one block.
  for (const EVP_CIPHER* cipher : {EVP_aes_128_cbc(), EVP_des_cbc(), EVP_rc2_ecb()}) {
    CipherContext e;
    ASSERT_EQ(EVP_EncryptInit_ex(e.get(), cipher, nullptr, kKey.data(), kIv.data()), 1);
    ASSERT_EQ(EVP_EncryptUpdate(e.get(), out.data(), &n, sixteen.data(), 5), 1);
    EXPECT_EQ(n, 0);
    ASSERT_EQ(EVP_EncryptFinal_ex(e.get(), out.data(), &m), 1);
    EXPECT_EQ(m, cipher->block_size);
  }
}

TEST(CipherPadding, DecryptionHoldsTheLastBlockBack) {
  const Bytes plain = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  bool ok = false;
  const Bytes ciphertext =
      run_cipher(EVP_des_cbc(), Bytes(kKey.begin(), kKey.begin() + 8), kIv, plain, 1, true, &ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(ciphertext.size(), 16U);
  CipherContext c;
  ASSERT_EQ(EVP_DecryptInit_ex(c.get(), EVP_des_cbc(), nullptr, kKey.data(), kIv.data()), 1);
  Bytes out(16);
  int n = 0;
  int m = 0;
  ASSERT_EQ(EVP_DecryptUpdate(c.get(), out.data(), &n, ciphertext.data(), 16), 1);
  EXPECT_EQ(n, 8);
  ASSERT_EQ(EVP_DecryptFinal_ex(c.get(), out.data() + n, &m), 1);
  EXPECT_EQ(m, 3);
  out.resize(11);
  EXPECT_EQ(out, plain);
}

// Every last byte and every wrong byte among the padding, for 8- and 16-byte blocks, fed
// whole and one byte at a time. The buffer has room for exactly the plaintext a good
// padding leaves, or only for the blocks before the last for a bad one.
void check_padding(const EVP_CIPHER* cipher, const Bytes& plain, bool valid, int pad, std::size_t piece) {
  const int b = cipher->block_size;
  const Bytes ciphertext = encrypt_raw(cipher, plain);
  const std::size_t room = static_cast<std::size_t>(valid ? 2 * b - pad : b);
  Bytes out;
  const Outcome r = decrypt_into(cipher, ciphertext, room, piece, &out);
  if (valid) {
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.written, 2 * b - pad);
    EXPECT_EQ(out, Bytes(plain.begin(), plain.begin() + 2 * b - pad));
  } else {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, evp_error(EVP_F_EVP_DECRYPTFINAL_EX, EVP_R_BAD_DECRYPT));
    EXPECT_EQ(r.written, b);
  }
}

TEST(CipherPadding, EveryWrongPaddingIsABadDecrypt) {
  for (const EVP_CIPHER* cipher : {EVP_des_cbc(), EVP_aes_128_cbc(), EVP_aes_256_ecb(), EVP_rc2_cbc()}) {
    const int b = cipher->block_size;
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}}) {
      for (int last = 0; last < 256; ++last) {
        SCOPED_TRACE("block " + std::to_string(b) + " last byte " + std::to_string(last) + " piece " +
                     std::to_string(piece));
        Bytes plain(static_cast<std::size_t>(2 * b), 0x5E);
        plain.back() = static_cast<unsigned char>(last);
        if (last == 0 || last > b) {
          check_padding(cipher, plain, false, 0, piece);
          continue;
        }
        for (int i = 2 * b - last; i < 2 * b; ++i)
          plain[static_cast<std::size_t>(i)] = static_cast<unsigned char>(last);
        check_padding(cipher, plain, true, last, piece);
        for (int wrong = 2 * b - last; wrong < 2 * b - 1; ++wrong) {
          SCOPED_TRACE("wrong byte at " + std::to_string(wrong));
          Bytes bad = plain;
          bad[static_cast<std::size_t>(wrong)] = static_cast<unsigned char>(last ^ 0x40);
          check_padding(cipher, bad, false, 0, piece);
        }
      }
    }
  }
}

// The check runs the same steps for every pad value, so its result must depend on nothing
// but the padding: for each pad value from 0 to one past the block, each byte of the last
// block is changed in turn. A change before the padding leaves a good padding good; a
// change inside it makes it bad; a bad pad value stays bad wherever the change is.
TEST(CipherPadding, EachPadValueAndEachChangedByte) {
  for (const EVP_CIPHER* cipher : {EVP_des_cbc(), EVP_aes_128_cbc()}) {
    const int b = cipher->block_size;
    for (int pad = 0; pad <= b + 1; ++pad) {
      Bytes plain(static_cast<std::size_t>(2 * b), 0xA7);
      for (int i = 2 * b - std::max(pad, 1); i < 2 * b; ++i)
        plain[static_cast<std::size_t>(i)] = static_cast<unsigned char>(pad);
      const bool pad_ok = pad >= 1 && pad <= b;
      for (int changed = b - 1; changed < 2 * b - 1; ++changed) {
        SCOPED_TRACE("block " + std::to_string(b) + " pad " + std::to_string(pad) + " changed byte " +
                     std::to_string(changed));
        Bytes text = plain;
        if (changed >= b) text[static_cast<std::size_t>(changed)] ^= 0x01;  // b - 1: none changed
        check_padding(cipher, text, pad_ok && changed < 2 * b - pad, pad_ok ? pad : 0, 0);
      }
    }
  }
}

TEST(CipherPadding, ThreeTwoThreeIsABadDecrypt) {
  Bytes plain(8, 0x41);
  plain[5] = 3;
  plain[6] = 2;
  plain[7] = 3;
  const Bytes ciphertext = encrypt_raw(EVP_des_cbc(), plain);
  Bytes out;
  const Outcome r = decrypt_into(EVP_des_cbc(), ciphertext, 0, 0, &out);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, evp_error(EVP_F_EVP_DECRYPTFINAL_EX, EVP_R_BAD_DECRYPT));
  EXPECT_EQ(r.written, 0);
}

// A ciphertext that is not a whole number of blocks: the whole blocks come out, the final
// call fails, and nothing is written past them.
TEST(CipherPadding, PartialLastBlockIsAWrongFinalBlockLength) {
  for (const EVP_CIPHER* cipher : {EVP_des_cbc(), EVP_aes_128_cbc()}) {
    const int b = cipher->block_size;
    for (int length : {0, 1, b - 1, b + 4, 2 * b + 4, 3 * b - 1}) {
      for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
        SCOPED_TRACE(std::to_string(b) + " " + std::to_string(length) + " " + std::to_string(piece));
        const Bytes ciphertext(static_cast<std::size_t>(length), 0x77);
        Bytes out;
        const std::size_t whole = static_cast<std::size_t>(length / b * b);
        // The whole blocks come out; the partial one waits in the buffer.
        const std::size_t room = whole;
        const Outcome r = decrypt_into(cipher, ciphertext, room, piece, &out);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, evp_error(EVP_F_EVP_DECRYPTFINAL_EX, EVP_R_WRONG_FINAL_BLOCK_LENGTH));
        EXPECT_LE(static_cast<std::size_t>(r.written), whole);
      }
    }
  }
}

}  // namespace
