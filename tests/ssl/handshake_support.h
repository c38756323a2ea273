// Pieces the handshake tests share: a context set up for the test PKI, a server process
// on a loopback port or a socket pair, and the error queue as text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssl/s3_client.h"

namespace hs_test {

// $KESTRAV_TEST_DATA/ssl/handshake/<name>.
std::string pki(const std::string& name);

// A client context of the method with the test root trusted; verification on when asked.
SSL_CTX* make_context(const SSL_PROTOCOL_METHOD* method, bool verify, const char* rules = nullptr);

// A child process (stopped and reaped by the destructor).
struct Process {
  int pid = -1;
  int port = 0;     // a loopback port it listens on, or 0
  int fd = -1;      // our end of a socket pair given to it, or -1
  int output = -1;  // its standard output, or -1
  Process() = default;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();
  // Everything it printed on standard output, after closing our end and waiting for it.
  std::string finish();
};

// Starts gnutls-serv on a free loopback port with the extra arguments; false (and the
// test skipped by the caller) when gnutls-serv is missing.
bool start_gnutls(Process* p, const std::vector<std::string>& arguments);
// A TCP connection to 127.0.0.1:port, or -1.
int connect_loopback(int port);
// Starts the scripted server (handshake_server.py) on one end of a socket pair; our end is
// p->fd.
void start_scripted(Process* p, const std::string& script_json);

// The queue, emptied, as "function:reason" entries with their texts.
std::string drain_queue();
// True when the queue holds the reason (the queue is left as it was).
bool queue_has(int reason);
// The reasons on the queue, emptied.
std::vector<int> drain_reasons();

}  // namespace hs_test
