/*
 * Reads the host's realtime clock and drops the nanoseconds.
 */
#include <time.h>

#include "platform/platform.h"

namespace platform {

std::int64_t current_time() {
  struct timespec now;
  // A failed read yields 0, the epoch itself.
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return static_cast<std::int64_t>(now.tv_sec);
}

}  // namespace platform
