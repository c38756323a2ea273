// The DER form of DH parameters: SEQUENCE { INTEGER p, INTEGER g, INTEGER length
// OPTIONAL }. The item's value is a DH record, made and released through the record's own
// routines so that it carries its method and references.
#include <cstddef>

#include "crypto/asn1/builders.h"
#include "crypto/asn1/record_item.h"
#include "crypto/dh/dh.h"

namespace {

using kv::asn1::field;

constexpr ASN1_TEMPLATE kDhParamsFields[] = {
    field(offsetof(DH, p), "p", &BIGNUM_ITEM),
    field(offsetof(DH, g), "g", &BIGNUM_ITEM),
    field(TPL_OPTIONAL, 0, offsetof(DH, length), "length", &ZLONG_ITEM),
};

}  // namespace

constexpr ASN1_ITEM DHparams_ITEM =
    kv::asn1::sequence(kDhParamsFields, sizeof(DH), "DHparams", &kv::asn1::kRecordAux<DH, DH_new, DH_free>);

KV_ASN1_DEFINE_CODEC(DH, DHparams, DHparams_ITEM)

DH* DHparams_dup(DH* dh) {
  return reinterpret_cast<DH*>(ASN1_item_dup(&DHparams_ITEM, reinterpret_cast<ASN1_VALUE*>(dh)));
}
