// Diffie-Hellman: key generation with its lengths and limit, agreement with the peer
// value's range check, the secret's length, and the DER form of the parameters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../pk_support.h"

namespace {

using namespace pk_testing;

// A 1024-bit group made with GnuTLS's certtool (--generate-dh-params --bits 1024); its
// DER carries the recommended private length, 160.
const char kParams1024[] =
    "3082010902818100ee204fd938f0091aea1cc03118b8b6cd8a46ffbb0d26b9c2902f88f3d5487bc55abf9fd2a71e88a8c97e6ca7"
    "e380"
    "db72971321130b2b496c3c3f66d0ac3f6d74f5d2db0cc206d8b4d8c160b8fffd6651fe989424b785eb72b1dd69a473c354a75e36"
    "0004"
    "32bb4d65e8e17a61838a4092762a78a8ca54c4855c45d8a0ed3376fd027f69ebe62118259b4c852c86015a31653710111b52b88f"
    "bd59"
    "70e5624772df87004f715574650be785ad3f39efa7e2a67f2980c749234e63addf040dbafb08df3a09a81d8c8b53e93c7a88aee2"
    "f203"
    "1c604bf33b172e1b13edebc145632316f9f6f664d8a0bc858df8804dd67fa443a52eb4eb6304a6347b7f7525efae18c917020200"
    "a0";

// Decodes the group into a record that has p, g and a length but no keys. Each caller gets its own
// record and may change its fields freely.
DhPtr group_1024() {
  const Bytes der = bytes_of(kParams1024);
  const unsigned char* cursor = der.data();
  DhPtr dh(d2i_DHparams(nullptr, &cursor, static_cast<long>(der.size())));
  EXPECT_NE(dh, nullptr);
  // The decoder advances the cursor, so this shows that it consumed the input to its last octet.
  EXPECT_EQ(cursor, der.data() + der.size());
  return dh;
}

class Dh : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_pool();
    ERR_clear_queue();
  }
};

TEST_F(Dh, TheParametersDecodeEncodeAndCopy) {
  DhPtr dh = group_1024();
  ASSERT_NE(dh, nullptr);
  EXPECT_EQ(BN_num_bits(dh->p), 1024);
  EXPECT_TRUE(BN_is_word(dh->g, 2) || BN_num_bits(dh->g) > 1);
  EXPECT_EQ(dh->length, 160);
  EXPECT_EQ(dh->meth, DH_builtin_method());
  EXPECT_EQ(DH_size(dh.get()), 128);
  // Starting from null lets the encoder allocate the buffer, which the test then releases with
  // CRYPTO_free.
  unsigned char* der = nullptr;
  const int length = i2d_DHparams(dh.get(), &der);
  ASSERT_GT(length, 0);
  EXPECT_EQ(testing_support::to_hex(der, static_cast<std::size_t>(length)), kParams1024);
  CRYPTO_free(der);

  // The copy takes p, g and length, never the keys.
  ASSERT_EQ(DH_generate_key(dh.get()), 1);
  DhPtr copy(DHparams_dup(dh.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(to_hex(copy->p), to_hex(dh->p));
  EXPECT_EQ(to_hex(copy->g), to_hex(dh->g));
  EXPECT_EQ(copy->length, 160);
  EXPECT_EQ(copy->pub_key, nullptr);
  EXPECT_EQ(copy->priv_key, nullptr);

  // Without a length the field is left out, and reads back as 0.
  copy->length = 0;
  der = nullptr;
  const int shorter = i2d_DHparams(copy.get(), &der);
  // The length 160 is a0, whose top bit is set, so its INTEGER takes four octets: 02 02 00 a0. The
  // outer header keeps its size, since the content shrinks only from 0x109 to 0x105.
  EXPECT_EQ(shorter, length - 4);
  const unsigned char* cursor = der;
  DhPtr back(d2i_DHparams(nullptr, &cursor, shorter));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->length, 0);
  CRYPTO_free(der);

  // Truncated parameters are refused.
  const Bytes whole = bytes_of(kParams1024);
  cursor = whole.data();
  // One octet short of what the outer length announces.
  EXPECT_EQ(d2i_DHparams(nullptr, &cursor, static_cast<long>(whole.size()) - 1), nullptr);
  EXPECT_FALSE(drain_errors().empty());
}

TEST_F(Dh, PrivateValuesHaveTheLengthAsked) {
  DhPtr dh = group_1024();
  for (long length : {0L, 160L}) {
    SCOPED_TRACE(length);
    // On the second pass this releases the pair made by the first. Clearing both fields keeps the
    // record from holding freed pointers if generation then fails.
    BN_free_wiped(dh->priv_key);
    BN_free(dh->pub_key);
    dh->priv_key = dh->pub_key = nullptr;
    dh->length = length;
    ASSERT_EQ(DH_generate_key(dh.get()), 1);
    // Length 0 means one bit less than the 1024-bit p, while a given length is met exactly, with
    // the top bit set.
    EXPECT_EQ(BN_num_bits(dh->priv_key), length == 0 ? 1023 : 160);
    // pub = g^x mod p.
    CtxPtr ctx(BN_CTX_new());
    BnPtr want(BN_new());
    ASSERT_EQ(BN_mod_exp(want.get(), dh->g, dh->priv_key, dh->p, ctx.get()), 1);
    EXPECT_EQ(BN_cmp(want.get(), dh->pub_key), 0);
  }
}

TEST_F(Dh, TwoPartiesAgreeAndShortSecretsLoseTheirLeadingZeros) {
  DhPtr a = group_1024(), b = group_1024();
  ASSERT_EQ(DH_generate_key(a.get()), 1);
  ASSERT_EQ(DH_generate_key(b.get()), 1);
  unsigned char sa[128], sb[128];
  // Each side combines its own private value with the other's public one, and both reach g^(ab)
  // mod p. The lengths are compared too, because this secret may also come out short.
  const int la = DH_compute_key(sa, b->pub_key, a.get());
  const int lb = DH_compute_key(sb, a->pub_key, b.get());
  ASSERT_GT(la, 0);
  ASSERT_EQ(la, lb);
  EXPECT_EQ(std::memcmp(sa, sb, static_cast<std::size_t>(la)), 0);

  // Peer values 2, 3, ... until one gives a secret below 2^1016: it comes out shorter
  // than DH_size, without the zero octet in front.
  BnPtr peer(BN_new());
  ASSERT_EQ(BN_set_word(peer.get(), 2), 1);
  int found = 0;
  // p starts with the octet ee, or 238, so about one secret in 238 has a zero top octet. That 4000
  // tries all miss is very unlikely, and the bound keeps a broken implementation from looping
  // forever.
  for (int i = 0; i < 4000 && found == 0; ++i) {
    unsigned char secret[128];
    const int length = DH_compute_key(secret, peer.get(), a.get());
    ASSERT_GT(length, 0);
    if (length < DH_size(a.get())) {
      found = length;
      EXPECT_NE(secret[0], 0);
      CtxPtr ctx(BN_CTX_new());
      BnPtr want(BN_new());
      // Recomputing the secret shows that only the leading zeros were dropped and the remaining
      // octets were not shifted or cut.
      ASSERT_EQ(BN_mod_exp(want.get(), peer.get(), a->priv_key, a->p, ctx.get()), 1);
      EXPECT_EQ(bytes_of(want.get()), Bytes(secret, secret + length));
    }
    ASSERT_EQ(BN_add_word(peer.get(), 1), 1);
  }
  EXPECT_GT(found, 0);
}

// The accepted range is 2 to p - 2. The values 0, 1 and p - 1 would confine the secret to 0, 1 or
// p - 1 whatever the private value is, and anything from p upwards is not a reduced element.
TEST_F(Dh, PeerValuesOutsideTheGroupAreRefused) {
  DhPtr dh = group_1024();
  ASSERT_EQ(DH_generate_key(dh.get()), 1);
  const std::string p = to_hex(dh->p);
  // Both start as p and are then moved one step to either side, which gives the values around the
  // upper limit.
  BnPtr p_minus_1 = hex(p), p_plus_1 = hex(p);
  ASSERT_EQ(BN_sub_word(p_minus_1.get(), 1), 1);
  ASSERT_EQ(BN_add_word(p_plus_1.get(), 1), 1);
  struct Case {
    const char* name;
    BnPtr pub;
    int codes;
  } cases[] = {
      {"0", hex("0"), DH_CHECK_PUBKEY_TOO_SMALL},
      {"1", hex("1"), DH_CHECK_PUBKEY_TOO_SMALL},
      {"-2", hex("-2"), DH_CHECK_PUBKEY_TOO_SMALL},
      {"p - 1", std::move(p_minus_1), DH_CHECK_PUBKEY_TOO_LARGE},
      {"p", hex(p), DH_CHECK_PUBKEY_TOO_LARGE},
      {"p + 1", std::move(p_plus_1), DH_CHECK_PUBKEY_TOO_LARGE},
      {"2^2048", hex("1" + std::string(512, '0')), DH_CHECK_PUBKEY_TOO_LARGE},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The return value only says that the check ran; the verdict is in codes. Starting at -1
    // proves that the function writes it, even when the verdict is 0.
    int codes = -1;
    EXPECT_EQ(DH_check_pub_key(dh.get(), c.pub.get(), &codes), 1);
    EXPECT_EQ(codes, c.codes);
    unsigned char secret[128] = {};
    // Emptied so that the drained list holds exactly the error of the agreement.
    ERR_clear_queue();
    EXPECT_EQ(DH_compute_key(secret, c.pub.get(), dh.get()), -1);
    EXPECT_EQ(drain_errors(),
              (std::vector<QueuedError>{err(ERR_LIB_DH, DH_F_COMPUTE_KEY, DH_R_INVALID_PUBKEY)}));
  }
  // The smallest accepted value, which shows that the lower limit does not refuse too much.
  BnPtr two = hex("2");
  int codes = -1;
  EXPECT_EQ(DH_check_pub_key(dh.get(), two.get(), &codes), 1);
  EXPECT_EQ(codes, 0);
  unsigned char secret[128];
  EXPECT_GT(DH_compute_key(secret, two.get(), dh.get()), 0);
}

TEST_F(Dh, MissingValuesAndOversizedModuliFailCleanly) {
  DhPtr dh = group_1024();
  BnPtr two = hex("2");
  unsigned char secret[128];
  // The group was decoded without keys and none were generated, so the agreement has nothing to
  // raise the peer value to.
  EXPECT_EQ(DH_compute_key(secret, two.get(), dh.get()), -1);
  EXPECT_EQ(last_error(), err(ERR_LIB_DH, DH_F_COMPUTE_KEY, DH_R_NO_PRIVATE_VALUE));

  // A prime of 10001 bits is refused by the agreement and, before any work, by key
  // generation: the client makes its key on whatever group the server sends.
  DhPtr huge(DH_new());
  huge->p = hex_number("1" + std::string(2500, '0') + "1");
  huge->g = hex_number("2");
  EXPECT_EQ(DH_generate_key(huge.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_DH, DH_F_GENERATE_KEY, DH_R_MODULUS_TOO_LARGE));
  // The refusal comes before a private value is stored in the record.
  EXPECT_EQ(huge->priv_key, nullptr);
  // Generation left no private value, so one is set by hand; otherwise its absence could be
  // reported instead of the modulus.
  huge->priv_key = hex_number("3");
  EXPECT_EQ(DH_compute_key(secret, two.get(), huge.get()), -1);
  EXPECT_EQ(last_error(), err(ERR_LIB_DH, DH_F_COMPUTE_KEY, DH_R_MODULUS_TOO_LARGE));

  // An even "prime" and a record without a group fail as well.
  DhPtr even(DH_new());
  // The digits spell 16^255 = 2^1020. The arithmetic fails on it, and key generation reports that
  // as a BN error.
  even->p = hex_number("1" + std::string(255, '0'));
  even->g = hex_number("2");
  EXPECT_EQ(DH_generate_key(even.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_DH, DH_F_GENERATE_KEY, ERR_R_BN_LIB));
  DhPtr empty(DH_new());
  EXPECT_EQ(DH_generate_key(empty.get()), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_DH, DH_F_GENERATE_KEY, ERR_R_PASSED_NULL_PARAMETER));
  EXPECT_EQ(DH_compute_key(secret, two.get(), empty.get()), -1);
  EXPECT_EQ(last_error(), err(ERR_LIB_DH, DH_F_COMPUTE_KEY, ERR_R_PASSED_NULL_PARAMETER));
}

// The count goes from 1 to 2 and back to 1. The 1 returned by DH_up_ref is therefore success and
// not the new count, and p is still readable because DhPtr holds the last reference.
TEST_F(Dh, ReferencesKeepTheRecord) {
  DhPtr dh = group_1024();
  EXPECT_EQ(DH_up_ref(dh.get()), 1);
  DH_free(dh.get());
  EXPECT_EQ(dh->references, 1);
  EXPECT_EQ(BN_num_bits(dh->p), 1024);
}

}  // namespace
