// What the last call's result means: the one place that tells the host whether to wait for
// the socket, stop because the peer closed, or look at the error queue.
#include "crypto/bio/bio.h"
#include "crypto/err/err.h"
#include "ssl/ssl_local.h"

namespace {

// A channel that stopped on a retry: which way to wait, tested in the order given.
int retry_answer(const BIO* channel, int first_flag, int first_answer, int second_flag, int second_answer) {
  if (channel == nullptr) return SSL_ERROR_SYSCALL;
  if (BIO_flags_test(channel, first_flag)) return first_answer;
  if (BIO_flags_test(channel, second_flag)) return second_answer;
  if (BIO_flags_test(channel, BIO_RETRY_SPECIAL)) {
    switch (channel->retry_reason) {
      case 2:
        return SSL_ERROR_WANT_CONNECT;
      case 3:
        return SSL_ERROR_WANT_ACCEPT;
      default:
        return SSL_ERROR_SYSCALL;
    }
  }
  return SSL_ERROR_SYSCALL;
}

}  // namespace

extern "C" KESTRAV_API int SSL_get_error(const SSL* s, int ret) {
  if (ret > 0) return SSL_ERROR_NONE;
  if (const unsigned long code = ERR_peek_oldest_error(); code != 0) {
    return ERR_GET_LIB(code) == ERR_LIB_SYS ? SSL_ERROR_SYSCALL : SSL_ERROR_SSL;
  }
  if (s == nullptr) return SSL_ERROR_SYSCALL;
  if (ret < 0) {
    switch (s->io_wait) {
      case SSL_READING:
        return retry_answer(s->read_channel, BIO_RETRY_READ, SSL_ERROR_WANT_READ, BIO_RETRY_WRITE,
                            SSL_ERROR_WANT_WRITE);
      case SSL_WRITING:
        return retry_answer(s->write_channel, BIO_RETRY_WRITE, SSL_ERROR_WANT_WRITE, BIO_RETRY_READ,
                            SSL_ERROR_WANT_READ);
      case SSL_X509_LOOKUP:
        return SSL_ERROR_WANT_X509_LOOKUP;
      default:
        break;
    }
  }
  if (ret == 0) {
    if (s->version == SSL2_VERSION) return SSL_ERROR_ZERO_RETURN;
    if ((s->shutdown & SSL_RECEIVED_SHUTDOWN) && s->v3_state != nullptr &&
        s->v3_state->warn_alert == SSL_AD_CLOSE_NOTIFY) {
      return SSL_ERROR_ZERO_RETURN;
    }
  }
  return SSL_ERROR_SYSCALL;
}
