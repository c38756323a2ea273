// The fatal path: a broken internal invariant shows a message box and ends the process.
#include <cstdarg>

#include "crypto/crypto.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kFormatUnits = 1024;
constexpr std::size_t kMessageUnits = 256;

bool is_flag(char16_t c) { return c == u'*' || c == u'-' || c == u'.' || (c >= u'0' && c <= u'9'); }

// The device's wide formatter takes wide strings for "%s" and 8-bit ones for "%S"; the
// callers pass 8-bit arguments, so the two letters (and "%c"/"%C") trade places.
void swap_narrow_conversions(char16_t* format) {
  for (char16_t* p = format; *p != 0; ++p) {
    if (*p != u'%') continue;
    while (p[1] != 0 && is_flag(p[1])) ++p;
    if (p[1] == 0) return;
    ++p;
    switch (*p) {
      case u's':
        *p = u'S';
        break;
      case u'S':
        *p = u's';
        break;
      case u'c':
        *p = u'C';
        break;
      case u'C':
        *p = u'c';
        break;
      default:
        break;
    }
  }
}

}  // namespace

void CRYPTO_show_fatal(const char* format, ...) {
  char16_t wide_format[kFormatUnits];
  const char16_t* used = wide_format;
  if (!platform::to_utf16(format, wide_format, kFormatUnits)) {
    std::size_t i = 0;
    for (; format[i] != '\0' && i + 1 < kFormatUnits; ++i)
      wide_format[i] = static_cast<unsigned char>(format[i]);
    if (format[i] != '\0') {
      used = u"no stack?";  // the format does not fit in the stack buffer
    } else {
      wide_format[i] = 0;
    }
  }
  if (used == wide_format) swap_narrow_conversions(wide_format);

  char16_t message[kMessageUnits];
  std::va_list args;
  va_start(args, format);
  if (platform::format_wide(message, kMessageUnits, used, args) < 0) message[0] = 0;
  va_end(args);
  message[kMessageUnits - 1] = 0;

  platform::show_message_box(message, u"Kestrav: FATAL",
                             platform::kMessageBoxOk | platform::kMessageBoxIconError);
}

void CRYPTO_die(const char* file, int line, const char* assertion) {
  CRYPTO_show_fatal("%s(%d): Kestrav internal error, assertion failed: %s\n", file, line, assertion);
  platform::terminate_process();
}
