// Revocation lists as items, with the signature check and the search of the revoked
// serial numbers.
//
//   CertificateList ::= SEQUENCE { tbsCertList, signatureAlgorithm, signature BIT STRING }
//   TBSCertList ::= SEQUENCE {
//     version INTEGER OPTIONAL, signature AlgorithmIdentifier, issuer Name,
//     thisUpdate Time, nextUpdate Time OPTIONAL,
//     revokedCertificates SEQUENCE OF SEQUENCE {
//       userCertificate INTEGER, revocationDate Time, crlEntryExtensions Extensions OPTIONAL } OPTIONAL,
//     crlExtensions [0] EXPLICIT Extensions OPTIONAL }
#include "crypto/x509/crl.h"

#include "crypto/asn1/builders.h"
#include "crypto/crypto.h"
#include "crypto/stack/stack.h"

using namespace kv::asn1;

namespace {

int revoked_compare(const void* const* a, const void* const* b) {
  return ASN1_STRING_cmp(static_cast<const X509_REVOKED*>(*a)->serialNumber,
                         static_cast<const X509_REVOKED*>(*b)->serialNumber);
}

// The entries are sorted as soon as they are decoded, while the list is still the
// decoder's alone: a list shared by several verifications is then only ever read.
int crl_info_callback(int operation, ASN1_VALUE** value, const ASN1_ITEM*) {
  if (operation != OP_D2I_POST) return 1;
  auto* info = reinterpret_cast<X509_CRL_INFO*>(*value);
  if (info->revoked != nullptr) {
    PTR_STACK_set_compare(info->revoked, revoked_compare);
    PTR_STACK_sort(info->revoked);
  }
  return 1;
}

constexpr ASN1_TEMPLATE kRevokedFields[] = {
    field(KV_FIELD(X509_REVOKED, serialNumber), &ASN1_INTEGER_ITEM),
    field(KV_FIELD(X509_REVOKED, revocationDate), &ASN1_TIME_ITEM),
    optional(sequence_of(field(KV_FIELD(X509_REVOKED, extensions), &X509_EXTENSION_ITEM))),
};

constexpr ASN1_AUX kInfoAux = {
    .user_data = nullptr,
    .flags = AUX_ENCODING,
    .count_offset = 0,
    .count_lock = 0,
    .callback = crl_info_callback,
    .cache_offset = offsetof(X509_CRL_INFO, encoding),
};
constexpr ASN1_TEMPLATE kInfoFields[] = {
    optional(field(KV_FIELD(X509_CRL_INFO, version), &ASN1_INTEGER_ITEM)),
    field(KV_FIELD(X509_CRL_INFO, sig_alg), &X509_ALGOR_ITEM),
    field(KV_FIELD(X509_CRL_INFO, issuer), &X509_NAME_ITEM),
    field(KV_FIELD(X509_CRL_INFO, lastUpdate), &ASN1_TIME_ITEM),
    optional(field(KV_FIELD(X509_CRL_INFO, nextUpdate), &ASN1_TIME_ITEM)),
    optional(sequence_of(field(KV_FIELD(X509_CRL_INFO, revoked), &X509_REVOKED_ITEM))),
    explicit_tag(0, optional(sequence_of(field(KV_FIELD(X509_CRL_INFO, extensions), &X509_EXTENSION_ITEM)))),
};

constexpr ASN1_AUX kCrlAux = {
    .user_data = nullptr,
    .flags = AUX_REFCOUNT,
    .count_offset = offsetof(X509_CRL, references),
    .count_lock = CRYPTO_LOCK_X509_CRL,
    .callback = nullptr,
    .cache_offset = 0,
};
constexpr ASN1_TEMPLATE kCrlFields[] = {
    field(KV_FIELD(X509_CRL, crl), &X509_CRL_INFO_ITEM),
    field(KV_FIELD(X509_CRL, sig_alg), &X509_ALGOR_ITEM),
    field(KV_FIELD(X509_CRL, signature), &ASN1_BIT_STRING_ITEM),
};

}  // namespace

constexpr ASN1_ITEM X509_REVOKED_ITEM = sequence(kRevokedFields, sizeof(X509_REVOKED), "X509_REVOKED");
constexpr ASN1_ITEM X509_CRL_INFO_ITEM =
    sequence(kInfoFields, sizeof(X509_CRL_INFO), "X509_CRL_INFO", &kInfoAux);
constexpr ASN1_ITEM X509_CRL_ITEM = sequence(kCrlFields, sizeof(X509_CRL), "X509_CRL", &kCrlAux);

KV_ASN1_DEFINE_FUNCTIONS(X509_REVOKED, X509_REVOKED, X509_REVOKED_ITEM)
KV_ASN1_DEFINE_FUNCTIONS(X509_CRL_INFO, X509_CRL_INFO, X509_CRL_INFO_ITEM)
KV_ASN1_DEFINE_FUNCTIONS(X509_CRL, X509_CRL, X509_CRL_ITEM)

X509_CRL* d2i_X509_CRL_bio(BIO* channel, X509_CRL** crl) {
  ASN1_VALUE* v = crl != nullptr ? reinterpret_cast<ASN1_VALUE*>(*crl) : nullptr;
  auto* result = reinterpret_cast<X509_CRL*>(ASN1_item_d2i_channel(&X509_CRL_ITEM, channel, &v));
  if (crl != nullptr) *crl = result;
  return result;
}

int X509_CRL_up_ref(X509_CRL* crl) { return KV_ADD_LOCKED(&crl->references, 1, CRYPTO_LOCK_X509_CRL); }

int X509_CRL_verify(X509_CRL* crl, EVP_PKEY* key) {
  return ASN1_item_verify(&X509_CRL_INFO_ITEM, crl->sig_alg, crl->signature,
                          reinterpret_cast<ASN1_VALUE*>(crl->crl), key);
}

X509_REVOKED* X509_CRL_find_revoked(X509_CRL* crl, const ASN1_INTEGER* serial) {
  PTR_STACK* revoked = crl->crl->revoked;
  if (revoked == nullptr || serial == nullptr) return nullptr;
  X509_REVOKED probe{
      .serialNumber = const_cast<ASN1_INTEGER*>(serial), .revocationDate = nullptr, .extensions = nullptr};
  {
    KV_READ_LOCKED(CRYPTO_LOCK_X509_CRL);
    if (PTR_STACK_is_sorted(revoked) != 0 && revoked->compare == revoked_compare) {
      return static_cast<X509_REVOKED*>(PTR_STACK_value(revoked, PTR_STACK_find(revoked, &probe)));
    }
  }
  // A list built in memory rather than decoded: sorted once, with no reader inside.
  KV_WRITE_LOCKED(CRYPTO_LOCK_X509_CRL);
  PTR_STACK_set_compare(revoked, revoked_compare);
  return static_cast<X509_REVOKED*>(PTR_STACK_value(revoked, PTR_STACK_find(revoked, &probe)));
}
