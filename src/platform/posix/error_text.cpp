#include <string.h>

#include "platform/platform.h"

namespace platform {

bool system_error_text(int errnum, char* buffer, std::size_t capacity) {
  if (capacity == 0) return false;
  // The GNU form may return a static text instead of filling the buffer.
  const char* text = strerror_r(errnum, buffer, capacity);
  if (text == nullptr) return false;
  if (text != buffer) {
    std::size_t i = 0;
    for (; text[i] != '\0' && i + 1 < capacity; ++i) buffer[i] = text[i];
    buffer[i] = '\0';
  }
  return true;
}

}  // namespace platform
