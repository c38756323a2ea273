// Shared pieces of the channel tests: a scriptable end-of-chain channel that records what
// reaches it, and a reader of the error queue.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "crypto/bio/bio.h"
#include "crypto/err/err.h"
#include "support/errors.h"

namespace bio_testing {

using testing_support::drain_errors;
using testing_support::QueuedError;

// What the sink does and what reached it. Each write takes its step from the front of
// `plan`: n >= 0 accepts at most n bytes, a negative step fails as a socket that would
// block; with no plan left a write takes everything. Reads hand out `readable`, at most
// read_limit bytes at a time (-1: no limit); when it is empty they answer 0 at_end, else
// fail as a socket with nothing to read.
struct Sink {
  std::string written;
  std::vector<int> write_sizes;
  std::deque<int> plan;
  std::string readable;
  int read_limit = -1;
  bool at_end = false;
  std::vector<int> read_requests;
  std::vector<int> commands;
  long other_answer = 0;
  long dup_answer = 1;
  int retry_reason = 0;
};

inline int& sinks_destroyed() {
  static int count = 0;
  return count;
}

inline Sink* sink_of(BIO* bio) { return static_cast<Sink*>(bio->state); }

inline int sink_write(BIO* bio, const char* bytes, int length) {
  Sink* s = sink_of(bio);
  bio->flags &= ~BIO_RETRY_FLAGS;
  int n = length;
  if (!s->plan.empty()) {
    int step = s->plan.front();
    s->plan.pop_front();
    if (step < 0) {
      bio->flags |= BIO_RETRY_AGAIN | BIO_RETRY_WRITE;
      bio->retry_reason = s->retry_reason;
      return -1;
    }
    if (step < n) n = step;
  }
  s->written.append(bytes, static_cast<std::size_t>(n));
  s->write_sizes.push_back(n);
  return n;
}

inline int sink_read(BIO* bio, char* buffer, int length) {
  Sink* s = sink_of(bio);
  bio->flags &= ~BIO_RETRY_FLAGS;
  s->read_requests.push_back(length);
  if (s->readable.empty()) {
    if (s->at_end) return 0;
    bio->flags |= BIO_RETRY_AGAIN | BIO_RETRY_READ;
    return -1;
  }
  std::size_t n = std::min<std::size_t>(s->readable.size(), static_cast<std::size_t>(length));
  if (s->read_limit >= 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(s->read_limit));
  std::memcpy(buffer, s->readable.data(), n);
  s->readable.erase(0, n);
  return static_cast<int>(n);
}

inline int sink_puts(BIO* bio, const char* text) {
  return sink_write(bio, text, static_cast<int>(std::strlen(text)));
}

inline long sink_ctrl(BIO* bio, int command, long, void*) {
  Sink* s = sink_of(bio);
  s->commands.push_back(command);
  if (command == BIO_CMD_FLUSH) return 1;
  if (command == BIO_CMD_DUP) return s->dup_answer;
  return s->other_answer;
}

inline long sink_callback_ctrl(BIO* bio, int command, BIO_INFO_CALLBACK) {
  sink_of(bio)->commands.push_back(command);
  return 5;
}

inline int sink_create(BIO* bio) {
  bio->state = new Sink;
  bio->init = 1;
  return 1;
}

inline int sink_destroy(BIO* bio) {
  delete sink_of(bio);
  bio->state = nullptr;
  ++sinks_destroyed();
  return 1;
}

inline constexpr int kSinkKind = 0x01 | BIO_KIND_SOURCE_SINK;

inline constexpr BIO_METHOD_TABLE kSinkMethod = {
    .type = kSinkKind,
    .name = "test sink",
    .write = sink_write,
    .read = sink_read,
    .puts = sink_puts,
    .gets = nullptr,
    .ctrl = sink_ctrl,
    .create = sink_create,
    .destroy = sink_destroy,
    .callback_ctrl = sink_callback_ctrl,
};

inline BIO* new_sink() { return BIO_new(&kSinkMethod); }

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;

// A plainer channel for the printers: it records each write whole and answers with its
// length, or with `answer` when that is set.
struct Recorder {
  std::vector<std::string> writes;
  int answer = 0;
};

inline int recorder_write(BIO* bio, const char* bytes, int length) {
  auto* recorder = static_cast<Recorder*>(bio->state);
  recorder->writes.emplace_back(bytes, static_cast<std::size_t>(length));
  return recorder->answer != 0 ? recorder->answer : length;
}

inline int recorder_create(BIO* bio) {
  bio->init = 1;
  return 1;
}

// The recorder belongs to the test; a kind without a destroy operation would never be
// released by BIO_free.
inline int recorder_destroy(BIO*) { return 1; }

inline constexpr BIO_METHOD_TABLE kRecorderMethod = {
    .type = 0x04F0,
    .name = "recorder",
    .write = recorder_write,
    .read = nullptr,
    .puts = nullptr,
    .gets = nullptr,
    .ctrl = nullptr,
    .create = recorder_create,
    .destroy = recorder_destroy,
    .callback_ctrl = nullptr,
};

inline BioPtr recorder_bio(Recorder* recorder) {
  BioPtr bio(BIO_new(&kRecorderMethod));
  if (bio != nullptr) bio->state = recorder;
  return bio;
}

}  // namespace bio_testing
