/*
 * Drives the file-backed channel through the public BIO calls and checks return values, the bytes
 * on disk and the records left in the error queue. Each test gets a fresh directory; make() and
 * path() name files in it, and slurp() reads results back through the C runtime, independently of
 * the channel. Errors are compared as complete ordered lists in several tests, so an extra record
 * fails them just as a missing one does. Where a failure number depends on the host, the test asks
 * the runtime for it first.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "crypto/bio/bio.h"
#include "crypto/err/err.h"
#include "support.h"

namespace {

using bio_testing::drain_errors;
using bio_testing::QueuedError;

class FileChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    ERR_clear_queue();
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kv_bio_file_" + std::to_string(std::random_device{}()));
    // create_directory answers false for a directory that already exists, so a name clash stops
    // here with dir_ still empty, and TearDown cannot remove a directory that this test did not
    // create.
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    // Forward slashes match the "/" that path() adds, and the expected error texts are built from
    // this same string.
    dir_ = dir.generic_string();
  }
  void TearDown() override {
    // The overload taking an error code does not throw, so a failed cleanup cannot fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    ERR_clear_queue();
  }
  std::string path(const char* name) { return dir_ + "/" + name; }
  std::string make(const char* name, const std::string& content) {
    std::string p = path(name);
    // Binary mode keeps "\n" as one byte on every host, which the offsets and lengths in the tests
    // rely on.
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return p;
  }
  std::string slurp(const std::string& p) {
    std::string content;
    std::FILE* f = std::fopen(p.c_str(), "rb");
    // The marker keeps a file that does not exist apart from an empty one.
    if (f == nullptr) return "<missing>";
    for (int c; (c = std::fgetc(f)) != EOF;) content.push_back(static_cast<char>(c));
    std::fclose(f);
    return content;
  }

  std::string dir_;
};

// The runtime's error number for a failed fopen, asked of the runtime itself.
int fopen_error(const char* name, const char* mode) {
  // A successful runtime call need not reset errno, so it is cleared first; callers take 0 to mean
  // that nothing failed.
  errno = 0;
  std::FILE* f = std::fopen(name, mode);
  if (f != nullptr) std::fclose(f);
  return errno;
}

TEST_F(FileChannel, FailedOpenByNameQueuesTheSystemErrorWithNameAndMode) {
  std::string missing = dir_ + "/missing.pem";
  EXPECT_EQ(BIO_new_file(missing.c_str(), "r"), nullptr);
  // The runtime's failure comes first, with the attempted call as its text, followed by the
  // channel's own record. ENOENT turns into reason 128 there, while the directory case below ends
  // in reason 2.
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{
                                {2, 1, ENOENT, "fopen('" + missing + "','r')"},
                                {32, 109, 128, ""},
                            }));
  // Any other failure of the runtime is a "system lib" one.
  int not_a_file = fopen_error(dir_.c_str(), "w");
  ASSERT_NE(not_a_file, 0);
  // If the host answered ENOENT for a directory too, the next call would repeat the case above
  // instead of reaching the other reason.
  ASSERT_NE(not_a_file, ENOENT);
  EXPECT_EQ(BIO_new_file(dir_.c_str(), "w"), nullptr);
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{
                                {2, 1, not_a_file, "fopen('" + dir_ + "','w')"},
                                {32, 109, 2, ""},
                            }));
  EXPECT_EQ(BIO_new_file(nullptr, "r"), nullptr);
  EXPECT_EQ(BIO_new_file(missing.c_str(), nullptr), nullptr);
  // One record for each null argument; two failed opens would have left four.
  EXPECT_EQ(drain_errors().size(), 2u);
}

TEST_F(FileChannel, OpenFlagsChooseTheMode) {
  // The open fails (no such folder), so the attached text shows the mode that was tried.
  std::string missing = dir_ + "/none/x";
  struct Case {
    long flags;
    const char* mode;
  };
  // Append outranks write (APPEND with WRITE is "ab"), READ together with APPEND or WRITE adds
  // "+", and the text flag replaces the final "b" with "t".
  for (const Case& c :
       {Case{BIO_FILE_CLOSE | BIO_FILE_READ, "rb"},
        Case{BIO_FILE_READ | BIO_FILE_APPEND | BIO_FILE_TEXT, "a+t"},
        Case{BIO_FILE_APPEND | BIO_FILE_WRITE, "ab"}, Case{BIO_FILE_READ | BIO_FILE_WRITE, "r+b"},
        Case{BIO_FILE_WRITE | BIO_FILE_TEXT, "wt"}, Case{BIO_FILE_READ | BIO_FILE_TEXT, "rt"}}) {
    SCOPED_TRACE(c.mode);
    BIO* bio = BIO_new(BIO_file_method());
    ASSERT_NE(bio, nullptr);
    EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_SET_FILENAME, c.flags, const_cast<char*>(missing.c_str())), 0);
    EXPECT_EQ(drain_errors(),
              (std::vector<QueuedError>{{2, 1, ENOENT, "fopen('" + missing + "','" + c.mode + "')"},
                                        {32, 116, 2, ""}}));
    // The close flag is taken over from the request even though the open failed.
    EXPECT_EQ(bio->close_on_free, c.flags & BIO_FILE_CLOSE);
    BIO_free(bio);
  }
  // With none of read, write or append there is no mode to try, so the call is refused before any
  // fopen and only the channel's own record appears.
  for (long flags : {0L, long{BIO_FILE_CLOSE}, long{BIO_FILE_CLOSE | BIO_FILE_TEXT}}) {
    SCOPED_TRACE(flags);
    BIO* bio = BIO_new(BIO_file_method());
    ASSERT_NE(bio, nullptr);
    EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_SET_FILENAME, flags, const_cast<char*>(missing.c_str())), 0);
    EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{{32, 116, 101, ""}}));
    BIO_free(bio);
  }
}

TEST_F(FileChannel, WriteAppendAndReadBack) {
  std::string p = path("out.txt");
  BIO* bio = BIO_new(BIO_file_method());
  ASSERT_NE(bio, nullptr);
  ASSERT_EQ(
      BIO_ctrl(bio, BIO_CMD_SET_FILENAME, BIO_FILE_CLOSE | BIO_FILE_WRITE, const_cast<char*>(p.c_str())), 1);
  EXPECT_EQ(BIO_write(bio, "first\n", 6), 6);
  EXPECT_EQ(BIO_puts(bio, "second"), 6);
  // slurp() opens the file a second time and would miss bytes still held in the first stream's
  // buffer.
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_FLUSH, 0, nullptr), 1);
  EXPECT_EQ(slurp(p), "first\nsecond");
  // Opening another file releases the first; append with read starts writing at the end.
  ASSERT_EQ(BIO_ctrl(bio, BIO_CMD_SET_FILENAME, BIO_FILE_CLOSE | BIO_FILE_READ | BIO_FILE_APPEND,
                     const_cast<char*>(p.c_str())),
            1);
  EXPECT_EQ(BIO_puts(bio, "+third"), 6);
  // C requires a repositioning between writing and reading on an update stream; this one also
  // moves back to the first byte, so all 18 are read.
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_FILE_SEEK, 0, nullptr), 0);
  char buffer[64];
  EXPECT_EQ(BIO_read(bio, buffer, sizeof buffer), 18);
  EXPECT_EQ(std::string(buffer, 18), "first\nsecond+third");
  // The counter belongs to the channel, not to the file: 6 + 6 before the reopening and 6 after
  // it.
  EXPECT_EQ(BIO_bytes_written(bio), 18u);
  BIO_free(bio);
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(FileChannel, GetsKeepsTheNewlineAndRespectsTheSize) {
  std::string p = make("lines.txt", "alpha\nbe\n\nlast");
  BIO* bio = BIO_new_file(p.c_str(), "r");
  ASSERT_NE(bio, nullptr);
  char buffer[8];
  std::vector<std::string> lines;
  // A size of 5 leaves room for four characters and the terminator, so "alpha\n" arrives as "alph"
  // and then "a\n".
  for (int n; (n = BIO_gets(bio, buffer, 5)) > 0;) lines.emplace_back(buffer, static_cast<std::size_t>(n));
  EXPECT_EQ(lines, (std::vector<std::string>{"alph", "a\n", "be\n", "\n", "last"}));
  EXPECT_EQ(buffer[0], '\0');  // nothing read: an empty text
  EXPECT_NE(BIO_ctrl(bio, BIO_CMD_EOF, 0, nullptr), 0);
  buffer[0] = 'x';
  EXPECT_EQ(BIO_gets(bio, buffer, 0), 0);
  EXPECT_EQ(buffer[0], 'x');  // a zero size leaves the buffer alone
  EXPECT_EQ(BIO_gets(bio, nullptr, 8), 0);
  // Line reads do not count here: 14 characters were delivered and the counter is still 0.
  EXPECT_EQ(BIO_bytes_read(bio), 0u);
  BIO_free(bio);
}

TEST_F(FileChannel, SeekTellAndReset) {
  std::string p = make("digits", "0123456789");
  BIO* bio = BIO_new_file(p.c_str(), "rb");
  ASSERT_NE(bio, nullptr);
  char buffer[16];
  // Success is 0, as with fseek, and not the new position; the tell command gives that.
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_FILE_SEEK, 4, nullptr), 0);
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_FILE_TELL, 0, nullptr), 4);
  EXPECT_EQ(BIO_read(bio, buffer, 3), 3);
  EXPECT_EQ(std::string(buffer, 3), "456");
  // The info command answers the position as well: 4 from the seek plus 3 read.
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_INFO, 0, nullptr), 7);
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_EOF, 0, nullptr), 0);
  // Only 3 of the 10 bytes are left. Running into the end is what turns the end-of-file answer
  // nonzero on the next line.
  EXPECT_EQ(BIO_read(bio, buffer, 16), 3);
  EXPECT_NE(BIO_ctrl(bio, BIO_CMD_EOF, 0, nullptr), 0);
  EXPECT_EQ(BIO_read(bio, buffer, 16), 0);
  // The reset must also clear the end-of-file state, or the following read would give nothing.
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_RESET, 0, nullptr), 0);
  EXPECT_EQ(BIO_read(bio, buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "01");
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_FILE_SEEK, -5, nullptr), -1);
  EXPECT_EQ(BIO_ctrl(bio, 9999, 0, nullptr), 0);
  BIO_free(bio);
}

TEST_F(FileChannel, ReadErrorQueuesFreadAndSystemLib) {
  // Reading a stream opened only for writing: the runtime's own answer first.
  std::string p = path("write_only");
  std::FILE* f = std::fopen(p.c_str(), "w");
  ASSERT_NE(f, nullptr);
  char buffer[8];
  errno = 0;
  ASSERT_EQ(std::fread(buffer, 1, 8, f), 0u);
  if (std::ferror(f) == 0) {
    std::fclose(f);
    GTEST_SKIP() << "this runtime flags no error when a write-only stream is read";
  }
  // Saved at once, because later runtime calls may overwrite errno.
  int failure = errno;
  // The error indicator is sticky; clearing it makes the failure below come from the channel's own
  // read.
  std::clearerr(f);

  // The close flag hands the stream to the channel, so BIO_free closes it and the test must not.
  BIO* bio = BIO_file_from_stream(f, BIO_FILE_CLOSE);
  ASSERT_NE(bio, nullptr);
  EXPECT_EQ(BIO_read(bio, buffer, 8), -1);
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{{2, 11, failure, ""}, {32, 130, 2, ""}}));
  BIO_free(bio);
}

TEST_F(FileChannel, AttachedStreamStaysOpenWithoutTheCloseFlag) {
  std::string p = path("kept");
  std::FILE* f = std::fopen(p.c_str(), "w+");
  ASSERT_NE(f, nullptr);
  BIO* bio = BIO_file_from_stream(f, BIO_FILE_TEXT);
  ASSERT_NE(bio, nullptr);
  EXPECT_EQ(BIO_ctrl_ptr(bio, BIO_CMD_GET_FILE_PTR, 0), f);
  EXPECT_EQ(BIO_puts(bio, "via channel"), 11);
  BIO_free(bio);
  EXPECT_GE(std::fputs(" and after", f), 0);  // still ours to use and close
  // Closing also flushes, so slurp() sees the text written by both sides.
  std::fclose(f);
  EXPECT_EQ(slurp(p), "via channel and after");
}

TEST_F(FileChannel, BadArgumentsAndMissingFilesFailCleanly) {
  std::string p = make("data", "abc");
  BIO* bio = BIO_new_file(p.c_str(), "r");
  ASSERT_NE(bio, nullptr);
  char buffer[4];
  EXPECT_EQ(BIO_read(bio, buffer, -1), 0);
  EXPECT_EQ(BIO_read(bio, nullptr, 4), 0);
  EXPECT_EQ(BIO_write(bio, nullptr, 4), 0);
  EXPECT_EQ(BIO_write(bio, "x", -3), 0);
  EXPECT_EQ(BIO_puts(bio, nullptr), 0);
  EXPECT_EQ(BIO_ctrl(bio, BIO_CMD_SET_FILE_PTR, BIO_FILE_CLOSE, nullptr), 0);  // keeps its file
  // Asking for 4 gives the whole "abc": none of the refused calls moved the position or replaced
  // the file.
  EXPECT_EQ(BIO_read(bio, buffer, 4), 3);

  // A copy carries `init` over but not the file: it must read as empty, never crash.
  BIO* copy = BIO_chain_dup(bio);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(BIO_read(copy, buffer, 4), 0);
  EXPECT_EQ(BIO_gets(copy, buffer, 4), 0);
  EXPECT_EQ(BIO_ctrl(copy, BIO_CMD_FILE_TELL, 0, nullptr), -1);
  BIO_free(copy);
  BIO_free(bio);

  BIO* empty = BIO_new(BIO_file_method());
  ASSERT_NE(empty, nullptr);
  // A channel that never had a file answers -2, unlike the copy above, which answers 0.
  EXPECT_EQ(BIO_read(empty, buffer, 4), -2);
  EXPECT_EQ(BIO_ctrl(empty, BIO_CMD_FILE_SEEK, 0, nullptr), -1);
  EXPECT_EQ(BIO_ctrl(empty, BIO_CMD_FLUSH, 0, nullptr), -1);
  EXPECT_EQ(BIO_ctrl(empty, BIO_CMD_SET_FILENAME, BIO_FILE_READ, nullptr), 0);
  // One record for each refused call, in call order. The calls on the copy, and the seek and flush
  // on the empty channel, fail without queuing anything.
  EXPECT_EQ(drain_errors(), (std::vector<QueuedError>{{32, 111, 160, ""},
                                                      {32, 111, 67, ""},
                                                      {32, 113, 67, ""},
                                                      {32, 113, 160, ""},
                                                      {32, 110, 67, ""},
                                                      {32, 116, 67, ""},
                                                      {32, 111, 120, ""},
                                                      {32, 116, 67, ""}}));
  BIO_free(empty);
}

TEST_F(FileChannel, AFailedWriteQueuesTheSystemErrorAndItsOwn) {
  std::string p = make("data", "abc");
  BIO* bio = BIO_new_file(p.c_str(), "rb");
  ASSERT_NE(bio, nullptr);
  // A file open for reading only refuses the write; the runtime reports it at once.
  EXPECT_EQ(BIO_write(bio, "xyz", 3), 0);
  std::vector<QueuedError> errors = drain_errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].library, ERR_LIB_SYS);
  EXPECT_EQ(errors[0].function, SYS_F_FWRITE);
  // The number itself differs between runtimes, so only its presence is checked.
  EXPECT_NE(errors[0].reason, 0);
  EXPECT_EQ(errors[1], (QueuedError{ERR_LIB_BIO, BIO_F_FILE_WRITE, ERR_R_SYS_LIB, ""}));
  EXPECT_EQ(BIO_bytes_written(bio), 0u);
  BIO_free(bio);
  EXPECT_EQ(slurp(p), "abc");
}

}  // namespace
