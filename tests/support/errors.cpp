/*
 * The getters take each code off the calling thread's queue as they return it, so the loops run
 * until the code 0 and leave nothing behind for the next check.
 */
#include "support/errors.h"

#include "crypto/err/err.h"

namespace testing_support {

std::ostream& operator<<(std::ostream& out, const QueuedError& e) {
  return out << "(" << e.library << ", " << e.function << ", " << e.reason << ", '" << e.text << "')";
}

std::vector<QueuedError> drain_errors() {
  std::vector<QueuedError> errors;
  const char* file = nullptr;
  int line = 0;
  const char* text = nullptr;
  int flags = 0;
  while (unsigned long code = ERR_get_error_detail(&file, &line, &text, &flags)) {
    // The text is copied into a std::string before the next call, and entries not flagged as
    // carrying a string get "".
    errors.push_back({ERR_GET_LIB(code), ERR_GET_FUNC(code), ERR_GET_REASON(code),
                      (flags & ERR_TXT_STRING) != 0 && text != nullptr ? text : ""});
  }
  return errors;
}

std::vector<unsigned long> drain_error_codes() {
  std::vector<unsigned long> codes;
  while (unsigned long code = ERR_get_error()) codes.push_back(code);
  return codes;
}

unsigned long sole_error() {
  const std::vector<unsigned long> codes = drain_error_codes();
  return codes.size() == 1 ? codes[0] : 0;
}

}  // namespace testing_support
