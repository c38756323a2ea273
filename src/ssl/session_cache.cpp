// The session cache of a context: a hash table keyed by version and session id, and a
// recency list whose tail is the oldest session, cut to the cache's size limit. The cache
// holds one reference to each session it holds; the ssl_ctx lock guards both structures.
#include <cstring>

#include "crypto/err/err.h"
#include "crypto/lhash/lhash.h"
#include "ssl/ssl_local.h"

namespace {

unsigned long session_hash(const void* item) {
  const auto* session = static_cast<const SSL_SESSION*>(item);
  const unsigned char* id = session->session_id;
  return static_cast<unsigned long>(id[0]) | (static_cast<unsigned long>(id[1]) << 8) |
         (static_cast<unsigned long>(id[2]) << 16) | (static_cast<unsigned long>(id[3]) << 24);
}

int session_compare(const void* a, const void* b) {
  const auto* x = static_cast<const SSL_SESSION*>(a);
  const auto* y = static_cast<const SSL_SESSION*>(b);
  if (x->ssl_version != y->ssl_version || x->session_id_length != y->session_id_length) return 1;
  return std::memcmp(x->session_id, y->session_id, static_cast<std::size_t>(x->session_id_length));
}

// The list's end markers are the context's own head and tail fields: compared, never read
// as sessions.
SSL_SESSION* head_marker(SSL_CTX* ctx) { return reinterpret_cast<SSL_SESSION*>(&ctx->session_cache_head); }
SSL_SESSION* tail_marker(SSL_CTX* ctx) { return reinterpret_cast<SSL_SESSION*>(&ctx->session_cache_tail); }

void list_remove(SSL_CTX* ctx, SSL_SESSION* s) {
  if (s->next == nullptr || s->prev == nullptr) return;
  const bool first = s->prev == head_marker(ctx);
  const bool last = s->next == tail_marker(ctx);
  if (first && last) {
    ctx->session_cache_head = nullptr;
    ctx->session_cache_tail = nullptr;
  } else if (last) {
    ctx->session_cache_tail = s->prev;
    s->prev->next = tail_marker(ctx);
  } else if (first) {
    ctx->session_cache_head = s->next;
    s->next->prev = head_marker(ctx);
  } else {
    s->next->prev = s->prev;
    s->prev->next = s->next;
  }
  s->prev = nullptr;
  s->next = nullptr;
}

void list_add_head(SSL_CTX* ctx, SSL_SESSION* s) {
  if (s->next != nullptr && s->prev != nullptr) list_remove(ctx, s);
  if (ctx->session_cache_head == nullptr) {
    ctx->session_cache_head = s;
    ctx->session_cache_tail = s;
    s->prev = head_marker(ctx);
    s->next = tail_marker(ctx);
  } else {
    s->next = ctx->session_cache_head;
    s->next->prev = s;
    s->prev = head_marker(ctx);
    ctx->session_cache_head = s;
  }
}

// Takes the session out of the table and the list; the caller holds the lock. True when
// this very session was there.
bool take_out_locked(SSL_CTX* ctx, SSL_SESSION* session) {
  if (HASH_TABLE_retrieve(ctx->sessions, session) != session) return false;
  HASH_TABLE_delete(ctx->sessions, session);
  list_remove(ctx, session);
  return true;
}

// A session that left the cache is never offered again; the cache's reference goes.
void retire(SSL_CTX* ctx, SSL_SESSION* session) {
  session->not_resumable = 1;
  if (ctx->remove_session_cb != nullptr) ctx->remove_session_cb(ctx, session);
  ssl_session_release(session);
}

struct FlushWalk {
  SSL_CTX* ctx;
  long time;
};

void flush_one(void* item, void* argument) {
  auto* walk = static_cast<FlushWalk*>(argument);
  auto* session = static_cast<SSL_SESSION*>(item);
  if (walk->time != 0 && walk->time <= session->time + session->timeout) return;
  HASH_TABLE_delete(walk->ctx->sessions, session);
  list_remove(walk->ctx, session);
  retire(walk->ctx, session);
}

}  // namespace

HASH_TABLE* ssl_session_table_new() { return HASH_TABLE_new(session_hash, session_compare); }

int ssl_cache_add(SSL_CTX* ctx, SSL_SESSION* session) {
  KV_ADD_LOCKED(&session->references, 1, CRYPTO_LOCK_SSL_SESSION);
  bool added = false;
  {
    KV_WRITE_LOCKED(CRYPTO_LOCK_SSL_CTX);
    ctx->sessions->error = 0;
    auto* old = static_cast<SSL_SESSION*>(HASH_TABLE_insert(ctx->sessions, session));
    // Already there, or the table could not grow (then the session stays out of the list
    // too): the reference just taken goes again.
    added = old != session && (old != nullptr || ctx->sessions->error == 0);
    if (added) {
      if (old != nullptr) {
        // Another session object with the same version and id gives way to the new one.
        list_remove(ctx, old);
        ssl_session_release(old);
      }
      list_add_head(ctx, session);
      while (ctx->session_cache_size > 0 &&
             static_cast<long>(HASH_TABLE_num_items(ctx->sessions)) > ctx->session_cache_size) {
        SSL_SESSION* tail = ctx->session_cache_tail;
        if (tail == nullptr || !take_out_locked(ctx, tail)) break;
        retire(ctx, tail);
        ++ctx->stats.cache_full;
      }
    }
  }
  if (!added) ssl_session_release(session);
  return added ? 1 : 0;
}

int ssl_cache_remove(SSL_CTX* ctx, SSL_SESSION* session) {
  if (ctx == nullptr || session == nullptr || session->session_id_length == 0) return 0;
  bool found = false;
  {
    KV_WRITE_LOCKED(CRYPTO_LOCK_SSL_CTX);
    found = take_out_locked(ctx, session);
  }
  if (!found) return 0;
  retire(ctx, session);
  return 1;
}

void ssl_cache_flush(SSL_CTX* ctx, long time) {
  if (ctx == nullptr || ctx->sessions == nullptr) return;
  KV_WRITE_LOCKED(CRYPTO_LOCK_SSL_CTX);
  // Shrinking would move chains under the walk; it waits until the walk is over.
  const unsigned long shrink_load = ctx->sessions->shrink_load;
  ctx->sessions->shrink_load = 0;
  FlushWalk walk{ctx, time};
  HASH_TABLE_doall_arg(ctx->sessions, flush_one, &walk);
  ctx->sessions->shrink_load = shrink_load;
}

void ssl_cache_new_session(SSL* s, int mode) {
  SSL_SESSION* session = s->session;
  if (session == nullptr || session->session_id_length == 0) return;
  SSL_CTX* ctx = s->ctx;
  const int cache_mode = ctx->session_cache_mode;
  if ((cache_mode & mode) != 0 && !s->session_reused &&
      ((cache_mode & SSL_SESS_CACHE_NO_INTERNAL_STORE) != 0 || ssl_cache_add(ctx, session)) &&
      ctx->new_session_cb != nullptr) {
    KV_ADD_LOCKED(&session->references, 1, CRYPTO_LOCK_SSL_SESSION);
    if (!ctx->new_session_cb(s, session)) ssl_session_release(session);
  }
  if ((cache_mode & SSL_SESS_CACHE_NO_AUTO_CLEAR) == 0 && (mode & cache_mode) == mode) {
    const int good = mode & SSL_SESS_CACHE_CLIENT ? ctx->stats.connect_good : ctx->stats.accept_good;
    if ((good & 0xFF) == 0xFF) ssl_cache_flush(ctx, ssl_time_now());
  }
}
