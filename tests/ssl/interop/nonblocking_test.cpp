// Non-blocking sockets: a proxy in the test passes one byte at a time each way between the
// client and a real server, and the client's socket buffers are small, so that nearly every
// call stops with want-read or want-write. Every call retried as SSL_get_error says must give
// the same bytes as the blocking run straight to the server.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "harness.h"
#include "servers.h"

namespace interop {
namespace {

// Accepts one connection on a loopback port, connects to the server and moves one byte at a
// time in each direction until both sides have closed or it is stopped.
class ByteProxy {
 public:
  explicit ByteProxy(int server_port) : server_port_(server_port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no proxy port";
      return;
    }
    port_ = ntohs(address.sin_port);
    // A small receive buffer on the accepted socket keeps the client's writes waiting.
    const int small = 4096;
    ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    if (::pipe(stop_) != 0) ADD_FAILURE() << "no pipe";
    thread_ = std::thread([this] { run(); });
  }
  ByteProxy(const ByteProxy&) = delete;
  ByteProxy& operator=(const ByteProxy&) = delete;
  ~ByteProxy() {
    if (thread_.joinable()) {
      const char byte = 0;
      static_cast<void>(::write(stop_[1], &byte, 1));
      thread_.join();
    }
    for (int fd : {listener_, stop_[0], stop_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  int port() const { return port_; }

 private:
  void run() {
    pollfd waiting[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(waiting, 2, 30000) <= 0 || (waiting[1].revents & POLLIN) != 0) return;
    const int client = ::accept(listener_, nullptr, nullptr);
    const int server = connect_to(server_port_);
    if (client >= 0 && server >= 0) relay(client, server);
    if (client >= 0) ::close(client);
    if (server >= 0) ::close(server);
  }

  // One direction: a byte read from `from` and not yet written to `to`.
  struct Lane {
    int from;
    int to;
    bool open = true;
    bool holding = false;
    char byte = 0;
  };

  void relay(int client, int server) {
    ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
    ::fcntl(server, F_SETFL, ::fcntl(server, F_GETFL) | O_NONBLOCK);
    Lane lanes[2] = {{client, server}, {server, client}};
    while (lanes[0].open || lanes[1].open || lanes[0].holding || lanes[1].holding) {
      pollfd fds[5];
      int count = 0;
      int index[2][2] = {{-1, -1}, {-1, -1}};
      for (int i = 0; i < 2; ++i) {
        Lane& lane = lanes[i];
        if (lane.holding) {
          index[i][1] = count;
          fds[count++] = {lane.to, POLLOUT, 0};
        } else if (lane.open) {
          index[i][0] = count;
          fds[count++] = {lane.from, POLLIN, 0};
        }
      }
      const int stop_index = count;
      fds[count++] = {stop_[0], POLLIN, 0};
      if (::poll(fds, static_cast<nfds_t>(count), 30000) <= 0 || fds[stop_index].revents != 0) return;
      for (int i = 0; i < 2; ++i) {
        Lane& lane = lanes[i];
        if (index[i][0] >= 0 && fds[index[i][0]].revents != 0) {
          const ssize_t n = ::recv(lane.from, &lane.byte, 1, 0);
          if (n == 1) {
            lane.holding = true;
          } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
            lane.open = false;
            ::shutdown(lane.to, SHUT_WR);
          }
        } else if (index[i][1] >= 0 && fds[index[i][1]].revents != 0) {
          const ssize_t n = ::send(lane.to, &lane.byte, 1, MSG_NOSIGNAL);
          if (n == 1) {
            lane.holding = false;
          } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return;
          }
        }
      }
    }
  }

  int server_port_;
  int listener_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

struct Counts {
  int want_read = 0;
  int want_write = 0;
};

// Calls `call` until it gives a positive result or an error other than want-read or
// want-write, waiting on the socket as SSL_get_error says.
template <class Call>
int retried(SSL* ssl, int fd, Counts& counts, Call call) {
  for (int waits = 0; waits < 1000000; ++waits) {
    const int result = call();
    if (result > 0) return result;
    const int error = SSL_get_error(ssl, result);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) {
      ++counts.want_read;
      events = POLLIN;
    } else if (error == SSL_ERROR_WANT_WRITE) {
      ++counts.want_write;
      events = POLLOUT;
    } else {
      return result;
    }
    pollfd waiting = {fd, events, 0};
    if (::poll(&waiting, 1, 20000) <= 0) return -1;
  }
  return -1;
}

struct Transcript {
  std::string version;
  std::string suite;
  std::string received;
};

// The same exchange in both modes: connect, then for gnutls-serv four chunks written and
// echoed, for selfserv one request and its response to the end.
Transcript exchange(Client& client, Kind kind, bool nonblocking, Counts& counts) {
  Transcript t;
  if (nonblocking) {
    const int small = 4096;
    ::setsockopt(client.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    ::setsockopt(client.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ::fcntl(client.fd, F_SETFL, ::fcntl(client.fd, F_GETFL) | O_NONBLOCK);
  }
  SSL* ssl = client.ssl;
  if (retried(ssl, client.fd, counts, [&] { return SSL_connect(ssl); }) != 1) {
    ADD_FAILURE() << "SSL_connect: " << drain_errors();
    return t;
  }
  t.version = SSL_get_version(ssl);
  t.suite = SSL_get_suite_name(ssl);
  std::vector<std::string> requests;
  if (kind == Kind::nss) {
    requests.push_back("GET / HTTP/1.0\r\nX-Pattern: " + header_value(pattern(8000, 3)) + "\r\n\r\n");
  } else {
    for (unsigned i = 0; i < 4; ++i) requests.push_back(pattern(16000, 30 + i));
  }
  char buffer[4096];
  for (const std::string& request : requests) {
    // A retried write passes the same buffer and length each time.
    const int wrote = retried(ssl, client.fd, counts, [&] {
      return SSL_write(ssl, request.data(), static_cast<int>(request.size()));
    });
    if (wrote != static_cast<int>(request.size())) {
      ADD_FAILURE() << "SSL_write gave " << wrote << ": " << drain_errors();
      return t;
    }
    const std::size_t until = kind == Kind::nss ? std::string::npos : t.received.size() + request.size();
    while (t.received.size() < until) {
      const int got = retried(ssl, client.fd, counts, [&] { return SSL_read(ssl, buffer, sizeof buffer); });
      if (got <= 0) break;
      t.received.append(buffer, static_cast<std::size_t>(got));
    }
  }
  return t;
}

struct Trickle {
  ServerSetup server;
  const char* method;  // "SSLv3", "TLSv1" or "SSLv23"
  long options;
};

std::ostream& operator<<(std::ostream& out, const Trickle& c) { return out << c.server << " " << c.method; }

const SSL_PROTOCOL_METHOD* method_named(const std::string& name) {
  if (name == "SSLv3") return SSLv3_client_method();
  if (name == "TLSv1") return TLSv1_client_method();
  return SSLv23_client_method();
}

class NonBlocking : public testing::TestWithParam<Trickle> {};

TEST_P(NonBlocking, OneByteAtATimeGivesTheBlockingBytes) {
  const Trickle& c = GetParam();
  const ServerSetup& setup = c.server;
  Server server;
  std::string missing;
  if (!start_server(server, setup, &missing)) GTEST_SKIP() << missing;
  ASSERT_FALSE(HasFailure());

  Counts blocking_counts;
  Client direct(method_named(c.method), c.options, SSL_VERIFY_PEER);
  direct.fd = connect_to(server.port());
  ASSERT_GE(direct.fd, 0);
  ASSERT_EQ(SSL_set_fd(direct.ssl, direct.fd), 1);
  const Transcript blocking = exchange(direct, setup.kind, false, blocking_counts);
  ASSERT_FALSE(HasFailure()) << server.log();

  ByteProxy proxy(server.port());
  Counts counts;
  Client client(method_named(c.method), c.options, SSL_VERIFY_PEER);
  client.fd = connect_to(proxy.port());
  ASSERT_GE(client.fd, 0);
  ASSERT_EQ(SSL_set_fd(client.ssl, client.fd), 1);
  const Transcript trickled = exchange(client, setup.kind, true, counts);
  ASSERT_FALSE(HasFailure()) << server.log();

  EXPECT_EQ(trickled.version, blocking.version);
  EXPECT_EQ(trickled.suite, blocking.suite);
  EXPECT_EQ(trickled.received.size(), blocking.received.size());
  EXPECT_TRUE(trickled.received == blocking.received);
  EXPECT_GT(counts.want_read, 0);
  // Writes of 16000 bytes outgrow the small buffers; selfserv's one request of 8 KB fits.
  if (setup.kind != Kind::nss) {
    EXPECT_GT(counts.want_write, 0);
  }
  EXPECT_EQ(blocking_counts.want_read + blocking_counts.want_write, 0);
}

const Trickle kTrickles[] = {
    {{.kind = Kind::gnutls, .suite = "+AES-128-CBC:+DHE-RSA:+SHA1"}, "TLSv1", 0},
    {{.kind = Kind::nss, .suite = "d", .versions = "ssl3:ssl3"}, "SSLv3", 0},
    // The version-flexible client's look at the first seven bytes of the answer, given one
    // at a time, and its hand-over, with either hello.
    {{.kind = Kind::gnutls, .suite = "+3DES-CBC:+RSA:+SHA1"}, "SSLv23", 0},
    {{.kind = Kind::nss, .suite = "n", .versions = "ssl3:tls1.0"}, "SSLv23", SSL_OP_NO_SSLv2},
};

INSTANTIATE_TEST_SUITE_P(Servers, NonBlocking, testing::ValuesIn(kTrickles),
                         [](const testing::TestParamInfo<Trickle>& p) {
                           return std::string(kind_name(p.param.server.kind)) + "_" + p.param.method;
                         });

}  // namespace
}  // namespace interop
