/*
 * Tests the library's client against other programs' servers: a peer is started as a child
 * process, probed until it listens, and then reached over loopback TCP, with data moved by helpers
 * that give up after a bounded number of waits. Server picks a port for each attempt and writes it
 * into the arguments, so the port is settled only once start() has succeeded. Client builds its
 * context and connection in the constructor, and connect() attaches a socket and runs the
 * handshake. Many failure messages drain the error queue, which leaves it empty for the next
 * check.
 */
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

namespace interop {
namespace {

std::string data_dir() {
  const char* data = std::getenv("KESTRAV_TEST_DATA");
  return data != nullptr ? data : "tests/data";
}

// A port that was free a moment ago on 127.0.0.1 (the server may still lose it to another
// process; start() then tries another).
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace

bool run(const std::vector<std::string>& argv) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // Only a normal exit with status 0 counts as success; death by a signal and the 127 of a failed
  // exec both give false.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// Removes the NSS database folder when the program ends.
struct ScratchFolder {
  std::string path;
  ~ScratchFolder() {
    if (!path.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  }
};

// Want-read or want-write answers a blocking helper takes before it gives up (a handshake
// on a hello request gives one; a socket's time limit gives one each time it expires).
constexpr int kMaxWaits = 5;

}  // namespace

std::string pki(const std::string& name) { return data_dir() + "/ssl/pki/" + name; }

std::string expected_fingerprint(const std::string& name) {
  std::ifstream in(pki("fingerprints.txt"));
  std::string key;
  std::string value;
  while (in >> key >> value) {
    if (key == name) return value;
  }
  // The recorded failure matters because peer_fingerprint also returns an empty string when there
  // is no certificate, and the two would compare equal.
  ADD_FAILURE() << "no fingerprint for " << name << " in " << pki("fingerprints.txt");
  return "";
}

std::string find_program(const std::string& program) {
  if (program.empty()) return "";
  // A name with a slash is taken as a path and not looked up in PATH, which matches how execvp
  // treats it.
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0 ? program : "";
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = folder + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool have(const std::string& program) { return !find_program(program).empty(); }

bool Server::start(std::vector<std::string> argv, const std::vector<std::string>& env) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (start_once(argv, env)) return true;
    // Ends a child that is still running and removes its log, so the next attempt begins with a
    // new port and a new log file.
    stop();
  }
  return false;
}

bool Server::start_once(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  port_ = free_port();
  if (port_ == 0) return false;
  std::vector<std::string> args;
  // Works on a copy, so the caller's arguments keep their placeholder for another attempt. With
  // port 40123, "--port={port}" becomes "--port=40123"; the 6 below is the length of "{port}".
  for (std::string a : argv) {
    for (std::size_t at; (at = a.find("{port}")) != std::string::npos;)
      a.replace(at, 6, std::to_string(port_));
    args.push_back(a);
  }
  char log_template[] = "/tmp/kestrav-peer-XXXXXX";
  const int log_fd = ::mkstemp(log_template);
  if (log_fd < 0) return false;
  log_path_ = log_template;
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(log_fd);
    return false;
  }
  if (pid_ == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    // putenv stores the pointer itself, so the strings must stay alive until the exec; env does,
    // in the child's copy of memory.
    for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> cargs;
    for (const std::string& a : args) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    ::execvp(cargs[0], cargs.data());
    ::_exit(127);
  }
  ::close(log_fd);
  // Listening is shown by a connection that is accepted; a process that ended lost the port
  // or refused its arguments.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has been reaped and its number may be reused, so it is forgotten here to keep
      // stop() from signalling another process.
      pid_ = -1;
      return false;
    }
    const int fd = connect_to(port_);
    if (fd >= 0) {
      ::close(fd);
      // The listener could be another program's that took the same port a moment earlier:
      // ours then fails to bind and ends, which shows within a short while.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return false;
}

void Server::stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    // Allows about two seconds (200 waits of 10 ms) for an orderly end. SIGKILL cannot be caught,
    // so the blocking wait after it does finish.
    for (int i = 0; i < 200 && !ended; ++i) {
      ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
  }
  if (!log_path_.empty() && std::getenv("KESTRAV_KEEP_PEER_LOGS") == nullptr) ::unlink(log_path_.c_str());
  // With the path cleared, log() returns an empty string, even when the file was kept, so a test
  // reads the log before stopping the server.
  log_path_.clear();
}

std::string Server::log() const {
  std::ifstream in(log_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Builds the database on the first call and returns the same path afterwards. An empty result
// means that a tool is missing or a step failed; that outcome is kept too, and later calls do not
// try again.
std::string nss_database() {
  static std::once_flag once;
  static ScratchFolder folder;
  std::call_once(once, [] {
    if (!have("certutil") || !have("pk12util")) return;
    char name[] = "/tmp/kestrav-nssdb-XXXXXX";
    if (::mkdtemp(name) == nullptr) return;
    folder.path = name;
    const std::string db = "sql:" + folder.path;
    bool ok = run({"certutil", "-N", "-d", db, "--empty-password"});
    for (const char* key : {"rsa", "dsa", "ecdsa", "untrusted"}) {
      // After a first failure the remaining imports are skipped, and the partly filled folder is
      // removed below.
      ok = ok && run({"pk12util", "-i", pki(std::string(key) + ".p12"), "-d", db, "-W", ""});
    }
    if (!ok) {
      std::error_code ignored;
      std::filesystem::remove_all(folder.path, ignored);
      folder.path.clear();
    }
  });
  return folder.path;
}

int connect_to(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A server that stops answering ends a blocking call after a while instead of the test.
  timeval limit{};
  limit.tv_sec = 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  return fd;
}

void library_init() {
  static std::once_flag once;
  // With SIGPIPE ignored, writing to a peer that has closed its socket returns an error instead of
  // ending the whole test program.
  std::call_once(once, [] {
    ::signal(SIGPIPE, SIG_IGN);
    SSL_library_init();
    SSL_load_error_strings();
    // The pool is seeded as a host would from its seed file: here from the system's source.
    unsigned char seed[48];
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    urandom.read(reinterpret_cast<char*>(seed), sizeof seed);
    RAND_seed(seed, sizeof seed);
  });
}

std::string drain_errors() { return describe(drain_codes()); }

std::vector<unsigned long> drain_codes() {
  std::vector<unsigned long> codes;
  while (unsigned long code = ERR_get_error()) codes.push_back(code);
  return codes;
}

std::string describe(const std::vector<unsigned long>& codes) {
  std::string text;
  for (unsigned long code : codes) {
    char line[256];
    ERR_describe(code, line, sizeof line);
    text += std::string(line) + "\n";
  }
  return text;
}

Client::Client(const SSL_PROTOCOL_METHOD* method, long options, int verify_mode, const char* rules) {
  library_init();
  ctx = SSL_CTX_new(method);
  if (ctx == nullptr) {
    ADD_FAILURE() << "SSL_CTX_new: " << drain_errors();
    return;
  }
  EXPECT_EQ(SSL_CTX_load_verify_locations(ctx, pki("ca.pem").c_str(), nullptr), 1) << drain_errors();
  SSL_CTX_set_verify(ctx, verify_mode, nullptr);
  if (options != 0) SSL_CTX_ctrl(ctx, SSL_CTRL_OPTIONS, options, nullptr);
  if (rules != nullptr) {
    EXPECT_EQ(SSL_CTX_set_cipher_rules(ctx, rules), 1) << rules << ": " << drain_errors();
  }
  // Made after the context is fully set up, because a connection takes its options and
  // verification mode from the context when it is created.
  ssl = SSL_new(ctx);
  EXPECT_NE(ssl, nullptr) << drain_errors();
}

Client::~Client() {
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  // SSL_set_fd leaves ownership of the descriptor with the caller, so freeing the connection does
  // not close it.
  close_socket();
}

// Drops an earlier socket before opening the next. Setup problems are recorded as test failures,
// but a failed handshake is only returned, so a test can expect one.
int Client::connect(int port) {
  close_socket();
  fd = connect_to(port);
  if (fd < 0) {
    ADD_FAILURE() << "no connection to port " << port;
    return -1;
  }
  if (SSL_set_fd(ssl, fd) != 1) {
    ADD_FAILURE() << "SSL_set_fd: " << drain_errors();
    return -1;
  }
  return SSL_connect(ssl);
}

void Client::close_socket() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

std::string peer_fingerprint(SSL* ssl) {
  X509* certificate = SSL_get_peer_certificate(ssl);
  if (certificate == nullptr) return "";
  unsigned char digest[20];
  unsigned int length = 0;
  const int ok = X509_digest(certificate, EVP_sha1(), digest, &length);
  // SSL_get_peer_certificate hands over a reference of its own, which is released here on both
  // outcomes of the digest.
  X509_free(certificate);
  if (ok != 1 || length != 20) return "";
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (unsigned char b : digest) {
    // High half first: the byte 0xa7 gives "a7", and the 20 bytes give 40 lower-case digits.
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// The same length and seed give the same text, so both sides of a transfer can be compared. Every
// 1024th character and the last one are newlines: for n = 1500 they stand at indexes 1023 and
// 1499. The minus one in the modulus leaves out the alphabet's terminating zero.
std::string pattern(std::size_t n, unsigned seed) {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::mt19937 rng(seed);
  std::string out(n, 'x');
  for (std::size_t i = 0; i < n; ++i)
    out[i] = (i + 1) % 1024 == 0 || i + 1 == n ? '\n' : alphabet[rng() % (sizeof alphabet - 1)];
  return out;
}

std::string header_value(std::string text) {
  for (char& c : text) {
    // A newline would end the header line early; replacing it keeps the length unchanged.
    if (c == '\n') c = 'n';
  }
  return text;
}

bool write_all(SSL* ssl, const std::string& data) {
  std::size_t done = 0;
  // Counts waits over the whole call and is not reset by progress. The sixth one gives up, so with
  // the 20-second socket limit a silent peer can hold the call for about two minutes.
  int waits = 0;
  while (done < data.size()) {
    // After a wait, done has not moved, so the retry passes the same data and length, as SSL_write
    // requires.
    const int n = SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    const int error = SSL_get_error(ssl, n);
    if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || ++waits > kMaxWaits) return false;
  }
  return true;
}

std::string read_exact(SSL* ssl, std::size_t n) {
  std::string out;
  char buffer[16384];
  int waits = 0;
  while (out.size() < n) {
    // Never asks for more than is missing, so bytes beyond n stay for the next read. For n = 20000
    // the first request is 16384 bytes and, if that is filled, the next is 3616.
    const std::size_t want = std::min(sizeof buffer, n - out.size());
    const int got = SSL_read(ssl, buffer, static_cast<int>(want));
    if (got > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    const int error = SSL_get_error(ssl, got);
    if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || ++waits > kMaxWaits) break;
  }
  // Shorter than n when the peer closed, an error came or the waits ran out; the caller checks the
  // size.
  return out;
}

std::string read_to_end(SSL* ssl) {
  std::string out;
  char buffer[16384];
  int waits = 0;
  for (;;) {
    const int got = SSL_read(ssl, buffer, sizeof buffer);
    if (got > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    const int error = SSL_get_error(ssl, got);
    // An orderly close and an error both end the loop here, and what arrived before is returned
    // either way.
    if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) || ++waits > kMaxWaits) break;
  }
  return out;
}

}  // namespace interop
