// What the system gives the pool by itself: the device poll, and the window messages a
// host passes on. On the device these carry very little entropy (2 bytes for the poll,
// against the 32 needed), so the estimates here are deliberately small.
#include <atomic>
#include <cstdint>

#include "crypto/crypto.h"
#include "crypto/rand/rand.h"
#include "platform/platform.h"

namespace {

// Once the high-resolution counter has failed it is not trusted again in this process.
std::atomic<bool> g_counter_failed{false};

template <std::size_t N>
void add_little_endian(std::uint64_t value, double entropy) {
  unsigned char bytes[N];
  for (std::size_t i = 0; i < N; ++i) bytes[i] = static_cast<unsigned char>(value >> (8 * i));
  RAND_add(bytes, static_cast<int>(N), entropy);
}

void add_timer() {
  if (!g_counter_failed.load(std::memory_order_relaxed)) {
    std::uint64_t counter = 0;
    if (platform::high_resolution_counter(&counter)) {
      add_little_endian<8>(counter, 0.0);
      return;
    }
    g_counter_failed.store(true, std::memory_order_relaxed);
  }
  add_little_endian<4>(platform::tick_count_ms(), 0.0);
}

// What the previous messages were, to credit entropy only for a change. Guarded by lock
// 18: a host may pass messages from more than one thread.
struct PreviousMessages {
  std::uint32_t key;
  int x;
  int y;
  int dx;
  int dy;
};
PreviousMessages g_previous{};

double message_entropy(std::uint32_t message, std::uint32_t first, std::uint32_t second) {
  KV_WRITE_LOCKED(CRYPTO_LOCK_RAND);
  PreviousMessages& p = g_previous;
  double entropy = 0;
  if (message == RAND_MESSAGE_KEY_DOWN) {
    if (first != p.key) entropy = 0.05;
    p.key = first;
  } else if (message == RAND_MESSAGE_MOUSE_MOVE) {
    int x = static_cast<int>(second & 0xFFFFu);
    int y = static_cast<int>(second >> 16);
    int dx = p.x - x;
    int dy = p.y - y;
    if (dx != 0 && dy != 0 && dx != p.dx && dy != p.dy) entropy = 0.2;
    p = {p.key, x, y, dx, dy};
  }
  return entropy;
}

}  // namespace

int RAND_poll() {
  // The version is asked for as the device's poll does; its answer adds nothing.
  platform::SystemVersion version;
  (void)platform::system_version(&version);
  add_timer();
  unsigned char memory[platform::kMemoryStatusSize];
  platform::memory_status(memory);
  RAND_add(memory, static_cast<int>(sizeof memory), 1.0);
  add_little_endian<4>(platform::current_process_id(), 1.0);
  return 1;
}

int RAND_event(std::uint32_t message, std::uint32_t first, std::uint32_t second) {
  double entropy = message_entropy(message, first, second);
  add_timer();
  add_little_endian<4>(message, entropy);
  add_little_endian<4>(first, 0.0);
  add_little_endian<4>(second, 0.0);
  return RAND_status();
}
