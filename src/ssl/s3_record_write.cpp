// Writing records: cutting data into records, building and protecting each one in the write
// buffer, finishing interrupted writes, and the application write.
#include <cstring>

#include "crypto/bio/bio.h"
#include "crypto/err/err.h"
#include "platform/platform.h"
#include "ssl/s3_record.h"

namespace {

// Application data enters at ssl3_write, is cut into records by ssl3_write_bytes, and each piece
// is framed, MACed and encrypted in the write buffer by do_ssl3_write, which passes it to
// ssl3_write_pending for the channel. The buffer holds one write at a time, so an unfinished one
// is drained before anything new is built. Progress is kept in the connection state: write_done
// counts the bytes already sent, and the pending_ fields describe the record still in the buffer,
// so a caller told to wait repeats the same call.
constexpr unsigned long kModePartialWrite = 0x1;
constexpr unsigned long kModeMovingBuffer = 0x2;

int fail(int function, int reason) {
  KV_ERR(ERR_LIB_SSL, function, reason);
  return -1;
}

// With one of the three missing, a record gets no MAC and no empty fragment before it, though
// encrypt_record still runs on it.
bool protects_writes(const SSL* s) {
  return s->session != nullptr && s->write_cipher_ctx != nullptr && s->write_digest != nullptr;
}

}  // namespace

int ssl3_write_pending(SSL* s, int type, const unsigned char* buffer, unsigned int length) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  // The bytes come from the write buffer, not from the caller, so the arguments only show that
  // this is the same write: a longer length passes, a shorter one or another type does not.
  if (static_cast<int>(length) < s3->pending_length ||
      (s3->pending_buffer != buffer && (s->mode & kModeMovingBuffer) == 0) || s3->pending_type != type) {
    return fail(SSL_F_SSL3_WRITE_PENDING, SSL_R_BAD_WRITE_RETRY);
  }
  SSL3_BUFFER& wb = s3->write_buffer;
  for (;;) {
    platform::socket_set_last_error(0);
    if (s->write_channel == nullptr) return fail(SSL_F_SSL3_WRITE_PENDING, SSL_R_BIO_NOT_SET);
    s->io_wait = SSL_WRITING;
    const int written = BIO_write(s->write_channel, wb.buffer + wb.offset, wb.left);
    if (written == wb.left) {
      wb.left = 0;
      wb.offset = 0;
      s->io_wait = SSL_NOTHING;
      return s3->pending_result;
    }
    if (written <= 0) return written;
    // If the channel takes 50 of 130 bytes, offset becomes 50 and left 80; the plaintext length is
    // returned only once the rest is out.
    wb.offset += written;
    wb.left -= written;
  }
}

int do_ssl3_write(SSL* s, int type, const unsigned char* buffer, unsigned int length, int empty) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  SSL3_BUFFER& wb = s3->write_buffer;
  if (wb.left != 0) return ssl3_write_pending(s, type, buffer, length);
  if (s3->alert_dispatch != 0) {
    const int sent = s->method->dispatch_alert(s);
    if (sent <= 0) return sent;
  }
  if (length == 0 && empty == 0) return 0;
  const bool protect = protects_writes(s);
  unsigned int prefix = 0;
  if (protect && empty == 0 && s3->empty_fragment_done == 0) {
    if (s3->need_empty_fragments != 0 && type == SSL3_RT_APPLICATION_DATA) {
      // An empty record first, at the start of the buffer, so the record carrying the data
      // starts from a chaining value the peer of an attacker could not have chosen.
      const int made = do_ssl3_write(s, type, buffer, 0, 1);
      if (made <= 0) return -1;
      if (made + SSL3_RT_MAX_PACKET_SIZE > wb.length) return fail(SSL_F_DO_SSL3_WRITE, ERR_R_INTERNAL_ERROR);
      prefix = static_cast<unsigned int>(made);
    }
    // Holds for the later records of the same write; ssl3_write_bytes clears it when the write is
    // done.
    s3->empty_fragment_done = 1;
  }
  unsigned char* header = wb.buffer + prefix;
  header[0] = static_cast<unsigned char>(type);
  header[1] = static_cast<unsigned char>(s->version >> 8);
  header[2] = static_cast<unsigned char>(s->version);
  SSL3_WRITE_RECORD& wr = s3->write_record;
  wr.type = type;
  wr.data = header + SSL3_RT_HEADER_LENGTH;
  wr.length = length;
  if (length != 0) std::memcpy(wr.data, buffer, length);
  wr.input = wr.data;
  if (protect) {
    const int mac = s->method->enc_method->record_mac(s, wr.data + wr.length, 1);
    if (mac < 0) return -1;
    wr.length += static_cast<unsigned int>(mac);
  }
  if (s->method->enc_method->encrypt_record(s, 1) <= 0) return -1;
  // The length is stored after encryption, because the MAC and any padding make the fragment
  // longer than the plaintext.
  header[3] = static_cast<unsigned char>(wr.length >> 8);
  header[4] = static_cast<unsigned char>(wr.length);
  const unsigned int record = wr.length + SSL3_RT_HEADER_LENGTH;
  // The outer call sets the pending fields and counts this record in prefix, so both records go
  // out together.
  if (empty != 0) return static_cast<int>(record);
  wb.left = static_cast<int>(prefix + record);
  wb.offset = 0;
  s3->pending_length = static_cast<int>(length);
  s3->pending_buffer = buffer;
  s3->pending_type = type;
  s3->pending_result = static_cast<int>(length);
  return ssl3_write_pending(s, type, buffer, length);
}

int ssl3_write_bytes(SSL* s, int type, const void* data, int length) {
  SSL3_CONN_STATE* s3 = s->v3_state;
  s->io_wait = SSL_NOTHING;
  // After a fatal alert, sent or received, nothing more is written.
  if (s3->fatal != 0) return fail(SSL_F_SSL3_WRITE_BYTES, SSL_R_PROTOCOL_IS_SHUTDOWN);
  if (s3->write_buffer.buffer == nullptr && !ssl3_setup_buffers(s)) return -1;
  const int done = s3->write_done;
  // A retry must carry at least the bytes an earlier call already sent: a shorter buffer
  // would be read past its end.
  if (length < 0 || length < done) return fail(SSL_F_SSL3_WRITE_BYTES, SSL_R_BAD_LENGTH);
  s3->write_done = 0;
  if ((s->state & SSL_ST_INIT) != 0 && s->in_handshake == 0) {
    const int i = s->handshake_step(s);
    if (i < 0) {
      s3->write_done = done;
      return i;
    }
    if (i == 0) {
      s3->write_done = done;
      return fail(SSL_F_SSL3_WRITE_BYTES, SSL_R_SSL_HANDSHAKE_FAILURE);
    }
  }
  const auto* bytes = static_cast<const unsigned char*>(data);
  int sent = done;
  for (;;) {
    const int left = length - sent;
    const unsigned int n =
        left > SSL3_RT_MAX_PLAIN_LENGTH ? SSL3_RT_MAX_PLAIN_LENGTH : static_cast<unsigned int>(left);
    const int i = do_ssl3_write(s, type, bytes + sent, n, 0);
    // 40000 bytes go as records of 16384, 16384 and 7232; if the third cannot be sent, write_done
    // keeps 32768 and the repeated call resumes there.
    if (i <= 0) {
      s3->write_done = sent;
      return i;
    }
    // After a retry with a longer buffer, i can be less than n: with 100 bytes pending and 200
    // offered, the loop goes on with the other 100.
    if (i == static_cast<int>(n) &&
        (i == left || (type == SSL3_RT_APPLICATION_DATA && (s->mode & kModePartialWrite) != 0))) {
      s3->empty_fragment_done = 0;
      return sent + i;
    }
    sent += i;
  }
}

int ssl3_write(SSL* s, const void* buffer, int length) {
  platform::socket_set_last_error(0);
  SSL3_CONN_STATE* s3 = s->v3_state;
  if (s3->renegotiate != 0) ssl3_renegotiate_check(s);
  if ((s3->flags & SSL3_FLAGS_POP_BUFFER) != 0 && s->write_channel == s->buffer_channel) {
    // The result is kept across a failed flush, so a repeated call flushes again without writing
    // the data a second time.
    if (s3->delayed_write_result == 0) {
      const int n = ssl3_write_bytes(s, SSL3_RT_APPLICATION_DATA, buffer, length);
      if (n <= 0) return n;
      s3->delayed_write_result = n;
    }
    s->io_wait = SSL_WRITING;
    const long flushed = BIO_ctrl(s->write_channel, BIO_CMD_FLUSH, 0, nullptr);
    if (flushed <= 0) return static_cast<int>(flushed);
    s->io_wait = SSL_NOTHING;
    ssl_free_write_buffer(s);
    s3->flags &= ~SSL3_FLAGS_POP_BUFFER;
    const int result = s3->delayed_write_result;
    s3->delayed_write_result = 0;
    return result;
  }
  return ssl3_write_bytes(s, SSL3_RT_APPLICATION_DATA, buffer, length);
}
