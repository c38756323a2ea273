#include <unistd.h>

#include "platform/platform.h"

namespace platform {

// The kernel's thread id, like the device's current-thread-id call: unique among live
// threads of the system and stable for the life of the thread.
unsigned long current_thread_id() { return static_cast<unsigned long>(gettid()); }

}  // namespace platform
