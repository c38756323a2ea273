// The certificate and its parts as items: validity, public-key field, extensions, the
// signed body, the certificate itself and the trust settings that may follow it.
//
//   Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signature BIT STRING }
//   TBSCertificate ::= SEQUENCE {
//     version [0] EXPLICIT INTEGER OPTIONAL, serialNumber INTEGER, signature AlgorithmIdentifier,
//     issuer Name, validity Validity, subject Name, subjectPublicKeyInfo,
//     issuerUniqueID [1] IMPLICIT BIT STRING OPTIONAL, subjectUniqueID [2] IMPLICIT BIT STRING OPTIONAL,
//     extensions [3] EXPLICIT SEQUENCE OF Extension OPTIONAL }
#include "crypto/asn1/builders.h"
#include "crypto/crypto.h"
#include "crypto/x509/x509.h"
#include "crypto/x509/x509_internal.h"

using namespace kv::asn1;

namespace {

// Describes the DER layout of a certificate as constant tables and gives each structure its
// routines. Each field table lists struct members in encoding order, and an item joins such a
// table to the struct's size and, where needed, to an aux record with a callback, a saved encoding
// or a reference count. Items point at one another, so a certificate pulls in its body, which
// pulls in validity, key and extensions. The macros at the end turn the items into typed
// functions. Reordering a table changes the wire format.
constexpr ASN1_TEMPLATE kValidityFields[] = {
    field(KV_FIELD(X509_VAL, notBefore), &ASN1_TIME_ITEM),
    field(KV_FIELD(X509_VAL, notAfter), &ASN1_TIME_ITEM),
};

// No flags are set, so the zero offsets and lock carry no meaning; the record exists only to
// attach the callback.
constexpr ASN1_AUX kPubkeyAux = {
    .user_data = nullptr,
    .flags = 0,
    .count_offset = 0,
    .count_lock = 0,
    .callback = x509_pubkey_callback,
    .cache_offset = 0,
};
constexpr ASN1_TEMPLATE kPubkeyFields[] = {
    field(KV_FIELD(X509_PUBKEY, algor), &X509_ALGOR_ITEM),
    field(KV_FIELD(X509_PUBKEY, public_key), &ASN1_BIT_STRING_ITEM),
};

constexpr ASN1_TEMPLATE kExtensionFields[] = {
    field(KV_FIELD(X509_EXTENSION, object), &ASN1_OBJECT_ITEM),
    optional(field(KV_FIELD(X509_EXTENSION, critical), &ASN1_BOOLEAN_ITEM)),
    field(KV_FIELD(X509_EXTENSION, value), &ASN1_OCTET_STRING_ITEM),
};
// The offset is 0 because the list itself is the value, with no enclosing struct to hold it.
constexpr ASN1_TEMPLATE kExtensionsList = sequence_of(field(0, "Extension", &X509_EXTENSION_ITEM));

// The signature covers the body's exact bytes, so they are kept in encoding: rebuilding them from
// the fields could give different bytes for input that was not strict DER.
constexpr ASN1_AUX kBodyAux = {
    .user_data = nullptr,
    .flags = AUX_ENCODING,
    .count_offset = 0,
    .count_lock = 0,
    .callback = nullptr,
    .cache_offset = offsetof(X509_CINF, encoding),
};
// An explicit tag wraps the field and an implicit one replaces its tag. Version value 2 is encoded
// as A0 03 02 01 02, while issuerUID starts with 81 in place of the BIT STRING's 03.
constexpr ASN1_TEMPLATE kBodyFields[] = {
    explicit_tag(0, optional(field(KV_FIELD(X509_CINF, version), &ASN1_INTEGER_ITEM))),
    field(KV_FIELD(X509_CINF, serialNumber), &ASN1_INTEGER_ITEM),
    field(KV_FIELD(X509_CINF, signature), &X509_ALGOR_ITEM),
    field(KV_FIELD(X509_CINF, issuer), &X509_NAME_ITEM),
    field(KV_FIELD(X509_CINF, validity), &X509_VAL_ITEM),
    field(KV_FIELD(X509_CINF, subject), &X509_NAME_ITEM),
    field(KV_FIELD(X509_CINF, key), &X509_PUBKEY_ITEM),
    implicit_tag(1, optional(field(KV_FIELD(X509_CINF, issuerUID), &ASN1_BIT_STRING_ITEM))),
    implicit_tag(2, optional(field(KV_FIELD(X509_CINF, subjectUID), &ASN1_BIT_STRING_ITEM))),
    explicit_tag(3, optional(sequence_of(field(KV_FIELD(X509_CINF, extensions), &X509_EXTENSION_ITEM)))),
};

// The count lives in references and is guarded by CRYPTO_LOCK_X509, so code that changes it by
// other means must take that same lock.
constexpr ASN1_AUX kCertificateAux = {
    .user_data = nullptr,
    .flags = AUX_REFCOUNT | AUX_ENCODING,
    .count_offset = offsetof(X509, references),
    .count_lock = CRYPTO_LOCK_X509,
    .callback = x509_callback,
    .cache_offset = offsetof(X509, encoding),
};
constexpr ASN1_TEMPLATE kCertificateFields[] = {
    field(KV_FIELD(X509, cert_info), &X509_CINF_ITEM),
    field(KV_FIELD(X509, sig_alg), &X509_ALGOR_ITEM),
    field(KV_FIELD(X509, signature), &ASN1_BIT_STRING_ITEM),
};

// All five fields may be absent. Trust and reject are both sequences of object identifiers, so
// without tag 0 a lone reject list would read as a trust list; other carries tag 1 for the same
// reason. The two strings differ by their own types and need no tag.
constexpr ASN1_TEMPLATE kTrustFields[] = {
    optional(sequence_of(field(KV_FIELD(X509_CERT_AUX, trust), &ASN1_OBJECT_ITEM))),
    implicit_tag(0, optional(sequence_of(field(KV_FIELD(X509_CERT_AUX, reject), &ASN1_OBJECT_ITEM)))),
    optional(field(KV_FIELD(X509_CERT_AUX, alias), &ASN1_UTF8STRING_ITEM)),
    optional(field(KV_FIELD(X509_CERT_AUX, keyid), &ASN1_OCTET_STRING_ITEM)),
    implicit_tag(1, optional(sequence_of(field(KV_FIELD(X509_CERT_AUX, other), &X509_ALGOR_ITEM)))),
};

}  // namespace

constexpr ASN1_ITEM X509_VAL_ITEM = sequence(kValidityFields, sizeof(X509_VAL), "X509_VAL");
constexpr ASN1_ITEM X509_PUBKEY_ITEM =
    sequence(kPubkeyFields, sizeof(X509_PUBKEY), "X509_PUBKEY", &kPubkeyAux);
constexpr ASN1_ITEM X509_EXTENSION_ITEM =
    sequence(kExtensionFields, sizeof(X509_EXTENSION), "X509_EXTENSION");
constexpr ASN1_ITEM X509_EXTENSIONS_ITEM = item_of_template(&kExtensionsList, "X509_EXTENSIONS");
constexpr ASN1_ITEM X509_CINF_ITEM = sequence(kBodyFields, sizeof(X509_CINF), "X509_CINF", &kBodyAux);
constexpr ASN1_ITEM X509_ITEM = sequence(kCertificateFields, sizeof(X509), "X509", &kCertificateAux);
constexpr ASN1_ITEM X509_CERT_AUX_ITEM = sequence(kTrustFields, sizeof(X509_CERT_AUX), "X509_CERT_AUX");

KV_ASN1_DEFINE_FUNCTIONS(X509_VAL, X509_VAL, X509_VAL_ITEM)
KV_ASN1_DEFINE_FUNCTIONS(X509_PUBKEY, X509_PUBKEY, X509_PUBKEY_ITEM)
KV_ASN1_DEFINE_FUNCTIONS(X509_EXTENSION, X509_EXTENSION, X509_EXTENSION_ITEM)
KV_ASN1_DEFINE_FUNCTIONS(X509_CINF, X509_CINF, X509_CINF_ITEM)
KV_ASN1_DEFINE_CODEC(X509, X509, X509_ITEM)
X509* X509_new() { return reinterpret_cast<X509*>(ASN1_item_new(&X509_ITEM)); }
// The item is reference counted, so this gives up one reference and the certificate lives on while
// others hold it.
extern "C" KESTRAV_API void X509_free(X509* certificate) {
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(certificate), &X509_ITEM);
}
KV_ASN1_DEFINE_FUNCTIONS(X509_CERT_AUX, X509_CERT_AUX, X509_CERT_AUX_ITEM)
