// The current generator method and the calls that go through it.
#include <atomic>

#include "crypto/rand/rand.h"

namespace {

// Published atomically: the first calls may come from several threads at once.
std::atomic<const RAND_METHOD*> g_method{nullptr};

}  // namespace

const RAND_METHOD* RAND_get_rand_method() {
  const RAND_METHOD* method = g_method.load(std::memory_order_acquire);
  if (method == nullptr) {
    const RAND_METHOD* expected = nullptr;
    method = RAND_pool_method();
    if (!g_method.compare_exchange_strong(expected, method, std::memory_order_acq_rel)) method = expected;
  }
  return method;
}

// No engine is ever configured, so there is no engine handle to release here.
int RAND_set_rand_method(const RAND_METHOD* method) {
  g_method.store(method, std::memory_order_release);
  return 1;
}

void RAND_add(const void* bytes, int length, double entropy) {
  const RAND_METHOD* method = RAND_get_rand_method();
  if (method != nullptr && method->add != nullptr) method->add(bytes, length, entropy);
}

int RAND_bytes(unsigned char* output, int length) {
  const RAND_METHOD* method = RAND_get_rand_method();
  if (method == nullptr || method->bytes == nullptr) return -1;
  return method->bytes(output, length);
}

int RAND_pseudo_bytes(unsigned char* output, int length) {
  const RAND_METHOD* method = RAND_get_rand_method();
  if (method == nullptr || method->pseudo_bytes == nullptr) return -1;
  return method->pseudo_bytes(output, length);
}

void RAND_cleanup() {
  const RAND_METHOD* method = RAND_get_rand_method();
  if (method != nullptr && method->cleanup != nullptr) method->cleanup();
  RAND_set_rand_method(nullptr);
}

extern "C" KESTRAV_API void RAND_seed(const void* buf, int num) {
  const RAND_METHOD* method = RAND_get_rand_method();
  if (method != nullptr && method->seed != nullptr) method->seed(buf, num);
}

extern "C" KESTRAV_API int RAND_status(void) {
  const RAND_METHOD* method = RAND_get_rand_method();
  if (method == nullptr || method->status == nullptr) return 0;
  return method->status();
}
