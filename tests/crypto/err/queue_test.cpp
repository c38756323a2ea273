/*
 * Pushes numbered errors onto the calling thread's queue and checks what the get, peek, attach and
 * mark calls give back. The reason doubles as a sequence number: push_reason stores it and code_of
 * builds the packed code expected for it, so a lost or misplaced entry shows as a wrong reason.
 * The queue outlives a single test, so the fixture clears it before and after each one. Gets
 * consume the oldest entry, peeks leave it, and text goes to the newest, so the order of calls
 * matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/crypto.h"
#include "crypto/err/err.h"

namespace {

class Queue : public ::testing::Test {
 protected:
  void SetUp() override { ERR_clear_queue(); }
  void TearDown() override { ERR_clear_queue(); }
};

void push_reason(int reason, const char* file = "f.cpp", int line = 7) {
  ERR_push_error(ERR_LIB_BUF, BUF_F_BUF_MEM_GROW, reason, file, line);
}

unsigned long code_of(int reason) { return ERR_MAKE_CODE(ERR_LIB_BUF, BUF_F_BUF_MEM_GROW, reason); }

TEST_F(Queue, PacksLibraryFunctionAndReason) {
  // The library takes the top 8 bits, the function and the reason 12 each: 15 = 0x0F, 103 = 0x067
  // and 100 = 0x064 make 0x0F067064.
  KV_ERR(15, 103, 100);
  EXPECT_EQ(ERR_get_error(), 0x0F067064u);
  EXPECT_EQ(ERR_GET_LIB(0x0F067064u), 15);
  EXPECT_EQ(ERR_GET_FUNC(0x0F067064u), 103);
  EXPECT_EQ(ERR_GET_REASON(0x0F067064u), 100);
}

TEST_F(Queue, HoldsFifteenAndLosesTheOldestWhenFull) {
  // 15 just fills the ring, 16 loses one entry, and 40 goes round it more than twice.
  for (int count : {15, 16, 40}) {
    SCOPED_TRACE(count);
    for (int i = 1; i <= count; ++i) push_reason(i);
    // 16 pushes leave 2 to 16 and 40 leave 26 to 40, fifteen entries each time.
    int first = count > 15 ? count - 14 : 1;
    for (int i = first; i <= count; ++i) EXPECT_EQ(ERR_get_error(), code_of(i));
    // The extra read also proves the queue is empty before the next count starts.
    EXPECT_EQ(ERR_get_error(), 0u);
  }
}

TEST_F(Queue, FileAndLineReadBack) {
  const char* file = "untouched";
  int line = -5;
  EXPECT_EQ(ERR_get_error_where(&file, &line), 0u);  // empty: out-values untouched
  EXPECT_STREQ(file, "untouched");
  EXPECT_EQ(line, -5);

  push_reason(1, "where.cpp", 99);
  // A null file discards the line as well: 12 is stored, but "NA" and 0 come back.
  push_reason(2, nullptr, 12);
  EXPECT_EQ(ERR_get_error_where(&file, &line), code_of(1));
  EXPECT_STREQ(file, "where.cpp");
  EXPECT_EQ(line, 99);
  EXPECT_EQ(ERR_get_error_where(&file, &line), code_of(2));
  EXPECT_STREQ(file, "NA");
  EXPECT_EQ(line, 0);
}

TEST_F(Queue, PeeksLeaveTheQueueAlone) {
  push_reason(1, "a.cpp", 1);
  push_reason(2, "b.cpp", 2);
  const char* file = nullptr;
  int line = 0;
  EXPECT_EQ(ERR_peek_oldest_error(), code_of(1));
  EXPECT_EQ(ERR_peek_newest_error_where(&file, &line), code_of(2));
  EXPECT_STREQ(file, "b.cpp");
  EXPECT_EQ(ERR_peek_oldest_error_where(&file, &line), code_of(1));
  EXPECT_STREQ(file, "a.cpp");
  EXPECT_EQ(ERR_get_error(), code_of(1));
  EXPECT_EQ(ERR_get_error(), code_of(2));
}

TEST_F(Queue, AttachedTextsAndFlags) {
  push_reason(1);
  // Without ERR_TXT_OWNED the queue must not free this text, which is a literal.
  ERR_attach_text(const_cast<char*>("static text"), ERR_TXT_STRING);
  push_reason(2);
  // The null is one of the four counted pieces and adds nothing, so the text is "joined from
  // pieces".
  ERR_attach_strings(4, "joined ", nullptr, "from ", "pieces");
  push_reason(3);

  const char *file, *text;
  int line, flags;
  EXPECT_EQ(ERR_get_error_detail(&file, &line, &text, &flags), code_of(1));
  EXPECT_STREQ(text, "static text");
  EXPECT_EQ(flags, ERR_TXT_STRING);
  EXPECT_EQ(ERR_peek_oldest_error_detail(&file, &line, &text, &flags), code_of(2));
  EXPECT_STREQ(text, "joined from pieces");
  EXPECT_EQ(flags, ERR_TXT_OWNED | ERR_TXT_STRING);
  EXPECT_EQ(ERR_get_error(), code_of(2));  // frees the owned text
  EXPECT_EQ(ERR_get_error_detail(&file, &line, &text, &flags), code_of(3));
  // An entry without text gives an empty string, not null, so a caller can print it unchecked.
  EXPECT_STREQ(text, "");
  EXPECT_EQ(flags, 0);
}

TEST_F(Queue, JoinedTextGrowsPastItsFirstRoom) {
  push_reason(1);
  // The pieces add up to 340 characters, and each has its own letter, so one that is cut or
  // misplaced while the buffer grows would show.
  const std::string a(70, 'a'), b(70, 'b'), c(200, 'c');
  ERR_attach_strings(3, a.c_str(), b.c_str(), c.c_str());
  const char* text = nullptr;
  int flags = 0;
  const char* file;
  int line;
  ERR_peek_newest_error_detail(&file, &line, &text, &flags);
  EXPECT_EQ(std::string(text), a + b + c);
}

TEST_F(Queue, TextAttachesToTheNewestEvenInAWrappedRing) {
  // The sixteenth push reuses the slot of the first, so the newest entry no longer sits at the end
  // of the storage.
  for (int i = 1; i <= 16; ++i) push_reason(i);
  ERR_attach_text(const_cast<char*>("sixteenth"), ERR_TXT_STRING);
  const char *file, *text;
  int line, flags;
  EXPECT_EQ(ERR_peek_newest_error_detail(&file, &line, &text, &flags), code_of(16));
  EXPECT_STREQ(text, "sixteenth");
}

TEST_F(Queue, MarksAndUnwinding) {
  EXPECT_EQ(ERR_mark_newest(), 0);  // nothing to mark
  push_reason(1);
  push_reason(2);
  EXPECT_EQ(ERR_mark_newest(), 1);
  push_reason(3);
  ERR_attach_strings(1, "dropped with its error");
  push_reason(4);
  // Errors 4 and 3 are dropped, with the attached text, and the marked error 2 stays.
  EXPECT_EQ(ERR_unwind_to_mark(), 1);
  EXPECT_EQ(ERR_peek_newest_error(), code_of(2));
  EXPECT_EQ(ERR_unwind_to_mark(), 0);  // the mark was used up: everything goes
  EXPECT_EQ(ERR_get_error(), 0u);
}

TEST_F(Queue, ClearEmptiesAndReleaseForgetsTheThread) {
  push_reason(1);
  ERR_attach_strings(1, "owned");
  ERR_clear_queue();
  EXPECT_EQ(ERR_get_error(), 0u);

  ERR_THREAD_STATE* state = ERR_thread_state();
  EXPECT_EQ(state->thread_id, CRYPTO_current_thread_id());
  EXPECT_EQ(ERR_thread_state(), state);
  push_reason(5);
  ERR_attach_strings(1, "freed with the state");
  // 0 stands for the calling thread. The pointer held in state must not be used after this.
  ERR_release_thread_state(0);
  EXPECT_EQ(ERR_get_error(), 0u);  // a fresh state
}

}  // namespace
