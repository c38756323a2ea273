#include "platform/platform.h"

namespace platform {

// The controlling terminal stands for the device's console.
const char* console_device_name() { return "/dev/tty"; }

}  // namespace platform
