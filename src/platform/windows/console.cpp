/*
 * Supplies the name under which Windows opens the console as a file.
 */
#include "platform/platform.h"

namespace platform {

const char* console_device_name() { return "con"; }

}  // namespace platform
