// The generic group interface: creation over a method, copies, the curve, the generator
// with its order and cofactor, the encoding settings, comparison, and the extra-data
// list that holds the generator precomputation.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/ec/internal.h"

// Manages group objects on top of a method table: shared fields such as the generator, order, seed
// and extra data are handled here, while curve arithmetic is passed to the method's hooks. A group
// is created over a method, given a curve, then a generator, whose point is itself created from
// the group. The method stays fixed for the group's life, and copying requires both sides to share
// it. Precomputed data hangs on a list keyed by its handler functions and is dropped whenever the
// generator is replaced. The group owns its generator, seed and list entries.
EC_GROUP* EC_GROUP_new(const EC_METHOD* meth) {
  if (meth == nullptr) {
    KV_EC_ERR(EC_F_EC_GROUP_NEW, EC_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  if (meth->group_init == nullptr) {
    KV_EC_ERR(EC_F_EC_GROUP_NEW, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return nullptr;
  }
  auto* group = KV_ALLOC_RECORD(EC_GROUP);
  if (group == nullptr) {
    KV_EC_ERR(EC_F_EC_GROUP_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  // Zeroing gives a null generator, seed and extra-data list and a curve name of 0; the copy,
  // release and comparison code all test for these.
  std::memset(group, 0, sizeof *group);
  group->meth = meth;
  BN_init(&group->order);
  BN_init(&group->cofactor);
  group->asn1_form = POINT_CONVERSION_UNCOMPRESSED;
  // A group whose init hook failed is freed directly, without calling the finish hook.
  if (meth->group_init(group) == 0) {
    CRYPTO_free(group);
    return nullptr;
  }
  return group;
}

namespace {

// Shared teardown of both free functions. The method's hook releases the curve parameters, and the
// rest is released here. The record itself is wiped last, because meth and the owned pointers are
// read from it until then.
void release_group(EC_GROUP* group, bool wipe) {
  if (wipe) {
    if (group->meth->group_clear_finish != nullptr) group->meth->group_clear_finish(group);
    EC_EX_DATA_clear_free_all_data(&group->extra_data);
    EC_POINT_clear_free(group->generator);
    BN_free_wiped(&group->order);
    BN_free_wiped(&group->cofactor);
  } else {
    if (group->meth->group_finish != nullptr) group->meth->group_finish(group);
    EC_EX_DATA_free_all_data(&group->extra_data);
    EC_POINT_free(group->generator);
    BN_free(&group->order);
    BN_free(&group->cofactor);
  }
  if (group->seed != nullptr) CRYPTO_free(group->seed);
  if (wipe) CRYPTO_wipe(group, sizeof *group);
  CRYPTO_free(group);
}

}  // namespace

void EC_GROUP_free(EC_GROUP* group) {
  if (group != nullptr) release_group(group, false);
}

void EC_GROUP_clear_free(EC_GROUP* group) {
  if (group != nullptr) release_group(group, true);
}

// Replaces the contents of dst, reusing its generator point if it has one. Steps are not rolled
// back, so after a failure dst can hold a mixture of both groups; EC_GROUP_dup discards its new
// group in that case.
int EC_GROUP_copy(EC_GROUP* dst, const EC_GROUP* src) {
  if (dst->meth->group_copy == nullptr) {
    KV_EC_ERR(EC_F_EC_GROUP_COPY, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  // The method tables are compared by address: two prime-field groups with different methods are
  // incompatible even for the same curve, since their stored field elements may be encoded
  // differently.
  if (dst->meth != src->meth) {
    KV_EC_ERR(EC_F_EC_GROUP_COPY, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  // Copying a group onto itself must stop here, or the next step would free the very list that is
  // about to be copied.
  if (dst == src) return 1;
  // The old entries go first because EC_EX_DATA_set_data refuses a second entry with the same
  // handlers.
  EC_EX_DATA_free_all_data(&dst->extra_data);
  if (EC_EX_DATA_copy(&dst->extra_data, src->extra_data) == 0) return 0;
  if (src->generator != nullptr) {
    if (dst->generator == nullptr) {
      dst->generator = EC_POINT_new(dst);
      if (dst->generator == nullptr) return 0;
    }
    if (EC_POINT_copy(dst->generator, src->generator) == 0) return 0;
  } else {
    // A source without a generator removes the one in dst, so no stale point remains beside the
    // copied order.
    EC_POINT_clear_free(dst->generator);
    dst->generator = nullptr;
  }
  if (BN_copy(&dst->order, &src->order) == nullptr || BN_copy(&dst->cofactor, &src->cofactor) == nullptr) {
    return 0;
  }
  dst->curve_name = src->curve_name;
  dst->asn1_flag = src->asn1_flag;
  dst->asn1_form = src->asn1_form;
  if (src->seed != nullptr) {
    if (dst->seed != nullptr) CRYPTO_free(dst->seed);
    // The seed is duplicated, so each group frees its own buffer.
    dst->seed = static_cast<unsigned char*>(KV_ALLOC(src->seed_len));
    if (dst->seed == nullptr) {
      KV_EC_ERR(EC_F_EC_GROUP_COPY, ERR_R_MALLOC_FAILURE);
      return 0;
    }
    std::memcpy(dst->seed, src->seed, src->seed_len);
    dst->seed_len = src->seed_len;
  } else {
    if (dst->seed != nullptr) CRYPTO_free(dst->seed);
    dst->seed = nullptr;
    dst->seed_len = 0;
  }
  // The generic fields are done; the method now copies the field modulus and coefficients it
  // manages.
  return dst->meth->group_copy(dst, src);
}

EC_GROUP* EC_GROUP_dup(const EC_GROUP* src) {
  if (src == nullptr) return nullptr;
  EC_GROUP* group = EC_GROUP_new(src->meth);
  if (group == nullptr) return nullptr;
  if (EC_GROUP_copy(group, src) == 0) {
    EC_GROUP_free(group);
    return nullptr;
  }
  return group;
}

const EC_METHOD* EC_GROUP_method_of(const EC_GROUP* group) { return group->meth; }

int EC_METHOD_get_field_type(const EC_METHOD* meth) { return meth->field_type; }

namespace {

// Common checks behind the public setters. function is the caller's error code, so a failure is
// reported under the public name. The field type is compared so that a prime modulus never reaches
// a binary-field method, or the reverse.
int set_curve(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx, int field_type,
              int function) {
  if (group->meth->group_set_curve == nullptr) {
    KV_EC_ERR(function, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (group->meth->field_type != field_type) {
    KV_EC_ERR(function, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  return group->meth->group_set_curve(group, p, a, b, ctx);
}

// Mirrors set_curve for reading, with the same two checks before the method is called.
int get_curve(const EC_GROUP* group, BIGNUM* p, BIGNUM* a, BIGNUM* b, BN_CTX* ctx, int field_type,
              int function) {
  if (group->meth->group_get_curve == nullptr) {
    KV_EC_ERR(function, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  if (group->meth->field_type != field_type) {
    KV_EC_ERR(function, EC_R_INCOMPATIBLE_OBJECTS);
    return 0;
  }
  return group->meth->group_get_curve(group, p, a, b, ctx);
}

}  // namespace

int EC_GROUP_set_curve_GFp(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  return set_curve(group, p, a, b, ctx, NID_X9_62_prime_field, EC_F_EC_GROUP_SET_CURVE_GFP);
}

int EC_GROUP_get_curve_GFp(const EC_GROUP* group, BIGNUM* p, BIGNUM* a, BIGNUM* b, BN_CTX* ctx) {
  return get_curve(group, p, a, b, ctx, NID_X9_62_prime_field, EC_F_EC_GROUP_GET_CURVE_GFP);
}

int EC_GROUP_set_curve_GF2m(EC_GROUP* group, const BIGNUM* p, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  return set_curve(group, p, a, b, ctx, NID_X9_62_characteristic_two_field, EC_F_EC_GROUP_SET_CURVE_GF2M);
}

int EC_GROUP_get_curve_GF2m(const EC_GROUP* group, BIGNUM* p, BIGNUM* a, BIGNUM* b, BN_CTX* ctx) {
  return get_curve(group, p, a, b, ctx, NID_X9_62_characteristic_two_field, EC_F_EC_GROUP_GET_CURVE_GF2M);
}

// Copies the generator, order and cofactor; the caller keeps its own objects. A null order or
// cofactor is stored as zero, which the getters report as not set.
int EC_GROUP_set_generator(EC_GROUP* group, const EC_POINT* generator, const BIGNUM* order,
                           const BIGNUM* cofactor) {
  if (generator == nullptr) {
    KV_EC_ERR(EC_F_EC_GROUP_SET_GENERATOR, EC_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // The point is created from this group, so it takes the group's method; a later call reuses it.
  if (group->generator == nullptr) {
    group->generator = EC_POINT_new(group);
    if (group->generator == nullptr) return 0;
  }
  if (EC_POINT_copy(group->generator, generator) == 0) return 0;
  if (order != nullptr ? BN_copy(&group->order, order) == nullptr : BN_zero(&group->order) == 0) return 0;
  if (cofactor != nullptr ? BN_copy(&group->cofactor, cofactor) == nullptr : BN_zero(&group->cofactor) == 0) {
    return 0;
  }
  // A precomputation belongs to the generator it was made for.
  EC_EX_DATA_free_all_data(&group->extra_data);
  return 1;
}

const EC_POINT* EC_GROUP_get0_generator(const EC_GROUP* group) { return group->generator; }

// The value is copied out even when the result is 0, so a zero order and a failed copy both return
// 0. The pool argument is unused.
int EC_GROUP_get_order(const EC_GROUP* group, BIGNUM* order, BN_CTX*) {
  if (BN_copy(order, &group->order) == nullptr) return 0;
  return BN_is_zero(order) ? 0 : 1;
}

// Follows the same convention as the order: zero means that no cofactor is known, and the result
// is 0.
int EC_GROUP_get_cofactor(const EC_GROUP* group, BIGNUM* cofactor, BN_CTX*) {
  if (BN_copy(cofactor, &group->cofactor) == nullptr) return 0;
  return BN_is_zero(&group->cofactor) ? 0 : 1;
}

void EC_GROUP_set_curve_name(EC_GROUP* group, int nid) { group->curve_name = nid; }
int EC_GROUP_get_curve_name(const EC_GROUP* group) { return group->curve_name; }
void EC_GROUP_set_asn1_flag(EC_GROUP* group, int flag) { group->asn1_flag = flag; }
int EC_GROUP_get_asn1_flag(const EC_GROUP* group) { return group->asn1_flag; }
void EC_GROUP_set_point_conversion_form(EC_GROUP* group, point_conversion_form_t form) {
  group->asn1_form = form;
}
point_conversion_form_t EC_GROUP_get_point_conversion_form(const EC_GROUP* group) { return group->asn1_form; }

// Replaces the seed with a private copy and returns its length, or 0 when allocation fails. A null
// or empty seed just clears the old one and returns 1, so 1 can mean either cleared or a one-byte
// seed stored.
size_t EC_GROUP_set_seed(EC_GROUP* group, const unsigned char* seed, size_t len) {
  if (group->seed != nullptr) CRYPTO_free(group->seed);
  group->seed = nullptr;
  group->seed_len = 0;
  if (seed == nullptr || len == 0) return 1;
  group->seed = static_cast<unsigned char*>(KV_ALLOC(len));
  if (group->seed == nullptr) return 0;
  std::memcpy(group->seed, seed, len);
  group->seed_len = len;
  return len;
}

int EC_GROUP_get_degree(const EC_GROUP* group) {
  if (group->meth->group_get_degree == nullptr) {
    KV_EC_ERR(EC_F_EC_GROUP_GET_DEGREE, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  return group->meth->group_get_degree(group);
}

int EC_GROUP_check_discriminant(const EC_GROUP* group, BN_CTX* ctx) {
  if (group->meth->group_check_discriminant == nullptr) {
    KV_EC_ERR(EC_F_EC_GROUP_CHECK_DISCRIMINANT, ERR_R_SHOULD_NOT_HAVE_BEEN_CALLED);
    return 0;
  }
  return group->meth->group_check_discriminant(group, ctx);
}

// Returns 0 for equal groups, 1 for different ones and -1 when the comparison itself fails, so a
// nonzero result does not by itself mean different.
int EC_GROUP_cmp(const EC_GROUP* a, const EC_GROUP* b, BN_CTX* given) {
  if (EC_METHOD_get_field_type(a->meth) != EC_METHOD_get_field_type(b->meth)) return 1;
  // Two named curves compare by name.
  if (a->curve_name != 0 && b->curve_name != 0) return a->curve_name == b->curve_name ? 0 : 1;
  EcCtx scope(given);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return -1;
  BnFrame frame(ctx);
  auto [pa, aa, ba, pb, ab, bb] = ec_scratch<6>(ctx);
  // The parameters are read through each group's own method, which yields plain values. Groups
  // with different prime-field methods can therefore still compare equal.
  if (bb == nullptr || a->meth->group_get_curve(a, pa, aa, ba, ctx) == 0 ||
      b->meth->group_get_curve(b, pb, ab, bb, ctx) == 0) {
    return -1;
  }
  if (BN_cmp(pa, pb) != 0 || BN_cmp(aa, ab) != 0 || BN_cmp(ba, bb) != 0) return 1;
  // An order or cofactor that was never set is zero, so it matches only another zero.
  if (BN_cmp(&a->order, &b->order) != 0 || BN_cmp(&a->cofactor, &b->cofactor) != 0) return 1;
  // After this test either both generators exist or neither does, so checking one pointer is
  // enough below.
  if ((a->generator == nullptr) != (b->generator == nullptr)) return 1;
  if (a->generator == nullptr) return 0;
  // The generators are compared as affine points of their own groups.
  BIGNUM* xa = pa;
  // The curve values have been compared and are no longer needed, so their scratch numbers are
  // reused for the coordinates.
  BIGNUM* ya = aa;
  BIGNUM* xb = pb;
  BIGNUM* yb = ab;
  // Stored triples cannot be compared directly, as one point has many forms with different Z. A
  // generator at infinity has no affine form and gives -1.
  if (a->meth->point_get_affine_coordinates(a, a->generator, xa, ya, ctx) == 0 ||
      b->meth->point_get_affine_coordinates(b, b->generator, xb, yb, ctx) == 0) {
    return -1;
  }
  return BN_cmp(xa, xb) == 0 && BN_cmp(ya, yb) == 0 ? 0 : 1;
}

// Tries the NIST method first and falls back to the Montgomery method only when the modulus is not
// one the NIST method supports. Any other failure, such as an invalid field, is returned as null
// without a second attempt.
EC_GROUP* EC_GROUP_new_curve_GFp(const BIGNUM* p, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  EC_GROUP* group = EC_GROUP_new(EC_GFp_nist_method());
  if (group == nullptr) return nullptr;
  // The mark lets the errors of the first attempt be removed without touching those queued earlier
  // by the caller.
  ERR_mark_newest();
  if (EC_GROUP_set_curve_GFp(group, p, a, b, ctx) == 1) {
    ERR_unwind_to_mark();
    return group;
  }
  // The error is read before the group is freed, so that the release cannot influence which error
  // is examined.
  const unsigned long error = ERR_peek_newest_error();
  EC_GROUP_free(group);
  // Reason codes are meaningful only within their library, so the library is checked along with
  // the reason.
  if (ERR_GET_LIB(error) != ERR_LIB_EC || (ERR_GET_REASON(error) != EC_R_NOT_A_NIST_PRIME &&
                                           ERR_GET_REASON(error) != EC_R_NOT_A_SUPPORTED_NIST_PRIME)) {
    return nullptr;
  }
  // Not a NIST prime: the entry is removed and the Montgomery method takes the curve.
  ERR_unwind_to_mark();
  group = EC_GROUP_new(EC_GFp_mont_method());
  if (group == nullptr) return nullptr;
  if (EC_GROUP_set_curve_GFp(group, p, a, b, ctx) == 0) {
    EC_GROUP_free(group);
    return nullptr;
  }
  return group;
}

// Binary fields have a single method here, so a failure to set the curve is final.
EC_GROUP* EC_GROUP_new_curve_GF2m(const BIGNUM* p, const BIGNUM* a, const BIGNUM* b, BN_CTX* ctx) {
  EC_GROUP* group = EC_GROUP_new(EC_GF2m_simple_method());
  if (group == nullptr) return nullptr;
  if (EC_GROUP_set_curve_GF2m(group, p, a, b, ctx) == 0) {
    EC_GROUP_free(group);
    return nullptr;
  }
  return group;
}

// ---------------------------------------------------------------------------------------
// Extra data

void* EC_EX_DATA_get_data(const EC_EXTRA_DATA* list, void* (*dup_func)(void*), void (*free_func)(void*),
                          void (*clear_free_func)(void*)) {
  // The three handler pointers together are the key, so a module finds its entry by passing the
  // same functions it stored it with. The list keeps ownership of the data returned.
  for (const EC_EXTRA_DATA* d = list; d != nullptr; d = d->next) {
    if (d->dup_func == dup_func && d->free_func == free_func && d->clear_free_func == clear_free_func) {
      return d->data;
    }
  }
  return nullptr;
}

// Adds one entry at the head of the list and takes ownership of data on success only; after a
// failure the caller still has to release it.
int EC_EX_DATA_set_data(EC_EXTRA_DATA** list, void* data, void* (*dup_func)(void*), void (*free_func)(void*),
                        void (*clear_free_func)(void*)) {
  // One entry per set of handlers is allowed, as a lookup would only ever find the first.
  if (EC_EX_DATA_get_data(*list, dup_func, free_func, clear_free_func) != nullptr) {
    KV_EC_ERR(EC_F_EC_EX_DATA_SET_DATA, EC_R_SLOT_FULL);
    return 0;
  }
  auto* d = KV_ALLOC_RECORD(EC_EXTRA_DATA);
  if (d == nullptr) {
    KV_EC_ERR(EC_F_EC_EX_DATA_SET_DATA, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  *d = EC_EXTRA_DATA{*list, data, dup_func, free_func, clear_free_func};
  *list = d;
  return 1;
}

// Releases every entry through its own free function. Each is unlinked before its handler runs,
// and *list ends null, so the list can be filled again or freed twice without harm.
void EC_EX_DATA_free_all_data(EC_EXTRA_DATA** list) {
  while (*list != nullptr) {
    EC_EXTRA_DATA* d = *list;
    *list = d->next;
    d->free_func(d->data);
    CRYPTO_free(d);
  }
}

void EC_EX_DATA_clear_free_all_data(EC_EXTRA_DATA** list) {
  while (*list != nullptr) {
    EC_EXTRA_DATA* d = *list;
    *list = d->next;
    // Differs from the plain variant in using the handler stored for sensitive data.
    d->clear_free_func(d->data);
    CRYPTO_free(d);
  }
}

// Appends duplicates of src's entries to whatever dst already holds. Each insertion goes to the
// head, so the order is reversed, which does not matter to lookups by key.
int EC_EX_DATA_copy(EC_EXTRA_DATA** dst, const EC_EXTRA_DATA* src) {
  for (const EC_EXTRA_DATA* d = src; d != nullptr; d = d->next) {
    void* copy = d->dup_func(d->data);
    if (copy == nullptr) return 0;
    if (EC_EX_DATA_set_data(dst, copy, d->dup_func, d->free_func, d->clear_free_func) == 0) {
      // The duplicate was not accepted by the list and is freed here; entries inserted earlier
      // stay in dst and are released with it.
      d->free_func(copy);
      return 0;
    }
  }
  return 1;
}
