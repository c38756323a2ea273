// Every allocation of reading a mixed file, a legacy encrypted key and of writing one,
// failed in turn: each failure ends cleanly with an error queued, and no block stays
// allocated.
#include <gtest/gtest.h>

#include "crypto/err/err.h"
#include "crypto/rsa/rsa.h"
#include "crypto/stack/stack.h"
#include "pem_support.h"
#include "support/failing_alloc.h"

namespace {

using namespace pem_testing;

const bool g_hooks_installed = testing_support::install_failing_allocator();
char kPassword[] = "kestrav pass";

using PemAllocationFailures = CipherTest;

// Runs one operation with 0, 1, 2, ... allocations allowed until it completes; the
// operation answers whether it succeeded.
template <typename Operation>
void fail_each(const char* what, Operation operation) {
  SCOPED_TRACE(what);
  // Once through, so that what the library makes on first use and keeps is made.
  ASSERT_TRUE(operation());
  bool completed = false;
  long allowed = 0;
  for (; !completed && allowed < 5000; ++allowed) {
    SCOPED_TRACE(allowed);
    KV_ERR(ERR_LIB_PEM, 0, 0);  // the queue exists before counting starts
    ERR_clear_queue();
    const long live = testing_support::live_blocks();
    testing_support::fail_after(allowed);
    const bool good = operation();
    const bool failed = testing_support::failure_happened();
    testing_support::stop_failing();
    if (good) {
      completed = !failed;
    } else {
      EXPECT_TRUE(failed);
      EXPECT_NE(ERR_peek_oldest_error(), 0u);
    }
    ERR_clear_queue();
    EXPECT_EQ(testing_support::live_blocks(), live);
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(allowed, 5);
}

TEST_F(PemAllocationFailures, ReadersAndWriters) {
  ASSERT_TRUE(g_hooks_installed);
  const std::string mixed = read_text("mixed.pem") + read_text("rsa_des3.pem") + read_text("rsa_clear.pem");
  fail_each("mixed file", [&] {
    Channel channel = channel_over(mixed);
    PTR_STACK* stack = PEM_X509_INFO_read_bio(channel.get(), nullptr, nullptr, nullptr);
    bool good = stack != nullptr && PTR_STACK_count(stack) == 3;
    PTR_STACK_pop_free(stack, [](void* info) { X509_INFO_free(static_cast<X509_INFO*>(info)); });
    return good;
  });
  const std::string key_text = read_text("rsa_aes256.pem");
  fail_each("encrypted key", [&] {
    Channel channel = channel_over(key_text);
    EVP_PKEY* key = PEM_read_bio_PrivateKey(channel.get(), nullptr, nullptr, kPassword);
    EVP_PKEY_free(key);
    return key != nullptr;
  });
  const Bytes der = read_bytes("rsa.der");
  const unsigned char* cursor = der.data();
  RSA* rsa = d2i_RSAPrivateKey(nullptr, &cursor, static_cast<long>(der.size()));
  ASSERT_NE(rsa, nullptr);
  fail_each("encrypted write", [&] {
    Channel channel = channel_over("");
    return PEM_write_bio_RSAPrivateKey(channel.get(), rsa, EVP_des_ede3_cbc(),
                                       reinterpret_cast<const unsigned char*>(kPassword), 12, nullptr,
                                       nullptr) == 1;
  });
  RSA_free(rsa);
}

}  // namespace
