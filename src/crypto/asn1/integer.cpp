// INTEGER and ENUMERATED contents: two's complement on the wire, magnitude and sign in the
// record.
#include <climits>
#include <cstring>

#include "crypto/asn1/asn1.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"

namespace {

// Turns the magnitude into two's complement (or back) in place, from the last octet: zero
// octets stay zero, the first non-zero one is negated and every earlier one complemented.
// Returns false when every octet was zero.
bool negate_from_end(unsigned char* octets, int length) {
  int i = length - 1;
  while (i >= 0 && octets[i] == 0) --i;
  if (i < 0) return false;
  // The octet is 1 to 255 here, so the result fits. For 384, 01 80 becomes FE 80: the last octet
  // negates to 80 and the 01 before it is complemented.
  octets[i] = static_cast<unsigned char>(0x100 - octets[i]);
  for (--i; i >= 0; --i) octets[i] = static_cast<unsigned char>(~octets[i]);
  return true;
}

// Stores v as sign and magnitude, the sign going into the type. Zero gets a length of 0, which
// i2c_ASN1_INTEGER writes as one zero octet.
int set_long(ASN1_STRING* value, long v, int positive_type, int function) {
  constexpr int kOctets = static_cast<int>(sizeof(long));
  // The record keeps no capacity, so the current length is the only proof of how much room data
  // has; anything shorter is replaced.
  if (value->length < kOctets + 1 || value->data == nullptr) {
    CRYPTO_free(value->data);
    value->data = static_cast<unsigned char*>(KV_ALLOC(kOctets + 1));
    value->length = 0;
    if (value->data == nullptr) {
      KV_ERR(ERR_LIB_ASN1, function, ERR_R_MALLOC_FAILURE);
      return 0;
    }
  }
  unsigned long magnitude = static_cast<unsigned long>(v);
  if (v < 0) {
    // Negating as unsigned also works for LONG_MIN, whose magnitude does not fit in a long.
    magnitude = 0UL - magnitude;
    value->type = positive_type | ASN1_TAG_NEGATIVE;
  } else {
    value->type = positive_type;
  }
  unsigned char octets[kOctets];
  int n = 0;
  for (; magnitude != 0; magnitude >>= 8) octets[n++] = static_cast<unsigned char>(magnitude);
  // The octets were gathered lowest first and are stored highest first: 300 gives 2C 01, then 01
  // 2C.
  for (int i = 0; i < n; ++i) value->data[i] = octets[n - 1 - i];
  value->length = n;
  return 1;
}

// Null and a record without data read as 0; another type, or more octets than a long has, gives
// -1.
long get_long(const ASN1_STRING* value, int positive_type) {
  if (value == nullptr) return 0;
  if (value->type != positive_type && value->type != (positive_type | ASN1_TAG_NEGATIVE)) return -1;
  if (value->length > static_cast<int>(sizeof(long))) return -1;
  if (value->data == nullptr) return 0;
  unsigned long magnitude = 0;
  for (int i = 0; i < value->length; ++i) magnitude = (magnitude << 8) | value->data[i];
  if ((value->type & ASN1_TAG_NEGATIVE) != 0) magnitude = 0UL - magnitude;
  return static_cast<long>(magnitude);
}

}  // namespace

// Reads len octets of contents, the header already taken off. A record in *dest is reused,
// otherwise a new one is made and belongs to the caller. On failure the cursor, *dest and the old
// contents stay as they were.
ASN1_INTEGER* c2i_ASN1_INTEGER(ASN1_INTEGER** dest, const unsigned char** cursor, long len) {
  if (len < 0 || len >= INT_MAX) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_C2I_ASN1_INTEGER, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  ASN1_INTEGER* value = dest != nullptr ? *dest : nullptr;
  bool made = false;
  if (value == nullptr) {
    value = ASN1_STRING_type_new(ASN1_TAG_INTEGER);
    if (value == nullptr) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_C2I_ASN1_INTEGER, ERR_R_MALLOC_FAILURE);
      return nullptr;
    }
    made = true;
  }
  int n = static_cast<int>(len);
  // The new octets are built apart from the record. The spare octet also means that empty contents
  // still request one.
  unsigned char* buffer = static_cast<unsigned char*>(KV_ALLOC(n + 1));
  if (buffer == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_C2I_ASN1_INTEGER, ERR_R_MALLOC_FAILURE);
    if (made) ASN1_STRING_free(value);
    return nullptr;
  }
  const unsigned char* p = *cursor;
  int out = 0;
  if (n == 0) {
    value->type = ASN1_TAG_INTEGER;
  } else if ((p[0] & 0x80) != 0) {
    value->type = ASN1_TAG_NEG_INTEGER;
    const unsigned char* body = p;
    int body_length = n;
    // A leading FF only extends the sign, but a lone FF is the value -1 and must stay. FF 7F
    // leaves 7F, which negates to 81, so the value is -129.
    if (p[0] == 0xFF && n > 1) {
      ++body;
      --body_length;
    }
    std::memcpy(buffer, body, static_cast<std::size_t>(body_length));
    if (negate_from_end(buffer, body_length)) {
      out = body_length;
    } else {
      // All zero after the dropped 0xFF: the value is -2^(8 body_length).
      buffer[0] = 1;
      // For FF 00 the body is one zero octet, and the magnitude becomes 01 00, that is -256.
      std::memset(buffer + 1, 0, static_cast<std::size_t>(body_length));
      out = body_length + 1;
    }
  } else {
    value->type = ASN1_TAG_INTEGER;
    const unsigned char* body = p;
    int body_length = n;
    // The leading zero only keeps the sign positive; a lone one is the number itself.
    if (p[0] == 0 && n > 1) {
      ++body;
      --body_length;
    }
    std::memcpy(buffer, body, static_cast<std::size_t>(body_length));
    out = body_length;
  }
  // BER lets an INTEGER carry more than the one redundant sign octet dropped above; the
  // magnitude keeps no leading zeros beyond a lone zero, so that equal values compare and
  // encode alike.
  int zeros = 0;
  while (out - zeros > 1 && buffer[zeros] == 0) ++zeros;
  if (zeros > 0) {
    std::memmove(buffer, buffer + zeros, static_cast<std::size_t>(out - zeros));
    out -= zeros;
  }
  CRYPTO_free(value->data);
  value->data = buffer;
  value->length = out;
  *cursor = p + n;
  if (dest != nullptr) *dest = value;
  return value;
}

// Returns the length of the contents, and writes them and advances the cursor when a buffer is
// given. An extra sign octet goes in front when the top bit would otherwise show the wrong sign.
int i2c_ASN1_INTEGER(const ASN1_INTEGER* value, unsigned char** cursor) {
  if (value == nullptr || value->length < 0 || value->length >= INT_MAX) return 0;
  int length = value->length;
  bool negative = (value->type & ASN1_TAG_NEGATIVE) != 0;
  int pad = 0;
  unsigned char pad_octet = 0;
  if (length == 0) {
    pad = 1;
  } else if (!negative) {
    // 128 is 80 in magnitude, which would read as -128, so it is written as 00 80.
    if (value->data[0] > 0x7F) pad = 1;
  } else {
    unsigned char first = value->data[0];
    if (first > 0x80) {
      pad = 1;
    } else if (first == 0x80) {
      // A magnitude of 80 followed only by zeros fits without padding: -128 is just 80. Any later
      // non-zero octet needs it: 80 01 becomes FF 7F FF.
      for (int i = 1; i < length; ++i) {
        if (value->data[i] != 0) {
          pad = 1;
          break;
        }
      }
    }
    pad_octet = 0xFF;
  }
  int total = pad + length;
  if (cursor == nullptr || *cursor == nullptr) return total;
  unsigned char* p = *cursor;
  if (pad != 0) *p++ = pad_octet;
  if (length > 0) {
    std::memcpy(p, value->data, static_cast<std::size_t>(length));
    // The negation is done in the output, so the record keeps its magnitude.
    if (negative) negate_from_end(p, length);
  }
  *cursor += total;
  return total;
}

int ASN1_INTEGER_set(ASN1_INTEGER* value, long v) {
  return set_long(value, v, ASN1_TAG_INTEGER, ASN1_F_ASN1_INTEGER_SET);
}

long ASN1_INTEGER_get(const ASN1_INTEGER* value) { return get_long(value, ASN1_TAG_INTEGER); }

int ASN1_ENUMERATED_set(ASN1_ENUMERATED* value, long v) {
  return set_long(value, v, ASN1_TAG_ENUMERATED, ASN1_F_ASN1_ENUMERATED_SET);
}

long ASN1_ENUMERATED_get(const ASN1_ENUMERATED* value) { return get_long(value, ASN1_TAG_ENUMERATED); }

int ASN1_INTEGER_cmp(const ASN1_INTEGER* a, const ASN1_INTEGER* b) {
  bool a_negative = (a->type & ASN1_TAG_NEGATIVE) != 0;
  bool b_negative = (b->type & ASN1_TAG_NEGATIVE) != 0;
  if (a_negative != b_negative) return a_negative ? -1 : 1;
  int result = ASN1_STRING_cmp(a, b);
  // For two negative numbers the larger magnitude is the smaller value, so the order is reversed.
  return a_negative ? -result : result;
}
