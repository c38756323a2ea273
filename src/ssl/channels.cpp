// The channels of a connection: the socket a host hands over, and the buffering channel
// the handshake puts in front of the write channel to send its messages together.
#include "crypto/bio/bio.h"
#include "crypto/err/err.h"
#include "ssl/ssl_local.h"

namespace {

// Takes the buffering channel out of the front of the write channel, if it is there.
void unlink_buffer(SSL* s) {
  if (s->buffer_channel != nullptr && s->write_channel == s->buffer_channel) {
    s->write_channel = BIO_chain_pop(s->buffer_channel);
  }
}

}  // namespace

void ssl_set_channels(SSL* s, BIO* read_channel, BIO* write_channel) {
  unlink_buffer(s);
  if (s->read_channel != nullptr && s->read_channel != read_channel) BIO_chain_free(s->read_channel);
  if (s->write_channel != nullptr && s->write_channel != write_channel &&
      s->write_channel != s->read_channel) {
    BIO_chain_free(s->write_channel);
  }
  s->read_channel = read_channel;
  s->write_channel = write_channel;
}

extern "C" KESTRAV_API int SSL_set_fd(SSL* s, int fd) {
  if (s == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_SET_FD, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  BIO* channel = BIO_socket_new(fd, BIO_NOCLOSE);
  if (channel == nullptr) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_SET_FD, ERR_R_BUF_LIB);
    return 0;
  }
  ssl_set_channels(s, channel, channel);
  return 1;
}

int ssl_init_wbio_buffer(SSL* s, int push) {
  if (s->buffer_channel == nullptr) {
    s->buffer_channel = BIO_new(BIO_buffer_method());
    if (s->buffer_channel == nullptr) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL_INIT_WBIO_BUFFER, ERR_R_BUF_LIB);
      return 0;
    }
  } else {
    unlink_buffer(s);
  }
  BIO_ctrl(s->buffer_channel, BIO_CMD_RESET, 0, nullptr);
  if (BIO_ctrl_int(s->buffer_channel, BIO_CMD_SET_BUFF_SIZE, 1, 0) <= 0) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL_INIT_WBIO_BUFFER, ERR_R_BUF_LIB);
    return 0;
  }
  if (push && s->write_channel != s->buffer_channel) {
    s->write_channel = BIO_chain_push(s->buffer_channel, s->write_channel);
  }
  return 1;
}

void ssl_free_write_buffer(SSL* s) {
  if (s->buffer_channel == nullptr) return;
  unlink_buffer(s);
  BIO_free(s->buffer_channel);
  s->buffer_channel = nullptr;
}
