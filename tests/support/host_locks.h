// A host's locking callback backed by real mutexes, as a multi-threaded application
// would install it.
#pragma once

#include <array>
#include <mutex>
#include <shared_mutex>

#include "crypto/crypto.h"

namespace testing_support {

inline std::array<std::shared_mutex, CRYPTO_NUM_LOCKS>& host_mutexes() {
  static std::array<std::shared_mutex, CRYPTO_NUM_LOCKS> mutexes;
  return mutexes;
}

inline void host_locking_callback(int mode, int n, const char*, int) {
  std::shared_mutex& m = host_mutexes().at(static_cast<std::size_t>(n));
  bool shared = (mode & CRYPTO_MODE_READ) != 0;
  if ((mode & CRYPTO_MODE_LOCK) != 0) {
    shared ? m.lock_shared() : m.lock();
  } else {
    shared ? m.unlock_shared() : m.unlock();
  }
}

// Installs the callback for the scope of a test.
class HostLocks {
 public:
  HostLocks() { CRYPTO_set_locking_callback(host_locking_callback); }
  ~HostLocks() { CRYPTO_set_locking_callback(nullptr); }
  HostLocks(const HostLocks&) = delete;
  HostLocks& operator=(const HostLocks&) = delete;
};

}  // namespace testing_support
