// Blinding of private-key operations: the input is multiplied by A = r^e before the
// secret exponentiation and the result by Ai = r^-1 after it, so that the timing of the
// exponentiation says nothing about the caller's input. The factors are secrets: their
// inverse, products and squares are the fixed-width forms, which leak only word counts.
#include "crypto/bn/internal.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"

BN_BLINDING* BN_BLINDING_new(const BIGNUM* A, const BIGNUM* Ai, const BIGNUM* mod) {
  if (mod == nullptr) {
    KV_BN_ERR(BN_F_BN_BLINDING_NEW, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  auto* b = KV_ALLOC_RECORD(BN_BLINDING);
  if (b == nullptr) {
    KV_BN_ERR(BN_F_BN_BLINDING_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  *b = BN_BLINDING{};
  b->counter = BN_BLINDING_COUNTER;
  if ((A != nullptr && (b->A = BN_dup(A)) == nullptr) || (Ai != nullptr && (b->Ai = BN_dup(Ai)) == nullptr) ||
      (b->mod = BN_dup(mod)) == nullptr) {
    BN_BLINDING_free(b);
    return nullptr;
  }
  if ((mod->flags & BN_FLAG_CONSTANT_TIME) != 0) BN_set_flags(b->mod, BN_FLAG_CONSTANT_TIME);
  return b;
}

void BN_BLINDING_free(BN_BLINDING* b) {
  if (b == nullptr) return;
  // The factors are what would unblind a private operation.
  BN_free_wiped(b->A);
  BN_free_wiped(b->Ai);
  BN_free(b->e);
  BN_free(b->mod);
  CRYPTO_free(b);
}

namespace {

// Leaves the record without factors, so that it refuses to blind until new ones are made:
// a pair out of step would blind with one factor and unblind with another.
void drop_factors(BN_BLINDING* b) {
  BN_free_wiped(b->A);
  BN_free_wiped(b->Ai);
  b->A = b->Ai = nullptr;
}

}  // namespace

BN_BLINDING* BN_BLINDING_create_param(BN_BLINDING* b, const BIGNUM* e, const BIGNUM* m, BN_CTX* ctx,
                                      BN_MOD_EXP_FN exp_fn, BN_MONT_CONTEXT* m_ctx) {
  BN_BLINDING* made = nullptr;
  if (b == nullptr) {
    b = made = BN_BLINDING_new(nullptr, nullptr, m);
    if (b == nullptr) return nullptr;
  }
  auto fail = [&]() -> BN_BLINDING* {
    if (made != nullptr) {
      BN_BLINDING_free(made);
    } else {
      drop_factors(b);
    }
    return nullptr;
  };
  if ((b->A == nullptr && (b->A = BN_new()) == nullptr) ||
      (b->Ai == nullptr && (b->Ai = BN_new()) == nullptr)) {
    return fail();
  }
  if (e != nullptr) {
    BIGNUM* copy = BN_dup(e);
    if (copy == nullptr) return fail();
    BN_free(b->e);
    b->e = copy;
  }
  if (b->e == nullptr) return fail();
  if (exp_fn != nullptr) b->bn_mod_exp = exp_fn;
  if (m_ctx != nullptr) b->m_ctx = m_ctx;

  // A random r without an inverse shares a factor with the modulus: draw again, a bounded
  // number of times.
  int retries = 32;
  for (;;) {
    if (BN_rand_range(b->A, b->mod) == 0) return fail();
    if (BN_mod_inverse_no_branch(b->Ai, b->A, b->mod, ctx) != nullptr) break;
    const unsigned long why = ERR_peek_newest_error();
    if (ERR_GET_LIB(why) != ERR_LIB_BN || ERR_GET_REASON(why) != BN_R_NO_INVERSE) return fail();
    if (retries-- == 0) {
      KV_BN_ERR(BN_F_BN_BLINDING_CREATE_PARAM, BN_R_TOO_MANY_ITERATIONS);
      return fail();
    }
    ERR_clear_queue();
  }
  const int ok = b->bn_mod_exp != nullptr && b->m_ctx != nullptr
                     ? b->bn_mod_exp(b->A, b->A, b->e, b->mod, ctx, b->m_ctx)
                     : BN_mod_exp(b->A, b->A, b->e, b->mod, ctx);
  if (ok != 1) return fail();
  return b;
}

int BN_BLINDING_update(BN_BLINDING* b, BN_CTX* ctx) {
  if (b->A == nullptr || b->Ai == nullptr) {
    KV_BN_ERR(BN_F_BN_BLINDING_UPDATE, BN_R_NOT_INITIALIZED);
    return 0;
  }
  int ok;
  if (--b->counter == 0 && b->e != nullptr) {
    ok = BN_BLINDING_create_param(b, nullptr, nullptr, ctx, nullptr, nullptr) != nullptr ? 1 : 0;
  } else {
    ok = bn_mod_mul_consttime(b->A, b->A, b->A, b->mod, b->m_ctx, ctx) != 0 &&
         bn_mod_mul_consttime(b->Ai, b->Ai, b->Ai, b->mod, b->m_ctx, ctx) != 0;
  }
  if (b->counter == 0) b->counter = BN_BLINDING_COUNTER;
  // A failure may have squared A and not Ai, or drawn half a pair.
  if (ok == 0) drop_factors(b);
  return ok;
}

int BN_BLINDING_convert_ex(BIGNUM* n, BIGNUM* r, BN_BLINDING* b, BN_CTX* ctx) {
  if (b->A == nullptr || b->Ai == nullptr) {
    KV_BN_ERR(BN_F_BN_BLINDING_CONVERT_EX, BN_R_NOT_INITIALIZED);
    return 0;
  }
  int ok = 1;
  if (r != nullptr && BN_copy(r, b->Ai) == nullptr) ok = 0;
  if (bn_mod_mul_consttime(n, n, b->A, b->mod, b->m_ctx, ctx) == 0) ok = 0;
  return ok;
}

int BN_BLINDING_invert_ex(BIGNUM* n, const BIGNUM* r, BN_BLINDING* b, BN_CTX* ctx) {
  if (b->A == nullptr || b->Ai == nullptr) {
    KV_BN_ERR(BN_F_BN_BLINDING_INVERT_EX, BN_R_NOT_INITIALIZED);
    return 0;
  }
  int ok = bn_mod_mul_consttime(n, n, r != nullptr ? r : b->Ai, b->mod, b->m_ctx, ctx);
  if (BN_BLINDING_update(b, ctx) == 0) ok = 0;
  return ok;
}

void BN_BLINDING_set_thread_id(BN_BLINDING* b, unsigned long id) { b->thread_id = id; }
unsigned long BN_BLINDING_get_thread_id(const BN_BLINDING* b) { return b->thread_id; }
