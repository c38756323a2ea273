// The algorithm identifier and the list of them.
#include "crypto/asn1/algor.h"

#include <cstddef>

#include "crypto/asn1/builders.h"
#include "crypto/objects/objects.h"

namespace {

using kv::asn1::field;

constexpr ASN1_TEMPLATE kAlgorFields[] = {
    field(offsetof(X509_ALGOR, algorithm), "algorithm", &ASN1_OBJECT_ITEM),
    field(TPL_OPTIONAL, 0, offsetof(X509_ALGOR, parameter), "parameter", &ASN1_ANY_ITEM),
};

// The offset is 0 because the value is the stack itself, not a member of a record. X509_ALGOR_ITEM
// is defined further down, but only its address is needed here.
constexpr ASN1_TEMPLATE kAlgorsTemplate = field(TPL_SEQUENCE_OF, 0, 0, "algorithms", &X509_ALGOR_ITEM);

}  // namespace

// The extern declarations in algor.h give these two items external linkage; constexpr alone would
// keep them local to this file.
constexpr ASN1_ITEM X509_ALGOR_ITEM = kv::asn1::sequence(kAlgorFields, sizeof(X509_ALGOR), "X509_ALGOR");
constexpr ASN1_ITEM X509_ALGORS_ITEM = kv::asn1::item_of_template(&kAlgorsTemplate, "X509_ALGORS");

KV_ASN1_DEFINE_FUNCTIONS(X509_ALGOR, X509_ALGOR, X509_ALGOR_ITEM)
KV_ASN1_DEFINE_CODEC(PTR_STACK, X509_ALGORS, X509_ALGORS_ITEM)

int X509_ALGOR_set0(X509_ALGOR* algor, const ASN1_OBJECT* object, int parameter_type, void* value) {
  if (algor == nullptr) return 0;
  // The allocation comes before anything is freed, so when it fails the old object and parameter
  // are still in place.
  if (parameter_type > 0 && algor->parameter == nullptr) {
    algor->parameter = ASN1_TYPE_new();
    if (algor->parameter == nullptr) return 0;
  }
  ASN1_OBJECT_free(algor->algorithm);
  algor->algorithm = const_cast<ASN1_OBJECT*>(object);
  // 0 drops the parameter, so the optional field is absent; -1 fits neither branch, and only the
  // object changes.
  if (parameter_type == 0) {
    ASN1_TYPE_free(algor->parameter);
    algor->parameter = nullptr;
  } else if (parameter_type > 0) {
    ASN1_TYPE_set(algor->parameter, parameter_type, value);
  }
  return 1;
}

void X509_ALGOR_get0(const ASN1_OBJECT** object, int* parameter_type, const void** value,
                     const X509_ALGOR* algor) {
  if (object != nullptr) *object = algor->algorithm;
  // The value is written only together with its type, so a caller who passes no parameter_type
  // gets the object alone.
  if (parameter_type == nullptr) return;
  if (algor->parameter == nullptr) {
    *parameter_type = 0;
    if (value != nullptr) *value = nullptr;
    return;
  }
  *parameter_type = algor->parameter->type;
  if (value != nullptr) *value = algor->parameter->value.pointer;
}
