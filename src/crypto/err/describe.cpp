// The text form of an error code: "error:0F067064:library:function:reason".
#include <cstring>

#include "crypto/err/err.h"

namespace {

// Appends to a text bounded by size (room for size - 1 characters).
class BoundedText {
 public:
  BoundedText(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}

  void put(char c) {
    if (used_ + 1 < size_) buffer_[used_++] = c;
  }
  void put(const char* text) {
    for (; *text != '\0'; ++text) put(*text);
  }
  void put_decimal(unsigned long value) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    while (n > 0) put(digits[--n]);
  }
  void put_hex8(unsigned long value) {
    for (int shift = 28; shift >= 0; shift -= 4) put("0123456789ABCDEF"[(value >> shift) & 0xF]);
  }
  std::size_t finish() {
    if (size_ > 0) buffer_[used_] = '\0';
    return used_;
  }

 private:
  char* buffer_;
  std::size_t size_;
  std::size_t used_ = 0;
};

void put_part(BoundedText& out, const char* text, const char* name, unsigned long number) {
  if (text != nullptr) {
    out.put(text);
    return;
  }
  out.put(name);
  out.put('(');
  out.put_decimal(number);
  out.put(')');
}

char g_static_buffer[256];

}  // namespace

extern "C" KESTRAV_API void ERR_describe(unsigned long code, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return;
  BoundedText out(buffer, size);
  out.put("error:");
  out.put_hex8(code & 0xFFFFFFFFUL);
  out.put(':');
  put_part(out, ERR_library_text(code), "lib", static_cast<unsigned long>(ERR_GET_LIB(code)));
  out.put(':');
  put_part(out, ERR_function_text(code), "func", static_cast<unsigned long>(ERR_GET_FUNC(code)));
  out.put(':');
  put_part(out, ERR_reason_text(code), "reason", static_cast<unsigned long>(ERR_GET_REASON(code)));
  std::size_t length = out.finish();

  // A cut text still shows four colons, so that readers can split it into its fields.
  if (length == size - 1 && size > 4) {
    char* s = buffer;
    for (std::size_t i = 0; i < 4; ++i) {
      char* colon = std::strchr(s, ':');
      char* last_place = buffer + size - 5 + i;
      if (colon == nullptr || colon > last_place) {
        colon = last_place;
        *colon = ':';
      }
      s = colon + 1;
    }
  }
}

char* ERR_describe_static(unsigned long code, char* buffer) {
  // Without a buffer, one process-wide buffer is written without a lock.
  char* target = buffer != nullptr ? buffer : g_static_buffer;
  ERR_describe(code, target, 256);
  return target;
}
