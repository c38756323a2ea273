#include <sys/stat.h>
#include <sys/types.h>

#include <cstring>

#include "platform/platform.h"

namespace platform {

int file_status(const char* name, unsigned char* record, int capacity) {
  struct _stat64 status;
  static_assert(sizeof status <= kFileStatusMaxSize);
  if (capacity < static_cast<int>(sizeof status)) return -1;
  // Zeroed first: the record is used as bytes, and the runtime leaves padding untouched.
  std::memset(&status, 0, sizeof status);
  if (_stat64(name, &status) != 0) return -1;
  std::memcpy(record, &status, sizeof status);
  return static_cast<int>(sizeof status);
}

// A file created here inherits the access list of its folder, which on Windows is the
// owner's profile or a folder the host chose; the runtime has no narrower mode to ask for.
std::FILE* file_open_owner_only(const char* name) { return std::fopen(name, "wb"); }

}  // namespace platform
