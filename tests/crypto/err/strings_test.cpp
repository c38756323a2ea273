/*
 * Checks how packed error codes become text, and how the string tables behind that are filled,
 * overridden, emptied and filled again. A code goes either through describe, which gives the whole
 * line, or through the library, function and reason lookups, which give one part or null when no
 * entry exists. The tables are shared by all the tests: the suite loads them once, and a test that
 * frees them loads them again before it ends.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/err/err.h"
#include "crypto/lhash/lhash.h"

namespace {

// size may claim less room than the buffer has, which is how cutting is tested, but must not
// exceed 256.
std::string describe(unsigned long code, std::size_t size = 256) {
  char buffer[256];
  ERR_describe(code, buffer, size);
  return buffer;
}

class Strings : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ERR_register_all_strings(); }
};

TEST_F(Strings, DescribesCodes) {
  // A part without an entry is printed as its number, as in lib(42). The hex is the packed code:
  // library 20 = 0x14, function 300 = 0x12C and reason 4000 = 0xFA0 make 1412CFA0. Reason 65 has a
  // generic text that any library without its own falls back to.
  const std::pair<unsigned long, const char*> cases[] = {
      {0x0F067064,
       "error:0F067064:common ostrel routines:CRYPTO_get_new_dynlockid:no dynlock create callback"},
      {ERR_MAKE_CODE(7, 101, 65), "error:07065041:memory buffer routines:BUF_MEM_new:malloc failure"},
      {ERR_MAKE_CODE(42, 0, 0), "error:2A000000:lib(42):func(0):reason(0)"},
      // Function 0 looks up the library's own entry.
      {ERR_MAKE_CODE(20, 0, 4000), "error:14000FA0:SSL routines:SSL routines:reason(4000)"},
      {ERR_MAKE_CODE(20, 300, 4000), "error:1412CFA0:SSL routines:func(300):reason(4000)"},
      {ERR_MAKE_CODE(36, 333, 65), "error:2414D041:random number generator:func(333):malloc failure"},
      {ERR_MAKE_CODE(2, 1, 2), "error:02001002:system library:fopen:No such file or directory"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(describe(code), text);
}

TEST_F(Strings, CutTextKeepsFourColons) {
  // 20 bytes hold 19 characters. A plain cut would end in "comm" with only two colons, so the last
  // two characters are overwritten with the missing ones.
  EXPECT_EQ(describe(0x0F067064, 20), "error:0F067064:co::");
  EXPECT_EQ(describe(0x0F067064, 5), "::::");
  std::string whole = describe(0x0F067064);
  // The last size, the full length plus one for the terminator, is the first at which nothing is
  // cut.
  for (std::size_t size = 5; size <= whole.size() + 1; ++size) {
    std::string cut = describe(0x0F067064, size);
    EXPECT_EQ(cut.size(), std::min(size - 1, whole.size()));
    EXPECT_EQ(std::count(cut.begin(), cut.end(), ':'), 4) << cut;
  }
  // Three characters cannot hold four colons, so the text is simply cut.
  EXPECT_EQ(describe(0x0F067064, 4), "err");  // too small to repair
  char one[1] = {'x'};
  ERR_describe(0x0F067064, one, 1);
  EXPECT_EQ(one[0], '\0');
}

TEST_F(Strings, StaticFormUsesTheGivenOrItsOwnBuffer) {
  char buffer[256];
  EXPECT_EQ(ERR_describe_static(0x0F067064, buffer), buffer);
  char* shared = ERR_describe_static(ERR_MAKE_CODE(7, 101, 65), nullptr);
  EXPECT_NE(shared, buffer);
  EXPECT_STREQ(shared, "error:07065041:memory buffer routines:BUF_MEM_new:malloc failure");
}

TEST_F(Strings, LibraryReasonsOverrideGenericOnes) {
  // The library field is 0 because the number is only known at run time and is passed to the
  // registration call separately. A zero entry ends each list.
  static ERR_STRING_ENTRY functions[] = {{ERR_MAKE_CODE(0, 100, 0), "TEST_FUNC"}, {0, nullptr}};
  static ERR_STRING_ENTRY reasons[] = {
      {ERR_MAKE_CODE(0, 0, 65), "own malloc text"}, {ERR_MAKE_CODE(0, 0, 101), "own reason"}, {0, nullptr}};
  int library = ERR_new_library_number();
  EXPECT_GE(library, 128);
  // Numbers are handed out in sequence, and this check itself uses one up.
  EXPECT_EQ(ERR_new_library_number(), library + 1);
  ERR_register_strings(library, functions);
  ERR_register_strings(library, reasons);
  // The entry was registered with function 0 but is found under function 100, so the function
  // plays no part in a reason lookup.
  EXPECT_STREQ(ERR_reason_text(ERR_MAKE_CODE(library, 100, 65)), "own malloc text");
  EXPECT_STREQ(ERR_reason_text(ERR_MAKE_CODE(11, 100, 65)), "malloc failure");
  EXPECT_STREQ(ERR_function_text(ERR_MAKE_CODE(library, 100, 3)), "TEST_FUNC");
  EXPECT_EQ(ERR_library_text(ERR_MAKE_CODE(library, 0, 0)), nullptr);

  ERR_unregister_strings(library, reasons);
  // Removing the library's own text uncovers the generic one for 65; 101 has no generic text and
  // becomes null.
  EXPECT_STREQ(ERR_reason_text(ERR_MAKE_CODE(library, 100, 65)), "malloc failure");
  EXPECT_EQ(ERR_reason_text(ERR_MAKE_CODE(library, 100, 101)), nullptr);
}

TEST_F(Strings, RegisteringTwiceAddsNothing) {
  HASH_TABLE* table = ERR_get_table_ops()->get_string_table(0);
  ASSERT_NE(table, nullptr);
  // Duplicates would not change any looked-up text, so the number of items is compared instead.
  unsigned long items = HASH_TABLE_num_items(table);
  ERR_register_all_strings();
  ERR_register_core_strings();
  EXPECT_EQ(HASH_TABLE_num_items(table), items);
}

TEST_F(Strings, SystemReasonsComeFromTheRuntime) {
  const char* text = ERR_reason_text(ERR_MAKE_CODE(ERR_LIB_SYS, 0, 2));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, std::strerror(2));
  for (int i = 1; i <= 127; ++i) {
    const char* t = ERR_reason_text(ERR_MAKE_CODE(ERR_LIB_SYS, 0, i));
    ASSERT_NE(t, nullptr) << i;
    // 31 characters and the terminator fill 32 bytes, which is the limit held for each system
    // text.
    EXPECT_LE(std::strlen(t), 31u) << i;
  }
  EXPECT_STREQ(ERR_function_text(ERR_MAKE_CODE(ERR_LIB_SYS, SYS_F_WSASTARTUP, 0)), "WSAstartup");
}

TEST_F(Strings, TablesComeBackAfterBeingFreed) {
  ERR_free_strings();
  // Generic reasons go too, so there is nothing left to fall back to.
  EXPECT_EQ(ERR_reason_text(ERR_MAKE_CODE(7, 0, 65)), nullptr);
  ERR_register_all_strings();
  EXPECT_STREQ(ERR_reason_text(ERR_MAKE_CODE(7, 0, 65)), "malloc failure");
}

TEST_F(Strings, OneLibraryCanBeLoadedAlone) {
  ERR_free_strings();
  // Loading one library also brings in the library names: EVP is named below although its
  // functions are still unknown.
  ERR_register_library_strings(ERR_LIB_BN);
  EXPECT_STREQ(ERR_function_text(ERR_MAKE_CODE(ERR_LIB_BN, BN_F_BN_NEW, 0)), "BN_new");
  EXPECT_STREQ(ERR_reason_text(ERR_MAKE_CODE(ERR_LIB_BN, 0, BN_R_DIV_BY_ZERO)), "div by zero");
  EXPECT_STREQ(ERR_library_text(ERR_MAKE_CODE(ERR_LIB_EVP, 0, 0)), "digital envelope routines");
  EXPECT_EQ(ERR_function_text(ERR_MAKE_CODE(ERR_LIB_EVP, EVP_F_EVP_DIGESTINIT_EX, 0)), nullptr);
  ERR_register_all_strings();
  EXPECT_STREQ(ERR_function_text(ERR_MAKE_CODE(ERR_LIB_EVP, EVP_F_EVP_DIGESTINIT_EX, 0)),
               "EVP_DigestInit_ex");
}

TEST_F(Strings, TableRecordCanBeInstalledOnlyBeforeUse) {
  // Fetching the record already counts as use, so even an identical copy is refused with 0.
  ERR_TABLE_OPS copy = *ERR_get_table_ops();
  EXPECT_EQ(ERR_set_table_ops(&copy), 0);
}

}  // namespace
