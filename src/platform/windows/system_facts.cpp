/*
 * Answers questions about the Windows host, such as its version, clocks, memory and process id,
 * through direct system calls. Nothing is kept between calls. Functions that return bool write
 * their output only on success, while the memory record is built in a local array of eight 32-bit
 * words and then copied out as bytes.
 */
#include <windows.h>

#include <cstring>

#include "platform/platform.h"

namespace platform {

namespace {

// 5 GB becomes 0xFFFFFFFF, where a plain cast would leave 1 GB.
std::uint32_t saturated(unsigned long long value) {
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

}  // namespace

bool system_version(SystemVersion* version) {
  OSVERSIONINFOW info;
  std::memset(&info, 0, sizeof info);
  // The system tells the structure's layout by this size, so it must be set before the call.
  info.dwOSVersionInfoSize = sizeof info;
  if (GetVersionExW(&info) == 0) return false;
  version->major = info.dwMajorVersion;
  version->minor = info.dwMinorVersion;
  version->build = info.dwBuildNumber;
  return true;
}

// The value counts ticks of the performance counter, whose rate is asked for separately; it is not
// a fixed unit of time.
bool high_resolution_counter(std::uint64_t* value) {
  LARGE_INTEGER counter;
  if (QueryPerformanceCounter(&counter) == 0) return false;
  *value = static_cast<std::uint64_t>(counter.QuadPart);
  return true;
}

// Wraps to 0 after about 49.7 days, so intervals need unsigned subtraction.
std::uint32_t tick_count_ms() { return static_cast<std::uint32_t>(GetTickCount()); }

// The device's record has 32-bit fields; the host's has pointer-sized ones from the third
// on, so each is narrowed, saturating as the device does for memory beyond 4 GB.
void memory_status(unsigned char (&record)[kMemoryStatusSize]) {
  MEMORYSTATUS status;
  std::memset(&status, 0, sizeof status);
  status.dwLength = sizeof status;
  GlobalMemoryStatus(&status);
  std::uint32_t words[8] = {
      static_cast<std::uint32_t>(kMemoryStatusSize),
      static_cast<std::uint32_t>(status.dwMemoryLoad),
      saturated(status.dwTotalPhys),
      saturated(status.dwAvailPhys),
      saturated(status.dwTotalPageFile),
      saturated(status.dwAvailPageFile),
      saturated(status.dwTotalVirtual),
      saturated(status.dwAvailVirtual),
  };
  static_assert(sizeof words == kMemoryStatusSize);
  std::memcpy(record, words, sizeof words);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(GetCurrentProcessId()); }

}  // namespace platform
