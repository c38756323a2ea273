// ASN1_TYPE: one value of any type, and the marker of a present NULL.
#include "crypto/asn1/asn1.h"
#include "crypto/crypto.h"
#include "crypto/objects/objects.h"

namespace {

// A NULL has no contents; any non-null reference says that it is present. The address of
// an object of the library's own serves, so that the marker is a real pointer.
char g_null_present;

void free_content(ASN1_TYPE* value) {
  switch (value->type) {
    case ASN1_TAG_OBJECT:
      ASN1_OBJECT_free(value->value.object);
      break;
    case ASN1_TAG_NULL:
    case ASN1_TAG_BOOLEAN:
    case ASN1_TAG_UNDEF:
      break;
    default:
      ASN1_STRING_free(value->value.string);
      break;
  }
  value->value.pointer = nullptr;
}

}  // namespace

ASN1_NULL* ASN1_NULL_marker() { return reinterpret_cast<ASN1_NULL*>(&g_null_present); }

ASN1_TYPE* ASN1_TYPE_new() {
  // Every value the cipher layer could be given as a parameter is made here first.
  asn1_install_cipher_params();
  ASN1_TYPE* value = KV_ALLOC_RECORD(ASN1_TYPE);
  if (value == nullptr) return nullptr;
  value->type = ASN1_TAG_UNDEF;
  value->value.pointer = nullptr;
  return value;
}

void ASN1_TYPE_free(ASN1_TYPE* value) {
  if (value == nullptr) return;
  free_content(value);
  CRYPTO_free(value);
}

int ASN1_TYPE_get(const ASN1_TYPE* value) {
  if (value == nullptr) return 0;
  if (value->type == ASN1_TAG_NULL || value->type == ASN1_TAG_BOOLEAN) return value->type;
  return value->value.pointer != nullptr ? value->type : 0;
}

void ASN1_TYPE_set(ASN1_TYPE* value, int type, void* content) {
  free_content(value);
  value->type = type;
  if (type == ASN1_TAG_BOOLEAN) {
    value->value.boolean = content != nullptr ? 0xFF : 0;
  } else if (type == ASN1_TAG_NULL) {
    value->value.pointer = ASN1_NULL_marker();
  } else {
    value->value.pointer = content;
  }
}

int ASN1_TYPE_set1(ASN1_TYPE* value, int type, const void* content) {
  void* copy = nullptr;
  if (type == ASN1_TAG_OBJECT) {
    copy = const_cast<ASN1_OBJECT*>(OBJ_dup(static_cast<const ASN1_OBJECT*>(content)));
    if (copy == nullptr) return 0;
  } else if (type == ASN1_TAG_BOOLEAN || type == ASN1_TAG_NULL) {
    copy = const_cast<void*>(content);
  } else if (content != nullptr) {
    copy = ASN1_STRING_dup(static_cast<const ASN1_STRING*>(content));
    if (copy == nullptr) return 0;
  }
  ASN1_TYPE_set(value, type, copy);
  return 1;
}
