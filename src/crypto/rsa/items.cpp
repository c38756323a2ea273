// The key items of PKCS #1 (RFC 8017, A.1): RSAPublicKey, as a certificate carries it,
// and RSAPrivateKey. Both are read into and written from the RSA record itself, which
// the codec makes with RSA_new and releases with RSA_free.
#include <cstddef>

#include "crypto/asn1/builders.h"
#include "crypto/rsa/internal.h"

namespace {

using kv::asn1::field;

int rsa_callback(int operation, ASN1_VALUE** value, const ASN1_ITEM* /*item*/) {
  switch (operation) {
    case OP_NEW_PRE:
      *value = reinterpret_cast<ASN1_VALUE*>(RSA_new());
      return *value != nullptr ? 2 : 0;
    case OP_FREE_PRE:
      RSA_free(reinterpret_cast<RSA*>(*value));
      *value = nullptr;
      return 2;
    default:
      return 1;
  }
}

constexpr ASN1_AUX kRsaAux = {
    .user_data = nullptr,
    .flags = 0,
    .count_offset = 0,
    .count_lock = 0,
    .callback = rsa_callback,
    .cache_offset = 0,
};

constexpr ASN1_TEMPLATE kPublicFields[] = {
    field(offsetof(RSA, n), "n", &BIGNUM_ITEM),
    field(offsetof(RSA, e), "e", &BIGNUM_ITEM),
};

// The private parts are wiped when the codec frees them.
constexpr ASN1_TEMPLATE kPrivateFields[] = {
    field(offsetof(RSA, version), "version", &LONG_ITEM), field(offsetof(RSA, n), "n", &BIGNUM_ITEM),
    field(offsetof(RSA, e), "e", &BIGNUM_ITEM),           field(offsetof(RSA, d), "d", &CBIGNUM_ITEM),
    field(offsetof(RSA, p), "p", &CBIGNUM_ITEM),          field(offsetof(RSA, q), "q", &CBIGNUM_ITEM),
    field(offsetof(RSA, dmp1), "dmp1", &CBIGNUM_ITEM),    field(offsetof(RSA, dmq1), "dmq1", &CBIGNUM_ITEM),
    field(offsetof(RSA, iqmp), "iqmp", &CBIGNUM_ITEM),
};

}  // namespace

constexpr ASN1_ITEM RSAPublicKey_ITEM =
    kv::asn1::sequence(kPublicFields, sizeof(RSA), "RSAPublicKey", &kRsaAux);
constexpr ASN1_ITEM RSAPrivateKey_ITEM =
    kv::asn1::sequence(kPrivateFields, sizeof(RSA), "RSAPrivateKey", &kRsaAux);

KV_ASN1_DEFINE_CODEC(RSA, RSAPublicKey, RSAPublicKey_ITEM)
KV_ASN1_DEFINE_CODEC(RSA, RSAPrivateKey, RSAPrivateKey_ITEM)
