// The DH record: creation with the built-in method, references, release and the size.
#include "crypto/dh/dh.h"

#include <cstring>
#include <initializer_list>

#include "crypto/crypto.h"
#include "crypto/err/err.h"

DH* DH_new() {
  DH* dh = KV_ALLOC_RECORD(DH);
  if (dh == nullptr) {
    KV_ERR(ERR_LIB_DH, DH_F_DH_NEW_METHOD, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  std::memset(dh, 0, sizeof *dh);
  dh->meth = DH_builtin_method();
  dh->references = 1;
  // The flags are copied before init runs, because the built-in init ORs DH_FLAG_CACHE_MONT_P into
  // them; copied afterwards, that bit would be lost.
  dh->flags = dh->meth->flags;
  if (CRYPTO_init_ex_data(CRYPTO_EX_CLASS_DH, dh, &dh->ex_data) == 0) {
    CRYPTO_free(dh);
    return nullptr;
  }
  if (dh->meth->init != nullptr && dh->meth->init(dh) == 0) {
    CRYPTO_release_ex_data(CRYPTO_EX_CLASS_DH, dh, &dh->ex_data);
    CRYPTO_free(dh);
    return nullptr;
  }
  return dh;
}

void DH_free(DH* dh) {
  if (dh == nullptr) return;
  // The count after the decrement decides: above 0 another holder remains, so only the last
  // release goes on to tear the record down.
  if (KV_ADD_LOCKED(&dh->references, -1, CRYPTO_LOCK_DH) > 0) return;
  if (dh->meth != nullptr && dh->meth->finish != nullptr) dh->meth->finish(dh);
  CRYPTO_release_ex_data(CRYPTO_EX_CLASS_DH, dh, &dh->ex_data);
  for (BIGNUM* n : {dh->p, dh->g, dh->q, dh->j, dh->counter, dh->pub_key, dh->priv_key}) BN_free_wiped(n);
  if (dh->seed != nullptr) {
    // A negative seedlen counts as 0, since the cast to size_t would turn it into a huge length.
    CRYPTO_wipe(dh->seed, static_cast<std::size_t>(dh->seedlen > 0 ? dh->seedlen : 0));
    CRYPTO_free(dh->seed);
  }
  CRYPTO_wipe(dh, sizeof *dh);
  CRYPTO_free(dh);
}

int DH_up_ref(DH* dh) { return KV_ADD_LOCKED(&dh->references, 1, CRYPTO_LOCK_DH) > 1 ? 1 : 0; }

int DH_size(const DH* dh) { return BN_num_bytes(dh->p); }

int DH_generate_key(DH* dh) { return dh->meth->generate_key(dh); }

int DH_compute_key(unsigned char* key, const BIGNUM* pub, DH* dh) {
  return dh->meth->compute_key(key, pub, dh);
}

// With p = 23 the limit is 22, so 2 to 21 pass, 1 and below are too small, and 22 and above are
// too large. A return of 1 means only that the comparisons ran; the caller must also look at
// *codes.
int DH_check_pub_key(const DH* dh, const BIGNUM* pub, int* codes) {
  *codes = 0;
  BIGNUM* limit = BN_new();
  if (limit == nullptr) return 0;
  int ok = 0;
  if (BN_copy(limit, dh->p) != nullptr && BN_sub_word(limit, 1) == 1) {
    if (BN_cmp(pub, BN_value_one()) <= 0) *codes |= DH_CHECK_PUBKEY_TOO_SMALL;
    if (BN_cmp(pub, limit) >= 0) *codes |= DH_CHECK_PUBKEY_TOO_LARGE;
    ok = 1;
  }
  BN_free(limit);
  return ok;
}
