// The temporary elliptic-curve key commands, now that EC keys exist: the context takes a
// copy, the connection a reference; a key pair is made unless each is to be used once; a
// connection's set is a copy of its context's; a missing key fails cleanly.
#include <gtest/gtest.h>

#include "crypto/ec/ec.h"
#include "crypto/err/err.h"
#include "crypto/objects/object_nids.h"
#include "crypto/rand/rand.h"
#include "ssl/ssl_local.h"
#include "support/errors.h"

namespace {

TEST(TemporaryEcKeys, ContextCopiesConnectionShares) {
  ASSERT_EQ(SSL_library_init(), 1);
  // Key generation needs a seeded pool.
  static const unsigned char seed[64] = {9, 8, 7};
  RAND_seed(seed, sizeof seed);
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  ASSERT_NE(ctx, nullptr);
  EC_KEY* key = EC_KEY_new_by_curve_name(NID_prime256v1);
  ASSERT_NE(key, nullptr);

  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_TMP_ECDH, 0, key), 1);
  ASSERT_NE(ctx->cert->tmp_ec, nullptr);
  EXPECT_NE(ctx->cert->tmp_ec, key);
  EXPECT_NE(EC_KEY_get0_private_key(ctx->cert->tmp_ec), nullptr);  // a pair was made
  EXPECT_EQ(EC_KEY_get0_private_key(key), nullptr);

  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(s->cert->tmp_ec, nullptr);
  EXPECT_NE(s->cert->tmp_ec, ctx->cert->tmp_ec);

  SSL_ctrl(s, SSL_CTRL_OPTIONS, SSL_OP_SINGLE_ECDH_USE, nullptr);
  const int references = key->references;
  EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_SET_TMP_ECDH, 0, key), 1);
  EXPECT_EQ(s->cert->tmp_ec, key);
  EXPECT_EQ(key->references, references + 1);
  EXPECT_EQ(EC_KEY_get0_private_key(key), nullptr);  // each key used once: none made now

  testing_support::drain_errors();
  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_TMP_ECDH, 0, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(testing_support::sole_error()), 43);
  EXPECT_EQ(SSL_ctrl(s, SSL_CTRL_SET_TMP_ECDH, 0, nullptr), 0);
  EXPECT_EQ(ERR_GET_REASON(testing_support::sole_error()), ERR_R_PASSED_NULL_PARAMETER);

  SSL_free(s);
  SSL_CTX_free(ctx);
  EXPECT_EQ(key->references, 1);
  EC_KEY_free(key);
}

}  // namespace
