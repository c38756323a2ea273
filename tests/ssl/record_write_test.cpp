// Interrupted record writes through a channel that takes a set number of bytes and then
// asks for a retry: the retry that finishes the write, retries with another buffer, a
// shorter length and a negative one, the partial-write mode, and what SSL_get_error says.
#include <gtest/gtest.h>

#include <string>

#include "crypto/bio/bio.h"
#include "crypto/err/err.h"
#include "record_harness.h"
#include "support/errors.h"

namespace {

// The bytes written so far and how many more the channel takes before it asks for a retry.
struct Sink {
  std::string written;
  std::size_t budget = 0;
};

int throttled_write(BIO* bio, const char* bytes, int length) {
  auto* sink = static_cast<Sink*>(bio->state);
  BIO_flags_clear(bio, BIO_RETRY_FLAGS);
  if (sink->budget == 0) {
    BIO_flags_set(bio, BIO_RETRY_WRITE);
    return -1;
  }
  const std::size_t n =
      static_cast<std::size_t>(length) < sink->budget ? static_cast<std::size_t>(length) : sink->budget;
  sink->written.append(bytes, n);
  sink->budget -= n;
  return static_cast<int>(n);
}
int throttled_create(BIO* bio) {
  bio->init = 1;
  return 1;
}
// The sink belongs to the test; the channel record itself is freed by the core.
int throttled_destroy(BIO*) { return 1; }
long throttled_ctrl(BIO*, int command, long, void*) { return command == BIO_CMD_FLUSH ? 1 : 0; }

constexpr BIO_METHOD_TABLE kThrottled = {
    .type = 0x7f | BIO_KIND_SOURCE_SINK,
    .name = "throttled",
    .write = throttled_write,
    .read = nullptr,
    .puts = nullptr,
    .gets = nullptr,
    .ctrl = throttled_ctrl,
    .create = throttled_create,
    .destroy = throttled_destroy,
    .callback_ctrl = nullptr,
};

struct Throttled {
  Sink sink;
  ssl_test::Connection connection;
  explicit Throttled(const char* suite) : connection(TLS1_VERSION, suite, channel(&sink)) {}
  static BIO* channel(Sink* sink) {
    BIO* bio = BIO_new(&kThrottled);
    bio->state = sink;
    return bio;
  }
};

// NULL-SHA: each record is its data and a 20-byte MAC behind a 5-byte header.
constexpr std::size_t kOverhead = 25;

TEST(RecordWrite, RetryWithTheSameArgumentsFinishesTheWrite) {
  ERR_clear_queue();
  Throttled t("NULL-SHA");
  SSL* s = &t.connection.s;
  const std::string data(40000, 'a');
  t.sink.budget = 16384 + kOverhead + 100;  // the first record and a little of the second
  EXPECT_EQ(ssl3_write(s, data.data(), 40000), -1);
  EXPECT_EQ(SSL_get_error(s, -1), SSL_ERROR_WANT_WRITE);
  t.sink.budget = 1 << 20;
  EXPECT_EQ(ssl3_write(s, data.data(), 40000), 40000);
  EXPECT_EQ(t.sink.written.size(), 40000 + 3 * kOverhead);
  EXPECT_TRUE(testing_support::drain_errors().empty());
}

TEST(RecordWrite, RetriesThatDoNotMatchFail) {
  const std::string data(40000, 'b');
  const std::string copy = data;
  struct Case {
    const char* what;
    unsigned long mode;
    const char* buffer;
    int length;
    int result;
    int reason;
  };
  const Case cases[] = {
      {"another buffer", 0, copy.data(), 40000, -1, SSL_R_BAD_WRITE_RETRY},
      {"another buffer with a moving-buffer mode", 0x2, copy.data(), 40000, 40000, 0},
      {"a larger length", 0, data.data(), 40000, 40000, 0},
      {"fewer bytes than already sent", 0, data.data(), 100, -1, SSL_R_BAD_LENGTH},
      {"a negative length", 0, data.data(), -1, -1, SSL_R_BAD_LENGTH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ERR_clear_queue();
    Throttled t("NULL-SHA");
    SSL* s = &t.connection.s;
    s->mode |= c.mode;
    t.sink.budget = 16384 + kOverhead + 100;
    // The larger-length case first writes a shorter run; the others repeat 40000.
    const int first = c.length == 40000 && c.mode == 0 && c.buffer == data.data() ? 30000 : 40000;
    EXPECT_EQ(ssl3_write(s, data.data(), first), -1);
    t.sink.budget = 1 << 20;
    EXPECT_EQ(ssl3_write(s, c.buffer, c.length), c.result);
    // A refused retry is a protocol error, not a retry.
    EXPECT_EQ(SSL_get_error(s, c.result), c.reason == 0 ? SSL_ERROR_NONE : SSL_ERROR_SSL);
    const auto errors = testing_support::drain_errors();
    if (c.reason == 0) {
      EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    } else {
      ASSERT_EQ(errors.size(), 1U);
      EXPECT_EQ(errors[0].reason, c.reason);
      // A failed retry leaves the write to be finished with the right arguments.
      EXPECT_EQ(ssl3_write(s, data.data(), 40000), 40000);
    }
  }
}

TEST(RecordWrite, PartialWritesReturnAfterEachRecord) {
  ERR_clear_queue();
  Throttled t("AES128-SHA");
  SSL* s = &t.connection.s;
  s->mode |= 0x1;
  t.sink.budget = 1 << 20;
  const std::string data(40000, 'c');
  EXPECT_EQ(ssl3_write(s, data.data(), 40000), 16384);
  EXPECT_EQ(ssl3_write(s, data.data() + 16384, 40000 - 16384), 16384);
  EXPECT_EQ(ssl3_write(s, data.data() + 32768, 40000 - 32768), 7232);
  // Each call: an empty record (5 + 32: MAC and padding) and the data record.
  EXPECT_EQ(t.sink.written.size(), 3 * 37 + 3 * 5 + 16416 * 2 + 7264);
  EXPECT_TRUE(testing_support::drain_errors().empty());
}

}  // namespace
