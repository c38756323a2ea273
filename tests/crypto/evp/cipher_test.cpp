// The cipher layer: descriptors, names, initialisation, key length, control, random keys,
// the raw call's argument checks and cleanup. The parameters are tested with the codec
// that writes them (tests/crypto/asn1/cipher_params_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/aes/aes.h"
#include "crypto/crypto.h"
#include "crypto/des/des.h"
#include "crypto/evp/cipher.h"
#include "crypto/evp/cipher_support.h"
#include "crypto/evp/cipher_table.h"
#include "crypto/objects/names.h"
#include "crypto/objects/objects.h"
#include "crypto/rand/rand.h"
#include "crypto/rc4/rc4.h"
#include "support/failing_alloc.h"

namespace {

using testing_support::AllocCalls;
using testing_support::fail_after;
using testing_support::install_failing_allocator;
using testing_support::stop_failing;
using testing_support::watch_free;
using testing_support::watched_bytes;

// The hooks go in before the first library allocation, the only time they are accepted.
const bool g_hooks_installed = install_failing_allocator();

// The DES tests pass this same pointer and use only the first 8 bytes, as they do with the IV.
const Bytes kKey16 = {0x2b, 0x7e, 0x15, 0x16, 0x28, 0xae, 0xd2, 0xa6,
                      0xab, 0xf7, 0x15, 0x88, 0x09, 0xcf, 0x4f, 0x3c};
const Bytes kIv16(16, 0xA5);

// The hooks are installed by a static initialiser, which cannot fail a test itself. This reports a
// refusal, without which the out-of-memory and wiping tests would fail for no visible reason.
TEST(CipherLayer, HooksInstalled) { EXPECT_TRUE(g_hooks_installed); }

TEST(CipherLayer, DescriptorsMatchTheTable) {
  for (const CipherRow& row : cipher_table()) {
    SCOPED_TRACE(row.short_name);
    const EVP_CIPHER* c = row.accessor();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->nid, row.nid);
    EXPECT_EQ(c->block_size, row.block_size);
    EXPECT_EQ(c->key_length, row.key_length);
    EXPECT_EQ(c->iv_length, row.iv_length);
    // The whole flag word is compared, so an extra flag on a descriptor fails just as a missing
    // one does.
    EXPECT_EQ(c->flags, row.mode | row.extra_flags);
    EXPECT_EQ(EVP_CIPHER_mode(c), row.mode);
    EXPECT_EQ(c->state_size, row.state_size);
    EXPECT_EQ(c->ctrl != nullptr, row.has_ctrl);
    EXPECT_EQ(c->set_asn1_params != nullptr, row.has_params);
    EXPECT_EQ(c->get_asn1_params != nullptr, row.has_params);
    // No descriptor has a cleanup hook of its own, so wiping the state is left to the context's
    // cleanup.
    EXPECT_EQ(c->cleanup, nullptr);
    EXPECT_EQ(c->app_data, nullptr);
    EXPECT_NE(c->init, nullptr);
    EXPECT_NE(c->do_cipher, nullptr);
  }
  // The short accessors must return the very same descriptor, not an equal copy, since callers
  // compare these pointers.
  EXPECT_EQ(EVP_des_ede(), EVP_des_ede_ecb());
  EXPECT_EQ(EVP_des_ede3(), EVP_des_ede3_ecb());
}

TEST(CipherLayer, EveryDescriptorIsFoundByItsShortAndLongName) {
  // Starting from an empty registry gives the null lookup in the loop its meaning: the name is
  // known to the object table, but no cipher is registered under it yet.
  EVP_registry_cleanup();
  for (const CipherRow& row : cipher_table()) {
    SCOPED_TRACE(row.short_name);
    EXPECT_STREQ(OBJ_nid2sn(row.nid), row.short_name);
    EXPECT_STREQ(OBJ_nid2ln(row.nid), row.long_name);
    EXPECT_EQ(EVP_cipher_by_name(row.short_name), nullptr);
    ASSERT_EQ(EVP_register_cipher(row.accessor()), 1);
    EXPECT_EQ(EVP_cipher_by_name(row.short_name), row.accessor());
    // One registration has to serve both names.
    EXPECT_EQ(EVP_cipher_by_name(row.long_name), row.accessor());
  }
  EVP_registry_cleanup();
  EXPECT_EQ(EVP_cipher_by_name("AES-128-CBC"), nullptr);
  EXPECT_EQ(EVP_register_cipher(nullptr), 0);
  EXPECT_EQ(EVP_cipher_by_name(nullptr), nullptr);
}

// The seven ciphers library initialisation registers, in its order.
TEST(CipherLayer, TheProtocolsCiphersByName) {
  EVP_registry_cleanup();
  for (const EVP_CIPHER* c : {EVP_des_cbc(), EVP_des_ede3_cbc(), EVP_rc4(), EVP_rc2_cbc(), EVP_aes_128_cbc(),
                              EVP_aes_192_cbc(), EVP_aes_256_cbc()}) {
    ASSERT_EQ(EVP_register_cipher(c), 1);
  }
  EXPECT_EQ(EVP_cipher_by_name("DES-EDE3-CBC"), EVP_des_ede3_cbc());
  EXPECT_EQ(EVP_cipher_by_name("des-ede3-cbc"), EVP_des_ede3_cbc());
  EXPECT_EQ(EVP_cipher_by_name("rc4"), EVP_rc4());
  // The object table knows this name, but the cipher was not among those registered, so the lookup
  // must give null.
  EXPECT_EQ(EVP_cipher_by_name("AES-128-CFB"), nullptr);
  EVP_registry_cleanup();
}

TEST(CipherLayer, KeyLength) {
  CipherContext c;
  // Cipher first, then key length, then key: the length has to be known when the key is read, so
  // the first init passes no key.
  ASSERT_EQ(EVP_EncryptInit_ex(c.get(), EVP_rc4(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(c.get(), 10), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_key_length(c.get()), 10);
  const Bytes key = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(EVP_EncryptInit_ex(c.get(), nullptr, nullptr, key.data(), nullptr), 1);
  // Encrypting zeros yields the bare keystream, which is then compared with the RC4 core keyed
  // directly with the same 10 bytes.
  Bytes zeros(40, 0);
  Bytes out(40);
  ASSERT_EQ(EVP_Cipher(c.get(), out.data(), zeros.data(), 40), 1);
  RC4_KEY rc4;
  RC4_set_key(&rc4, 10, key.data());
  Bytes expect(40);
  RC4(&rc4, 40, zeros.data(), expect.data());
  EXPECT_EQ(out, expect);
  // Zero is refused even for a cipher with a variable key length.
  EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(c.get(), 0), 0);
  EXPECT_EQ(sole_error(), evp_error(EVP_F_EVP_CIPHER_CTX_SET_KEY_LENGTH, EVP_R_INVALID_KEY_LENGTH));

  CipherContext a;
  ASSERT_EQ(EVP_EncryptInit_ex(a.get(), EVP_aes_128_cbc(), nullptr, nullptr, nullptr), 1);
  // A fixed-length cipher accepts its own length as a harmless no-op, so callers may set the
  // length for any cipher. Any other length is refused and leaves the old one in place.
  EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(a.get(), 16), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(a.get(), 24), 0);
  EXPECT_EQ(sole_error(), evp_error(EVP_F_EVP_CIPHER_CTX_SET_KEY_LENGTH, EVP_R_INVALID_KEY_LENGTH));
  EXPECT_EQ(EVP_CIPHER_CTX_key_length(a.get()), 16);
}

// A second message needs only a new IV; a null IV restarts from the previous message's.
TEST(CipherLayer, NextMessageReusesTheKeySchedule) {
  const Bytes message(48, 0x42);
  const Bytes iv2(16, 0x17);
  bool ok = false;
  const Bytes fresh = run_cipher(EVP_aes_128_cbc(), kKey16, iv2, message, 1, true, &ok);
  ASSERT_TRUE(ok);

  CipherContext c;
  // This first message uses another IV, so the passes below begin with a chaining value that a
  // missing reset would expose.
  ASSERT_EQ(EVP_EncryptInit_ex(c.get(), EVP_aes_128_cbc(), nullptr, kKey16.data(), kIv16.data()), 1);
  Bytes out(64);
  int n = 0;
  int m = 0;
  ASSERT_EQ(EVP_EncryptUpdate(c.get(), out.data(), &n, message.data(), 48), 1);
  ASSERT_EQ(EVP_EncryptFinal_ex(c.get(), out.data() + n, &m), 1);
  // The first pass sets iv2 and the second passes null. Both must match the fresh encryption under
  // iv2, which shows that null goes back to the start of the last IV and not to the chaining value
  // left by the message.
  for (const unsigned char* iv : {iv2.data(), static_cast<const unsigned char*>(nullptr)}) {
    ASSERT_EQ(EVP_EncryptInit_ex(c.get(), nullptr, nullptr, nullptr, iv), 1);
    ASSERT_EQ(EVP_EncryptUpdate(c.get(), out.data(), &n, message.data(), 48), 1);
    ASSERT_EQ(EVP_EncryptFinal_ex(c.get(), out.data() + n, &m), 1);
    // 48 bytes are three whole blocks and padding adds a fourth, so the size stays 64 and the
    // buffer still fits the second pass.
    out.resize(static_cast<std::size_t>(n + m));
    EXPECT_EQ(out, fresh);
  }
}

TEST(CipherLayer, Control) {
  CipherContext empty;
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(empty.get(), EVP_CTRL_INIT, 0, nullptr), 0);
  EXPECT_EQ(sole_error(), evp_error(EVP_F_EVP_CIPHER_CTX_CTRL, EVP_R_NO_CIPHER_SET));
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(nullptr, EVP_CTRL_INIT, 0, nullptr), 0);
  EXPECT_EQ(sole_error(), evp_error(EVP_F_EVP_CIPHER_CTX_CTRL, EVP_R_NO_CIPHER_SET));

  CipherContext aes;
  ASSERT_EQ(EVP_EncryptInit_ex(aes.get(), EVP_aes_128_ecb(), nullptr, nullptr, nullptr), 1);
  // AES has no control handler at all, hence "not implemented" even for a known command. DES below
  // has one that does not know command 99, which is a different error.
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(aes.get(), EVP_CTRL_INIT, 0, nullptr), 0);
  EXPECT_EQ(sole_error(), evp_error(EVP_F_EVP_CIPHER_CTX_CTRL, EVP_R_CTRL_NOT_IMPLEMENTED));

  CipherContext des;
  ASSERT_EQ(EVP_EncryptInit_ex(des.get(), EVP_des_cbc(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_ctrl(des.get(), 99, 0, nullptr), 0);
  EXPECT_EQ(sole_error(), evp_error(EVP_F_EVP_CIPHER_CTX_CTRL, EVP_R_CTRL_OPERATION_NOT_IMPLEMENTED));

  // RC2's effective bits start at 8 x the default key length.
  for (auto [cipher, bits] :
       {std::pair{EVP_rc2_cbc(), 128}, {EVP_rc2_64_cbc(), 64}, {EVP_rc2_40_cbc(), 40}}) {
    CipherContext rc2;
    ASSERT_EQ(EVP_EncryptInit_ex(rc2.get(), cipher, nullptr, nullptr, nullptr), 1);
    int read = 0;
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(rc2.get(), EVP_CTRL_GET_RC2_KEY_BITS, 0, &read), 1);
    EXPECT_EQ(read, bits);
    // Zero bits are refused, and the read that follows shows that the earlier value survives.
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(rc2.get(), EVP_CTRL_SET_RC2_KEY_BITS, 0, nullptr), 0);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(rc2.get(), EVP_CTRL_GET_RC2_KEY_BITS, 0, &read), 1);
    EXPECT_EQ(read, bits);
    // 63 shows that the count need not be a multiple of 8.
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(rc2.get(), EVP_CTRL_SET_RC2_KEY_BITS, 63, nullptr), 1);
    ASSERT_EQ(EVP_CIPHER_CTX_ctrl(rc2.get(), EVP_CTRL_GET_RC2_KEY_BITS, 0, &read), 1);
    EXPECT_EQ(read, 63);
    EXPECT_EQ(EVP_CIPHER_CTX_ctrl(rc2.get(), 99, 0, nullptr), 0);
    EXPECT_EQ(sole_error(), evp_error(EVP_F_EVP_CIPHER_CTX_CTRL, EVP_R_CTRL_OPERATION_NOT_IMPLEMENTED));
  }
}

TEST(CipherLayer, RandomKeys) {
  const Bytes seed(32, 0x5A);
  // The generator is seeded first so that the random key calls below have something to draw from.
  RAND_seed(seed.data(), static_cast<int>(seed.size()));
  for (const EVP_CIPHER* cipher : {EVP_des_cbc(), EVP_des_ede_cbc(), EVP_des_ede3_cfb1()}) {
    CipherContext c;
    ASSERT_EQ(EVP_EncryptInit_ex(c.get(), cipher, nullptr, nullptr, nullptr), 1);
    // The extra byte stays zero unless the call writes past the key length.
    Bytes key(static_cast<std::size_t>(cipher->key_length) + 1, 0);
    ASSERT_EQ(EVP_CIPHER_CTX_rand_key(c.get(), key.data()), 1);
    // Each 8-byte part is a DES key with its own parity, so a 24-byte key is checked at offsets 0,
    // 8 and 16.
    for (int offset = 0; offset < cipher->key_length; offset += 8) {
      EXPECT_EQ(DES_check_key_parity(key.data() + offset), 1) << offset;
    }
    EXPECT_EQ(key.back(), 0) << "written past the key length";
  }
  CipherContext rc4;
  ASSERT_EQ(EVP_EncryptInit_ex(rc4.get(), EVP_rc4(), nullptr, nullptr, nullptr), 1);
  // The length set on the context decides how much is written, not the descriptor's default of 16:
  // ten bytes are filled and the eleventh stays zero.
  ASSERT_EQ(EVP_CIPHER_CTX_set_key_length(rc4.get(), 10), 1);
  Bytes key(11, 0);
  ASSERT_EQ(EVP_CIPHER_CTX_rand_key(rc4.get(), key.data()), 1);
  EXPECT_EQ(key.back(), 0);
  // Ten random bytes are all zero with a chance of 1 in 2^80, so this fails only if nothing was
  // written.
  EXPECT_NE(Bytes(key.begin(), key.begin() + 10), Bytes(10, 0));

  CipherContext empty;
  EXPECT_EQ(EVP_CIPHER_CTX_rand_key(empty.get(), key.data()), 0);
  // With no cipher set, the failure is reported under the control call's function code, not one
  // for random keys.
  EXPECT_EQ(sole_error(), evp_error(EVP_F_EVP_CIPHER_CTX_CTRL, EVP_R_NO_CIPHER_SET));
}

TEST(CipherLayer, InitialisationFailures) {
  CipherContext c;
  EXPECT_EQ(EVP_EncryptInit_ex(c.get(), nullptr, nullptr, kKey16.data(), kIv16.data()), 0);
  EXPECT_EQ(sole_error(), evp_error(EVP_F_EVP_CIPHERINIT_EX, EVP_R_NO_CIPHER_SET));
  EXPECT_EQ(EVP_EncryptInit_ex(nullptr, EVP_aes_128_cbc(), nullptr, kKey16.data(), kIv16.data()), 0);
  EXPECT_EQ(sole_error(), evp_error(EVP_F_EVP_CIPHERINIT_EX, EVP_R_NO_CIPHER_SET));

  // No engine is ever configured, so none can be set up.
  int dummy = 0;
  // The pointer only has to be non-null. It addresses a plain int, so the call has to fail without
  // reading an ENGINE through it.
  EXPECT_EQ(EVP_EncryptInit_ex(c.get(), EVP_aes_128_cbc(), reinterpret_cast<ENGINE*>(&dummy), kKey16.data(),
                               kIv16.data()),
            0);
  EXPECT_EQ(sole_error(), evp_error(EVP_F_EVP_CIPHERINIT_EX, EVP_R_INITIALIZATION_ERROR));

  // Without memory for the key schedule the context is left without a cipher.
  fail_after(0, AllocCalls::allocations);
  EXPECT_EQ(EVP_EncryptInit_ex(c.get(), EVP_aes_128_cbc(), nullptr, kKey16.data(), kIv16.data()), 0);
  // Allocation works again before the checks, so that only the init call runs without memory.
  stop_failing();
  EXPECT_EQ(sole_error(), evp_error(EVP_F_EVP_CIPHERINIT_EX, ERR_R_MALLOC_FAILURE));
  EXPECT_EQ(EVP_CIPHER_CTX_cipher(c.get()), nullptr);
  // With the cipher gone, a key alone is not enough; naming the cipher again, as the last call
  // here does, makes the same context usable.
  EXPECT_EQ(EVP_EncryptInit_ex(c.get(), nullptr, nullptr, kKey16.data(), kIv16.data()), 0);
  EXPECT_EQ(sole_error(), evp_error(EVP_F_EVP_CIPHERINIT_EX, EVP_R_NO_CIPHER_SET));
  EXPECT_EQ(EVP_EncryptInit_ex(c.get(), EVP_aes_128_cbc(), nullptr, kKey16.data(), kIv16.data()), 1);

  // A key length the AES key set-up refuses.
  EVP_CIPHER odd = *EVP_aes_128_cbc();
  // The change is made to a copy, because the descriptor itself is shared by everything that uses
  // AES-128-CBC.
  odd.key_length = 10;
  EXPECT_EQ(EVP_EncryptInit_ex(c.get(), &odd, nullptr, kKey16.data(), kIv16.data()), 0);
  EXPECT_EQ(sole_error(), evp_error(EVP_F_AES_INIT_KEY, EVP_R_AES_KEY_SETUP_FAILED));

  // Modes 5 to 7 do not exist.
  EVP_CIPHER bad_mode = *EVP_aes_128_cbc();
  // This replaces the whole flag word. The AES-128-CBC descriptor has no flags besides its mode,
  // so only the mode differs.
  bad_mode.flags = 5;
  EXPECT_EQ(EVP_EncryptInit_ex(c.get(), &bad_mode, nullptr, kKey16.data(), kIv16.data()), 0);
}

TEST(CipherLayer, ArgumentsThatCannotWork) {
  unsigned char out[64] = {};
  unsigned char in[64] = {};
  // Starting from 7 shows that a failing update really stores 0 in the count rather than leaving
  // it alone.
  int n = 7;
  EXPECT_EQ(EVP_EncryptUpdate(nullptr, out, &n, in, 16), 0);
  EXPECT_EQ(n, 0);
  CipherContext empty;
  n = 7;
  EXPECT_EQ(EVP_EncryptUpdate(empty.get(), out, &n, in, 16), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(EVP_DecryptFinal_ex(empty.get(), out, &n), 0);
  EXPECT_EQ(EVP_Cipher(empty.get(), out, in, 16), 0);
  EXPECT_EQ(EVP_Cipher(nullptr, out, in, 16), 0);

  CipherContext c;
  ASSERT_EQ(EVP_EncryptInit_ex(c.get(), EVP_aes_128_cbc(), nullptr, kKey16.data(), kIv16.data()), 1);
  n = 7;
  EXPECT_EQ(EVP_EncryptUpdate(c.get(), out, &n, in, -1), 0);
  EXPECT_EQ(n, 0);
  n = 7;
  // An empty update is a success that produces nothing, unlike the negative length above.
  EXPECT_EQ(EVP_EncryptUpdate(c.get(), out, &n, in, 0), 1);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(EVP_EncryptUpdate(c.get(), out, nullptr, in, 16), 0);
  EXPECT_EQ(EVP_EncryptUpdate(c.get(), nullptr, &n, in, 16), 0);
  EXPECT_EQ(EVP_DecryptUpdate(c.get(), out, &n, in, -5), 0);
  // The raw call takes whole blocks only in the block modes, and writes nothing otherwise.
  EXPECT_EQ(EVP_Cipher(c.get(), out, in, -1), 0);
  // The fill makes any write visible: after the refused 15-byte call all 64 bytes must still be
  // 0xEE.
  std::memset(out, 0xEE, sizeof out);
  EXPECT_EQ(EVP_Cipher(c.get(), out, in, 15), 0);
  EXPECT_EQ(std::count(out, out + sizeof out, 0xEE), static_cast<long>(sizeof out));
  EXPECT_EQ(EVP_Cipher(c.get(), out, in, 32), 1);
  // The refusals above are told by the return value alone; none of them may leave an error in the
  // queue.
  EXPECT_EQ(ERR_get_error(), 0UL);

  CipherContext stream;
  ASSERT_EQ(EVP_EncryptInit_ex(stream.get(), EVP_aes_128_cfb8(), nullptr, kKey16.data(), kIv16.data()), 1);
  // CFB8 has block size 1, so 15 bytes are a valid length here.
  EXPECT_EQ(EVP_Cipher(stream.get(), out, in, 15), 1);
}

TEST(CipherLayer, FinalWithoutPadding) {
  unsigned char out[32];
  unsigned char in[16] = {};
  int n = 0;
  CipherContext e;
  ASSERT_EQ(EVP_EncryptInit_ex(e.get(), EVP_des_cbc(), nullptr, kKey16.data(), kIv16.data()), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_set_padding(e.get(), 0), 1);
  // With 8-byte blocks, 12 bytes give one block and leave 4 waiting, which the final call cannot
  // turn into a block without padding.
  ASSERT_EQ(EVP_EncryptUpdate(e.get(), out, &n, in, 12), 1);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(EVP_EncryptFinal_ex(e.get(), out, &n), 0);
  EXPECT_EQ(sole_error(), evp_error(EVP_F_EVP_ENCRYPTFINAL_EX, EVP_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH));

  CipherContext d;
  ASSERT_EQ(EVP_DecryptInit_ex(d.get(), EVP_des_cbc(), nullptr, kKey16.data(), kIv16.data()), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_set_padding(d.get(), 0), 1);
  ASSERT_EQ(EVP_DecryptUpdate(d.get(), out, &n, in, 12), 1);
  // Without padding, decryption has no reason to hold back the last whole block, so 8 bytes come
  // out just as in encryption.
  EXPECT_EQ(n, 8);
  EXPECT_EQ(EVP_DecryptFinal_ex(d.get(), out, &n), 0);
  EXPECT_EQ(sole_error(), evp_error(EVP_F_EVP_DECRYPTFINAL_EX, EVP_R_DATA_NOT_MULTIPLE_OF_BLOCK_LENGTH));
  // The failed final call kept the 4 waiting bytes: 4 more complete the block, 8 bytes come out,
  // and the next final call succeeds with nothing left.
  ASSERT_EQ(EVP_DecryptUpdate(d.get(), out, &n, in, 4), 1);
  EXPECT_EQ(n, 8);
  EXPECT_EQ(EVP_DecryptFinal_ex(d.get(), out, &n), 1);
  EXPECT_EQ(n, 0);
}

TEST(CipherLayer, TypeForAlgorithmIdentifiers) {
  // RC2 and RC4 variants with other key lengths share the base cipher's number, so 166 and 98
  // become 37, and 97 becomes 5. CFB1 and CFB8 of AES and DES give the number of the full-block
  // CFB, so 650 and 653 become 421. 0 means there is no type, which holds for triple DES CFB1
  // although single DES CFB1 has one.
  const std::pair<const EVP_CIPHER*, int> cases[] = {
      {EVP_rc2_40_cbc(), 37},
      {EVP_rc2_64_cbc(), 37},
      {EVP_rc2_cbc(), 37},
      {EVP_rc4_40(), 5},
      {EVP_rc4(), 5},
      {EVP_aes_128_cfb1(), 421},
      {EVP_aes_128_cfb8(), 421},
      {EVP_aes_192_cfb1(), 425},
      {EVP_aes_192_cfb8(), 425},
      {EVP_aes_256_cfb1(), 429},
      {EVP_aes_256_cfb8(), 429},
      {EVP_des_cfb1(), 30},
      {EVP_des_cfb8(), 30},
      {EVP_aes_256_cbc(), 427},
      {EVP_des_ede3_cbc(), 44},
      {EVP_des_ede3(), 0},
      {EVP_des_ede_cbc(), 0},
      {EVP_rc2_ecb(), 0},
      {EVP_des_ede3_cfb1(), 0},
  };
  for (const auto& [cipher, type] : cases) EXPECT_EQ(EVP_CIPHER_type(cipher), type) << cipher->nid;
  EXPECT_EQ(EVP_CIPHER_type(nullptr), 0);
}

// The key schedule is wiped before its block goes back to the allocator, and the context
// ends all zero.
TEST(CipherLayer, CleanupWipesTheKeySchedule) {
  for (const EVP_CIPHER* cipher :
       {EVP_aes_128_cbc(), EVP_des_ecb(), EVP_rc4(), EVP_rc2_cbc(), EVP_des_ede3_cbc()}) {
    SCOPED_TRACE(cipher->nid);
    // A heap context lets cleanup be checked before the context itself is freed.
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    ASSERT_NE(c, nullptr);
    const Bytes key(static_cast<std::size_t>(cipher->key_length), 0x6C);
    ASSERT_EQ(EVP_EncryptInit_ex(c, cipher, nullptr, key.data(), kIv16.data()), 1);
    const auto* state = static_cast<const unsigned char*>(c->state);
    // Only what the set-up wrote is compared: an AES schedule fills 4 x (rounds + 1) of
    // its round-key words and leaves the rest of the block as the allocator gave it.
    std::size_t written = static_cast<std::size_t>(cipher->state_size);
    if (cipher == EVP_aes_128_cbc()) {
      // AES-128 has 10 rounds, so 16 x 11 = 176 bytes are compared.
      written = 16 * static_cast<std::size_t>(static_cast<const AES_KEY*>(c->state)->rounds + 1);
    }
    // The schedule is copied now, because its block is gone after cleanup.
    const Bytes schedule(state, state + written);
    watch_free(c->state, static_cast<std::size_t>(cipher->state_size));
    EXPECT_EQ(EVP_CIPHER_CTX_cleanup(c), 1);
    // This also proves that the block was freed: the hook records its contents at that moment, and
    // only for the watched pointer.
    ASSERT_EQ(watched_bytes().size(), static_cast<std::size_t>(cipher->state_size));
    std::size_t same = 0;
    for (std::size_t i = 0; i < schedule.size(); ++i) same += watched_bytes()[i] == schedule[i] ? 1 : 0;
    // Some bytes may match by chance, since a schedule can contain the value used for wiping.
    // Fewer than a quarter may do so: under 44 of the 176 for AES-128.
    EXPECT_LT(same, schedule.size() / 4);
    const auto* bytes = reinterpret_cast<const unsigned char*>(c);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof *c, [](unsigned char b) { return b == 0; }));
    EVP_CIPHER_CTX_free(c);
  }
  EVP_CIPHER_CTX_free(nullptr);
  EXPECT_EQ(EVP_CIPHER_CTX_cleanup(nullptr), 1);
}

TEST(CipherLayer, InitWithoutExStartsFromZero) {
  EVP_CIPHER_CTX c;
  // The garbage stands for an uninitialised context. This init form has to clear it by itself,
  // whereas the _ex form works on a context that EVP_CIPHER_CTX_init has prepared, as
  // CipherContext does.
  std::memset(&c, 0x5C, sizeof c);
  ASSERT_EQ(EVP_EncryptInit(&c, EVP_aes_128_ecb(), kKey16.data(), nullptr), 1);
  EXPECT_EQ(c.app_data, nullptr);
  EXPECT_EQ(c.flags, 0UL);
  EXPECT_EQ(EVP_CIPHER_CTX_cleanup(&c), 1);
}

TEST(CipherLayer, Readers) {
  CipherContext c;
  // The readers give 0 for a context without a cipher, and for a null context, instead of failing.
  EXPECT_EQ(EVP_CIPHER_CTX_block_size(c.get()), 0);
  EXPECT_EQ(EVP_CIPHER_CTX_iv_length(nullptr), 0);
  ASSERT_EQ(EVP_DecryptInit_ex(c.get(), EVP_des_ede3_cfb8(), nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_cipher(c.get()), EVP_des_ede3_cfb8());
  EXPECT_EQ(EVP_CIPHER_CTX_nid(c.get()), 659);
  EXPECT_EQ(EVP_CIPHER_CTX_block_size(c.get()), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_key_length(c.get()), 24);
  EXPECT_EQ(EVP_CIPHER_CTX_iv_length(c.get()), 8);
  EXPECT_EQ(EVP_CIPHER_CTX_mode(c.get()), EVP_CIPH_CFB);
  // The context reader returns the descriptor's flag word, with the mode in it, and not the
  // context's own flags field.
  EXPECT_EQ(EVP_CIPHER_CTX_flags(c.get()), EVP_CIPH_CFB | EVP_CIPH_RAND_KEY);
  int data = 0;
  EVP_CIPHER_CTX_set_app_data(c.get(), &data);
  EXPECT_EQ(EVP_CIPHER_CTX_get_app_data(c.get()), &data);
  // Zero means decrypt, set by the decrypting init above; the last check shows that it survives an
  // init that passes no direction.
  EXPECT_EQ(c.get()->encrypt, 0);
  // -1 keeps the direction.
  ASSERT_EQ(EVP_CipherInit_ex(c.get(), nullptr, nullptr, nullptr, nullptr, -1), 1);
  EXPECT_EQ(c.get()->encrypt, 0);
}

}  // namespace
