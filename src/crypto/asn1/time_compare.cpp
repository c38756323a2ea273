// Comparison of a certificate's time with a reference time, in the record's own text form.
#include <cstring>

#include "crypto/asn1/time_internal.h"
#include "crypto/crypto.h"
#include "platform/platform.h"

namespace {

ASN1_TIME_VALUE reference_or_now(const ASN1_TIME_VALUE* reference) {
  return reference != nullptr ? *reference : platform::current_time();
}

}  // namespace

ASN1_TIME* X509_time_shift(ASN1_TIME* value, long seconds, const ASN1_TIME_VALUE* reference) {
  ASN1_TIME_VALUE t = reference_or_now(reference) + seconds;
  if (value != nullptr && value->type == ASN1_TAG_UTCTIME) return ASN1_UTCTIME_set(value, t);
  if (value != nullptr && value->type == ASN1_TAG_GENERALIZEDTIME) return ASN1_GENERALIZEDTIME_set(value, t);
  return ASN1_TIME_set(value, t);
}

int X509_time_compare(const ASN1_TIME* value, const ASN1_TIME_VALUE* reference) {
  if (value == nullptr || value->data == nullptr) return 0;
  const unsigned char* text = value->data;
  int length = value->length;
  int head;
  if (value->type == ASN1_TAG_UTCTIME) {
    if (length < 11 || length > 17) return 0;
    head = 10;
  } else if (value->type == ASN1_TAG_GENERALIZEDTIME) {
    if (length < 13) return 0;
    head = 12;
  } else {
    return 0;
  }
  // A: the record's text down to the minute, seconds (00 when absent), then 'Z'.
  char a[24];
  std::memcpy(a, text, static_cast<std::size_t>(head));
  int at = head;
  int n = head;
  if (at < length && (text[at] == 'Z' || text[at] == '+' || text[at] == '-')) {
    a[n++] = '0';
    a[n++] = '0';
  } else {
    if (length - at < 2) return 0;
    a[n++] = static_cast<char>(text[at]);
    a[n++] = static_cast<char>(text[at + 1]);
    at += 2;
    if (at < length && text[at] == '.') {
      ++at;
      while (at < length && text[at] >= '0' && text[at] <= '9') ++at;
    }
  }
  a[n++] = 'Z';
  a[n] = '\0';

  long offset_minutes;
  if (at < length && text[at] == 'Z') {
    offset_minutes = 0;
  } else if (at < length && (text[at] == '+' || text[at] == '-')) {
    if (length - at < 5) return 0;
    offset_minutes = ((text[at + 1] - '0') * 10 + (text[at + 2] - '0')) * 60 + (text[at + 3] - '0') * 10 +
                     (text[at + 4] - '0');
    if (text[at] == '-') offset_minutes = -offset_minutes;
  } else {
    return 0;
  }

  // B: the reference written in the record's own zone, so that the two texts compare as
  // times. A local time of +hhmm runs ahead of UTC by that offset.
  unsigned char buffer[24];
  ASN1_STRING b_record = {static_cast<int>(sizeof buffer), value->type, buffer, 0};
  ASN1_TIME_VALUE base = reference_or_now(reference);
  if (X509_time_shift(&b_record, offset_minutes * 60, &base) == nullptr) return 0;
  // The record's 24 octets are more than either form needs, so the text stays in place.
  KV_ASSERT(b_record.data == buffer);
  const char* b = reinterpret_cast<const char*>(buffer);

  if (value->type == ASN1_TAG_UTCTIME) {
    int year_a = (a[0] - '0') * 10 + (a[1] - '0');
    int year_b = (b[0] - '0') * 10 + (b[1] - '0');
    if (year_a < 50) year_a += 100;
    if (year_b < 50) year_b += 100;
    if (year_a < year_b) return -1;
    if (year_a > year_b) return 1;
  }
  int result = std::strcmp(a, b);
  return result == 0 ? -1 : (result < 0 ? -1 : 1);
}
