// UTCTime and GeneralizedTime: the syntax checks, setting from a time value, the
// conversion between the two, and the comparison used by certificate verification.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "crypto/asn1/asn1.h"
#include "platform/platform.h"
#include "support.h"

namespace {

using namespace asn1_testing;

struct CheckCase {
  int type;
  const char* text;
  bool valid;
};

constexpr int kUtc = ASN1_TAG_UTCTIME;
constexpr int kGen = ASN1_TAG_GENERALIZEDTIME;

// A UTCTime may leave out the seconds or the zone but not both: 0801011200Z and 080101120000 pass,
// 0801011200 does not. Zone offsets end at 12:59, so +1300 and +0160 fail. A GeneralizedTime may
// add a fraction, which needs at least one digit after the point.
const CheckCase kCheckCases[] = {
    {kUtc, "0801011200Z", true},         {kUtc, "080101120000Z", true},
    {kUtc, "080101120000", true},        {kUtc, "0801011200+0100", true},
    {kUtc, "080101120000-1259", true},   {kUtc, "991231235959Z", true},
    {kUtc, "000229000000Z", true},       {kUtc, "080132120000Z", false},  // day 32
    {kUtc, "081301120000Z", false},                                       // month 13
    {kUtc, "080001120000Z", false},                                       // month 0
    {kUtc, "080101240000Z", false},      {kUtc, "080101126000Z", false},
    {kUtc, "080101120060Z", false},      {kUtc, "0801011200", false},  // too short
    {kUtc, "08010112001", false},        {kUtc, "080101120000+1300", false},
    {kUtc, "080101120000+0160", false},  {kUtc, "080101120000+01", false},
    {kUtc, "080101120000ZZ", false},     {kUtc, "080101120000.5Z", false},
    {kUtc, "08O101120000Z", false},      {kGen, "20080101120000.123Z", true},
    {kGen, "20080101120000Z", true},     {kGen, "200801011200Z", true},
    {kGen, "20080101120000", true},      {kGen, "20080101120000.5", true},
    {kGen, "20080101120000+0130", true}, {kGen, "99991231235959Z", true},
    {kGen, "20080101120000.Z", false},   {kGen, "200801011200", false},
    {kGen, "20081301120000Z", false},    {kGen, "2008010112000Z", false},
    {kGen, "20080101120000z", false},    {kGen, "20080101120000+1200x", false},
};

// Runs each text through the general check, the check for its own type and the matching
// set_string, which must all agree.
TEST(Time, SyntaxChecks) {
  for (const CheckCase& c : kCheckCases) {
    SCOPED_TRACE(c.text);
    StringPtr t = make_string(c.type, c.text);
    EXPECT_EQ(ASN1_TIME_check(t.get()), c.valid ? 1 : 0);
    if (c.type == kUtc) {
      EXPECT_EQ(ASN1_UTCTIME_check(t.get()), c.valid ? 1 : 0);
      // Fails even for valid text, because the record's type is UTCTime.
      EXPECT_EQ(ASN1_GENERALIZEDTIME_check(t.get()), 0);
      // Starts out with another type, so the test can see that a successful set changes the type
      // as well as the text.
      StringPtr stored(ASN1_STRING_type_new(ASN1_TAG_OCTET_STRING));
      EXPECT_EQ(ASN1_UTCTIME_set_string(stored.get(), c.text), c.valid ? 1 : 0);
      if (c.valid) {
        EXPECT_EQ(stored->type, kUtc);
        EXPECT_EQ(text_of(stored.get()), c.text);
      }
    } else {
      EXPECT_EQ(ASN1_GENERALIZEDTIME_check(t.get()), c.valid ? 1 : 0);
      // With a null target there is nothing to store, and the result reports the syntax alone.
      EXPECT_EQ(ASN1_GENERALIZEDTIME_set_string(nullptr, c.text), c.valid ? 1 : 0);
    }
  }
  // The check reads the record's octets only, terminated or not.
  Bytes exact = from_hex("3038303130313132303030305A");  // 080101120000Z
  ExactCopy copy(exact);
  // The record borrows the copy's octets, so the copy has to outlive it. The cast is needed
  // because the data member is not const.
  ASN1_STRING view = {static_cast<int>(copy.size()), kUtc, const_cast<unsigned char*>(copy.data()), 0};
  EXPECT_EQ(ASN1_UTCTIME_check(&view), 1);
  // Dropping the Z leaves 080101120000, which is valid because the seconds are present.
  view.length = 12;
  EXPECT_EQ(ASN1_UTCTIME_check(&view), 1);
  // At 11 octets the seconds have one digit, so the check must fail even though the missing digit
  // still lies in memory just past the length.
  view.length = 11;
  EXPECT_EQ(ASN1_UTCTIME_check(&view), 0);
}

struct SetCase {
  std::int64_t t;
  const char* utc;
  const char* generalized;
  int chosen;  // the type ASN1_TIME_set picks
};

// The rows sit on both sides of the limits of two-digit years, 1950 to 2049. 2524607999 is the
// last second kept as UTCTime, and 2524608000 moves to GeneralizedTime. The utc column is filled
// in outside that range too, since ASN1_UTCTIME_set just drops the century.
const SetCase kSetCases[] = {
    {0, "700101000000Z", "19700101000000Z", kUtc},
    {-1, "691231235959Z", "19691231235959Z", kUtc},
    {951782400, "000229000000Z", "20000229000000Z", kUtc},
    {2147483648LL, "380119031408Z", "20380119031408Z", kUtc},
    {2524607999LL, "491231235959Z", "20491231235959Z", kUtc},
    {2524608000LL, "500101000000Z", "20500101000000Z", kGen},
    {-631152001LL, "491231235959Z", "19491231235959Z", kGen},
    {-631152000LL, "500101000000Z", "19500101000000Z", kUtc},
    {253402300799LL, "991231235959Z", "99991231235959Z", kGen},
    {-62167219200LL, "000101000000Z", "00000101000000Z", kGen},
};

TEST(Time, SetFromTimeValues) {
  for (const SetCase& c : kSetCases) {
    SCOPED_TRACE(c.t);
    StringPtr utc(ASN1_UTCTIME_set(nullptr, c.t));
    ASSERT_NE(utc, nullptr);
    EXPECT_EQ(utc->type, kUtc);
    EXPECT_EQ(text_of(utc.get()), c.utc);
    StringPtr generalized(ASN1_GENERALIZEDTIME_set(nullptr, c.t));
    ASSERT_NE(generalized, nullptr);
    EXPECT_EQ(text_of(generalized.get()), c.generalized);
    StringPtr chosen(ASN1_TIME_set(nullptr, c.t));
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(chosen->type, c.chosen);
    // Setting again reuses the record.
    ASN1_TIME* again = ASN1_TIME_set(chosen.get(), c.t);
    // The same pointer comes back, so chosen remains the one owner and the result must not be
    // freed separately.
    EXPECT_EQ(again, chosen.get());
  }
  // Empties the queue, so that the count below covers the two failing calls alone. Each is one
  // second outside the years 0000 to 9999.
  ERR_clear_queue();
  EXPECT_EQ(ASN1_TIME_set(nullptr, 253402300800LL), nullptr);
  EXPECT_EQ(ASN1_GENERALIZEDTIME_set(nullptr, -62167219201LL), nullptr);
  std::vector<QueuedError> errors = drain_errors();
  // Has to be an ASSERT, because the lines below index into the vector.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].function, ASN1_F_ASN1_TIME_SET);
  EXPECT_EQ(errors[0].reason, ASN1_R_ERROR_GETTING_TIME);
  EXPECT_EQ(errors[1].function, ASN1_F_ASN1_GENERALIZEDTIME_SET);
}

// A calendar of the simplest kind, a year at a time, against the library's arithmetic.
std::string naive_generalized(std::int64_t t) {
  // Rounds down for negative times too, where plain division would round toward zero. For t = -1
  // this gives -(86400 / 86400) = -1.
  std::int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
  // Rounding down keeps this within 0 to 86399: for t = -1 it is -1 + 86400 = 86399, or 23:59:59.
  std::int64_t seconds = t - days * 86400;
  int year = 1970;
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  // Steps back first and then adds the length of the year just entered. Day -1 becomes 1969 with
  // 364 days left, which is December 31.
  while (days < 0) {
    --year;
    days += leap(year) ? 366 : 365;
  }
  // The length is worked out anew for each year, so leap years are counted where they fall. Day
  // 365 becomes day 0 of 1971.
  while (days >= (leap(year) ? 366 : 365)) {
    days -= leap(year) ? 366 : 365;
    ++year;
  }
  // Built after the year is settled, because February depends on it.
  const int month_days[] = {31, leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Counts from 0. In a common year, day 59 loses 31 and then 28, leaving day 0 of month 2,
  // printed as March 1.
  int month = 0;
  while (days >= month_days[month]) days -= month_days[month++];
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02dZ", year, month + 1, static_cast<int>(days) + 1,
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60));
  return text;
}

TEST(Time, CalendarMatchesANaiveOneOnRandomTimes) {
  // A fixed seed makes a failing run repeatable; the message also prints the seed and the time.
  const unsigned seed = 20240611;
  std::mt19937_64 random(seed);
  // Both ends are included and are the first and last seconds that ASN1_GENERALIZEDTIME_set
  // accepts, so no draw may return null.
  std::uniform_int_distribution<std::int64_t> range(-62167219200LL, 253402300799LL);
  for (int i = 0; i < 2000; ++i) {
    std::int64_t t = range(random);
    StringPtr generalized(ASN1_GENERALIZEDTIME_set(nullptr, t));
    ASSERT_NE(generalized, nullptr);
    ASSERT_EQ(text_of(generalized.get()), naive_generalized(t)) << "seed " << seed << ", t = " << t;
  }
}

// The century comes from the two-digit year: 50 and above gets 19, below 50 gets 20. Nothing else
// is rewritten, so missing seconds stay missing and a fraction is kept. Bad syntax or a type that
// is not a time gives null.
TEST(Time, ToGeneralizedTime) {
  const struct {
    int type;
    const char* text;
    const char* expected;
  } cases[] = {
      {kUtc, "500101000000Z", "19500101000000Z"},
      {kUtc, "491231235959Z", "20491231235959Z"},
      {kUtc, "0801011200Z", "200801011200Z"},
      {kGen, "20080101120000.5Z", "20080101120000.5Z"},
      {kUtc, "0801321200Z", nullptr},
      {ASN1_TAG_OCTET_STRING, "080101120000Z", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    StringPtr t = make_string(c.type, c.text);
    StringPtr g(ASN1_TIME_to_generalizedtime(t.get(), nullptr));
    if (c.expected == nullptr) {
      EXPECT_EQ(g, nullptr);
      continue;
    }
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->type, kGen);
    EXPECT_EQ(text_of(g.get()), c.expected);
    // A plain pointer is passed so that the function can reuse the record while g goes on owning
    // it.
    ASN1_GENERALIZEDTIME* reused = g.get();
    EXPECT_EQ(ASN1_TIME_to_generalizedtime(t.get(), &reused), g.get());
  }
}

struct CompareCase {
  int type;
  const char* text;
  std::int64_t reference;
  int expected;  // sign
};

// 2008-01-01 12:00:00 UTC.
constexpr std::int64_t kNoon = 1199188800;

// Zones are subtracted before comparing: 12:30 at +0100 is 11:30 UTC, or kNoon - 1800. Against
// that same reference it is equal and gives -1; against kNoon - 1801 it is one second later and
// gives 1. Fractions are ignored, so 12:00:00.9 still counts as equal to noon.
const CompareCase kCompareCases[] = {
    {kUtc, "080101120000Z", kNoon, -1},  // equal counts as earlier
    {kUtc, "080101120001Z", kNoon, 1},
    {kUtc, "080101115959Z", kNoon, -1},
    {kUtc, "0801011200Z", kNoon, -1},
    {kUtc, "0801011201Z", kNoon, 1},
    {kGen, "20080101120000Z", kNoon, -1},
    {kGen, "20080101120000.9Z", kNoon, -1},
    {kGen, "20080101120001Z", kNoon, 1},
    // 491231235959Z is in 2049, later than any time of 1999.
    {kUtc, "491231235959Z", 946684799, 1},
    {kUtc, "500101000000Z", 946684799, -1},
    // 12:30 at UTC+01:00 is 11:30 UTC; 12:30 at UTC-01:00 is 13:30 UTC.
    {kUtc, "0801011230+0100", kNoon, -1},
    {kUtc, "0801011230-0100", kNoon, 1},
    {kUtc, "080101113000-0100", kNoon, 1},
    {kUtc, "080101123000+0100", kNoon - 1800, -1},
    {kUtc, "080101123000+0100", kNoon - 1801, 1},
    {kGen, "20080101130000+0100", kNoon, -1},
    {kGen, "20080101130001+0100", kNoon, 1},
    // Unreadable: 0.
    {kUtc, "080101120000", kNoon, 0},
    {kUtc, "0801011200", kNoon, 0},
    {kUtc, "080101120000Z0000", kNoon, -1},  // what follows the zone is not read
    {kUtc, "08010112000000000Z", kNoon, 0},
    {kUtc, "080101120", kNoon, 0},
    {kUtc, "08010112000+01", kNoon, 0},
    {kGen, "200801011200", kNoon, 0},
    {ASN1_TAG_OCTET_STRING, "080101120000Z", kNoon, 0},
};

TEST(Time, ComparisonWithAReference) {
  for (const CompareCase& c : kCompareCases) {
    SCOPED_TRACE(c.text);
    // Exactly sized, so that a read past the text is caught.
    ExactCopy copy(Bytes(c.text, c.text + std::strlen(c.text)));
    // The length leaves out any terminator, and the copy must live until the comparison is done.
    ASN1_STRING t = {static_cast<int>(copy.size()), c.type, const_cast<unsigned char*>(copy.data()), 0};
    int result = X509_time_compare(&t, &c.reference);
    // Reduces the result to -1, 0 or 1, as only the sign matters. Equality is reported as -1,
    // which leaves 0 free to mean unreadable.
    EXPECT_EQ((result > 0) - (result < 0), c.expected);
  }
}

// Covers a fixed reference first, then the system clock.
TEST(Time, ShiftAndNow) {
  std::int64_t reference = kNoon;
  StringPtr utc(ASN1_STRING_type_new(kUtc));
  // A record that already has a time type keeps it, so this one is written with a two-digit year
  // and the next with four digits.
  ASSERT_EQ(X509_time_shift(utc.get(), 86400, &reference), utc.get());
  EXPECT_EQ(text_of(utc.get()), "080102120000Z");
  StringPtr generalized(ASN1_STRING_type_new(kGen));
  ASSERT_EQ(X509_time_shift(generalized.get(), -60, &reference), generalized.get());
  EXPECT_EQ(text_of(generalized.get()), "20080101115900Z");
  // With no record given, a new one is returned and its type follows from the time, here UTCTime.
  StringPtr chosen(X509_time_shift(nullptr, 0, &reference));
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(chosen->type, kUtc);

  std::int64_t before = platform::current_time();
  // Some time after this code was written, and before the two-digit years run out.
  EXPECT_GT(before, 1704067200);
  EXPECT_LT(before, 2524608000LL);
  // A null reference stands for the current time, both here and in the comparisons below.
  StringPtr now(X509_time_shift(nullptr, 0, nullptr));
  ASSERT_NE(now, nullptr);
  // An hour either way leaves ample room for the clock to advance between the calls.
  StringPtr hour_ago(X509_time_shift(nullptr, -3600, nullptr));
  StringPtr hour_ahead(X509_time_shift(nullptr, 3600, nullptr));
  EXPECT_LT(X509_time_compare(hour_ago.get(), nullptr), 0);
  EXPECT_GT(X509_time_compare(hour_ahead.get(), nullptr), 0);
  EXPECT_GE(platform::current_time(), before);
}

}  // namespace
