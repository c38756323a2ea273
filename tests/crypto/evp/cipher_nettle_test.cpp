// Differential test of every cipher and mode against nettle on random keys, IVs, effective
// key bits and lengths. The seed is fixed and printed; KESTRAV_TEST_SEED replays another.
// nettle has no OFB and no 1-bit CFB: those are built here on nettle's block functions,
// straight from NIST SP 800-38A.
#include <gtest/gtest.h>
#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/arctwo.h>
#include <nettle/cbc.h>
#include <nettle/cfb.h>
#include <nettle/des.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "crypto/evp/cipher.h"
#include "crypto/evp/cipher_table.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Base 0 lets strtoull take the printed 0x form as it stands, as well as decimal and leading-zero
// octal. Text that is not a number gives seed 0 rather than the default.
std::uint64_t test_seed() {
  const char* text = std::getenv("KESTRAV_TEST_SEED");
  return text != nullptr ? std::strtoull(text, nullptr, 0) : 0x6b65737472617638ULL;
}

// nettle's block cipher for one key, with both directions.
struct NettleBlock {
  std::size_t block = 0;
  nettle_cipher_func* encrypt = nullptr;
  nettle_cipher_func* decrypt = nullptr;
  // Once key_nettle has run, both context pointers point into this same struct, so a keyed
  // NettleBlock must be passed by reference: a copy would still point at the contexts of the
  // original.
  const void* encrypt_ctx = nullptr;
  const void* decrypt_ctx = nullptr;
  // For AES, element 0 holds the encryption schedule and element 1 the decryption schedule. DES,
  // triple DES and RC2 need one context for both directions.
  aes128_ctx aes128[2];
  aes192_ctx aes192[2];
  aes256_ctx aes256[2];
  des_ctx des;
  des3_ctx des3;
  arctwo_ctx rc2;
};

// The concrete functions take a typed context pointer, while nettle's mode functions call through
// a type that takes const void*; the cast joins the two.
template <typename F>
nettle_cipher_func* as_cipher_func(F* f) {
  return reinterpret_cast<nettle_cipher_func*>(f);
}

// False for a family nettle does not have as a block cipher (RC4).
bool key_nettle(NettleBlock* n, const std::string& name, const Bytes& key, int rc2_bits) {
  if (name.rfind("aes-", 0) == 0) {
    n->block = 16;
    // The key size, not the number in the name, picks the AES variant, and the last branch takes
    // whatever is left as a 32-byte key.
    if (key.size() == 16) {
      aes128_set_encrypt_key(&n->aes128[0], key.data());
      aes128_set_decrypt_key(&n->aes128[1], key.data());
      n->encrypt = as_cipher_func(aes128_encrypt);
      n->decrypt = as_cipher_func(aes128_decrypt);
      n->encrypt_ctx = &n->aes128[0];
      n->decrypt_ctx = &n->aes128[1];
    } else if (key.size() == 24) {
      aes192_set_encrypt_key(&n->aes192[0], key.data());
      aes192_set_decrypt_key(&n->aes192[1], key.data());
      n->encrypt = as_cipher_func(aes192_encrypt);
      n->decrypt = as_cipher_func(aes192_decrypt);
      n->encrypt_ctx = &n->aes192[0];
      n->decrypt_ctx = &n->aes192[1];
    } else {
      aes256_set_encrypt_key(&n->aes256[0], key.data());
      aes256_set_decrypt_key(&n->aes256[1], key.data());
      n->encrypt = as_cipher_func(aes256_encrypt);
      n->decrypt = as_cipher_func(aes256_decrypt);
      n->encrypt_ctx = &n->aes256[0];
      n->decrypt_ctx = &n->aes256[1];
    }
    return true;
  }
  // This prefix has to be tried before "des-", which it also matches: the other way round,
  // des-ede3-cbc would be keyed as single DES from the first 8 bytes of its key.
  if (name.rfind("des-ede", 0) == 0) {
    Bytes k = key;
    // Two-key triple DES uses K1, K2, K1, so a 16-byte key grows to 24 by repeating its first 8
    // bytes. They are read from key and not from k, because a vector may not insert a range of
    // itself.
    if (k.size() == 16) k.insert(k.end(), key.begin(), key.begin() + 8);
    (void)des3_set_key(&n->des3, k.data());  // 0 only flags a weak key, which is still set
    n->block = 8;
    n->encrypt = as_cipher_func(des3_encrypt);
    n->decrypt = as_cipher_func(des3_decrypt);
    n->encrypt_ctx = n->decrypt_ctx = &n->des3;
    return true;
  }
  if (name.rfind("des-", 0) == 0) {
    (void)des_set_key(&n->des, key.data());
    n->block = 8;
    n->encrypt = as_cipher_func(des_encrypt);
    n->decrypt = as_cipher_func(des_decrypt);
    n->encrypt_ctx = n->decrypt_ctx = &n->des;
    return true;
  }
  if (name.rfind("rc2-", 0) == 0) {
    // The effective key bits are given apart from the key length, so a 5-byte key can be set up
    // with 1000 bits and a 128-byte key with 1.
    arctwo_set_key_ekb(&n->rc2, key.size(), key.data(), static_cast<unsigned>(rc2_bits));
    n->block = 8;
    n->encrypt = as_cipher_func(arctwo_encrypt);
    n->decrypt = as_cipher_func(arctwo_decrypt);
    n->encrypt_ctx = n->decrypt_ctx = &n->rc2;
    return true;
  }
  return false;
}

bool ends_with(const std::string& s, const char* tail) {
  const std::size_t n = std::strlen(tail);
  // The size test comes first because the subtraction is unsigned and would wrap for a string
  // shorter than the tail.
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// SP 800-38A, 6.3 with s = 1: one block encryption per bit, most significant bit first.
Bytes cfb1(const NettleBlock& n, Bytes iv, const Bytes& in, bool encrypt) {
  // The output starts at zero because its bits are ORed in one at a time.
  Bytes out(in.size(), 0);
  Bytes pad(n.block);
  for (std::size_t bit = 0; bit < 8 * in.size(); ++bit) {
    // CFB runs the block cipher forwards in both directions, so decryption uses n.encrypt as well.
    n.encrypt(n.encrypt_ctx, n.block, pad.data(), iv.data());
    // Bit 10, for example, is in byte 1 and is brought down by a shift of 7 - 2 = 5.
    const int x = (in[bit / 8] >> (7 - bit % 8)) & 1;
    const int y = x ^ (pad[0] >> 7);
    out[bit / 8] = static_cast<unsigned char>(out[bit / 8] | (y << (7 - bit % 8)));
    // The register takes in the ciphertext bit, which is the output when encrypting and the input
    // when decrypting.
    const int feedback = encrypt ? y : x;
    // Shifts the whole register left by one bit. Going up from byte 0 means iv[i + 1] still has
    // its old top bit when byte i takes it; the last byte takes the feedback bit instead.
    for (std::size_t i = 0; i + 1 < n.block; ++i) {
      iv[i] = static_cast<unsigned char>((iv[i] << 1) | (iv[i + 1] >> 7));
    }
    iv[n.block - 1] = static_cast<unsigned char>((iv[n.block - 1] << 1) | feedback);
  }
  return out;
}

// SP 800-38A, 6.4.
Bytes ofb(const NettleBlock& n, Bytes iv, const Bytes& in) {
  Bytes out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // The IV buffer is encrypted in place and is both the keystream and the next cipher input.
    // With 16-byte blocks, 20 bytes of input encrypt it at i = 0 and i = 16, and bytes 16 to 19
    // use iv[0] to iv[3]. The XOR is its own inverse, so no direction is needed.
    if (i % n.block == 0) n.encrypt(n.encrypt_ctx, n.block, iv.data(), iv.data());
    out[i] = static_cast<unsigned char>(in[i] ^ iv[i % n.block]);
  }
  return out;
}

// nettle's answer for the named cipher and mode; pkcs pads the input first.
Bytes nettle_encrypt(const std::string& name, const Bytes& key, int rc2_bits, Bytes iv, Bytes in, bool pkcs) {
  // RC4 leaves before the block code: it has no block size, IV or padding, and the prefix also
  // takes in rc4-40.
  if (name.rfind("rc4", 0) == 0) {
    arcfour_ctx rc4;
    arcfour_set_key(&rc4, key.size(), key.data());
    Bytes out(in.size());
    arcfour_crypt(&rc4, in.size(), out.data(), in.data());
    return out;
  }
  NettleBlock n;
  if (!key_nettle(&n, name, key, rc2_bits)) return {};
  if (pkcs) {
    // The pad is 1 to a whole block, never 0: with 8-byte blocks, 13 bytes get three bytes of
    // value 3, and 16 bytes get eight of value 8.
    const std::size_t pad = n.block - in.size() % n.block;
    in.insert(in.end(), pad, static_cast<unsigned char>(pad));
  }
  Bytes out(in.size());
  if (ends_with(name, "cfb1")) return cfb1(n, iv, in, true);
  if (ends_with(name, "cfb8")) {
    cfb8_encrypt(n.encrypt_ctx, n.encrypt, n.block, iv.data(), in.size(), out.data(), in.data());
  } else if (ends_with(name, "cfb")) {
    cfb_encrypt(n.encrypt_ctx, n.encrypt, n.block, iv.data(), in.size(), out.data(), in.data());
  } else if (ends_with(name, "ofb")) {
    out = ofb(n, iv, in);
  } else if (ends_with(name, "cbc")) {
    cbc_encrypt(n.encrypt_ctx, n.encrypt, n.block, iv.data(), in.size(), out.data(), in.data());
  } else {
    // ECB ends up here, including des-ede and des-ede3, whose names carry no mode. The input must
    // be whole blocks by now, from the caller or from the padding above.
    n.encrypt(n.encrypt_ctx, in.size(), out.data(), in.data());
  }
  return out;
}

// The same through the cipher layer, in two updates split at `split`.
Bytes kestrav(const CipherRow& row, const Bytes& key, int rc2_bits, const Bytes& iv, const Bytes& in,
              int encrypt, bool pkcs, std::size_t split, bool* ok) {
  // The first init gives only cipher and direction, so that key length, RC2 bits and padding are
  // in place before the second init supplies the key; its -1 keeps the direction. The chain stops
  // at the first call that fails.
  EVP_CIPHER_CTX ctx;
  EVP_CIPHER_CTX_init(&ctx);
  *ok = EVP_CipherInit_ex(&ctx, row.accessor(), nullptr, nullptr, nullptr, encrypt) == 1 &&
        EVP_CIPHER_CTX_set_key_length(&ctx, static_cast<int>(key.size())) == 1 &&
        (rc2_bits == 0 || EVP_CIPHER_CTX_ctrl(&ctx, EVP_CTRL_SET_RC2_KEY_BITS, rc2_bits, nullptr) == 1) &&
        EVP_CIPHER_CTX_set_padding(&ctx, pkcs ? 1 : 0) == 1 &&
        EVP_CipherInit_ex(&ctx, nullptr, nullptr, key.data(), iv.empty() ? nullptr : iv.data(), -1) == 1;
  // Padding adds at most one 16-byte block to the input, so 32 spare bytes are enough.
  Bytes out(in.size() + 32);
  // The counts start at zero because a failure earlier in the chain skips the calls that would set
  // them.
  int n1 = 0;
  int n2 = 0;
  int n3 = 0;
  *ok = *ok && EVP_CipherUpdate(&ctx, out.data(), &n1, in.data(), static_cast<int>(split)) == 1 &&
        EVP_CipherUpdate(&ctx, out.data() + n1, &n2, in.data() + split,
                         static_cast<int>(in.size() - split)) == 1 &&
        EVP_CipherFinal_ex(&ctx, out.data() + n1 + n2, &n3) == 1;
  EVP_CIPHER_CTX_cleanup(&ctx);
  out.resize(*ok ? static_cast<std::size_t>(n1 + n2 + n3) : 0);
  return out;
}

std::string hex(const Bytes& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char b : bytes) {
    s += kDigits[b >> 4];
    s += kDigits[b & 15];
  }
  return s;
}

TEST(CipherNettle, EveryCipherAndModeOnRandomInputs) {
  const std::uint64_t seed = test_seed();
  char seed_text[32];
  std::snprintf(seed_text, sizeof seed_text, "0x%llx", static_cast<unsigned long long>(seed));
  std::cout << "cipher_nettle_test seed " << seed_text << "\n";
  // One generator feeds every draw, so adding, removing or reordering a draw changes all later
  // inputs for the same seed. The distribution's algorithm is left to the standard library, so a
  // seed replays exactly only with the same one.
  std::mt19937_64 random(seed);
  auto pick = [&](std::size_t low, std::size_t high) {
    return std::uniform_int_distribution<std::size_t>(low, high)(random);
  };
  auto bytes = [&](std::size_t n) {
    Bytes b(n);
    for (unsigned char& c : b) c = static_cast<unsigned char>(random());
    return b;
  };
  for (const CipherRow& row : cipher_table()) {
    const std::string name = row.long_name;
    const bool variable = (row.extra_flags & EVP_CIPH_VARIABLE_LENGTH) != 0;
    const bool rc2 = name.rfind("rc2-", 0) == 0;
    const bool block_mode = row.mode == EVP_CIPH_ECB || row.mode == EVP_CIPH_CBC;
    const std::size_t unit = block_mode ? static_cast<std::size_t>(row.block_size) : 1;
    // CFB1 costs eight block encryptions per byte, so its 40 bytes already take 320. The block
    // modes go up to 24 blocks and the others up to 300 bytes.
    const std::size_t max_units = ends_with(name, "cfb1") ? 40 : (block_mode ? 24 : 300);
    for (int round = 0; round < 150; ++round) {
      const Bytes key = bytes(variable ? pick(1, rc2 ? 128 : 64) : static_cast<std::size_t>(row.key_length));
      // With 1017 to 1023 effective bits (T8 = 128) nettle runs PITABLE over L[0] twice;
      // RFC 2268, section 2, masks and maps it once, as the library does (the cores test
      // pins that case down). nettle is asked only where it follows the RFC.
      int bits = rc2 ? static_cast<int>(pick(1, 1017)) : 0;
      if (bits == 1017) bits = 1024;
      const Bytes iv = bytes(static_cast<std::size_t>(row.iv_length));
      const Bytes plain = bytes(unit * pick(0, max_units));
      // A split at 0 or at the full length makes one update empty; one inside a block makes the
      // layer carry a partial block into the second update.
      const std::size_t split = pick(0, plain.size());
      SCOPED_TRACE(std::string("seed ") + seed_text + " " + name + " round " + std::to_string(round) +
                   " key " + hex(key) + " bits " + std::to_string(bits) + " iv " + hex(iv) + " length " +
                   std::to_string(plain.size()) + " split " + std::to_string(split));
      bool ok = false;
      const Bytes expect = nettle_encrypt(name, key, bits, iv, plain, false);
      const Bytes cipher = kestrav(row, key, bits, iv, plain, 1, false, split, &ok);
      ASSERT_TRUE(ok);
      ASSERT_EQ(hex(cipher), hex(expect));
      // Decryption starts from nettle's ciphertext and draws a split of its own, so the two
      // directions are cut at unrelated places.
      const Bytes back = kestrav(row, key, bits, iv, expect, 0, false, pick(0, expect.size()), &ok);
      ASSERT_TRUE(ok);
      ASSERT_EQ(hex(back), hex(plain));
      if (block_mode) {
        // PKCS padding over any length.
        const Bytes text = bytes(pick(0, 100));
        const Bytes padded = nettle_encrypt(name, key, bits, iv, text, true);
        ASSERT_EQ(hex(kestrav(row, key, bits, iv, text, 1, true, pick(0, text.size()), &ok)), hex(padded));
        ASSERT_TRUE(ok);
        ASSERT_EQ(hex(kestrav(row, key, bits, iv, padded, 0, true, pick(0, padded.size()), &ok)), hex(text));
        ASSERT_TRUE(ok);
      }
    }
  }
}

}  // namespace
