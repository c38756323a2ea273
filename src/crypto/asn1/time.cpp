// UTCTime, GeneralizedTime and the time that is either.
#include <climits>
#include <cstring>

#include "crypto/asn1/time_internal.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"

namespace {

// Checks, stores and converts the two textual time types, both held in a string record whose type
// field says which format the text follows. Text from a caller is validated before the record is
// touched, and a null record turns the set_string functions into a pure check. Times given as
// numbers go through set_time_text, with ASN1_TIME_set choosing the format by year. Conversion to
// GeneralizedTime validates its source first and then only has to add the century.
int set_checked_string(ASN1_STRING* value, const char* text, int type) {
  if (text == nullptr) return 0;
  std::size_t n = std::strlen(text);
  if (n >= INT_MAX) return 0;
  int length = static_cast<int>(n);
  if (!time_text_valid(reinterpret_cast<const unsigned char*>(text), length, type)) return 0;
  if (value == nullptr) return 1;
  if (ASN1_STRING_set(value, text, length) == 0) return 0;
  value->type = type;
  return 1;
}

}  // namespace

int ASN1_UTCTIME_check(const ASN1_UTCTIME* value) {
  if (value == nullptr || value->type != ASN1_TAG_UTCTIME) return 0;
  return time_text_valid(value->data, value->length, ASN1_TAG_UTCTIME) ? 1 : 0;
}

int ASN1_GENERALIZEDTIME_check(const ASN1_GENERALIZEDTIME* value) {
  if (value == nullptr || value->type != ASN1_TAG_GENERALIZEDTIME) return 0;
  return time_text_valid(value->data, value->length, ASN1_TAG_GENERALIZEDTIME) ? 1 : 0;
}

int ASN1_TIME_check(const ASN1_TIME* value) {
  if (value == nullptr) return 0;
  if (value->type == ASN1_TAG_UTCTIME) return ASN1_UTCTIME_check(value);
  if (value->type == ASN1_TAG_GENERALIZEDTIME) return ASN1_GENERALIZEDTIME_check(value);
  return 0;
}

ASN1_UTCTIME* ASN1_UTCTIME_set(ASN1_UTCTIME* value, ASN1_TIME_VALUE t) {
  return set_time_text(value, t, ASN1_TAG_UTCTIME, ASN1_F_ASN1_UTCTIME_SET);
}

ASN1_GENERALIZEDTIME* ASN1_GENERALIZEDTIME_set(ASN1_GENERALIZEDTIME* value, ASN1_TIME_VALUE t) {
  return set_time_text(value, t, ASN1_TAG_GENERALIZEDTIME, ASN1_F_ASN1_GENERALIZEDTIME_SET);
}

ASN1_TIME* ASN1_TIME_set(ASN1_TIME* value, ASN1_TIME_VALUE t) {
  CivilTime civil;
  if (!civil_from_time(t, &civil)) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_TIME_SET, ASN1_R_ERROR_GETTING_TIME);
    return nullptr;
  }
  // The two-digit year of a UTCTime covers just 1950 to 2049: 2049 is written as 49, while 2050
  // needs GeneralizedTime. The civil date serves only this choice; the setters start again from t.
  if (civil.year >= 1950 && civil.year < 2050) return ASN1_UTCTIME_set(value, t);
  return ASN1_GENERALIZEDTIME_set(value, t);
}

int ASN1_UTCTIME_set_string(ASN1_UTCTIME* value, const char* text) {
  return set_checked_string(value, text, ASN1_TAG_UTCTIME);
}

int ASN1_GENERALIZEDTIME_set_string(ASN1_GENERALIZEDTIME* value, const char* text) {
  return set_checked_string(value, text, ASN1_TAG_GENERALIZEDTIME);
}

ASN1_GENERALIZEDTIME* ASN1_TIME_to_generalizedtime(const ASN1_TIME* value, ASN1_GENERALIZEDTIME** dest) {
  // This also refuses null and other types, so the type below is one of the two.
  if (ASN1_TIME_check(value) == 0) return nullptr;
  ASN1_GENERALIZEDTIME* result = dest != nullptr ? *dest : nullptr;
  bool made = false;
  // A record made here belongs to the caller on success, whether or not dest was given.
  if (result == nullptr) {
    result = ASN1_STRING_type_new(ASN1_TAG_GENERALIZEDTIME);
    if (result == nullptr) return nullptr;
    made = true;
  }
  int ok;
  if (value->type == ASN1_TAG_GENERALIZEDTIME) {
    ok = ASN1_STRING_set(result, value->data, value->length);
  } else {
    // A two-digit year of 50 or more belongs to the 1900s (RFC 5280, 4.1.2.5.1).
    const char* century = value->data[0] > '4' ? "19" : "20";
    // Null data only sizes the buffer; the century and the old text are then copied in, turning
    // 490101000000Z into 20490101000000Z, 13 octets into 15.
    ok = ASN1_STRING_set(result, nullptr, value->length + 2);
    if (ok != 0) {
      std::memcpy(result->data, century, 2);
      std::memcpy(result->data + 2, value->data, static_cast<std::size_t>(value->length));
      result->data[value->length + 2] = 0;
    }
  }
  if (ok == 0) {
    if (made) ASN1_STRING_free(result);
    return nullptr;
  }
  // Set only after success, since a reused record may have held another type.
  result->type = ASN1_TAG_GENERALIZEDTIME;
  if (dest != nullptr) *dest = result;
  return result;
}
