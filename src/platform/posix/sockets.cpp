#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace platform {

namespace {

struct ErrnoCode {
  int host;
  int device;
};

// The device numbers socket failures its own way; callers above the platform only ever
// see those numbers. EAGAIN and EWOULDBLOCK are the same value here, but not everywhere.
constexpr ErrnoCode kSocketCodes[] = {
    {EAGAIN, kSocketWouldBlock},
    {EWOULDBLOCK, kSocketWouldBlock},
    {EINPROGRESS, kSocketInProgress},
    {EALREADY, kSocketAlreadyInProgress},
    {ENOTCONN, kSocketNotConnected},
    {ECONNRESET, kSocketConnectionReset},
    {EPIPE, 10058},
    {EINTR, 10004},
    {EBADF, 10009},
    {EINVAL, 10022},
    {ENOTSOCK, 10038},
    {ECONNABORTED, 10053},
    {ETIMEDOUT, 10060},
    {ECONNREFUSED, 10061},
};

constexpr int kInvalidArgument = 10022;

constexpr int device_code(int host) {
  for (const ErrnoCode& entry : kSocketCodes) {
    if (entry.host == host) return entry.device;
  }
  return 10000 + host;
}

static_assert(device_code(EAGAIN) == kSocketWouldBlock);
static_assert(device_code(EINVAL) == kInvalidArgument);

// The device keeps the last socket error per thread, and so must we: errno is touched by
// every other runtime call between the failing socket call and the caller's question.
thread_local int t_last_error = 0;

}  // namespace

int socket_send(int socket, const void* bytes, int length) {
  // A negative length would become an enormous size_t and send whatever memory follows.
  if (length < 0) {
    t_last_error = kInvalidArgument;
    return -1;
  }
  for (;;) {
    // MSG_NOSIGNAL: a peer that has gone must give EPIPE, not end the host with SIGPIPE.
    ssize_t n = ::send(socket, bytes, static_cast<std::size_t>(length), MSG_NOSIGNAL);
    if (n >= 0) {
      t_last_error = 0;
      return static_cast<int>(n);
    }
    // The device has no signals that interrupt a socket call; here one only means "again".
    if (errno == EINTR) continue;
    t_last_error = device_code(errno);
    return -1;
  }
}

int socket_receive(int socket, void* buffer, int length) {
  if (length < 0) {
    t_last_error = kInvalidArgument;
    return -1;
  }
  for (;;) {
    ssize_t n = ::recv(socket, buffer, static_cast<std::size_t>(length), 0);
    if (n >= 0) {
      t_last_error = 0;
      return static_cast<int>(n);
    }
    if (errno == EINTR) continue;
    t_last_error = device_code(errno);
    return -1;
  }
}

void socket_shutdown(int socket) { static_cast<void>(::shutdown(socket, SHUT_RDWR)); }

void socket_close(int socket) { static_cast<void>(::close(socket)); }

int socket_last_error() { return t_last_error; }

void socket_set_last_error(int code) { t_last_error = code; }

}  // namespace platform
