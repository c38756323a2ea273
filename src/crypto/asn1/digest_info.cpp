// The DigestInfo: a digest with the identifier of the algorithm that made it.
#include <cstddef>

#include "crypto/asn1/algor.h"
#include "crypto/asn1/builders.h"

namespace {

using kv::asn1::field;

constexpr ASN1_TEMPLATE kDigestInfoFields[] = {
    field(offsetof(X509_SIG, algor), "algor", &X509_ALGOR_ITEM),
    field(offsetof(X509_SIG, digest), "digest", &ASN1_OCTET_STRING_ITEM),
};

}  // namespace

constexpr ASN1_ITEM X509_SIG_ITEM = kv::asn1::sequence(kDigestInfoFields, sizeof(X509_SIG), "X509_SIG");

KV_ASN1_DEFINE_FUNCTIONS(X509_SIG, X509_SIG, X509_SIG_ITEM)
