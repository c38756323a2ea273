/*
 * Puts a buffering filter in front of another channel, so that small reads, writes and line reads
 * become block-sized transfers. Each side keeps an offset and a length: the input pair marks bytes
 * read ahead but not yet handed out, the output pair bytes accepted but not yet sent. Reads drain
 * the input side and refill it from the next channel; writes collect on the output side until it
 * overflows, so a caller must flush to send the tail. When the next channel stops a transfer, its
 * retry flags are copied up.
 */
#include <climits>
#include <cstring>

#include "crypto/bio/bio.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"

namespace {

// Also the lower limit: resizing ignores any size not above it and preset read data can only
// enlarge the input buffer, so both sizes stay at 4096 or more.
constexpr int kDefaultSize = 4096;

BIO_BUFFER_STATE* state_of(const BIO* bio) { return static_cast<BIO_BUFFER_STATE*>(bio->state); }

// The buffers hold protocol bytes, handshake messages among them: wipe before release.
void release_buffer(char* buffer, int size) {
  if (buffer == nullptr) return;
  // The size is the full capacity, because bytes already handed out or sent stay in the buffer
  // until overwritten.
  CRYPTO_wipe(buffer, static_cast<std::size_t>(size));
  CRYPTO_free(buffer);
}

// A host's release hook need not accept null.
void free_fresh(char* buffer) {
  if (buffer != nullptr) CRYPTO_free(buffer);
}

char* new_buffer(long size) {
  if (size <= 0 || size > INT_MAX) return nullptr;
  return static_cast<char*>(KV_ALLOC(static_cast<int>(size)));
}

// A read or write of the next channel gave n <= 0: what the filter's own call answers.
int after_failure(BIO* bio, int n, int total) {
  BIO_copy_retry_from_next(bio);
  // Bytes already moved take precedence over the error: with 100 moved and n at -1 the answer is
  // 100, with none moved it is -1.
  if (n < 0) return total > 0 ? total : n;
  return total;
}

int buffer_create(BIO* bio) {
  auto* state = KV_ALLOC_RECORD(BIO_BUFFER_STATE);
  char* in_buf = new_buffer(kDefaultSize);
  char* out_buf = new_buffer(kDefaultSize);
  if (state == nullptr || in_buf == nullptr || out_buf == nullptr) {
    if (state != nullptr) CRYPTO_free(state);
    free_fresh(in_buf);
    free_fresh(out_buf);
    KV_ERR(ERR_LIB_BIO, BIO_F_BUFFER_CREATE, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  state->in_buf = in_buf;
  state->out_buf = out_buf;
  state->in_size = kDefaultSize;
  state->out_size = kDefaultSize;
  state->in_len = 0;
  state->in_off = 0;
  state->out_len = 0;
  state->out_off = 0;
  bio->state = state;
  bio->init = 1;
  bio->flags = 0;
  return 1;
}

// Output still waiting is wiped, not sent, so flush before freeing the channel.
int buffer_destroy(BIO* bio) {
  if (bio == nullptr) return 0;
  BIO_BUFFER_STATE* state = state_of(bio);
  if (state != nullptr) {
    release_buffer(state->in_buf, state->in_size);
    release_buffer(state->out_buf, state->out_size);
    CRYPTO_free(state);
  }
  bio->state = nullptr;
  bio->init = 0;
  bio->flags = 0;
  return 1;
}

// Drains the input buffer, then refills or bypasses it until the request is met or the next
// channel stops. With 100 bytes buffered and 5000 wanted, 100 are copied and the other 4900, being
// more than 4096, bypass the buffer.
int buffer_read(BIO* bio, char* buffer, int length) {
  BIO_BUFFER_STATE* state = state_of(bio);
  if (buffer == nullptr || state == nullptr || bio->next == nullptr || length < 0) return 0;
  bio->flags &= ~BIO_RETRY_FLAGS;
  int total = 0;
  for (;;) {
    if (state->in_len != 0) {
      int n = state->in_len < length ? state->in_len : length;
      std::memcpy(buffer, state->in_buf + state->in_off, static_cast<std::size_t>(n));
      total += n;
      buffer += n;
      length -= n;
      state->in_off += n;
      state->in_len -= n;
      if (length == 0) return total;
    }
    // Too much for the buffer to help: read straight into the caller's.
    if (length > state->in_size) {
      for (;;) {
        int n = BIO_read(bio->next, buffer, length);
        if (n <= 0) return after_failure(bio, n, total);
        total += n;
        if (n >= length) return total;
        buffer += n;
        length -= n;
      }
    }
    int n = BIO_read(bio->next, state->in_buf, state->in_size);
    if (n <= 0) return after_failure(bio, n, total);
    state->in_off = 0;
    state->in_len = n;
  }
}

// Answers the number of bytes accepted, buffered ones included. If a 4096-byte buffer holds 4000,
// a write of 200 adds 96, sends the full block, keeps the remaining 104 and returns 200.
int buffer_write(BIO* bio, const char* bytes, int length) {
  BIO_BUFFER_STATE* state = state_of(bio);
  if (bytes == nullptr || length <= 0 || state == nullptr || bio->next == nullptr) return 0;
  bio->flags &= ~BIO_RETRY_FLAGS;
  int total = 0;
  for (;;) {
    // Space in front of out_off, left by a partial send, is not reused until the buffer has
    // emptied, so room can be 0 while out_len is below out_size.
    int room = state->out_size - (state->out_off + state->out_len);
    if (room >= length) {
      std::memcpy(state->out_buf + state->out_off + state->out_len, bytes, static_cast<std::size_t>(length));
      state->out_len += length;
      return total + length;
    }
    if (state->out_len != 0) {
      // Top the buffer up first, so that the bytes go out in order and in full blocks.
      if (room > 0) {
        std::memcpy(state->out_buf + state->out_off + state->out_len, bytes, static_cast<std::size_t>(room));
        bytes += room;
        length -= room;
        total += room;
        state->out_len += room;
      }
      while (state->out_len > 0) {
        int n = BIO_write(bio->next, state->out_buf + state->out_off, state->out_len);
        // The bytes topped up above count as accepted although sending stopped: they stay queued,
        // and the caller must continue after them.
        if (n <= 0) return after_failure(bio, n, total);
        state->out_off += n;
        state->out_len -= n;
      }
    }
    state->out_off = 0;
    // The buffer is empty by now, so large data can skip it without overtaking older bytes. A
    // remainder shorter than out_size goes round the outer loop and is copied in.
    while (length >= state->out_size) {
      int n = BIO_write(bio->next, bytes, length);
      if (n <= 0) return after_failure(bio, n, total);
      total += n;
      bytes += n;
      length -= n;
      if (length == 0) return total;
    }
  }
}

int buffer_puts(BIO* bio, const char* text) {
  if (text == nullptr) return 0;
  std::size_t length = std::strlen(text);
  if (length > 0x7FFFFFFF) return 0;
  return buffer_write(bio, text, static_cast<int>(length));
}

// Copies up to and including a newline, refilling as needed; the count includes the newline but
// not the terminator. If the next channel stops in mid-line, the part so far is returned, so a
// caller must look for the newline itself.
int buffer_gets(BIO* bio, char* buffer, int size) {
  BIO_BUFFER_STATE* state = state_of(bio);
  if (buffer == nullptr || size <= 0 || state == nullptr) return 0;
  bio->flags &= ~BIO_RETRY_FLAGS;
  int room = size - 1;  // one byte stays for the terminator
  int total = 0;
  for (;;) {
    if (state->in_len > 0) {
      const char* unread = state->in_buf + state->in_off;
      bool newline = false;
      int i = 0;
      while (i < state->in_len && i < room) {
        char c = unread[i++];
        *buffer++ = c;
        if (c == '\n') {
          newline = true;
          break;
        }
      }
      total += i;
      room -= i;
      state->in_len -= i;
      state->in_off += i;
      if (newline || room == 0) {
        *buffer = '\0';
        return total;
      }
    } else {
      int n = BIO_read(bio->next, state->in_buf, state->in_size);
      if (n <= 0) {
        *buffer = '\0';
        return after_failure(bio, n, total);
      }
      state->in_len = n;
      state->in_off = 0;
    }
  }
}

// Replaces the buffers of the selected sides by ones of `size` bytes. All or nothing: when
// an allocation fails, neither side changes.
long set_buffer_size(BIO_BUFFER_STATE* state, long size, const void* side) {
  // A null side selects both buffers, a pointer to 0 the input, and a pointer to any other value
  // the output.
  bool input = side == nullptr || *static_cast<const int*>(side) == 0;
  bool output = side == nullptr || *static_cast<const int*>(side) != 0;
  // Below the default the buffers stay as they are: the protocol engine asks for an input
  // size of 1 and must keep reading ahead in whole blocks.
  input = input && size > kDefaultSize && size != state->in_size;
  output = output && size > kDefaultSize && size != state->out_size;
  char* in_buf = input ? new_buffer(size) : nullptr;
  char* out_buf = output ? new_buffer(size) : nullptr;
  if ((input && in_buf == nullptr) || (output && out_buf == nullptr)) {
    KV_ERR(ERR_LIB_BIO, BIO_F_BUFFER_CTRL, ERR_R_MALLOC_FAILURE);
    free_fresh(in_buf);
    free_fresh(out_buf);
    return 0;
  }
  // The new buffer starts empty and unread bytes go with the old one, so resize while nothing is
  // waiting.
  if (input) {
    release_buffer(state->in_buf, state->in_size);
    state->in_buf = in_buf;
    state->in_size = static_cast<int>(size);
    state->in_len = 0;
    state->in_off = 0;
  }
  if (output) {
    release_buffer(state->out_buf, state->out_size);
    state->out_buf = out_buf;
    state->out_size = static_cast<int>(size);
    state->out_len = 0;
    state->out_off = 0;
  }
  // Also the answer when the size was ignored: a request for 1 succeeds and changes nothing.
  return 1;
}

// Replaces whatever was unread with a copy of data, which later reads receive before anything from
// the next channel. The data must lie outside the input buffer, as that may be released before the
// copy. A length of 0 empties the input side.
long set_read_data(BIO_BUFFER_STATE* state, long length, const void* data) {
  if (length < 0 || length > INT_MAX || (data == nullptr && length > 0)) return 0;
  if (length > state->in_size) {
    char* grown = new_buffer(length);
    if (grown == nullptr) {
      KV_ERR(ERR_LIB_BIO, BIO_F_BUFFER_CTRL, ERR_R_MALLOC_FAILURE);
      return 0;
    }
    release_buffer(state->in_buf, state->in_size);
    state->in_buf = grown;
    state->in_size = static_cast<int>(length);
  }
  if (length > 0) std::memcpy(state->in_buf, data, static_cast<std::size_t>(length));
  state->in_off = 0;
  state->in_len = static_cast<int>(length);
  return 1;
}

// Sends the waiting output, however many partial writes that takes, and only then asks the next
// channel to flush; the final answer is that channel's.
long flush(BIO* bio, BIO_BUFFER_STATE* state, long long_argument, void* pointer_argument) {
  if (bio->next == nullptr) return 0;
  for (;;) {
    bio->flags &= ~BIO_RETRY_FLAGS;
    if (state->out_len <= 0) break;
    int n = BIO_write(bio->next, state->out_buf + state->out_off, state->out_len);
    BIO_copy_retry_from_next(bio);
    // What was not taken stays waiting; the next flush or write sends it first.
    if (n <= 0) return n;
    state->out_off += n;
    state->out_len -= n;
  }
  state->out_len = 0;
  state->out_off = 0;
  return BIO_ctrl(bio->next, BIO_CMD_FLUSH, long_argument, pointer_argument);
}

// Counts the newlines already buffered; an unfinished last line does not count.
long count_lines(const BIO_BUFFER_STATE* state) {
  long lines = 0;
  const char* unread = state->in_buf + state->in_off;
  for (int i = 0; i < state->in_len; ++i) {
    if (unread[i] == '\n') ++lines;
  }
  return lines;
}

long buffer_ctrl(BIO* bio, int command, long long_argument, void* pointer_argument) {
  BIO_BUFFER_STATE* state = state_of(bio);
  if (state == nullptr) return 0;
  switch (command) {
    case BIO_CMD_RESET:
      state->in_len = 0;
      state->in_off = 0;
      state->out_len = 0;
      state->out_off = 0;
      return BIO_ctrl(bio->next, command, long_argument, pointer_argument);
    case BIO_CMD_INFO:
      return state->out_len;
    case BIO_CMD_PENDING:
      // The next channel is asked only when nothing is buffered here; the two amounts are not
      // added together.
      if (state->in_len != 0) return state->in_len;
      return BIO_ctrl(bio->next, command, long_argument, pointer_argument);
    case BIO_CMD_WPENDING:
      if (state->out_len != 0) return state->out_len;
      return BIO_ctrl(bio->next, command, long_argument, pointer_argument);
    case BIO_CMD_FLUSH:
      return flush(bio, state, long_argument, pointer_argument);
    case BIO_CMD_DUP: {
      // The copy already has default buffers from its creation. Only the sizes carry over, not the
      // waiting bytes; the last argument picks the side, 0 for input and 1 for output.
      auto* copy = static_cast<BIO*>(pointer_argument);
      long input = BIO_ctrl_int(copy, BIO_CMD_SET_BUFF_SIZE, state->in_size, 0);
      long output = BIO_ctrl_int(copy, BIO_CMD_SET_BUFF_SIZE, state->out_size, 1);
      return input != 0 && output != 0 ? 1 : 0;
    }
    case BIO_CMD_DO_STATE_MACHINE: {
      if (bio->next == nullptr) return 0;
      bio->flags &= ~BIO_RETRY_FLAGS;
      long answer = BIO_ctrl(bio->next, command, long_argument, pointer_argument);
      // Without this, a caller testing this filter's flags would miss that the channel below wants
      // a retry.
      BIO_copy_retry_from_next(bio);
      return answer;
    }
    case BIO_CMD_GET_BUFF_NUM_LINES:
      return count_lines(state);
    case BIO_CMD_SET_BUFF_SIZE:
      return set_buffer_size(state, long_argument, pointer_argument);
    case BIO_CMD_SET_BUFF_READ_DATA:
      return set_read_data(state, long_argument, pointer_argument);
    default:
      return BIO_ctrl(bio->next, command, long_argument, pointer_argument);
  }
}

long buffer_callback_ctrl(BIO* bio, int command, BIO_INFO_CALLBACK function) {
  return BIO_callback_ctrl(bio->next, command, function);
}

constexpr BIO_METHOD_TABLE kBufferMethod = {
    .type = BIO_KIND_BUFFER,
    .name = "buffer",
    .write = buffer_write,
    .read = buffer_read,
    .puts = buffer_puts,
    .gets = buffer_gets,
    .ctrl = buffer_ctrl,
    .create = buffer_create,
    .destroy = buffer_destroy,
    .callback_ctrl = buffer_callback_ctrl,
};

}  // namespace

const BIO_METHOD_TABLE* BIO_buffer_method() { return &kBufferMethod; }
