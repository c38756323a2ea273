// The three real servers of the interop tests, each narrowed to one suite, and the echo
// exchange each of them offers.
#pragma once

#include <ostream>
#include <string>

#include "harness.h"

namespace interop {

enum class Kind { gnutls, nss, mbedtls };
const char* kind_name(Kind kind);

struct ServerSetup {
  Kind kind = Kind::gnutls;
  // gnutls-serv: the priority items of the suite ("+AES-128-CBC:+RSA:+SHA1"); selfserv: its
  // suite letter; the mbedTLS server: mbedTLS's suite name.
  std::string suite;
  // selfserv only: the versions it allows ("ssl3:ssl3", "tls1.0:tls1.0", "ssl3:tls1.0").
  std::string versions = "ssl3:tls1.0";
  // The certificate offered: gnutls-serv and the mbedTLS server serve this one of the PKI
  // ("rsa", "dsa", "ecdsa", "untrusted"); selfserv serves "rsa" (and "dsa" for DSS suites,
  // "ecdsa" for ECDSA ones) unless it is "untrusted".
  std::string certificate = "rsa";
  // gnutls-serv and the mbedTLS server: the DH group's size (dh1024.pem or dh2048.pem).
  int dh_bits = 2048;
  // Ask for a client certificate (gnutls-serv without -a, selfserv -r); none is required.
  bool request_certificate = false;
  // selfserv only: after the request, a hello request and a second handshake that asks for
  // a client certificate (-r -r -r).
  bool renegotiate = false;
};

std::ostream& operator<<(std::ostream& out, const ServerSetup& setup);

// Starts the server; false with a reason when its program is missing (the test then skips).
// A server that is present but does not start is a test failure.
bool start_server(Server& server, const ServerSetup& setup, std::string* missing);

// The echo exchange for each server: gnutls-serv and the mbedTLS server echo every byte
// on one connection; selfserv answers one request of at most about 10 KB with a response
// that carries it, then closes, so on it the bytes are spread over successive connections of
// the same connection object (each one closed, cleared and connected again, which resumes).
// Moves at least TOTAL bytes each way; on failure adds a test failure naming the step.
void echo(Client& client, Kind kind, int port, std::size_t total, unsigned seed);

}  // namespace interop
