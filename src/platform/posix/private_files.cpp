#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/platform.h"

namespace platform {

int file_status(const char* name, unsigned char* record, int capacity) {
  struct stat status;
  static_assert(sizeof status <= kFileStatusMaxSize);
  if (capacity < static_cast<int>(sizeof status)) return -1;
  // Zeroed first: the record is used as bytes, and the runtime leaves padding untouched.
  std::memset(&status, 0, sizeof status);
  if (stat(name, &status) != 0) return -1;
  std::memcpy(record, &status, sizeof status);
  return static_cast<int>(sizeof status);
}

std::FILE* file_open_owner_only(const char* name) {
  // The mode given to open applies only when the file is created; an existing file's
  // permissions were chosen by its owner and are left as they are.
  int descriptor = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (descriptor < 0) return nullptr;
  std::FILE* file = fdopen(descriptor, "wb");
  if (file == nullptr) close(descriptor);
  return file;
}

}  // namespace platform
