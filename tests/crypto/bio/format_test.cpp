/*
 * Tests the printf-style formatter at three levels: the engine's conversions, its output into
 * fixed buffers, and its output to a channel. Conversions shared with C are compared with
 * snprintf, while the engine's own rules have literal expectations. The fixed-buffer tests
 * surround the output with guard bytes to catch writes past the given size. The channel tests use
 * a Recorder that keeps each write, so they can check the number of writes as well as the text.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "crypto/bio/bio.h"
#include "crypto/crypto.h"
#include "support.h"

// The tables hand formats over as data, and some of them use the engine's own conversions
// ("%q", "%w", exponent forms that print nothing) that the printf checker rejects.
#pragma GCC diagnostic ignored "-Wformat-nonliteral"

namespace {

using bio_testing::BioPtr;
using bio_testing::Recorder;
using bio_testing::recorder_bio;

// Runs the engine with a buffer large enough for the tables here. The result is built from the
// returned count rather than by looking for the terminator, so a wrong count shows up as a wrong
// text. A negative count fails the test and yields "<cut>", never a string with a huge length.
std::string formatted(const char* spec, ...) {
  char buffer[4096];
  std::va_list args;
  va_start(args, spec);
  int n = BIO_vformat_to_buffer(buffer, sizeof buffer, spec, args);
  va_end(args);
  EXPECT_GE(n, 0) << spec;
  return n < 0 ? std::string("<cut>") : std::string(buffer, static_cast<std::size_t>(n));
}

// Past the compiler's printf checks, for widths it would refuse.
int unchecked_to_buffer(char* buffer, std::size_t size, const char* spec, ...) {
  std::va_list args;
  va_start(args, spec);
  int n = BIO_vformat_to_buffer(buffer, size, spec, args);
  va_end(args);
  return n;
}

// ---------------------------------------------------------------------------------------
// Conversions that the engine and the C library define alike

using Value = std::variant<int, unsigned, long, unsigned long, long long, unsigned long long, double,
                           const char*, void*>;

// The type held in the value must be the one its format reads, because it travels through a
// variable argument list that converts nothing: "%lu" needs an unsigned long, hence the UL
// suffixes in the table.
struct OracleCase {
  const char* format;
  Value value;
};

// The "h" rows pass values too wide for a short and expect them narrowed: 70000 becomes 70000 -
// 65536 = 4464, -1 as unsigned becomes 65535, and 0x12345 prints as 2345. The minimum values are
// there because their magnitude does not fit the signed type. The value beside "100%%" is passed
// but not read.
const OracleCase kOracleCases[] = {
    {"%d", 0},
    {"%d", 42},
    {"%i", -42},
    {"%d", INT_MAX},
    {"%d", INT_MIN},
    {"[%5d]", 42},
    {"[%-5d]", -42},
    {"[%+d]", 7},
    {"[%+d]", -7},
    {"[% d]", 7},
    {"[%05d]", -42},
    {"[%+06d]", 42},
    {"[%.3d]", 7},
    {"[%8.3d]", -7},
    {"[%-8.3d]", 7},
    {"[%.2d]", 12345},
    {"%u", 0u},
    {"%u", 4294967295u},
    {"[%10u]", 123u},
    {"%o", 8u},
    {"%#o", 8u},
    {"%x", 255u},
    {"%#x", 255u},
    {"%X", 255u},
    {"%08X", 0xABCu},
    {"[%#10x]", 255u},
    {"[%#010x]", 255u},
    {"[%-#10x]", 255u},
    {"%hd", 70000},
    {"%hu", -1},
    {"%hx", 0x12345},
    {"%ld", LONG_MIN},
    {"%ld", LONG_MAX},
    {"%lu", ULONG_MAX},
    {"%lu", 4294967295UL},
    {"%08lX", 0x0F067064UL},
    {"%lo", ULONG_MAX},
    {"%lld", LLONG_MIN},
    {"%llu", ULLONG_MAX},
    {"%llx", 0x0123456789ABCDEFULL},
    {"%#llo", ULLONG_MAX},
    {"%c", 'A'},
    {"%s", "text"},
    {"%s", ""},
    {"[%5s]", "ab"},
    {"[%-5s|]", "ab"},
    {"[%.2s]", "abc"},
    {"[%.5s]", "abc"},
    {"[%.0s]", "abc"},
    {"[%2s]", "abcdef"},
    {"%f", 0.0},
    {"%f", 1.0},
    {"%f", -1.5},
    {"%.2f", 2.5},
    {"%.3f", 3.14159},
    {"%.9f", 0.123456789},
    {"%f", 1e20},
    {"%f", 123456789012345678.0},
    {"%.0f", 1e300},
    {"%f", DBL_MAX},
    {"%f", -0.0000001},
    {"[%10.3f]", 3.14159},
    {"[%-10.3f]", 3.14159},
    {"[%010.3f]", -3.14159},
    {"[%+.1f]", 2.0},
    {"[% .1f]", 2.0},
    {"100%%", 0},
};

TEST(FormatEngine, AgreesWithTheCLibraryWhereBothDefineTheConversion) {
  for (const OracleCase& c : kOracleCases) {
    // The visit gives each value back its static type, so that both variadic calls receive exactly
    // the argument the format names.
    std::visit(
        [&](auto value) {
          // The longest row is DBL_MAX with "%f": 309 digits, a point and six decimals, well
          // within this size.
          char expected[1024];
          int n = std::snprintf(expected, sizeof expected, c.format, value);
          // This leaves only the lambda, so the loop goes on with the next row.
          ASSERT_GE(n, 0);
          EXPECT_EQ(formatted(c.format, value), std::string(expected)) << c.format;
        },
        c.value);
  }
}

TEST(FormatEngine, StarTakesWidthAndPrecisionFromArguments) {
  char expected[64];
  // Each star takes an int ahead of the value it applies to. The text is "[   42|7   |2.50|
  // abc|ab]".
  std::snprintf(expected, sizeof expected, "[%*d|%-*d|%.*f|%*s|%.*s]", 5, 42, 4, 7, 2, 2.5, 6, "abc", 2,
                "abc");
  EXPECT_EQ(formatted("[%*d|%-*d|%.*f|%*s|%.*s]", 5, 42, 4, 7, 2, 2.5, 6, "abc", 2, "abc"), expected);
  // A negative precision is no precision, as in C.
  EXPECT_EQ(formatted("%.*s|%.*f", -1, "abc", -3, 0.5), "abc|0.500000");
}

// ---------------------------------------------------------------------------------------
// Where the engine's rules differ from the C library's

TEST(FormatEngine, OwnRules) {
  // Keeping the finished text instead of a format lets one table hold calls with different numbers
  // and types of arguments.
  struct Case {
    std::string got;
    const char* expected;
  };
  // For "[%5.2s]" with "abc", the width asks for 5 - 3 = 2 spaces, which use up the precision of 2
  // and leave no room for letters. "[%-5.3s]" with "ab" spends two on the letters and one on a
  // space. For "%.1f" with 0.25, the scaled fraction 2.5 goes up to 3, and a fraction never gets
  // more than nine digits, as "%.12f" shows.
  const Case cases[] = {
      // Texts: a null pointer has a name; padding counts against the precision.
      {formatted("%s", static_cast<const char*>(nullptr)), "<NULL>"},
      {formatted("[%8s]", static_cast<const char*>(nullptr)), "[  <NULL>]"},
      {formatted("[%5.2s]", "abc"), "[  ]"},
      {formatted("[%-5.3s]", "ab"), "[ab ]"},
      // Fixed point: half away from zero on the scaled fraction, carry into the integer.
      {formatted("%.2f", 2.5), "2.50"},
      {formatted("%.1f", 0.25), "0.3"},
      {formatted("%f", 1.9999999), "2.000000"},
      {formatted("%.0f", 2.5), "3"},
      {formatted("%#.0f", 2.0), "2.0"},
      {formatted("%.12f", 0.5), "0.500000000"},
      {formatted("%.f", 2.5), "2.500000"},
      {formatted("[%5.0f]", 2.0), "[   2]"},
      {formatted("%f", -0.0), "0.000000"},
      {formatted("[%-08.2f]", -1.5), "[-0001.50]"},
      {formatted("%Lf", 2.5L), "2.500000"},
      // Integers: always one digit, the "0x" prefix in either case, "0" beats "-".
      {formatted("[%.0d|%.d]", 0, 0), "[0|0]"},
      {formatted("%#x|%#o", 0u, 0u), "0x0|00"},
      {formatted("%#X", 255u), "0xFF"},
      {formatted("[%-05d]", 42), "[00042]"},
      // The zeros take the place of the spaces, which were counted against the precision.
      {formatted("[%08.3d]", 5), "[000005]"},
      {formatted("[%*d]", -5, 42), "[42]"},
      {formatted("%qd|%qu", LLONG_MIN, ULLONG_MAX), "-9223372036854775808|18446744073709551615"},
      // Pointers: the C libraries disagree among themselves here.
      {formatted("%p", reinterpret_cast<void*>(0x1234abcd)), "0x1234abcd"},
      {formatted("%p", static_cast<void*>(nullptr)), "0x0"},
      {formatted("[%12p]", reinterpret_cast<void*>(0xbeef)), "[      0xbeef]"},
      // Characters take no width.
      {formatted("[%5c]", 'x'), "[x]"},
      // Exponent forms print nothing but take their argument.
      {formatted("[%e|%d|%E|%s|%g|%G|%d]", 1.5, 7, 2.5, "x", 3.5, 4.5, 9), "[|7||x|||9]"},
      {formatted("[%Le|%d]", 1.5L, 3), "[|3]"},
      // "w" skips the next character; unknown conversions print and take nothing.
      {formatted("a%wzb%d", 5), "ab5"},
      {formatted("[%y%d]", 5), "[5]"},
      {formatted("[%5%]"), "[%]"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(FormatEngine, NonFiniteValuesHaveTheirCNames) {
  // Widths apply to the names too: "inf" in 6 gets three spaces before it, and "-inf" left-aligned
  // in 5 gets one after it.
  EXPECT_EQ(formatted("[%f|%f|%6f|%-5f]", HUGE_VAL, -HUGE_VAL, HUGE_VAL, -HUGE_VAL),
            "[inf|-inf|   inf|-inf ]");
  EXPECT_EQ(formatted("%f", std::nan("")), "nan");
}

TEST(FormatEngine, StopsAtTheTerminatorAfterTheLastFormatCharacter) {
  // Exact-size heap copies, so that a read past the terminator is seen by the address
  // sanitizer.
  for (const char* text : {"%w", "abc%", "%-", "%5.", "%l", "%ll", "%*"}) {
    std::size_t size = std::strlen(text) + 1;
    std::unique_ptr<char[]> exact(new char[size]);
    std::memcpy(exact.get(), text, size);
    // The 1 is there for "%*", which takes a width before the format ends; the other formats leave
    // it unread.
    std::string got = formatted(exact.get(), 1);
    // An unfinished conversion prints nothing, so only the text before the "%" remains: "abc" for
    // "abc%", and an empty text for the rest.
    EXPECT_EQ(got, std::string(text).substr(0, std::string(text).find('%'))) << text;
  }
}

TEST(FormatEngine, StoresTheCountInTheSizeAsked) {
  int as_int = -1;
  short as_short = -1;
  long as_long = -1;
  long long as_long_long = -1;
  long long as_quad = -1;
  // Two letters stand before each count, giving 2, 4, 6, 8 and 10. The length modifier must match
  // the pointer's type, since it decides how many bytes are stored.
  EXPECT_EQ(formatted("ab%ncd%hnef%lngh%llnij%qn", &as_int, &as_short, &as_long, &as_long_long, &as_quad),
            "abcdefghij");
  EXPECT_EQ(as_int, 2);
  EXPECT_EQ(as_short, 4);
  EXPECT_EQ(as_long, 6);
  EXPECT_EQ(as_long_long, 8);
  EXPECT_EQ(as_quad, 10);
}

// ---------------------------------------------------------------------------------------
// Fixed buffers

TEST(FormatToBuffer, CutsAtTheBufferAndSaysSo) {
  struct Case {
    std::size_t size;
    const char* text;
    int result;
    const char* kept;
  };
  // The size includes the terminator: 5 bytes hold "abcd" and answer 4, while "abcde" answers -1
  // and still leaves a terminated "abcd".
  const Case cases[] = {
      {5, "abcdef", -1, "abcd"}, {5, "abcde", -1, "abcd"}, {5, "abcd", 4, "abcd"}, {5, "", 0, ""},
      {1, "a", -1, ""},          {1, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " " + c.text);
    char buffer[16];
    std::memset(buffer, 'G', sizeof buffer);
    EXPECT_EQ(BIO_format_to_buffer(buffer, c.size, "%s", c.text), c.result);
    EXPECT_STREQ(buffer, c.kept);
    // The bytes from the given size onward must still hold the fill value.
    for (std::size_t i = c.size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 'G') << i;
  }
}

TEST(FormatToBuffer, SizeZeroWritesNothing) {
  char buffer[4] = {'G', 'G', 'G', 'G'};
  EXPECT_EQ(BIO_format_to_buffer(buffer, 0, "%s", "abc"), -1);
  // Even an empty text fails, because there is no room for its terminator.
  EXPECT_EQ(BIO_format_to_buffer(buffer, 0, "%s", ""), -1);
  EXPECT_EQ(BIO_format_to_buffer(nullptr, 0, "x"), -1);
  EXPECT_EQ(std::string(buffer, 4), "GGGG");
}

TEST(FormatToBuffer, PaddingAndNumbersStopAtTheBuffer) {
  char buffer[16];
  std::memset(buffer, 'G', sizeof buffer);
  // The width asks for 19 spaces before the digit; five of them fill the buffer and the digit is
  // never reached.
  EXPECT_EQ(BIO_format_to_buffer(buffer, 6, "%20d", 1), -1);
  EXPECT_STREQ(buffer, "     ");
  EXPECT_EQ(BIO_format_to_buffer(buffer, 6, "%-20.3f|", 1.5), -1);
  EXPECT_STREQ(buffer, "1.500");
  EXPECT_EQ(BIO_format_to_buffer(buffer, 6, "%.20s", "abcdefgh"), -1);
  EXPECT_STREQ(buffer, "abcde");
  for (std::size_t i = 6; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 'G') << i;
  // Widths beyond an int saturate instead of overflowing.
  EXPECT_EQ(unchecked_to_buffer(buffer, 6, "%99999999999d", 1), -1);
  EXPECT_STREQ(buffer, "     ");
}

TEST(FormatToBuffer, StopsWorkingOnceTheBufferIsFull) {
  char buffer[4];
  int count = -7;
  // The "d" finds no room beside the terminator, so the "%n" after it is not carried out and the
  // count keeps its starting value. Without the "d" the text fits exactly and 3 is stored.
  EXPECT_EQ(BIO_format_to_buffer(buffer, sizeof buffer, "abcd%n", &count), -1);
  EXPECT_EQ(count, -7);
  EXPECT_EQ(BIO_format_to_buffer(buffer, sizeof buffer, "abc%n", &count), 3);
  EXPECT_EQ(count, 3);
}

// ---------------------------------------------------------------------------------------
// Channels


TEST(Format, WritesTheWholeResultInOneWrite) {
  // Around the local buffer's end, and far enough to grow the heap buffer many times.
  for (std::size_t n : {0, 1, 2045, 2046, 2047, 2048, 3070, 3071, 5000, 10000, 70000}) {
    SCOPED_TRACE(n);
    Recorder recorder;
    BioPtr bio = recorder_bio(&recorder);
    ASSERT_NE(bio, nullptr);
    std::string text(n, 'x');
    // Varied letters at every 97th place make a lost, repeated or shifted stretch of the text
    // visible.
    for (std::size_t i = 0; i < n; i += 97) text[i] = static_cast<char>('a' + i % 26);
    std::string expected = text + "|" + std::to_string(n) + "|0x10";
    EXPECT_EQ(BIO_format(bio.get(), "%s|%lu|%#x", text.c_str(), static_cast<unsigned long>(n), 16u),
              static_cast<int>(expected.size()));
    // However often the buffer had to grow, the channel sees a single write.
    ASSERT_EQ(recorder.writes.size(), 1u);
    EXPECT_EQ(recorder.writes[0], expected);
  }
}

TEST(Format, AnswersWhatTheChannelAnswers) {
  Recorder recorder;
  recorder.answer = -3;
  BioPtr bio = recorder_bio(&recorder);
  ASSERT_NE(bio, nullptr);
  // The channel's answer is passed on unchanged, in place of the five characters formatted.
  EXPECT_EQ(BIO_format(bio.get(), "%d-%s", 12, "ab"), -3);
  ASSERT_EQ(recorder.writes.size(), 1u);
  EXPECT_EQ(recorder.writes[0], "12-ab");
}

}  // namespace
