/*
 * Checks the text form of the error queue when it is printed through a callback, to a channel and
 * to a C stream. push_four() fills the queue and expected_four() gives the matching lines, so the
 * three outputs are held to the same text. Printing removes errors as it goes, so ERR_get_error()
 * afterwards tells how far it came: 0 after a full run, otherwise the first error not yet printed.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crypto/bio/bio.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "support.h"

namespace {

using bio_testing::BioPtr;
using bio_testing::Recorder;
using bio_testing::recorder_bio;

class PrintErrors : public ::testing::Test {
 protected:
  // The queue outlives a single test, and leftovers would appear as extra lines.
  void SetUp() override { ERR_clear_queue(); }
  void TearDown() override { ERR_clear_queue(); }
};

// The parts print as two, three and three hex digits: library 15, function 103 and reason 100 give
// 0F067064.
unsigned long code_of(int function, int reason) { return ERR_MAKE_CODE(15, function, reason); }

std::string thread_prefix() { return std::to_string(CRYPTO_current_thread_id()) + ":"; }

struct Lines {
  std::vector<std::string> lines;
  // The value collect() returns for each line; 0 makes the printer stop.
  int answer = 1;
};

int collect(const char* text, std::size_t length, void* user) {
  auto* lines = static_cast<Lines*>(user);
  EXPECT_EQ(std::strlen(text), length);
  lines->lines.emplace_back(text, length);
  return lines->answer;
}

// Four errors: without text, with an owned text that is not printable, with a printable
// text the queue does not own, and with an owned printable one; the last has no file.
void push_four() {
  ERR_push_error(15, 103, 100, "a.cpp", 10);
  ERR_push_error(15, 103, 101, "b.cpp", 20);
  // Seven bytes hold "hidden" and its terminator. The queue takes this block over, so it comes
  // from the library's allocator and is not freed here.
  auto* hidden = static_cast<char*>(KV_ALLOC(7));
  ASSERT_NE(hidden, nullptr);
  std::memcpy(hidden, "hidden", 7);
  ERR_attach_text(hidden, ERR_TXT_OWNED);
  ERR_push_error(15, 104, 102, "c.cpp", 30);
  ERR_attach_text(const_cast<char*>("shown"), ERR_TXT_STRING);
  ERR_push_error(15, 104, 103, nullptr, 40);
  // The first argument counts the pieces, including the null one, which adds nothing: the result
  // is "joined text".
  ERR_attach_strings(3, "joined ", nullptr, "text");
}

std::vector<std::string> expected_four() {
  // The thread id is known only at run time. In the last line, an error pushed without a file
  // prints "NA:0", and its line number 40 is dropped.
  std::string t = thread_prefix();
  return {
      t + "error:0F067064:lib(15):func(103):reason(100):a.cpp:10:\n",
      t + "error:0F067065:lib(15):func(103):reason(101):b.cpp:20:\n",
      t + "error:0F068066:lib(15):func(104):reason(102):c.cpp:30:shown\n",
      t + "error:0F068067:lib(15):func(104):reason(103):NA:0:joined text\n",
  };
}

TEST_F(PrintErrors, OneLinePerErrorWithOnlyPrintableTexts) {
  push_four();
  Lines got;
  ERR_print_errors_cb(collect, &got);
  EXPECT_EQ(got.lines, expected_four());
  EXPECT_EQ(ERR_get_error(), 0u);
}

TEST_F(PrintErrors, LongTextsAreCutToTheLineBuffer) {
  ERR_push_error(15, 103, 100, "a.cpp", 10);
  std::string text(5000, 't');
  ERR_attach_strings(1, text.c_str());
  Lines got;
  ERR_print_errors_cb(collect, &got);
  ASSERT_EQ(got.lines.size(), 1u);
  std::string whole = thread_prefix() + "error:0F067064:lib(15):func(103):reason(100):a.cpp:10:" + text;
  // The line holds 4095 characters besides its terminator. The cut falls inside the text, so the
  // closing newline is lost as well.
  EXPECT_EQ(got.lines[0], whole.substr(0, 4095));
}

TEST_F(PrintErrors, StopsWhenTheCallbackFails) {
  push_four();
  Lines got;
  got.answer = 0;
  ERR_print_errors_cb(collect, &got);
  EXPECT_EQ(got.lines.size(), 1u);
  // The line that was refused has already left the queue, so the second error is now the oldest.
  EXPECT_EQ(ERR_get_error(), code_of(103, 101));
}


// The same kind, left uninitialised, so that every write fails and queues an error.
constexpr BIO_METHOD_TABLE kBrokenMethod = {
    .type = 0x04F2,
    .name = "broken",
    .write = bio_testing::recorder_write,
    .read = nullptr,
    .puts = nullptr,
    .gets = nullptr,
    .ctrl = nullptr,
    .create = nullptr,
    .destroy = bio_testing::recorder_destroy,
    .callback_ctrl = nullptr,
};


TEST_F(PrintErrors, ToAChannelOneWritePerLine) {
  Recorder recorder;
  BioPtr bio = recorder_bio(&recorder);
  ASSERT_NE(bio, nullptr);
  push_four();
  ERR_print_errors(bio.get());
  EXPECT_EQ(recorder.writes, expected_four());
  EXPECT_EQ(ERR_get_error(), 0u);
}

TEST_F(PrintErrors, AChannelThatCannotWriteEndsThePrinting) {
  BioPtr bio(BIO_new(&kBrokenMethod));
  ASSERT_NE(bio, nullptr);
  push_four();
  ERR_print_errors(bio.get());
  // The failed write adds its own error behind the others, so the second of the four is still the
  // oldest. Printing on would keep feeding the queue.
  EXPECT_EQ(ERR_get_error(), code_of(103, 101));
}

TEST_F(PrintErrors, ToAFileThatStaysOpen) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  push_four();
  ERR_print_errors_fp(file);
  EXPECT_EQ(ERR_get_error(), 0u);
  ASSERT_GE(std::fputs("after", file), 0);
  // Switching from writing to reading on one stream needs a repositioning in between.
  std::rewind(file);
  std::string contents;
  char chunk[512];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) contents.append(chunk, n);
  std::fclose(file);
  std::string expected;
  for (const std::string& line : expected_four()) expected += line;
  EXPECT_EQ(contents, expected + "after");
}

}  // namespace
