// What the interop tests share: the test PKI, real servers started on free loopback ports
// and stopped by their pid, and a client connection over the library's public calls.
#pragma once

#include <gtest/gtest.h>
#include <kestrav/kestrav.h>

#include <string>
#include <vector>

namespace interop {

// A file of the test PKI (tests/data/ssl/pki/NAME).
std::string pki(const std::string& name);
// The SHA-1 fingerprint certtool -i printed for a server certificate (rsa, dsa, ...), as
// lower-case hex without separators.
std::string expected_fingerprint(const std::string& name);
// True when PROGRAM (a path, or a name looked up on PATH) can be run.
bool have(const std::string& program);
// Runs a program to its end with its output discarded; true on exit status 0.
bool run(const std::vector<std::string>& argv);
// The path of the program, "" when none.
std::string find_program(const std::string& program);

// A server process on a loopback port of its own.
class Server {
 public:
  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server() { stop(); }
  // Starts ARGV (every "{port}" replaced by a free port, extra NAME=VALUE in ENV) and waits
  // until it accepts connections; tries three ports before giving up. False when it never
  // listened; log() then says why.
  bool start(std::vector<std::string> argv, const std::vector<std::string>& env = {});
  int port() const { return port_; }
  // Stops the process by its pid (SIGTERM, then SIGKILL after two seconds).
  void stop();
  // What the server printed so far (standard output and error).
  std::string log() const;

 private:
  bool start_once(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  int pid_ = -1;
  int port_ = 0;
  std::string log_path_;
};

// The NSS database of the tests (the RSA, DSA and ECDSA keys under the nicknames "rsa",
// "dsa" and "ecdsa", the untrusted one as "untrusted"), made once per test program in a scratch folder that
// is removed at exit. "" when certutil or pk12util is missing or failed.
std::string nss_database();

// A TCP connection to 127.0.0.1:PORT; -1 on failure.
int connect_to(int port);

// The library's one-time set-up.
void library_init();

// Everything on the calling thread's error queue, as text, emptying it.
std::string drain_errors();
// The queue's codes, oldest first, emptying it.
std::vector<unsigned long> drain_codes();
// The codes as text, one a line.
std::string describe(const std::vector<unsigned long>& codes);

// A context and a connection made through the public calls, trusting the test root.
struct Client {
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  int fd = -1;
  // RULES narrows the suite list (SSL_CTX_set_cipher_rules) when given.
  explicit Client(const SSL_PROTOCOL_METHOD* method, long options = 0, int verify_mode = SSL_VERIFY_NONE,
                  const char* rules = nullptr);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();
  // A new socket to PORT, given to the connection, then SSL_connect; its result.
  int connect(int port);
  // Closes the socket only.
  void close_socket();
};

// The server certificate's SHA-1 fingerprint through X509_digest, lower-case hex; "" if none.
std::string peer_fingerprint(SSL* ssl);
// N printable bytes: lines of letters and digits (so that no echo server takes them for a
// command), at most 1024 bytes each, the last one ending the pattern.
std::string pattern(std::size_t n, unsigned seed);
// The pattern as one header value: its line ends turned into letters.
std::string header_value(std::string text);
// Writes all of DATA (retrying on want-read/write); false on failure.
bool write_all(SSL* ssl, const std::string& data);
// Reads exactly N bytes (retrying on want-read/write); fewer on failure or end.
std::string read_exact(SSL* ssl, std::size_t n);
// Reads until the connection ends.
std::string read_to_end(SSL* ssl);

}  // namespace interop
