// The DER element of an OBJECT IDENTIFIER.
#include <climits>
#include <cstring>

#include "crypto/asn1/asn1.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/oid_text/oid_text.h"

// Converts between an ASN1_OBJECT record and its DER element. Encoding returns the full element
// size, 5 for three content octets, and writes only when the cursor points at a buffer, which must
// have that much room. Decoding checks the header, then passes the contents to a second step that
// fills a record. Cursors move past the element or contents only on success.
int i2d_ASN1_OBJECT(const ASN1_OBJECT* object, unsigned char** cursor) {
  if (object == nullptr || object->data == nullptr || object->length <= 0) return 0;
  int size = ASN1_object_size(0, object->length, ASN1_TAG_OBJECT);
  if (size < 0 || cursor == nullptr || *cursor == nullptr) return size;
  unsigned char* p = *cursor;
  ASN1_put_object(&p, 0, object->length, ASN1_TAG_OBJECT, ASN1_CLASS_UNIVERSAL);
  std::memcpy(p, object->data, static_cast<std::size_t>(object->length));
  *cursor = p + object->length;
  return size;
}

// Refills the record in *dest when it is owned, else makes a new one and stores it there; a shared
// record is neither changed nor freed. On failure *dest and its record stay as they were.
ASN1_OBJECT* c2i_ASN1_OBJECT(ASN1_OBJECT** dest, const unsigned char** cursor, long len) {
  if (len < 0 || len >= INT_MAX) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_C2I_ASN1_OBJECT, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  ASN1_OBJECT* object = dest != nullptr ? *dest : nullptr;
  bool made = false;
  if (object == nullptr || (object->flags & OBJ_FLAG_OWNED) == 0) {
    object = ASN1_OBJECT_new();
    if (object == nullptr) return nullptr;
    made = true;
  }
  int n = static_cast<int>(len);
  // Only contents the record owns may be written over.
  unsigned char* data =
      (object->flags & OBJ_FLAG_OWNED_DATA) != 0 ? const_cast<unsigned char*>(object->data) : nullptr;
  // Length stands in for capacity: a 9-octet block refilled with 3 octets counts as 3 from then
  // on, so 5 octets next time need a new block.
  if (data == nullptr || object->length < n) {
    unsigned char* fresh = static_cast<unsigned char*>(KV_ALLOC(n > 0 ? n : 1));
    if (fresh == nullptr) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_C2I_ASN1_OBJECT, ERR_R_MALLOC_FAILURE);
      if (made) ASN1_OBJECT_free(object);
      return nullptr;
    }
    // The old contents go only once the new block exists, so a failed allocation loses nothing.
    if ((object->flags & OBJ_FLAG_OWNED_DATA) != 0) CRYPTO_free(const_cast<unsigned char*>(object->data));
    data = fresh;
    object->flags |= OBJ_FLAG_OWNED_DATA;
  }
  if (n > 0) std::memcpy(data, *cursor, static_cast<std::size_t>(n));
  object->data = data;
  object->length = n;
  // The contents are new: names and NID are found again by lookup.
  if ((object->flags & OBJ_FLAG_OWNED_NAMES) != 0) {
    CRYPTO_free(const_cast<char*>(object->short_name));
    CRYPTO_free(const_cast<char*>(object->long_name));
    object->flags &= ~OBJ_FLAG_OWNED_NAMES;
  }
  object->short_name = nullptr;
  object->long_name = nullptr;
  // A stale NID would be believed, since OBJ_obj2nid returns a carried NID without searching.
  object->nid = NID_UNDEF;
  *cursor += n;
  if (dest != nullptr) *dest = object;
  return object;
}

ASN1_OBJECT* d2i_ASN1_OBJECT(ASN1_OBJECT** dest, const unsigned char** cursor, long max) {
  const unsigned char* p = *cursor;
  long length = 0;
  int tag = 0;
  int xclass = 0;
  int header = ASN1_get_object(&p, &length, &tag, &xclass, max);
  if ((header & ASN1_HEADER_ERROR) != 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_D2I_ASN1_OBJECT, ASN1_R_BAD_OBJECT_HEADER);
    return nullptr;
  }
  if (tag != ASN1_TAG_OBJECT) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_D2I_ASN1_OBJECT, ASN1_R_EXPECTING_AN_OBJECT);
    return nullptr;
  }
  // An indefinite (constructed) header gives no contents length of its own.
  if ((header & ASN1_HEADER_INDEFINITE) != 0) length = 0;
  ASN1_OBJECT* object = c2i_ASN1_OBJECT(dest, &p, length);
  if (object != nullptr) *cursor = p;
  return object;
}
