#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "crypto/crypto.h"

namespace {

TEST(Fatal, DieShowsFileLineAndAssertion) {
  GTEST_FLAG_SET(death_test_style, "fast");  // no re-exec: it works under emulators too
  // "\r?" lets the same patterns match where standard error translates line ends.
  EXPECT_DEATH(
      CRYPTO_die("bn/exp.cpp", 321, "top <= max"),
      "Kestrav: FATAL\r?\nbn/exp\\.cpp\\(321\\): Kestrav internal error, assertion failed: top <= max\r?\n");
  EXPECT_DEATH(KV_ASSERT(1 + 1 == 3), "assertion failed: 1 \\+ 1 == 3");
}

TEST(Fatal, MessageIsCutTo255Characters) {
  GTEST_FLAG_SET(death_test_style, "fast");  // no re-exec: it works under emulators too
  const std::string long_text(300, 'a');
  const std::string exactly_255 = "FATAL\r?\n" + std::string(255, 'a') + "\r?\n";
  EXPECT_DEATH(
      {
        CRYPTO_show_fatal("%s", long_text.c_str());
        std::_Exit(1);
      },
      exactly_255);
}

TEST(Fatal, ConversionsOtherThanStringsPassThrough) {
  GTEST_FLAG_SET(death_test_style, "fast");  // no re-exec: it works under emulators too
  EXPECT_DEATH(
      {
        CRYPTO_show_fatal("%5d|%-3c|%%s|%x|%.2s", 42, 'z', 255, "abc");
        std::_Exit(1);
      },
      "FATAL\r?\n   42\\|z  \\|%s\\|ff\\|ab\r?\n");
}

}  // namespace
