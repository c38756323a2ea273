/*
 * Reads the C runtime's environment; an unset variable gives null.
 */
#include <cstdlib>

#include "platform/platform.h"

namespace platform {

const char* environment_variable(const char* name) { return std::getenv(name); }

}  // namespace platform
