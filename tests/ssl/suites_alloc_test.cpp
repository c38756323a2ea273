// Allocation failures in the list build: the k-th allocation fails, for every k until the
// build runs through, on every method. Each failure must leave exactly one "malloc
// failure" error, the caller's lists untouched, and nothing allocated behind. The hooks go
// in before the library's first allocation, so this program has a file of its own.
#include <gtest/gtest.h>

#include "crypto/err/err.h"
#include "ssl/suites.h"
#include "suites_support.h"
#include "support/errors.h"
#include "support/failing_alloc.h"

namespace {

using namespace suites_testing;

const bool g_hooks_installed = testing_support::install_failing_allocator();

TEST(SuiteAllocation, EveryFailureIsCleanAndKeepsTheLists) {
  ASSERT_TRUE(g_hooks_installed);
  ASSERT_TRUE(load_suite_algorithms());
  // The thread's error queue is made by its first error: make it now, outside the counts.
  SSL_CIPHER_STACK* unused = nullptr;
  ASSERT_EQ(ssl_create_cipher_list(ssl3_num_ciphers, ssl3_get_cipher, &unused, nullptr, nullptr), nullptr);
  testing_support::drain_errors();
  // "@STRENGTH" needs an allocation of its own, so both failing functions are reached.
  const char* const rules[] = {kSslDefaultCipherRules, "DEFAULT:!EXP:@STRENGTH", "ALL:ECCdraft"};
  for (const Method& method : kMethods) {
    for (const char* rule : rules) {
      SCOPED_TRACE(std::string(method.name) + " " + rule);
      SSL_CIPHER_STACK* list = nullptr;
      SSL_CIPHER_STACK* by_id = nullptr;
      ASSERT_NE(ssl_create_cipher_list(method.num_ciphers, method.get_cipher, &list, &by_id, "RC4"), nullptr);
      const std::string before = names_of(list);
      bool completed = false;
      for (long k = 0; !completed && k < 100; ++k) {
        const long live = testing_support::live_blocks();
        testing_support::fail_after(k, testing_support::AllocCalls::both, true);
        SSL_CIPHER_STACK* made =
            ssl_create_cipher_list(method.num_ciphers, method.get_cipher, &list, &by_id, rule);
        const bool failed = testing_support::failure_happened();
        testing_support::stop_failing();
        if (!failed) {
          ASSERT_NE(made, nullptr);
          completed = true;
          continue;
        }
        SCOPED_TRACE(k);
        EXPECT_EQ(made, nullptr);
        EXPECT_EQ(names_of(list), before);
        EXPECT_EQ(testing_support::live_blocks(), live);
        const auto errors = testing_support::drain_errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].library, ERR_LIB_SSL);
        EXPECT_EQ(errors[0].reason, ERR_R_MALLOC_FAILURE);
        EXPECT_TRUE(errors[0].function == SSL_F_SSL_CREATE_CIPHER_LIST ||
                    errors[0].function == SSL_F_SSL_CIPHER_STRENGTH_SORT);
      }
      EXPECT_TRUE(completed);
      ssl_cipher_list_free(list);
      ssl_cipher_list_free(by_id);
    }
  }
}

}  // namespace
