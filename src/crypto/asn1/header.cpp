// Identifier and length octets.
#include <climits>

#include "crypto/asn1/asn1.h"
#include "crypto/err/err.h"

namespace {

// After each octet with the continuation bit the tag must stay within 24 bits, so that the
// next seven bits cannot overflow.
constexpr unsigned long kMaxTagBeforeShift = 0xFFFFFF;
constexpr int kMaxLengthOctets = 4;
// Four length octets could hold more than this; the bound keeps the result within a 32-bit signed
// long.
constexpr unsigned long kMaxLength = 0x7FFFFFFF;

int header_too_long() {
  KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_GET_OBJECT, ASN1_R_HEADER_TOO_LONG);
  return ASN1_HEADER_ERROR;
}

// Octets the base-128 form of a high tag number takes.
int tag_octets(unsigned long tag) {
  int n = 1;
  while ((tag >>= 7) != 0) ++n;
  return n;
}

// Gives 0 for a length of 0, but the callers use it only from 0x80 up, for the long form.
int length_octets(unsigned long length) {
  int n = 0;
  for (; length != 0; length >>= 8) ++n;
  return n;
}

}  // namespace

// Reads one header from at most max octets. The result combines the constructed bit with the
// indefinite and error flags. A malformed header returns early, leaving the cursor and outputs
// untouched.
int ASN1_get_object(const unsigned char** cursor, long* length, int* tag, int* xclass, long max) {
  if (max <= 0) return header_too_long();
  const unsigned char* p = *cursor;
  long remaining = max;
  int result = p[0] & ASN1_CONSTRUCTED;
  int cls = p[0] & ASN1_CLASS_MASK;
  unsigned long number = p[0] & ASN1_TAG_NUMBER_MASK;
  ++p;
  --remaining;
  if (number == ASN1_TAG_NUMBER_MASK) {
    number = 0;
    for (;;) {
      if (remaining == 0) return header_too_long();
      unsigned char octet = *p++;
      --remaining;
      // Seven bits per octet, highest first: 81 49 gives 1 * 128 + 73 = 201.
      number = (number << 7) | (octet & 0x7Fu);
      if ((octet & 0x80) == 0) break;
      if (number > kMaxTagBeforeShift) return header_too_long();
    }
  }
  if (remaining == 0) return header_too_long();

  unsigned long len = 0;
  bool indefinite = false;
  unsigned char first = *p++;
  --remaining;
  if (first == 0x80) {
    indefinite = true;
  } else if ((first & 0x80) == 0) {
    len = first;
  } else {
    int count = first & 0x7F;
    // Leading zero octets count too, so a small length padded to five octets is refused.
    if (count > kMaxLengthOctets) return header_too_long();
    for (int i = 0; i < count; ++i) {
      // Each length octet must leave at least one octet inside max.
      if (remaining <= 1) return header_too_long();
      len = (len << 8) | *p++;
      --remaining;
    }
    if (len > kMaxLength) return header_too_long();
  }
  // Only a constructed element may leave its end to an end-of-contents marker; a
  // primitive one would swallow everything after it.
  if (indefinite && result == 0) return header_too_long();

  *tag = static_cast<int>(number);
  *xclass = cls;
  *length = static_cast<long>(len);
  *cursor = p;
  if (indefinite) return result | ASN1_HEADER_INDEFINITE;
  // Here the header itself was readable, so the outputs are set and the cursor has moved past it
  // even though the error flag is returned.
  if (len > static_cast<unsigned long>(remaining)) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_GET_OBJECT, ASN1_R_TOO_LONG);
    result |= ASN1_HEADER_ERROR;
  }
  return result;
}

// Writes a header: constructed is 0 for primitive, 1 for constructed and 2 for constructed with
// indefinite length, in which case length is ignored and the caller must add ASN1_put_eoc after
// the contents. The buffer must have room, as measured by ASN1_object_size.
void ASN1_put_object(unsigned char** cursor, int constructed, int length, int tag, int xclass) {
  unsigned char* p = *cursor;
  unsigned char first =
      static_cast<unsigned char>((constructed != 0 ? ASN1_CONSTRUCTED : 0) | (xclass & ASN1_CLASS_MASK));
  if (tag < ASN1_TAG_NUMBER_MASK) {
    *p++ = static_cast<unsigned char>(first | tag);
  } else {
    *p++ = static_cast<unsigned char>(first | ASN1_TAG_NUMBER_MASK);
    unsigned long number = static_cast<unsigned long>(tag);
    int n = tag_octets(number);
    for (int i = n - 1; i >= 0; --i) {
      unsigned char group = static_cast<unsigned char>((number >> (7 * i)) & 0x7F);
      *p++ = static_cast<unsigned char>(i > 0 ? group | 0x80 : group);
    }
  }
  if (constructed == 2) {
    *p++ = 0x80;
  } else if (length < 0x80) {
    *p++ = static_cast<unsigned char>(length);
  } else {
    // A length of 300 is 0x012C and becomes 82 01 2C.
    int n = length_octets(static_cast<unsigned long>(length));
    *p++ = static_cast<unsigned char>(0x80 | n);
    for (int i = n - 1; i >= 0; --i)
      *p++ = static_cast<unsigned char>(static_cast<unsigned long>(length) >> (8 * i));
  }
  *cursor = p;
}

int ASN1_put_eoc(unsigned char** cursor) {
  unsigned char* p = *cursor;
  *p++ = 0;
  *p++ = 0;
  *cursor = p;
  return 2;
}

// The full size of an element, which must agree with what ASN1_put_object writes. A negative
// length gives -1, so a failed measurement passes through. For example, 300 octets under a low tag
// take 1 + 1 + 2 + 300 = 304.
int ASN1_object_size(int constructed, int length, int tag) {
  if (length < 0 || tag < 0) return -1;
  long long total = 1;
  if (tag >= ASN1_TAG_NUMBER_MASK) total += tag_octets(static_cast<unsigned long>(tag));
  if (constructed == 2) {
    // The 0x80 length octet and the two octets of the end marker.
    total += 3;
  } else {
    ++total;
    if (length >= 0x80) total += length_octets(static_cast<unsigned long>(length));
  }
  // The sum is taken in long long so that it can exceed INT_MAX and be refused below.
  total += length;
  return total > INT_MAX ? -1 : static_cast<int>(total);
}
