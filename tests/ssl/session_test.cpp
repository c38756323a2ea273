// Sessions and the session cache: references, the recency list and its size limit,
// replacement, flushing by time, the caching after a handshake, the sessions a reset drops,
// and the cache shared by threads under the host's locks.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "crypto/lhash/lhash.h"
#include "ssl/ssl_local.h"
#include "support/errors.h"
#include "support/host_locks.h"

namespace {

class Library : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(SSL_library_init(), 1); }
};
const auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new Library);

// A session with a 4-byte id made from n.
SSL_SESSION* session_with_id(unsigned n, int version = TLS1_VERSION) {
  SSL_SESSION* session = SSL_SESSION_new();
  if (session == nullptr) return nullptr;
  session->ssl_version = version;
  session->session_id_length = 4;
  for (int i = 0; i < 4; ++i) session->session_id[i] = static_cast<unsigned char>(n >> (8 * i));
  return session;
}

// The cache's recency list, head (newest) first, as session-id numbers; checks the links
// both ways and the end markers.
std::vector<unsigned> list_of(SSL_CTX* ctx) {
  std::vector<unsigned> ids;
  auto* head_marker = reinterpret_cast<SSL_SESSION*>(&ctx->session_cache_head);
  auto* tail_marker = reinterpret_cast<SSL_SESSION*>(&ctx->session_cache_tail);
  SSL_SESSION* previous = head_marker;
  for (SSL_SESSION* s = ctx->session_cache_head; s != nullptr && s != tail_marker; s = s->next) {
    EXPECT_EQ(s->prev, previous);
    unsigned n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<unsigned>(s->session_id[i]) << (8 * i);
    ids.push_back(n);
    previous = s;
  }
  EXPECT_EQ(ctx->session_cache_tail, ids.empty() ? nullptr : previous);
  EXPECT_EQ(HASH_TABLE_num_items(ctx->sessions), ids.size());
  return ids;
}

int g_removed = 0;
void count_removal(SSL_CTX*, SSL_SESSION*) { ++g_removed; }

TEST(Session, NewSessionDefaults) {
  SSL_SESSION* session = SSL_SESSION_new();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->verify_result, 1);
  EXPECT_EQ(session->references, 1);
  EXPECT_EQ(session->timeout, 304);
  EXPECT_NEAR(session->time, ssl_time_now(), 5);
  EXPECT_EQ(session->prev, nullptr);
  ssl_session_release(session);
  ssl_session_release(nullptr);
}

TEST(Session, NewClientSessionTakesTheContextsTimeout) {
  const struct {
    const SSL_PROTOCOL_METHOD* (*method)();
    long timeout;
  } cases[] = {{TLSv1_client_method, 7200}, {SSLv3_client_method, 7200}, {SSLv23_client_method, 300}};
  for (const auto& c : cases) {
    SSL_CTX* ctx = SSL_CTX_new(c.method());
    SSL* s = SSL_new(ctx);
    ASSERT_NE(s, nullptr);
    s->sid_ctx_length = 3;
    std::memcpy(s->sid_ctx, "abc", 3);
    ASSERT_EQ(ssl_new_client_session(s), 1);
    SSL_SESSION* first = s->session;
    EXPECT_EQ(first->session_id_length, 0);
    EXPECT_EQ(first->timeout, c.timeout);
    EXPECT_EQ(first->verify_result, 0);
    EXPECT_EQ(first->ssl_version, s->version);
    EXPECT_EQ(first->sid_ctx_length, 3);
    // A context timeout of 0 falls back to the method's.
    ctx->session_timeout = 0;
    ASSERT_EQ(ssl_new_client_session(s), 1);
    EXPECT_EQ(s->session->timeout, c.timeout);
    SSL_free(s);
    SSL_CTX_free(ctx);
  }
}

TEST(Cache, SizeLimitEvictsTheOldest) {
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  ASSERT_NE(ctx, nullptr);
  ctx->remove_session_cb = count_removal;
  g_removed = 0;
  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_SIZE, 2, nullptr), 20480);
  SSL_SESSION* sessions[3];
  for (unsigned i = 0; i < 3; ++i) {
    sessions[i] = session_with_id(i + 1);
    ASSERT_EQ(ssl_cache_add(ctx, sessions[i]), 1);
    EXPECT_EQ(sessions[i]->references, 2);
  }
  EXPECT_EQ(list_of(ctx), (std::vector<unsigned>{3, 2}));
  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SESS_CACHE_FULL, 0, nullptr), 1);
  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SESS_NUMBER, 0, nullptr), 2);
  EXPECT_EQ(sessions[0]->not_resumable, 1);
  EXPECT_EQ(sessions[0]->references, 1);
  EXPECT_EQ(g_removed, 1);
  // The same session again: not added twice, no extra reference.
  EXPECT_EQ(ssl_cache_add(ctx, sessions[1]), 0);
  EXPECT_EQ(sessions[1]->references, 2);
  // Removing the newest relinks the list; removing it again finds nothing.
  EXPECT_EQ(ssl_cache_remove(ctx, sessions[2]), 1);
  EXPECT_EQ(ssl_cache_remove(ctx, sessions[2]), 0);
  EXPECT_EQ(list_of(ctx), (std::vector<unsigned>{2}));
  EXPECT_EQ(sessions[2]->not_resumable, 1);
  // Without an id a session is never in the cache.
  SSL_SESSION* anonymous = SSL_SESSION_new();
  EXPECT_EQ(ssl_cache_remove(ctx, anonymous), 0);
  ssl_session_release(anonymous);
  for (SSL_SESSION* s : sessions) ssl_session_release(s);
  SSL_CTX_free(ctx);  // releases the cache's last reference to session 2
  EXPECT_EQ(g_removed, 3);
}

TEST(Cache, ASessionWithTheSameIdReplacesTheCachedOne) {
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  SSL_SESSION* first = session_with_id(7);
  SSL_SESSION* second = session_with_id(7);
  SSL_SESSION* other_version = session_with_id(7, SSL3_VERSION);
  ASSERT_EQ(ssl_cache_add(ctx, first), 1);
  ASSERT_EQ(ssl_cache_add(ctx, second), 1);
  EXPECT_EQ(first->references, 1);  // the cache let it go
  EXPECT_EQ(list_of(ctx), (std::vector<unsigned>{7}));
  EXPECT_EQ(ctx->session_cache_head, second);
  // Another version is another key.
  ASSERT_EQ(ssl_cache_add(ctx, other_version), 1);
  EXPECT_EQ(list_of(ctx), (std::vector<unsigned>{7, 7}));
  ssl_session_release(first);
  ssl_session_release(second);
  ssl_session_release(other_version);
  SSL_CTX_free(ctx);
}

TEST(Cache, FlushByTime) {
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  ASSERT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_SIZE, 0, nullptr), 20480);
  const long now = ssl_time_now();
  std::vector<SSL_SESSION*> sessions;
  for (unsigned i = 0; i < 40; ++i) {
    SSL_SESSION* s = session_with_id(i);
    s->time = now - 1000;
    s->timeout = i % 2 == 0 ? 100 : 7200;  // the even ones expired long ago
    ASSERT_EQ(ssl_cache_add(ctx, s), 1);
    sessions.push_back(s);
  }
  ssl_cache_flush(ctx, now);
  const std::vector<unsigned> left = list_of(ctx);
  ASSERT_EQ(left.size(), 20u);
  for (unsigned id : left) EXPECT_EQ(id % 2, 1u);
  for (unsigned i = 0; i < 40; ++i) EXPECT_EQ(sessions[i]->not_resumable, i % 2 == 0 ? 1 : 0);
  // A session expires after, not at, its last second.
  SSL_SESSION* edge = session_with_id(1000);
  edge->time = now;
  edge->timeout = 10;
  ASSERT_EQ(ssl_cache_add(ctx, edge), 1);
  ssl_cache_flush(ctx, now + 10);
  EXPECT_EQ(edge->not_resumable, 0);
  ssl_cache_flush(ctx, now + 11);
  EXPECT_EQ(edge->not_resumable, 1);
  ssl_cache_flush(ctx, 0);
  EXPECT_TRUE(list_of(ctx).empty());
  for (SSL_SESSION* s : sessions) ssl_session_release(s);
  ssl_session_release(edge);
  SSL_CTX_free(ctx);
}

// A completed client handshake caches its session only where client caching is on.
TEST(Cache, CachingAfterAHandshake) {
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  SSL* s = SSL_new(ctx);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(ssl_new_client_session(s), 1);
  ssl_cache_new_session(s, 1);  // no id yet
  s->session->session_id_length = 4;
  std::memcpy(s->session->session_id, "\x01\x02\x03\x04", 4);
  ssl_cache_new_session(s, 1);
  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SESS_NUMBER, 0, nullptr), 0);
  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_CLIENT, nullptr), 2);
  s->session_reused = 1;
  ssl_cache_new_session(s, 1);
  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SESS_NUMBER, 0, nullptr), 0);
  s->session_reused = 0;
  ssl_cache_new_session(s, 1);
  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SESS_NUMBER, 0, nullptr), 1);
  // Every 255th completed connect flushes the expired sessions.
  SSL_SESSION* stale = session_with_id(99);
  stale->time = 1;
  stale->timeout = 1;
  ASSERT_EQ(ssl_cache_add(ctx, stale), 1);
  ctx->stats.connect_good = 254;
  ssl_cache_new_session(s, 1);
  EXPECT_EQ(stale->not_resumable, 0);
  ctx->stats.connect_good = 255;
  ssl_cache_new_session(s, 1);
  EXPECT_EQ(stale->not_resumable, 1);
  EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SESS_NUMBER, 0, nullptr), 1);
  ssl_session_release(stale);
  SSL_free(s);
  SSL_CTX_free(ctx);
}

// A reset drops the session of a connection that finished a handshake without a closure
// alert; one that stopped half-way, or was closed properly, keeps it.
TEST(Cache, ResetDropsUnsafeSessions) {
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  ASSERT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, SSL_SESS_CACHE_CLIENT, nullptr), 2);
  const struct {
    const char* name;
    int state;
    int shutdown;
    bool kept;
  } cases[] = {
      {"finished, not closed", SSL_ST_OK, 0, false},
      {"finished and closed", SSL_ST_OK, SSL_SENT_SHUTDOWN, true},
      {"half-way", 0x1130, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SSL* s = SSL_new(ctx);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(ssl_new_client_session(s), 1);
    SSL_SESSION* session = s->session;
    session->session_id_length = 2;
    session->session_id[0] = 5;
    ASSERT_EQ(ssl_cache_add(ctx, session), 1);
    KV_ADD_LOCKED(&session->references, 1, CRYPTO_LOCK_SSL_SESSION);  // the test's own
    s->state = c.state;
    s->shutdown = c.shutdown;
    ASSERT_EQ(SSL_clear(s), 1);
    EXPECT_EQ(s->session == session, c.kept);
    EXPECT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SESS_NUMBER, 0, nullptr), c.kept ? 1 : 0);
    EXPECT_EQ(session->not_resumable, c.kept ? 0 : 1);
    ssl_session_release(session);
    SSL_free(s);
    ssl_cache_flush(ctx, 0);
  }
  SSL_CTX_free(ctx);
}

// Threads adding, removing and flushing on one cache under the host's locks: the table and
// the list agree throughout, and every reference comes back.
TEST(Cache, SharedByThreads) {
  testing_support::HostLocks locks;
  SSL_CTX* ctx = SSL_CTX_new(TLSv1_client_method());
  ASSERT_EQ(SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_SIZE, 64, nullptr), 20480);
  constexpr int kThreads = 4;
  constexpr int kRounds = 400;
  std::vector<std::vector<SSL_SESSION*>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([ctx, t, &made] {
      for (int i = 0; i < kRounds; ++i) {
        // Ids collide across threads on purpose: replacements race with evictions.
        SSL_SESSION* s = session_with_id(static_cast<unsigned>((i * 7 + t) % 150));
        if (s == nullptr) continue;
        static_cast<void>(ssl_cache_add(ctx, s));
        if (i % 5 == 0) static_cast<void>(ssl_cache_remove(ctx, s));
        if (i % 97 == 0) ssl_cache_flush(ctx, ssl_time_now() + 1000000);
        made[static_cast<std::size_t>(t)].push_back(s);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  const std::vector<unsigned> left = list_of(ctx);
  EXPECT_LE(left.size(), 64u);
  for (auto& list : made) {
    for (SSL_SESSION* s : list) {
      const bool cached = HASH_TABLE_retrieve(ctx->sessions, s) == s;
      EXPECT_EQ(s->references, cached ? 2 : 1);
      ssl_session_release(s);
    }
  }
  SSL_CTX_free(ctx);
  EXPECT_EQ(testing_support::drain_errors().size(), 0u);
}

}  // namespace
