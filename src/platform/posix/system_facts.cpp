/*
 * Answers questions about the Linux host, such as its kernel release, clocks, memory and process
 * id, by asking the system anew on each call. Nothing is kept between calls. Version numbers are
 * parsed from the release text by a cursor that moves forward, and memory figures are squeezed
 * into eight 32-bit words that are copied out as bytes.
 */
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace platform {

namespace {

// Reads the next decimal number of a release text such as "6.1.0-18-amd64", skipping one
// separator after it.
unsigned long next_number(const char*& text) {
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 10);
  // Without digits here the result is 0 and the cursor stays put, so the numbers after it come out
  // as 0 too.
  if (end == text) return 0;
  text = *end != '\0' ? end + 1 : end;
  return value;
}

std::uint32_t saturated(unsigned long long value) {
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
}

}  // namespace

bool system_version(SystemVersion* version) {
  struct utsname name;
  if (uname(&name) != 0) return false;
  const char* release = name.release;
  // The order of the three calls matters, since each moves the cursor: "6.1.0-18-amd64" gives 6, 1
  // and 0.
  version->major = next_number(release);
  version->minor = next_number(release);
  version->build = next_number(release);
  return true;
}

bool high_resolution_counter(std::uint64_t* value) {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return false;
  *value = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
  return true;
}

std::uint32_t tick_count_ms() {
  struct timespec now;
  if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  // The cast wraps after 2^32 milliseconds, about 49.7 days; 5 s and 250000000 ns give 5250.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
}

void memory_status(unsigned char (&record)[kMemoryStatusSize]) {
  struct sysinfo info;
  std::memset(&info, 0, sizeof info);
  // If sysinfo fails, the record still carries its size, followed by seven zeros.
  std::uint32_t words[8] = {static_cast<std::uint32_t>(kMemoryStatusSize)};
  if (sysinfo(&info) == 0) {
    unsigned long long unit = info.mem_unit != 0 ? info.mem_unit : 1;
    unsigned long long total = info.totalram * unit;
    unsigned long long free = info.freeram * unit;
    // 8 GB in total with 2 GB free gives 75 percent in use.
    words[1] = total != 0 ? static_cast<std::uint32_t>((total - free) * 100 / total) : 0;
    words[2] = saturated(total);
    words[3] = saturated(free);
    words[4] = saturated(info.totalswap * unit);
    words[5] = saturated(info.freeswap * unit);
    // The host has no fixed per-process address space; the shared and buffer memory are
    // the nearest changing figures.
    words[6] = saturated(info.sharedram * unit);
    words[7] = saturated(info.bufferram * unit);
  }
  static_assert(sizeof words == kMemoryStatusSize);
  std::memcpy(record, words, sizeof words);
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(getpid()); }

}  // namespace platform
