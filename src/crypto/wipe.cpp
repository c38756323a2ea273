#include <atomic>
#include <cstdint>
#include <cstring>

#include "crypto/crypto.h"

namespace {
// Shared without a lock: a lost update only changes the next pattern.
std::atomic<unsigned char> g_wipe_counter{0};
}  // namespace

unsigned char CRYPTO_wipe_counter() { return g_wipe_counter.load(std::memory_order_relaxed); }

// The pattern depends on a counter carried from wipe to wipe and on the region's
// addresses, and the final search reads the region back into that counter: the stores
// feed a value that outlives the call, so an optimiser cannot drop them as dead.
void CRYPTO_wipe(void* region, std::size_t length) {
  auto* p = static_cast<unsigned char*>(region);
  std::uint32_t c = g_wipe_counter.load(std::memory_order_relaxed);
  for (std::size_t i = 0; i < length; ++i) {
    p[i] = static_cast<unsigned char>(c);
    c += 17 + static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p + i + 1) & 0xF);
  }
  if (length > 0) {
    const void* hit = std::memchr(p, static_cast<int>(c & 0xFF), length);
    if (hit != nullptr) c += 63 + static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(hit));
  }
  g_wipe_counter.store(static_cast<unsigned char>(c), std::memory_order_relaxed);
  // Belt and braces: tell the compiler the region is still observed.
  __asm__ __volatile__("" : : "r"(region) : "memory");
}
