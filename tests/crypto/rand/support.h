// Shared pieces of the random pool's tests: setting the pool to a known state and reading
// the error queue.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "crypto/err/err.h"
#include "crypto/rand/rand.h"
#include "support/errors.h"

namespace rand_testing {

// A pool with every byte and counter zero; polled already unless said otherwise, so that
// no system value enters it.
inline RAND_POOL_STATE blank_state(bool stirred, bool initialized = true) {
  RAND_POOL_STATE state{};
  state.initialized = initialized ? 1 : 0;
  state.stirred = stirred ? 1 : 0;
  return state;
}

inline RAND_POOL_STATE current_state() {
  RAND_POOL_STATE state{};
  RAND_pool_get_state(&state);
  return state;
}

// The default generator, with its variables replaced.
inline void start_from(const RAND_POOL_STATE& state) {
  RAND_set_rand_method(nullptr);
  RAND_pool_set_state(&state);
}

// A seeded, stirred pool whose index and counters are easy to follow.
inline void start_seeded() {
  RAND_POOL_STATE state = blank_state(true);
  state.pool_used = RAND_POOL_SIZE;
  state.entropy = RAND_ENTROPY_NEEDED;
  start_from(state);
}

using testing_support::drain_errors;
using testing_support::QueuedError;

inline const QueuedError kNotSeeded{36, 100, 100,
                                    "You need to read the Kestrav FAQ, https://kestrav.invalid/faq.html"};

}  // namespace rand_testing
