// The DSA record: creation with the built-in method, references, release and the
// signature size.
#include "crypto/dsa/dsa.h"

#include <cstring>
#include <initializer_list>

#include "crypto/asn1/asn1.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"

DSA* DSA_new() {
  DSA* dsa = KV_ALLOC_RECORD(DSA);
  if (dsa == nullptr) {
    KV_ERR(ERR_LIB_DSA, DSA_F_DSA_NEW_METHOD, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  std::memset(dsa, 0, sizeof *dsa);
  dsa->meth = DSA_builtin_method();
  dsa->write_params = 1;
  dsa->references = 1;
  dsa->flags = dsa->meth->flags;
  if (CRYPTO_init_ex_data(CRYPTO_EX_CLASS_DSA, dsa, &dsa->ex_data) == 0) {
    CRYPTO_free(dsa);
    return nullptr;
  }
  if (dsa->meth->init != nullptr && dsa->meth->init(dsa) == 0) {
    // The ex_data was set up by now, so it is released before the memory that holds it.
    CRYPTO_release_ex_data(CRYPTO_EX_CLASS_DSA, dsa, &dsa->ex_data);
    CRYPTO_free(dsa);
    return nullptr;
  }
  return dsa;
}

void DSA_free(DSA* dsa) {
  if (dsa == nullptr) return;
  if (KV_ADD_LOCKED(&dsa->references, -1, CRYPTO_LOCK_DSA) > 0) return;
  // The finish hook runs while the record's fields are still intact, ahead of the freeing and
  // wiping below.
  if (dsa->meth != nullptr && dsa->meth->finish != nullptr) dsa->meth->finish(dsa);
  CRYPTO_release_ex_data(CRYPTO_EX_CLASS_DSA, dsa, &dsa->ex_data);
  // The value kinv is wiped like priv_key: together with the signature made from it, it would give
  // the private key away.
  for (BIGNUM* n : {dsa->p, dsa->q, dsa->g, dsa->pub_key, dsa->priv_key, dsa->kinv, dsa->r}) BN_free_wiped(n);
  CRYPTO_wipe(dsa, sizeof *dsa);
  CRYPTO_free(dsa);
}

int DSA_up_ref(DSA* dsa) { return KV_ADD_LOCKED(&dsa->references, 1, CRYPTO_LOCK_DSA) > 1 ? 1 : 0; }

int DSA_size(const DSA* dsa) {
  if (dsa->q == nullptr) return 0;
  // Each integer is taken with its top bit set, so it needs a leading zero octet.
  const int content = (BN_num_bits(dsa->q) + 7) / 8 + 1;
  // For a 160-bit q, content is 20 + 1 = 21, each INTEGER takes 23 octets with its tag and length,
  // and the SEQUENCE around 46 octets comes to 48.
  const int integer = ASN1_object_size(0, content, ASN1_TAG_INTEGER);
  return ASN1_object_size(1, 2 * integer, ASN1_TAG_SEQUENCE);
}

DSA_SIG* DSA_do_sign(const unsigned char* dgst, int dlen, DSA* dsa) {
  return dsa->meth->dsa_do_sign(dgst, dlen, dsa);
}

int DSA_sign_setup(DSA* dsa, BN_CTX* ctx, BIGNUM** kinv, BIGNUM** r) {
  return dsa->meth->dsa_sign_setup(dsa, ctx, kinv, r);
}

// The result has three values, so a caller must compare it with 1: testing for non-zero would take
// the error value -1 for a valid signature.
int DSA_do_verify(const unsigned char* dgst, int dlen, const DSA_SIG* sig, DSA* dsa) {
  return dsa->meth->dsa_do_verify(dgst, dlen, sig, dsa);
}
