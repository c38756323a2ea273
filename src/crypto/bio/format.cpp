// The library's own printf-style engine, so that text comes out the same on every host and
// a formatted line can grow without a fixed limit.
#include <climits>
#include <cstdint>
#include <cstring>

#include "crypto/bio/bio.h"
#include "crypto/bio/format_engine.h"
#include "crypto/crypto.h"

namespace {

constexpr int kLocalSize = 2048;
constexpr int kGrowth = 1024;

enum class State { kText, kFlags, kWidth, kDot, kPrecision, kLength, kConversion };
enum class Length { kDefault, kShort, kLong, kLongLong, kLongDouble };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Widths and precisions written as digits saturate instead of overflowing.
int append_digit(int value, char digit) {
  int d = digit - '0';
  if (value > (INT_MAX - d) / 10) return INT_MAX;
  return value * 10 + d;
}

// Length modifiers that the argument was promoted under: short and unsigned short travel as
// int, and "L" marks a long double, whatever the host makes of that type.
long long signed_argument(Length length, std::va_list& args) {
  switch (length) {
    case Length::kShort:
      return static_cast<short>(va_arg(args, int));
    case Length::kLong:
      return va_arg(args, long);
    case Length::kLongLong:
      return va_arg(args, long long);
    default:
      return va_arg(args, int);
  }
}

unsigned long long unsigned_argument(Length length, std::va_list& args) {
  switch (length) {
    case Length::kShort:
      return static_cast<unsigned short>(va_arg(args, int));
    case Length::kLong:
      return va_arg(args, unsigned long);
    case Length::kLongLong:
      return va_arg(args, unsigned long long);
    default:
      return va_arg(args, unsigned int);
  }
}

double double_argument(Length length, std::va_list& args) {
  if (length == Length::kLongDouble) return static_cast<double>(va_arg(args, long double));
  return va_arg(args, double);
}

// "%n": the count goes out in the size the pointer was given for. "l" stores a long, which on
// a host where long is wider than int is the only store that fills the caller's variable.
void store_count(Length length, std::size_t count, std::va_list& args) {
  switch (length) {
    case Length::kShort:
      *va_arg(args, short*) = static_cast<short>(count);
      break;
    case Length::kLong:
      *va_arg(args, long*) = static_cast<long>(count);
      break;
    case Length::kLongLong:
      *va_arg(args, long long*) = static_cast<long long>(count);
      break;
    default:
      *va_arg(args, int*) = static_cast<int>(count);
      break;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Sinks

FormatSink::~FormatSink() {
  if (on_heap_) CRYPTO_free(buffer_);
}

bool FormatSink::grow() {
  if (!growable_ || failed_) return false;
  if (!on_heap_) {
    // The first spill copies the local buffer into a heap block of the same size, which the
    // step below then grows.
    auto* heap = static_cast<char*>(KV_ALLOC(static_cast<int>(capacity_)));
    if (heap == nullptr) {
      failed_ = true;
      return false;
    }
    std::memcpy(heap, buffer_, length_);
    buffer_ = heap;
    on_heap_ = true;
  }
  if (capacity_ > static_cast<std::size_t>(INT_MAX - kGrowth)) {
    failed_ = true;
    return false;
  }
  auto* grown = static_cast<char*>(KV_RESIZE(buffer_, static_cast<int>(capacity_) + kGrowth));
  if (grown == nullptr) {
    failed_ = true;
    return false;
  }
  buffer_ = grown;
  capacity_ += kGrowth;
  return true;
}

void FormatSink::put_repeated(char c, long long count) {
  for (; count > 0 && !full(); --count) put(c);
  if (count > 0) cut_ = true;
}

int FormatSink::finish() {
  if (growable_) {
    if (length_ < capacity_ || grow()) buffer_[length_] = '\0';
    return static_cast<int>(length_);
  }
  // Without room for the terminator there is no text to give back.
  if (capacity_ == 0) return -1;
  if (cut_ || length_ >= capacity_) {
    buffer_[capacity_ - 1] = '\0';
    return -1;
  }
  buffer_[length_] = '\0';
  return static_cast<int>(length_);
}

// ---------------------------------------------------------------------------------------
// Texts

void format_text(FormatSink& out, const FORMAT_SPEC& spec, const char* text) {
  if (text == nullptr) text = "<NULL>";
  // The padding only needs to know whether the text is shorter than the width, so the text
  // is never read further than the width or the precision asks for.
  long long length = 0;
  while (length < spec.width && text[length] != '\0') ++length;
  long long padding = spec.width - length;
  if (padding < 0) padding = 0;
  // The padding counts against the precision as well as the characters.
  long long room = spec.precision < 0 ? LLONG_MAX : spec.precision;

  long long left = (spec.flags & FORMAT_LEFT) != 0 ? 0 : padding;
  long long right = padding - left;
  left = left < room ? left : room;
  out.put_repeated(' ', left);
  room -= left;
  for (; room > 0 && *text != '\0' && !out.full(); --room) out.put(*text++);
  out.put_repeated(' ', right < room ? right : room);
}

// ---------------------------------------------------------------------------------------
// The engine

void format_engine(FormatSink& out, const char* format, std::va_list caller_args) {
  // A copy, so that the helpers can take the list by reference on every host's va_list.
  std::va_list args;
  va_copy(args, caller_args);
  State state = State::kText;
  FORMAT_SPEC spec = {0, 0, -1};
  Length length = Length::kDefault;
  char c = *format++;
  while (c != '\0' && !out.full()) {
    switch (state) {
      case State::kText:
        if (c == '%') {
          state = State::kFlags;
        } else {
          out.put(c);
        }
        c = *format++;
        break;

      case State::kFlags:
        switch (c) {
          case '-':
            spec.flags |= FORMAT_LEFT;
            break;
          case '+':
            spec.flags |= FORMAT_PLUS;
            break;
          case ' ':
            spec.flags |= FORMAT_SPACE;
            break;
          case '#':
            spec.flags |= FORMAT_ALT;
            break;
          case '0':
            spec.flags |= FORMAT_ZERO;
            break;
          default:
            state = State::kWidth;
            continue;
        }
        c = *format++;
        break;

      case State::kWidth:
        if (is_digit(c)) {
          spec.width = append_digit(spec.width, c);
          c = *format++;
        } else if (c == '*') {
          spec.width = va_arg(args, int);
          c = *format++;
          state = State::kDot;
        } else {
          state = State::kDot;
        }
        break;

      case State::kDot:
        if (c == '.') {
          c = *format++;
          state = State::kPrecision;
        } else {
          state = State::kLength;
        }
        break;

      case State::kPrecision:
        if (is_digit(c)) {
          spec.precision = append_digit(spec.precision < 0 ? 0 : spec.precision, c);
          c = *format++;
        } else if (c == '*') {
          spec.precision = va_arg(args, int);
          c = *format++;
          state = State::kLength;
        } else {
          state = State::kLength;
        }
        break;

      case State::kLength:
        switch (c) {
          case 'h':
            length = Length::kShort;
            c = *format++;
            break;
          case 'l':
            if (*format == 'l') {
              length = Length::kLongLong;
              ++format;
            } else {
              length = Length::kLong;
            }
            c = *format++;
            break;
          case 'q':
            length = Length::kLongLong;
            c = *format++;
            break;
          case 'L':
            length = Length::kLongDouble;
            c = *format++;
            break;
          default:
            break;
        }
        state = State::kConversion;
        break;

      case State::kConversion:
        switch (c) {
          case 'd':
          case 'i':
            format_signed(out, spec, signed_argument(length, args));
            break;
          case 'o':
            format_unsigned(out, spec, unsigned_argument(length, args), 8, false);
            break;
          case 'u':
            format_unsigned(out, spec, unsigned_argument(length, args), 10, false);
            break;
          case 'x':
            format_unsigned(out, spec, unsigned_argument(length, args), 16, false);
            break;
          case 'X':
            format_unsigned(out, spec, unsigned_argument(length, args), 16, true);
            break;
          case 'c':
            out.put(static_cast<char>(va_arg(args, int)));
            break;
          case 's':
            format_text(out, spec, va_arg(args, const char*));
            break;
          case 'p': {
            FORMAT_SPEC pointer_spec = spec;
            pointer_spec.flags |= FORMAT_ALT;
            format_unsigned(out, pointer_spec, reinterpret_cast<std::uintptr_t>(va_arg(args, void*)), 16,
                            false);
            break;
          }
          case 'f':
            format_fixed(out, spec, double_argument(length, args));
            break;
          case 'e':
          case 'E':
          case 'g':
          case 'G':
            // Exponent forms are not produced, but their argument is taken so that the
            // conversions after them read the right ones.
            static_cast<void>(double_argument(length, args));
            break;
          case 'n':
            store_count(length, out.length(), args);
            break;
          case '%':
            out.put('%');
            break;
          case 'w':
            // Skips the next format character, but never the terminator.
            if (*format != '\0') ++format;
            break;
          default:
            break;
        }
        c = *format++;
        state = State::kText;
        spec = {0, 0, -1};
        length = Length::kDefault;
        break;
    }
  }
  va_end(args);
}

// ---------------------------------------------------------------------------------------
// The public calls

int BIO_vformat(BIO* bio, const char* format, std::va_list args) {
  char local[kLocalSize];
  FormatSink out(local, sizeof local, FormatSink::Kind::kGrowable);
  format_engine(out, format, args);
  int length = out.finish();
  return BIO_write(bio, out.data(), length);
}

int BIO_format(BIO* bio, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  int result = BIO_vformat(bio, format, args);
  va_end(args);
  return result;
}

int BIO_vformat_to_buffer(char* buffer, std::size_t size, const char* format, std::va_list args) {
  FormatSink out(buffer, size, FormatSink::Kind::kFixed);
  format_engine(out, format, args);
  return out.finish();
}

int BIO_format_to_buffer(char* buffer, std::size_t size, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  int result = BIO_vformat_to_buffer(buffer, size, format, args);
  va_end(args);
  return result;
}
