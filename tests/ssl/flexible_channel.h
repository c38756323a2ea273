// A scripted server inside the test: a channel whose reads hand out the bytes the test has
// queued (then either the end of the stream or "try again"), and whose writes are kept for
// the test to read. Optional limits make every read and write move a few bytes at a time.
#pragma once

#include <cstddef>
#include <deque>
#include <vector>

#include "crypto/bio/bio.h"

namespace flexible_test {

struct ScriptedPeer {
  std::deque<unsigned char> answer;  // what the client reads next
  bool closed = false;               // after the answer: end of stream (else "try again")
  std::vector<unsigned char> written;
  int read_chunk = 0;   // at most this many bytes a read; 0: no limit
  int write_chunk = 0;  // at most this many bytes a write, each other write refused; 0: no limit
  bool write_refused_last = false;

  void queue(const std::vector<unsigned char>& bytes) {
    answer.insert(answer.end(), bytes.begin(), bytes.end());
  }
};

inline int peer_write(BIO* bio, const char* bytes, int length) {
  auto* peer = static_cast<ScriptedPeer*>(bio->state);
  BIO_flags_clear(bio, BIO_RETRY_FLAGS);
  if (peer->write_chunk > 0) {
    // Every other call would block, so the writer must keep its place.
    peer->write_refused_last = !peer->write_refused_last;
    if (peer->write_refused_last) {
      BIO_flags_set(bio, BIO_RETRY_WRITE);
      return -1;
    }
    if (length > peer->write_chunk) length = peer->write_chunk;
  }
  peer->written.insert(peer->written.end(), bytes, bytes + length);
  return length;
}

inline int peer_read(BIO* bio, char* buffer, int length) {
  auto* peer = static_cast<ScriptedPeer*>(bio->state);
  BIO_flags_clear(bio, BIO_RETRY_FLAGS);
  if (peer->answer.empty()) {
    if (peer->closed) return 0;
    BIO_flags_set(bio, BIO_RETRY_READ);
    return -1;
  }
  int n = length;
  if (peer->read_chunk > 0 && n > peer->read_chunk) n = peer->read_chunk;
  if (n > static_cast<int>(peer->answer.size())) n = static_cast<int>(peer->answer.size());
  for (int i = 0; i < n; ++i) {
    buffer[i] = static_cast<char>(peer->answer.front());
    peer->answer.pop_front();
  }
  return n;
}

inline long peer_ctrl(BIO*, int command, long, void*) { return command == BIO_CMD_FLUSH ? 1 : 0; }
inline int peer_create(BIO* bio) {
  bio->init = 1;
  return 1;
}
inline int peer_destroy(BIO*) { return 1; }

inline const BIO_METHOD_TABLE kScriptedPeerMethod = {
    .type = 0x7F | BIO_KIND_SOURCE_SINK,
    .name = "scripted peer",
    .write = peer_write,
    .read = peer_read,
    .puts = nullptr,
    .gets = nullptr,
    .ctrl = peer_ctrl,
    .create = peer_create,
    .destroy = peer_destroy,
    .callback_ctrl = nullptr,
};

// A channel on the peer; the peer outlives it.
inline BIO* peer_channel(ScriptedPeer* peer) {
  BIO* bio = BIO_new(&kScriptedPeerMethod);
  if (bio != nullptr) bio->state = peer;
  return bio;
}

}  // namespace flexible_test
