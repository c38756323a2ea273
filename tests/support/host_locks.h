// A host's locking callback backed by real mutexes, as a multi-threaded application
// would install it.
#pragma once

#include <array>
#include <mutex>

#include "crypto/crypto.h"

namespace testing_support {

// Shared and exclusive requests both take the mutex outright: a valid, if cautious, host
// (and one that does not depend on the reader-writer locks of every host's runtime, which
// have proved unreliable on one of them).
inline std::array<std::mutex, CRYPTO_NUM_LOCKS>& host_mutexes() {
  static std::array<std::mutex, CRYPTO_NUM_LOCKS> mutexes;
  return mutexes;
}

inline void host_locking_callback(int mode, int n, const char*, int) {
  std::mutex& m = host_mutexes().at(static_cast<std::size_t>(n));
  if ((mode & CRYPTO_MODE_LOCK) != 0) {
    m.lock();
  } else {
    m.unlock();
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
