#include <gtest/gtest.h>

#include <string>

#include "crypto/crypto.h"

namespace {

TEST(Fatal, DieShowsFileLineAndAssertion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(CRYPTO_die("bn/exp.cpp", 321, "top <= max"),
               "^Kestrav: FATAL\nbn/exp\\.cpp\\(321\\): Kestrav internal error, assertion failed: top <= max\n");
  EXPECT_DEATH(KV_ASSERT(1 + 1 == 3), "assertion failed: 1 \\+ 1 == 3");
}

TEST(Fatal, MessageIsCutTo255Characters) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string long_text(300, 'a');
  EXPECT_DEATH(
      {
        CRYPTO_show_fatal("%s", long_text.c_str());
        std::abort();
      },
      "FATAL\na{255}\n");
}

TEST(Fatal, ConversionsOtherThanStringsPassThrough) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        CRYPTO_show_fatal("%5d|%-3c|%%s|%x|%.2s", 42, 'z', 255, "abc");
        std::abort();
      },
      "FATAL\n   42\\|z  \\|%s\\|ff\\|ab\n");
}

}  // namespace
