// ECDH with the built-in method, and the per-key record that names the method, attached
// to a key's extra data on first use under lock 34.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/ecdh/ecdh.h"
#include "crypto/err/err.h"

namespace {

#define KV_ECDH_ERR(reason) KV_ERR(ERR_LIB_ECDH, ECDH_F_ECDH_COMPUTE_KEY, (reason))

struct ECDH_DATA {
  const ECDH_METHOD* meth;
  int flags;
};

void* data_dup(void* data) {
  auto* copy = KV_ALLOC_RECORD(ECDH_DATA);
  if (copy != nullptr) *copy = *static_cast<ECDH_DATA*>(data);
  return copy;
}
void data_free(void* data) { CRYPTO_free(data); }
void data_clear_free(void* data) {
  CRYPTO_wipe(data, sizeof(ECDH_DATA));
  CRYPTO_free(data);
}

ECDH_DATA* ecdh_data(EC_KEY* key) {
  KV_WRITE_LOCKED(CRYPTO_LOCK_ECDH);
  void* found = EC_EX_DATA_get_data(key->method_data, data_dup, data_free, data_clear_free);
  if (found != nullptr) return static_cast<ECDH_DATA*>(found);
  auto* data = KV_ALLOC_RECORD(ECDH_DATA);
  if (data == nullptr) {
    KV_ERR(ERR_LIB_ECDH, ECDH_F_ECDH_DATA_NEW_METHOD, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  *data = ECDH_DATA{ECDH_builtin_method(), 0};
  if (EC_EX_DATA_set_data(&key->method_data, data, data_dup, data_free, data_clear_free) == 0) {
    CRYPTO_free(data);
    return nullptr;
  }
  return data;
}

// n P = 0 for the order n; always true on a curve without a cofactor. Uses scratch as
// its result point.
bool in_subgroup(const EC_GROUP* group, const EC_POINT* p, EC_POINT* scratch, BN_CTX* ctx) {
  if (BN_is_zero(&group->cofactor) || BN_is_one(&group->cofactor)) return true;
  return EC_POINT_mul(group, scratch, nullptr, p, &group->order, ctx) == 1 &&
         EC_POINT_is_at_infinity(group, scratch) == 1;
}

// Side channels: the multiplication is the secret-scalar ladder; the shared value is
// copied out with no branch on its bytes.
int builtin_compute_key(void* out, size_t outlen, const EC_POINT* pub_key, EC_KEY* ecdh, ECDH_KDF kdf) {
  if (static_cast<int>(outlen) < 0) {
    KV_ECDH_ERR(ERR_R_MALLOC_FAILURE);
    return -1;
  }
  const EC_GROUP* group = ecdh->group;
  if (ecdh->priv_key == nullptr || group == nullptr) {
    KV_ECDH_ERR(ECDH_R_NO_PRIVATE_VALUE);
    return -1;
  }
  BN_CTX* ctx = BN_CTX_new();
  EC_POINT* shared = EC_POINT_new(group);
  BIGNUM* x = BN_new();
  const size_t field_len = static_cast<size_t>((EC_GROUP_get_degree(group) + 7) / 8);
  auto* buf = static_cast<unsigned char*>(KV_ALLOC(field_len == 0 ? 1 : field_len));
  int ret = -1;
  if (ctx == nullptr || shared == nullptr || x == nullptr || buf == nullptr) {
    KV_ECDH_ERR(ERR_R_MALLOC_FAILURE);
  } else if (pub_key == nullptr || pub_key->meth != group->meth ||
             EC_POINT_is_on_curve(group, pub_key, ctx) != 1 || EC_POINT_is_at_infinity(group, pub_key) ||
             !in_subgroup(group, pub_key, shared, ctx)) {
    // A peer's point is used only once it is known to lie on the curve and, where the
    // curve has a cofactor, in the group of the generator's order: a point with a small
    // factor in its order would give the peer the private value modulo that factor.
    KV_ECDH_ERR(ECDH_R_POINT_ARITHMETIC_FAILURE);
  } else if (ec_point_mul_secret(group, shared, ecdh->priv_key, pub_key, ctx) == 0 ||
             EC_POINT_is_at_infinity(group, shared) ||
             (group->meth->field_type == NID_X9_62_prime_field
                  ? EC_POINT_get_affine_coordinates_GFp(group, shared, x, nullptr, ctx)
                  : EC_POINT_get_affine_coordinates_GF2m(group, shared, x, nullptr, ctx)) == 0) {
    // A point of small order gives the point at infinity: no shared value.
    KV_ECDH_ERR(ECDH_R_POINT_ARITHMETIC_FAILURE);
  } else if (static_cast<size_t>(BN_num_bytes(x)) > field_len) {
    KV_ECDH_ERR(ERR_R_INTERNAL_ERROR);
  } else {
    const size_t n = static_cast<size_t>(BN_num_bytes(x));
    std::memset(buf, 0, field_len - n);
    if (static_cast<size_t>(BN_bn2bin(x, buf + field_len - n)) != n) {
      KV_ECDH_ERR(ERR_R_BN_LIB);
    } else if (kdf != nullptr) {
      if (kdf(buf, field_len, out, &outlen) == nullptr) {
        KV_ECDH_ERR(ECDH_R_KDF_FAILED);
      } else {
        ret = static_cast<int>(outlen);
      }
    } else {
      const size_t copy = outlen < field_len ? outlen : field_len;
      std::memcpy(out, buf, copy);
      ret = static_cast<int>(copy);
    }
  }
  if (buf != nullptr) {
    CRYPTO_wipe(buf, field_len);
    CRYPTO_free(buf);
  }
  BN_free_wiped(x);
  EC_POINT_clear_free(shared);
  BN_CTX_free(ctx);
  return ret;
}

}  // namespace

const ECDH_METHOD* ECDH_builtin_method() {
  static constexpr ECDH_METHOD kMethod = {
      .name = "Kestrav ECDH method",
      .compute_key = builtin_compute_key,
      .flags = 0,
      .app_data = nullptr,
  };
  return &kMethod;
}

const ECDH_METHOD* ECDH_get_method(EC_KEY* key) {
  const ECDH_DATA* data = ecdh_data(key);
  return data != nullptr ? data->meth : nullptr;
}

int ECDH_compute_key(void* out, size_t outlen, const EC_POINT* pub_key, EC_KEY* ecdh, ECDH_KDF kdf) {
  if (ecdh == nullptr) {
    KV_ECDH_ERR(ECDH_R_NO_PRIVATE_VALUE);
    return -1;
  }
  const ECDH_DATA* data = ecdh_data(ecdh);
  if (data == nullptr) return -1;
  return data->meth->compute_key(out, outlen, pub_key, ecdh, kdf);
}
