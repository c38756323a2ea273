// Shared pieces of the time types: calendar arithmetic in UTC and the text parser.
#pragma once

#include "crypto/asn1/asn1.h"

struct CivilTime {
  int year;
  int month;  // 1 to 12
  int day;    // 1 to 31
  int hour;
  int minute;
  int second;
};

// Breaks a time value down in UTC, without the runtime (whose time type may be 32 bits
// wide). False for years outside 0 to 9999, which neither text form can hold.
[[nodiscard]] bool civil_from_time(ASN1_TIME_VALUE t, CivilTime* civil);

// Writes the UTCTime (two-digit year) or GeneralizedTime text of t into the record, made
// when null, with a fresh 20-octet buffer when the record's is shorter.
ASN1_STRING* set_time_text(ASN1_STRING* value, ASN1_TIME_VALUE t, int type, int function);

// The syntax check of both forms; the text is length octets, not terminated.
bool time_text_valid(const unsigned char* text, int length, int type);
