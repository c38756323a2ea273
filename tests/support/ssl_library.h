// The SSL tests' shared start: the library initialised once for the program with its error
// texts loaded, and the queued form of an error of the SSL library.
#pragma once

#include <gtest/gtest.h>
#include <kestrav/ssl.h>

#include "crypto/err/err.h"
#include "support/errors.h"

namespace testing_support {

// Registered by a test program with ::testing::AddGlobalTestEnvironment.
class SslLibrary : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(SSL_library_init(), 1);
    SSL_load_error_strings();
  }
};

inline QueuedError ssl_error(int function, int reason) { return {ERR_LIB_SSL, function, reason, ""}; }

}  // namespace testing_support
