// The key record: creation with the built-in method, reference counting and release.
#include <initializer_list>

#include "crypto/crypto.h"
#include "crypto/rsa/internal.h"

// Gives a new key one reference and no numbers, and tears it down when the last reference goes.
// The method's init and finish hooks bracket that life: init gets a filled record, finish one
// whose parts are still there.
RSA* RSA_new() { return RSA_new_method(nullptr); }

RSA* RSA_new_method(ENGINE* engine) {
  auto* rsa = KV_ALLOC_RECORD(RSA);
  if (rsa == nullptr) {
    KV_RSA_ERR(RSA_F_RSA_NEW_METHOD, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  *rsa = RSA{};
  rsa->meth = RSA_get_default_method();
  // No provider of methods is ever configured: every key uses the built-in method.
  rsa->engine = engine;
  rsa->references = 1;
  // Must precede init, which ORs the cache bits into these flags; assigning later would erase
  // them.
  rsa->flags = rsa->meth->flags;
  if (CRYPTO_init_ex_data(CRYPTO_EX_CLASS_RSA, rsa, &rsa->ex_data) == 0) {
    CRYPTO_free(rsa);
    return nullptr;
  }
  if (rsa->meth->init != nullptr && rsa->meth->init(rsa) == 0) {
    CRYPTO_release_ex_data(CRYPTO_EX_CLASS_RSA, rsa, &rsa->ex_data);
    CRYPTO_free(rsa);
    return nullptr;
  }
  return rsa;
}

void RSA_free(RSA* rsa) {
  if (rsa == nullptr) return;
  // The sum is the new count: 2 drops to 1 and returns, 1 drops to 0 and goes on.
  if (KV_ADD_LOCKED(&rsa->references, -1, CRYPTO_LOCK_RSA) > 0) return;
  // The built-in finish frees the Montgomery contexts, which nothing below does.
  if (rsa->meth->finish != nullptr) rsa->meth->finish(rsa);
  CRYPTO_release_ex_data(CRYPTO_EX_CLASS_RSA, rsa, &rsa->ex_data);
  for (BIGNUM* part : {rsa->n, rsa->e, rsa->d, rsa->p, rsa->q, rsa->dmp1, rsa->dmq1, rsa->iqmp}) {
    BN_free_wiped(part);
  }
  BN_BLINDING_free(rsa->blinding);
  BN_BLINDING_free(rsa->mt_blinding);
  if (rsa->locked_block != nullptr) CRYPTO_free_pinned(rsa->locked_block);
  CRYPTO_wipe(rsa, sizeof *rsa);
  CRYPTO_free(rsa);
}

// Succeeds only if the caller's key already held a reference, so the new count is at least 2.
int RSA_up_ref(RSA* rsa) { return KV_ADD_LOCKED(&rsa->references, 1, CRYPTO_LOCK_RSA) > 1 ? 1 : 0; }

int RSA_size(const RSA* rsa) { return rsa == nullptr || rsa->n == nullptr ? 0 : BN_num_bytes(rsa->n); }

// Reads the method's flags, not the key's, so the cache bits that init sets don't show.
int RSA_flags(const RSA* rsa) { return rsa == nullptr ? 0 : rsa->meth->flags; }
