#include <cstring>

#include "crypto/bio/bio.h"
#include "crypto/err/err.h"
#include "platform/platform.h"

namespace {

// Only a result of 0 or -1 can be a "not now"; among the failures, only these codes mean
// the socket is fine and merely not ready. A 0 with no error is the peer's orderly close.
bool should_retry(int result) {
  if (result != 0 && result != -1) return false;
  switch (platform::socket_last_error()) {
    case platform::kSocketTryAgain:
    case platform::kSocketWouldBlock:
    case platform::kSocketInProgress:
    case platform::kSocketAlreadyInProgress:
    case platform::kSocketNotConnected:
      return true;
    default:
      return false;
  }
}

int socket_destroy(BIO* bio) {
  if (bio == nullptr) return 0;
  if (bio->close_on_free == 1) {
    if (bio->init == 1) {
      platform::socket_shutdown(bio->number);
      platform::socket_close(bio->number);
    }
    bio->init = 0;
    bio->flags = 0;
  }
  return 1;
}

// A negative length is refused before it reaches the system: some socket layers take it
// as a huge unsigned count and send or overwrite whatever memory follows the buffer.
int refuse_length(BIO* bio) {
  bio->flags &= ~BIO_RETRY_FLAGS;
  return -1;
}

int socket_read(BIO* bio, char* buffer, int length) {
  if (buffer == nullptr) return 0;
  if (length < 0) return refuse_length(bio);
  platform::socket_set_last_error(0);
  int n = platform::socket_receive(bio->number, buffer, length);
  bio->flags &= ~BIO_RETRY_FLAGS;
  if (n <= 0 && should_retry(n)) bio->flags |= BIO_RETRY_AGAIN | BIO_RETRY_READ;
  return n;
}

int socket_write(BIO* bio, const char* bytes, int length) {
  if (length < 0) return refuse_length(bio);
  platform::socket_set_last_error(0);
  int n = platform::socket_send(bio->number, bytes, length);
  bio->flags &= ~BIO_RETRY_FLAGS;
  if (n <= 0 && should_retry(n)) bio->flags |= BIO_RETRY_AGAIN | BIO_RETRY_WRITE;
  return n;
}

int socket_puts(BIO* bio, const char* text) {
  if (text == nullptr) return 0;
  std::size_t length = std::strlen(text);
  if (length > 0x7FFFFFFF) return 0;
  return socket_write(bio, text, static_cast<int>(length));
}

long socket_ctrl(BIO* bio, int command, long long_argument, void* pointer_argument) {
  switch (command) {
    case BIO_CMD_GET_CLOSE:
      return bio->close_on_free;
    case BIO_CMD_SET_CLOSE:
      bio->close_on_free = static_cast<int>(long_argument);
      return 1;
    case BIO_CMD_FLUSH:
    case BIO_CMD_DUP:
      return 1;
    case BIO_CMD_SET_FD:
      // A caller's mistake, not a socket failure: this one is queued.
      if (pointer_argument == nullptr) {
        KV_ERR(ERR_LIB_BIO, BIO_F_SOCKET_CTRL, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
      }
      socket_destroy(bio);
      bio->number = *static_cast<const int*>(pointer_argument);
      bio->close_on_free = static_cast<int>(long_argument);
      bio->init = 1;
      return 1;
    case BIO_CMD_GET_FD:
      if (bio->init != 1) return -1;
      if (pointer_argument != nullptr) *static_cast<int*>(pointer_argument) = bio->number;
      return bio->number;
    default:
      return 0;
  }
}

constexpr BIO_METHOD_TABLE kSocketMethod = {
    .type = BIO_KIND_SOCKET,
    .name = "socket",
    .write = socket_write,
    .read = socket_read,
    .puts = socket_puts,
    .gets = nullptr,  // a socket has no lines of its own; a buffering channel reads them
    .ctrl = socket_ctrl,
    .create = BIO_create_unattached,
    .destroy = socket_destroy,
    .callback_ctrl = nullptr,
};

}  // namespace

const BIO_METHOD_TABLE* BIO_socket_method() { return &kSocketMethod; }

BIO* BIO_socket_new(int socket, int close_flag) {
  BIO* bio = BIO_new(&kSocketMethod);
  if (bio == nullptr) return nullptr;
  BIO_ctrl_int(bio, BIO_CMD_SET_FD, close_flag, socket);
  return bio;
}
