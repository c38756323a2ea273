// Every allocation of decoding a certificate and answering for it, failed in turn: each
// failure ends cleanly with an error queued, and nothing leaks (the sanitizer build
// checks the leaks).
#include <gtest/gtest.h>

#include "support/failing_alloc.h"
#include "x509_support.h"

namespace {

using namespace x509_testing;

const bool g_hooks_installed = testing_support::install_failing_allocator();

TEST(CertificateAllocationFailures, EachOneEndsCleanly) {
  ASSERT_TRUE(g_hooks_installed);
  for (const char* name : {"server.der", "proxy.der", "dsa_leaf.der"}) {
    Bytes der = read_fixture(name);
    ASSERT_FALSE(der.empty());
    bool completed = false;
    long allowed = 0;
    for (; !completed && allowed < 5000; ++allowed) {
      SCOPED_TRACE(std::string(name) + " with " + std::to_string(allowed) + " allocations");
      ERR_clear_queue();
      testing_support::fail_after(allowed);
      Cert x = decode_cert(der);
      if (x) {
        X509_check_ca(x.get());
        X509_check_purpose(x.get(), X509_PURPOSE_SSL_SERVER, 0);
        char* text = X509_NAME_oneline(X509_get_subject_name(x.get()), nullptr, 0);
        CRYPTO_free(text);
        Cert copy(X509_dup(x.get()));
        completed = !testing_support::failure_happened();
      } else {
        EXPECT_TRUE(testing_support::failure_happened());
        EXPECT_NE(ERR_peek_oldest_error(), 0u);
      }
      testing_support::stop_failing();
    }
    EXPECT_TRUE(completed);
    // A certificate takes many allocations: the loop went through all of them.
    EXPECT_GT(allowed, 50);
  }
  ERR_clear_queue();
}

}  // namespace
