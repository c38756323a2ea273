// BIT STRING contents: an unused-bits octet, then the bits from the most significant end.
#include <climits>
#include <cstring>

#include "crypto/asn1/asn1.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"

namespace {

// Counts from the least significant end: 0xA0 (1010 0000) gives 5. The count stops at 7, the
// largest that the unused-bits octet may hold.
int trailing_zero_bits(unsigned char octet) {
  int n = 0;
  while (n < 7 && (octet & (1u << n)) == 0) ++n;
  return n;
}

}  // namespace

ASN1_BIT_STRING* c2i_ASN1_BIT_STRING(ASN1_BIT_STRING** dest, const unsigned char** cursor, long len) {
  if (len < 1) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_C2I_ASN1_BIT_STRING, ASN1_R_STRING_TOO_SHORT);
    return nullptr;
  }
  if (len > INT_MAX) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_C2I_ASN1_BIT_STRING, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  ASN1_BIT_STRING* value = dest != nullptr ? *dest : nullptr;
  // Records whether the string was made here, so that a later failure frees it but never one that
  // belongs to the caller.
  bool made = false;
  if (value == nullptr) {
    value = ASN1_STRING_type_new(ASN1_TAG_BIT_STRING);
    if (value == nullptr) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_C2I_ASN1_BIT_STRING, ERR_R_MALLOC_FAILURE);
      return nullptr;
    }
    made = true;
  }
  const unsigned char* p = *cursor;
  int unused = p[0];
  int n = static_cast<int>(len) - 1;
  unsigned char* octets = nullptr;
  // The new octets are complete before the record is touched, so a failed allocation leaves a
  // reused record as it was. Contents of the count octet alone give a null buffer and length 0.
  if (n > 0) {
    octets = static_cast<unsigned char*>(KV_ALLOC(n));
    if (octets == nullptr) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_C2I_ASN1_BIT_STRING, ERR_R_MALLOC_FAILURE);
      if (made) ASN1_STRING_free(value);
      return nullptr;
    }
    std::memcpy(octets, p + 1, static_cast<std::size_t>(n));
    // Clears the unused low bits, whatever the sender put there: with 4 unused, F7 is stored as
    // F0.
    octets[n - 1] = unused >= 8 ? 0 : static_cast<unsigned char>(octets[n - 1] & (0xFF << unused));
  }
  // BITS_LEFT marks the count as known, so that i2c_ASN1_BIT_STRING writes it back and keeps
  // trailing zero octets. Other flags survive.
  value->flags = (value->flags & ~(ASN1_STRING_FLAG_UNUSED_BITS | ASN1_STRING_FLAG_BITS_LEFT)) |
                 ASN1_STRING_FLAG_BITS_LEFT | (unused & ASN1_STRING_FLAG_UNUSED_BITS);
  CRYPTO_free(value->data);
  value->data = octets;
  value->length = n;
  value->type = ASN1_TAG_BIT_STRING;
  *cursor = p + len;
  if (dest != nullptr) *dest = value;
  return value;
}

int i2c_ASN1_BIT_STRING(const ASN1_BIT_STRING* value, unsigned char** cursor) {
  // A length of INT_MAX is refused because the count octet adds one to the total.
  if (value == nullptr || value->length < 0 || value->length >= INT_MAX) return 0;
  int length = value->length;
  int unused = 0;
  // Without a recorded count the string is cut after its last set bit: octets A0 00 shrink to A0
  // with 5 unused bits, giving the contents 05 A0. If no bit is set, a single 00 remains.
  if ((value->flags & ASN1_STRING_FLAG_BITS_LEFT) != 0) {
    unused = static_cast<int>(value->flags & ASN1_STRING_FLAG_UNUSED_BITS);
  } else {
    while (length > 0 && value->data[length - 1] == 0) --length;
    if (length > 0) unused = trailing_zero_bits(value->data[length - 1]);
  }
  int total = 1 + length;
  if (cursor == nullptr || *cursor == nullptr) return total;
  unsigned char* p = *cursor;
  *p++ = static_cast<unsigned char>(unused);
  if (length > 0) {
    std::memcpy(p, value->data, static_cast<std::size_t>(length));
    // The mask is applied to the output only; the record is const and keeps its octets.
    p[length - 1] = static_cast<unsigned char>(p[length - 1] & (0xFF << unused));
  }
  *cursor += total;
  return total;
}

int ASN1_BIT_STRING_set_bit(ASN1_BIT_STRING* value, int n, int bit) {
  if (value == nullptr || n < 0) return 0;
  int index = n / 8;
  // Bit 0 is the most significant bit of the first octet, so n = 10 means index 1 and mask 0x20.
  unsigned char mask = static_cast<unsigned char>(0x80 >> (n % 8));
  // A count kept from decoding would go stale, and the encoder could mask off the bit set here;
  // without it the encoder works the count out from the octets.
  value->flags &= ~(ASN1_STRING_FLAG_UNUSED_BITS | ASN1_STRING_FLAG_BITS_LEFT);
  if (value->length <= index || value->data == nullptr) {
    // Bits past the end already read as 0, so clearing one needs no memory.
    if (bit == 0) return 1;
    int grown_length = index + 1;
    int old_length = value->data == nullptr || value->length < 0 ? 0 : value->length;
    void* grown = value->data != nullptr ? KV_RESIZE(value->data, grown_length) : KV_ALLOC(grown_length);
    if (grown == nullptr) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_BIT_STRING_SET_BIT, ERR_R_MALLOC_FAILURE);
      return 0;
    }
    value->data = static_cast<unsigned char*>(grown);
    // The added octets hold no defined contents. Growing from 1 octet for n = 20 makes 3, and
    // octets 1 and 2 are zeroed before the bit is set.
    std::memset(value->data + old_length, 0, static_cast<std::size_t>(grown_length - old_length));
    value->length = grown_length;
  }
  value->data[index] = static_cast<unsigned char>((value->data[index] & ~mask) | (bit != 0 ? mask : 0));
  while (value->length > 0 && value->data[value->length - 1] == 0) --value->length;
  return 1;
}

int ASN1_BIT_STRING_get_bit(const ASN1_BIT_STRING* value, int n) {
  if (value == nullptr || n < 0) return 0;
  int index = n / 8;
  // Past the end is a 0 bit rather than an error, which fits ASN1_BIT_STRING_set_bit dropping
  // trailing zero octets.
  if (value->length <= index || value->data == nullptr) return 0;
  return (value->data[index] & (0x80 >> (n % 8))) != 0 ? 1 : 0;
}
