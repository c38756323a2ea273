// Reading one block: the BEGIN line, the header lines, the body and the END line, and the
// body's base64.
#include <cstring>

#include "crypto/buffer/buffer.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/pem/internal.h"

namespace {

// One read takes at most this many characters; a longer line arrives in pieces.
constexpr int kReadSize = 254;
// Room for a piece, the newline put back after trimming and the terminator.
constexpr int kLineRoom = kReadSize + 2;

constexpr char kBegin[] = "-----BEGIN ";
constexpr char kEnd[] = "-----END ";
constexpr char kDashes[] = "-----";
constexpr int kBeginLength = sizeof kBegin - 1;
constexpr int kEndLength = sizeof kEnd - 1;
constexpr int kDashesLength = sizeof kDashes - 1;

// The next line with its trailing control, blank and high octets dropped and one newline
// put back; its length, or 0 at the end of the input.
int read_line(BIO* channel, char (&line)[kLineRoom]) {
  int n = BIO_gets(channel, line, kReadSize);
  if (n <= 0) return 0;
  // Whatever the channel kind, the piece ends within the room it was given.
  line[n < kReadSize ? n : kReadSize - 1] = '\0';
  n = static_cast<int>(std::strlen(line));
  while (n > 0) {
    auto c = static_cast<unsigned char>(line[n - 1]);
    if (c > 0x20 && c < 0x80) break;
    --n;
  }
  line[n++] = '\n';
  line[n] = '\0';
  return n;
}

bool starts_with(const char* line, const char* prefix, int length) {
  return std::strncmp(line, prefix, length) == 0;
}

// Appends n characters to a buffer that keeps a terminator after them.
[[nodiscard]] bool append(BUF_MEM* buffer, int* used, const char* text, int n) {
  if (BUF_MEM_grow(buffer, *used + n + 1) == 0) return false;
  std::memcpy(buffer->data + *used, text, static_cast<std::size_t>(n));
  *used += n;
  buffer->data[*used] = '\0';
  return true;
}

// The END line must name the block exactly.
bool is_end_line(const char* line, int n, const char* name, int name_length) {
  return n == kEndLength + name_length + kDashesLength + 1 && starts_with(line, kEnd, kEndLength) &&
         std::strncmp(line + kEndLength, name, static_cast<std::size_t>(name_length)) == 0 &&
         starts_with(line + kEndLength + name_length, kDashes, kDashesLength);
}

struct Buffers {
  BUF_MEM* name = BUF_MEM_new();
  BUF_MEM* header = BUF_MEM_new();
  BUF_MEM* body = BUF_MEM_new();
  ~Buffers() {
    BUF_MEM_destroy(name);
    BUF_MEM_destroy(header);
    BUF_MEM_destroy(body);
  }
  Buffers() = default;
  Buffers(const Buffers&) = delete;
  Buffers& operator=(const Buffers&) = delete;
};

// Hands a buffer's block to the caller, leaving the buffer empty.
char* take(BUF_MEM* buffer) {
  char* data = buffer->data;
  buffer->data = nullptr;
  buffer->length = 0;
  buffer->capacity = 0;
  return data;
}

[[nodiscard]] bool decode_body(BUF_MEM* body, int length, long* decoded) {
  // The END lines are gone, so an end marker inside the body would cut it short unseen.
  if (length > 0 && std::memchr(body->data, '-', static_cast<std::size_t>(length)) != nullptr) return false;
  base64_decoder state;
  b64_decode_init(&state);
  auto* text = reinterpret_cast<unsigned char*>(body->data);
  // Decoding never writes ahead of the characters it has read, so it can work in place.
  int out = 0;
  if (b64_decode_update(&state, text, &out, text, length) < 0) return false;
  int tail = 0;
  if (b64_decode_final(&state, text + out, &tail) < 0) return false;
  *decoded = out + tail;
  return true;
}

}  // namespace

PemReadStatus pem_read_block(BIO* channel, char** name_out, char** header_out, unsigned char** data_out,
                             long* length_out) {
  Buffers buffers;
  if (buffers.name == nullptr || buffers.header == nullptr || buffers.body == nullptr) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, ERR_R_MALLOC_FAILURE);
    return PemReadStatus::kFailed;
  }
  char line[kLineRoom];
  int n = 0;
  int name_length = 0;
  for (;;) {
    n = read_line(channel, line);
    if (n == 0) return PemReadStatus::kEndOfInput;
    if (n >= kBeginLength + kDashesLength + 1 && starts_with(line, kBegin, kBeginLength) &&
        starts_with(line + n - 1 - kDashesLength, kDashes, kDashesLength)) {
      name_length = n - 1 - kDashesLength - kBeginLength;
      int used = 0;
      if (!append(buffers.name, &used, line + kBeginLength, name_length)) {
        KV_ERR(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, ERR_R_MALLOC_FAILURE);
        return PemReadStatus::kFailed;
      }
      break;
    }
  }
  const char* name = buffers.name->data;

  // Header lines up to an empty line. An END line met first means there were no headers:
  // what was collected is the body, of lines of any length.
  int header_used = 0;
  int body_used = 0;
  bool have_end = false;
  bool blank_seen = false;
  if (!append(buffers.header, &header_used, "", 0) || !append(buffers.body, &body_used, "", 0)) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, ERR_R_MALLOC_FAILURE);
    return PemReadStatus::kFailed;
  }
  for (;;) {
    n = read_line(channel, line);
    if (n == 0) break;
    if (n == 1) {
      blank_seen = true;
      break;
    }
    if (starts_with(line, kEnd, kEndLength)) {
      BUF_MEM* swap = buffers.body;
      buffers.body = buffers.header;
      buffers.header = swap;
      body_used = header_used;
      header_used = 0;
      buffers.header->data[0] = '\0';
      have_end = true;
      break;
    }
    if (!append(buffers.header, &header_used, line, n)) {
      KV_ERR(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, ERR_R_MALLOC_FAILURE);
      return PemReadStatus::kFailed;
    }
  }

  // After headers the body is lines of exactly 64 characters; a shorter one is the last,
  // and the line after it must be the END line.
  if (blank_seen) {
    for (;;) {
      n = read_line(channel, line);
      if (n == 0) break;
      if (starts_with(line, kEnd, kEndLength)) {
        have_end = true;
        break;
      }
      if (n > 65) {
        have_end = true;  // judged as the END line, which it is not
        break;
      }
      if (!append(buffers.body, &body_used, line, n)) {
        KV_ERR(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, ERR_R_MALLOC_FAILURE);
        return PemReadStatus::kFailed;
      }
      if (n != 65) {
        n = read_line(channel, line);
        have_end = n != 0;
        break;
      }
    }
  }
  if (!have_end || !is_end_line(line, n, name, name_length)) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, PEM_R_BAD_END_LINE);
    return PemReadStatus::kFailed;
  }

  long decoded = 0;
  if (!decode_body(buffers.body, body_used, &decoded)) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, PEM_R_BAD_BASE64_DECODE);
    return PemReadStatus::kFailed;
  }
  if (decoded == 0) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, PEM_R_EMPTY_BODY);
    return PemReadStatus::kFailed;
  }
  *name_out = take(buffers.name);
  *header_out = take(buffers.header);
  *data_out = reinterpret_cast<unsigned char*>(take(buffers.body));
  *length_out = decoded;
  return PemReadStatus::kBlock;
}

int PEM_read_bio(BIO* channel, char** name, char** header, unsigned char** data, long* length) {
  if (channel == nullptr || name == nullptr || header == nullptr || data == nullptr || length == nullptr) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  switch (pem_read_block(channel, name, header, data, length)) {
    case PemReadStatus::kBlock:
      return 1;
    case PemReadStatus::kEndOfInput:
      KV_ERR(ERR_LIB_PEM, PEM_F_PEM_READ_BIO, PEM_R_NO_START_LINE);
      return 0;
    case PemReadStatus::kFailed:
      break;
  }
  return 0;
}

int PEM_read(std::FILE* file, char** name, char** header, unsigned char** data, long* length) {
  return pem_on_file(file, PEM_F_PEM_READ,
                     [&](BIO* channel) { return PEM_read_bio(channel, name, header, data, length); });
}
