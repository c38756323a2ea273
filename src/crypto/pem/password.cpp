// Passwords: the process-wide prompt, asking on the console, and the default password
// routine of the readers.
#include <cstring>

#include "crypto/bio/bio.h"
#include "crypto/buffer/buffer.h"
#include "crypto/err/err.h"
#include "crypto/pem/internal.h"
#include "platform/platform.h"

namespace {

constexpr int kPromptRoom = 80;
constexpr int kAnswerRoom = 512;
constexpr int kMinimumPassword = 4;

// Set before concurrent use, like the device's own prompt.
char g_prompt[kPromptRoom];

// Streams that stand in for the console when set (the tests' scripted answers).
std::FILE* g_console_in = nullptr;
std::FILE* g_console_out = nullptr;

// The console session: lock 31 held while the streams are open.
class ConsoleSession {
 public:
  ConsoleSession() : lock_(CRYPTO_LOCK_UI, true, __FILE__, __LINE__) {
    if (g_console_in != nullptr && g_console_out != nullptr) {
      in_ = g_console_in;
      out_ = g_console_out;
      opened_in_ = false;
      opened_out_ = false;
      return;
    }
    const char* name = platform::console_device_name();
    in_ = std::fopen(name, "r");
    opened_in_ = in_ != nullptr;
    if (opened_in_) {
      // Unbuffered, so that no copy of an answer lingers in the stream's buffer.
      std::setvbuf(in_, nullptr, _IONBF, 0);
    } else {
      in_ = stdin;
    }
    out_ = std::fopen(name, "w");
    opened_out_ = out_ != nullptr;
    if (!opened_out_) out_ = stderr;
  }
  ~ConsoleSession() {
    if (opened_in_) std::fclose(in_);
    if (opened_out_) std::fclose(out_);
  }
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;

  void say(const char* text) {
    std::fputs(text, out_);
    std::fflush(out_);
  }

  // One line into buffer (at most size - 1 characters, terminated, line end dropped); the
  // rest of a longer line is read and thrown away. False at the end of the input.
  [[nodiscard]] bool read_line(char* buffer, int size) {
    if (std::fgets(buffer, size, in_) == nullptr) {
      buffer[0] = '\0';
      return false;
    }
    std::size_t n = std::strlen(buffer);
    bool whole = n > 0 && buffer[n - 1] == '\n';
    while (n > 0 && (buffer[n - 1] == '\n' || buffer[n - 1] == '\r')) buffer[--n] = '\0';
    if (!whole) {
      char rest[64];
      WipeOnExit wipe(rest, sizeof rest);
      while (std::fgets(rest, sizeof rest, in_) != nullptr) {
        std::size_t k = std::strlen(rest);
        if (k > 0 && rest[k - 1] == '\n') break;
      }
    }
    return true;
  }

 private:
  ScopedLock lock_;
  std::FILE* in_;
  std::FILE* out_;
  bool opened_in_;
  bool opened_out_;
};

}  // namespace

void pem_use_console_streams(std::FILE* in, std::FILE* out) {
  g_console_in = in;
  g_console_out = out;
}

void EVP_set_password_prompt(const char* prompt) {
  if (prompt == nullptr) {
    g_prompt[0] = '\0';
    return;
  }
  BUF_strcopy(g_prompt, prompt, sizeof g_prompt);
}

const char* EVP_get_password_prompt() { return g_prompt[0] == '\0' ? nullptr : g_prompt; }

int EVP_read_password(char* buffer, int size, const char* prompt, int verify) {
  if (prompt == nullptr) prompt = EVP_get_password_prompt();
  if (buffer == nullptr || size <= 0 || prompt == nullptr) {
    KV_ERR(ERR_LIB_PEM, PEM_F_EVP_READ_PASSWORD, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  // Answers are at most 511 characters: a room of 512 or more counts as 512.
  if (size > kAnswerRoom) size = kAnswerRoom;
  ConsoleSession console;
  console.say(prompt);
  if (!console.read_line(buffer, size)) return -1;
  if (verify == 0) return 0;
  char again[kAnswerRoom];
  WipeOnExit wipe(again, sizeof again);
  char verifying[kPromptRoom + 16];
  BIO_format_to_buffer(verifying, sizeof verifying, "Verifying - %s", prompt);
  console.say(verifying);
  if (!console.read_line(again, size) || std::strcmp(again, buffer) != 0) {
    console.say("Verify failure\n");
    CRYPTO_wipe(buffer, static_cast<std::size_t>(size));
    return -1;
  }
  return 0;
}

int PEM_def_callback(char* buffer, int size, int writing, void* user_data) {
  if (buffer == nullptr || size <= 0) {
    KV_ERR(ERR_LIB_PEM, PEM_F_PEM_DEF_CALLBACK, ERR_R_PASSED_NULL_PARAMETER);
    return -1;
  }
  if (user_data != nullptr) {
    const auto* text = static_cast<const char*>(user_data);
    std::size_t length = std::strlen(text);
    if (length > static_cast<std::size_t>(size)) length = static_cast<std::size_t>(size);
    std::memcpy(buffer, text, length);
    return static_cast<int>(length);
  }
  const char* prompt = EVP_get_password_prompt();
  if (prompt == nullptr) prompt = "Enter PEM pass phrase:";
  for (;;) {
    if (EVP_read_password(buffer, size, prompt, writing) != 0) {
      KV_ERR(ERR_LIB_PEM, PEM_F_PEM_DEF_CALLBACK, PEM_R_PROBLEMS_GETTING_PASSWORD);
      // The caller sees a cleared buffer, whatever a partial answer left in it.
      CRYPTO_wipe(buffer, static_cast<std::size_t>(size));
      std::memset(buffer, 0, static_cast<std::size_t>(size));
      return -1;
    }
    int length = static_cast<int>(std::strlen(buffer));
    if (length >= kMinimumPassword) return length;
    CRYPTO_wipe(buffer, static_cast<std::size_t>(size));
    char complaint[80];
    BIO_format_to_buffer(complaint, sizeof complaint, "phrase is too short, needs to be at least %d chars\n",
                         kMinimumPassword);
    std::fputs(complaint, stderr);
  }
}
