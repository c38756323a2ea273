// The formatting engine behind BIO_format and BIO_format_to_buffer: where its characters
// go, and the conversions that turn one value into text.
#pragma once

#include <cstdarg>
#include <cstddef>

// Conversion flags, as given after "%".
constexpr int FORMAT_LEFT = 0x01;   // "-"
constexpr int FORMAT_PLUS = 0x02;   // "+"
constexpr int FORMAT_SPACE = 0x04;  // " "
constexpr int FORMAT_ALT = 0x08;    // "#"
constexpr int FORMAT_ZERO = 0x10;   // "0"

struct FORMAT_SPEC {
  int flags;
  int width;
  int precision;  // -1 when unset
};

// Receives the engine's characters: either a caller's buffer of fixed size, which drops
// what does not fit, or a local buffer that moves to the heap when it fills and then grows
// by 1024 bytes at a time. A heap that cannot grow makes the growable sink full too, so the
// text is cut rather than written past the buffer.
class FormatSink {
 public:
  enum class Kind { kFixed, kGrowable };

  FormatSink(char* buffer, std::size_t size, Kind kind)
      : buffer_(buffer), capacity_(size), growable_(kind == Kind::kGrowable) {}
  ~FormatSink();
  FormatSink(const FormatSink&) = delete;
  FormatSink& operator=(const FormatSink&) = delete;

  void put(char c) {
    if (length_ < capacity_ || grow()) {
      buffer_[length_++] = c;
    } else {
      cut_ = true;
    }
  }
  void put_repeated(char c, long long count);
  // True when no further character can be kept.
  bool full() const { return length_ >= capacity_ && (!growable_ || failed_); }
  std::size_t length() const { return length_; }
  const char* data() const { return buffer_; }

  // Writes the terminating zero. A fixed buffer whose text did not fit is cut to size - 1
  // characters; the answer is then -1, else the number of characters kept.
  int finish();

 private:
  [[nodiscard]] bool grow();

  char* buffer_;
  std::size_t capacity_;
  std::size_t length_ = 0;
  bool growable_;
  bool on_heap_ = false;
  bool failed_ = false;
  bool cut_ = false;
};

// Runs the engine over the whole format.
void format_engine(FormatSink& out, const char* format, std::va_list args);

void format_signed(FormatSink& out, const FORMAT_SPEC& spec, long long value);
void format_unsigned(FormatSink& out, const FORMAT_SPEC& spec, unsigned long long value, int base,
                     bool upper_case);
void format_text(FormatSink& out, const FORMAT_SPEC& spec, const char* text);
void format_fixed(FormatSink& out, const FORMAT_SPEC& spec, double value);
