// Text in one of four character forms into the narrowest string type a mask allows.
#include <climits>
#include <cstring>

#include "crypto/asn1/asn1.h"
#include "crypto/bio/bio.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"

namespace {

// Converts text in ASCII, BMP, Universal or UTF-8 form into an ASN.1 string, taking the first type
// in a fixed order of preference that the mask allows and the characters fit. One decoder,
// each_character, serves every pass: counting UTF-8 characters, striking unfit types from the
// mask, measuring the output and writing it. The counting step must come first, because the later
// passes ignore the decoder's result and rely on the form, length and encoding having been
// checked. With a null dest the work ends once the type is known.
int octets_per_character(int form) {
  switch (form) {
    case MB_FORM_ASCII:
      return 1;
    case MB_FORM_BMP:
      return 2;
    case MB_FORM_UNIVERSAL:
      return 4;
    default:
      return 0;
  }
}

// Calls visit(value) for each character of well-formed text; stops at the first false.
template <typename Visit>
bool each_character(const unsigned char* text, int len, int form, Visit visit) {
  if (form == MB_FORM_UTF8) {
    while (len > 0) {
      unsigned long value = 0;
      int used = UTF8_getc(text, len, &value);
      if (used < 0) return false;
      if (!visit(value)) return false;
      text += used;
      len -= used;
    }
    return true;
  }
  int width = octets_per_character(form);
  // Characters are big-endian, so the octets 20 AC in BMP form give 0x20AC. The caller must
  // already have refused partial characters, which this loop would skip, and unknown forms, whose
  // width of 0 would never advance it.
  for (int at = 0; at + width <= len; at += width) {
    unsigned long value = 0;
    for (int i = 0; i < width; ++i) value = (value << 8) | text[at + i];
    if (!visit(value)) return false;
  }
  return true;
}

bool printable(unsigned long c) {
  if (c >= 'a' && c <= 'z') return true;
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= '0' && c <= '9') return true;
  // strchr also matches the terminating zero, so c must be tested against 0 as well.
  return c == ' ' || (c < 0x80 && std::strchr("'()+,-./:=?", static_cast<int>(c)) != nullptr && c != 0);
}

void limit_error(int reason, const char* label, long limit) {
  KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_MBSTRING_NCOPY, reason);
  char number[32];
  BIO_format_to_buffer(number, sizeof number, "%ld", limit);
  ERR_attach_strings(2, label, number);
}

}  // namespace

int ASN1_mbstring_ncopy(ASN1_STRING** dest, const unsigned char* text, int len, int form, unsigned long mask,
                        long minimum, long maximum) {
  if (text == nullptr) len = 0;
  // A negative length asks for strlen, which stops at the first zero octet and so suits only text
  // that contains none.
  if (len < 0) {
    std::size_t n = std::strlen(reinterpret_cast<const char*>(text));
    if (n >= INT_MAX) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_MBSTRING_NCOPY, ERR_R_MALLOC_FAILURE);
      return -1;
    }
    len = static_cast<int>(n);
  }
  if (mask == 0) mask = ASN1_MASK_DIRECTORYSTRING;

  long characters = 0;
  switch (form) {
    case MB_FORM_UTF8:
      if (!each_character(text, len, form, [&](unsigned long) {
            ++characters;
            return true;
          })) {
        KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_MBSTRING_NCOPY, ASN1_R_INVALID_UTF8STRING);
        return -1;
      }
      break;
    case MB_FORM_BMP:
      if ((len & 1) != 0) {
        KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_MBSTRING_NCOPY, ASN1_R_INVALID_BMPSTRING_LENGTH);
        return -1;
      }
      characters = len / 2;
      break;
    case MB_FORM_UNIVERSAL:
      if ((len & 3) != 0) {
        KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_MBSTRING_NCOPY, ASN1_R_INVALID_UNIVERSALSTRING_LENGTH);
        return -1;
      }
      characters = len / 4;
      break;
    case MB_FORM_ASCII:
      characters = len;
      break;
    default:
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_MBSTRING_NCOPY, ASN1_R_UNKNOWN_FORMAT);
      return -1;
  }
  // Limits count characters, not octets: 6 octets of BMP text count as 3. A limit of 0 or less is
  // not checked, which is how -1 in the string table comes to mean no limit.
  if (minimum > 0 && characters < minimum) {
    limit_error(ASN1_R_STRING_TOO_SHORT, "minsize=", minimum);
    return -1;
  }
  if (maximum > 0 && characters > maximum) {
    limit_error(ASN1_R_STRING_TOO_LONG, "maxsize=", maximum);
    return -1;
  }

  unsigned long widest = 0;
  // Each character strikes out the types that cannot hold it: 0xE9 removes PrintableString and
  // IA5String but leaves T61String. If the walk stops early, widest may be incomplete, but the
  // empty mask is then refused anyway.
  each_character(text, len, form, [&](unsigned long c) {
    if (c > widest) widest = c;
    if ((mask & ASN1_MASK_PRINTABLESTRING) != 0 && !printable(c)) mask &= ~ASN1_MASK_PRINTABLESTRING;
    if ((mask & ASN1_MASK_IA5STRING) != 0 && c >= 0x80) mask &= ~ASN1_MASK_IA5STRING;
    if ((mask & ASN1_MASK_T61STRING) != 0 && c >= 0x100) mask &= ~ASN1_MASK_T61STRING;
    if ((mask & ASN1_MASK_BMPSTRING) != 0 && c > 0xFFFF) mask &= ~ASN1_MASK_BMPSTRING;
    return mask != 0;
  });
  if (mask == 0) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_MBSTRING_NCOPY, ASN1_R_ILLEGAL_CHARACTERS);
    return -1;
  }

  int type;
  int out_form;
  // The order of these tests is the order of preference; the last branch is reached when none of
  // the five earlier types is left.
  if ((mask & ASN1_MASK_PRINTABLESTRING) != 0) {
    type = ASN1_TAG_PRINTABLESTRING;
    out_form = MB_FORM_ASCII;
  } else if ((mask & ASN1_MASK_IA5STRING) != 0) {
    type = ASN1_TAG_IA5STRING;
    out_form = MB_FORM_ASCII;
  } else if ((mask & ASN1_MASK_T61STRING) != 0) {
    type = ASN1_TAG_T61STRING;
    out_form = MB_FORM_ASCII;
  } else if ((mask & ASN1_MASK_BMPSTRING) != 0) {
    type = ASN1_TAG_BMPSTRING;
    out_form = MB_FORM_BMP;
  } else if ((mask & ASN1_MASK_UNIVERSALSTRING) != 0) {
    type = ASN1_TAG_UNIVERSALSTRING;
    out_form = MB_FORM_UNIVERSAL;
  } else {
    type = ASN1_TAG_UTF8STRING;
    out_form = MB_FORM_UTF8;
  }
  // UTF-8 carries 31 bits; a wider UniversalString character has no form there.
  if (out_form == MB_FORM_UTF8 && widest > 0x7FFFFFFFUL) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_MBSTRING_NCOPY, ASN1_R_ILLEGAL_CHARACTERS);
    return -1;
  }
  if (dest == nullptr) return type;

  ASN1_STRING* result = *dest;
  bool made = false;
  if (result == nullptr) {
    result = ASN1_STRING_type_new(type);
    if (result == nullptr) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_MBSTRING_NCOPY, ERR_R_MALLOC_FAILURE);
      return -1;
    }
    made = true;
  }
  // Only a record made here is freed on failure; one supplied through dest stays with the caller.
  auto fail = [&](int reason) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_MBSTRING_NCOPY, reason);
    if (made) ASN1_STRING_free(result);
    return -1;
  };

  if (out_form == form) {
    if (ASN1_STRING_set(result, text, len) == 0) return fail(ERR_R_MALLOC_FAILURE);
    result->type = type;
    *dest = result;
    return type;
  }

  // Measured before allocating, in a type wider than int: 3 ASCII characters become 12 octets as a
  // UniversalString. A width of 0 marks UTF-8 output, where the length varies by character.
  // Staying below INT_MAX leaves room for the zero octet in size + 1.
  long long out_length = 0;
  each_character(text, len, form, [&](unsigned long c) {
    int width = octets_per_character(out_form);
    if (width == 0) width = UTF8_putc(nullptr, 0, c);
    out_length += width;
    return out_length < INT_MAX;
  });
  if (out_length >= INT_MAX) return fail(ERR_R_MALLOC_FAILURE);
  int size = static_cast<int>(out_length);
  unsigned char* buffer = static_cast<unsigned char*>(KV_ALLOC(size + 1));
  if (buffer == nullptr) return fail(ERR_R_MALLOC_FAILURE);
  unsigned char* p = buffer;
  each_character(text, len, form, [&](unsigned long c) {
    switch (out_form) {
      case MB_FORM_ASCII:
        *p++ = static_cast<unsigned char>(c);
        break;
      case MB_FORM_BMP:
        *p++ = static_cast<unsigned char>(c >> 8);
        *p++ = static_cast<unsigned char>(c);
        break;
      case MB_FORM_UNIVERSAL:
        *p++ = static_cast<unsigned char>(c >> 24);
        *p++ = static_cast<unsigned char>(c >> 16);
        *p++ = static_cast<unsigned char>(c >> 8);
        *p++ = static_cast<unsigned char>(c);
        break;
      default:
        p += UTF8_putc(p, static_cast<int>(buffer + size - p), c);
        break;
    }
    return true;
  });
  *p = 0;
  // The old contents go only after the new ones are complete, so an earlier failure leaves the
  // caller's string intact.
  CRYPTO_free(result->data);
  result->data = buffer;
  result->length = size;
  result->type = type;
  *dest = result;
  return type;
}

int ASN1_mbstring_copy(ASN1_STRING** dest, const unsigned char* text, int len, int form, unsigned long mask) {
  return ASN1_mbstring_ncopy(dest, text, len, form, mask, 0, 0);
}
