// The calling thread's error queue as tests read it.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

// One queued error: its library, function and reason, and its attached text ("" when none).
struct QueuedError {
  int library = 0;
  int function = 0;
  int reason = 0;
  std::string text;
  bool operator==(const QueuedError&) const = default;
};
std::ostream& operator<<(std::ostream& out, const QueuedError& e);

// Empties the queue; its errors, oldest first.
std::vector<QueuedError> drain_errors();
// Empties the queue; its codes, oldest first.
std::vector<unsigned long> drain_error_codes();
// Empties the queue; the one code on it, or 0 when there was none or more than one.
unsigned long sole_error();

}  // namespace testing_support
