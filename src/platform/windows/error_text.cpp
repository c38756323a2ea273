/*
 * Writes the text of an errno value into the caller's buffer, refusing a zero capacity up front.
 */
#include <cstring>

#include "platform/platform.h"

namespace platform {

bool system_error_text(int errnum, char* buffer, std::size_t capacity) {
  if (capacity == 0) return false;
  return strerror_s(buffer, capacity, errnum) == 0;
}

}  // namespace platform
