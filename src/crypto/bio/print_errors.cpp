// Printing the calling thread's error queue, one line per error.
#include <cstring>

#include "crypto/bio/bio.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"

namespace {

int write_line(const char* text, std::size_t length, void* user) {
  return BIO_write(static_cast<BIO*>(user), text, static_cast<int>(length));
}

int format_line(const char* text, std::size_t, void* user) {
  return BIO_format(static_cast<BIO*>(user), "%s", text);
}

}  // namespace

void ERR_print_errors_cb(ERR_PRINT_CALLBACK callback, void* user) {
  unsigned long thread = CRYPTO_current_thread_id();
  const char* file = nullptr;
  int line = 0;
  const char* text = nullptr;
  int flags = 0;
  unsigned long code;
  while ((code = ERR_get_error_detail(&file, &line, &text, &flags)) != 0) {
    char description[256];
    ERR_describe(code, description, sizeof description);
    char buffer[4096];
    int length = BIO_format_to_buffer(buffer, sizeof buffer, "%lu:%s:%s:%d:%s\n", thread, description, file,
                                      line, (flags & ERR_TXT_STRING) != 0 ? text : "");
    if (length < 0) length = static_cast<int>(std::strlen(buffer));
    // A channel that fails may push an error of its own; printing on would print that one
    // and fail again without end.
    if (callback(buffer, static_cast<std::size_t>(length), user) <= 0) break;
  }
}

void ERR_print_errors(BIO* bio) { ERR_print_errors_cb(write_line, bio); }

void ERR_print_errors_fp(std::FILE* file) {
  BIO* bio = BIO_file_from_stream(file, BIO_NOCLOSE);
  if (bio == nullptr) return;
  ERR_print_errors_cb(format_line, bio);
  BIO_free(bio);
}
