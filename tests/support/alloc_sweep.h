// A sweep of allocation failures over one operation: its k-th allocation or resize fails,
// once, for k = 1, 2, ... until a run meets no failure. Every run must leak nothing and
// either fail with an error on the queue or give the answer an unhindered run gives. The
// program must have installed the failing allocator (support/failing_alloc.h).
#pragma once

#include <functional>
#include <string>

namespace testing_support {

// An operation on records made for it (with no failure armed): "" on failure, else a text
// that every successful run gives (for a random result, a fixed word such as "signed").
using SweptOperation = std::function<std::string()>;

struct SweepCounts {
  long allocations = 0;  // the first k at which no failure fired
  int failures = 0;      // the runs that failed cleanly
};

// Builds a fresh operation with prepare() for each run; stops with a test failure after
// `limit` runs that all met a failure.
SweepCounts sweep_allocation_failures(const std::function<SweptOperation()>& prepare, long limit);

}  // namespace testing_support
