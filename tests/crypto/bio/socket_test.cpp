// The socket channel over real connected sockets: a loopback TCP connection and a Unix
// socket pair, each used blocking and non-blocking.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "crypto/bio/bio.h"
#include "crypto/err/err.h"
#include "platform/platform.h"
#include "support.h"
#include "test_sockets.h"

namespace {

using bio_testing::drain_errors;
using bio_testing::QueuedError;
using test_sockets::close_socket;
using test_sockets::Ends;
using test_sockets::is_open;
using test_sockets::pair_ends;
using test_sockets::tcp_ends;

enum class Link { kTcp, kPair };

// Decides the parameters of the suites below, so a host without socket pairs runs them over TCP
// alone.
std::vector<Link> links() {
  if (test_sockets::kHasSocketPairs) return {Link::kTcp, Link::kPair};
  return {Link::kTcp};
}

// Waits until our end has something to report (data, close or reset).
void wait_readable(int fd) { ASSERT_EQ(test_sockets::wait_readable(fd, 5000), 1); }

// Our end wrapped in a socket channel that leaves it open, and the peer's end.
class Connected : public ::testing::Test {
 protected:
  // Called from SetUp of the derived fixtures. A failed assertion here only leaves this function,
  // but googletest then skips the test body and still runs TearDown.
  void open(Link link, bool non_blocking) {
    ERR_clear_queue();
    link_ = link;
    ends_ = link == Link::kTcp ? tcp_ends() : pair_ends();
    ASSERT_GE(ends_.ours, 0);
    ASSERT_GE(ends_.peer, 0);
    if (non_blocking) test_sockets::set_non_blocking(ends_.ours);
    // The channel must not own the descriptor, because TearDown closes it after freeing the
    // channel and would otherwise close it twice.
    bio_ = BIO_socket_new(ends_.ours, BIO_NOCLOSE);
    ASSERT_NE(bio_, nullptr);
  }
  void TearDown() override {
    BIO_free(bio_);
    if (ends_.ours >= 0) close_socket(ends_.ours);
    if (ends_.peer >= 0) close_socket(ends_.peer);
    // Tests that provoke argument errors have to drain them before they end, or this check fails.
    EXPECT_TRUE(drain_errors().empty()) << "socket failures are never queued";
  }
  void close_peer() {
    close_socket(ends_.peer);
    // Marks the end as closed, so that TearDown does not close a descriptor number that may
    // meanwhile belong to something else.
    ends_.peer = -1;
  }

  Link link_ = Link::kTcp;
  Ends ends_;
  BIO* bio_ = nullptr;
};

// The pair holds the link and whether our end is non-blocking.
class SocketChannel : public Connected, public ::testing::WithParamInterface<std::tuple<Link, bool>> {
 protected:
  void SetUp() override { open(std::get<0>(GetParam()), std::get<1>(GetParam())); }
};

// Only TCP has resets.
class TcpSocketChannel : public Connected, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { open(Link::kTcp, GetParam()); }
};

class NonBlockingSocketChannel : public Connected, public ::testing::WithParamInterface<Link> {
 protected:
  void SetUp() override { open(GetParam(), true); }
};

TEST_P(SocketChannel, CarriesBytesBothWays) {
  ASSERT_EQ(BIO_write(bio_, "hello", 5), 5);
  ASSERT_EQ(BIO_puts(bio_, " there"), 6);
  char got[11];
  ASSERT_EQ(test_sockets::receive_all(ends_.peer, got, sizeof got), 11);
  EXPECT_EQ(std::string(got, sizeof got), "hello there");

  ASSERT_EQ(test_sockets::send_bytes(ends_.peer, "0123456789", 10), 10);
  wait_readable(ends_.ours);
  char buffer[4];
  EXPECT_EQ(BIO_read(bio_, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // A successful read leaves no retry flags behind.
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), 0);
  // Text sent with BIO_puts counts too: 5 + 6.
  EXPECT_EQ(BIO_bytes_written(bio_), 11u);
  EXPECT_EQ(BIO_bytes_read(bio_), 4u);
  EXPECT_EQ(BIO_read(bio_, nullptr, 4), 0);  // no buffer: the socket is not touched
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{{32, 111, 67, ""}}));
  // Continuing with "4567" proves that the refused read consumed nothing from the stream.
  EXPECT_EQ(BIO_read(bio_, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "4567");
}

TEST_P(NonBlockingSocketChannel, NothingToReadYetIsARetry) {
  char buffer[8];
  EXPECT_EQ(BIO_read(bio_, buffer, 8), -1);
  // Both bits are needed: one says that trying again makes sense, the other that the channel waits
  // for reading.
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), BIO_RETRY_AGAIN | BIO_RETRY_READ);
  // Asked right after the read, before another socket call can replace the number.
  EXPECT_EQ(platform::socket_last_error(), platform::kSocketWouldBlock);
  // The channel stands alone, so it is itself the one to wait for.
  EXPECT_EQ(BIO_retry_source(bio_, nullptr), bio_);
  // A read that then succeeds clears the flags.
  ASSERT_EQ(test_sockets::send_bytes(ends_.peer, "z", 1), 1);
  wait_readable(ends_.ours);
  EXPECT_EQ(BIO_read(bio_, buffer, 8), 1);
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), 0);
}

TEST_P(SocketChannel, OrderlyCloseIsZeroWithoutRetry) {
  ASSERT_EQ(test_sockets::send_bytes(ends_.peer, "ab", 2), 2);
  close_peer();
  wait_readable(ends_.ours);
  char buffer[8];
  // Bytes sent before the close are still delivered; the end shows only on the next read.
  EXPECT_EQ(BIO_read(bio_, buffer, 8), 2);
  EXPECT_EQ(BIO_read(bio_, buffer, 8), 0);
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), 0);
  // A zero error number, together with the cleared flags, tells the end of the stream from a
  // failure.
  EXPECT_EQ(platform::socket_last_error(), 0);
}

TEST_P(TcpSocketChannel, ResetIsAFailureWithoutRetry) {
  if (!test_sockets::kHostReportsResets) GTEST_SKIP() << "this host reports a reset as an orderly close";
  // Makes the coming close send a reset instead of the normal end of stream, which is what the
  // read below must report.
  ASSERT_TRUE(test_sockets::set_abortive_close(ends_.peer));
  close_peer();
  wait_readable(ends_.ours);
  char buffer[8];
  EXPECT_EQ(BIO_read(bio_, buffer, 8), -1);
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), 0);
  EXPECT_EQ(platform::socket_last_error(), platform::kSocketConnectionReset);
}

TEST_P(NonBlockingSocketChannel, FullSendBufferIsAWriteRetry) {
  std::string block(65536, 'x');
  int n = 0;
  // The peer never reads, so the system's buffers fill up. Short writes simply continue the loop,
  // and the limit of 10000 blocks keeps it from running forever.
  for (int i = 0; i < 10000 && n >= 0; ++i) n = BIO_write(bio_, block.data(), static_cast<int>(block.size()));
  ASSERT_EQ(n, -1);
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), BIO_RETRY_AGAIN | BIO_RETRY_WRITE);
  EXPECT_EQ(platform::socket_last_error(), platform::kSocketWouldBlock);
}

TEST_P(SocketChannel, SendToAVanishedPeerFailsWithoutASignal) {
#ifdef SIGPIPE
  // The runner may have inherited SIGPIPE ignored, which would hide a send that raises it.
  auto previous = std::signal(SIGPIPE, SIG_DFL);
#endif
  close_peer();
  // TCP may take the first bytes before it learns of the close; the pair never does.
  int n = 0;
  for (int i = 0; i < 100 && n >= 0; ++i) {
    n = BIO_write(bio_, "data", 4);
    // Gives the peer's answer time to arrive, so that a later write can fail.
    if (n >= 0) test_sockets::pause_a_moment();
  }
  EXPECT_EQ(n, -1);
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), 0);
  int code = platform::socket_last_error();
  // Which of the two codes appears depends on the link and the host, so both are accepted.
  EXPECT_TRUE(code == 10058 || code == platform::kSocketConnectionReset) << code;
  platform::socket_set_last_error(0);
  EXPECT_EQ(platform::socket_last_error(), 0);
#ifdef SIGPIPE
  // The handler belongs to the whole process, so the previous one is put back for the tests that
  // follow.
  std::signal(SIGPIPE, previous);
#endif
}

TEST_P(SocketChannel, NegativeLengthsFailCleanly) {
  char buffer[8];
  // Refused before they reach the socket, as caller mistakes rather than socket failures.
  EXPECT_EQ(BIO_read(bio_, buffer, -1), 0);
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), 0);
  EXPECT_EQ(BIO_write(bio_, buffer, -8), 0);
  EXPECT_EQ(BIO_flags_test(bio_, BIO_RETRY_FLAGS), 0);
  EXPECT_EQ(BIO_puts(bio_, nullptr), 0);
  // One record per refused call, in the order read, write, puts. Draining them here also satisfies
  // the check in TearDown.
  EXPECT_EQ(drain_errors(),
            (std::vector<QueuedError>{{32, 111, 160, ""}, {32, 113, 160, ""}, {32, 110, 67, ""}}));
  // Nothing went out: the peer's next bytes are the ones written after.
  ASSERT_EQ(BIO_write(bio_, "ok", 2), 2);
  char got[2];
  ASSERT_EQ(test_sockets::receive_all(ends_.peer, got, 2), 2);
  EXPECT_EQ(std::string(got, 2), "ok");
}

// Every available link is combined with both modes, which gives four runs where pairs exist and
// two where they do not.
INSTANTIATE_TEST_SUITE_P(Links, SocketChannel,
                         ::testing::Combine(::testing::ValuesIn(links()), ::testing::Bool()),
                         [](const auto& link) {
                           // Test names may hold only letters, digits and underscores and must
                           // differ within a suite, so both parameters are spelled out, as in
                           // "TcpNonBlocking".
                           return std::string(std::get<0>(link.param) == Link::kTcp ? "Tcp" : "Pair") +
                                  (std::get<1>(link.param) ? "NonBlocking" : "Blocking");
                         });
INSTANTIATE_TEST_SUITE_P(Modes, TcpSocketChannel, ::testing::Bool(), [](const auto& mode) {
  return std::string(mode.param ? "NonBlocking" : "Blocking");
});
INSTANTIATE_TEST_SUITE_P(Links, NonBlockingSocketChannel, ::testing::ValuesIn(links()), [](const auto& link) {
  return std::string(link.param == Link::kTcp ? "Tcp" : "Pair");
});

TEST(SocketChannelLife, CloseFlagDecidesWhetherFreeClosesTheSocket) {
  for (int flag : {BIO_NOCLOSE, BIO_CLOSE}) {
    SCOPED_TRACE(flag);
    Ends ends = pair_ends();
    // While a second descriptor holds the socket, a close alone would not end the stream:
    // only the shutdown lets the peer see its end.
    int other = test_sockets::duplicate(ends.ours);
    BIO* bio = BIO_socket_new(ends.ours, flag);
    ASSERT_NE(bio, nullptr);
    int fd = -1;
    // The descriptor comes back both as the result and through the pointer; the pointer may be
    // null, as the next test shows.
    EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_GET_FD, 0, &fd), ends.ours);
    EXPECT_EQ(fd, ends.ours);
    EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_GET_CLOSE, 0, nullptr), flag);
    EXPECT_EQ(BIO_free(bio), 1);
    EXPECT_EQ(is_open(ends.ours), flag == BIO_NOCLOSE);
    if (flag == BIO_CLOSE) {
      // Zero bytes at the peer means end of stream, and it must arrive while the duplicate is
      // still open.
      wait_readable(ends.peer);
      char c;
      EXPECT_EQ(test_sockets::receive_some(ends.peer, &c, 1), 0);
    } else {
      // Without the close flag the descriptor is still ours after the free.
      close_socket(ends.ours);
    }
    if (other >= 0) close_socket(other);
    close_socket(ends.peer);
  }
}

TEST(SocketChannelLife, AttachingAnotherSocketReleasesTheFirstAsFreeWould) {
  Ends first = pair_ends();
  Ends second = pair_ends();
  BIO* bio = BIO_socket_new(first.ours, BIO_CLOSE);
  ASSERT_NE(bio, nullptr);
  // The flag given here belongs to the second socket. The first is released under the flag it was
  // attached with, BIO_CLOSE, and is therefore closed.
  EXPECT_EQ(BIO_ctrl_int(bio, BIO_CMD_SET_FD, BIO_NOCLOSE, second.ours), 1);
  EXPECT_FALSE(is_open(first.ours));
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_GET_FD, 0, nullptr), second.ours);
  ERR_clear_queue();
  // The refused call must not take over its BIO_CLOSE either; the second socket still being open
  // after the free confirms that.
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_SET_FD, BIO_CLOSE, nullptr), 0);  // no socket given: unchanged
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{{32, 163, 67, ""}}));
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_GET_FD, 0, nullptr), second.ours);
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_FLUSH, 0, nullptr), 1);
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_PENDING, 0, nullptr), 0);
  BIO_free(bio);
  EXPECT_TRUE(is_open(second.ours));
  // The first socket's own end was closed by the channel, so only its peer is left to close.
  close_socket(first.peer);
  close_socket(second.ours);
  close_socket(second.peer);
}

}  // namespace
