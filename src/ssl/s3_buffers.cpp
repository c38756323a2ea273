// The record buffers and the raw reading of bytes from the read channel.
#include <cstring>

#include "crypto/bio/bio.h"
#include "crypto/err/err.h"
#include "platform/platform.h"
#include "ssl/s3_record.h"

namespace {

constexpr unsigned long kOpBigBuffer = 0x00000020;

}  // namespace

// Each buffer is allocated only while its pointer is null, so a repeat call keeps both, and one
// made after a failed write allocation adds just the missing buffer. It also points `packet` back
// at the start of the read buffer.
int ssl3_setup_buffers(SSL* s) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  if (s3->read_buffer.buffer == nullptr) {
    // The option counts only at allocation; setting it later does not enlarge an existing buffer.
    const int length = SSL3_RT_MAX_PACKET_SIZE + ((s->options & kOpBigBuffer) != 0 ? SSL3_RT_MAX_EXTRA : 0);
    auto* p = static_cast<unsigned char*>(KV_ALLOC(length));
    if (p == nullptr) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_SETUP_BUFFERS, ERR_R_MALLOC_FAILURE);
      return 0;
    }
    s3->read_buffer = {.buffer = p, .length = length, .offset = 0, .left = 0};
  }
  if (s3->write_buffer.buffer == nullptr) {
    auto* p = static_cast<unsigned char*>(KV_ALLOC(SSL3_RT_WRITE_BUFFER_SIZE));
    if (p == nullptr) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_SETUP_BUFFERS, ERR_R_MALLOC_FAILURE);
      return 0;
    }
    s3->write_buffer = {.buffer = p, .length = SSL3_RT_WRITE_BUFFER_SIZE, .offset = 0, .left = 0};
  }
  s->packet = s3->read_buffer.buffer;
  return 1;
}

// Adds n bytes to the packet, starting a new one when extend is 0. Returns n, or <= 0 with
// packet_length unchanged, so the same call can be repeated.
int ssl3_read_n(SSL* s, int n, int max, int extend) {
  if (n <= 0) return n;
  SSL3_BUFFER& rb = s->v3_state->read_buffer;
  if (extend == 0) {
    if (rb.left == 0) rb.offset = 0;
    s->packet = rb.buffer + rb.offset;
    s->packet_length = 0;
  }
  if (rb.left >= n) {
    s->packet_length += static_cast<unsigned int>(n);
    rb.left -= n;
    rb.offset += n;
    return n;
  }
  // Without read-ahead exactly n bytes are asked for, and the next record stays in the channel.
  if (s->read_ahead == 0) max = n;
  // Room is counted from the packet's start, because the packet is about to move to the front.
  const int room = rb.length - static_cast<int>(s->packet_length);
  if (max > room) max = room;
  if (n > max) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_READ_N, ERR_R_INTERNAL_ERROR);
    return -1;
  }
  int present = rb.left;
  // The packet and what follows it move to the front of the buffer; the unread bytes then
  // start right after the packet, also when this read stops short and is retried.
  if (s->packet != rb.buffer) {
    std::memmove(rb.buffer, s->packet, s->packet_length + static_cast<unsigned int>(rb.left));
    s->packet = rb.buffer;
    rb.offset = static_cast<int>(s->packet_length);
  }
  unsigned char* at = s->packet + s->packet_length;
  while (present < n) {
    platform::socket_set_last_error(0);
    if (s->read_channel == nullptr) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL3_READ_N, SSL_R_READ_BIO_NOT_SET);
      return -1;
    }
    s->io_wait = SSL_READING;
    const int got = BIO_read(s->read_channel, at + present, max - present);
    if (got <= 0) {
      // Bytes already received stay counted: if 3 of 5 arrived, the retry starts with present = 3
      // and asks for the rest.
      rb.left = present;
      return got;
    }
    present += got;
  }
  // With an empty packet, n = 5 and 60 bytes present, offset becomes 5 and 55 bytes stay unread.
  rb.offset = static_cast<int>(s->packet_length) + n;
  rb.left = present - n;
  s->packet_length += static_cast<unsigned int>(n);
  s->io_wait = SSL_NOTHING;
  return n;
}
