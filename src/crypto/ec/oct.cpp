// The framing of point octets that every field shares: the form octet, the point at
// infinity as the single octet 00, and coordinates left-padded to the field's length.
#include <cstring>

#include "crypto/ec/internal.h"

// Returns the encoded length, or 0 on failure. A null buf asks for the length alone. With a
// 32-byte field that is 33 for the compressed form and 65 for the other two; infinity gives 1.
size_t ec_oct_check(point_conversion_form_t form, bool at_infinity, unsigned char* buf, size_t len,
                    size_t field_len, int function, bool* infinity) {
  *infinity = false;
  if (form != POINT_CONVERSION_COMPRESSED && form != POINT_CONVERSION_UNCOMPRESSED &&
      form != POINT_CONVERSION_HYBRID) {
    KV_EC_ERR(function, EC_R_INVALID_FORM);
    return 0;
  }
  // Infinity is finished here, its octet already written when buf is given; *infinity tells the
  // caller to stop before ec_oct_write.
  if (at_infinity) {
    if (buf != nullptr) {
      if (len < 1) {
        KV_EC_ERR(function, EC_R_BUFFER_TOO_SMALL);
        return 0;
      }
      buf[0] = 0;
    }
    *infinity = true;
    return 1;
  }
  const size_t ret = form == POINT_CONVERSION_COMPRESSED ? 1 + field_len : 1 + 2 * field_len;
  if (buf != nullptr && len < ret) {
    KV_EC_ERR(function, EC_R_BUFFER_TOO_SMALL);
    return 0;
  }
  return ret;
}

// buf must hold the length ec_oct_check returned. y is not read for the compressed form.
void ec_oct_write(unsigned char* buf, point_conversion_form_t form, int y_bit, const BIGNUM* x,
                  const BIGNUM* y, size_t field_len) {
  buf[0] = static_cast<unsigned char>(form);
  if (form != POINT_CONVERSION_UNCOMPRESSED && y_bit != 0) buf[0] = static_cast<unsigned char>(form + 1);
  const auto put = [&](const BIGNUM* v, size_t at) {
    const size_t n = static_cast<size_t>(BN_num_bytes(v));
    // The subtraction is unsigned, so v must fit in field_len bytes. A 31-byte x in a 32-byte
    // field gets one zero at buf[1] and starts at buf[2].
    std::memset(buf + at, 0, field_len - n);
    BN_bn2bin(v, buf + at + field_len - n);
  };
  put(x, 1);
  if (form != POINT_CONVERSION_COMPRESSED) put(y, 1 + field_len);
}

// Returns -1 on error, 0 for infinity and 1 when coordinates follow.
int ec_oct_read_header(const unsigned char* buf, size_t len, size_t field_len, int function, int* form,
                       int* y_bit) {
  if (len == 0) {
    KV_EC_ERR(function, EC_R_BUFFER_TOO_SMALL);
    return -1;
  }
  *form = buf[0] & ~1;
  *y_bit = buf[0] & 1;
  // The low bit carries y only in compressed and hybrid forms, so 01 and 05 are rejected.
  if ((*form != 0 && *form != POINT_CONVERSION_COMPRESSED && *form != POINT_CONVERSION_UNCOMPRESSED &&
       *form != POINT_CONVERSION_HYBRID) ||
      ((*form == 0 || *form == POINT_CONVERSION_UNCOMPRESSED) && *y_bit != 0)) {
    KV_EC_ERR(function, EC_R_INVALID_ENCODING);
    return -1;
  }
  const size_t expected = *form == 0                             ? 1
                          : *form == POINT_CONVERSION_COMPRESSED ? 1 + field_len
                                                                 : 1 + 2 * field_len;
  if (len != expected) {
    KV_EC_ERR(function, EC_R_INVALID_ENCODING);
    return -1;
  }
  return *form == 0 ? 0 : 1;
}
