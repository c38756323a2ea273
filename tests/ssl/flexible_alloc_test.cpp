// The version-flexible client with every allocation of its connect failing in turn: the
// hello, the look at the answer and the hand-over to the TLS 1.0 machine each fail with an
// error on the queue, and freeing the connection gives every block back.
#include <gtest/gtest.h>

#include "flexible_channel.h"
#include "ssl/ssl_local.h"
#include "support/errors.h"
#include "support/failing_alloc.h"

namespace {

const bool g_hooks_installed = testing_support::install_failing_allocator();

using Bytes = std::vector<unsigned char>;

// A TLS 1.0 server hello choosing AES128-SHA, alone in its record.
Bytes server_hello() {
  Bytes record = {22, 3, 1, 0, 42, 2, 0, 0, 38, 3, 1};
  for (int i = 0; i < 32; ++i) record.push_back(static_cast<unsigned char>(i));
  for (unsigned char b : {0, 0x00, 0x2F, 0}) record.push_back(b);  // no session id, the suite, null
  return record;
}

TEST(FlexibleAlloc, EveryFailureIsCleanAndLeavesNothing) {
  ASSERT_TRUE(g_hooks_installed);
  ASSERT_EQ(SSL_library_init(), 1);
  SSL_load_error_strings();
  SSL_CTX* ctx = SSL_CTX_new(SSLv23_client_method());
  ASSERT_NE(ctx, nullptr);
  // A first connect that succeeds makes what the process keeps for good (the pool, the
  // thread's error state), so that the sweep counts only the connection's own blocks.
  {
    flexible_test::ScriptedPeer peer;
    peer.queue(server_hello());
    SSL* s = SSL_new(ctx);
    BIO* channel = flexible_test::peer_channel(&peer);
    ssl_set_channels(s, channel, channel);
    EXPECT_EQ(SSL_connect(s), -1);
    EXPECT_EQ(SSL_get_error(s, -1), SSL_ERROR_WANT_READ);
    SSL_free(s);
  }
  bool completed = false;
  for (long k = 0; k < 400 && !completed; ++k) {
    SCOPED_TRACE(k);
    flexible_test::ScriptedPeer peer;
    peer.queue(server_hello());
    const long before = testing_support::live_blocks();
    SSL* s = SSL_new(ctx);
    ASSERT_NE(s, nullptr);
    BIO* channel = flexible_test::peer_channel(&peer);
    ASSERT_NE(channel, nullptr);
    ssl_set_channels(s, channel, channel);
    testing_support::drain_errors();
    testing_support::fail_after(k);
    const int result = SSL_connect(s);
    const bool failed = testing_support::failure_happened();
    testing_support::stop_failing();
    const int error = SSL_get_error(s, result);
    const auto errors = testing_support::drain_errors();
    // Done: the server hello was taken and the TLS 1.0 machine waits for the certificate.
    // (The last failures land where the pool mixes in the time: that call has no result,
    // and the pool goes on without the input.)
    const bool waiting = result == -1 && error == SSL_ERROR_WANT_READ && s->method == TLSv1_client_method();
    if (waiting) {
      EXPECT_TRUE(errors.empty());
      completed = true;
    } else {
      EXPECT_TRUE(failed);
      EXPECT_LE(result, 0);
      EXPECT_EQ(error, SSL_ERROR_SSL);
      EXPECT_FALSE(errors.empty());
    }
    SSL_free(s);
    EXPECT_EQ(testing_support::live_blocks(), before);
  }
  EXPECT_TRUE(completed);
  SSL_CTX_free(ctx);
}

}  // namespace
