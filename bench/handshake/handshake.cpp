// TLS 1.0 clients against one local gnutls-serv, side by side in one run: Kestrav, mbedTLS's
// client and GnuTLS's client API. For each: client CPU time per full handshake (RSA-2048 key
// exchange; DHE-RSA with a 2048-bit group) and per resumed handshake, bulk throughput through
// the record layer (16 KiB written and echoed back) for AES-128-CBC-SHA, 3DES and RC4-SHA, and
// the heap a connection holds once its handshake is done. Benchmarks are named
// "CASE/LIBRARY"; the closing tables divide Kestrav's rate by each peer's.
//
// Usage: kestrav_bench_handshake --port=N --pki=DIR [benchmark options]; bench/handshake/run.sh
// starts the server and passes both.
#include <benchmark/benchmark.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <kestrav/rand.h>
#include <kestrav/ssl.h>
#include <malloc.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/ssl.h>
#include <mbedtls/x509_crt.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../ratios.h"
#include "../report.h"
#include "crypto/crypto.h"

namespace {

// Measures three TLS clients against the server on this port. Each has a client struct that sets
// up its context from a case, opens handshaken connections and closes them; the benchmark
// functions build one client outside the timed loop and use it within. main installs the
// allocation hooks, reads the options into the two globals that the clients rely on, registers and
// runs the benchmarks, prints the rate table and last measures the heap of one connection per
// library. A failed set-up, handshake or echo becomes a benchmark error, not a rate.
int g_port = 0;
std::string g_ca;  // the trusted root of the server's chain

// ---------------------------------------------------------------------------------------
// Kestrav's heap, counted through its allocation hooks: every block carries its size in a
// header, so that a release knows how much it gives back.

std::atomic<long long> g_kestrav_live{0};
// Sixteen octets hold the size and keep the caller's pointer on the 16-byte alignment that malloc
// gives on common 64-bit platforms; a header of just sizeof(size_t) would break it.
constexpr std::size_t kHeader = 16;

// A request for 100 bytes takes 116 from malloc, adds 100 to the live count and returns the
// address 16 past the start. Such a pointer must come back through counted_free or counted_resize,
// never to free directly.
void* counted_alloc(std::size_t size) {
  auto* p = static_cast<unsigned char*>(std::malloc(size + kHeader));
  if (p == nullptr) return nullptr;
  std::memcpy(p, &size, sizeof size);
  g_kestrav_live += static_cast<long long>(size);
  return p + kHeader;
}
void counted_free(void* block) {
  if (block == nullptr) return;
  auto* p = static_cast<unsigned char*>(block) - kHeader;
  std::size_t size = 0;
  std::memcpy(&size, p, sizeof size);
  g_kestrav_live -= static_cast<long long>(size);
  std::free(p);
}
// Resizing to 0 doesn't release the block: its header stays allocated, and the result is a
// non-null pointer counted as 0 bytes.
void* counted_resize(void* block, std::size_t size) {
  if (block == nullptr) return counted_alloc(size);
  auto* p = static_cast<unsigned char*>(block) - kHeader;
  std::size_t old = 0;
  // The old size has to be read before realloc, which may move or release the block.
  std::memcpy(&old, p, sizeof old);
  auto* q = static_cast<unsigned char*>(std::realloc(p, size + kHeader));
  // When realloc fails the old block is still valid, so its header and the live count are left as
  // they were.
  if (q == nullptr) return nullptr;
  std::memcpy(q, &size, sizeof size);
  // Signed arithmetic, as the change may be negative: from 100 bytes to 40 the count moves by -60.
  g_kestrav_live += static_cast<long long>(size) - static_cast<long long>(old);
  return q + kHeader;
}

// The C library's count of bytes in use, for the peers (whose Debian builds have no
// allocation hooks of their own) and for Kestrav alike.
long long heap_in_use() { return static_cast<long long>(mallinfo2().uordblks); }

// A blocking TCP connection to the server on the loopback address, or -1. The caller owns the
// descriptor and closes it.
int connect_local() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int one = 1;
  // Without this, Nagle's algorithm could hold back a small handshake message until the previous
  // one is acknowledged. The result is ignored because a refusal costs only time.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(g_port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// What each case asks of every client.
struct Case {
  const char* name;
  const char* kestrav_rules;
  int mbedtls_suite;  // 0: not in this mbedTLS build
  // Added to kGnutlsBase after a colon, so it names just the key exchange and the cipher.
  const char* gnutls_priority;
};
// Starting from NONE leaves only what is listed, which pins GnuTLS to TLS 1.0 and SHA-1 record
// MACs. It has no key exchange or cipher and is no use until a case adds them.
constexpr const char* kGnutlsBase =
    "NONE:+VERS-TLS1.0:+SHA1:+COMP-NULL:+SIGN-ALL:+CURVE-ALL:%UNSAFE_RENEGOTIATION";
const Case kRsa = {"AES128-SHA", "AES128-SHA", MBEDTLS_TLS_RSA_WITH_AES_128_CBC_SHA, "+RSA:+AES-128-CBC"};
const Case kDhe = {"DHE-RSA-AES128-SHA", "DHE-RSA-AES128-SHA", MBEDTLS_TLS_DHE_RSA_WITH_AES_128_CBC_SHA,
                   "+DHE-RSA:+AES-128-CBC"};
// The Debian build of mbedTLS leaves the 3DES and RC4 suites out.
const Case k3des = {"DES-CBC3-SHA", "DES-CBC3-SHA", 0, "+RSA:+3DES-CBC"};
// Suite 0 keeps MbedClient from becoming ready, so the mbedTLS benchmark of such a case reports an
// error and the other two still run.
const Case kRc4 = {"RC4-SHA", "RC4-SHA", 0, "+RSA:+ARCFOUR-128"};

// ---------------------------------------------------------------------------------------
// Kestrav

struct KestravClient {
  // Null after construction means that the set-up failed; callers test it before they connect.
  SSL_CTX* ctx = nullptr;
  explicit KestravClient(const Case& c) {
    ctx = SSL_CTX_new(TLSv1_client_method());
    if (ctx == nullptr || SSL_CTX_set_cipher_rules(ctx, c.kestrav_rules) != 1 ||
        SSL_CTX_load_verify_locations(ctx, g_ca.c_str(), nullptr) != 1) {
      ctx = nullptr;
      return;
    }
    // All three clients check the server's chain against the same root, so the cost of that check
    // is in every full handshake compared.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  }
  ~KestravClient() { SSL_CTX_free(ctx); }
  // A connected, handshaken connection on a new socket; null on failure. The socket is
  // kept beside it (*fd).
  SSL* connect(int* fd) const {
    *fd = connect_local();
    if (*fd < 0) return nullptr;
    SSL* s = SSL_new(ctx);
    // On failure the descriptor is closed here but *fd keeps its old number, so a caller that gets
    // null must not use or close it.
    if (s == nullptr || SSL_set_fd(s, *fd) != 1 || SSL_connect(s) != 1) {
      SSL_free(s);
      close(*fd);
      return nullptr;
    }
    return s;
  }
  static void close_connection(SSL* s, int fd) {
    (void)SSL_shutdown(s);
    // SSL_shutdown comes first because it needs the connection and its socket to send the closing
    // alert. Its result is ignored, as the connection is dropped either way.
    SSL_free(s);
    close(fd);
  }
};

// ---------------------------------------------------------------------------------------
// mbedTLS

int mbed_send(void* context, const unsigned char* bytes, std::size_t length) {
  // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
  // would end the whole run. A short count is passed on, and mbedTLS sends the rest itself.
  const ssize_t n = send(*static_cast<int*>(context), bytes, length, MSG_NOSIGNAL);
  return n < 0 ? MBEDTLS_ERR_NET_SEND_FAILED : static_cast<int>(n);
}
int mbed_recv(void* context, unsigned char* buffer, std::size_t length) {
  // Zero, the peer's orderly close, goes through unchanged, and mbedTLS treats it as end of
  // stream.
  const ssize_t n = recv(*static_cast<int*>(context), buffer, length, 0);
  return n < 0 ? MBEDTLS_ERR_NET_RECV_FAILED : static_cast<int>(n);
}

// The configuration keeps pointers to `suites`, `ca` and `drbg` in this same object, so a client
// must stay where it was built and outlive its connections.
struct MbedClient {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_x509_crt ca;
  mbedtls_ssl_config config;
  // The suite list ends at a zero, hence two entries for one suite.
  int suites[2] = {0, 0};
  bool ready = false;

  explicit MbedClient(const Case& c) {
    // All four contexts are initialised before the first early return, since the destructor frees
    // all four however far the set-up got.
    mbedtls_entropy_init(&entropy);
    mbedtls_ctr_drbg_init(&drbg);
    mbedtls_x509_crt_init(&ca);
    mbedtls_ssl_config_init(&config);
    suites[0] = c.mbedtls_suite;
    if (c.mbedtls_suite == 0) return;
    if (mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, nullptr, 0) != 0) return;
    if (mbedtls_x509_crt_parse_file(&ca, g_ca.c_str()) != 0) return;
    if (mbedtls_ssl_config_defaults(&config, MBEDTLS_SSL_IS_CLIENT, MBEDTLS_SSL_TRANSPORT_STREAM,
                                    MBEDTLS_SSL_PRESET_DEFAULT) != 0) {
      return;
    }
    // Version 3.1 is how TLS 1.0 is numbered on the wire. Setting both minimum and maximum to it
    // leaves nothing else to negotiate.
    mbedtls_ssl_conf_min_version(&config, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_1);
    mbedtls_ssl_conf_max_version(&config, MBEDTLS_SSL_MAJOR_VERSION_3, MBEDTLS_SSL_MINOR_VERSION_1);
    mbedtls_ssl_conf_ciphersuites(&config, suites);
    mbedtls_ssl_conf_authmode(&config, MBEDTLS_SSL_VERIFY_REQUIRED);
    mbedtls_ssl_conf_ca_chain(&config, &ca, nullptr);
    mbedtls_ssl_conf_rng(&config, mbedtls_ctr_drbg_random, &drbg);
    // Resumption by session id, as the other two clients do it.
    mbedtls_ssl_conf_session_tickets(&config, MBEDTLS_SSL_SESSION_TICKETS_DISABLED);
    // Reached only when every step above worked; connect() relies on it and doesn't test it.
    ready = true;
  }
  ~MbedClient() {
    // The configuration goes before the chain and the generator that it points to, and the
    // generator before its entropy source.
    mbedtls_ssl_config_free(&config);
    mbedtls_x509_crt_free(&ca);
    mbedtls_ctr_drbg_free(&drbg);
    mbedtls_entropy_free(&entropy);
  }

  // Allocated on the heap because mbedTLS is given the address of `fd` as its transport context,
  // and that must not change while the connection lives.
  struct Connection {
    mbedtls_ssl_context ssl;
    int fd = -1;
  };
  // A handshaken connection (resuming `session` when given); null on failure.
  Connection* connect(const mbedtls_ssl_session* session = nullptr) {
    auto* c = new Connection;
    mbedtls_ssl_init(&c->ssl);
    c->fd = connect_local();
    // The session is loaded after the set-up and before the handshake, because it has to be in
    // place when the client hello offers its id.
    bool ok = c->fd >= 0 && mbedtls_ssl_setup(&c->ssl, &config) == 0 &&
              (session == nullptr || mbedtls_ssl_set_session(&c->ssl, session) == 0);
    if (ok) {
      mbedtls_ssl_set_bio(&c->ssl, &c->fd, mbed_send, mbed_recv, nullptr);
      // One call is enough: the socket blocks, and the callbacks never report "try again".
      ok = mbedtls_ssl_handshake(&c->ssl) == 0;
    }
    if (!ok) {
      close_connection(c);
      return nullptr;
    }
    return c;
  }
  // Also clears up after a failed connect(), so `fd` may be -1. The closing alert needs the
  // socket, which is therefore closed only after it.
  static void close_connection(Connection* c) {
    if (c->fd >= 0) (void)mbedtls_ssl_close_notify(&c->ssl);
    mbedtls_ssl_free(&c->ssl);
    if (c->fd >= 0) close(c->fd);
    delete c;
  }
};

// ---------------------------------------------------------------------------------------
// GnuTLS

struct GnutlsClient {
  gnutls_certificate_credentials_t credentials = nullptr;
  gnutls_priority_t priority = nullptr;
  bool ready = false;

  explicit GnutlsClient(const Case& c) {
    if (gnutls_certificate_allocate_credentials(&credentials) < 0) return;
    // The call returns the number of certificates loaded, so zero counts as failure too: with no
    // root, no chain could be verified.
    if (gnutls_certificate_set_x509_trust_file(credentials, g_ca.c_str(), GNUTLS_X509_FMT_PEM) <= 0) return;
    // For the RSA case the text ends in "%UNSAFE_RENEGOTIATION:+RSA:+AES-128-CBC".
    const std::string text = std::string(kGnutlsBase) + ":" + c.gnutls_priority;
    if (gnutls_priority_init(&priority, text.c_str(), nullptr) < 0) return;
    ready = true;
  }
  ~GnutlsClient() {
    // Either handle may still be null when the constructor returned early.
    if (priority != nullptr) gnutls_priority_deinit(priority);
    if (credentials != nullptr) gnutls_certificate_free_credentials(credentials);
  }
  // A handshaken session (resuming from `data` when given); null on failure.
  gnutls_session_t connect(const gnutls_datum_t* data = nullptr) const {
    gnutls_session_t session = nullptr;
    // Without tickets, resumption goes by session id, as with the mbedTLS client.
    if (gnutls_init(&session, GNUTLS_CLIENT | GNUTLS_NO_TICKETS) < 0) return nullptr;
    const int fd = connect_local();
    bool ok = fd >= 0 && gnutls_priority_set(session, priority) >= 0 &&
              gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials) >= 0 &&
              (data == nullptr || gnutls_session_set_data(session, data->data, data->size) >= 0);
    if (ok) {
      // Asks for the chain to be verified during the handshake. The null name means that no host
      // name is compared.
      gnutls_session_set_verify_cert(session, nullptr, 0);
      gnutls_transport_set_int(session, fd);
      int r = 0;
      do {
        r = gnutls_handshake(session);
      } while (r < 0 && gnutls_error_is_fatal(r) == 0);
      ok = r >= 0;
    }
    if (!ok) {
      if (fd >= 0) close(fd);
      gnutls_deinit(session);
      return nullptr;
    }
    return session;
  }
  static void close_connection(gnutls_session_t session) {
    (void)gnutls_bye(session, GNUTLS_SHUT_WR);
    // The descriptor is kept only in the session, so it must be read before gnutls_deinit.
    // GNUTLS_SHUT_WR above sends the closing alert without waiting for the server's.
    const int fd = gnutls_transport_get_int(session);
    gnutls_deinit(session);
    close(fd);
  }
};

// ---------------------------------------------------------------------------------------
// The benchmarks. Rates are per second of the client's CPU time (the benchmark thread's),
// which leaves out the time spent waiting for the server.

void count_handshakes(benchmark::State& state, long done) {
  state.SetItemsProcessed(done);
  if (done != static_cast<long>(state.iterations())) state.SkipWithError("a handshake failed");
}

// An iteration covers opening the socket, the handshake and the close. The context is built once
// outside the loop, so loading the root isn't counted.
void full_kestrav(benchmark::State& state, const Case* c) {
  KestravClient client(*c);
  if (client.ctx == nullptr) return state.SkipWithError("set-up failed");
  long done = 0;
  for (auto _ : state) {
    int fd = -1;
    SSL* s = client.connect(&fd);
    // Leaves the loop instead of the function, so that count_handshakes still runs and judges the
    // result.
    if (s == nullptr) break;
    KestravClient::close_connection(s, fd);
    ++done;
  }
  count_handshakes(state, done);
}

void full_mbedtls(benchmark::State& state, const Case* c) {
  // A case with suite 0 ends here.
  MbedClient client(*c);
  if (!client.ready) return state.SkipWithError("not in this build");
  long done = 0;
  for (auto _ : state) {
    MbedClient::Connection* connection = client.connect();
    if (connection == nullptr) break;
    MbedClient::close_connection(connection);
    ++done;
  }
  count_handshakes(state, done);
}

void full_gnutls(benchmark::State& state, const Case* c) {
  GnutlsClient client(*c);
  if (!client.ready) return state.SkipWithError("set-up failed");
  long done = 0;
  for (auto _ : state) {
    gnutls_session_t session = client.connect();
    if (session == nullptr) break;
    GnutlsClient::close_connection(session);
    ++done;
  }
  count_handshakes(state, done);
}

// Kestrav resumes as a host does: close, clear the connection (which keeps its session), a
// new socket, connect again.
void resumed_kestrav(benchmark::State& state, const Case* c) {
  KestravClient client(*c);
  int fd = -1;
  // This first, full handshake is untimed; it gives `s` the session that the loop resumes.
  SSL* s = client.ctx != nullptr ? client.connect(&fd) : nullptr;
  if (s == nullptr) return state.SkipWithError("first handshake failed");
  long done = 0;
  for (auto _ : state) {
    (void)SSL_shutdown(s);
    close(fd);
    fd = connect_local();
    // The steps depend on their order: the connection is cleared before it gets the new socket,
    // and connected after. The last test asks whether the session was really reused, because a
    // server that declined would have the loop timing full handshakes.
    if (SSL_clear(s) != 1 || fd < 0 || SSL_set_fd(s, fd) != 1 || SSL_connect(s) != 1 ||
        SSL_ctrl(s, SSL_CTRL_GET_SESSION_REUSED, 0, nullptr) != 1) {
      break;
    }
    ++done;
  }
  KestravClient::close_connection(s, fd);
  count_handshakes(state, done);
}

void resumed_mbedtls(benchmark::State& state, const Case* c) {
  MbedClient client(*c);
  MbedClient::Connection* first = client.ready ? client.connect() : nullptr;
  if (first == nullptr) return state.SkipWithError("first handshake failed");
  mbedtls_ssl_session session;
  mbedtls_ssl_session_init(&session);
  // Saved while the first connection is still open, since closing it frees the context that the
  // session is read from.
  const bool saved = mbedtls_ssl_get_session(&first->ssl, &session) == 0;
  MbedClient::close_connection(first);
  if (!saved) return state.SkipWithError("no session");
  long done = 0;
  for (auto _ : state) {
    // The one saved session is offered on every iteration and is never replaced by a later one.
    MbedClient::Connection* connection = client.connect(&session);
    if (connection == nullptr) break;
    MbedClient::close_connection(connection);
    ++done;
  }
  mbedtls_ssl_session_free(&session);
  count_handshakes(state, done);
}

void resumed_gnutls(benchmark::State& state, const Case* c) {
  GnutlsClient client(*c);
  gnutls_session_t first = client.ready ? client.connect() : nullptr;
  if (first == nullptr) return state.SkipWithError("first handshake failed");
  gnutls_datum_t data{};
  // GnuTLS allocates the data itself, so it is released with gnutls_free after the loop.
  const bool saved = gnutls_session_get_data2(first, &data) >= 0;
  GnutlsClient::close_connection(first);
  if (!saved) return state.SkipWithError("no session");
  long done = 0;
  for (auto _ : state) {
    gnutls_session_t session = client.connect(&data);
    if (session == nullptr) break;
    // Read before the close, which destroys the session; the loop then breaks only after the
    // close, so nothing stays open.
    const bool resumed = gnutls_session_is_resumed(session) != 0;
    GnutlsClient::close_connection(session);
    if (!resumed) break;
    ++done;
  }
  gnutls_free(data.data);
  count_handshakes(state, done);
}

// Bulk: each iteration writes one 16 KiB buffer and reads its echo back. The server echoes
// lines, so the buffer ends in one.
template <typename Write, typename Read>
void echo_loop(benchmark::State& state, Write write, Read read) {
  std::vector<unsigned char> out(kBenchBuffer, 0x5A);
  // Without the newline the server would wait for the end of the line, and the read below would
  // block.
  out.back() = '\n';
  std::vector<unsigned char> in(kBenchBuffer);
  bool ok = true;
  for (auto _ : state) {
    if (!write(out.data(), static_cast<int>(out.size()))) {
      ok = false;
      break;
    }
    std::size_t got = 0;
    int n = 0;
    // The echo may arrive in pieces. If the first read gives 10000 of 16384 bytes, the next asks
    // for the remaining 6384 at offset 10000. Zero or a negative count ends the loop early, and
    // the length test below catches it.
    while (got < in.size()) {
      n = read(in.data() + got, static_cast<int>(in.size() - got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got != in.size()) {
      std::fprintf(stderr, "echo: %zu bytes back, then %d\n", got, n);
      ok = false;
      break;
    }
  }
  if (!ok) state.SkipWithError("echo failed");
  // Counts each buffer once although it travels both ways, so the figure is the rate of echoed
  // data; encrypting and decrypting are both in its cost.
  state.SetBytesProcessed(static_cast<long>(state.iterations()) * static_cast<long>(kBenchBuffer));
}

void bulk_kestrav(benchmark::State& state, const Case* c) {
  KestravClient client(*c);
  int fd = -1;
  SSL* s = client.ctx != nullptr ? client.connect(&fd) : nullptr;
  if (s == nullptr) return state.SkipWithError("handshake failed");
  echo_loop(
      state, [&](const unsigned char* p, int n) { return SSL_write(s, p, n) == n; },
      [&](unsigned char* p, int n) { return SSL_read(s, p, n); });
  KestravClient::close_connection(s, fd);
}

void bulk_mbedtls(benchmark::State& state, const Case* c) {
  MbedClient client(*c);
  MbedClient::Connection* connection = client.ready ? client.connect() : nullptr;
  // Client readiness tells the two causes apart: a suite that isn't available and a handshake that
  // failed.
  if (connection == nullptr)
    return state.SkipWithError(client.ready ? "handshake failed" : "not in this build");
  echo_loop(
      state,
      [&](const unsigned char* p, int n) {
        int sent = 0;
        // mbedtls_ssl_write may take fewer bytes than offered, so the rest is offered again until
        // all `n` are sent.
        while (sent < n) {
          const int r = mbedtls_ssl_write(&connection->ssl, p + sent, static_cast<std::size_t>(n - sent));
          if (r <= 0) return false;
          sent += r;
        }
        return true;
      },
      [&](unsigned char* p, int n) {
        return mbedtls_ssl_read(&connection->ssl, p, static_cast<std::size_t>(n));
      });
  MbedClient::close_connection(connection);
}

void bulk_gnutls(benchmark::State& state, const Case* c) {
  GnutlsClient client(*c);
  gnutls_session_t session = client.ready ? client.connect() : nullptr;
  if (session == nullptr) return state.SkipWithError("handshake failed");
  echo_loop(
      state,
      [&](const unsigned char* p, int n) {
        // A short send counts as failure here, unlike in the mbedTLS loop.
        return gnutls_record_send(session, p, static_cast<std::size_t>(n)) == static_cast<ssize_t>(n);
      },
      [&](unsigned char* p, int n) {
        return static_cast<int>(gnutls_record_recv(session, p, static_cast<std::size_t>(n)));
      });
  GnutlsClient::close_connection(session);
}

void register_all() {
  struct Entry {
    std::string name;
    void (*run)(benchmark::State&, const Case*);
    const Case* c;
  };
  // The names matter beyond display: the part after the slash must be "kestrav" for PrintTable to
  // find its own rate, and the prefix "bulk-" selects megabytes per second.
  const std::vector<Entry> entries = {
      {"full-rsa2048/kestrav", full_kestrav, &kRsa},
      {"full-rsa2048/mbedtls", full_mbedtls, &kRsa},
      {"full-rsa2048/gnutls", full_gnutls, &kRsa},
      {"full-dhe-rsa2048/kestrav", full_kestrav, &kDhe},
      {"full-dhe-rsa2048/mbedtls", full_mbedtls, &kDhe},
      {"full-dhe-rsa2048/gnutls", full_gnutls, &kDhe},
      {"resumed-rsa2048/kestrav", resumed_kestrav, &kRsa},
      {"resumed-rsa2048/mbedtls", resumed_mbedtls, &kRsa},
      {"resumed-rsa2048/gnutls", resumed_gnutls, &kRsa},
      {"bulk-AES128-SHA/kestrav", bulk_kestrav, &kRsa},
      {"bulk-AES128-SHA/mbedtls", bulk_mbedtls, &kRsa},
      {"bulk-AES128-SHA/gnutls", bulk_gnutls, &kRsa},
      {"bulk-DES-CBC3-SHA/kestrav", bulk_kestrav, &k3des},
      {"bulk-DES-CBC3-SHA/mbedtls", bulk_mbedtls, &k3des},
      {"bulk-DES-CBC3-SHA/gnutls", bulk_gnutls, &k3des},
      {"bulk-RC4-SHA/kestrav", bulk_kestrav, &kRc4},
      {"bulk-RC4-SHA/mbedtls", bulk_mbedtls, &kRc4},
      {"bulk-RC4-SHA/gnutls", bulk_gnutls, &kRc4},
  };
  // The function and case pointers refer to objects that last for the whole program, so the
  // benchmarks can run after this list is gone.
  for (const Entry& e : entries) benchmark::RegisterBenchmark(e.name.c_str(), e.run, e.c);
}

// ---------------------------------------------------------------------------------------
// Heap held by one connection after its handshake (RSA suite): the connection's own
// allocations, the context's excluded.

struct HeapRow {
  const char* library;
  long long hooks;   // through the library's own hooks; -1 where it has none
  long long malloc;  // the C library's bytes in use
};

// Each library has its own block, so its client is destroyed before the next baseline is taken. A
// library whose set-up or handshake fails gets no row.
std::vector<HeapRow> measure_heap() {
  std::vector<HeapRow> rows;
  {
    KestravClient client(kRsa);
    // The baselines come after the client is built, which keeps the context's memory out of the
    // difference.
    const long long hooks = g_kestrav_live;
    const long long before = heap_in_use();
    int fd = -1;
    SSL* s = client.ctx != nullptr ? client.connect(&fd) : nullptr;
    if (s != nullptr) {
      // Read while the connection is open. Both differences are worked out before push_back runs,
      // so the vector's own growth isn't counted. The second figure also holds the 16-byte
      // headers: ten blocks of 100 bytes add 1000 to the first and at least 1160 to the second.
      rows.push_back({"kestrav", g_kestrav_live - hooks, heap_in_use() - before});
      KestravClient::close_connection(s, fd);
    }
  }
  {
    MbedClient client(kRsa);
    const long long before = heap_in_use();
    MbedClient::Connection* c = client.ready ? client.connect() : nullptr;
    if (c != nullptr) {
      rows.push_back({"mbedtls", -1, heap_in_use() - before});
      MbedClient::close_connection(c);
    }
  }
  {
    GnutlsClient client(kRsa);
    const long long before = heap_in_use();
    gnutls_session_t session = client.ready ? client.connect() : nullptr;
    if (session != nullptr) {
      rows.push_back({"gnutls", -1, heap_in_use() - before});
      GnutlsClient::close_connection(session);
    }
  }
  return rows;
}

// Prints the Kestrav/peer table from the best rates (each case reports either
// operations or bytes).
class RatioReporter : public kestrav_bench::BestRateReporter {
 public:
  void PrintTable() const {
    std::printf("\nKestrav / peer rate per client CPU second (above 1.00: Kestrav is faster)\n");
    std::printf("%-22s %16s %10s %10s\n", "case", "Kestrav", "mbedTLS", "GnuTLS");
    // A copy, into which the byte rates are merged so that one loop prints both kinds.
    kestrav_bench::RateTable best = operations_;
    for (const auto& [name, by_library] : bytes_) {
      for (const auto& [library, rate] : by_library) {
        // A missing entry is created as 0, so the first rate for it wins.
        best[name][library] = std::max(best[name][library], rate);
      }
    }
    for (const auto& [name, by_library] : best) {
      const auto ours = by_library.find("kestrav");
      const bool bulk = name.rfind("bulk-", 0) == 0;
      // Without a Kestrav rate there is nothing to divide, so the row shows a dash and no ratios.
      if (ours == by_library.end()) {
        std::printf("%-22s %16s\n", name.c_str(), "-");
        continue;
      }
      if (bulk) {
        // 52,400,000 bytes per second prints as 52.4 MB/s. The number takes 11 columns and the
        // unit 5, making the 16 of the heading; the other form splits them 14 and 2.
        std::printf("%-22s %11.1f MB/s", name.c_str(), ours->second / 1e6);
      } else {
        std::printf("%-22s %14.1f/s", name.c_str(), ours->second);
      }
      kestrav_bench::print_peer_ratios(ours->second, by_library, {"mbedtls", "gnutls"});
      std::printf("\n");
    }
  }
};

}  // namespace

// Returns 1 when a set-up step fails and 3 for wrong usage.
int main(int argc, char** argv) {
  // Before anything of Kestrav allocates.
  if (CRYPTO_set_mem_hooks(counted_alloc, counted_resize, counted_free) != 1) {
    std::fprintf(stderr, "the allocation hooks could not be set\n");
    return 1;
  }
  std::vector<char*> rest;
  std::string pki;
  // Starts at 0 so that the program name stays first in `rest`, where the benchmark library
  // expects it.
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--port=", 0) == 0) {
      // Seven is the length of "--port=". Text that isn't a number becomes 0, which the test below
      // refuses along with a missing option.
      g_port = std::atoi(a.c_str() + 7);
    } else if (a.rfind("--pki=", 0) == 0) {
      pki = a.substr(6);
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (g_port <= 0 || pki.empty()) {
    std::fprintf(stderr, "usage: %s --port=N --pki=DIR [benchmark options]\n", argv[0]);
    return 3;
  }
  g_ca = pki + "/ca.pem";
  // Has to come before gnutls_global_init, which reads the system-wide policy; an empty file in
  // its place keeps that policy from ruling out TLS 1.0 or the older ciphers.
  setenv("GNUTLS_SYSTEM_PRIORITY_FILE", "/dev/null", 1);
  gnutls_global_init();
  SSL_library_init();
  SSL_load_error_strings();
  unsigned char seed[32];
  FILE* urandom = std::fopen("/dev/urandom", "rb");
  if (urandom == nullptr || std::fread(seed, 1, sizeof seed, urandom) != sizeof seed) return 1;
  std::fclose(urandom);
  // Seeds Kestrav's generator before any benchmark or heap measurement can start a handshake.
  RAND_seed(seed, sizeof seed);

  register_all();
  int count = static_cast<int>(rest.size());
  // Removes the options it recognises from `rest` and lowers `count` to match.
  benchmark::Initialize(&count, rest.data());
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable();

  std::printf("\nHeap held by one connection after a full handshake (AES128-SHA), bytes\n");
  std::printf("%-10s %16s %16s %12s\n", "library", "own hooks", "C library", "Kestrav /");
  const std::vector<HeapRow> rows = measure_heap();
  long long ours = 0;
  for (const HeapRow& r : rows) {
    // A first pass finds Kestrav's figure, which every row needs for its ratio. It stays 0 if
    // Kestrav has no row.
    if (std::strcmp(r.library, "kestrav") == 0) ours = r.malloc;
  }
  for (const HeapRow& r : rows) {
    char hooks[32];
    if (r.hooks >= 0) {
      std::snprintf(hooks, sizeof hooks, "%lld", r.hooks);
    } else {
      std::snprintf(hooks, sizeof hooks, "-");
    }
    // The last column is Kestrav's bytes over this library's: 30000 against 60000 prints 0.50, and
    // Kestrav's own row 1.00. It prints 0.00 when either figure isn't positive, which also avoids
    // dividing by zero.
    std::printf("%-10s %16s %16lld %12.2f\n", r.library, hooks, r.malloc,
                r.malloc > 0 && ours > 0 ? static_cast<double>(ours) / static_cast<double>(r.malloc) : 0.0);
  }
  gnutls_global_deinit();
  benchmark::Shutdown();
  return 0;
}
