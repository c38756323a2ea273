// The text forms of UTCTime (YYMMDDhhmm[ss]) and GeneralizedTime (CCYYMMDDhhmm[ss][.f]),
// each with 'Z', a +hhmm or -hhmm offset, or no zone after it.

#include "crypto/asn1/time_internal.h"
#include "crypto/bio/bio.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"

namespace {

struct Field {
  int minimum;
  int maximum;
};

// The first pair is the two-digit year; GeneralizedTime puts a century pair in front of it.
// Seconds stay last in both tables, because check lets only the last entry be absent.
constexpr Field kUtcFields[] = {{0, 99}, {1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 59}};
constexpr Field kGeneralizedFields[] = {{0, 99}, {0, 99}, {1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 59}};
constexpr Field kOffsetFields[] = {{0, 12}, {0, 59}};

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Reads two digits within range at text[*at].
bool two_digits(const unsigned char* text, int length, int* at, Field field) {
  if (length - *at < 2 || !is_digit(text[*at]) || !is_digit(text[*at + 1])) return false;
  int value = (text[*at] - '0') * 10 + (text[*at + 1] - '0');
  if (value < field.minimum || value > field.maximum) return false;
  *at += 2;
  return true;
}

bool zone_marker(unsigned char c) { return c == 'Z' || c == '+' || c == '-'; }

// Moves one cursor over the digit pairs, an optional fraction and an optional zone, and succeeds
// only if it ends exactly at length. For 9901312359Z five pairs pass, Z stands where the seconds
// would be, and at ends at 11.
bool check(const unsigned char* text, int length, const Field* fields, int count, bool fraction) {
  int at = 0;
  for (int i = 0; i < count; ++i) {
    // The seconds may give way to the zone.
    if (i == count - 1 && at < length && zone_marker(text[at])) break;
    if (!two_digits(text, length, &at, fields[i])) return false;
  }
  // A fraction needs seconds before it: straight after the minutes a '.' is no zone marker, so the
  // loop has already refused it.
  if (fraction && at < length && text[at] == '.') {
    ++at;
    int start = at;
    while (at < length && is_digit(text[at])) ++at;
    if (at == start) return false;
  }
  if (at == length) return true;
  if (text[at] == 'Z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    ++at;
    for (const Field& field : kOffsetFields) {
      if (!two_digits(text, length, &at, field)) return false;
    }
  } else {
    return false;
  }
  return at == length;
}

}  // namespace

bool time_text_valid(const unsigned char* text, int length, int type) {
  if (text == nullptr) return false;
  // Ten digits up to the minutes and one more octet make 11; the century pair raises that to 13
  // below.
  if (type == ASN1_TAG_UTCTIME) return length >= 11 && check(text, length, kUtcFields, 6, false);
  if (type == ASN1_TAG_GENERALIZEDTIME)
    return length >= 13 && check(text, length, kGeneralizedFields, 7, true);
  return false;
}

// A record passed in is unchanged whenever null is returned: the time is broken down first, and
// the old buffer goes only once the new one is in hand.
ASN1_STRING* set_time_text(ASN1_STRING* value, ASN1_TIME_VALUE t, int type, int function) {
  CivilTime civil;
  if (!civil_from_time(t, &civil)) {
    KV_ERR(ERR_LIB_ASN1, function, ASN1_R_ERROR_GETTING_TIME);
    return nullptr;
  }
  // The longer text, CCYYMMDDhhmmssZ, takes 15 characters and a terminator.
  constexpr int kBufferSize = 20;
  ASN1_STRING* result = value;
  if (result == nullptr) {
    result = ASN1_STRING_type_new(type);
    if (result == nullptr) {
      KV_ERR(ERR_LIB_ASN1, function, ERR_R_MALLOC_FAILURE);
      return nullptr;
    }
  }
  // The length serves as the measure of capacity, so a record holding a 13-character UTCTime gets
  // a new buffer even if its present one has 20 octets.
  if (result->data == nullptr || result->length < kBufferSize) {
    unsigned char* buffer = static_cast<unsigned char*>(KV_ALLOC(kBufferSize));
    if (buffer == nullptr) {
      KV_ERR(ERR_LIB_ASN1, function, ERR_R_MALLOC_FAILURE);
      // Only a record made here is released; the caller keeps its own.
      if (result != value) ASN1_STRING_free(result);
      return nullptr;
    }
    CRYPTO_free(result->data);
    result->data = buffer;
  }
  char* out = reinterpret_cast<char*>(result->data);
  int n;
  if (type == ASN1_TAG_UTCTIME) {
    n = BIO_format_to_buffer(out, kBufferSize, "%02d%02d%02d%02d%02d%02dZ", civil.year % 100, civil.month,
                             civil.day, civil.hour, civil.minute, civil.second);
  } else {
    n = BIO_format_to_buffer(out, kBufferSize, "%04d%02d%02d%02d%02d%02dZ", civil.year, civil.month,
                             civil.day, civil.hour, civil.minute, civil.second);
  }
  result->length = n;
  result->type = type;
  return result;
}
