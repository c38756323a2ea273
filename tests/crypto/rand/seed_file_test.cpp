/*
 * Checks loading a file into the random pool, saving generator output to one, and picking the seed
 * file's name from the environment. The tests that touch files share a fixture that gives each its
 * own temporary folder, then removes it and resets the pool and the error queue. Most put the pool
 * in a known state first, call the library, and read back the counters, index and entropy to see
 * what went in. Draining the errors also empties the queue, so each such check covers just the
 * calls since the one before. The name test needs no folder and replaces RANDFILE and HOME for one
 * case at a time.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "support.h"

namespace {

using rand_testing::blank_state;
using rand_testing::current_state;
using rand_testing::drain_errors;
using rand_testing::kNotSeeded;
using rand_testing::QueuedError;
using rand_testing::start_from;
using rand_testing::start_seeded;

#ifdef _WIN32
constexpr bool kHostHasOwnerOnlyFiles = false;
// On Windows an empty value removes the variable, so null and "" both end up as unset here.
void set_variable(const char* name, const char* value) { _putenv_s(name, value != nullptr ? value : ""); }
#else
constexpr bool kHostHasOwnerOnlyFiles = true;
// Here null and "" stay distinct: null removes the variable, "" leaves it set but empty. The 1
// lets setenv replace an existing value.
void set_variable(const char* name, const char* value) {
  if (value != nullptr) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}
#endif

// Sets an environment variable for the scope of a test, restoring it afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // The old value is copied before the change, because the pointer from getenv may not survive
    // it.
    if (const char* old = std::getenv(name)) old_ = old;
    set_variable(name, value);
  }
  ~ScopedVariable() { set_variable(name_, old_ ? old_->c_str() : nullptr); }
  // A copy would restore the variable a second time, perhaps after a later change.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
  const char* name_;
  // Empty when the variable was not set at all, which the destructor restores by unsetting it.
  std::optional<std::string> old_;
};

// The number of 20-byte pieces, rounded up, that one add of this length is hashed in: 0 gives 0,
// 10 gives 1, 476 gives 24 and 1024 gives 52.
std::uint32_t blocks(int length) { return static_cast<std::uint32_t>((length + 19) / 20); }

class SeedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ERR_clear_queue();
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kv_rand_" + std::to_string(std::random_device{}()));
    // This is false if the folder already exists, so a clash of random names fails the test
    // instead of sharing files.
    ASSERT_TRUE(std::filesystem::create_directory(dir));
    // Forward slashes on every host, so that the tests can append "/" and a name.
    dir_ = dir.generic_string();
  }
  void TearDown() override {
    std::error_code ignored;
    // The error_code form does not throw for a file system error, so the pool and the queue are
    // still reset below.
    std::filesystem::remove_all(dir_, ignored);
    RAND_cleanup();
    ERR_clear_queue();
  }
  std::string make(const char* name, std::size_t size) {
    std::string path = dir_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // The pattern repeats every 251 bytes, which does not divide 1024, so successive blocks of a
    // file differ.
    for (std::size_t i = 0; i < size; ++i) std::fputc(static_cast<int>(i * 13 % 251), f);
    std::fclose(f);
    return path;
  }
  // The length of the status record that every load adds first.
  static int status_length(const std::string& path) {
    unsigned char record[platform::kFileStatusMaxSize];
    return platform::file_status(path.c_str(), record, static_cast<int>(sizeof record));
  }

  std::string dir_;
};

// Each load adds the file's status record, then one block of min(maximum, 1024) bytes at a
// time, crediting only the bytes read.
TEST_F(SeedFile, LoadsReadUpToTheMaximumInBlocksOf1024) {
  struct Case {
    std::size_t file_size;
    long maximum;
    int result;
    std::vector<int> added;  // after the status record
    double entropy;
  };
  // The -1 row reads 3 * 1024 + 928 = 4000 bytes yet adds four whole blocks. Rows that read more
  // than 1024 bytes still expect an entropy of 1024, the credit of the first block.
  const Case cases[] = {
      {4000, 0, 0, {}, 0},
      {4000, 10, 10, {10}, 10},
      {4000, 1500, 1500, {1024, 476}, 1024},
      {4000, 2048, 2048, {1024, 1024}, 1024},
      {4000, -1, 4000, {1024, 1024, 1024, 1024}, 1024},
      {5, -1, 5, {1024}, 5},  // the whole block goes in after a short read
      {5, 3, 3, {3}, 3},
      {0, -1, 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file_size << " bytes, maximum " << c.maximum);
    std::string path = make("seed", c.file_size);
    // Each case starts again from zero counters, so the totals below belong to one load.
    start_from(blank_state(true));
    EXPECT_EQ(RAND_load_file(path.c_str(), c.maximum), c.result);
    int status = status_length(path);
    ASSERT_GT(status, 0);
    int total = status;
    std::uint32_t hashed = blocks(status);
    for (int n : c.added) {
      total += n;
      // Each add is rounded up by itself: 1024 and 476 bytes make 52 + 24 = 76 pieces, where 1500
      // bytes in one add would make 75.
      hashed += blocks(n);
    }
    RAND_POOL_STATE after = current_state();
    EXPECT_EQ(after.counters[1], hashed);
    // The index wraps at the pool's size, so it is the remainder of all bytes added, the status
    // record included.
    EXPECT_EQ(after.pool_index, total % RAND_POOL_SIZE);
    EXPECT_DOUBLE_EQ(after.entropy, c.entropy);
  }
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(SeedFile, AFileThatCannotBeReadAddsNothing) {
  start_from(blank_state(true));
  EXPECT_EQ(RAND_load_file((dir_ + "/missing").c_str(), -1), 0);
  EXPECT_EQ(RAND_load_file(nullptr, -1), 0);
  // Zero pieces hashed means that not even a status record was added for the missing file or the
  // null name.
  EXPECT_EQ(current_state().counters[1], 0u);
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(SeedFile, WritingSavesFreshOutputThatLoadsBack) {
  std::string path = dir_ + "/saved.rnd";
  start_seeded();
  EXPECT_EQ(RAND_write_file(path.c_str()), 1024);
  EXPECT_EQ(std::filesystem::file_size(path), 1024u);
  // The counter started at zero, so the whole save moved it by one.
  EXPECT_EQ(current_state().counters[0], 1u);
  // Drops the seeded state, so that the status of 1 below is owed to the loaded file.
  RAND_cleanup();
  EXPECT_EQ(RAND_load_file(path.c_str(), -1), 1024);
  EXPECT_EQ(RAND_status(), 1);
  // A second save is different output.
  std::string again = dir_ + "/again.rnd";
  EXPECT_EQ(RAND_write_file(again.c_str()), 1024);
  std::FILE* a = std::fopen(path.c_str(), "rb");
  std::FILE* b = std::fopen(again.c_str(), "rb");
  std::vector<unsigned char> first(1024), second(1024);
  ASSERT_EQ(std::fread(first.data(), 1, first.size(), a), 1024u);
  ASSERT_EQ(std::fread(second.data(), 1, second.size(), b), 1024u);
  std::fclose(a);
  std::fclose(b);
  EXPECT_NE(first, second);
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(SeedFile, WritingBeforeSeedingStillWritesButAnswersMinusOne) {
  std::string path = dir_ + "/unseeded.rnd";
  RAND_cleanup();
  EXPECT_EQ(RAND_write_file(path.c_str()), -1);
  EXPECT_EQ(std::filesystem::file_size(path), 1024u);
  // Exactly one error for the whole save; draining it here leaves the last check to cover just the
  // two calls that return 0.
  EXPECT_EQ(drain_errors(), std::vector<QueuedError>{kNotSeeded});
  EXPECT_EQ(RAND_write_file(dir_.c_str()), 0);  // a folder cannot be opened for writing
  EXPECT_EQ(RAND_write_file(nullptr), 0);
  EXPECT_TRUE(drain_errors().empty());
}

TEST_F(SeedFile, ANewSeedFileIsTheOwnersOnly) {
  if (!kHostHasOwnerOnlyFiles) GTEST_SKIP() << "this host gives files no owner-only mode";
  // The fixture's folder is new, so the file cannot exist yet and its mode is the one given at
  // creation.
  std::string path = dir_ + "/private.rnd";
  start_seeded();
  ASSERT_EQ(RAND_write_file(path.c_str()), 1024);
  using std::filesystem::perms;
  perms mode = std::filesystem::status(path).permissions();
  // The mask covers read, write and execute for group and others, and none of the bits may be set.
  EXPECT_EQ(mode & (perms::group_all | perms::others_all), perms::none);
  EXPECT_EQ(mode & perms::owner_read, perms::owner_read);
}

TEST(SeedFileName, RandfileFirstThenHome) {
  struct Case {
    const char* randfile;
    const char* home;
    std::size_t size;
    const char* expected;
  };
  // A name is taken only if its length plus 1 is below the size. "/var/seed" has 9 characters, so
  // 11 is enough and 10 is not; HOME adds the 5 of "/.rnd", so "/h" gives 7 + 1 = 8, which fits in
  // 10.
  const Case cases[] = {
      {nullptr, "/home/u", 200, "/home/u/.rnd"},
      {nullptr, "/home/u", 14, "/home/u/.rnd"},
      {nullptr, "/home/u", 13, ""},  // 7 + 6 is not below 13
      {nullptr, nullptr, 200, ""},
      {"/var/seed", "/home/u", 200, "/var/seed"},
      {"/var/seed", "/home/u", 11, "/var/seed"},
      {"/var/seed", "/home/u", 10, ""},  // too long for RANDFILE, and for HOME
      {"/var/seed", "/h", 10, "/h/.rnd"},
      {"", "/home/u", 200, "/home/u/.rnd"},
      {nullptr, "", 200, ""},
      {nullptr, "/home/u", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.randfile ? c.randfile : "(unset)") << " "
                                    << (c.home ? c.home : "(unset)") << " " << c.size);
    // Both variables are set or removed in every case, so the values of the host never reach the
    // call.
    ScopedVariable randfile("RANDFILE", c.randfile);
    ScopedVariable home("HOME", c.home);
    // Filled with a non-zero byte, so an expected "" proves that the terminator was written.
    std::vector<char> buffer(c.size, 'x');
    EXPECT_EQ(RAND_file_name(buffer.data(), c.size), buffer.data());
    EXPECT_STREQ(buffer.data(), c.expected);
  }
  char none[1];
  // With no room even for a terminator, or with no buffer, the answer is null and not an empty
  // name.
  EXPECT_EQ(RAND_file_name(none, 0), nullptr);
  EXPECT_EQ(RAND_file_name(nullptr, 10), nullptr);
}

}  // namespace
