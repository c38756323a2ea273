// The life of an ASN1_OBJECT record: made, copied and freed according to its ownership
// bits, so that the same pointer type can hold a built-in row, a shared static record or
// a record of its own.
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/objects/objects.h"

namespace {

// False when the allocation fails; an absent text stays absent.
[[nodiscard]] bool copy_text(const char* text, const char** copy) {
  *copy = nullptr;
  if (text == nullptr) return true;
  std::size_t size = std::strlen(text) + 1;
  if (size > 0x7FFFFFFF) return false;
  auto* block = static_cast<char*>(KV_ALLOC(static_cast<int>(size)));
  if (block == nullptr) return false;
  std::memcpy(block, text, size);
  *copy = block;
  return true;
}

ASN1_OBJECT* deep_copy(const ASN1_OBJECT& source) {
  ASN1_OBJECT* copy = ASN1_OBJECT_new();
  if (copy == nullptr) {
    KV_ERR(ERR_LIB_OBJ, OBJ_F_OBJ_DUP, ERR_R_ASN1_LIB);
    return nullptr;
  }
  copy->flags = source.flags | OBJ_FLAG_OWNED_ALL;
  copy->nid = source.nid;
  bool copied =
      copy_text(source.short_name, &copy->short_name) && copy_text(source.long_name, &copy->long_name);
  if (copied && source.length > 0 && source.data != nullptr) {
    auto* data = static_cast<unsigned char*>(KV_ALLOC(source.length));
    if (data != nullptr) {
      std::memcpy(data, source.data, static_cast<std::size_t>(source.length));
      copy->data = data;
      copy->length = source.length;
    } else {
      copied = false;
    }
  }
  if (!copied) {
    KV_ERR(ERR_LIB_OBJ, OBJ_F_OBJ_DUP, ERR_R_MALLOC_FAILURE);
    ASN1_OBJECT_free(copy);
    return nullptr;
  }
  return copy;
}

}  // namespace

ASN1_OBJECT* ASN1_OBJECT_new() {
  auto* object = KV_ALLOC_RECORD(ASN1_OBJECT);
  if (object == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_OBJECT_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  *object = ASN1_OBJECT{};
  object->flags = OBJ_FLAG_OWNED;
  return object;
}

void ASN1_OBJECT_free(const ASN1_OBJECT* object) {
  // Only records that some holder owns get here with bits set; none of them was made
  // const, so writing through the pointer is sound. A built-in row has no bits and is
  // never written.
  if (object == nullptr || (object->flags & OBJ_FLAG_OWNED_ALL) == 0) return;
  auto* owned = const_cast<ASN1_OBJECT*>(object);
  if ((owned->flags & OBJ_FLAG_OWNED_NAMES) != 0) {
    CRYPTO_free(const_cast<char*>(owned->short_name));
    CRYPTO_free(const_cast<char*>(owned->long_name));
    // A record that outlives its names must not point at freed text.
    owned->short_name = nullptr;
    owned->long_name = nullptr;
  }
  if ((owned->flags & OBJ_FLAG_OWNED_DATA) != 0) {
    CRYPTO_free(const_cast<unsigned char*>(owned->data));
    owned->data = nullptr;
    owned->length = 0;
  }
  if ((owned->flags & OBJ_FLAG_OWNED) != 0) CRYPTO_free(owned);
}

ASN1_OBJECT* ASN1_OBJECT_from_parts(int nid, const unsigned char* contents, int length,
                                    const char* short_name, const char* long_name) {
  ASN1_OBJECT parts = {.short_name = short_name,
                       .long_name = long_name,
                       .nid = nid,
                       .length = length,
                       .data = contents,
                       .flags = 0};
  return deep_copy(parts);
}

const ASN1_OBJECT* OBJ_dup(const ASN1_OBJECT* object) {
  if (object == nullptr) {
    KV_ERR(ERR_LIB_OBJ, OBJ_F_OBJ_DUP, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  if ((object->flags & OBJ_FLAG_OWNED) == 0) return object;
  return deep_copy(*object);
}
