#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/platform.h"

namespace platform {

bool to_utf16(const char* text, char16_t* out, std::size_t capacity) {
  // The default code page here is Latin-1: every byte is one code unit.
  std::size_t i = 0;
  for (;; ++i) {
    if (i >= capacity) return false;
    out[i] = static_cast<unsigned char>(text[i]);
    if (text[i] == '\0') return true;
  }
}

namespace {

// Writes UTF-16 text as UTF-8, lone surrogates as U+FFFD.
void put_utf8(std::FILE* f, const char16_t* s) {
  for (; *s != 0; ++s) {
    unsigned long c = *s;
    if (c >= 0xD800 && c < 0xDC00 && s[1] >= 0xDC00 && s[1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[1] - 0xDC00);
      ++s;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      std::fputc(static_cast<int>(c), f);
    } else if (c < 0x800) {
      std::fputc(static_cast<int>(0xC0 | (c >> 6)), f);
      std::fputc(static_cast<int>(0x80 | (c & 0x3F)), f);
    } else if (c < 0x10000) {
      std::fputc(static_cast<int>(0xE0 | (c >> 12)), f);
      std::fputc(static_cast<int>(0x80 | ((c >> 6) & 0x3F)), f);
      std::fputc(static_cast<int>(0x80 | (c & 0x3F)), f);
    } else {
      std::fputc(static_cast<int>(0xF0 | (c >> 18)), f);
      std::fputc(static_cast<int>(0x80 | ((c >> 12) & 0x3F)), f);
      std::fputc(static_cast<int>(0x80 | ((c >> 6) & 0x3F)), f);
      std::fputc(static_cast<int>(0x80 | (c & 0x3F)), f);
    }
  }
}

// Widths and precisions beyond any text the formatter can hold are held at this.
constexpr int bounded(int n) { return n < (1 << 20) ? n : 1 << 20; }

// One conversion's flags, width and precision (-1: none).
struct Spec {
  bool left = false;
  int width = 0;
  int precision = -1;
  char flags[8] = {};
  std::size_t flag_count = 0;
  // The conversion as the C library's narrow formatter spells it.
  void narrow(char* out, std::size_t size, std::string_view length, std::string_view conversion) const {
    if (precision >= 0) {
      std::snprintf(out, size, "%%%s%d.%d%.*s%.*s", flags, width, precision, static_cast<int>(length.size()),
                    length.data(), static_cast<int>(conversion.size()), conversion.data());
    } else {
      std::snprintf(out, size, "%%%s%d%.*s%.*s", flags, width, static_cast<int>(length.size()), length.data(),
                    static_cast<int>(conversion.size()), conversion.data());
    }
  }
};

// The output of the wide formatter: at most `room` units, then everything is dropped.
struct WideOutput {
  char16_t* out;
  std::size_t room;
  std::size_t used;
  void put(char16_t c) {
    if (used < room) out[used++] = c;
  }
  void put_bytes(const char* text) {
    for (; *text != '\0'; ++text) put(static_cast<unsigned char>(*text));
  }
  void pad(int count) {
    for (int i = 0; i < count; ++i) put(u' ');
  }
  // Text of either width, cut at the precision, padded to the width.
  template <typename Char>
  void put_text(const Char* text, const Spec& spec, std::size_t known = 0);
};

template <typename Char>
void WideOutput::put_text(const Char* text, const Spec& spec, std::size_t known) {
  std::size_t length = known;
  if (known == 0) {
    const std::size_t limit = spec.precision >= 0 ? static_cast<std::size_t>(spec.precision) : SIZE_MAX;
    while (length < limit && text[length] != 0) ++length;
  }
  const int fill = spec.width > static_cast<int>(length) ? spec.width - static_cast<int>(length) : 0;
  if (!spec.left) pad(fill);
  for (std::size_t i = 0; i < length; ++i) {
    if constexpr (sizeof(Char) == 1) {
      put(static_cast<unsigned char>(text[i]));  // 8-bit text is Latin-1 here
    } else {
      put(static_cast<char16_t>(text[i]));
    }
  }
  if (spec.left) pad(fill);
}

}  // namespace

int format_wide(char16_t* out, std::size_t capacity, const char16_t* format, std::va_list args) {
  if (capacity == 0) return -1;
  WideOutput o{out, capacity - 1, 0};
  for (const char16_t* p = format; *p != 0; ++p) {
    if (*p != u'%') {
      o.put(*p);
      continue;
    }
    const char16_t* const start = p;
    Spec spec;
    // Flags, width and precision, each possibly taken from the arguments.
    for (; p[1] == u'-' || p[1] == u'+' || p[1] == u' ' || p[1] == u'#' || p[1] == u'0'; ++p) {
      if (p[1] == u'-') spec.left = true;
      if (spec.flag_count + 1 < sizeof spec.flags) spec.flags[spec.flag_count++] = static_cast<char>(p[1]);
    }
    if (p[1] == u'*') {
      ++p;
      const int width = va_arg(args, int);
      if (width < 0) spec.left = true;
      spec.width = bounded(width < 0 ? (width < -(1 << 20) ? 1 << 20 : -width) : width);
    } else {
      for (; p[1] >= u'0' && p[1] <= u'9'; ++p) spec.width = bounded(spec.width * 10 + (p[1] - u'0'));
    }
    if (p[1] == u'.') {
      ++p;
      spec.precision = 0;
      if (p[1] == u'*') {
        ++p;
        const int precision = va_arg(args, int);
        spec.precision = precision < 0 ? -1 : bounded(precision);
      } else {
        for (; p[1] >= u'0' && p[1] <= u'9'; ++p)
          spec.precision = bounded(spec.precision * 10 + (p[1] - u'0'));
      }
    }
    // Length: h and hh, l and ll, z.
    int longs = 0;
    bool half = false;
    bool size = false;
    for (;; ++p) {
      if (p[1] == u'l') {
        ++longs;
      } else if (p[1] == u'h') {
        half = true;
      } else if (p[1] == u'z') {
        size = true;
      } else {
        break;
      }
    }
    if (p[1] == 0) {
      // A format cut inside a conversion: the rest is written as it stands.
      for (const char16_t* q = start; q <= p; ++q) o.put(*q);
      break;
    }
    const char16_t conversion = *++p;
    switch (conversion) {
      case u'%':
        o.put(u'%');
        break;
      case u's':
      case u'S': {
        // In a wide format the plain letter takes wide text and the capital 8-bit text;
        // h and l name the width outright.
        const bool narrow = half || (conversion == u'S' && longs == 0);
        if (narrow) {
          const char* text = va_arg(args, const char*);
          o.put_text(text != nullptr ? text : "(null)", spec);
        } else {
          const char16_t* text = va_arg(args, const char16_t*);
          o.put_text(text != nullptr ? text : u"(null)", spec);
        }
        break;
      }
      case u'c':
      case u'C': {
        const bool narrow = half || (conversion == u'C' && longs == 0);
        const int c = va_arg(args, int);
        const char16_t unit[2] = {
            narrow ? static_cast<char16_t>(static_cast<unsigned char>(c)) : static_cast<char16_t>(c), 0};
        spec.precision = -1;
        o.put_text(unit, spec, 1);
        break;
      }
      case u'd':
      case u'i':
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        const bool is_signed = conversion == u'd' || conversion == u'i';
        char text[80];
        const std::string_view letters = size ? "z" : longs >= 2 ? "ll" : longs == 1 ? "l" : "";
        const char c[2] = {static_cast<char>(conversion), '\0'};
        char spec_text[48];
        spec.narrow(spec_text, sizeof spec_text, letters, c);
        int n = -1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        if (size) {
          n = std::snprintf(text, sizeof text, spec_text, va_arg(args, std::size_t));
        } else if (longs >= 2) {
          n = is_signed ? std::snprintf(text, sizeof text, spec_text, va_arg(args, long long))
                        : std::snprintf(text, sizeof text, spec_text, va_arg(args, unsigned long long));
        } else if (longs == 1) {
          n = is_signed ? std::snprintf(text, sizeof text, spec_text, va_arg(args, long))
                        : std::snprintf(text, sizeof text, spec_text, va_arg(args, unsigned long));
        } else {
          // h narrows the promoted int back to a short.
          const int v = va_arg(args, int);
          if (half) {
            n = is_signed
                    ? std::snprintf(text, sizeof text, spec_text, static_cast<int>(static_cast<short>(v)))
                    : std::snprintf(text, sizeof text, spec_text,
                                    static_cast<unsigned>(static_cast<unsigned short>(v)));
          } else {
            n = is_signed ? std::snprintf(text, sizeof text, spec_text, v)
                          : std::snprintf(text, sizeof text, spec_text, static_cast<unsigned>(v));
          }
        }
#pragma GCC diagnostic pop
        if (n < 0) {
          out[o.used] = 0;
          return -1;
        }
        o.put_bytes(text);
        break;
      }
      case u'p': {
        char text[40];
        std::snprintf(text, sizeof text, "%p", va_arg(args, void*));
        o.put_bytes(text);
        break;
      }
      default:
        // Not a conversion the library uses: written as it stands, taking no argument.
        for (const char16_t* q = start; q <= p; ++q) o.put(*q);
        break;
    }
  }
  out[o.used] = 0;
  return static_cast<int>(o.used);
}

void show_message_box(const char16_t* text, const char16_t* caption, unsigned style) {
  (void)style;
  // No desktop here: the caption and the message go to standard error.
  put_utf8(stderr, caption);
  std::fputc('\n', stderr);
  put_utf8(stderr, text);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void terminate_process() { std::abort(); }

}  // namespace platform
