// The version-flexible client with every allocation of its connect failing in turn: the
// hello, the look at the answer and the hand-over to the TLS 1.0 or SSL 2.0 machine each fail
// with an error on the queue, and freeing the connection gives every block back.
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

// The start of an SSL 2.0 server hello (the rest does not come).
const Bytes kSsl2ServerHello = {0x80, 0x40, 4, 0, 1, 0, 2, 0, 0};

struct Answer {
  const char* name;
  Bytes bytes;
  const SSL_PROTOCOL_METHOD* (*method)();  // the method that then waits for more
};

// One connect on a new connection with `successes` allocations granted (-1: all). The
// connection is freed; its result and SSL_get_error's answer are returned.
struct Outcome {
  int result;
  int error;
  bool waiting;  // handed over, and the new machine waits for the rest
  bool failed;   // an allocation failed
  std::vector<testing_support::QueuedError> errors;
};
Outcome connect_once(SSL_CTX* ctx, const Answer& answer, long successes) {
  flexible_test::ScriptedPeer peer;
  peer.queue(answer.bytes);
  SSL* s = SSL_new(ctx);
  EXPECT_NE(s, nullptr);
  BIO* channel = flexible_test::peer_channel(&peer);
  EXPECT_NE(channel, nullptr);
  ssl_set_channels(s, channel, channel);
  testing_support::drain_errors();
  if (successes >= 0) testing_support::fail_after(successes);
  Outcome o{};
  o.result = SSL_connect(s);
  o.failed = testing_support::failure_happened();
  testing_support::stop_failing();
  o.error = SSL_get_error(s, o.result);
  o.errors = testing_support::drain_errors();
  o.waiting = o.result == -1 && o.error == SSL_ERROR_WANT_READ && s->method == answer.method();
  SSL_free(s);
  return o;
}

TEST(FlexibleAlloc, EveryFailureIsCleanAndLeavesNothing) {
  ASSERT_TRUE(g_hooks_installed);
  ASSERT_EQ(SSL_library_init(), 1);
  SSL_load_error_strings();
  SSL_CTX* ctx = SSL_CTX_new(SSLv23_client_method());
  ASSERT_NE(ctx, nullptr);
  const Answer answers[] = {{"TLS 1.0", server_hello(), TLSv1_client_method},
                            {"SSL 2.0", kSsl2ServerHello, SSLv2_client_method}};
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.name);
    // A first connect that succeeds makes what the process keeps for good (the pool, the
    // thread's error state), so that the sweep counts only the connection's own blocks.
    EXPECT_TRUE(connect_once(ctx, answer, -1).waiting);
    bool completed = false;
    for (long k = 0; k < 400 && !completed; ++k) {
      SCOPED_TRACE(k);
      const long before = testing_support::live_blocks();
      const Outcome o = connect_once(ctx, answer, k);
      EXPECT_EQ(testing_support::live_blocks(), before);
      // Done once handed over. (The last failures land where the pool mixes in the time:
      // that call has no result, and the pool goes on without the input.)
      if (o.waiting) {
        EXPECT_TRUE(o.errors.empty());
        completed = true;
      } else {
        EXPECT_TRUE(o.failed);
        EXPECT_LE(o.result, 0);
        EXPECT_EQ(o.error, SSL_ERROR_SSL);
        EXPECT_FALSE(o.errors.empty());
      }
    }
    EXPECT_TRUE(completed);
  }
  SSL_CTX_free(ctx);
}

}  // namespace
