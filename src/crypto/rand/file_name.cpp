// The seed file's usual name, for a host that keeps it where other programs look for it.
#include <cstring>

#include "crypto/rand/rand.h"
#include "platform/platform.h"

char* RAND_file_name(char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return nullptr;
  const char* chosen = platform::environment_variable("RANDFILE");
  if (chosen != nullptr && *chosen != '\0' && std::strlen(chosen) + 1 < size) {
    std::memcpy(buffer, chosen, std::strlen(chosen) + 1);
    return buffer;
  }
  const char* home = platform::environment_variable("HOME");
  std::size_t length = home != nullptr ? std::strlen(home) : 0;
  if (length != 0 && length + 6 < size) {
    std::memcpy(buffer, home, length);
    std::memcpy(buffer + length, "/.rnd", sizeof "/.rnd");
    return buffer;
  }
  buffer[0] = '\0';
  return buffer;
}
