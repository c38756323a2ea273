// The calling thread's ring of the last 15 errors. Only its owning thread touches a ring,
// so the ring itself needs no lock; only finding it in the thread-state table does.
#include <cstdarg>
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/internal.h"

namespace {

// Serves every thread whose own state cannot be made, so that pushing never fails.
ERR_THREAD_STATE g_fallback_state = {};

// Frees the slot's text only when ERR_TXT_OWNED is set; other text is merely dropped. Resetting
// the pointer and flags makes a second call on the same slot harmless.
void free_slot_text(ERR_THREAD_STATE* state, int i) {
  if (state->texts[i] != nullptr && (state->text_flags[i] & ERR_TXT_OWNED) != 0) CRYPTO_free(state->texts[i]);
  state->texts[i] = nullptr;
  state->text_flags[i] = 0;
}

void clear_slot(ERR_THREAD_STATE* state, int i) {
  state->slot_flags[i] = 0;
  state->codes[i] = 0;
  free_slot_text(state, i);
  state->files[i] = nullptr;
  state->lines[i] = -1;
}

void free_state(ERR_THREAD_STATE* state) {
  // The fallback state has static storage, so it must not reach CRYPTO_free. Null comes in when a
  // table operation replaced or removed nothing.
  if (state == nullptr || state == &g_fallback_state) return;
  for (int i = 0; i < ERR_NUM_ERRORS; ++i) free_slot_text(state, i);
  CRYPTO_free(state);
}

// One routine behind every get and peek.
unsigned long read_error(bool remove, bool newest, const char** file, int* line, const char** text,
                         int* flags) {
  // Removal works by moving bottom, which can only drop the oldest entry, so this pair is refused
  // and the queue is left untouched.
  if (remove && newest) {
    if (file != nullptr && line != nullptr) {
      *file = "";
      *line = 0;
    }
    return ERR_R_INTERNAL_ERROR;
  }
  ERR_THREAD_STATE* state = ERR_thread_state();
  // Equal indices mean an empty ring, which is why at most 15 of the 16 slots hold errors. The
  // output parameters are not written in this case.
  if (state->top == state->bottom) return 0;
  // bottom is the slot just before the oldest error. With bottom 15 and top 2, the oldest is (15 +
  // 1) % 16 = 0 and the newest is 2.
  int i = newest ? state->top : (state->bottom + 1) % ERR_NUM_ERRORS;
  unsigned long code = state->codes[i];
  if (remove) {
    // Moving bottom onto the slot takes it out of the ring, but its file, line and text stay in
    // place and are still read below.
    state->bottom = i;
    state->codes[i] = 0;
  }
  // The location is reported only when both pointers are given; passing one alone writes nothing.
  if (file != nullptr && line != nullptr) {
    if (state->files[i] == nullptr) {
      *file = "NA";
      *line = 0;
    } else {
      *file = state->files[i];
      *line = state->lines[i];
    }
  }
  if (text != nullptr) {
    if (state->texts[i] == nullptr) {
      *text = "";
      if (flags != nullptr) *flags = 0;
    } else {
      *text = state->texts[i];
      // ERR_TXT_OWNED here reports that the queue owns the text. The slot keeps the pointer and
      // frees it later, so the caller must not.
      if (flags != nullptr) *flags = state->text_flags[i];
    }
  } else if (remove) {
    // A removed text is freed at once only if the caller did not ask for it. Otherwise it stays in
    // the slot until that slot is pushed to, cleared or given another text.
    free_slot_text(state, i);
  }
  return code;
}

}  // namespace

// Finds the calling thread's state by its id, making and inserting one on first use. It never
// returns null, so callers use the result unchecked.
ERR_THREAD_STATE* ERR_thread_state() {
  const ERR_TABLE_OPS* ops = err_ops();
  ERR_THREAD_STATE key = {};
  key.thread_id = CRYPTO_current_thread_id();
  ERR_THREAD_STATE* state = ops->get_state(&key);
  if (state != nullptr) return state;

  state = KV_ALLOC_RECORD(ERR_THREAD_STATE);
  if (state == nullptr) return &g_fallback_state;
  std::memset(state, 0, sizeof *state);
  state->thread_id = key.thread_id;
  for (int i = 0; i < ERR_NUM_ERRORS; ++i) state->lines[i] = -1;
  ERR_THREAD_STATE* replaced = ops->set_state(state);
  // A null from set_state can mean either that nothing was replaced or that there was no table, so
  // looking the state up again is what proves the insertion.
  if (ops->get_state(&key) != state) {
    // The insertion failed: fall back rather than lose errors.
    CRYPTO_free(state);
    return &g_fallback_state;
  }
  free_state(replaced);
  return state;
}

void ERR_release_thread_state(unsigned long thread_id) {
  ERR_THREAD_STATE key = {};
  key.thread_id = thread_id != 0 ? thread_id : CRYPTO_current_thread_id();
  // The state leaves the table before it is freed, so a lookup can no longer find it by then.
  free_state(err_ops()->delete_state(&key));
}

void ERR_push_error(int library, int function, int reason, const char* file, int line) {
  ERR_THREAD_STATE* state = ERR_thread_state();
  // top moves before the slot is written. With top 15 and bottom 0, top becomes 0 and meets
  // bottom, so bottom moves to 1 and the error in slot 1 is given up.
  state->top = (state->top + 1) % ERR_NUM_ERRORS;
  // A full ring loses its oldest error.
  if (state->top == state->bottom) state->bottom = (state->bottom + 1) % ERR_NUM_ERRORS;
  int i = state->top;
  // Slots are reused, and a mark left by an earlier error would stop ERR_unwind_to_mark at the
  // wrong place.
  state->slot_flags[i] = 0;
  state->codes[i] = ERR_MAKE_CODE(library, function, reason);
  // Only the pointer is stored, so the name must outlive the entry; KV_ERR passes __FILE__, a
  // string literal.
  state->files[i] = file;
  state->lines[i] = line;
  free_slot_text(state, i);
}

extern "C" KESTRAV_API unsigned long ERR_get_error(void) {
  return read_error(true, false, nullptr, nullptr, nullptr, nullptr);
}

unsigned long ERR_get_error_where(const char** file, int* line) {
  return read_error(true, false, file, line, nullptr, nullptr);
}

// The returned text pointer is good only until its slot is reused or cleared, so copy the text if
// it must last longer.
unsigned long ERR_get_error_detail(const char** file, int* line, const char** text, int* flags) {
  return read_error(true, false, file, line, text, flags);
}

unsigned long ERR_peek_oldest_error() { return read_error(false, false, nullptr, nullptr, nullptr, nullptr); }

unsigned long ERR_peek_oldest_error_where(const char** file, int* line) {
  return read_error(false, false, file, line, nullptr, nullptr);
}

unsigned long ERR_peek_oldest_error_detail(const char** file, int* line, const char** text, int* flags) {
  return read_error(false, false, file, line, text, flags);
}

unsigned long ERR_peek_newest_error() { return read_error(false, true, nullptr, nullptr, nullptr, nullptr); }

unsigned long ERR_peek_newest_error_where(const char** file, int* line) {
  return read_error(false, true, file, line, nullptr, nullptr);
}

unsigned long ERR_peek_newest_error_detail(const char** file, int* line, const char** text, int* flags) {
  return read_error(false, true, file, line, text, flags);
}

void ERR_clear_queue() {
  ERR_THREAD_STATE* state = ERR_thread_state();
  // All slots are cleared, not just those between bottom and top, because entries already read can
  // still hold an owned text.
  for (int i = 0; i < ERR_NUM_ERRORS; ++i) clear_slot(state, i);
  state->top = state->bottom = 0;
}

// Push the error first: the text goes to slot top, replacing any text there, and a later push
// moves on to another slot.
void ERR_attach_text(char* text, int flags) {
  ERR_THREAD_STATE* state = ERR_thread_state();
  int i = state->top;
  free_slot_text(state, i);
  state->texts[i] = text;
  state->text_flags[i] = flags;
}

void ERR_attach_strings(int count, ...) {
  // room leaves out the terminator, hence the allocation of room + 1 bytes.
  int room = 80;
  auto* text = static_cast<char*>(KV_ALLOC(room + 1));
  if (text == nullptr) return;
  text[0] = '\0';
  std::size_t used = 0;
  std::va_list args;
  va_start(args, count);
  for (int k = 0; k < count; ++k) {
    const char* piece = va_arg(args, const char*);
    // A null piece is skipped but still counts towards count.
    if (piece == nullptr) continue;
    std::size_t length = std::strlen(piece);
    // Keeps total + 21 within int for the resize. Subtracting used from the limit, instead of
    // adding it to length, avoids overflow in the check itself.
    if (length > static_cast<std::size_t>(0x7FFFFFFF - 21) - used) {
      CRYPTO_free(text);
      va_end(args);
      return;
    }
    std::size_t total = used + length;
    if (total > static_cast<std::size_t>(room)) {
      // Growth leaves 20 spare characters: with used 70 and a piece of 30, total is 100, the block
      // becomes 121 bytes and room 120.
      auto* grown = static_cast<char*>(KV_RESIZE(text, static_cast<int>(total) + 21));
      if (grown == nullptr) {
        // When resizing fails, text still points to the old block, which has to be freed here. The
        // newest error keeps whatever text it had.
        CRYPTO_free(text);
        va_end(args);
        return;
      }
      text = grown;
      room = static_cast<int>(total) + 20;
    }
    // The extra byte copies the terminator, so text is a complete string after every piece.
    std::memcpy(text + used, piece, length + 1);
    used = total;
  }
  va_end(args);
  // Ownership passes to the queue here, so text must not be freed afterwards.
  ERR_attach_text(text, ERR_TXT_OWNED | ERR_TXT_STRING);
}

int ERR_mark_newest() {
  ERR_THREAD_STATE* state = ERR_thread_state();
  if (state->top == state->bottom) return 0;
  state->slot_flags[state->top] |= ERR_FLAG_MARK;
  return 1;
}

// Drops errors from the newest back to the marked one, which stays. After A, mark, B, C, this
// removes C and B, keeps A and returns 1. Without a mark the whole ring is emptied and 0 is
// returned.
int ERR_unwind_to_mark() {
  ERR_THREAD_STATE* state = ERR_thread_state();
  while (state->top != state->bottom && (state->slot_flags[state->top] & ERR_FLAG_MARK) == 0) {
    clear_slot(state, state->top);
    state->top = state->top > 0 ? state->top - 1 : ERR_NUM_ERRORS - 1;
  }
  if (state->top == state->bottom) return 0;
  // A slot has a single mark bit, so marking the same error twice is undone by one unwind.
  state->slot_flags[state->top] &= ~ERR_FLAG_MARK;
  return 1;
}
