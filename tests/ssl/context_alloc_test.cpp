// Allocation failures in making contexts, connections and sessions, and in caching: the
// k-th allocation fails, for every k until the call runs through. Each failure leaves one
// error naming the call that failed and nothing allocated behind. The hooks go in before
// the library's first allocation, so this program has a file of its own.
#include <gtest/gtest.h>

#include "crypto/err/err.h"
#include "ssl/ssl_local.h"
#include "support/errors.h"
#include "support/failing_alloc.h"

namespace {

const bool g_hooks_installed = testing_support::install_failing_allocator();

// Runs make() with the k-th allocation failing, for k = 0, 1, ... until it succeeds; a
// failure must leave exactly one error naming `function` (after any its callees queued)
// and no block behind, a success is released with release().
template <typename Make, typename Release>
void fail_each_allocation(int function, Make make, Release release) {
  bool completed = false;
  for (long k = 0; !completed && k < 400; ++k) {
    SCOPED_TRACE(k);
    const long live = testing_support::live_blocks();
    testing_support::fail_after(k, testing_support::AllocCalls::both, true);
    auto* made = make();
    const bool failed = testing_support::failure_happened();
    testing_support::stop_failing();
    if (!failed) {
      ASSERT_NE(made, nullptr);
      release(made);
      completed = true;
      continue;
    }
    if (made != nullptr) {
      // A failure the call could absorb (a table that did not grow) is still a success.
      release(made);
      testing_support::drain_errors();
    } else {
      const auto errors = testing_support::drain_errors();
      ASSERT_FALSE(errors.empty());
      EXPECT_EQ(errors.back().library, ERR_LIB_SSL);
      EXPECT_EQ(errors.back().function, function);
      int own = 0;
      for (const auto& e : errors) own += e.library == ERR_LIB_SSL && e.function == function ? 1 : 0;
      EXPECT_EQ(own, 1);
    }
    EXPECT_EQ(testing_support::live_blocks(), live);
  }
  EXPECT_TRUE(completed);
}

TEST(ContextAllocation, EveryFailureIsClean) {
  ASSERT_TRUE(g_hooks_installed);
  ASSERT_EQ(SSL_library_init(), 1);
  // The thread's error queue and the verify index are made once, outside the counts.
  EXPECT_EQ(SSL_CTX_new(nullptr), nullptr);
  testing_support::drain_errors();
  SSL_CTX* warm = SSL_CTX_new(TLSv1_client_method());
  ASSERT_NE(warm, nullptr);
  SSL_CTX_free(warm);
  for (const SSL_PROTOCOL_METHOD* method :
       {SSLv23_client_method(), SSLv2_client_method(), SSLv3_client_method(), TLSv1_client_method()}) {
    fail_each_allocation(
        SSL_F_SSL_CTX_NEW, [method] { return SSL_CTX_new(method); }, [](SSL_CTX* ctx) { SSL_CTX_free(ctx); });
  }
}

TEST(ConnectionAllocation, EveryFailureIsClean) {
  ASSERT_EQ(SSL_library_init(), 1);
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  ASSERT_NE(ctx, nullptr);
  // The extra-data classes of connections and sessions are made on first use, once.
  SSL_free(SSL_new(ctx));
  ssl_session_release(SSL_SESSION_new());
  fail_each_allocation(
      SSL_F_SSL_NEW, [ctx] { return SSL_new(ctx); }, [](SSL* s) { SSL_free(s); });
  EXPECT_EQ(ctx->references, 1);
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  fail_each_allocation(
      SSL_F_SSL_SESSION_NEW, [s]() -> SSL* { return ssl_new_client_session(s) ? s : nullptr; },
      [](SSL* connection) {
        ssl_session_release(connection->session);
        connection->session = nullptr;
      });
  SSL_free(s);
  SSL_CTX_free(ctx);
}

// A cache whose table cannot grow keeps the session out of its list as well.
TEST(CacheAllocation, AFailedInsertLeavesNothingHalfCached) {
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  ASSERT_NE(ctx, nullptr);
  ASSERT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_SIZE, 0, nullptr), 20480);
  std::vector<SSL_SESSION*> sessions;
  int refused = 0;
  for (unsigned i = 0; i < 200; ++i) {
    SSL_SESSION* session = SSL_SESSION_new();
    ASSERT_NE(session, nullptr);
    session->ssl_version = TLS1_VERSION;
    session->session_id_length = 4;
    for (int b = 0; b < 4; ++b) session->session_id[b] = static_cast<unsigned char>(i >> (8 * b));
    testing_support::fail_after(0, testing_support::AllocCalls::both, i % 3 == 0);
    const int added = ssl_cache_add(ctx, session);
    testing_support::stop_failing();
    if (added == 0) {
      ++refused;
      EXPECT_EQ(session->next, nullptr);
      EXPECT_EQ(session->references, 1);
    }
    sessions.push_back(session);
  }
  EXPECT_GT(refused, 0);
  long linked = 0;
  for (SSL_SESSION* s = ctx->session_cache_head;
       s != nullptr && s != reinterpret_cast<SSL_SESSION*>(&ctx->session_cache_tail); s = s->next) {
    ++linked;
  }
  EXPECT_EQ(linked, SSL_CTX_ctrl(ctx, SSL_CTRL_SESS_NUMBER, 0, nullptr));
  for (SSL_SESSION* s : sessions) ssl_session_release(s);
  SSL_CTX_free(ctx);
  testing_support::drain_errors();
}

}  // namespace
