// The SSL 2.0 record layer: records with 2- and 3-byte headers read from the read channel
// and written to the write channel, their MAC and padding, interrupted writes finished on
// the next call, and the error messages of the handshake.
#include <cstring>

#include "crypto/bio/bio.h"
#include "crypto/buffer/buffer.h"
#include "crypto/ct.h"
#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"
#include "platform/platform.h"
#include "ssl/s2/s2_local.h"

namespace {

constexpr unsigned long kModePartialWrite = 0x1;
constexpr unsigned long kModeMovingBuffer = 0x2;
constexpr int kTwoByteBit = 0x80;
constexpr int kEscapeBit = 0x40;

// Runs the handshake when the connection has not finished one and none is running: 1 to
// go on, else the result to return.
int handshake_first(SSL* s, int function) {
  if ((s->state & SSL_ST_INIT) == 0 || s->in_handshake != 0) return 1;
  const int n = s->handshake_step(s);
  if (n < 0) return n;
  if (n == 0) {
    KV_ERR(ERR_LIB_SSL, function, SSL_R_SSL_HANDSHAKE_FAILURE);
    return -1;
  }
  return 1;
}

// Makes n more bytes of the read buffer the packet (extend 0: a new packet; 1: the packet
// grows), reading from the channel what is not held yet, at most max bytes in all. The
// unread bytes always follow the packet: packet + packet_length is read_buffer +
// read_offset. n, or the channel's result <= 0 (the bytes read so far are kept).
int read_n(SSL* s, int n, int max, bool extend) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  unsigned char* const buffer = s2->read_buffer;
  if (s2->read_left >= n) {
    if (extend) {
      s->packet_length += static_cast<unsigned int>(n);
    } else {
      s->packet = buffer + s2->read_offset;
      s->packet_length = static_cast<unsigned int>(n);
    }
    s2->read_left -= n;
    s2->read_offset += n;
    return n;
  }
  // What is held moves to the front: the packet so far when it grows, and the unread bytes.
  const int kept = extend ? static_cast<int>(s->packet_length) : 0;
  int have = s2->read_left;
  const unsigned char* from = extend ? s->packet : buffer + s2->read_offset;
  if (from != buffer && kept + have > 0) std::memmove(buffer, from, static_cast<std::size_t>(kept + have));
  s->packet = buffer;
  s->packet_length = static_cast<unsigned int>(kept);
  s2->read_offset = kept;
  s2->read_left = have;
  if (s->read_ahead == 0) max = n;
  // Reading ahead never runs past the buffer, whatever the packet already holds.
  if (max > SSL2_READ_BUFFER_SIZE - kept) max = SSL2_READ_BUFFER_SIZE - kept;
  if (n > max) {
    KV_ERR(ERR_LIB_SSL, SSL_F_READ_N, ERR_R_INTERNAL_ERROR);
    return -1;
  }
  while (have < n) {
    platform::socket_set_last_error(0);
    if (s->read_channel == nullptr) {
      KV_ERR(ERR_LIB_SSL, SSL_F_READ_N, SSL_R_READ_BIO_NOT_SET);
      return -1;
    }
    s->io_wait = SSL_READING;
    const int got = BIO_read(s->read_channel, buffer + kept + have, max - have);
    if (got <= 0) {
      s2->read_left = have;
      return got;
    }
    have += got;
    s2->read_left = have;
  }
  s->packet_length = static_cast<unsigned int>(kept + n);
  s2->read_offset = kept + n;
  s2->read_left = have - n;
  s->io_wait = SSL_NOTHING;
  return n;
}

// Takes the current record's body once its header is decoded: its padding byte, its MAC
// checked when encryption is on. 1, or -1 with the error.
// Side channels: the record's length and padding come in the clear header, so the MAC is
// computed over a public length; MD5 runs in constant time and the comparison with the
// received MAC is kv::ct::bytes_eq, so neither branches on the MAC's bytes. The cipher
// cores leak through cache timing as the cipher layer says.
int open_record(SSL* s) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  unsigned char* p = s->packet + 2;
  s2->padding = s2->three_byte_header != 0 ? *p++ : 0;
  unsigned int mac_size = 0;
  if (s2->clear_text != 0) {
    if (s2->padding != 0) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_READ_INTERNAL, SSL_R_ILLEGAL_PADDING);
      return -1;
    }
  } else {
    mac_size = static_cast<unsigned int>(s->read_digest->digest_size);
    if (s2->padding + mac_size > s2->read_length) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_READ_INTERNAL, SSL_R_ILLEGAL_PADDING);
      return -1;
    }
  }
  s2->mac_data = p;
  s2->read_data = p + mac_size;
  // A record that is refused leaves no data to hand out.
  s2->read_data_length = 0;
  if (s2->clear_text == 0) {
    const int block = EVP_CIPHER_CTX_block_size(s->read_cipher_ctx);
    // Only whole cipher blocks are decrypted: a record of another length is refused first.
    if (block > 1 && s2->read_length % static_cast<unsigned int>(block) != 0) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_READ_INTERNAL, SSL_R_BAD_MAC_DECODE);
      return -1;
    }
    if (!ssl2_enc(s, 0)) return -1;
    // The MAC covers the data with its padding.
    s2->read_data_length = static_cast<int>(s2->read_length - mac_size);
    unsigned char mac[SSL2_MAX_MAC_SIZE];
    WipeOnExit wipe(mac, sizeof mac);
    if (!ssl2_mac(s, mac, 0)) {
      s2->read_data_length = 0;
      return -1;
    }
    if (kv::ct::bytes_eq(mac, s2->mac_data, mac_size) == 0) {
      s2->read_data_length = 0;
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_READ_INTERNAL, SSL_R_BAD_MAC_DECODE);
      return -1;
    }
    s2->read_data_length -= static_cast<int>(s2->padding);
  } else {
    s2->read_data_length = static_cast<int>(s2->read_length);
  }
  ++s2->read_sequence;
  return 1;
}

int read_internal(SSL* s, void* out, int length, bool peek) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  // Records without application data are skipped: the loop reads the next one.
  for (;;) {
    if (const int go = handshake_first(s, SSL_F_SSL2_READ_INTERNAL); go <= 0) return go;
    platform::socket_set_last_error(0);
    s->io_wait = SSL_NOTHING;
    if (length <= 0) return length;
    if (s2->read_data_length != 0) {
      const int n = length < s2->read_data_length ? length : s2->read_data_length;
      std::memcpy(out, s2->read_data, static_cast<std::size_t>(n));
      if (!peek) {
        s2->read_data_length -= n;
        s2->read_data += n;
        if (s2->read_data_length == 0) s->read_state = SSL_RS_HEADER;
      }
      return n;
    }
    if (s->read_state == SSL_RS_HEADER) {
      const int n = read_n(s, 2, SSL2_READ_BUFFER_SIZE, false);
      if (n <= 0) return n;
      s->read_state = SSL_RS_BODY;
      const unsigned char* p = s->packet;
      s2->escape = 0;
      if ((p[0] & kTwoByteBit) != 0) {
        s2->three_byte_header = 0;
        s2->read_length = (static_cast<unsigned int>(p[0] & 0x7F) << 8) | p[1];
      } else {
        s2->three_byte_header = 1;
        s2->read_length = (static_cast<unsigned int>(p[0] & 0x3F) << 8) | p[1];
        s2->escape = (p[0] & kEscapeBit) != 0 ? 1 : 0;
      }
    }
    const unsigned int total = s2->read_length + 2 + static_cast<unsigned int>(s2->three_byte_header);
    if (total > s->packet_length) {
      const int missing = static_cast<int>(total - s->packet_length);
      const int n = read_n(s, missing, missing, true);
      if (n <= 0) return n;
    }
    s->read_state = SSL_RS_HEADER;
    if (open_record(s) <= 0) return -1;
  }
}

// Sends the rest of the record in the write buffer. A retry must pass at least the length
// and (unless the moving-buffer mode is on) the buffer of the call that was interrupted.
int write_pending(SSL* s, const unsigned char* buffer, int length) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  if (s2->pending_total > length || (s2->pending_buffer != buffer && (s->mode & kModeMovingBuffer) == 0)) {
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_WRITE, SSL_R_BAD_WRITE_RETRY);
    return -1;
  }
  for (;;) {
    platform::socket_set_last_error(0);
    if (s->write_channel == nullptr) {
      KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_WRITE, SSL_R_WRITE_BIO_NOT_SET);
      return -1;
    }
    s->io_wait = SSL_WRITING;
    const int n = BIO_write(s->write_channel, s2->write_ptr + s2->pending_offset, s2->pending_length);
    if (n == s2->pending_length) {
      s2->pending_length = 0;
      s->io_wait = SSL_NOTHING;
      return s2->pending_result;
    }
    if (n <= 0) return n;
    s2->pending_offset += n;
    s2->pending_length -= n;
  }
}

// The data bytes of the next record and its padding, from the bytes to write: the record
// fits its header (32767 bytes of body with two bytes, 16383 with three) and a block
// cipher's records are whole blocks.
struct RecordShape {
  int data;
  int padding;
  int three_byte_header;
};
RecordShape shape_record(const SSL2_CONN_STATE* s2, int length, int mac_size, int block) {
  if (s2->clear_text != 0) {
    return {
        .data = length < SSL2_MAX_RECORD_LENGTH_2_BYTE_HEADER ? length : SSL2_MAX_RECORD_LENGTH_2_BYTE_HEADER,
        .padding = 0,
        .three_byte_header = 0};
  }
  if (block < 1) block = 1;
  // No record carries more than 32767 data bytes: the cap keeps the sum below from
  // overflowing for a length near the largest int.
  if (length > SSL2_MAX_RECORD_LENGTH_2_BYTE_HEADER) length = SSL2_MAX_RECORD_LENGTH_2_BYTE_HEADER;
  int body = length + mac_size;
  if (body > SSL2_MAX_RECORD_LENGTH_3_BYTE_HEADER && s2->escape == 0) {
    // A long record takes a 2-byte header: whole blocks, no padding.
    if (body > SSL2_MAX_RECORD_LENGTH_2_BYTE_HEADER) body = SSL2_MAX_RECORD_LENGTH_2_BYTE_HEADER;
    body -= body % block;
    return {.data = body - mac_size, .padding = 0, .three_byte_header = 0};
  }
  if (block == 1 && s2->escape == 0) return {.data = length, .padding = 0, .three_byte_header = 0};
  // A 3-byte header: body and padding stay within its 16383 bytes (the largest whole
  // number of blocks); longer data goes on in the next record.
  constexpr int kLimit = SSL2_MAX_RECORD_LENGTH_3_BYTE_HEADER;
  const int most = kLimit - kLimit % block;
  int padding = (block - body % block) % block;
  if (body + padding > most) {
    body = most;
    padding = 0;
  }
  return {.data = body - mac_size,
          .padding = padding,
          .three_byte_header = (padding != 0 || s2->escape != 0) ? 1 : 0};
}

// Builds one record from the start of buffer and sends it; the data bytes it carried, or
// the channel's result <= 0 with the record kept for the retry.
int write_record(SSL* s, const unsigned char* buffer, int length) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  if (s2->pending_length != 0) return write_pending(s, buffer, length);
  const int mac_size = s2->clear_text != 0 ? 0 : s->write_digest->digest_size;
  const int block = s2->clear_text != 0 ? 1 : EVP_CIPHER_CTX_block_size(s->write_cipher_ctx);
  const RecordShape shape = shape_record(s2, length, mac_size, block);
  s2->three_byte_header = shape.three_byte_header;
  s2->padding = static_cast<unsigned int>(shape.padding);
  s2->mac_data = s2->write_buffer + 3;
  s2->write_data = s2->mac_data + mac_size;
  if (shape.data > 0) std::memcpy(s2->write_data, buffer, static_cast<std::size_t>(shape.data));
  if (shape.padding > 0) std::memset(s2->write_data + shape.data, 0, static_cast<std::size_t>(shape.padding));
  s2->write_length = static_cast<unsigned int>(shape.data);
  if (s2->clear_text == 0) {
    s2->write_data_length = shape.data + shape.padding;
    if (!ssl2_mac(s, s2->mac_data, 1)) return -1;
    s2->write_length += static_cast<unsigned int>(shape.padding + mac_size);
    if (!ssl2_enc(s, 1)) return -1;
  }
  unsigned char* p = s2->mac_data;
  if (s2->three_byte_header != 0) {
    p -= 3;
    p[0] = static_cast<unsigned char>((s2->write_length >> 8) & 0x3F);
    if (s2->escape != 0) p[0] |= kEscapeBit;
    p[1] = static_cast<unsigned char>(s2->write_length);
    p[2] = static_cast<unsigned char>(s2->padding);
    s2->pending_length = static_cast<int>(s2->write_length) + 3;
  } else {
    p -= 2;
    p[0] = static_cast<unsigned char>(((s2->write_length >> 8) & 0x7F) | kTwoByteBit);
    p[1] = static_cast<unsigned char>(s2->write_length);
    s2->pending_length = static_cast<int>(s2->write_length) + 2;
  }
  s2->write_ptr = p;
  ++s2->write_sequence;
  s2->pending_total = length;
  s2->pending_buffer = buffer;
  s2->pending_result = shape.data;
  s2->pending_offset = 0;
  return write_pending(s, buffer, length);
}

// The error message that could not go out completely, sent before anything else.
void write_error(SSL* s) {
  SSL2_CONN_STATE* s2 = s->v2_state;
  const int left = s->error;
  s->error = 0;
  const int n = ssl2_write(s, s2->error_message + 3 - left, left);
  s->error = n < 0 ? left : left - n;
}

// The reason of a received error message's code.
int peer_error_reason(int code) {
  switch (code) {
    case SSL2_PE_NO_CIPHER:
      return SSL_R_PEER_ERROR_NO_CIPHER;
    case SSL2_PE_NO_CERTIFICATE:
      return SSL_R_PEER_ERROR_NO_CERTIFICATE;
    case SSL2_PE_BAD_CERTIFICATE:
      return SSL_R_PEER_ERROR_CERTIFICATE;
    case SSL2_PE_UNSUPPORTED_CERTIFICATE_TYPE:
      return SSL_R_PEER_ERROR_UNSUPPORTED_CERTIFICATE_TYPE;
    default:
      return SSL_R_UNKNOWN_REMOTE_ERROR_TYPE;
  }
}

}  // namespace

int ssl2_read(SSL* s, void* buffer, int length) { return read_internal(s, buffer, length, false); }

int ssl2_peek(SSL* s, void* buffer, int length) { return read_internal(s, buffer, length, true); }

int ssl2_write(SSL* s, const void* data, int length) {
  const auto* buffer = static_cast<const unsigned char*>(data);
  SSL2_CONN_STATE* s2 = s->v2_state;
  if (const int go = handshake_first(s, SSL_F_SSL2_WRITE); go <= 0) return go;
  if (s->error != 0) {
    write_error(s);
    if (s->error != 0) return -1;
  }
  platform::socket_set_last_error(0);
  s->io_wait = SSL_NOTHING;
  if (length <= 0) return length;
  int done = s2->write_done;
  s2->write_done = 0;
  // A retry passes at least the bytes the interrupted call had sent.
  if (length < done) {
    s2->write_done = done;
    KV_ERR(ERR_LIB_SSL, SSL_F_SSL2_WRITE, SSL_R_BAD_WRITE_RETRY);
    return -1;
  }
  int left = length - done;
  if (left == 0 && s2->pending_length == 0) return done;
  for (;;) {
    const int n = write_record(s, buffer + done, left);
    if (n <= 0) {
      s2->write_done = done;
      return n;
    }
    if (n == left || (s->mode & kModePartialWrite) != 0) return done + n;
    left -= n;
    done += n;
  }
}

int ssl2_send_error(SSL* s, int code) {
  // An error message already on its way is not replaced.
  if (s->error == 0) {
    SSL2_CONN_STATE* s2 = s->v2_state;
    s2->error_message[0] = SSL2_MT_ERROR;
    s2->error_message[1] = static_cast<unsigned char>(code >> 8);
    s2->error_message[2] = static_cast<unsigned char>(code);
    s->error = 3;
    s->error_code = code;
    write_error(s);
  }
  return -1;
}

int ssl2_do_write(SSL* s) {
  auto* data = reinterpret_cast<unsigned char*>(s->handshake_buffer->data);
  const int n = ssl2_write(s, data + s->handshake_offset, s->handshake_length);
  if (n == s->handshake_length) {
    if (s->message_callback != nullptr) {
      s->message_callback(1, s->version, 0, data, static_cast<std::size_t>(s->handshake_offset + n), s,
                          s->message_callback_arg);
    }
    return 1;
  }
  if (n < 0) return -1;
  s->handshake_offset += n;
  s->handshake_length -= n;
  return 0;
}

int ssl2_part_read(SSL* s, int function, int result) {
  if (result < 0) return result;
  s->handshake_length += result;
  auto* p = reinterpret_cast<unsigned char*>(s->handshake_buffer->data);
  if (s->handshake_length >= 3 && p[0] == SSL2_MT_ERROR) {
    KV_ERR(ERR_LIB_SSL, function, peer_error_reason((p[1] << 8) | p[2]));
    s->handshake_length -= 3;
    if (s->handshake_length > 0) std::memmove(p, p + 3, static_cast<std::size_t>(s->handshake_length));
  }
  return 0;
}
