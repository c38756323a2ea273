// The DER forms of DSA values, and the sign and verify entries of the DSA digest that
// carry signatures in that form.
#include <cstddef>
#include <cstring>

#include "crypto/asn1/builders.h"
#include "crypto/asn1/record_item.h"
#include "crypto/crypto.h"
#include "crypto/dsa/dsa.h"
#include "crypto/err/err.h"

namespace {

using kv::asn1::field;

// A signature pair starts with both numbers null.
int sig_callback(int operation, ASN1_VALUE** value, const ASN1_ITEM*) {
  if (operation != OP_NEW_PRE) return 1;
  auto* sig = KV_ALLOC_RECORD(DSA_SIG);
  if (sig == nullptr) {
    KV_ERR(ERR_LIB_DSA, DSA_F_SIG_CB, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  sig->r = nullptr;
  sig->s = nullptr;
  *value = reinterpret_cast<ASN1_VALUE*>(sig);
  return 2;
}

constexpr ASN1_AUX kSigAux = kv::asn1::callback_aux(sig_callback);
// The parameter and key forms work on a whole DSA record, made and released by its own
// routines.
constexpr const ASN1_AUX* kDsaAux = &kv::asn1::kRecordAux<DSA, DSA_new, DSA_free>;

constexpr ASN1_TEMPLATE kSigFields[] = {
    field(offsetof(DSA_SIG, r), "r", &CBIGNUM_ITEM),
    field(offsetof(DSA_SIG, s), "s", &CBIGNUM_ITEM),
};
constexpr ASN1_TEMPLATE kParamsFields[] = {
    field(offsetof(DSA, p), "p", &BIGNUM_ITEM),
    field(offsetof(DSA, q), "q", &BIGNUM_ITEM),
    field(offsetof(DSA, g), "g", &BIGNUM_ITEM),
};
constexpr ASN1_TEMPLATE kPrivateFields[] = {
    field(offsetof(DSA, version), "version", &LONG_ITEM),
    field(offsetof(DSA, p), "p", &BIGNUM_ITEM),
    field(offsetof(DSA, q), "q", &BIGNUM_ITEM),
    field(offsetof(DSA, g), "g", &BIGNUM_ITEM),
    field(offsetof(DSA, pub_key), "pub_key", &BIGNUM_ITEM),
    field(offsetof(DSA, priv_key), "priv_key", &CBIGNUM_ITEM),
};

}  // namespace

constexpr ASN1_ITEM DSA_SIG_ITEM = kv::asn1::sequence(kSigFields, sizeof(DSA_SIG), "DSA_SIG", &kSigAux);
constexpr ASN1_ITEM DSAparams_ITEM = kv::asn1::sequence(kParamsFields, sizeof(DSA), "DSAparams", kDsaAux);
constexpr ASN1_ITEM DSAPrivateKey_ITEM =
    kv::asn1::sequence(kPrivateFields, sizeof(DSA), "DSAPrivateKey", kDsaAux);

KV_ASN1_DEFINE_FUNCTIONS(DSA_SIG, DSA_SIG, DSA_SIG_ITEM)
KV_ASN1_DEFINE_CODEC(DSA, DSAparams, DSAparams_ITEM)
KV_ASN1_DEFINE_CODEC(DSA, DSAPrivateKey, DSAPrivateKey_ITEM)

DSA* d2i_DSAPublicKey(DSA** value, const unsigned char** cursor, long length) {
  ASN1_VALUE* number = nullptr;
  if (ASN1_item_d2i(&number, cursor, length, &BIGNUM_ITEM) == nullptr) {
    // A failed decode frees the record it was to fill, as every decoder does.
    if (value != nullptr) {
      DSA_free(*value);
      *value = nullptr;
    }
    return nullptr;
  }
  DSA* dsa = value != nullptr && *value != nullptr ? *value : DSA_new();
  if (dsa == nullptr) {
    ASN1_item_free(number, &BIGNUM_ITEM);
    return nullptr;
  }
  BN_free(dsa->pub_key);
  dsa->pub_key = reinterpret_cast<BIGNUM*>(number);
  if (value != nullptr) *value = dsa;
  return dsa;
}

int i2d_DSAPublicKey(DSA* value, unsigned char** cursor) {
  if (value == nullptr || value->pub_key == nullptr) return 0;
  return ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(value->pub_key), cursor, &BIGNUM_ITEM);
}

int DSA_sign(int, const unsigned char* dgst, int dlen, unsigned char* sig, unsigned int* siglen, DSA* dsa) {
  DSA_SIG* pair = DSA_do_sign(dgst, dlen, dsa);
  if (pair == nullptr) {
    *siglen = 0;
    return 0;
  }
  unsigned char* cursor = sig;
  const int length = i2d_DSA_SIG(pair, &cursor);
  DSA_SIG_free(pair);
  if (length <= 0) {
    *siglen = 0;
    KV_ERR(ERR_LIB_DSA, DSA_F_DSA_SIGN, ERR_R_ASN1_LIB);
    return 0;
  }
  *siglen = static_cast<unsigned int>(length);
  return 1;
}

int DSA_verify(int, const unsigned char* dgst, int dlen, const unsigned char* sig, int siglen, DSA* dsa) {
  if (sig == nullptr || siglen <= 0) {
    KV_ERR(ERR_LIB_DSA, DSA_F_DSA_VERIFY, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  DSA_SIG* pair = DSA_SIG_new();
  if (pair == nullptr) return -1;
  const unsigned char* cursor = sig;
  if (d2i_DSA_SIG(&pair, &cursor, siglen) == nullptr) return -1;
  // Only the one DER encoding of the pair is taken, with nothing after it: a looser
  // reading would let one signature stand in many encodings.
  int result = -1;
  unsigned char* again = nullptr;
  const int length = i2d_DSA_SIG(pair, &again);
  if (cursor != sig + siglen || length != siglen ||
      std::memcmp(again, sig, static_cast<std::size_t>(siglen)) != 0) {
    KV_ERR(ERR_LIB_DSA, DSA_F_DSA_VERIFY, ERR_R_ASN1_LIB);
  } else {
    result = DSA_do_verify(dgst, dlen, pair, dsa);
  }
  CRYPTO_free(again);
  DSA_SIG_free(pair);
  return result;
}
