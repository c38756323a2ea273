// The pool generator. Lock 18 guards every variable of the pool; lock 19 guards the id of
// the thread whose output request holds lock 18, so that the adds of the poll and of the
// stir, made by that request itself, do not try to take lock 18 a second time.
//
// The hashing and the XOR into the pool run under lock 18 as well. Without it two
// requests could read and write the same pool bytes at once, a data race whose outcome
// the language leaves undefined; the pool is small and SHA-1 fast, so holding the lock a
// little longer costs little.
#include <atomic>
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/evp/digest.h"
#include "crypto/rand/rand.h"

namespace {

constexpr int kDigestSize = 20;
constexpr int kOutputChunk = kDigestSize / 2;
constexpr int kStirRounds = 52;
static_assert(kStirRounds * kDigestSize >= RAND_POOL_SIZE, "the stir must touch every pool byte");

// The stir only needs something to hash; the text itself carries nothing.
constexpr unsigned char kStirFiller[kDigestSize] = {'K', 'e', 's', 't', 'r', 'a', 'v', ' ', 'p', 'o',
                                                    'o', 'l', ' ', 's', 't', 'i', 'r', 'r', 'e', 'r'};

constexpr char kNotSeededAdvice[] = "You need to read the Kestrav FAQ, ";
constexpr char kQuestionsPage[] = "https://kestrav.invalid/faq.html";

RAND_POOL_STATE g_state{};

// Set while an output or status request holds lock 18. It is read without that lock, so
// it is atomic; the thread id beside it is read under lock 19.
std::atomic<int> g_busy{0};
unsigned long g_busy_thread = 0;

// SHA-1 on a context of its own. A failure (only an allocation can fail) sticks, and
// every later step is skipped, so a caller checks once at the end.
class Sha1 {
 public:
  Sha1() { EVP_MD_CTX_init(&context_); }
  ~Sha1() { EVP_MD_CTX_cleanup(&context_); }
  Sha1(const Sha1&) = delete;
  Sha1& operator=(const Sha1&) = delete;

  void start() {
    if (ok_) ok_ = EVP_DigestInit_ex(&context_, EVP_sha1(), nullptr) == 1;
  }
  void update(const void* bytes, std::size_t length) {
    if (ok_) ok_ = EVP_DigestUpdate(&context_, bytes, length) == 1;
  }
  void finish(unsigned char (&digest)[kDigestSize]) {
    if (ok_) ok_ = EVP_DigestFinal_ex(&context_, digest, nullptr) == 1;
  }
  [[nodiscard]] bool ok() const { return ok_; }

 private:
  EVP_MD_CTX context_;
  bool ok_ = true;
};

// The two counters as they lie in the device's memory: two little-endian 32-bit words.
struct CounterBytes {
  unsigned char bytes[8];
  explicit CounterBytes(const std::uint32_t (&counters)[2]) {
    for (int i = 0; i < 8; ++i) {
      bytes[i] = static_cast<unsigned char>(counters[i / 4] >> (8 * (i % 4)));
    }
  }
};

bool inside_own_request() {
  if (g_busy.load(std::memory_order_acquire) == 0) return false;
  KV_READ_LOCKED(CRYPTO_LOCK_RAND2);
  return g_busy_thread == CRYPTO_current_thread_id();
}

// Marks the calling thread as the holder of lock 18, which it has just taken.
void become_busy() {
  {
    KV_WRITE_LOCKED(CRYPTO_LOCK_RAND2);
    g_busy_thread = CRYPTO_current_thread_id();
  }
  g_busy.store(1, std::memory_order_release);
}

void stop_being_busy() { g_busy.store(0, std::memory_order_release); }

// Takes lock 18 unless the calling thread's own request already holds it.
class PoolLock {
 public:
  PoolLock() : taken_(!inside_own_request()) {
    if (taken_) KV_LOCK(CRYPTO_WRITE_LOCK, CRYPTO_LOCK_RAND);
  }
  ~PoolLock() {
    if (taken_) KV_LOCK(CRYPTO_WRITE_UNLOCK, CRYPTO_LOCK_RAND);
  }
  PoolLock(const PoolLock&) = delete;
  PoolLock& operator=(const PoolLock&) = delete;
  [[nodiscard]] bool taken() const { return taken_; }

 private:
  bool taken_;
};

// The adding step; the caller holds lock 18. False when hashing failed: the pool has then
// been changed in part, and no entropy is credited.
// Side channels: positions follow the index and lengths, never the pool's bytes; SHA-1 is constant time.
[[nodiscard]] bool mix_in(const unsigned char* input, int n, double entropy) {
  RAND_POOL_STATE& g = g_state;
  int s = g.pool_index % RAND_POOL_SIZE;
  std::uint32_t counters[2] = {g.counters[0], g.counters[1]};
  unsigned char h[kDigestSize];
  WipeOnExit wipe_h(h, sizeof h);
  std::memcpy(h, g.chain, sizeof h);

  long long index = static_cast<long long>(g.pool_index) + n;
  if (index >= RAND_POOL_SIZE) {
    g.pool_index = static_cast<int>(index % RAND_POOL_SIZE);
    g.pool_used = RAND_POOL_SIZE;
  } else {
    g.pool_index = static_cast<int>(index);
    if (g.pool_used < RAND_POOL_SIZE && g.pool_index > g.pool_used) g.pool_used = g.pool_index;
  }
  g.counters[1] += static_cast<std::uint32_t>(n / kDigestSize + (n % kDigestSize > 0 ? 1 : 0));

  Sha1 sha;
  unsigned char old_bytes[kDigestSize];
  WipeOnExit wipe_old(old_bytes, sizeof old_bytes);
  for (int done = 0; done < n;) {
    int j = n - done < kDigestSize ? n - done : kDigestSize;
    for (int k = 0, p = s; k < j; ++k, p = p + 1 < RAND_POOL_SIZE ? p + 1 : 0) old_bytes[k] = g.pool[p];
    CounterBytes counter_bytes(counters);
    sha.start();
    sha.update(h, sizeof h);
    sha.update(old_bytes, static_cast<std::size_t>(j));
    sha.update(input + done, static_cast<std::size_t>(j));
    sha.update(counter_bytes.bytes, sizeof counter_bytes.bytes);
    sha.finish(h);
    ++counters[1];
    for (int k = 0; k < j; ++k) {
      g.pool[s] ^= h[k];
      if (++s >= RAND_POOL_SIZE) s = 0;
    }
    done += j;
  }

  for (int k = 0; k < kDigestSize; ++k) g.chain[k] ^= h[k];
  if (!sha.ok()) return false;
  if (g.entropy < RAND_ENTROPY_NEEDED) g.entropy += entropy;
  return true;
}

void pool_add(const void* bytes, int length, double entropy) {
  if (length <= 0 || bytes == nullptr) return;
  PoolLock lock;
  // A failed hash can only be an allocation failure; an add has no way to report it,
  // and crediting no entropy is the safe answer.
  (void)mix_in(static_cast<const unsigned char*>(bytes), length, entropy);
}

void pool_seed(const void* bytes, int length) { pool_add(bytes, length, static_cast<double>(length)); }

void run_poll_once() {
  if (g_state.initialized) return;
  RAND_poll();
  g_state.initialized = 1;
}

// Side channels: as mix_in: window and branches follow index, length and seeded state, not the pool.
int pool_bytes(unsigned char* output, int n) {
  if (n <= 0) return 1;
  RAND_POOL_STATE& g = g_state;
  long long rounded = (static_cast<long long>(n) + kOutputChunk - 1) / kOutputChunk * kOutputChunk;
  bool hashed = true;
  bool seeded;
  {
    KV_WRITE_LOCKED(CRYPTO_LOCK_RAND);
    become_busy();
    run_poll_once();
    seeded = g.entropy >= RAND_ENTROPY_NEEDED;
    if (!seeded) {
      g.entropy -= n;
      if (g.entropy < 0) g.entropy = 0;
    }
    if (!g.stirred) {
      for (int i = 0; i < kStirRounds; ++i) hashed = mix_in(kStirFiller, kDigestSize, 0.0) && hashed;
      if (seeded) g.stirred = 1;
    }

    int u = g.pool_used;
    KV_ASSERT(u > 0);
    int s = g.pool_index % u;
    std::uint32_t counters[2] = {g.counters[0], g.counters[1]};
    CounterBytes counter_bytes(counters);
    unsigned char h[kDigestSize];
    WipeOnExit wipe_h(h, sizeof h);
    std::memcpy(h, g.chain, sizeof h);
    long long index = g.pool_index + rounded;
    g.pool_index = static_cast<int>(index > u ? index % u : index);
    ++g.counters[0];
    stop_being_busy();

    Sha1 sha;
    unsigned char window[kOutputChunk];
    WipeOnExit wipe_window(window, sizeof window);
    for (int done = 0; done < n;) {
      int j = n - done < kOutputChunk ? n - done : kOutputChunk;
      for (int k = 0, p = s; k < kOutputChunk; ++k, p = p + 1 < u ? p + 1 : 0) window[k] = g.pool[p];
      sha.start();
      sha.update(h, sizeof h);
      sha.update(counter_bytes.bytes, sizeof counter_bytes.bytes);
      // The caller's bytes go in as they are: whatever the buffer held adds to the mix.
      sha.update(output + done, static_cast<std::size_t>(j));
      sha.update(window, sizeof window);
      sha.finish(h);
      // Only the second half of each hash leaves the generator; the first goes back into
      // the pool, so the output never shows what the pool will next contribute.
      for (int k = 0; k < kOutputChunk; ++k) {
        g.pool[s] ^= h[k];
        if (++s >= u) s = 0;
        if (k < j) output[done + k] = h[kOutputChunk + k];
      }
      done += j;
    }

    sha.start();
    sha.update(counter_bytes.bytes, sizeof counter_bytes.bytes);
    sha.update(h, sizeof h);
    sha.update(g.chain, sizeof g.chain);
    sha.finish(g.chain);
    hashed = hashed && sha.ok();
  }

  if (!hashed) {
    KV_ERR(ERR_LIB_RAND, RAND_F_ZEVRIN_RAND_BYTES, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  if (!seeded) {
    KV_ERR(ERR_LIB_RAND, RAND_F_ZEVRIN_RAND_BYTES, RAND_R_PRNG_NOT_SEEDED);
    ERR_attach_strings(2, kNotSeededAdvice, kQuestionsPage);
    return 0;
  }
  return 1;
}

int pool_pseudo_bytes(unsigned char* output, int n) {
  int result = pool_bytes(output, n);
  if (result == 0) {
    unsigned long oldest = ERR_peek_oldest_error();
    if (ERR_GET_LIB(oldest) == ERR_LIB_RAND && ERR_GET_REASON(oldest) == RAND_R_PRNG_NOT_SEEDED) {
      ERR_clear_queue();
    }
  }
  return result;
}

int pool_status() {
  PoolLock lock;
  if (lock.taken()) become_busy();
  run_poll_once();
  int result = g_state.entropy >= RAND_ENTROPY_NEEDED ? 1 : 0;
  if (lock.taken()) stop_being_busy();
  return result;
}

void pool_cleanup() {
  RAND_POOL_STATE& g = g_state;
  CRYPTO_wipe(g.pool, sizeof g.pool);
  CRYPTO_wipe(g.chain, sizeof g.chain);
  g.pool_used = 0;
  g.pool_index = 0;
  g.counters[0] = 0;
  g.counters[1] = 0;
  g.entropy = 0;
  g.initialized = 0;
}

constexpr RAND_METHOD kPoolMethod = {
    .seed = pool_seed,
    .bytes = pool_bytes,
    .cleanup = pool_cleanup,
    .add = pool_add,
    .pseudo_bytes = pool_pseudo_bytes,
    .status = pool_status,
};

}  // namespace

const RAND_METHOD* RAND_pool_method() { return &kPoolMethod; }

void RAND_pool_get_state(RAND_POOL_STATE* state) {
  KV_READ_LOCKED(CRYPTO_LOCK_RAND);
  *state = g_state;
}

void RAND_pool_set_state(const RAND_POOL_STATE* state) {
  KV_WRITE_LOCKED(CRYPTO_LOCK_RAND);
  g_state = *state;
}
