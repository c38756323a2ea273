/*
 * Implements the BIO kind that reads and writes through a C stdio stream. BIO_new_file and
 * BIO_file_from_stream create an unattached BIO and hand it the stream with BIO_CMD_SET_FILE_PTR;
 * after that the calls in core.cpp reach the functions here through kFileMethod. The stream sits
 * in bio->state, init at 1 marks it attached, and close_on_free decides whether file_destroy
 * closes it. Attaching or opening another stream runs file_destroy first, so the old one is dealt
 * with under its own close flag.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "crypto/bio/bio.h"
#include "crypto/err/err.h"
#include "platform/platform.h"

namespace {

// init and state are checked together: a chain copy carries init over without the file.
std::FILE* open_file(const BIO* bio) {
  return bio->init == 1 ? static_cast<std::FILE*>(bio->state) : nullptr;
}

// Serves both as the kind's destroy and as the step before a new stream is attached. Unless
// close_on_free is exactly 1 the stream belongs to someone else, and it is left open with state
// and init untouched.
int file_destroy(BIO* bio) {
  if (bio == nullptr) return 0;
  if (bio->close_on_free == 1) {
    if (bio->init == 1 && bio->state != nullptr) {
      std::fclose(static_cast<std::FILE*>(bio->state));
      bio->state = nullptr;
      bio->flags = 0;
    }
    bio->init = 0;
  }
  return 1;
}

int file_read(BIO* bio, char* buffer, int length) {
  std::FILE* file = open_file(bio);
  if (file == nullptr || buffer == nullptr || length <= 0) return 0;
  std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(length), file);
  // A short count alone is no failure, since the end of the file gives one too; only the stream's
  // error indicator tells them apart. Bytes that arrived before an error are not reported.
  if (std::ferror(file) != 0) {
    // This entry comes first because it takes errno, which later calls may change.
    KV_ERR(ERR_LIB_SYS, SYS_F_FREAD, errno);
    KV_ERR(ERR_LIB_BIO, BIO_F_FILE_READ, ERR_R_SYS_LIB);
    return -1;
  }
  return static_cast<int>(n);
}

int file_write(BIO* bio, const char* bytes, int length) {
  std::FILE* file = open_file(bio);
  if (file == nullptr || bytes == nullptr || length <= 0) return 0;
  // Writes one item of `length` bytes, so fwrite answers 1 or 0 and the result is all or nothing.
  // A length of 0 must be turned away above, as fwrite would answer 0 and look like a failure.
  if (std::fwrite(bytes, static_cast<std::size_t>(length), 1, file) == 1) return length;
  KV_ERR(ERR_LIB_SYS, SYS_F_FWRITE, errno);
  KV_ERR(ERR_LIB_BIO, BIO_F_FILE_WRITE, ERR_R_SYS_LIB);
  return 0;
}

int file_puts(BIO* bio, const char* text) {
  if (text == nullptr) return 0;
  std::size_t length = std::strlen(text);
  // The limit is the largest 32-bit int; a longer text would not survive the cast below.
  if (length > 0x7FFFFFFF) return 0;
  return file_write(bio, text, static_cast<int>(length));
}

int file_gets(BIO* bio, char* buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  // Leaves an empty string in the buffer when no file is attached or the file is already at its
  // end.
  buffer[0] = '\0';
  std::FILE* file = open_file(bio);
  if (file == nullptr) return 0;
  if (std::fgets(buffer, size, file) == nullptr) return 0;
  // fgets keeps the newline and stores at most size - 1 characters: size 4 on the line "abcdef"
  // gives "abc" and 3. A zero byte inside the line ends the count early.
  return static_cast<int>(std::strlen(buffer));
}

// The mode letters for a set of open flags; null when the flags name no access at all.
const char* mode_for(long flags) {
  bool text = (flags & BIO_FILE_TEXT) != 0;
  bool append = (flags & BIO_FILE_APPEND) != 0;
  bool read = (flags & BIO_FILE_READ) != 0;
  bool write = (flags & BIO_FILE_WRITE) != 0;
  // Append is tested first, so append with write gives "ab" rather than "wb", which would empty
  // the file. Read with write gives "r+b", which keeps the contents but needs the file to exist.
  if (append && read) return text ? "a+t" : "a+b";
  if (append) return text ? "at" : "ab";
  if (read && write) return text ? "r+t" : "r+b";
  if (write) return text ? "wt" : "wb";
  if (read) return text ? "rt" : "rb";
  return nullptr;
}

long open_by_name(BIO* bio, long flags, const char* name) {
  // Has to precede the new close flag, or the old stream would be closed or kept by the new
  // caller's choice. An owned old stream is gone even if the open then fails.
  file_destroy(bio);
  bio->close_on_free = static_cast<int>(flags & BIO_FILE_CLOSE);
  const char* mode = mode_for(flags);
  if (mode == nullptr) {
    KV_ERR(ERR_LIB_BIO, BIO_F_FILE_CTRL, BIO_R_BAD_FOPEN_MODE);
    return 0;
  }
  if (name == nullptr) {
    KV_ERR(ERR_LIB_BIO, BIO_F_FILE_CTRL, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  std::FILE* file = std::fopen(name, mode);
  if (file == nullptr) {
    int failure = errno;
    KV_ERR(ERR_LIB_SYS, SYS_F_FOPEN, failure);
    // The 5 is the number of strings that follow; for name a.txt and mode rb they read
    // fopen('a.txt','rb').
    ERR_attach_strings(5, "fopen('", name, "','", mode, "')");
    KV_ERR(ERR_LIB_BIO, BIO_F_FILE_CTRL, ERR_R_SYS_LIB);
    return 0;
  }
  bio->state = file;
  bio->init = 1;
  return 1;
}

long file_ctrl(BIO* bio, int command, long long_argument, void* pointer_argument) {
  std::FILE* file = open_file(bio);
  switch (command) {
    // Both commands seek to long_argument from the start, so a reset needs 0 there to rewind.
    // Success is fseek's 0, not 1.
    case BIO_CMD_RESET:
    case BIO_CMD_FILE_SEEK:
      if (file == nullptr) return -1;
      return std::fseek(file, long_argument, SEEK_SET);
    case BIO_CMD_EOF:
      if (file == nullptr) return -1;
      // Turns nonzero only after a read has run into the end, not when the position merely reaches
      // it.
      return std::feof(file);
    case BIO_CMD_INFO:
    case BIO_CMD_FILE_TELL:
      if (file == nullptr) return -1;
      return std::ftell(file);
    case BIO_CMD_GET_CLOSE:
      return bio->close_on_free;
    case BIO_CMD_SET_CLOSE:
      bio->close_on_free = static_cast<int>(long_argument);
      return 1;
    case BIO_CMD_FLUSH:
      if (file == nullptr) return -1;
      std::fflush(file);
      return 1;
    case BIO_CMD_DUP:
      return 1;
    case BIO_CMD_SET_FILE_PTR: {
      auto* attached = static_cast<std::FILE*>(pointer_argument);
      // Checked before file_destroy, so a null pointer leaves the present stream attached.
      if (attached == nullptr) {
        KV_ERR(ERR_LIB_BIO, BIO_F_FILE_CTRL, ERR_R_PASSED_NULL_PARAMETER);
        return 0;
      }
      file_destroy(bio);
      bio->close_on_free = static_cast<int>(long_argument & BIO_FILE_CLOSE);
      bio->state = attached;
      bio->init = 1;
      platform::file_set_text_mode(attached, (long_argument & BIO_FILE_TEXT) != 0);
      return 1;
    }
    case BIO_CMD_GET_FILE_PTR:
      // Lends the stream without giving up ownership. The argument is the address of a pointer,
      // which is what BIO_ctrl_ptr passes.
      if (pointer_argument != nullptr) *static_cast<void**>(pointer_argument) = bio->state;
      return 1;
    case BIO_CMD_SET_FILENAME:
      return open_by_name(bio, long_argument, static_cast<const char*>(pointer_argument));
    default:
      // Pending queries end here, so BIO_pending_read and BIO_pending_write answer 0 for a file.
      return 0;
  }
}

constexpr BIO_METHOD_TABLE kFileMethod = {
    .type = BIO_KIND_FILE,
    .name = "FILE pointer",
    .write = file_write,
    .read = file_read,
    .puts = file_puts,
    .gets = file_gets,
    .ctrl = file_ctrl,
    .create = BIO_create_unattached,
    .destroy = file_destroy,
    .callback_ctrl = nullptr,
};

}  // namespace

const BIO_METHOD_TABLE* BIO_file_method() { return &kFileMethod; }

// Takes an fopen mode string as it is, not the BIO_FILE flags that mode_for translates.
BIO* BIO_new_file(const char* name, const char* mode) {
  if (name == nullptr || mode == nullptr) {
    KV_ERR(ERR_LIB_BIO, BIO_F_BIO_NEW_FILE, ERR_R_PASSED_NULL_PARAMETER);
    return nullptr;
  }
  std::FILE* file = std::fopen(name, mode);
  if (file == nullptr) {
    // Read errno before anything else can change it.
    int failure = errno;
    KV_ERR(ERR_LIB_SYS, SYS_F_FOPEN, failure);
    ERR_attach_strings(5, "fopen('", name, "','", mode, "')");
    int reason = failure == ENOENT ? static_cast<int>(BIO_R_NO_SUCH_FILE) : ERR_R_SYS_LIB;
    KV_ERR(ERR_LIB_BIO, BIO_F_BIO_NEW_FILE, reason);
    return nullptr;
  }
  BIO* bio = BIO_new(&kFileMethod);
  if (bio == nullptr) {
    // The BIO never took the stream over, so it must be closed here or it would leak.
    std::fclose(file);
    return nullptr;
  }
  BIO_ctrl(bio, BIO_CMD_SET_FILE_PTR, BIO_FILE_CLOSE, file);
  return bio;
}

// The caller's flags decide who closes the stream. If no BIO can be made, the stream stays open
// and with the caller.
BIO* BIO_file_from_stream(std::FILE* file, int flags) {
  BIO* bio = BIO_new(&kFileMethod);
  if (bio == nullptr) return nullptr;
  BIO_ctrl(bio, BIO_CMD_SET_FILE_PTR, flags, file);
  return bio;
}
