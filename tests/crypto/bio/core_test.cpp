/*
 * Checks the channel core, the calls that sit in front of a kind's own operations, using a sink
 * that logs and scripts what it does and two method tables with almost nothing in them. The first
 * tests cover refused arguments, the observer called before and after an operation, and the byte
 * counters. Later ones turn to references and to linking, searching and copying chains. Errors are
 * compared as whole queues, so a surplus error fails a test just as a missing one does. For
 * released channels, only the change in sinks_destroyed() counts, not its value.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "crypto/bio/bio.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "support.h"

namespace {

using bio_testing::drain_errors;
using bio_testing::kSinkKind;
using bio_testing::new_sink;
using bio_testing::QueuedError;
using bio_testing::Sink;
using bio_testing::sink_of;
using bio_testing::sinks_destroyed;

// Cleared on both sides: no test finds errors of an earlier one, nor leaves its own behind.
class ChannelCore : public ::testing::Test {
 protected:
  void SetUp() override { ERR_clear_queue(); }
  void TearDown() override { ERR_clear_queue(); }
};

// What an observer saw: one entry per call, and what it answers to the first call.
struct Observed {
  int event;
  // Filled for writes and puts only; elsewhere the pointer need not lead to text.
  std::string argument;
  int int_argument;
  long long_argument;
  long result;
  bool operator==(const Observed&) const = default;
};

struct Observer {
  std::vector<Observed> calls;
  // Positive lets the operation go on; zero or less stops it and becomes its answer.
  long first_answer = 1;
};

long observe(BIO* bio, int event, const char* argument, int int_argument, long long_argument, long result) {
  auto* observer = reinterpret_cast<Observer*>(bio->callback_arg);
  // The second call carries the same event with BIO_EVENT_AFTER added, so that bit is masked out
  // first. The argument is then stored as a terminated string, which an observed write must
  // therefore supply; the pointer of a read may lead to bytes nobody has written yet.
  bool data = (event & ~BIO_EVENT_AFTER) == BIO_EVENT_WRITE || (event & ~BIO_EVENT_AFTER) == BIO_EVENT_PUTS;
  observer->calls.push_back(
      {event, data && argument != nullptr ? argument : "", int_argument, long_argument, result});
  if ((event & BIO_EVENT_AFTER) != 0) return result;
  return observer->first_answer;
}

void attach(BIO* bio, Observer* observer) {
  // Set before the callback is installed, since observe uses it without a check. The observer must
  // stay alive until it is detached.
  bio->callback_arg = reinterpret_cast<char*>(observer);
  BIO_install_callback(bio, observe);
}

// A kind with destroy alone. As create is missing too, BIO_new has to succeed without one; the
// other missing operations must be reported, not called.
constexpr BIO_METHOD_TABLE kBareMethod = {
    .type = 0x7F,
    .name = "bare",
    .write = nullptr,
    .read = nullptr,
    .puts = nullptr,
    .gets = nullptr,
    .ctrl = nullptr,
    .create = nullptr,
    .destroy = [](BIO*) { return 1; },
    .callback_ctrl = nullptr,
};

TEST_F(ChannelCore, MissingChannelOrOperationIsUnsupported) {
  // A write on no channel answers 0 where its siblings answer -2, but queues the same reason.
  EXPECT_EQ(BIO_write(nullptr, "x", 1), 0);
  // Each entry is library, function, reason and text. Written out, the numbers also hold the
  // constants to their values: 113 and 121 stand where the next test has BIO_F_BIO_WRITE and
  // BIO_R_UNSUPPORTED_METHOD.
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{{32, 113, 121, ""}}));

  BIO* bare = BIO_new(&kBareMethod);
  ASSERT_NE(bare, nullptr);
  char buffer[8];
  struct Case {
    const char* name;
    BIO* bio;
  };
  for (const Case& c : {Case{"null", nullptr}, Case{"bare", bare}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BIO_read(c.bio, buffer, 8), -2);
    EXPECT_EQ(BIO_puts(c.bio, "x"), -2);
    EXPECT_EQ(BIO_gets(c.bio, buffer, 8), -2);
    std::vector<QueuedError> expected = {{32, 111, 121, ""}, {32, 110, 121, ""}, {32, 104, 121, ""}};
    // Without a channel, ctrl and callback ctrl answer 0 and queue nothing, so only the bare kind
    // adds errors here.
    if (c.bio != nullptr) {
      EXPECT_EQ(BIO_write(c.bio, "x", 1), -2);
      EXPECT_EQ(BIO_ctrl(c.bio, BIO_CMD_FLUSH, 0, nullptr), -2);
      EXPECT_EQ(BIO_callback_ctrl(c.bio, 1, nullptr), -2);
      expected.push_back({32, 113, 121, ""});
      expected.push_back({32, 103, 121, ""});
      expected.push_back({32, 131, 121, ""});
    } else {
      EXPECT_EQ(BIO_ctrl(nullptr, BIO_CMD_FLUSH, 0, nullptr), 0);
      EXPECT_EQ(BIO_callback_ctrl(nullptr, 1, nullptr), 0);
    }
    EXPECT_EQ(drain_errors(), expected);
  }
  EXPECT_EQ(BIO_free(bare), 1);
  EXPECT_EQ(BIO_free(nullptr), 0);
}

// Every failing call of the channel core queues exactly one error naming the function the
// caller called and the reason; arguments it refuses never reach the kind.
TEST_F(ChannelCore, EveryFailingCallQueuesOneErrorNamingItself) {
  BIO* bare = BIO_new(&kBareMethod);
  BIO* unattached = BIO_new(BIO_socket_method());
  BIO* sink = new_sink();
  // Push returns its head, so this is the buffer. Had BIO_new failed, the sink would come back in
  // its place with no next channel, which the check of buffered->next catches.
  BIO* buffered = BIO_chain_push(BIO_new(BIO_buffer_method()), new_sink());
  ASSERT_NE(bare, nullptr);
  ASSERT_NE(unattached, nullptr);
  ASSERT_NE(sink, nullptr);
  ASSERT_NE(buffered, nullptr);
  ASSERT_NE(buffered->next, nullptr);
  char buffer[8];
  struct Case {
    const char* name;
    std::function<long()> call;
    long answer;
    int function;
    int reason;
  };
  const Case cases[] = {
      {"write on no channel", [&] { return BIO_write(nullptr, "x", 1); }, 0, BIO_F_BIO_WRITE,
       BIO_R_UNSUPPORTED_METHOD},
      {"read on no channel", [&] { return BIO_read(nullptr, buffer, 8); }, -2, BIO_F_BIO_READ,
       BIO_R_UNSUPPORTED_METHOD},
      {"puts on no channel", [&] { return BIO_puts(nullptr, "x"); }, -2, BIO_F_BIO_PUTS,
       BIO_R_UNSUPPORTED_METHOD},
      {"gets on no channel", [&] { return BIO_gets(nullptr, buffer, 8); }, -2, BIO_F_BIO_GETS,
       BIO_R_UNSUPPORTED_METHOD},
      {"write on a kind without it", [&] { return BIO_write(bare, "x", 1); }, -2, BIO_F_BIO_WRITE,
       BIO_R_UNSUPPORTED_METHOD},
      {"ctrl on a kind without it", [&] { return BIO_ctrl(bare, BIO_CMD_FLUSH, 0, nullptr); }, -2,
       BIO_F_BIO_CTRL, BIO_R_UNSUPPORTED_METHOD},
      {"callback ctrl on a kind without it", [&] { return BIO_callback_ctrl(bare, 1, nullptr); }, -2,
       BIO_F_BIO_CALLBACK_CTRL, BIO_R_UNSUPPORTED_METHOD},
      {"read on an unattached socket", [&] { return BIO_read(unattached, buffer, 8); }, -2, BIO_F_BIO_READ,
       BIO_R_UNINITIALIZED},
      {"write on an unattached socket", [&] { return BIO_write(unattached, "x", 1); }, -2, BIO_F_BIO_WRITE,
       BIO_R_UNINITIALIZED},
      {"read of a negative length", [&] { return BIO_read(sink, buffer, -1); }, 0, BIO_F_BIO_READ,
       BIO_R_INVALID_LENGTH},
      {"read into no buffer", [&] { return BIO_read(sink, nullptr, 8); }, 0, BIO_F_BIO_READ,
       ERR_R_PASSED_NULL_PARAMETER},
      {"write of a negative length", [&] { return BIO_write(sink, "x", -8); }, 0, BIO_F_BIO_WRITE,
       BIO_R_INVALID_LENGTH},
      {"write of missing bytes", [&] { return BIO_write(sink, nullptr, 4); }, 0, BIO_F_BIO_WRITE,
       ERR_R_PASSED_NULL_PARAMETER},
      {"puts of no text", [&] { return BIO_puts(sink, nullptr); }, 0, BIO_F_BIO_PUTS,
       ERR_R_PASSED_NULL_PARAMETER},
      {"gets with no room for the terminator", [&] { return BIO_gets(buffered, buffer, 0); }, 0,
       BIO_F_BIO_GETS, BIO_R_INVALID_LENGTH},
      {"gets into no buffer", [&] { return BIO_gets(buffered, nullptr, 8); }, 0, BIO_F_BIO_GETS,
       ERR_R_PASSED_NULL_PARAMETER},
      {"extra data on no channel", [&] { return BIO_set_ex_data(nullptr, 0, buffer); }, 0,
       BIO_F_BIO_SET_EX_DATA, ERR_R_PASSED_NULL_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), c.answer);
    EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{{ERR_LIB_BIO, c.function, c.reason, ""}}));
  }
  for (BIO* end : {sink, buffered->next}) {
    EXPECT_TRUE(sink_of(end)->read_requests.empty());
    EXPECT_TRUE(sink_of(end)->write_sizes.empty());
  }
  EXPECT_EQ(BIO_bytes_written(sink), 0u);

  // Nothing to do is no failure: empty writes and a control nobody answers queue nothing.
  EXPECT_EQ(BIO_write(sink, nullptr, 0), 0);
  EXPECT_EQ(BIO_ctrl(nullptr, BIO_CMD_PENDING, 0, nullptr), 0);
  EXPECT_TRUE(drain_errors().empty());
  BIO_free(bare);
  BIO_free(unattached);
  BIO_free(sink);
  BIO_chain_free(buffered);
}

TEST_F(ChannelCore, UnattachedSocketIsUninitialisedAndTheCallbackSeesOnlyTheFirstCall) {
  BIO* bio = BIO_new(BIO_socket_method());
  ASSERT_NE(bio, nullptr);
  Observer observer;
  attach(bio, &observer);
  char buffer[4];
  EXPECT_EQ(BIO_read(bio, buffer, 4), -2);
  EXPECT_EQ(BIO_write(bio, "ab", 2), -2);
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{{32, 111, 120, ""}, {32, 113, 120, ""}}));
  // No entry carries BIO_EVENT_AFTER: the check for an unattached socket comes after the first
  // call and ends the operation before the second.
  EXPECT_EQ(observer.calls,
            (std::vector<Observed>{{BIO_EVENT_READ, "", 4, 0, 1}, {BIO_EVENT_WRITE, "ab", 2, 0, 1}}));
  // An arbitrary mark: a failed query must leave the caller's variable alone.
  int fd = 12345;
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_GET_FD, 0, &fd), -1);
  EXPECT_EQ(fd, 12345);
  BIO_install_callback(bio, nullptr);
  BIO_free(bio);
}

TEST_F(ChannelCore, CallbackObservesEveryOperationAndCanVetoIt) {
  BIO* bio = new_sink();
  ASSERT_NE(bio, nullptr);
  Observer observer;
  attach(bio, &observer);
  Sink* sink = sink_of(bio);
  sink->readable = "xyz";

  EXPECT_EQ(BIO_write(bio, "hello", 5), 5);
  EXPECT_EQ(BIO_puts(bio, "hi"), 2);
  char buffer[8];
  EXPECT_EQ(BIO_read(bio, buffer, 8), 3);
  int value = 0;
  EXPECT_EQ(BIO_ctrl(bio, 77, 9, &value), 0);
  EXPECT_EQ(BIO_callback_ctrl(bio, 78, nullptr), 5);
  // Each operation gives two entries. The first has 1 as its result, as nothing has run yet; the
  // second has the real one, such as 3 for the read that asked for 8. BIO_callback_ctrl reports
  // under the same event as BIO_ctrl, with the command in the int argument.
  EXPECT_EQ(observer.calls, (std::vector<Observed>{
                                {BIO_EVENT_WRITE, "hello", 5, 0, 1},
                                {BIO_EVENT_WRITE | BIO_EVENT_AFTER, "hello", 5, 0, 5},
                                {BIO_EVENT_PUTS, "hi", 0, 0, 1},  // puts passes no length
                                {BIO_EVENT_PUTS | BIO_EVENT_AFTER, "hi", 0, 0, 2},
                                {BIO_EVENT_READ, "", 8, 0, 1},
                                {BIO_EVENT_READ | BIO_EVENT_AFTER, "", 8, 0, 3},
                                {BIO_EVENT_CTRL, "", 77, 9, 1},
                                {BIO_EVENT_CTRL | BIO_EVENT_AFTER, "", 77, 9, 0},
                                {BIO_EVENT_CTRL, "", 78, 0, 1},
                                {BIO_EVENT_CTRL | BIO_EVENT_AFTER, "", 78, 0, 5},
                            }));

  // A veto from the first call: the kind is not reached, the veto is the answer.
  observer.calls.clear();
  for (long veto : {0L, -7L}) {
    SCOPED_TRACE(veto);
    observer.first_answer = veto;
    EXPECT_EQ(BIO_write(bio, "no", 2), veto);
    EXPECT_EQ(BIO_read(bio, buffer, 8), veto);
    EXPECT_EQ(BIO_ctrl(bio, 77, 0, nullptr), veto);
    EXPECT_EQ(BIO_free(bio), veto);  // the record stays
  }
  EXPECT_EQ(sink->written, "hellohi");
  EXPECT_EQ(sink->read_requests.size(), 1u);
  EXPECT_EQ(sink->commands, (std::vector<int>{77, 78}));
  EXPECT_TRUE(drain_errors().empty());
  // Detached first: first_answer is still -7 and would veto the free as well, leaving the channel
  // behind.
  BIO_install_callback(bio, nullptr);
  BIO_free(bio);
}

TEST_F(ChannelCore, CountersCountWhatTheKindAccepted) {
  BIO* bio = new_sink();
  ASSERT_NE(bio, nullptr);
  Sink* sink = sink_of(bio);
  std::string hundred(100, 'a');
  EXPECT_EQ(BIO_write(bio, hundred.data(), 100), 100);
  // The next write takes 30 of its 100 bytes and the one after it fails, so the total is 100 + 30
  // + 3 = 133: a count of accepted bytes, not of offered ones.
  sink->plan = {30, -1};
  EXPECT_EQ(BIO_write(bio, hundred.data(), 100), 30);
  EXPECT_EQ(BIO_write(bio, hundred.data(), 100), -1);
  EXPECT_EQ(BIO_puts(bio, "abc"), 3);
  EXPECT_EQ(BIO_bytes_written(bio), 133u);

  sink->readable = "0123456789";
  char buffer[16];
  EXPECT_EQ(BIO_read(bio, buffer, 4), 4);
  EXPECT_EQ(BIO_read(bio, buffer, 16), 6);
  EXPECT_EQ(BIO_read(bio, buffer, 16), -1);
  EXPECT_EQ(BIO_bytes_read(bio), 10u);

  // A gets does not count, even through a filter that reads on its behalf.
  BIO* buffered = BIO_new(BIO_buffer_method());
  ASSERT_NE(buffered, nullptr);
  BIO_chain_push(buffered, bio);
  sink->readable = "line\n";
  // The buffer reads the 5 bytes from the sink itself, which takes the sink from 10 to 15 while
  // the buffer's own count stays 0.
  EXPECT_EQ(BIO_gets(buffered, buffer, 16), 5);
  EXPECT_EQ(BIO_bytes_read(buffered), 0u);
  EXPECT_EQ(BIO_bytes_read(bio), 15u);  // the filter's read of the sink is a read
  EXPECT_EQ(BIO_bytes_read(nullptr), 0u);
  BIO_chain_free(buffered);
}

TEST_F(ChannelCore, ControlHelpers) {
  BIO* bio = BIO_new(BIO_file_method());
  ASSERT_NE(bio, nullptr);
  // The answer of a pointer query is only taken when the command succeeded.
  EXPECT_EQ(BIO_ctrl_ptr(bio, BIO_CMD_GET_FILE_PTR, 0), nullptr);
  EXPECT_EQ(BIO_ctrl_ptr(bio, 9999, 0), nullptr);
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_GET_CLOSE, 0, nullptr), 1);
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_SET_CLOSE, 0, nullptr), 1);
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_GET_CLOSE, 0, nullptr), 0);
  EXPECT_EQ(BIO_kind(bio), BIO_KIND_FILE);
  // Set adds bits and clear removes only those named: of 0x30, clearing 0x10 leaves 0x20, and the
  // retry bit is untouched.
  BIO_flags_set(bio, 0x30 | BIO_RETRY_READ);
  BIO_flags_clear(bio, 0x10);
  EXPECT_EQ(BIO_flags_test(bio, 0xFF), 0x20 | BIO_RETRY_READ);
  BIO_free(bio);

  BIO* sink_bio = new_sink();
  ASSERT_NE(sink_bio, nullptr);
  // The indent is held between 0 and the maximum: -4 becomes 0, and 12 with a maximum of 5 becomes
  // 5. Writing no spaces at all still counts as success.
  for (auto [indent, maximum, spaces] : {std::tuple{3, 10, 3}, {-4, 10, 0}, {12, 5, 5}}) {
    sink_of(sink_bio)->written.clear();
    EXPECT_EQ(BIO_write_indent(sink_bio, indent, maximum), 1);
    EXPECT_EQ(sink_of(sink_bio)->written, std::string(static_cast<std::size_t>(spaces), ' '));
  }
  sink_of(sink_bio)->plan = {-1};
  EXPECT_EQ(BIO_write_indent(sink_bio, 2, 2), 0);
  BIO_free(sink_bio);
}

TEST_F(ChannelCore, FailedCreateGivesNoChannel) {
  // With destroy missing as well, BIO_new has nothing to call for a channel whose create failed
  // and must cope without it.
  static constexpr BIO_METHOD_TABLE kRefusing = {
      .type = 0x7E,
      .name = "refusing",
      .write = nullptr,
      .read = nullptr,
      .puts = nullptr,
      .gets = nullptr,
      .ctrl = nullptr,
      .create = [](BIO*) { return 0; },
      .destroy = nullptr,
      .callback_ctrl = nullptr,
  };
  EXPECT_EQ(BIO_new(&kRefusing), nullptr);
}

TEST_F(ChannelCore, FreeOnlyDropsAReferenceWhileOthersRemain) {
  int before = sinks_destroyed();
  BIO* bio = new_sink();
  ASSERT_NE(bio, nullptr);
  // Stands for a second owner: the count goes from 1 to 2. Both frees below answer 1, so only the
  // destruction counter tells dropping a reference from releasing the channel.
  KV_ADD_LOCKED(&bio->references, 1, CRYPTO_LOCK_BIO);
  EXPECT_EQ(BIO_free(bio), 1);
  EXPECT_EQ(bio->references, 1);
  EXPECT_EQ(sinks_destroyed(), before);
  EXPECT_EQ(BIO_free(bio), 1);
  EXPECT_EQ(sinks_destroyed(), before + 1);
}

// Channels a -> b -> c, built from sinks: a chain needs no filter to hold together.
struct Three {
  BIO* a = new_sink();
  BIO* b = new_sink();
  BIO* c = new_sink();
  // The inner push returns the head a, so the outer one appends c at the end of the chain, behind
  // b. Freeing is left to the test, as Three has no destructor.
  Three() { BIO_chain_push(BIO_chain_push(a, b), c); }
};

TEST_F(ChannelCore, ChainFreeStopsAtASharedChannel) {
  Three chain;
  KV_ADD_LOCKED(&chain.b->references, 1, CRYPTO_LOCK_BIO);
  int before = sinks_destroyed();
  BIO_chain_free(chain.a);
  // Only a is gone. The walk drops one of b's two references and stops there, since the other
  // owner still needs b and everything behind it.
  EXPECT_EQ(sinks_destroyed(), before + 1);
  EXPECT_EQ(chain.b->references, 1);
  EXPECT_EQ(chain.b->next, chain.c);
  BIO_chain_free(chain.b);
  EXPECT_EQ(sinks_destroyed(), before + 3);
}

TEST_F(ChannelCore, PushAndPopRelinkAndTellTheHead) {
  Three chain;
  // Every push went to the head only, never to the channel that was extended.
  EXPECT_EQ(sink_of(chain.a)->commands, (std::vector<int>{BIO_CMD_PUSH, BIO_CMD_PUSH}));
  EXPECT_TRUE(sink_of(chain.b)->commands.empty());
  EXPECT_EQ(chain.b->prev, chain.a);
  EXPECT_EQ(chain.c->prev, chain.b);

  // Popping from the middle returns the following channel and joins the neighbours, a and c. The
  // command goes to the popped channel, not to the head as with a push.
  EXPECT_EQ(BIO_chain_pop(chain.b), chain.c);
  EXPECT_EQ(sink_of(chain.b)->commands, (std::vector<int>{BIO_CMD_POP}));
  EXPECT_EQ(chain.a->next, chain.c);
  EXPECT_EQ(chain.c->prev, chain.a);
  EXPECT_EQ(chain.b->next, nullptr);
  EXPECT_EQ(chain.b->prev, nullptr);
  EXPECT_EQ(BIO_chain_pop(chain.c), nullptr);
  EXPECT_EQ(chain.a->next, nullptr);

  EXPECT_EQ(BIO_chain_push(nullptr, chain.b), chain.b);
  EXPECT_EQ(BIO_chain_pop(nullptr), nullptr);
  BIO_free(chain.a);
  BIO_free(chain.b);
  BIO_free(chain.c);
}

TEST_F(ChannelCore, PushOfASocketBehindABufferReachesTheSocket) {
  BIO* buffer = BIO_new(BIO_buffer_method());
  // With -1 and BIO_NOCLOSE no real descriptor is involved, in the push or in the free.
  BIO* socket = BIO_socket_new(-1, BIO_NOCLOSE);
  ASSERT_NE(buffer, nullptr);
  ASSERT_NE(socket, nullptr);
  Observer observer;
  attach(socket, &observer);
  EXPECT_EQ(BIO_chain_push(buffer, socket), buffer);
  // The push command goes to the head; the buffer passes it on, so the socket sees it once, with
  // both observer calls, and answers 0.
  EXPECT_EQ(observer.calls,
            (std::vector<Observed>{{BIO_EVENT_CTRL, "", BIO_CMD_PUSH, 0, 1},
                                   {BIO_EVENT_CTRL | BIO_EVENT_AFTER, "", BIO_CMD_PUSH, 0, 0}}));
  BIO_install_callback(socket, nullptr);
  BIO_chain_free(buffer);
}

TEST_F(ChannelCore, FindByExactKindOrByClass) {
  BIO* buffer = BIO_new(BIO_buffer_method());
  BIO* sink = new_sink();
  BIO* socket = BIO_socket_new(-1, BIO_NOCLOSE);
  BIO_chain_push(BIO_chain_push(buffer, sink), socket);
  struct Case {
    int kind;
    BIO* found;
  };
  // The buffer answers to its class BIO_KIND_FILTER as well as to its own kind, and the socket to
  // BIO_KIND_DESCRIPTOR as well as BIO_KIND_SOCKET. A kind that is not in the chain gives null
  // rather than the nearest match.
  for (const Case& c :
       {Case{BIO_KIND_FILTER, buffer}, Case{BIO_KIND_SOURCE_SINK, sink}, Case{BIO_KIND_DESCRIPTOR, socket},
        Case{BIO_KIND_SOCKET, socket}, Case{BIO_KIND_BUFFER, buffer}, Case{kSinkKind, sink},
        Case{BIO_KIND_FILE, nullptr}, Case{0x0405, nullptr}}) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(BIO_find_in_chain(buffer, c.kind), c.found);
  }
  EXPECT_EQ(BIO_find_in_chain(sink, BIO_KIND_FILTER), nullptr);  // the walk goes forward only
  EXPECT_EQ(BIO_find_in_chain(nullptr, BIO_KIND_FILTER), nullptr);
  BIO_chain_free(buffer);
}

TEST_F(ChannelCore, RetrySourceIsTheDeepestChannelStillWaiting) {
  Three chain;
  chain.a->flags = BIO_RETRY_AGAIN | BIO_RETRY_READ;
  chain.a->retry_reason = 1;
  chain.b->flags = BIO_RETRY_AGAIN | BIO_RETRY_READ;
  chain.b->retry_reason = 2;
  chain.c->flags = BIO_RETRY_READ;  // not waiting: the walk stops before it
  chain.c->retry_reason = 3;
  int reason = 0;
  EXPECT_EQ(BIO_retry_source(chain.a, &reason), chain.b);
  EXPECT_EQ(reason, 2);
  // With the head not waiting, the walk ends at once and the head itself is the answer, with its
  // own reason, although b is still waiting.
  chain.a->flags = 0;
  EXPECT_EQ(BIO_retry_source(chain.a, &reason), chain.a);
  EXPECT_EQ(reason, 1);
  // b kept its flags from above, so all three wait and the walk gets to the end. The reason
  // pointer may be null.
  chain.a->flags = chain.c->flags = BIO_RETRY_AGAIN;
  EXPECT_EQ(BIO_retry_source(chain.a, nullptr), chain.c);
  BIO_chain_free(chain.a);
}

TEST_F(ChannelCore, ChainDupCopiesEachChannelWithItsState) {
  BIO* buffer = BIO_new(BIO_buffer_method());
  BIO* sink = new_sink();
  ASSERT_NE(buffer, nullptr);
  ASSERT_NE(sink, nullptr);
  BIO_chain_push(buffer, sink);
  // Only the output side grows, so the copy must carry both sizes, 8192 and 4096, and not one for
  // both.
  EXPECT_EQ(BIO_ctrl_int(buffer, BIO_CMD_SET_BUFF_SIZE, 8192, 1), 1);
  sink->flags = BIO_RETRY_SPECIAL;
  sink->number = 42;
  sink->close_on_free = 0;
  sink->callback_arg = reinterpret_cast<char*>(sink);
  int index = BIO_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_GE(index, 0);
  int value = 7;
  ASSERT_EQ(BIO_set_ex_data(sink, index, &value), 1);

  BIO* copy = BIO_chain_dup(buffer);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, buffer);
  EXPECT_EQ(BIO_kind(copy), BIO_KIND_BUFFER);
  auto* copied_state = static_cast<BIO_BUFFER_STATE*>(copy->state);
  EXPECT_EQ(copied_state->out_size, 8192);
  EXPECT_EQ(copied_state->in_size, 4096);
  BIO* copied_sink = copy->next;
  ASSERT_NE(copied_sink, nullptr);
  EXPECT_EQ(copied_sink->prev, copy);
  EXPECT_EQ(copied_sink->next, nullptr);
  EXPECT_NE(copied_sink->state, sink->state);  // a fresh record of the kind
  EXPECT_EQ(copied_sink->flags, BIO_RETRY_SPECIAL);
  EXPECT_EQ(copied_sink->number, 42);
  EXPECT_EQ(copied_sink->close_on_free, 0);
  EXPECT_EQ(copied_sink->callback_arg, reinterpret_cast<char*>(sink));
  EXPECT_EQ(BIO_get_ex_data(copied_sink, index), &value);
  // The sink is told of the copying, which is where it can refuse; the size command stopped at the
  // buffer and is missing here.
  EXPECT_EQ(sink_of(sink)->commands, (std::vector<int>{BIO_CMD_PUSH, BIO_CMD_DUP}));

  // A channel that refuses to be copied fails the whole copy; nothing of it is left.
  int before = sinks_destroyed();
  sink_of(sink)->dup_answer = 0;
  EXPECT_EQ(BIO_chain_dup(buffer), nullptr);
  // The one sink destroyed is the half-made copy; the original and the earlier copy are untouched
  // and freed below.
  EXPECT_EQ(sinks_destroyed(), before + 1);
  EXPECT_EQ(BIO_chain_dup(nullptr), nullptr);
  BIO_chain_free(copy);
  BIO_chain_free(buffer);
}

}  // namespace
