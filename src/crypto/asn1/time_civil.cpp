// Calendar arithmetic: days since 1970-01-01 to a proleptic Gregorian date.
#include "crypto/asn1/time_internal.h"

bool civil_from_time(ASN1_TIME_VALUE t, CivilTime* civil) {
  constexpr std::int64_t kSecondsPerDay = 86400;
  // Beyond these the year leaves 0 to 9999.
  constexpr std::int64_t kEarliest = -62167219200LL;  // 0000-01-01T00:00:00Z
  constexpr std::int64_t kLatest = 253402300799LL;    // 9999-12-31T23:59:59Z
  if (t < kEarliest || t > kLatest) return false;
  std::int64_t days = t / kSecondsPerDay;
  std::int64_t seconds = t % kSecondsPerDay;
  if (seconds < 0) {
    seconds += kSecondsPerDay;
    --days;
  }
  // Eras of 400 years (146097 days) starting on March 1st, so that the leap day ends a
  // year.
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  std::int64_t day_of_era = days - era * 146097;
  std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  std::int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  std::int64_t month_index = (5 * day_of_year + 2) / 153;  // 0 for March
  std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
  std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
  std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  civil->year = static_cast<int>(year);
  civil->month = static_cast<int>(month);
  civil->day = static_cast<int>(day);
  civil->hour = static_cast<int>(seconds / 3600);
  civil->minute = static_cast<int>(seconds / 60 % 60);
  civil->second = static_cast<int>(seconds % 60);
  return true;
}
