#include <windows.h>

#include "platform/platform.h"

namespace platform {

// The device's core library offers the system time as a broken-down UTC record; its file
// time form counts 100-nanosecond units from 1601-01-01.
std::int64_t current_time() {
  SYSTEMTIME now;
  GetSystemTime(&now);
  FILETIME file_time;
  if (SystemTimeToFileTime(&now, &file_time) == 0) return 0;
  ULARGE_INTEGER units;
  units.LowPart = file_time.dwLowDateTime;
  units.HighPart = file_time.dwHighDateTime;
  constexpr std::uint64_t kUnitsPerSecond = 10000000ULL;
  constexpr std::uint64_t kSecondsFrom1601To1970 = 11644473600ULL;
  return static_cast<std::int64_t>(units.QuadPart / kUnitsPerSecond) -
         static_cast<std::int64_t>(kSecondsFrom1601To1970);
}

}  // namespace platform
