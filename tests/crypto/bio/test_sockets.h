// Connected sockets for the socket channel's tests, on either host: a loopback TCP
// connection everywhere, and a Unix socket pair where the host has one.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

namespace test_sockets {

#ifdef _WIN32
constexpr bool kHasSocketPairs = false;
// Wine, which runs the Windows build, hands a peer's reset to the reader as an orderly
// close.
constexpr bool kHostReportsResets = false;
using Native = SOCKET;
inline Native native(int fd) { return static_cast<SOCKET>(static_cast<unsigned>(fd)); }
inline int from_native(SOCKET s) { return s == INVALID_SOCKET ? -1 : static_cast<int>(s); }
inline void start() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  static_cast<void>(started);
}
inline void close_socket(int fd) { ::closesocket(native(fd)); }
inline void set_non_blocking(int fd) {
  u_long on = 1;
  ::ioctlsocket(native(fd), FIONBIO, &on);
}
inline int wait_readable(int fd, int milliseconds) {
  WSAPOLLFD p{native(fd), POLLIN, 0};
  return ::WSAPoll(&p, 1, milliseconds);
}
inline void pause_a_moment() { ::Sleep(1); }
inline int duplicate(int) { return -1; }
#else
constexpr bool kHasSocketPairs = true;
constexpr bool kHostReportsResets = true;
using Native = int;
inline Native native(int fd) { return fd; }
inline int from_native(int fd) { return fd; }
inline void start() {}
inline void close_socket(int fd) { ::close(fd); }
inline void set_non_blocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }
inline int wait_readable(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, milliseconds);
}
inline void pause_a_moment() { ::usleep(1000); }
// A second descriptor for the same socket, or -1 where the host has none.
inline int duplicate(int fd) { return ::dup(fd); }
#endif

struct Ends {
  int ours = -1;
  int peer = -1;
};

inline Ends tcp_ends() {
  start();
  Ends ends;
  int listener = from_native(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || ::bind(native(listener), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(native(listener), 1) != 0 ||
      ::getsockname(native(listener), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ADD_FAILURE() << "no listening socket";
    if (listener >= 0) close_socket(listener);
    return ends;
  }
  ends.ours = from_native(::socket(AF_INET, SOCK_STREAM, 0));
  if (::connect(native(ends.ours), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ADD_FAILURE() << "no connection";
  }
  ends.peer = from_native(::accept(native(listener), nullptr, nullptr));
  close_socket(listener);
  return ends;
}

inline Ends pair_ends() {
#ifdef _WIN32
  return tcp_ends();
#else
  int fds[2] = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) ADD_FAILURE() << "no socket pair";
  return {fds[0], fds[1]};
#endif
}

// Still a socket of ours: it answers a question about itself.
inline bool is_open(int fd) {
  int type = 0;
  socklen_t length = sizeof type;
  return ::getsockopt(native(fd), SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &length) == 0;
}

inline int send_bytes(int fd, const char* bytes, int length) {
  return static_cast<int>(::send(native(fd), bytes, length, 0));
}

inline int receive_some(int fd, char* buffer, int length) {
  return static_cast<int>(::recv(native(fd), buffer, length, 0));
}

// Blocks until all `length` bytes have come, or the stream ends.
inline int receive_all(int fd, char* buffer, int length) {
  return static_cast<int>(::recv(native(fd), buffer, length, MSG_WAITALL));
}

inline bool set_abortive_close(int fd) {
  linger abortive{1, 0};
  return ::setsockopt(native(fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
                      sizeof abortive) == 0;
}

}  // namespace test_sockets
