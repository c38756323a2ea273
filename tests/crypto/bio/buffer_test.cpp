/*
 * Checks the buffering channel by putting it in front of a sink that records what reaches it, then
 * comparing that log with what went in. A test scripts the sink through plan, readable, read_limit
 * and at_end, acts on bio_, and looks at answers, retry flags and pending counts. Bytes held back
 * by one call shape the next, so the steps of a test depend on their order. Two tests do without
 * the fixture: one has no next channel, the other hooks the allocator to look into buffers at the
 * moment they are released.
 */
#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "crypto/bio/bio.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "support.h"

namespace {

using bio_testing::drain_errors;
using bio_testing::new_sink;
using bio_testing::QueuedError;
using bio_testing::Sink;
using bio_testing::sink_of;

// Yields 23 consecutive characters from first, over and over: pattern(30) is 'a' to 'w', then 'a'
// to 'g'. As 4096 is no multiple of 23, bytes displaced by a whole buffer no longer match.
std::string pattern(std::size_t length, char first = 'a') {
  std::string text(length, '\0');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(first + i % 23);
  return text;
}

// A buffering channel in front of a sink that records every call it gets.
class BufferChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ERR_clear_queue();
    bio_ = BIO_new(BIO_buffer_method());
    ASSERT_NE(bio_, nullptr);
    BIO* next = new_sink();
    ASSERT_NE(next, nullptr);
    BIO_chain_push(bio_, next);
    sink_ = sink_of(next);
    ASSERT_EQ(sink_->commands, std::vector<int>{BIO_CMD_PUSH});  // passed on by the buffer
    sink_->commands.clear();
  }
  void TearDown() override {
    // Frees the sink along with the buffer, so sink_ must not be used afterwards.
    BIO_chain_free(bio_);
    ERR_clear_queue();
  }
  int write(const std::string& bytes) {
    return BIO_write(bio_, bytes.data(), static_cast<int>(bytes.size()));
  }
  BIO_BUFFER_STATE* state() { return static_cast<BIO_BUFFER_STATE*>(bio_->state); }

  BIO* bio_ = nullptr;
  Sink* sink_ = nullptr;
};

TEST_F(BufferChannel, SmallWritesLeaveTogetherOnFlush) {
  std::string data = pattern(30);
  EXPECT_EQ(write(data.substr(0, 10)), 10);
  EXPECT_EQ(write(data.substr(10)), 20);
  EXPECT_TRUE(sink_->write_sizes.empty());
  EXPECT_EQ(BIO_pending_write(bio_), 30);
  EXPECT_EQ(BIO_ctrl(bio_, BIO_CMD_INFO, 0, nullptr), 30);
  EXPECT_EQ(BIO_ctrl(bio_, BIO_CMD_FLUSH, 0, nullptr), 1);
  EXPECT_EQ(sink_->write_sizes, std::vector<int>{30});
  EXPECT_EQ(sink_->written, data);
  EXPECT_EQ(sink_->commands, std::vector<int>{BIO_CMD_FLUSH});  // the flush goes on down
  EXPECT_EQ(BIO_pending_write(bio_), 0);
}

TEST_F(BufferChannel, WritesSplitIntoFullBlocksAndRemainders) {
  struct Case {
    const char* name;
    std::vector<int> writes;
    std::vector<int> sent;
    int waiting;
  };
  // A write too large for the free room first tops up waiting bytes to 4096 and sends that block;
  // what is left goes out directly if it exceeds 4096 and is kept otherwise. With {100, 9000},
  // 3996 bytes complete the block and the other 5004 go directly; with {100, 4100}, 104 are left
  // and wait.
  for (const Case& c : {Case{"one block is sent directly", {5000}, {5000}, 0},
                        Case{"exactly one buffer is kept", {4096}, {}, 4096},
                        Case{"topped up, sent, remainder kept", {4000, 200}, {4096}, 104},
                        Case{"topped up, then a direct block", {100, 9000}, {4096, 5004}, 0},
                        Case{"topped up, the rest kept", {100, 4100}, {4096}, 104}}) {
    SCOPED_TRACE(c.name);
    // The channel is shared by all cases. Each one ends with a flush that empties it, so only the
    // sink's log has to be reset.
    sink_->written.clear();
    sink_->write_sizes.clear();
    std::string all;
    for (int n : c.writes) {
      std::string piece = pattern(static_cast<std::size_t>(n), static_cast<char>('a' + all.size() % 7));
      EXPECT_EQ(write(piece), n);
      all += piece;
    }
    EXPECT_EQ(sink_->write_sizes, c.sent);
    EXPECT_EQ(BIO_pending_write(bio_), c.waiting);
    ASSERT_EQ(BIO_ctrl(bio_, BIO_CMD_FLUSH, 0, nullptr), 1);
    EXPECT_EQ(sink_->written, all);
  }
}

TEST_F(BufferChannel, InterruptedFlushResumesWithTheOldestBytes) {
  std::string first = pattern(3000);
  ASSERT_EQ(write(first), 3000);
  // The first write takes 1000 bytes and the second fails with a retry, so the flush stops with
  // 2000 of 3000 still waiting.
  sink_->plan = {1000, -1};
  sink_->retry_reason = 7;
  EXPECT_EQ(BIO_ctrl(bio_, BIO_CMD_FLUSH, 0, nullptr), -1);
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), BIO_RETRY_AGAIN | BIO_RETRY_WRITE);
  EXPECT_EQ(bio_->retry_reason, 7);
  EXPECT_EQ(BIO_pending_write(bio_), 2000);
  EXPECT_TRUE(sink_->commands.empty());  // an unfinished flush is not passed on

  std::string more = pattern(500, 'K');
  EXPECT_EQ(write(more), 500);
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), 0);
  EXPECT_EQ(BIO_ctrl(bio_, BIO_CMD_FLUSH, 0, nullptr), 1);
  // The failed attempt leaves no entry; the 2000 old bytes and the 500 new ones then leave as one
  // block, oldest first.
  EXPECT_EQ(sink_->write_sizes, (std::vector<int>{1000, 2500}));
  EXPECT_EQ(sink_->written, first + more);
}

TEST_F(BufferChannel, WriteThatCannotPassWaitingBytesOnCountsWhatItKept) {
  std::string first = pattern(4000);
  std::string second = pattern(200, 'Z');
  ASSERT_EQ(write(first), 4000);
  sink_->plan = {-1};
  // 96 bytes fill the buffer and are kept; the full buffer cannot leave.
  EXPECT_EQ(write(second), 96);
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), BIO_RETRY_AGAIN | BIO_RETRY_WRITE);
  EXPECT_EQ(BIO_pending_write(bio_), 4096);
  // With nothing kept this time, the failure is the answer.
  sink_->plan = {-1};
  // The caller goes on from byte 96, the count it was given; sending all of second again would
  // duplicate the kept bytes.
  EXPECT_EQ(write(second.substr(96)), -1);
  EXPECT_EQ(BIO_pending_write(bio_), 4096);
  // The plan is used up, so the 4096 waiting bytes leave and the other 104 take their place.
  EXPECT_EQ(write(second.substr(96)), 104);
  EXPECT_EQ(BIO_ctrl(bio_, BIO_CMD_FLUSH, 0, nullptr), 1);
  EXPECT_EQ(sink_->written, first + second);
}

TEST_F(BufferChannel, ReadsAheadAndServesFromTheBuffer) {
  std::string data = pattern(100);
  sink_->readable = data;
  char buffer[100];
  EXPECT_EQ(BIO_read(bio_, buffer, 10), 10);
  EXPECT_EQ(sink_->read_requests, std::vector<int>{4096});
  EXPECT_EQ(BIO_pending_read(bio_), 90);
  EXPECT_EQ(BIO_read(bio_, buffer + 10, 90), 90);
  EXPECT_EQ(std::string(buffer, 100), data);
  EXPECT_EQ(sink_->read_requests, std::vector<int>{4096});
  EXPECT_EQ(BIO_pending_read(bio_), 0);  // now asked of the sink
  EXPECT_EQ(sink_->commands, std::vector<int>{BIO_CMD_PENDING});
}

TEST_F(BufferChannel, LargeReadsGoStraightIntoTheCallersBuffer) {
  std::string data = pattern(6000);
  // Ten bytes are placed in the input buffer and the rest in the sink, so that one read has to
  // join both sources.
  ASSERT_EQ(BIO_ctrl(bio_, BIO_CMD_SET_BUFF_READ_DATA, 10, data.data()), 1);
  sink_->readable = data.substr(10);
  sink_->read_limit = 2500;
  std::string buffer(5010, '\0');
  EXPECT_EQ(BIO_read(bio_, buffer.data(), 5010), 5010);
  EXPECT_EQ(buffer, data.substr(0, 5010));
  // After the 10 buffered bytes, 5000 are missing, more than the buffer holds, so they are
  // requested in that size; the sink gives 2500 and is asked for the other 2500. Staging through
  // the buffer would show a request of 4096.
  EXPECT_EQ(sink_->read_requests, (std::vector<int>{5000, 2500}));
  EXPECT_EQ(state()->in_len, 0);
}

TEST_F(BufferChannel, ReadFailuresKeepWhatWasAlreadyCopied) {
  sink_->readable = "abc";
  char buffer[10];
  // The second attempt finds the sink dry but not at its end. The 3 bytes win over the failure,
  // and only the retry flags tell why the answer is short.
  EXPECT_EQ(BIO_read(bio_, buffer, 10), 3);
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), BIO_RETRY_AGAIN | BIO_RETRY_READ);
  EXPECT_EQ(BIO_read(bio_, buffer, 10), -1);
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), BIO_RETRY_AGAIN | BIO_RETRY_READ);
  sink_->at_end = true;
  // End of input answers 0 with the retry flags cleared, which sets it apart from the -1 that
  // means try later.
  EXPECT_EQ(BIO_read(bio_, buffer, 10), 0);
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), 0);
}

TEST_F(BufferChannel, GetsReadsLinesAcrossRefills) {
  sink_->readable = "one\ntwo\nthr";
  // The sink hands out 5 bytes at a time, so the second line is split: its 't' arrives with the
  // first refill, "wo" and the newline with the next.
  sink_->read_limit = 5;
  char buffer[64];
  EXPECT_EQ(BIO_gets(bio_, buffer, 64), 4);
  EXPECT_STREQ(buffer, "one\n");
  EXPECT_EQ(BIO_ctrl(bio_, BIO_CMD_GET_BUFF_NUM_LINES, 0, nullptr), 0);
  EXPECT_EQ(BIO_gets(bio_, buffer, 64), 4);
  EXPECT_STREQ(buffer, "two\n");
  // Nothing more yet: what was copied is the answer, the retry flags say why it is short.
  EXPECT_EQ(BIO_gets(bio_, buffer, 64), 3);
  EXPECT_STREQ(buffer, "thr");
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), BIO_RETRY_AGAIN | BIO_RETRY_READ);
  EXPECT_EQ(BIO_gets(bio_, buffer, 64), -1);
  EXPECT_STREQ(buffer, "");
  sink_->at_end = true;
  EXPECT_EQ(BIO_gets(bio_, buffer, 64), 0);
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), 0);
}

TEST_F(BufferChannel, GetsStaysWithinTheGivenSize) {
  ASSERT_EQ(BIO_ctrl(bio_, BIO_CMD_SET_BUFF_READ_DATA, 7, const_cast<char*>("abcdef\n")), 1);
  char buffer[8] = "xxxxxxx";
  EXPECT_EQ(BIO_gets(bio_, buffer, 4), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(BIO_gets(bio_, buffer, 1), 0);
  EXPECT_STREQ(buffer, "");
  // A mark that shows whether the refused sizes 0 and -3 write to the buffer.
  buffer[0] = 'x';
  EXPECT_EQ(BIO_gets(bio_, buffer, 0), 0);
  EXPECT_EQ(BIO_gets(bio_, buffer, -3), 0);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(BIO_gets(bio_, nullptr, 8), 0);
  EXPECT_EQ(BIO_gets(bio_, buffer, 8), 4);
  EXPECT_STREQ(buffer, "def\n");
}

TEST_F(BufferChannel, PreloadedInputAndItsLines) {
  ASSERT_EQ(BIO_ctrl(bio_, BIO_CMD_SET_BUFF_READ_DATA, 5, const_cast<char*>("a\nb\nc")), 1);
  EXPECT_EQ(BIO_ctrl(bio_, BIO_CMD_GET_BUFF_NUM_LINES, 0, nullptr), 2);
  EXPECT_EQ(BIO_pending_read(bio_), 5);

  // More than the buffer holds: the buffer grows to take it all.
  std::string big = pattern(5000);
  big[10] = big[2000] = big[4999] = '\n';
  ASSERT_EQ(BIO_ctrl(bio_, BIO_CMD_SET_BUFF_READ_DATA, 5000, big.data()), 1);
  EXPECT_EQ(BIO_ctrl(bio_, BIO_CMD_GET_BUFF_NUM_LINES, 0, nullptr), 3);
  std::string back(5000, '\0');
  EXPECT_EQ(BIO_read(bio_, back.data(), 5000), 5000);
  EXPECT_EQ(back, big);
  EXPECT_TRUE(sink_->read_requests.empty());

  // Nonsense is refused and changes nothing.
  ASSERT_EQ(BIO_ctrl(bio_, BIO_CMD_SET_BUFF_READ_DATA, 2, const_cast<char*>("q\n")), 1);
  EXPECT_EQ(BIO_ctrl(bio_, BIO_CMD_SET_BUFF_READ_DATA, -1, big.data()), 0);
  EXPECT_EQ(BIO_ctrl(bio_, BIO_CMD_SET_BUFF_READ_DATA, 4, nullptr), 0);
  EXPECT_EQ(BIO_pending_read(bio_), 2);
}

TEST_F(BufferChannel, BufferSizesChangeOnlyUpwardsAndPerSide) {
  ASSERT_EQ(write("waiting"), 7);
  // Equal pointers afterwards prove that a request of at most the current size keeps the buffer
  // instead of allocating it anew.
  char* in_before = state()->in_buf;
  char* out_before = state()->out_buf;
  for (long size : {1L, 100L, 4096L}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(BIO_ctrl(bio_, BIO_CMD_SET_BUFF_SIZE, size, nullptr), 1);
    EXPECT_EQ(state()->in_size, 4096);
    EXPECT_EQ(state()->out_size, 4096);
    EXPECT_EQ(state()->in_buf, in_before);
    EXPECT_EQ(state()->out_buf, out_before);
    EXPECT_EQ(BIO_pending_write(bio_), 7);
  }
  // The int picks the side: 1 is output, 0 is input. With a null pointer, as above and further
  // below, the size applies to both.
  EXPECT_EQ(BIO_ctrl_int(bio_, BIO_CMD_SET_BUFF_SIZE, 8192, 1), 1);
  EXPECT_EQ(state()->out_size, 8192);
  EXPECT_EQ(state()->in_size, 4096);
  EXPECT_EQ(state()->in_buf, in_before);
  EXPECT_EQ(state()->out_len, 0);  // the old buffer's bytes are dropped with it
  // The larger buffer now takes what would have gone straight through.
  ASSERT_EQ(write(pattern(5000)), 5000);
  EXPECT_TRUE(sink_->write_sizes.empty());

  EXPECT_EQ(BIO_ctrl_int(bio_, BIO_CMD_SET_BUFF_SIZE, 8192, 0), 1);
  EXPECT_EQ(state()->in_size, 8192);
  EXPECT_EQ(BIO_ctrl(bio_, BIO_CMD_SET_BUFF_SIZE, 16384, nullptr), 1);
  EXPECT_EQ(state()->in_size, 16384);
  EXPECT_EQ(state()->out_size, 16384);

  // Where long is no wider than int, LONG_MAX is a size of about 2 GiB that an allocation might
  // well meet, so the check is skipped.
  if (LONG_MAX > INT_MAX) {
    // A size no allocation can meet: nothing changes, and the failure is queued.
    EXPECT_EQ(BIO_ctrl(bio_, BIO_CMD_SET_BUFF_SIZE, LONG_MAX, nullptr), 0);
    EXPECT_EQ(state()->in_size, 16384);
    EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{{32, 114, 65, ""}}));
  }
}

TEST_F(BufferChannel, OtherCommandsReachTheNextChannel) {
  // Both sides hold bytes first, so the zero sum below shows that the reset emptied both and still
  // went on to the sink.
  ASSERT_EQ(write("out"), 3);
  ASSERT_EQ(BIO_ctrl(bio_, BIO_CMD_SET_BUFF_READ_DATA, 2, const_cast<char*>("in")), 1);
  sink_->other_answer = 42;
  EXPECT_EQ(BIO_ctrl(bio_, BIO_CMD_RESET, 0, nullptr), 42);
  EXPECT_EQ(state()->in_len + state()->out_len, 0);
  EXPECT_EQ(BIO_ctrl(bio_, 555, 0, nullptr), 42);
  // Set by hand, as if the sink were waiting: the buffer has to take over flags and reason of the
  // channel behind it.
  bio_->next->flags = BIO_RETRY_AGAIN | BIO_RETRY_READ;
  bio_->next->retry_reason = 3;
  EXPECT_EQ(BIO_ctrl(bio_, BIO_CMD_DO_STATE_MACHINE, 0, nullptr), 42);
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), BIO_RETRY_AGAIN | BIO_RETRY_READ);
  EXPECT_EQ(bio_->retry_reason, 3);
  EXPECT_EQ(BIO_callback_ctrl(bio_, 77, nullptr), 5);
  EXPECT_EQ(sink_->commands, (std::vector<int>{BIO_CMD_RESET, 555, BIO_CMD_DO_STATE_MACHINE, 77}));
}

TEST(LoneBufferChannel, WithoutANextChannelNothingMoves) {
  BIO* bio = BIO_new(BIO_buffer_method());
  ASSERT_NE(bio, nullptr);
  char buffer[8];
  // Answers 0 even though 3 bytes would fit; room in the buffer does not matter while there is no
  // next channel.
  EXPECT_EQ(BIO_write(bio, "abc", 3), 0);
  EXPECT_EQ(BIO_read(bio, buffer, 8), 0);
  for (int command :
       {BIO_CMD_FLUSH, BIO_CMD_RESET, BIO_CMD_PENDING, BIO_CMD_WPENDING, BIO_CMD_DO_STATE_MACHINE, 555}) {
    EXPECT_EQ(BIO_ctrl(bio, command, 0, nullptr), 0) << command;
  }
  EXPECT_EQ(BIO_callback_ctrl(bio, 1, nullptr), 0);
  BIO_free(bio);
}

TEST_F(BufferChannel, HostileArgumentsAreRefused) {
  char buffer[8];
  EXPECT_EQ(BIO_write(bio_, nullptr, 5), 0);
  EXPECT_EQ(BIO_write(bio_, "abc", -1), 0);
  EXPECT_EQ(BIO_write(bio_, "abc", 0), 0);
  EXPECT_EQ(BIO_puts(bio_, nullptr), 0);
  EXPECT_EQ(BIO_read(bio_, nullptr, 5), 0);
  EXPECT_EQ(BIO_read(bio_, buffer, -5), 0);
  EXPECT_TRUE(sink_->read_requests.empty());
  EXPECT_TRUE(sink_->write_sizes.empty());
  EXPECT_EQ(BIO_ctrl(bio_, BIO_CMD_DUP, 0, nullptr), 0);
}

// Buffered bytes are protocol bytes: every buffer released must have been wiped first.
// The channel records themselves hold no buffered bytes (and parts of them are never
// written), so they are left out of the scan.
struct ReleasedBlocks {
  // Size of each live block by address, as the free hook is given no size.
  std::map<void*, int> sizes;
  std::set<void*> records;
  std::string marker;
  bool armed = false;
  int scanned = 0;
  int holding_marker = 0;
};

ReleasedBlocks& released() {
  static ReleasedBlocks blocks;
  return blocks;
}

void on_alloc(void* block, int size, const char*, int, int phase) {
  if (phase == 1 && block != nullptr) released().sizes[block] = size;
}

void on_resize(void* old_block, void* new_block, int size, const char*, int, int phase) {
  if (phase != 1 || new_block == nullptr) return;
  // Erased first, since a block resized in place keeps its address and would otherwise lose its
  // new entry.
  released().sizes.erase(old_block);
  released().sizes[new_block] = size;
}

// Works on phase 0, while the block can still be read; blocks not in the table, such as those
// allocated before the hooks were set, are skipped.
void on_free(void* block, int phase) {
  ReleasedBlocks& r = released();
  auto it = phase == 0 ? r.sizes.find(block) : r.sizes.end();
  if (it == r.sizes.end()) return;
  if (r.armed && r.records.count(block) == 0) {
    ++r.scanned;
    std::string bytes(static_cast<const char*>(block), static_cast<std::size_t>(it->second));
    if (bytes.find(r.marker) != std::string::npos) ++r.holding_marker;
  }
  r.sizes.erase(it);
}

TEST(BufferChannelWipe, BuffersAreWipedBeforeRelease) {
  // Static, so a second run of the test in one process keeps the first answer and does not install
  // the hooks twice.
  static const int installed = CRYPTO_set_mem_debug_hooks(on_alloc, on_resize, on_free, nullptr, nullptr);
  ASSERT_EQ(installed, 1);
  ReleasedBlocks& r = released();
  r.marker = "premaster-secret-bytes";
  int length = static_cast<int>(r.marker.size());

  BIO* bio = BIO_new(BIO_buffer_method());
  ASSERT_NE(bio, nullptr);
  BIO* sink = new_sink();
  r.records = {bio, sink};
  BIO_chain_push(bio, sink);
  ASSERT_EQ(BIO_write(bio, r.marker.data(), length), length);
  ASSERT_EQ(BIO_ctrl(bio, BIO_CMD_SET_BUFF_READ_DATA, length, r.marker.data()), 1);
  r.armed = true;
  ASSERT_EQ(BIO_ctrl_int(bio, BIO_CMD_SET_BUFF_SIZE, 8192, 1), 1);  // drops the old output buffer
  // The marker also goes into the new output buffer, so that the final release is tested as well
  // as the resize.
  ASSERT_EQ(BIO_write(bio, r.marker.data(), length), length);
  BIO_chain_free(bio);
  r.armed = false;
  EXPECT_GE(r.scanned, 4);  // old and new output buffers, the input buffer, the state
  EXPECT_EQ(r.holding_marker, 0);
}

}  // namespace
