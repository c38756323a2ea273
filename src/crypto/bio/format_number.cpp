// The engine's numeric conversions: integers in any of its bases, and fixed-point decimals
// with the engine's own rounding.
#include <bit>
#include <cstdint>
#include <cstring>

#include "crypto/bio/format_engine.h"

namespace {

// Enough for any 64-bit value in octal (22 digits).
constexpr int kMaxIntegerDigits = 26;
constexpr int kMaxFixedPrecision = 9;
constexpr unsigned long long kPowersOfTen[kMaxFixedPrecision + 1] = {
    1ULL, 10ULL, 100ULL, 1000ULL, 10000ULL, 100000ULL, 1000000ULL, 10000000ULL, 100000000ULL, 1000000000ULL,
};
constexpr double kTwoTo64 = 18446744073709551616.0;
// The largest finite double has 309 decimal digits, produced nine at a time.
constexpr int kMaxWholeDigits = 324;

long long at_least_zero(long long n) { return n < 0 ? 0 : n; }

char sign_for(const FORMAT_SPEC& spec, bool negative) {
  if (negative) return '-';
  if ((spec.flags & FORMAT_PLUS) != 0) return '+';
  if ((spec.flags & FORMAT_SPACE) != 0) return ' ';
  return '\0';
}

void put_integer(FormatSink& out, const FORMAT_SPEC& spec, unsigned long long magnitude, char sign, int base,
                 bool upper_case) {
  const char* symbols = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[kMaxIntegerDigits];
  int count = 0;
  do {
    digits[count++] = symbols[magnitude % static_cast<unsigned>(base)];
    magnitude /= static_cast<unsigned>(base);
  } while (magnitude != 0 && count < kMaxIntegerDigits);

  const char* prefix = "";
  if ((spec.flags & FORMAT_ALT) != 0) {
    if (base == 8) prefix = "0";
    if (base == 16) prefix = "0x";
  }
  long long precision = spec.precision;
  long long zeros = at_least_zero(precision - count);
  long long spaces = at_least_zero(spec.width - (precision > count ? precision : count) -
                                   (sign != '\0' ? 1 : 0) - static_cast<long long>(std::strlen(prefix)));
  if ((spec.flags & FORMAT_ZERO) != 0) {
    if (spaces > zeros) zeros = spaces;
    spaces = 0;
  }

  bool left = (spec.flags & FORMAT_LEFT) != 0;
  if (!left) out.put_repeated(' ', spaces);
  if (sign != '\0') out.put(sign);
  for (; *prefix != '\0'; ++prefix) out.put(*prefix);
  out.put_repeated('0', zeros);
  while (count > 0) out.put(digits[--count]);
  if (left) out.put_repeated(' ', spaces);
}

// Decimal digits of value, least significant first.
int decimal_digits(unsigned long long value, char* digits) {
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  return count;
}

// A double of 2^64 or more is the exact integer m * 2^k with m below 2^53; its decimal digits
// come from dividing its 32-bit words by 10^9 until nothing is left. Least significant first.
int large_whole_digits(double value, char* digits) {
  auto bits = std::bit_cast<std::uint64_t>(value);
  std::uint64_t mantissa = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  int shift = static_cast<int>((bits >> 52) & 0x7FF) - 1075;  // at least 12 here

  std::uint32_t words[34] = {};
  int word = shift / 32;
  int bit = shift % 32;
  std::uint64_t low = mantissa << bit;
  words[word] = static_cast<std::uint32_t>(low);
  words[word + 1] = static_cast<std::uint32_t>(low >> 32);
  words[word + 2] = static_cast<std::uint32_t>(bit == 0 ? 0 : mantissa >> (64 - bit));

  int top = word + 2;
  int count = 0;
  while (top >= 0) {
    std::uint64_t remainder = 0;
    for (int i = top; i >= 0; --i) {
      std::uint64_t current = (remainder << 32) | words[i];
      words[i] = static_cast<std::uint32_t>(current / 1000000000U);
      remainder = current % 1000000000U;
    }
    while (top >= 0 && words[top] == 0) --top;
    for (int k = 0; k < 9; ++k) {
      digits[count++] = static_cast<char>('0' + remainder % 10);
      remainder /= 10;
    }
  }
  while (count > 1 && digits[count - 1] == '0') --count;
  return count;
}

// Infinities and not-a-number have no integer part to print; they get their C names.
void put_non_finite(FormatSink& out, const FORMAT_SPEC& spec, char sign, const char* name) {
  long long spaces = at_least_zero(spec.width - 3 - (sign != '\0' ? 1 : 0));
  bool left = (spec.flags & FORMAT_LEFT) != 0;
  if (!left) out.put_repeated(' ', spaces);
  if (sign != '\0') out.put(sign);
  for (; *name != '\0'; ++name) out.put(*name);
  if (left) out.put_repeated(' ', spaces);
}

}  // namespace

void format_signed(FormatSink& out, const FORMAT_SPEC& spec, long long value) {
  // Negating in unsigned arithmetic keeps the most negative value whole.
  unsigned long long magnitude = static_cast<unsigned long long>(value);
  if (value < 0) magnitude = 0 - magnitude;
  put_integer(out, spec, magnitude, sign_for(spec, value < 0), 10, false);
}

void format_unsigned(FormatSink& out, const FORMAT_SPEC& spec, unsigned long long value, int base,
                     bool upper_case) {
  put_integer(out, spec, value, '\0', base, upper_case);
}

void format_fixed(FormatSink& out, const FORMAT_SPEC& spec, double value) {
  int precision = spec.precision < 0 ? 6 : spec.precision;
  if (precision > kMaxFixedPrecision) precision = kMaxFixedPrecision;
  char sign = sign_for(spec, value < 0);
  if (value != value) {
    put_non_finite(out, spec, sign, "nan");
    return;
  }
  double magnitude = value < 0 ? -value : value;
  if (magnitude > 1.7976931348623157e308) {
    put_non_finite(out, spec, sign, "inf");
    return;
  }

  char whole_digits[kMaxWholeDigits];
  int whole_count = 0;
  unsigned long long fraction = 0;
  if (magnitude < kTwoTo64) {
    auto whole = static_cast<unsigned long long>(magnitude);
    // Rounding is done on the scaled fraction itself, half away from zero, so that 0.25
    // to one place gives 0.3; a fraction that rounds up to a whole unit carries over.
    double scaled = (magnitude - static_cast<double>(whole)) * static_cast<double>(kPowersOfTen[precision]);
    fraction = static_cast<unsigned long long>(scaled);
    if (scaled - static_cast<double>(fraction) >= 0.5) ++fraction;
    if (fraction >= kPowersOfTen[precision]) {
      ++whole;
      fraction -= kPowersOfTen[precision];
    }
    whole_count = decimal_digits(whole, whole_digits);
  } else {
    // Doubles this large have no fractional bits.
    whole_count = large_whole_digits(magnitude, whole_digits);
  }

  char fraction_digits[kMaxFixedPrecision];
  int fraction_count = precision > 0 ? precision : 1;
  for (int k = 0; k < fraction_count; ++k) {
    fraction_digits[k] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }

  long long padding = at_least_zero(static_cast<long long>(spec.width) - whole_count - precision - 1 -
                                    (sign != '\0' ? 1 : 0));
  bool zero = (spec.flags & FORMAT_ZERO) != 0;
  bool left = !zero && (spec.flags & FORMAT_LEFT) != 0;
  if (zero) {
    if (sign != '\0') out.put(sign);
    out.put_repeated('0', padding);
  } else {
    if (!left) out.put_repeated(' ', padding);
    if (sign != '\0') out.put(sign);
  }
  while (whole_count > 0) out.put(whole_digits[--whole_count]);
  if (precision > 0 || (spec.flags & FORMAT_ALT) != 0) {
    out.put('.');
    while (fraction_count > 0) out.put(fraction_digits[--fraction_count]);
  }
  if (left) out.put_repeated(' ', padding);
}
