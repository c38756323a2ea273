#include "support/alloc_sweep.h"

#include <gtest/gtest.h>

#include <vector>

#include "crypto/err/err.h"
#include "support/errors.h"
#include "support/failing_alloc.h"

namespace testing_support {

SweepCounts sweep_allocation_failures(const std::function<SweptOperation()>& prepare, long limit) {
  SweepCounts counts;
  ERR_clear_queue();
  const std::string want = prepare()();
  EXPECT_FALSE(want.empty()) << "the operation fails with every allocation granted";
  if (want.empty()) return counts;
  for (long k = 1;; ++k) {
    SCOPED_TRACE(::testing::Message() << "allocation " << k);
    ERR_clear_queue();
    const long live = live_blocks();
    std::string got;
    bool fired = false;
    {
      SweptOperation run = prepare();
      // The k-th allocation or resize from here fails, once.
      fail_after(k - 1, AllocCalls::both, true);
      got = run();
      fired = failure_happened();
      stop_failing();
    }
    std::vector<QueuedError> errors = drain_errors();
    ERR_clear_queue();  // the ring keeps the texts it handed out until then
    EXPECT_EQ(live_blocks(), live) << "blocks leaked";
    if (!fired) {
      EXPECT_FALSE(got.empty());
      counts.allocations = k;
      return counts;
    }
    if (got.empty()) {
      ++counts.failures;
      EXPECT_FALSE(errors.empty()) << "a failure without an error";
    } else {
      // An allocation the operation could do without (the pool's stirring).
      EXPECT_EQ(got, want);
    }
    if (k >= limit) {
      ADD_FAILURE() << "no end to the allocations";
      return counts;
    }
  }
}

}  // namespace testing_support
