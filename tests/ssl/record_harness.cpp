/*
 * Sets up an SSL connection that looks as if its handshake has just agreed on a suite, so that
 * tests can drive the record layer against a script in another process. The Connection draws a
 * master secret and randoms, derives the key block from them and switches its write side to the
 * new keys; its read side waits for the peer's change of cipher. script_head puts the same secrets
 * into the text that a Peer is started with, so both ends derive matching keys. Peer collects the
 * script's output and checks its exit status.
 */
#include "record_harness.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "crypto/bio/bio.h"
#include "crypto/buffer/buffer.h"
#include "suites_support.h"

namespace ssl_test {
namespace {

// Stands in for the handshake and reports success at once, so a call that steps the handshake goes
// straight on.
int handshake_done(SSL*) { return 1; }

// The result points into the static suite table and is not to be freed. An unknown name fails the
// test and gives null.
const SSL_CIPHER* suite_named(const std::string& name) {
  for (const SSL_CIPHER& c : kSsl3Suites) {
    if (name == c.name) return &c;
  }
  ADD_FAILURE() << "no suite " << name;
  return nullptr;
}

}  // namespace

std::string hex(const std::vector<unsigned char>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// Takes over the channel: one BIO serves both directions and the destructor frees it.
Connection::Connection(int version, const std::string& suite, BIO* channel) {
  EXPECT_TRUE(suites_testing::load_suite_algorithms());
  // The secrets are repeatable but not unique to a suite: names of equal length, such as RC4-MD5
  // and RC4-SHA, give the same ones under one version.
  std::mt19937 rng(static_cast<unsigned>(version) * 7919U + static_cast<unsigned>(suite.size()));
  auto random = [&](std::size_t n) {
    std::vector<unsigned char> v(n);
    for (auto& b : v) b = static_cast<unsigned char>(rng());
    return v;
  };
  master = random(48);
  client_random = random(32);
  server_random = random(32);
  const bool tls = version == TLS1_VERSION;
  method.version = version;
  method.new_state = ssl3_new_state;
  method.clear_state = tls ? tls1_clear_state : ssl3_clear_state;
  method.free_state = ssl3_free_state;
  method.read = ssl3_read;
  method.peek = ssl3_peek;
  method.write = ssl3_write;
  method.shutdown = ssl3_shutdown;
  method.renegotiate = ssl3_renegotiate;
  method.renegotiate_check = ssl3_renegotiate_check;
  method.get_message = ssl3_get_message;
  method.read_bytes = ssl3_read_bytes;
  method.write_bytes = ssl3_write_bytes;
  method.dispatch_alert = ssl3_dispatch_alert;
  method.pending = ssl3_pending;
  method.enc_method = tls ? &kTls1CryptoMethod : &kSsl3CryptoMethod;
  ctx.md5 = EVP_md5();
  ctx.sha1 = EVP_sha1();
  ctx.method = &method;
  s.ctx = &ctx;
  s.method = &method;
  s.read_channel = channel;
  s.write_channel = channel;
  s.read_state = SSL_RS_HEADER;
  EXPECT_TRUE(ssl3_new_state(&s));
  s.version = version;
  s.state = SSL_ST_OK;
  s.handshake_step = handshake_done;
  session.master_key_length = 48;
  std::memcpy(session.master_key, master.data(), 48);
  session.cipher = suite_named(suite);
  s.session = &session;
  std::memcpy(s.v3_state->client_random, client_random.data(), 32);
  std::memcpy(s.v3_state->server_random, server_random.data(), 32);
  s.v3_state->handshake.new_cipher = session.cipher;
  // The key block is derived from the session's master key and cipher, both randoms and
  // new_cipher, so all of these have to be in place before this call, and the block itself before
  // the cipher change after it.
  EXPECT_TRUE(method.enc_method->setup_key_block(&s));
  EXPECT_TRUE(method.enc_method->change_cipher_state(&s, SSL3_CHANGE_CIPHER_CLIENT_WRITE));
  ssl3_init_finish_hash(&s);
  // Lets the peer's change of cipher arrive, since no handshake has run to announce it.
  s.v3_state->expect_ccs = 1;
}

// The SSL and session structures are members, so what hangs off them is released piece by piece.
// The channel is freed once, through the read pointer, although the write pointer names it too.
Connection::~Connection() {
  ssl3_free_state(&s);
  EVP_CIPHER_CTX_free(s.read_cipher_ctx);
  EVP_CIPHER_CTX_free(s.write_cipher_ctx);
  BIO_free(s.read_channel);
}

// Reads the peer's finished message by putting the connection back into a handshake state for one
// call. The state must equal the first of the two values passed, and the state and the
// in_handshake count are put back whatever the result is.
bool Connection::take_peer_finished() {
  s.handshake_buffer = BUF_MEM_new();
  if (s.handshake_buffer == nullptr || !BUF_MEM_grow(s.handshake_buffer, 64)) return false;
  constexpr int kFirst = SSL_ST_CONNECT | 0x1D0;
  s.state = kFirst;
  s.handshake_length = 0;
  ++s.in_handshake;
  const int got = ssl3_get_finished(&s, kFirst, kFirst + 1);
  --s.in_handshake;
  s.state = SSL_ST_OK;
  BUF_MEM_destroy(s.handshake_buffer);
  s.handshake_buffer = nullptr;
  // Zero and negative results both count as failure.
  return got == 1;
}

// Leaves the JSON object open, so the caller adds its own fields and the closing brace. Names go
// in unescaped and must not contain quotes.
std::string Connection::script_head(const std::string& cipher, const std::string& mac) const {
  return "{\"version\": " + std::to_string(s.method->version) + ", \"cipher\": \"" + cipher +
         "\", \"mac\": \"" + mac + "\", \"master\": \"" + hex(master) + "\", \"client_random\": \"" +
         hex(client_random) + "\", \"server_random\": \"" + hex(server_random) + "\"";
}

Peer::Peer(const std::string& script)
    : ScriptProcess(
          testing_support::start_script_peer(testing_support::ssl_peer_program("record_peer.py"), script)) {}

// Splits the output at newlines and leaves them out; text after the last newline is dropped, so
// "a\nb\nc" gives a and b. Death by a signal fails the test just as a nonzero exit does.
std::vector<std::string> Peer::finish() {
  int status = 0;
  const std::string text = testing_support::finish_script_peer(this, &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the peer failed";
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// A test that returns early still has its script collected and its exit status checked here.
Peer::~Peer() {
  if (fd >= 0 || pid > 0) finish();
}

}  // namespace ssl_test
