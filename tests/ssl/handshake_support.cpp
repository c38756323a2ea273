/*
 * Builds the surroundings of a handshake test: a configured client context, a peer running as a
 * child process, and the error queue turned into values a test can compare. The peer is either
 * gnutls-serv on a loopback port or a Python script that inherits one end of a socket pair and
 * prints into a pipe. Both starters fill a Process, whose finish() or destructor closes the
 * descriptors and reaps the child. The drain functions consume the queue, so a test calls
 * queue_has before them when it needs both.
 */
#include "handshake_support.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "crypto/err/err.h"
#include "crypto/rand/rand.h"
#include "support/errors.h"

namespace hs_test {

std::string pki(const std::string& name) {
  const char* root = std::getenv("KESTRAV_TEST_DATA");
  return std::string(root != nullptr ? root : "tests/data") + "/ssl/handshake/" + name;
}

SSL_CTX* make_context(const SSL_PROTOCOL_METHOD* method, bool verify, const char* rules) {
  // A static local is initialised once, so the lambda runs on the first call and later contexts
  // reuse the same library state and pool.
  static const bool initialised = [] {
    SSL_library_init();
    SSL_load_error_strings();
    // The pre-master secret needs a seeded pool; a test seeds it with fixed bytes.
    static const unsigned char seed[64] = {1, 2, 3, 4, 5, 6, 7, 8};
    RAND_seed(seed, sizeof seed);
    return true;
  }();
  (void)initialised;
  SSL_CTX* ctx = SSL_CTX_new(method);
  EXPECT_NE(ctx, nullptr);
  if (ctx == nullptr) return nullptr;
  EXPECT_EQ(SSL_CTX_load_verify_locations(ctx, pki("ca.pem").c_str(), nullptr), 1);
  if (verify) SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (rules != nullptr) {
    EXPECT_EQ(SSL_CTX_set_cipher_rules(ctx, rules), 1);
  }
  return ctx;
}

Process::~Process() {
  if (fd >= 0) close(fd);
  if (output >= 0) close(output);
  if (pid > 0) {
    // A listening server does not end by itself, so the wait below would block without this
    // signal. After finish() the pid is -1 and nothing is left to do.
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
  }
}

// The order matters: closing our end first gives the child an end of file, its output is then read
// until it closes, and only then is it reaped. Waiting before reading could hang once the child
// had filled the pipe. No signal is sent, so the child must end on its own.
std::string Process::finish() {
  if (fd >= 0) {
    close(fd);
    fd = -1;
  }
  std::string text;
  if (output >= 0) {
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(output, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    close(output);
    output = -1;
  }
  if (pid > 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
  }
  return text;
}

namespace {

int free_port() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  socklen_t length = sizeof a;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
    close(s);
    return 0;
  }
  close(s);
  return ntohs(a.sin_port);
}

void exec_with(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // execv does not search PATH, so the first argument is a full path. It returns only on failure,
  // and _exit then keeps the child from running the parent's exit handlers.
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace

int connect_loopback(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  return s;
}

bool start_gnutls(Process* p, const std::vector<std::string>& arguments) {
  const char* server = "/usr/bin/gnutls-serv";
  if (access(server, X_OK) != 0) return false;
  p->port = free_port();
  std::vector<std::string> argv = {server, "-p", std::to_string(p->port), "-q"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  const int pid = fork();
  if (pid == 0) {
    setenv("GNUTLS_SYSTEM_PRIORITY_FILE", "/dev/null", 1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    exec_with(argv);
  }
  p->pid = pid;
  // Up when it accepts a connection (the probe is closed at once).
  for (int i = 0; i < 200; ++i) {
    const int s = connect_loopback(p->port);
    if (s >= 0) {
      close(s);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ADD_FAILURE() << "gnutls-serv did not start";
  return false;
}

void start_scripted(Process* p, const std::string& script_json) {
  int pair[2];
  int out[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ASSERT_EQ(pipe(out), 0);
  const std::string script = std::string(std::getenv("KESTRAV_TEST_DATA")) + "/../ssl/handshake_server.py";
  const int pid = fork();
  if (pid == 0) {
    close(pair[0]);
    close(out[0]);
    dup2(out[1], 1);
    exec_with({"/usr/bin/python3", script, std::to_string(pair[1]), script_json, pki("")});
  }
  // The parent drops its copies of the child's ends; while it held the pipe's write end, the read
  // loop in finish() would never see an end of file.
  close(pair[1]);
  close(out[1]);
  p->pid = pid;
  p->fd = pair[0];
  p->output = out[0];
}

std::string drain_queue() {
  std::string text;
  for (const auto& e : testing_support::drain_errors()) {
    text += std::to_string(e.function) + ":" + std::to_string(e.reason);
    if (!e.text.empty()) text += "(" + e.text + ")";
    text += " ";
  }
  return text;
}

bool queue_has(int reason) {
  std::vector<testing_support::QueuedError> errors = testing_support::drain_errors();
  bool found = false;
  for (const auto& e : errors) {
    // The loop goes on after a match so that every drained entry is pushed back.
    found = found || e.reason == reason;
    ERR_push_error(e.library, e.function, e.reason, "requeued", 0);
  }
  return found;
}

std::vector<int> drain_reasons() {
  std::vector<int> reasons;
  for (const auto& e : testing_support::drain_errors()) reasons.push_back(e.reason);
  return reasons;
}

}  // namespace hs_test
