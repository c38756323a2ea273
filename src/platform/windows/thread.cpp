/*
 * Gives the system's id of the calling thread, which may be reused once that thread ends.
 */
#include <windows.h>

#include "platform/platform.h"

namespace platform {

unsigned long current_thread_id() { return static_cast<unsigned long>(GetCurrentThreadId()); }

}  // namespace platform
