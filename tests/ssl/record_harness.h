// A connection wired to the record layer without a handshake: the keys of a chosen suite
// are installed from a random master secret, as the handshake would leave them, and a
// scripted peer (record_peer.py, with pycryptodome) plays the server over a socket pair.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssl/s3_record.h"
#include "support/script_peer.h"

namespace ssl_test {

struct Connection {
  SSL_CTX ctx{};
  SSL s{};
  SSL_SESSION session{};
  SSL_PROTOCOL_METHOD method{};
  std::vector<unsigned char> master, client_random, server_random;

  // version 0x0300 or 0x0301; the suite by name; write keys installed at once, read keys
  // when the peer's change cipher spec arrives (expect_ccs set).
  Connection(int version, const std::string& suite, BIO* channel);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Takes the peer's change cipher spec and finished message (the peer's "ccs" and
  // "finished" actions), as the handshake would; true when both were accepted.
  bool take_peer_finished();

  // The JSON head of a peer script for these keys (the caller appends "actions").
  std::string script_head(const std::string& cipher, const std::string& mac) const;
};

// The peer process and our end of the socket pair.
struct Peer : testing_support::ScriptProcess {
  // Starts record_peer.py with the script.
  explicit Peer(const std::string& script);
  // Closes our end (the peer then sees the end of the stream) and collects what the peer
  // printed, one JSON value a line.
  std::vector<std::string> finish();
  ~Peer();
};

std::string hex(const std::vector<unsigned char>& bytes);

}  // namespace ssl_test
