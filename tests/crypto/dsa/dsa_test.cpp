// DSA: signatures of every hostile shape, the limits and checks of signing and
// verification, the nonce's exponentiation, the precomputed pair and the DER forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../pk_support.h"
#include "cavs_key.h"

namespace {

using namespace pk_testing;

using namespace cavs_key;

// Short lengths only: the header is the tag and one length octet.
std::string header(const char* tag, std::size_t content_digits) {
  // Two hex digits make one octet. For kR the content is 42 digits, so the length is 21 and the
  // header reads 02 15; an empty tag gives the length octet alone.
  return tag + testing_support::to_hex(Bytes{static_cast<unsigned char>(content_digits / 2)});
}
// The content is taken as it stands, so a test can build a negative or badly padded number. Valid
// ones go through content_of first.
std::string integer(const std::string& content) { return header("02", content.size()) + content; }
Bytes pair_of(const std::string& r, const std::string& s) {
  return bytes_of(header("30", r.size() + s.size()) + r + s);
}
// The content octets of a positive number: a zero octet before a top bit that is set.
std::string content_of(const std::string& hex_digits) {
  // Comparing characters works because lowercase a to f sort after the digits. kR starts with b
  // and gets the zero octet, while kS starts with 6 and does not.
  return (hex_digits[0] >= '8' ? "00" : "") + hex_digits;
}

// The key and the digest are built with the fixture object, before SetUp runs, so anything they
// leave on the error queue is cleared before the test body starts.
class Dsa : public ::testing::Test {
 protected:
  void SetUp() override {
    seed_pool();
    ERR_clear_queue();
  }
  DsaPtr key = dsa_key(kP, kQ, kG, kY, kX);
  Bytes dgst = digest(EVP_sha1(), bytes_of(kMsg));

  // Returns what DSA_verify returns: 1 for a valid signature, 0 for a well-formed one that does
  // not verify, and -1 when no verdict could be reached.
  int verify(const Bytes& sig, const Bytes& d) {
    return DSA_verify(0, d.data(), static_cast<int>(d.size()), sig.data(), static_cast<int>(sig.size()),
                      key.get());
  }
  int verify(const Bytes& sig) { return verify(sig, dgst); }
};

// Two kinds of refusal are kept apart. Well-formed integers outside 1 to q - 1 give 0, and
// encodings that are not strict DER give -1. A caller that tests only for non-zero would take the
// second kind for success.
TEST_F(Dsa, HostileSignaturesEndInAResultAndTheirError) {
  const std::string r = integer(content_of(kR)), s = integer(content_of(kS));
  const std::string q = integer(content_of(kQ));
  Bytes valid = pair_of(r, s);
  Bytes truncated(valid.begin(), valid.end() - 1);
  Bytes trailing = valid;
  trailing.push_back(0);
  // The content is 45 octets, so DER demands the single length octet 2d. This spells the same
  // length as 81 2d, which looser encoding rules would allow.
  Bytes long_form = bytes_of("3081" + header("", r.size() + s.size()) + r + s);
  const QueuedError kBn = err(ERR_LIB_DSA, DSA_F_DSA_DO_VERIFY, ERR_R_BN_LIB);
  const QueuedError kNotDer = err(ERR_LIB_DSA, DSA_F_DSA_VERIFY, ERR_R_ASN1_LIB);
  struct Case {
    const char* name;
    Bytes sig;
    int result;
    QueuedError error;  // library 0: only "some error"
  } cases[] = {
      {"the valid signature", valid, 1, err(0, 0, 0)},
      {"r = 0", pair_of(integer("00"), s), 0, kBn},
      {"s = 0", pair_of(r, integer("00")), 0, kBn},
      {"r = q", pair_of(q, s), 0, kBn},
      {"s = q", pair_of(r, q), 0, kBn},
      {"s above q", pair_of(r, integer("00ffffffffffffffffffffffffffffffffffffffff")), 0, kBn},
      {"r = 1, s = 0", pair_of(integer("01"), integer("00")), 0, kBn},
      {"negative r", pair_of(integer(kR), s), -1, kNotDer},
      {"r with a superfluous zero octet", pair_of(integer("00" + content_of(kR)), s), -1, kNotDer},
      {"a long-form length", long_form, -1, kNotDer},
      {"trailing garbage", trailing, -1, kNotDer},
      {"truncated", truncated, -1, err(ERR_LIB_ASN1, 0, 0)},
      {"no octets", Bytes{}, -1, err(ERR_LIB_DSA, DSA_F_DSA_VERIFY, ERR_R_PASSED_NULL_PARAMETER)},
      {"a SET for the SEQUENCE", bytes_of(header("31", r.size() + s.size()) + r + s), -1,
       err(ERR_LIB_ASN1, 0, 0)},
      {"a third integer", pair_of(r, s + integer("01")), -1, err(ERR_LIB_ASN1, 0, 0)},
      {"only r", pair_of(r, ""), -1, err(ERR_LIB_ASN1, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ERR_clear_queue();
    EXPECT_EQ(verify(c.sig), c.result);
    std::vector<QueuedError> errors = drain_errors();
    if (c.result == 1) {
      EXPECT_TRUE(errors.empty());
    } else if (c.error.function != 0) {
      ASSERT_FALSE(errors.empty());
      // The last queued error comes from the outermost function, which is the one a case names in
      // full.
      EXPECT_EQ(errors.back(), c.error);
    } else {
      ASSERT_FALSE(errors.empty());
      // For broken structures only the origin is checked: the first error must come from the ASN.1
      // decoder, whatever its function and reason.
      EXPECT_EQ(errors.front().library, c.error.library);
    }
  }
}

TEST_F(Dsa, SizeLimitsAndMissingParts) {
  // With a 160-bit q each integer has at most 21 content octets, so 23 with its header. Two of
  // them make 46, and the SEQUENCE header brings it to 48.
  EXPECT_EQ(DSA_size(key.get()), 48);
  unsigned char sig[48];
  // A value that no signature could have, so the check below proves that a failed signing resets
  // the length to 0.
  unsigned int length = 99;
  // One octet more than the 20 of q.
  const Bytes longer(21, 0x5A);
  EXPECT_EQ(DSA_sign(0, longer.data(), 21, sig, &length, key.get()), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(last_error(), err(ERR_LIB_DSA, DSA_F_DSA_DO_SIGN, DSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE));
  // Verification refuses the same digest as signing does.
  EXPECT_EQ(verify(pair_of(integer(content_of(kR)), integer(content_of(kS))), longer), -1);
  EXPECT_EQ(last_error(), err(ERR_LIB_DSA, DSA_F_DSA_DO_VERIFY, DSA_R_DATA_TOO_LARGE_FOR_KEY_SIZE));

  SigPtr pair(DSA_SIG_new());
  pair->r = hex_number(kR);
  pair->s = hex_number(kS);
  struct Case {
    const char* name;
    DsaPtr dsa;
    int sign_reason;  // 0: signing works
    // Signing and verification have separate reasons because they need different parts: signing
    // uses the private value, verification the public one.
    int verify_reason;
  } cases[] = {
      {"no g", dsa_key(kP, kQ, "", kY, kX), DSA_R_MISSING_PARAMETERS, DSA_R_MISSING_PARAMETERS},
      {"no p", dsa_key("", kQ, kG, kY, kX), DSA_R_MISSING_PARAMETERS, DSA_R_MISSING_PARAMETERS},
      {"no private value", dsa_key(kP, kQ, kG, kY), ERR_R_PASSED_NULL_PARAMETER, 0},
      {"no public value", dsa_key(kP, kQ, kG, "", kX), 0, ERR_R_PASSED_NULL_PARAMETER},
      {"a 256-bit q", dsa_key(kP, "8" + std::string(63, '0') + "1", kG, kY, kX), 0, DSA_R_BAD_Q_VALUE},
      {"a 10001-bit p", dsa_key("1" + std::string(2500, '0') + "1", kQ, kG, kY, kX), 0,
       DSA_R_MODULUS_TOO_LARGE},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    ERR_clear_queue();
    DSA_SIG* made = DSA_do_sign(dgst.data(), 20, c.dsa.get());
    if (c.sign_reason != 0) {
      EXPECT_EQ(made, nullptr);
      EXPECT_EQ(last_error(), err(ERR_LIB_DSA, DSA_F_DSA_DO_SIGN, c.sign_reason));
    }
    DSA_SIG_free(made);
    // Emptied again so that the verification is not judged by an error left from signing.
    ERR_clear_queue();
    const int result = DSA_do_verify(dgst.data(), 20, pair.get(), c.dsa.get());
    if (c.verify_reason != 0) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(last_error(), err(ERR_LIB_DSA, DSA_F_DSA_DO_VERIFY, c.verify_reason));
    }
  }
  DsaPtr bare(DSA_new());
  BIGNUM* kinv = nullptr;
  BIGNUM* r = nullptr;
  // The setup fails before it makes either output, so both pointers stay null and there is nothing
  // to free.
  EXPECT_EQ(DSA_sign_setup(bare.get(), nullptr, &kinv, &r), 0);
  EXPECT_EQ(last_error(), err(ERR_LIB_DSA, DSA_F_DSA_SIGN_SETUP, DSA_R_MISSING_PARAMETERS));
}

TEST_F(Dsa, AChangedDigestFailsAndSaysBnLib) {
  SigPtr pair(DSA_SIG_new());
  pair->r = hex_number(kR);
  pair->s = hex_number(kS);
  EXPECT_EQ(DSA_do_verify(dgst.data(), 20, pair.get(), key.get()), 1);
  EXPECT_TRUE(drain_errors().empty());
  Bytes changed = dgst;
  // One flipped bit in the digest. The mismatch returns 0, yet queues the same error as an r or s
  // out of range, so the result and not the queue tells whether a verdict was reached.
  changed[7] ^= 0x10;
  EXPECT_EQ(DSA_do_verify(changed.data(), 20, pair.get(), key.get()), 0);
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{err(ERR_LIB_DSA, DSA_F_DSA_DO_VERIFY, ERR_R_BN_LIB)}));
}

// The method's exponentiation sees the nonce: it must be marked for the constant-time
// routine and have one bit more than q, whatever flags the record carries.
int g_exponentiations = 0;
int g_bad_exponents = 0;
int recording_exp(DSA*, BIGNUM* r, const BIGNUM* a, const BIGNUM* p, const BIGNUM* m, BN_CTX* ctx,
                  BN_MONT_CONTEXT* mont) {
  ++g_exponentiations;
  // q has 160 bits, so a nonce padded to 161 always has the same length. Its real bit length would
  // otherwise show in the running time, and such hints over many signatures can give away the
  // private key.
  if (BN_get_flags(p, BN_FLAG_CONSTANT_TIME) == 0 || BN_num_bits(p) != 161) ++g_bad_exponents;
  // The real work is still done, so the signatures made through this hook can be verified.
  return BN_mod_exp_mont(r, a, p, m, ctx, mont);
}

TEST_F(Dsa, TheNonceIsExponentiatedPaddedAndInConstantTime) {
  // A copy, because the built-in method is shared by all other keys.
  DSA_METHOD method = *DSA_builtin_method();
  method.bn_mod_exp = recording_exp;
  key->meth = &method;
  // Asks for the ordinary exponentiation, which signing must not honour for the nonce.
  key->flags |= DSA_FLAG_NO_EXP_CONSTTIME;
  g_exponentiations = g_bad_exponents = 0;
  // Nonces are random, so a short one may be rare; 64 signatures give a missing padding many
  // chances to show.
  for (int i = 0; i < 64; ++i) {
    Bytes d = dgst;
    d[0] = static_cast<unsigned char>(i);
    unsigned char sig[48];
    unsigned int length = 0;
    ASSERT_EQ(DSA_sign(0, d.data(), 20, sig, &length, key.get()), 1);
    ASSERT_LE(length, 48u);
    EXPECT_EQ(DSA_verify(0, d.data(), 20, sig, static_cast<int>(length), key.get()), 1);
  }
  // One per signature: the verifications in the loop do not go through this hook, or the count
  // would be higher.
  EXPECT_EQ(g_exponentiations, 64);
  EXPECT_EQ(g_bad_exponents, 0);
  // The key belongs to the fixture and is freed after this function returns, when the local method
  // no longer exists.
  key->meth = DSA_builtin_method();
}

// A nonce used for two different digests lets anyone solve for the private key from the two
// signatures. The stored pair must therefore leave the key with its first use, and the next
// signature must make its own.
TEST_F(Dsa, APrecomputedPairIsUsedOnce) {
  ASSERT_EQ(DSA_sign_setup(key.get(), nullptr, &key->kinv, &key->r), 1);
  // Kept as text, because signing takes the number out of the key.
  const std::string r = to_hex(key->r);
  SigPtr first(DSA_do_sign(dgst.data(), 20, key.get()));
  ASSERT_NE(first, nullptr);
  // r depends only on the nonce and the group, not on the digest, so an equal r proves that the
  // stored pair was used.
  EXPECT_EQ(to_hex(first->r), r);
  EXPECT_EQ(key->kinv, nullptr);
  EXPECT_EQ(key->r, nullptr);
  SigPtr second(DSA_do_sign(dgst.data(), 20, key.get()));
  ASSERT_NE(second, nullptr);
  EXPECT_NE(to_hex(second->r), r);
  EXPECT_EQ(DSA_do_verify(dgst.data(), 20, first.get(), key.get()), 1);
  EXPECT_EQ(DSA_do_verify(dgst.data(), 20, second.get(), key.get()), 1);
}

TEST_F(Dsa, TheDerFormsRoundTrip) {
  // Parameters, then the private key, then the public value alone.
  unsigned char* der = nullptr;
  const int params_length = i2d_DSAparams(key.get(), &der);
  ASSERT_GT(params_length, 0);
  const unsigned char* cursor = der;
  DsaPtr params(d2i_DSAparams(nullptr, &cursor, params_length));
  ASSERT_NE(params, nullptr);
  // The cursor moved and der did not, which is why the buffer can still be freed through der.
  EXPECT_EQ(cursor, der + params_length);
  EXPECT_EQ(to_hex(params->p), to_hex(key->p));
  EXPECT_EQ(to_hex(params->q), to_hex(key->q));
  EXPECT_EQ(to_hex(params->g), to_hex(key->g));
  // The parameter form has no place for keys. This record is used again below to receive the
  // public value.
  EXPECT_EQ(params->pub_key, nullptr);
  EXPECT_EQ(params->meth, DSA_builtin_method());
  CRYPTO_free(der);

  der = nullptr;
  const int private_length = i2d_DSAPrivateKey(key.get(), &der);
  ASSERT_GT(private_length, 0);
  cursor = der;
  DsaPtr copy(d2i_DSAPrivateKey(nullptr, &cursor, private_length));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->version, 0);
  EXPECT_EQ(to_hex(copy->priv_key), to_hex(key->priv_key));
  EXPECT_EQ(to_hex(copy->pub_key), to_hex(key->pub_key));
  // A truncated private key is refused and leaves nothing behind.
  cursor = der;
  EXPECT_EQ(d2i_DSAPrivateKey(nullptr, &cursor, private_length - 1), nullptr);
  EXPECT_FALSE(drain_errors().empty());
  CRYPTO_free(der);

  der = nullptr;
  const int public_length = i2d_DSAPublicKey(key.get(), &der);
  // y has 128 octets, and a length from 128 up needs the long form, hence two length octets after
  // the tag.
  ASSERT_EQ(public_length, 3 + 128);  // the top bit of y is clear: 02 81 80, then y
  cursor = der;
  // The public form holds y alone, so it is decoded into a record that already has the group. The
  // decoder works on a plain pointer, so ownership leaves params for the call and returns to it
  // afterwards.
  DSA* into = params.release();
  ASSERT_EQ(d2i_DSAPublicKey(&into, &cursor, public_length), into);
  params.reset(into);
  EXPECT_EQ(to_hex(params->pub_key), to_hex(key->pub_key));
  SigPtr pair(DSA_SIG_new());
  pair->r = hex_number(kR);
  pair->s = hex_number(kS);
  // The group and y came from two separate encodings, and together they suffice to verify the
  // known signature.
  EXPECT_EQ(DSA_do_verify(dgst.data(), 20, pair.get(), params.get()), 1);
  CRYPTO_free(der);
}

}  // namespace

namespace {

using namespace pk_testing;
using namespace cavs_key;

TEST(DsaKeyQuestions, BitsParametersAndPublicValues) {
  DsaPtr key = dsa_key(kP, kQ, kG, kY, kX);
  DsaPtr no_g = dsa_key(kP, kQ, "", kY);
  EXPECT_EQ(DSA_bits(key.get()), 1024);
  EXPECT_EQ(DSA_missing_parameters(key.get()), 0);
  EXPECT_EQ(DSA_missing_parameters(no_g.get()), 1);
  EXPECT_EQ(DSA_cmp_parameters(key.get(), no_g.get()), 0);
  // The target comes first and the source second. An incomplete source is refused, and the next
  // check shows that the target kept its parameters.
  EXPECT_EQ(DSA_copy_parameters(key.get(), no_g.get()), 0);
  EXPECT_EQ(DSA_missing_parameters(key.get()), 0);

  // Copying in a new group drops the Montgomery context cached for the old p.
  DsaPtr other = dsa_key("f" + std::string(kP + 1), kQ, kG, kY);
  // The other key's p differs from kP only in its first digit, f for d, so it has the same size.
  // The signature below serves only to make the key cache its Montgomery context, and signing
  // needs the seeded pool.
  seed_pool();
  const Bytes dgst(20, 0x11);
  SigPtr made(DSA_do_sign(dgst.data(), 20, key.get()));
  ASSERT_NE(key->mont_p, nullptr);
  ASSERT_EQ(DSA_copy_parameters(no_g.get(), key.get()), 1);
  EXPECT_EQ(DSA_cmp_parameters(key.get(), no_g.get()), 1);
  EXPECT_EQ(DSA_cmp_public(key.get(), no_g.get()), 1);
  ASSERT_EQ(DSA_copy_parameters(key.get(), other.get()), 1);
  // A context kept from the old p would go on reducing by the wrong modulus.
  EXPECT_EQ(key->mont_p, nullptr);
  EXPECT_EQ(to_hex(key->p), to_hex(other->p));
  // Only the public values are compared, and both records still hold kY although one received a
  // new group.
  EXPECT_EQ(DSA_cmp_public(key.get(), other.get()), 1);
  // The record owns its number, so the old one is freed before the field is overwritten.
  BN_free(other->pub_key);
  other->pub_key = hex_number("2");
  EXPECT_EQ(DSA_cmp_public(key.get(), other.get()), 0);
}

}  // namespace
