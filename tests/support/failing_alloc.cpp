/*
 * Three hooks wrap malloc, realloc and free around one shared plan guarded by a mutex. An
 * allocation or resize first asks the plan whether to fail, then makes the real call and adjusts
 * the count of live blocks. Arming a plan resets the mark that a failure fired but leaves the
 * running totals alone, so tests compare totals before and after an operation.
 */
#include "support/failing_alloc.h"

#include "crypto/crypto.h"

#include <cstdlib>
#include <mutex>

namespace testing_support {
namespace {

struct Plan {
  bool armed = false;
  long left = 0;
  AllocCalls calls = AllocCalls::both;
  bool once = false;
  bool fired = false;
  long seen = 0;
  long live = 0;
  const void* watched = nullptr;
  std::size_t watched_size = 0;
  std::vector<unsigned char> watched_bytes;
};

// The hooks may be called from several threads at once.
std::mutex& plan_lock() {
  static std::mutex lock;
  return lock;
}
Plan& plan() {
  static Plan p;
  return p;
}

bool should_fail(AllocCalls kind) {
  std::lock_guard<std::mutex> hold(plan_lock());
  Plan& p = plan();
  ++p.seen;
  if (!p.armed || (p.calls != AllocCalls::both && p.calls != kind)) return false;
  // With 2 successes granted, left goes 2, 1, 0 over two calls and the third fails.
  if (p.left > 0) {
    --p.left;
    return false;
  }
  p.fired = true;
  // Disarming keeps fired set, so failure_happened() still reports the one failure after later
  // calls succeed.
  if (p.once) p.armed = false;
  return true;
}

void count_live(long change) {
  std::lock_guard<std::mutex> hold(plan_lock());
  plan().live += change;
}

void* test_alloc(std::size_t size) {
  void* block = should_fail(AllocCalls::allocations) ? nullptr : std::malloc(size);
  if (block != nullptr) count_live(1);
  return block;
}
void* test_resize(void* block, std::size_t size) {
  void* moved = should_fail(AllocCalls::resizes) ? nullptr : std::realloc(block, size);
  // Only a resize of null makes a new block. A refused resize never reaches realloc, so the old
  // block stays valid and counted.
  if (block == nullptr && moved != nullptr) count_live(1);
  return moved;
}
void test_free(void* block) {
  {
    std::lock_guard<std::mutex> hold(plan_lock());
    Plan& p = plan();
    if (block != nullptr) --p.live;
    // The copy goes to the C++ heap, not through these hooks, so the held mutex is not taken
    // again. Dropping the watch keeps a later block at the same address from replacing the copy.
    if (block != nullptr && block == p.watched) {
      const auto* bytes = static_cast<const unsigned char*>(block);
      p.watched_bytes.assign(bytes, bytes + p.watched_size);
      p.watched = nullptr;
    }
  }
  std::free(block);
}

}  // namespace

bool install_failing_allocator() {
  // Taken before the hooks go in, so that their first use allocates nothing.
  plan_lock();
  plan();
  return CRYPTO_set_mem_hooks(test_alloc, test_resize, test_free) == 1;
}

void fail_after(long successes, AllocCalls calls, bool once) {
  std::lock_guard<std::mutex> hold(plan_lock());
  Plan& p = plan();
  p.armed = true;
  p.left = successes < 0 ? 0 : successes;
  p.calls = calls;
  p.once = once;
  p.fired = false;
}

void stop_failing() {
  std::lock_guard<std::mutex> hold(plan_lock());
  plan().armed = false;
}

bool failure_happened() {
  std::lock_guard<std::mutex> hold(plan_lock());
  return plan().fired;
}

long allocation_calls() {
  std::lock_guard<std::mutex> hold(plan_lock());
  return plan().seen;
}

long live_blocks() {
  std::lock_guard<std::mutex> hold(plan_lock());
  return plan().live;
}

void watch_free(const void* block, std::size_t size) {
  std::lock_guard<std::mutex> hold(plan_lock());
  Plan& p = plan();
  p.watched = block;
  p.watched_size = size;
  p.watched_bytes.clear();
}

const std::vector<unsigned char>& watched_bytes() { return plan().watched_bytes; }

}  // namespace testing_support
