// The ECDSA record of a key (attached on first use under lock 32), the method table, the
// dispatchers, the DER form of the signature pair and the digest layer's entries.
#include <cstddef>
#include <cstring>

#include "crypto/asn1/asn1.h"
#include "crypto/asn1/builders.h"
#include "crypto/asn1/record_item.h"
#include "crypto/crypto.h"
#include "crypto/ecdsa/internal.h"
#include "crypto/err/err.h"

namespace {

using kv::asn1::field;

// The record owns no memory of its own: meth points at a method table with static storage, so a
// plain struct copy is a complete duplicate.
struct ECDSA_DATA {
  const ECDSA_METHOD* meth;
  int flags;
};

void* data_dup(void* data) {
  auto* copy = KV_ALLOC_RECORD(ECDSA_DATA);
  if (copy != nullptr) *copy = *static_cast<ECDSA_DATA*>(data);
  return copy;
}
void data_free(void* data) { CRYPTO_free(data); }
void data_clear_free(void* data) {
  CRYPTO_wipe(data, sizeof(ECDSA_DATA));
  CRYPTO_free(data);
}

// Finds the key's record or attaches a new one that names the built-in method. The key owns the
// record, so callers only borrow the pointer and must not free it. Null means that the allocation
// or the store failed.
ECDSA_DATA* ecdsa_data(EC_KEY* key) {
  // Held from the lookup through the store, so that two threads using a fresh key cannot both find
  // nothing and attach a record each.
  KV_WRITE_LOCKED(CRYPTO_LOCK_ECDSA);
  // The lookup and the store are given the same three functions, which tell this record from
  // others in the key's method_data, such as the ECDH one.
  void* found = EC_EX_DATA_get_data(key->method_data, data_dup, data_free, data_clear_free);
  if (found != nullptr) return static_cast<ECDSA_DATA*>(found);
  auto* data = KV_ALLOC_RECORD(ECDSA_DATA);
  if (data == nullptr) {
    KV_ERR(ERR_LIB_ECDSA, ECDSA_F_ECDSA_DATA_NEW_METHOD, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  *data = ECDSA_DATA{ECDSA_builtin_method(), 0};
  // Until the store succeeds the record belongs to this function, so a failure frees it here.
  if (EC_EX_DATA_set_data(&key->method_data, data, data_dup, data_free, data_clear_free) == 0) {
    CRYPTO_free(data);
    return nullptr;
  }
  return data;
}

// A signature pair starts with both numbers null.
int sig_callback(int operation, ASN1_VALUE** value, const ASN1_ITEM*) {
  if (operation != OP_NEW_PRE) return 1;
  auto* sig = KV_ALLOC_RECORD(ECDSA_SIG);
  if (sig == nullptr) {
    KV_ERR(ERR_LIB_ECDSA, ECDSA_F_ECDSA_DATA_NEW_METHOD, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  // The signing code allocates r and s itself and overwrites these pointers, so numbers made here
  // would leak.
  sig->r = nullptr;
  sig->s = nullptr;
  *value = reinterpret_cast<ASN1_VALUE*>(sig);
  // 2 tells the ASN.1 layer that the value is already built, so its default allocation is skipped.
  return 2;
}

constexpr ASN1_AUX kSigAux = kv::asn1::callback_aux(sig_callback);
constexpr ASN1_TEMPLATE kSigFields[] = {
    field(offsetof(ECDSA_SIG, r), "r", &CBIGNUM_ITEM),
    field(offsetof(ECDSA_SIG, s), "s", &CBIGNUM_ITEM),
};

}  // namespace

constexpr ASN1_ITEM ECDSA_SIG_ITEM = kv::asn1::sequence(kSigFields, sizeof(ECDSA_SIG), "ECDSA_SIG", &kSigAux);
KV_ASN1_DEFINE_FUNCTIONS(ECDSA_SIG, ECDSA_SIG, ECDSA_SIG_ITEM)

const ECDSA_METHOD* ECDSA_builtin_method() {
  // Static storage, because key records keep this address long after the call returns.
  static constexpr ECDSA_METHOD kMethod = {
      .name = "Kestrav ECDSA method",
      .ecdsa_do_sign = ecdsa_builtin_do_sign,
      .ecdsa_sign_setup = ecdsa_builtin_sign_setup,
      .ecdsa_do_verify = ecdsa_builtin_do_verify,
      .flags = 0,
      .app_data = nullptr,
  };
  return &kMethod;
}

const ECDSA_METHOD* ECDSA_get_method(EC_KEY* key) {
  const ECDSA_DATA* data = ecdsa_data(key);
  return data != nullptr ? data->meth : nullptr;
}

ECDSA_SIG* ECDSA_do_sign(const unsigned char* dgst, int dlen, EC_KEY* eckey) {
  return ECDSA_do_sign_ex(dgst, dlen, nullptr, nullptr, eckey);
}

ECDSA_SIG* ECDSA_do_sign_ex(const unsigned char* dgst, int dlen, const BIGNUM* kinv, const BIGNUM* rp,
                            EC_KEY* eckey) {
  if (eckey == nullptr) {
    KV_ERR(ERR_LIB_ECDSA, ECDSA_F_ECDSA_DO_SIGN, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  const ECDSA_METHOD* meth = ECDSA_get_method(eckey);
  if (meth == nullptr) return nullptr;
  return meth->ecdsa_do_sign(dgst, dlen, kinv, rp, eckey);
}

int ECDSA_sign_setup(EC_KEY* eckey, BN_CTX* ctx, BIGNUM** kinv, BIGNUM** r) {
  if (eckey == nullptr) {
    KV_ERR(ERR_LIB_ECDSA, ECDSA_F_ECDSA_SIGN_SETUP, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  const ECDSA_METHOD* meth = ECDSA_get_method(eckey);
  if (meth == nullptr) return 0;
  return meth->ecdsa_sign_setup(eckey, ctx, kinv, r);
}

// The result has three states, so callers must compare it with 1: an error, -1, also counts as
// true in a condition.
int ECDSA_do_verify(const unsigned char* dgst, int dlen, const ECDSA_SIG* sig, EC_KEY* eckey) {
  if (eckey == nullptr) {
    KV_ERR(ERR_LIB_ECDSA, ECDSA_F_ECDSA_DO_VERIFY, ECDSA_R_MISSING_PARAMETERS);
    return -1;
  }
  const ECDSA_METHOD* meth = ECDSA_get_method(eckey);
  if (meth == nullptr) return -1;
  return meth->ecdsa_do_verify(dgst, dlen, sig, eckey);
}

// Sizes a signature buffer from the order alone, and gives 0 when there is no usable order. For a
// 256-bit order the content is (256 + 7) / 8 + 1 = 33 octets, each INTEGER takes 35, and the
// SEQUENCE takes 2 + 70 = 72.
int ECDSA_size(const EC_KEY* eckey) {
  if (eckey == nullptr || eckey->group == nullptr || BN_is_zero(&eckey->group->order)) return 0;
  // Each integer is taken with its top bit set, so it needs a leading zero octet.
  const int content = (BN_num_bits(&eckey->group->order) + 7) / 8 + 1;
  const int integer = ASN1_object_size(0, content, ASN1_TAG_INTEGER);
  return ASN1_object_size(1, 2 * integer, ASN1_TAG_SEQUENCE);
}

// sig must have room for ECDSA_size octets: no capacity is passed in, and siglen is only written,
// never read. The type argument is ignored.
int ECDSA_sign(int, const unsigned char* dgst, int dlen, unsigned char* sig, unsigned int* siglen,
               EC_KEY* eckey) {
  ECDSA_SIG* pair = ECDSA_do_sign(dgst, dlen, eckey);
  if (pair == nullptr) {
    *siglen = 0;
    return 0;
  }
  unsigned char* cursor = sig;
  const int length = i2d_ECDSA_SIG(pair, &cursor);
  ECDSA_SIG_free(pair);
  if (length <= 0) {
    *siglen = 0;
    KV_ERR(ERR_LIB_ECDSA, ECDSA_F_ECDSA_SIGN, ERR_R_ASN1_LIB);
    return 0;
  }
  *siglen = static_cast<unsigned int>(length);
  return 1;
}

int ECDSA_verify(int, const unsigned char* dgst, int dlen, const unsigned char* sig, int siglen,
                 EC_KEY* eckey) {
  if (sig == nullptr || siglen <= 0) {
    KV_ERR(ERR_LIB_ECDSA, ECDSA_F_ECDSA_VERIFY, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  ECDSA_SIG* pair = ECDSA_SIG_new();
  if (pair == nullptr) return -1;
  const unsigned char* cursor = sig;
  if (d2i_ECDSA_SIG(&pair, &cursor, siglen) == nullptr) return -1;
  // Only the one DER encoding of the pair is taken, with nothing after it: a looser
  // reading would let one signature stand in many encodings.
  int result = -1;
  unsigned char* again = nullptr;
  // Given a null output pointer, the encoder allocates the buffer itself; it is freed below on
  // both outcomes.
  const int length = i2d_ECDSA_SIG(pair, &again);
  // The length test must come before memcmp: once length equals the positive siglen, again holds
  // exactly the octets to compare. With a 72-octet signature and one stray octet after it, cursor
  // stops at sig + 72 while siglen is 73, so the input is refused.
  if (cursor != sig + siglen || length != siglen ||
      std::memcmp(again, sig, static_cast<size_t>(siglen)) != 0) {
    KV_ERR(ERR_LIB_ECDSA, ECDSA_F_ECDSA_VERIFY, ERR_R_ASN1_LIB);
  } else {
    result = ECDSA_do_verify(dgst, dlen, pair, eckey);
  }
  CRYPTO_free(again);
  ECDSA_SIG_free(pair);
  return result;
}
