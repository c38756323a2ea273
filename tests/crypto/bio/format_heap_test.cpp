// The channels when the heap gives out (BIO_format's spill buffer, a new channel's records):
// a program of its own, because the failing allocation hooks must be in place before the
// library's first allocation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crypto/bio/bio.h"
#include "crypto/crypto.h"
#include "support.h"
#include "support/failing_alloc.h"

namespace {

using bio_testing::BioPtr;
using bio_testing::drain_errors;
using bio_testing::QueuedError;
using bio_testing::Recorder;
using bio_testing::recorder_bio;

const bool g_hooks_installed = testing_support::install_failing_allocator();

TEST(FormatHeap, WritesTheTextCutWhereTheHeapGaveOut) {
  ASSERT_TRUE(g_hooks_installed);
  struct Case {
    bool fail_alloc;
    int resizes;
    std::size_t kept;
  };
  const Case cases[] = {
      {true, -1, 2048},  // no first heap block: the local buffer's text
      {false, 0, 2048},  // a heap copy that cannot grow
      {false, 2, 4096},  // two growths of 1024, then none
  };
  std::string text(10000, 'x');
  for (std::size_t i = 0; i < text.size(); i += 61) text[i] = static_cast<char>('a' + i % 26);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kept);
    Recorder recorder;
    BioPtr bio = recorder_bio(&recorder);
    ASSERT_NE(bio, nullptr);
    if (c.fail_alloc) {
      testing_support::fail_after(0, testing_support::AllocCalls::allocations);
    } else if (c.resizes >= 0) {
      testing_support::fail_after(c.resizes, testing_support::AllocCalls::resizes);
    }
    int result = BIO_format(bio.get(), "%s|%d", text.c_str(), 5);
    testing_support::stop_failing();
    EXPECT_EQ(result, static_cast<int>(c.kept));
    ASSERT_EQ(recorder.writes.size(), 1u);
    EXPECT_EQ(recorder.writes[0], text.substr(0, c.kept));
  }
}

// Each allocation of a new buffering channel fails in turn: every failure gives no channel
// and queues exactly one error, naming the allocation's owner.
TEST(FormatHeap, EachFailedAllocationOfANewChannelQueuesOneError) {
  ASSERT_TRUE(g_hooks_installed);
  ERR_clear_queue();
  std::set<int> functions;
  for (int k = 0;; ++k) {
    SCOPED_TRACE(k);
    ASSERT_LT(k, 20);
    testing_support::fail_after(k, testing_support::AllocCalls::allocations);
    BIO* bio = BIO_new(BIO_buffer_method());
    testing_support::stop_failing();
    std::vector<QueuedError> errors = drain_errors();
    if (bio != nullptr) {
      EXPECT_TRUE(errors.empty());
      BIO_free(bio);
      break;
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].reason, ERR_R_MALLOC_FAILURE);
    if (errors[0].library == ERR_LIB_BIO) functions.insert(errors[0].function);
  }
  EXPECT_EQ(functions, (std::set<int>{BIO_F_BIO_NEW, BIO_F_BUFFER_CREATE}));
}

}  // namespace
