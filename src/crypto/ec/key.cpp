// EC keys: the record with its group, public point and private value, references under
// lock 33, key generation and the key check, and what the key container asks of a key.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/ec/internal.h"

// Manages the life of an EC key and the operations on it. A key starts zeroed with one reference,
// receives a group, and then a private value, a public point or both, set by the caller or
// generated together. The key owns its parts: setters store copies and release what they replace.
// The group comes first, since a public point is tied to it and is dropped whenever the group
// changes. Generation and checking both rely on the group's order and compute the public point
// from the private value.
EC_KEY* EC_KEY_new() {
  auto* key = KV_ALLOC_RECORD(EC_KEY);
  if (key == nullptr) {
    KV_EC_ERR(EC_F_EC_KEY_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  std::memset(key, 0, sizeof *key);
  key->version = 1;
  key->conv_form = POINT_CONVERSION_UNCOMPRESSED;
  key->references = 1;
  return key;
}

// If the curve is unknown, the new key is released again, so the caller gets a key with a group or
// null.
EC_KEY* EC_KEY_new_by_curve_name(int nid) {
  EC_KEY* key = EC_KEY_new();
  if (key == nullptr) return nullptr;
  key->group = EC_GROUP_new_by_curve_name(nid);
  if (key->group == nullptr) {
    EC_KEY_free(key);
    return nullptr;
  }
  return key;
}

void EC_KEY_free(EC_KEY* key) {
  if (key == nullptr) return;
  // Only the holder of the last reference goes on: a count of 2 drops to 1 and returns, a count of
  // 1 drops to 0 and the key is destroyed.
  if (KV_ADD_LOCKED(&key->references, -1, CRYPTO_LOCK_EC) > 0) return;
  EC_GROUP_free(key->group);
  EC_POINT_free(key->pub_key);
  // The private value is wiped as it is freed, and the record itself is cleared below before its
  // memory is given back.
  BN_free_wiped(key->priv_key);
  EC_EX_DATA_clear_free_all_data(&key->method_data);
  CRYPTO_wipe(key, sizeof *key);
  CRYPTO_free(key);
}

// Succeeds when the count after the addition is above 1, meaning that the caller already held a
// live reference.
int EC_KEY_up_ref(EC_KEY* key) { return KV_ADD_LOCKED(&key->references, 1, CRYPTO_LOCK_EC) > 1 ? 1 : 0; }

// Makes deep copies, so the two keys share no group, point or number afterwards. The reference
// count of dst is left alone, as it belongs to that record and not to the key's content.
EC_KEY* EC_KEY_copy(EC_KEY* dst, const EC_KEY* src) {
  if (dst == nullptr || src == nullptr) {
    KV_EC_ERR(EC_F_EC_KEY_COPY, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  // Copying a key onto itself has to stop here, because the steps below free parts of dst before
  // reading the matching parts of src.
  if (dst == src) return dst;
  if (src->group != nullptr) {
    EC_GROUP* group = EC_GROUP_dup(src->group);
    if (group == nullptr) return nullptr;
    EC_GROUP_free(dst->group);
    dst->group = group;
    EC_POINT_free(dst->pub_key);
    dst->pub_key = nullptr;
    if (src->pub_key != nullptr) {
      // The point is duplicated on the group just placed in dst, which is why the group is copied
      // first.
      dst->pub_key = EC_POINT_dup(src->pub_key, dst->group);
      if (dst->pub_key == nullptr) return nullptr;
    }
  }
  if (src->priv_key != nullptr) {
    if (dst->priv_key == nullptr) {
      dst->priv_key = BN_new();
      if (dst->priv_key == nullptr) return nullptr;
    }
    if (BN_copy(dst->priv_key, src->priv_key) == nullptr) return nullptr;
  }
  EC_EX_DATA_free_all_data(&dst->method_data);
  if (EC_EX_DATA_copy(&dst->method_data, src->method_data) == 0) return nullptr;
  dst->enc_flag = src->enc_flag;
  dst->conv_form = src->conv_form;
  dst->version = src->version;
  return dst;
}

EC_KEY* EC_KEY_dup(const EC_KEY* src) {
  EC_KEY* key = EC_KEY_new();
  if (key == nullptr) return nullptr;
  // If the copy stops halfway, the whole new key is freed, so no partly filled key is returned.
  if (EC_KEY_copy(key, src) == nullptr) {
    EC_KEY_free(key);
    return nullptr;
  }
  return key;
}

const EC_GROUP* EC_KEY_get0_group(const EC_KEY* key) { return key->group; }

int EC_KEY_set_group(EC_KEY* key, const EC_GROUP* group) {
  // The copy is made before the old group is released, so a failure leaves the key as it was.
  EC_GROUP* copy = EC_GROUP_dup(group);
  if (copy == nullptr) return 0;
  EC_GROUP_free(key->group);
  key->group = copy;
  // A point belongs to the group it was made on.
  EC_POINT_free(key->pub_key);
  key->pub_key = nullptr;
  return 1;
}

const BIGNUM* EC_KEY_get0_private_key(const EC_KEY* key) { return key->priv_key; }

// Keeps a private copy, so the caller still owns priv. The old value is wiped, and only after the
// copy has succeeded.
int EC_KEY_set_private_key(EC_KEY* key, const BIGNUM* priv) {
  BIGNUM* copy = BN_dup(priv);
  if (copy == nullptr) return 0;
  BN_free_wiped(key->priv_key);
  key->priv_key = copy;
  return 1;
}

const EC_POINT* EC_KEY_get0_public_key(const EC_KEY* key) { return key->pub_key; }

int EC_KEY_set_public_key(EC_KEY* key, const EC_POINT* pub) {
  if (key->group == nullptr || pub == nullptr) {
    KV_EC_ERR(EC_F_EC_KEY_SET_PUBLIC_KEY, EC_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // A key from outside is checked before it is kept.
  const int on = EC_POINT_is_on_curve(key->group, pub, nullptr);
  // A result of 0 means the point is off the curve and gets its own error; another value means the
  // test itself failed, and no further reason is added here.
  if (on != 1) {
    if (on == 0) KV_EC_ERR(EC_F_EC_KEY_SET_PUBLIC_KEY, EC_R_POINT_IS_NOT_ON_CURVE);
    return 0;
  }
  EC_POINT* copy = EC_POINT_dup(pub, key->group);
  if (copy == nullptr) return 0;
  EC_POINT_free(key->pub_key);
  key->pub_key = copy;
  return 1;
}

// Draws a random private value and derives the public point from it. Both are built apart from the
// key and stored only when complete, so a failure leaves an existing pair in place.
int EC_KEY_generate_key(EC_KEY* key) {
  if (key == nullptr || key->group == nullptr) {
    KV_EC_ERR(EC_F_EC_KEY_GENERATE_KEY, EC_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  EcCtx scope(nullptr);
  BN_CTX* ctx = scope.get();
  BIGNUM* priv = BN_new();
  EC_POINT* pub = EC_POINT_new(key->group);
  int ok = ctx != nullptr && priv != nullptr && pub != nullptr;
  // An order of zero means it is unknown, and there is then no range to draw from.
  if (ok && BN_is_zero(&key->group->order)) {
    KV_EC_ERR(EC_F_EC_KEY_GENERATE_KEY, EC_R_UNKNOWN_ORDER);
    ok = 0;
  }
  // priv in [1, order); pub = priv G by the ladder.
  while (ok) {
    ok = BN_rand_range(priv, &key->group->order);
    if (!ok) KV_EC_ERR(EC_F_EC_KEY_GENERATE_KEY, ERR_R_BN_LIB);
    // A draw of 0 is thrown away and repeated, because it would put the public point at infinity.
    // The loop ends on the first nonzero value or on an error.
    if (!ok || !BN_is_zero(priv)) break;
  }
  if (ok && ec_point_mul_secret(key->group, pub, priv, nullptr, ctx) == 0) {
    KV_EC_ERR(EC_F_EC_KEY_GENERATE_KEY, ERR_R_EC_LIB);
    ok = 0;
  }
  if (!ok) {
    BN_free_wiped(priv);
    EC_POINT_free(pub);
    return 0;
  }
  BN_free_wiped(key->priv_key);
  key->priv_key = priv;
  EC_POINT_free(key->pub_key);
  key->pub_key = pub;
  return 1;
}

// Returns 1 only if every test passes. The tests on the public point run first; the private value,
// when there is one, is then checked for its range and multiplied by the generator to see whether
// it gives that same point.
int EC_KEY_check_key(const EC_KEY* key) {
  constexpr int f = EC_F_EC_KEY_CHECK_KEY;
  if (key == nullptr || key->group == nullptr || key->pub_key == nullptr) {
    KV_EC_ERR(f, EC_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const EC_GROUP* group = key->group;
  if (EC_POINT_is_at_infinity(group, key->pub_key)) {
    KV_EC_ERR(f, EC_R_POINT_AT_INFINITY);
    return 0;
  }
  EcCtx scope(nullptr);
  BN_CTX* ctx = scope.get();
  if (ctx == nullptr) return 0;
  if (EC_POINT_is_on_curve(group, key->pub_key, ctx) != 1) {
    KV_EC_ERR(f, EC_R_POINT_IS_NOT_ON_CURVE);
    return 0;
  }
  if (BN_is_zero(&group->order)) {
    KV_EC_ERR(f, EC_R_INVALID_GROUP_ORDER);
    return 0;
  }
  EC_POINT* point = EC_POINT_new(group);
  if (point == nullptr) return 0;
  int ok = 1;
  // order * pub must be the point at infinity.
  if (EC_POINT_mul(group, point, nullptr, key->pub_key, &group->order, ctx) == 0) {
    ok = 0;
  } else if (!EC_POINT_is_at_infinity(group, point)) {
    KV_EC_ERR(f, EC_R_WRONG_ORDER);
    ok = 0;
  }
  if (ok && key->priv_key != nullptr) {
    // The range is tested before the multiplication, so only a value in [1, order) reaches
    // ec_point_mul_secret.
    if (BN_is_negative(key->priv_key) || BN_is_zero(key->priv_key) ||
        BN_ucmp(key->priv_key, &group->order) >= 0) {
      KV_EC_ERR(f, EC_R_WRONG_ORDER);
      ok = 0;
    } else if (ec_point_mul_secret(group, point, key->priv_key, nullptr, ctx) == 0) {
      ok = 0;
    } else if (EC_POINT_cmp(group, point, key->pub_key, ctx) != 0) {
      KV_EC_ERR(f, EC_R_INVALID_PRIVATE_KEY);
      ok = 0;
    }
  }
  EC_POINT_free(point);
  return ok;
}

// Measures the order and not the field, so the result can differ from the degree of the curve. A
// key without a group gives 0.
int EC_KEY_bits(const EC_KEY* key) {
  if (key->group == nullptr) return 0;
  return BN_num_bits(&key->group->order);
}

int EC_KEY_missing_parameters(const EC_KEY* key) { return key->group == nullptr ? 1 : 0; }

// Going through EC_KEY_set_group means the target gets its own copy of the group and loses its
// public point.
int EC_KEY_copy_parameters(EC_KEY* to, const EC_KEY* from) {
  if (from->group == nullptr) return 0;
  return EC_KEY_set_group(to, from->group);
}

// The sense is reversed from EC_GROUP_cmp, where 0 means equal: here 1 means the same parameters,
// and 0 means they differ or a group is missing.
int EC_KEY_cmp_parameters(const EC_KEY* a, const EC_KEY* b) {
  if (a->group == nullptr || b->group == nullptr) return 0;
  return EC_GROUP_cmp(a->group, b->group, nullptr) == 0 ? 1 : 0;
}

// Returns 1 for equal points, 0 for different ones and -2 when they cannot be compared. The points
// must share the method of b's group, because the comparison reads both in that method's
// representation.
int EC_KEY_cmp_public(const EC_KEY* a, const EC_KEY* b) {
  if (a->pub_key == nullptr || b->pub_key == nullptr || b->group == nullptr ||
      a->pub_key->meth != b->group->meth) {
    return -2;
  }
  const int r = EC_POINT_cmp(b->group, a->pub_key, b->pub_key, nullptr);
  if (r == 0) return 1;
  if (r == 1) return 0;
  return -2;
}
