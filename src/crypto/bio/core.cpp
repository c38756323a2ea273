/*
 * Carries calls on a BIO to the function table in bio->method and keeps what the kinds share: the
 * reference count, the flags, the byte counters and the extra data. A data operation passes the
 * test that the kind has it, the callback, the init flag and the argument check, then runs the
 * kind, feeds a counter and calls the callback again. Controls take the same path without the init
 * and argument checks, because a control is how a kind such as the file one gets its state.
 * BIO_init_with_method has to run first, since it sets the fields the other calls read.
 */
#include "crypto/bio/bio.h"

#include "crypto/crypto.h"
#include "crypto/err/err.h"

namespace {

// The four data operations differ only in the kind's slot, the callback event, the
// function code of their errors and the counter they feed; this runs the shared shape.
enum class Counter { kRead, kWritten, kNone };

// What a data operation is handed, checked before it reaches the kind: a length below 0
// (a size of at most 0 for gets, which must leave room for the terminator), or no memory
// where bytes are to be read or written, is refused with 0, the answer the kinds give.
enum class Check { kLength, kSize, kText };

// A null argument with length 0 passes under kLength, so an empty read or write still reaches the
// kind. Under kSize a size of 0 is already refused, and under kText the length plays no part: puts
// hands in 0 and only a null text is refused.
[[nodiscard]] bool arguments_refused(int function, Check check, const void* argument, int length) {
  const bool bad_length = check == Check::kSize ? length <= 0 : check == Check::kLength && length < 0;
  if (bad_length) {
    KV_ERR(ERR_LIB_BIO, function, BIO_R_INVALID_LENGTH);
    return true;
  }
  if (argument == nullptr && (check == Check::kText || length > 0)) {
    KV_ERR(ERR_LIB_BIO, function, ERR_R_PASSED_NULL_PARAMETER);
    return true;
  }
  return false;
}

// `present` says whether the kind has the operation at all; `operation` runs it.
template <typename Argument, typename Operation>
int run_data_operation(BIO* bio, bool present, int event, int function, Counter counter, Argument argument,
                       int length, Check check, Operation operation) {
  // Tested before the callback runs, so an operation the kind lacks is never announced to it. The
  // lambda in `operation` calls through the table slot unchecked and relies on this test.
  if (!present) {
    KV_ERR(ERR_LIB_BIO, function, BIO_R_UNSUPPORTED_METHOD);
    return -2;
  }
  // The callback sees the argument as bytes, whatever the operation's pointer type.
  const char* seen = static_cast<const char*>(static_cast<const void*>(argument));
  // Held in a local so that the call before and the call after go to the same function, even if
  // the operation installs another one in between.
  BIO_CALLBACK callback = bio->callback;
  if (callback != nullptr) {
    long r = callback(bio, event, seen, length, 0, 1);
    // An answer of 0 or less vetoes the operation and becomes the caller's result; the kind does
    // not run and no after event follows.
    if (r <= 0) return static_cast<int>(r);
  }
  // Comes after the callback, so an observer sees the attempt on an uninitialized BIO too, but
  // gets no after event for it.
  if (bio->init == 0) {
    KV_ERR(ERR_LIB_BIO, function, BIO_R_UNINITIALIZED);
    return -2;
  }
  if (arguments_refused(function, check, seen, length)) {
    // Drops retry bits left by an earlier call; otherwise a caller that gets 0 here would take the
    // refusal for a wait and repeat the same bad call.
    bio->flags &= ~BIO_RETRY_FLAGS;
    return 0;
  }
  int n = operation();
  // Counts what the kind moved, not what was asked for: a write of 100 bytes that answers 60 adds
  // 60. Zero and negative answers add nothing.
  if (n > 0) {
    auto added = static_cast<unsigned long>(n);
    if (counter == Counter::kRead) bio->bytes_read += added;
    if (counter == Counter::kWritten) bio->bytes_written += added;
  }
  if (callback != nullptr) {
    // The callback has the last word: it gets n as its final argument, and whatever it returns
    // replaces n for the caller. The counters keep the kind's own number.
    return static_cast<int>(callback(bio, event | BIO_EVENT_AFTER, seen, length, 0, n));
  }
  return n;
}

}  // namespace

BIO* BIO_new(const BIO_METHOD_TABLE* method) {
  auto* bio = KV_ALLOC_RECORD(BIO);
  if (bio == nullptr) {
    KV_ERR(ERR_LIB_BIO, BIO_F_BIO_NEW, ERR_R_MALLOC_FAILURE);
    return nullptr;
  }
  if (BIO_init_with_method(bio, method) == 0) {
    // The failed init has already released its extra data, so only the record itself is left to
    // give back.
    CRYPTO_free(bio);
    return nullptr;
  }
  return bio;
}

// Works on memory the caller owns and does not free it on failure. A null method is accepted and
// gives a BIO whose data operations answer -2. The fields are set before the extra data and the
// kind's create run, because both receive the BIO and create may change what was set here.
int BIO_init_with_method(BIO* bio, const BIO_METHOD_TABLE* method) {
  if (bio == nullptr) return 0;
  bio->method = method;
  bio->callback = nullptr;
  bio->callback_arg = nullptr;
  bio->init = 0;
  bio->close_on_free = 1;
  bio->flags = 0;
  bio->retry_reason = 0;
  bio->number = 0;
  bio->state = nullptr;
  bio->next = nullptr;
  bio->prev = nullptr;
  bio->references = 1;
  bio->bytes_read = 0;
  bio->bytes_written = 0;
  // A failed init has run no new callback and left the holder empty: nothing to undo.
  if (CRYPTO_init_ex_data(CRYPTO_EX_CLASS_BIO, bio, &bio->ex_data) == 0) return 0;
  if (method != nullptr && method->create != nullptr && method->create(bio) == 0) {
    CRYPTO_release_ex_data(CRYPTO_EX_CLASS_BIO, bio, &bio->ex_data);
    return 0;
  }
  return 1;
}

// A create function for kinds that get their state later through a control. With init at 0, data
// operations answer -2 until that control sets it to 1.
int BIO_create_unattached(BIO* bio) {
  bio->init = 0;
  bio->number = 0;
  bio->state = nullptr;
  bio->flags = 0;
  return 1;
}

// Gives up one reference. With a count of 2 the call leaves 1, answers 1 and touches nothing else;
// the callback and the teardown belong to the last holder.
int BIO_free(BIO* bio) {
  if (bio == nullptr) return 0;
  if (KV_ADD_LOCKED(&bio->references, -1, CRYPTO_LOCK_BIO) > 0) return 1;
  if (bio->callback != nullptr) {
    long r = bio->callback(bio, BIO_EVENT_FREE, nullptr, 0, 0, 1);
    if (r <= 0) return static_cast<int>(r);
  }
  // Extra data goes first, while the kind's state is still there for the free functions that
  // receive this BIO.
  CRYPTO_release_ex_data(CRYPTO_EX_CLASS_BIO, bio, &bio->ex_data);
  if (bio->method == nullptr || bio->method->destroy == nullptr) return 1;
  bio->method->destroy(bio);
  CRYPTO_free(bio);
  return 1;
}

int BIO_read(BIO* bio, void* buffer, int length) {
  if (bio == nullptr) {
    KV_ERR(ERR_LIB_BIO, BIO_F_BIO_READ, BIO_R_UNSUPPORTED_METHOD);
    return -2;
  }
  auto* out = static_cast<char*>(buffer);
  bool present = bio->method != nullptr && bio->method->read != nullptr;
  return run_data_operation(bio, present, BIO_EVENT_READ, BIO_F_BIO_READ, Counter::kRead, out, length,
                            Check::kLength, [&] { return bio->method->read(bio, out, length); });
}

int BIO_write(BIO* bio, const void* bytes, int length) {
  // Unlike its siblings a write on no channel answers 0, which callers take as nothing sent.
  if (bio == nullptr) {
    KV_ERR(ERR_LIB_BIO, BIO_F_BIO_WRITE, BIO_R_UNSUPPORTED_METHOD);
    return 0;
  }
  const auto* in = static_cast<const char*>(bytes);
  bool present = bio->method != nullptr && bio->method->write != nullptr;
  return run_data_operation(bio, present, BIO_EVENT_WRITE, BIO_F_BIO_WRITE, Counter::kWritten, in, length,
                            Check::kLength, [&] { return bio->method->write(bio, in, length); });
}

int BIO_puts(BIO* bio, const char* text) {
  if (bio == nullptr) {
    KV_ERR(ERR_LIB_BIO, BIO_F_BIO_PUTS, BIO_R_UNSUPPORTED_METHOD);
    return -2;
  }
  bool present = bio->method != nullptr && bio->method->puts != nullptr;
  // The callback sees a length of 0 for puts; the text's real length shows only in the answer,
  // which is counted as written.
  return run_data_operation(bio, present, BIO_EVENT_PUTS, BIO_F_BIO_PUTS, Counter::kWritten, text, 0,
                            Check::kText, [&] { return bio->method->puts(bio, text); });
}

int BIO_gets(BIO* bio, char* buffer, int size) {
  if (bio == nullptr) {
    KV_ERR(ERR_LIB_BIO, BIO_F_BIO_GETS, BIO_R_UNSUPPORTED_METHOD);
    return -2;
  }
  bool present = bio->method != nullptr && bio->method->gets != nullptr;
  // Counter::kNone keeps lines out of bytes_read, so that total covers BIO_read alone.
  return run_data_operation(bio, present, BIO_EVENT_GETS, BIO_F_BIO_GETS, Counter::kNone, buffer, size,
                            Check::kSize, [&] { return bio->method->gets(bio, buffer, size); });
}

long BIO_ctrl(BIO* bio, int command, long long_argument, void* pointer_argument) {
  if (bio == nullptr) return 0;
  if (bio->method == nullptr || bio->method->ctrl == nullptr) {
    KV_ERR(ERR_LIB_BIO, BIO_F_BIO_CTRL, BIO_R_UNSUPPORTED_METHOD);
    return -2;
  }
  const char* seen = static_cast<const char*>(pointer_argument);
  // There is no init check on this path: BIO_CMD_SET_FILE_PTR, for one, has to work on a BIO whose
  // init is still 0.
  BIO_CALLBACK callback = bio->callback;
  if (callback != nullptr) {
    long r = callback(bio, BIO_EVENT_CTRL, seen, command, long_argument, 1);
    if (r <= 0) return r;
  }
  long n = bio->method->ctrl(bio, command, long_argument, pointer_argument);
  if (callback != nullptr) {
    return callback(bio, BIO_EVENT_CTRL | BIO_EVENT_AFTER, seen, command, long_argument, n);
  }
  return n;
}

long BIO_ctrl_int(BIO* bio, int command, long long_argument, int value) {
  // The kind gets the address of this call's own parameter, so it must read or write the value
  // before returning and not keep the pointer.
  return BIO_ctrl(bio, command, long_argument, &value);
}

// For commands that store a pointer through their argument. An answer of 0 or less gives null,
// even if something was stored.
void* BIO_ctrl_ptr(BIO* bio, int command, long long_argument) {
  void* answer = nullptr;
  if (BIO_ctrl(bio, command, long_argument, &answer) <= 0) return nullptr;
  return answer;
}

long BIO_callback_ctrl(BIO* bio, int command, BIO_INFO_CALLBACK function) {
  if (bio == nullptr) return 0;
  if (bio->method == nullptr || bio->method->callback_ctrl == nullptr) {
    KV_ERR(ERR_LIB_BIO, BIO_F_BIO_CALLBACK_CTRL, BIO_R_UNSUPPORTED_METHOD);
    return -2;
  }
  // The observer gets the address of the function pointer, the one way to hand a function
  // through a data pointer.
  const char* seen = static_cast<const char*>(static_cast<const void*>(&function));
  BIO_CALLBACK callback = bio->callback;
  if (callback != nullptr) {
    long r = callback(bio, BIO_EVENT_CTRL, seen, command, 0, 1);
    if (r <= 0) return r;
  }
  long n = bio->method->callback_ctrl(bio, command, function);
  if (callback != nullptr) return callback(bio, BIO_EVENT_CTRL | BIO_EVENT_AFTER, seen, command, 0, n);
  return n;
}

long BIO_pending_read(BIO* bio) { return BIO_ctrl(bio, BIO_CMD_PENDING, 0, nullptr); }

long BIO_pending_write(BIO* bio) { return BIO_ctrl(bio, BIO_CMD_WPENDING, 0, nullptr); }

// Clamps first: indent 12 with maximum 8 writes 8 spaces, and -3 writes none and still answers 1.
// Spaces go out one at a time, each a full BIO_puts with its callbacks, so a failure midway leaves
// the earlier ones written.
int BIO_write_indent(BIO* bio, int indent, int maximum) {
  if (indent < 0) indent = 0;
  if (indent > maximum) indent = maximum;
  for (int i = 0; i < indent; ++i) {
    if (BIO_puts(bio, " ") != 1) return 0;
  }
  return 1;
}

void BIO_flags_set(BIO* bio, int bits) {
  if (bio != nullptr) bio->flags |= bits;
}

void BIO_flags_clear(BIO* bio, int bits) {
  if (bio != nullptr) bio->flags &= ~bits;
}

// Answers the matching bits themselves, not 1: flags 0x09 tested with 0x0C give 0x08.
int BIO_flags_test(const BIO* bio, int bits) { return bio == nullptr ? 0 : bio->flags & bits; }

int BIO_kind(const BIO* bio) { return bio == nullptr || bio->method == nullptr ? 0 : bio->method->type; }

void BIO_install_callback(BIO* bio, BIO_CALLBACK callback) {
  if (bio != nullptr) bio->callback = callback;
}

void BIO_copy_retry_from_next(BIO* bio) {
  if (bio == nullptr || bio->next == nullptr) return;
  // Bits are added, not replaced, so retry bits already set on this BIO stay unless the caller
  // clears them beforehand. The reason, in contrast, is overwritten.
  bio->flags |= bio->next->flags & BIO_RETRY_FLAGS;
  bio->retry_reason = bio->next->retry_reason;
}

int BIO_get_ex_new_index(long argl, void* argp, CRYPTO_EX_NEW_FN new_fn, CRYPTO_EX_DUP_FN dup_fn,
                         CRYPTO_EX_FREE_FN free_fn) {
  return CRYPTO_get_ex_new_index(CRYPTO_EX_CLASS_BIO, argl, argp, new_fn, dup_fn, free_fn);
}

int BIO_set_ex_data(BIO* bio, int index, void* value) {
  if (bio == nullptr) {
    KV_ERR(ERR_LIB_BIO, BIO_F_BIO_SET_EX_DATA, ERR_R_PASSED_NULL_PARAMETER);
    return 0;
  }
  // Indexes come from BIO_get_ex_new_index, which registers them under the BIO class.
  return CRYPTO_set_ex_data(&bio->ex_data, index, value);
}

void* BIO_get_ex_data(BIO* bio, int index) {
  return bio == nullptr ? nullptr : CRYPTO_fetch_ex_data(&bio->ex_data, index);
}

unsigned long BIO_bytes_read(const BIO* bio) { return bio == nullptr ? 0 : bio->bytes_read; }

// Includes bytes sent by BIO_puts as well as BIO_write. Being unsigned, the total wraps around
// instead of overflowing.
unsigned long BIO_bytes_written(const BIO* bio) { return bio == nullptr ? 0 : bio->bytes_written; }
