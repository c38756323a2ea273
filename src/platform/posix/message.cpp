#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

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

bool is_flag(char16_t c) { return c == u'*' || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9'); }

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

}  // namespace

int format_wide(char16_t* out, std::size_t capacity, const char16_t* format, std::va_list args) {
  if (capacity == 0) return -1;
  // The C library's formatter takes 8-bit strings for "%s" and wide ones for "%S", the
  // reverse of the device's wide formatter: swap the letters back, narrowing the format
  // to 8 bits (the library's formats are plain ASCII).
  char narrow[1024];
  std::size_t n = 0;
  for (const char16_t* p = format; *p != 0 && n + 1 < sizeof narrow; ++p) {
    char16_t c = *p;
    narrow[n++] = c < 0x80 ? static_cast<char>(c) : '?';
    if (c != u'%') continue;
    while (p[1] != 0 && is_flag(p[1]) && n + 1 < sizeof narrow) narrow[n++] = static_cast<char>(*++p);
    if (p[1] == 0 || n + 2 >= sizeof narrow) continue;
    c = *++p;
    switch (c) {
      case u's':
        narrow[n++] = 'l';
        narrow[n++] = 's';
        break;
      case u'S':
        narrow[n++] = 's';
        break;
      case u'c':
        narrow[n++] = 'l';
        narrow[n++] = 'c';
        break;
      case u'C':
        narrow[n++] = 'c';
        break;
      default:
        narrow[n++] = c < 0x80 ? static_cast<char>(c) : '?';
    }
  }
  narrow[n] = '\0';
  char text[1024];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int r = std::vsnprintf(text, sizeof text, narrow, args);
#pragma GCC diagnostic pop
  if (r < 0) {
    out[0] = 0;
    return -1;
  }
  std::size_t i = 0;
  for (; text[i] != '\0' && i + 1 < capacity; ++i) out[i] = static_cast<unsigned char>(text[i]);
  out[i] = 0;
  return static_cast<int>(i);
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
