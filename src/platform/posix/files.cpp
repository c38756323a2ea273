#include "platform/platform.h"

namespace platform {

// POSIX makes no difference between text and binary files.
void file_set_text_mode(std::FILE*, bool) {}

}  // namespace platform
