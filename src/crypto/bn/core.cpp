// The number's life: creation, growth, copies and release, and the constant one.
#include <cstdint>

#include "crypto/bn/internal.h"
#include "crypto/crypto.h"

namespace {

BN_WORD g_one_word = 1;
// Never written: BN_FLAG_STATIC_WORDS makes every attempt to grow it fail, and no
// operation writes a number it cannot grow.
const BIGNUM kOne = {&g_one_word, 1, 1, 0, BN_FLAG_STATIC_WORDS};

void release_words(BIGNUM* a, bool wipe) {
  if (a->words != nullptr && (a->flags & BN_FLAG_STATIC_WORDS) == 0) {
    if (wipe) CRYPTO_wipe(a->words, static_cast<std::size_t>(a->allocated) * sizeof(BN_WORD));
    CRYPTO_free(a->words);
  }
  // A caller's record may be used again: it must not claim words it no longer has.
  a->words = nullptr;
  a->used = 0;
  a->allocated = 0;
}

}  // namespace

const BIGNUM* BN_value_one() { return &kOne; }

BIGNUM* BN_new() {
  auto* a = KV_ALLOC_RECORD(BIGNUM);
  if (a == nullptr) {
    KV_BN_ERR(BN_F_BN_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  BN_init(a);
  a->flags = BN_FLAG_HEAP_RECORD;
  return a;
}

void BN_init(BIGNUM* a) { *a = BIGNUM{nullptr, 0, 0, 0, 0}; }

void BN_free(BIGNUM* a) {
  if (a == nullptr) return;
  release_words(a, false);
  if ((a->flags & BN_FLAG_HEAP_RECORD) != 0) {
    CRYPTO_free(a);
  } else {
    a->flags |= BN_FLAG_FREED;
  }
}

void BN_free_wiped(BIGNUM* a) {
  if (a == nullptr) return;
  release_words(a, true);
  bool heap = (a->flags & BN_FLAG_HEAP_RECORD) != 0;
  CRYPTO_wipe(a, sizeof *a);
  if (heap) {
    CRYPTO_free(a);
  } else {
    // A caller's record stays usable: empty, and marked as released.
    *a = BIGNUM{nullptr, 0, 0, 0, BN_FLAG_FREED};
  }
}

void BN_wipe(BIGNUM* a) {
  if (a == nullptr) return;
  bn_zero_words(a->words, a->allocated);
  a->used = 0;
  a->negative = 0;
}

BIGNUM* bn_expand2(BIGNUM* a, int n) {
  if (n <= a->allocated) return a;
  if (n >= BN_MAX_WORDS) {
    KV_BN_ERR(BN_F_BN_EXPAND_INTERNAL, BN_R_BIGNUM_TOO_LONG);
    return nullptr;
  }
  if ((a->flags & BN_FLAG_STATIC_WORDS) != 0) {
    KV_BN_ERR(BN_F_BN_EXPAND_INTERNAL, BN_R_EXPAND_ON_STATIC_BIGNUM_DATA);
    return nullptr;
  }
  auto* words = static_cast<BN_WORD*>(KV_ALLOC(n * static_cast<int>(sizeof(BN_WORD))));
  if (words == nullptr) {
    KV_BN_ERR(BN_F_BN_EXPAND_INTERNAL, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  if (a->used > 0) bn_copy_words(words, a->words, a->used);
  CRYPTO_free(a->words);
  a->words = words;
  a->allocated = n;
  return a;
}

BIGNUM* bn_expand_bits(BIGNUM* a, int bits) {
  // In 64 bits, so that a count near the top of int cannot wrap.
  std::int64_t words = (static_cast<std::int64_t>(bits) + BN_WORD_BITS - 1) / BN_WORD_BITS;
  if (words >= BN_MAX_WORDS) {
    KV_BN_ERR(BN_F_BN_EXPAND_INTERNAL, BN_R_BIGNUM_TOO_LONG);
    return nullptr;
  }
  return bn_wexpand(a, static_cast<int>(words));
}

BIGNUM* BN_copy(BIGNUM* dst, const BIGNUM* src) {
  if (dst == src) return dst;
  if (bn_wexpand(dst, src->used) == nullptr) return nullptr;
  if (src->used > 0) bn_copy_words(dst->words, src->words, src->used);
  dst->used = src->used;
  dst->negative = src->negative;
  return dst;
}

BIGNUM* BN_dup(const BIGNUM* src) {
  if (src == nullptr) return nullptr;
  BIGNUM* copy = BN_new();
  if (copy == nullptr) return nullptr;
  if (BN_copy(copy, src) == nullptr) {
    BN_free(copy);
    return nullptr;
  }
  return copy;
}

int BN_set_word(BIGNUM* a, BN_WORD w) {
  if (bn_wexpand(a, 1) == nullptr) return 0;
  a->negative = 0;
  a->words[0] = w;
  a->used = w != 0 ? 1 : 0;
  return 1;
}

BN_WORD BN_get_word(const BIGNUM* a) {
  if (a->used > 1) return BN_WORD_MAX;
  return a->used == 1 ? a->words[0] : 0;
}

void BN_set_negative(BIGNUM* a, int negative) { a->negative = negative != 0 && !BN_is_zero(a) ? 1 : 0; }

void bn_normalize(BIGNUM* a) {
  while (a->used > 0 && a->words[a->used - 1] == 0) --a->used;
  if (a->used == 0) a->negative = 0;
}
