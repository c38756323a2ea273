// The default password routine and the console prompt, with the console's answers
// scripted in scratch files: user data, short passwords asked again, the end of the
// input, verification when writing, long answers, the prompt text, and the wiping of
// the caller's buffer on the failing paths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/err/err.h"
#include "crypto/pem/internal.h"
#include "pem_support.h"
#include "support/errors.h"

namespace {

using testing_support::drain_errors;
using testing_support::sole_error;

// The console for one test: answers to read, and what was written.
class Console {
 public:
  explicit Console(const std::string& answers) : in_(in_file_.get()), out_(out_file_.get()) {
    std::fwrite(answers.data(), 1, answers.size(), in_);
    // Back to the start, so the prompt reads the first answer; a stream also needs repositioning
    // between writing and reading.
    std::rewind(in_);
    pem_use_console_streams(in_, out_);
  }
  // The body runs before the members are destroyed, so the prompt code lets go of the streams
  // before the scratch files close them.
  ~Console() { pem_use_console_streams(nullptr, nullptr); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  std::string written() { return pem_testing::read_all(out_); }

 private:
  // The files are declared before the stream pointers because members are initialised in this
  // order and the pointers are taken from open files.
  pem_testing::ScratchFile in_file_;
  pem_testing::ScratchFile out_file_;
  std::FILE* in_;
  std::FILE* out_;
};

bool all_zero(const char* buffer, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (buffer[i] != 0) return false;
  }
  return true;
}

TEST(PemPassword, UserDataIsThePassword) {
  Console console("never read\n");
  char buffer[16];
  char text[] = "abc";
  // The result is a length, so the octets are compared by count and not as a terminated string.
  EXPECT_EQ(PEM_def_callback(buffer, sizeof buffer, 0, text), 3);
  EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);
  char longer[] = "a longer password than the buffer";
  // Cut to the 8 octets of room. Although this call is for writing, user data is not verified and
  // nothing is prompted.
  EXPECT_EQ(PEM_def_callback(buffer, 8, 1, longer), 8);
  EXPECT_EQ(console.written(), "");
}

TEST(PemPassword, AsksOnTheConsoleAndAgainWhenTooShort) {
  Console console("ab\nabc\nsecret\n");
  char buffer[PEM_BUFSIZE];
  EXPECT_EQ(PEM_def_callback(buffer, sizeof buffer, 0, nullptr), 6);
  EXPECT_STREQ(buffer, "secret");
  // One prompt for each answer: the two-letter and three-letter ones are refused, the third is
  // taken.
  EXPECT_EQ(console.written(), "Enter PEM pass phrase:Enter PEM pass phrase:Enter PEM pass phrase:");
  EXPECT_EQ(ERR_peek_oldest_error(), 0u);
}

TEST(PemPassword, EndOfInputFailsAndWipesTheBuffer) {
  // No answer at all, a short answer with nothing after it, and an answer without its newline.
  for (const char* answers : {"", "ab\n", "abc"}) {
    SCOPED_TRACE(answers);
    Console console(answers);
    char buffer[64];
    // Filled with a nonzero value so that zeros afterwards prove the wipe.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(PEM_def_callback(buffer, sizeof buffer, 0, nullptr), -1);
    EXPECT_TRUE(all_zero(buffer, sizeof buffer));
    EXPECT_EQ(sole_error(),
              ERR_MAKE_CODE(ERR_LIB_PEM, PEM_F_PEM_DEF_CALLBACK, PEM_R_PROBLEMS_GETTING_PASSWORD));
  }
}

TEST(PemPassword, WritingVerifies) {
  {
    Console console("secret\nsecret\n");
    char buffer[64];
    EXPECT_EQ(PEM_def_callback(buffer, sizeof buffer, 1, nullptr), 6);
    EXPECT_EQ(console.written(), "Enter PEM pass phrase:Verifying - Enter PEM pass phrase:");
  }
  {
    Console console("secret\nsecreT\n");
    char buffer[64];
    EXPECT_EQ(PEM_def_callback(buffer, sizeof buffer, 1, nullptr), -1);
    // The first answer had already been accepted, so a mismatch must not leave it behind.
    EXPECT_TRUE(all_zero(buffer, sizeof buffer));
    EXPECT_EQ(console.written(), "Enter PEM pass phrase:Verifying - Enter PEM pass phrase:Verify failure\n");
    drain_errors();
  }
}

TEST(PemPassword, LongAnswersAreCutAndTheirRestDropped) {
  // Of the 2000 characters 511 are kept and 1489 dropped up to the newline, so the next call
  // starts at the second line.
  Console console(std::string(2000, 'p') + "\nnext one\n");
  char buffer[PEM_BUFSIZE];
  // Answers are at most 511 characters, whatever the room.
  ASSERT_EQ(EVP_read_password(buffer, sizeof buffer, "?", 0), 0);
  EXPECT_EQ(std::strlen(buffer), 511u);
  ASSERT_EQ(EVP_read_password(buffer, 6, "?", 0), 0);
  // Room for 6 means five characters and the terminator. The rest of that line is dropped too, so
  // the third call finds the end of the input.
  EXPECT_STREQ(buffer, "next ");
  EXPECT_EQ(EVP_read_password(buffer, 6, "?", 0), -1);
}

TEST(PemPassword, ThePromptText) {
  Console console("secret\nsecret\n");
  const std::string long_prompt(100, 'q');
  EVP_set_password_prompt(long_prompt.c_str());
  ASSERT_NE(EVP_get_password_prompt(), nullptr);
  EXPECT_EQ(std::string(EVP_get_password_prompt()), long_prompt.substr(0, 79));
  char buffer[64];
  EXPECT_EQ(PEM_def_callback(buffer, sizeof buffer, 0, nullptr), 6);
  EXPECT_EQ(console.written(), long_prompt.substr(0, 79));
  // The prompt is shared by the whole process; left set, it would replace the default text that
  // other tests expect.
  EVP_set_password_prompt(nullptr);
  EXPECT_EQ(EVP_get_password_prompt(), nullptr);
  // Without a prompt of its own or the process's, asking fails.
  EXPECT_EQ(EVP_read_password(buffer, sizeof buffer, nullptr, 0), -1);
  EXPECT_EQ(sole_error(), ERR_MAKE_CODE(ERR_LIB_PEM, PEM_F_EVP_READ_PASSWORD, ERR_R_PASSED_NULL_PARAMETER));
}

}  // namespace
