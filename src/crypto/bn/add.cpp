// Signed and unsigned addition and subtraction.
#include "crypto/bn/internal.h"

int BN_uadd(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (a->used < b->used) {
    const BIGNUM* t = a;
    a = b;
    b = t;
  }
  const int longer = a->used;
  const int shorter = b->used;
  if (bn_wexpand(r, longer + 1) == nullptr) return 0;
  // Read the words only now: growing r may have moved a's or b's array if r is one of them.
  const BN_WORD* ap = a->words;
  BN_WORD* rp = r->words;
  BN_WORD carry = bn_add_words(rp, ap, b->words, shorter);
  int i = shorter;
  for (; carry != 0 && i < longer; ++i) {
    BN_WORD w = ap[i] + 1;
    rp[i] = w;
    carry = w == 0 ? 1 : 0;
  }
  for (; i < longer; ++i) rp[i] = ap[i];
  r->used = longer;
  if (carry != 0) rp[r->used++] = 1;
  r->negative = 0;
  return 1;
}

int BN_usub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  const int longer = a->used;
  const int shorter = b->used;
  if (longer < shorter) {
    KV_BN_ERR(BN_F_BN_USUB, BN_R_ARG2_LT_ARG3);
    return 0;
  }
  if (bn_wexpand(r, longer) == nullptr) return 0;
  const BN_WORD* ap = a->words;
  BN_WORD* rp = r->words;
  BN_WORD borrow = shorter > 0 ? bn_sub_words(rp, ap, b->words, shorter) : 0;
  int i = shorter;
  // Equal lengths and a borrow left: |a| < |b|, a failure the callers expect to test for.
  if (borrow != 0 && i == longer) return 0;
  for (; borrow != 0 && i < longer; ++i) {
    BN_WORD w = ap[i];
    rp[i] = w - 1;
    borrow = w == 0 ? 1 : 0;
  }
  if (borrow != 0) return 0;  // a was not normalised: its top word was zero
  for (; i < longer; ++i) rp[i] = ap[i];
  r->used = longer;
  r->negative = 0;
  bn_normalize(r);
  return 1;
}

int BN_add(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (a->negative == b->negative) {
    const int negative = a->negative;
    if (BN_uadd(r, a, b) == 0) return 0;
    r->negative = negative;
    return 1;
  }
  // Different signs: the result has the sign of the larger magnitude, and x + (-x) is +0.
  const BIGNUM* p = a->negative != 0 ? b : a;
  const BIGNUM* q = a->negative != 0 ? a : b;
  if (BN_ucmp(p, q) < 0) {
    if (BN_usub(r, q, p) == 0) return 0;
    r->negative = 1;
  } else {
    if (BN_usub(r, p, q) == 0) return 0;
    r->negative = 0;
  }
  return 1;
}

int BN_sub(BIGNUM* r, const BIGNUM* a, const BIGNUM* b) {
  if (a->negative != b->negative) {
    // a - b = sign(a) (|a| + |b|).
    const int negative = a->negative;
    if (BN_uadd(r, a, b) == 0) return 0;
    r->negative = negative;
    return 1;
  }
  const int longer = a->used > b->used ? a->used : b->used;
  if (bn_wexpand(r, longer) == nullptr) return 0;
  // Both negative: a - b = |b| - |a|.
  if (a->negative != 0) {
    const BIGNUM* t = a;
    a = b;
    b = t;
  }
  if (BN_ucmp(a, b) < 0) {
    if (BN_usub(r, b, a) == 0) return 0;
    r->negative = 1;
  } else {
    if (BN_usub(r, a, b) == 0) return 0;
    r->negative = 0;
  }
  bn_normalize(r);
  return 1;
}
