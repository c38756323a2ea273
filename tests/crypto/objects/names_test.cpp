/*
 * Drives the process-wide registry that maps a name and a kind to a pointer, including aliases,
 * per-kind functions, walks, clearing and allocation failure. The allocator hooks and one new kind
 * are set up by static initializers, before any test runs. Tests then register names, look them up
 * by pointer identity, and watch releases through a free function that appends to a shared list.
 * The registry hands back the very pointers it was given, so names and objects in a test have to
 * outlive their entries. The fixture clears the list before each test and the registry after it.
 */
#include "crypto/objects/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/lhash/lhash.h"
#include "support/errors.h"
#include "support/failing_alloc.h"

namespace {

using testing_support::fail_after;
using testing_support::install_failing_allocator;
using testing_support::stop_failing;

// The hooks go in before the first library allocation, the only time they are accepted.
const bool g_hooks_installed = install_failing_allocator();

// Made before any test runs, so it is the first kind this process hands out.
const int g_first_kind = OBJ_NAME_new_index(nullptr, nullptr, nullptr);

const int kDigest = OBJ_NAME_KIND_DIGEST;
const int kCipher = OBJ_NAME_KIND_CIPHER;
const int kAlias = OBJ_NAME_ALIAS_BIT;

// What a kind's free function was called with.
struct Freed {
  // The name is compared by address, not by text, because the defaulted equality compares the
  // pointers. A match therefore proves which of two equally spelled names was released.
  const char* name;
  int kind;
  const void* data;
  bool operator==(const Freed&) const = default;
};
std::vector<Freed> g_freed;
void record_free(const char* name, int kind, const void* data) { g_freed.push_back({name, kind, data}); }

// Names that case_blind_compare calls equal must hash alike, or a lookup would search the wrong
// bucket. Lowering first gives Alpha and ALPHA one hash. The cast to unsigned char is needed
// because tolower is undefined for negative char values.
unsigned long case_blind_hash(const char* name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return HASH_TABLE_strhash(lower.c_str());
}
// Stops at the first differing letter or at the end of a. If b is shorter, its terminator differs
// from the letter in a, so the loop never runs past b. Equal names end on two terminators and give
// 0.
int case_blind_compare(const char* a, const char* b) {
  for (; *a != '\0' &&
         std::tolower(static_cast<unsigned char>(*a)) == std::tolower(static_cast<unsigned char>(*b));
       ++a, ++b) {
  }
  return std::tolower(static_cast<unsigned char>(*a)) - std::tolower(static_cast<unsigned char>(*b));
}

using testing_support::sole_error;

// The callback captures nothing, so it converts to a plain function pointer and reaches the result
// vector through the argument. Names are copied into strings in the order they are visited.
std::vector<std::string> names_of_kind(int kind, bool sorted) {
  std::vector<std::string> out;
  auto collect = [](const OBJ_NAME* entry, void* argument) {
    static_cast<std::vector<std::string>*>(argument)->push_back(entry->name);
  };
  if (sorted) {
    OBJ_NAME_for_each_sorted(kind, collect, &out);
  } else {
    OBJ_NAME_for_each(kind, collect, &out);
  }
  return out;
}

// Every test starts from an empty registry with no kind functions.
class Names : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(g_hooks_installed);
    ERR_clear_queue();
    g_freed.clear();
  }
  // Allocation failures are switched off first, since a failed ASSERT can leave a test while they
  // are still on. Kind -1 then drops the entries of all kinds together with the kinds' functions.
  void TearDown() override {
    stop_failing();
    OBJ_NAME_clear(-1);
  }
};

const int kSha1Object = 0;
const int kShaCipher = 0;

TEST_F(Names, AliasLeadsToItsTargetUnlessTheAliasItselfIsAsked) {
  ASSERT_EQ(OBJ_NAME_register("SHA1", kDigest, &kSha1Object), 1);
  const char* target = "SHA1";
  ASSERT_EQ(OBJ_NAME_register("ssl3-sha1", kDigest | kAlias, target), 1);

  EXPECT_EQ(OBJ_NAME_lookup("ssl3-sha1", kDigest), &kSha1Object);
  EXPECT_EQ(OBJ_NAME_lookup("ssl3-sha1", kDigest | kAlias), target);
  EXPECT_EQ(OBJ_NAME_lookup("SHA1", kDigest | kAlias), &kSha1Object);
  EXPECT_EQ(OBJ_NAME_lookup("ssl3-sha1", kCipher), nullptr);
  EXPECT_EQ(OBJ_NAME_lookup("sha1", kDigest), nullptr);
  EXPECT_EQ(OBJ_NAME_lookup(nullptr, kDigest), nullptr);
  EXPECT_EQ(ERR_get_error(), 0u);
}

TEST_F(Names, AliasChainsEndAfterTenSteps) {
  struct Case {
    int aliases;
    bool resolves;
  };
  for (Case c : {Case{1, true}, Case{9, true}, Case{10, true}, Case{11, false}, Case{30, false}}) {
    SCOPED_TRACE(c.aliases);
    OBJ_NAME_clear(kDigest);
    // a0 -> a1 -> ... -> a(n-1) -> target
    std::vector<std::string> names;
    // All names are built before the first registration, because growing the vector could move the
    // strings and leave the registry with stale pointers.
    for (int i = 0; i < c.aliases; ++i) names.push_back("a" + std::to_string(i));
    ASSERT_EQ(OBJ_NAME_register("target", kDigest, &kSha1Object), 1);
    for (int i = 0; i < c.aliases; ++i) {
      // With 10 aliases, a9 points at target and the lookup of a0 takes ten steps to reach it. An
      // eleventh alias puts target one step too far and the lookup gives null.
      const char* next = i + 1 < c.aliases ? names[i + 1].c_str() : "target";
      ASSERT_EQ(OBJ_NAME_register(names[i].c_str(), kDigest | kAlias, next), 1);
    }
    EXPECT_EQ(OBJ_NAME_lookup(names[0].c_str(), kDigest), c.resolves ? &kSha1Object : nullptr);
    OBJ_NAME_clear(kDigest);
  }

  // Loops, an alias to a missing name and an alias without a target end without a value.
  ASSERT_EQ(OBJ_NAME_register("self", kDigest | kAlias, "self"), 1);
  ASSERT_EQ(OBJ_NAME_register("ping", kDigest | kAlias, "pong"), 1);
  ASSERT_EQ(OBJ_NAME_register("pong", kDigest | kAlias, "ping"), 1);
  ASSERT_EQ(OBJ_NAME_register("dangling", kDigest | kAlias, "nowhere"), 1);
  ASSERT_EQ(OBJ_NAME_register("empty", kDigest | kAlias, nullptr), 1);
  for (const char* name : {"self", "ping", "dangling", "empty"}) {
    EXPECT_EQ(OBJ_NAME_lookup(name, kDigest), nullptr) << name;
  }
}

TEST_F(Names, KindsKeepSeparateEntriesOfOneName) {
  ASSERT_EQ(OBJ_NAME_register("SHA", kDigest, &kSha1Object), 1);
  ASSERT_EQ(OBJ_NAME_register("SHA", kCipher, &kShaCipher), 1);
  EXPECT_EQ(OBJ_NAME_lookup("SHA", kDigest), &kSha1Object);
  EXPECT_EQ(OBJ_NAME_lookup("SHA", kCipher), &kShaCipher);

  // Unregistering ignores the alias bit, so this removes the ordinary cipher entry and the next
  // call finds nothing left to remove.
  EXPECT_EQ(OBJ_NAME_unregister("SHA", kCipher | kAlias), 1);
  EXPECT_EQ(OBJ_NAME_unregister("SHA", kCipher), 0);
  EXPECT_EQ(OBJ_NAME_lookup("SHA", kCipher), nullptr);
  EXPECT_EQ(OBJ_NAME_lookup("SHA", kDigest), &kSha1Object);
  EXPECT_EQ(OBJ_NAME_unregister(nullptr, kDigest), 0);
}

TEST_F(Names, EqualEntryIsReplacedAndReleasedWithItsKindsFreeFunction) {
  int kind = OBJ_NAME_new_index(nullptr, nullptr, record_free);
  ASSERT_GT(kind, 0);
  int first = 0;
  int second = 0;
  const char* first_name = "algo";
  std::string second_name = "algo";  // equal text, another pointer
  ASSERT_EQ(OBJ_NAME_register(first_name, kind, &first), 1);
  ASSERT_EQ(OBJ_NAME_register(second_name.c_str(), kind, &second), 1);
  EXPECT_EQ(g_freed, (std::vector<Freed>{{first_name, kind, &first}}));
  EXPECT_EQ(OBJ_NAME_lookup("algo", kind), &second);

  // The free function can tell an alias, whose data is a name and not an object.
  const char* nick = "nick";
  const char* target = "algo";
  ASSERT_EQ(OBJ_NAME_register(nick, kind | kAlias, target), 1);
  g_freed.clear();
  // The call names the kind without the alias bit, yet the entry is found, and its free function
  // receives the bit that was set at registration.
  EXPECT_EQ(OBJ_NAME_unregister("nick", kind), 1);
  EXPECT_EQ(OBJ_NAME_unregister("algo", kind), 1);
  EXPECT_EQ(g_freed,
            (std::vector<Freed>{{nick, kind | kAlias, target}, {second_name.c_str(), kind, &second}}));

  // Kinds without a free function replace silently.
  ASSERT_EQ(OBJ_NAME_register("MD5", kDigest, &first), 1);
  ASSERT_EQ(OBJ_NAME_register("MD5", kDigest, &second), 1);
  EXPECT_EQ(OBJ_NAME_lookup("MD5", kDigest), &second);
  EXPECT_EQ(g_freed.size(), 2u);
}

TEST_F(Names, NewKindsCountUpFromFiveWithTheirOwnFunctions) {
  EXPECT_EQ(g_first_kind, 5);
  int a = OBJ_NAME_new_index(case_blind_hash, case_blind_compare, nullptr);
  int b = OBJ_NAME_new_index(nullptr, nullptr, nullptr);
  EXPECT_GT(a, g_first_kind);
  EXPECT_EQ(b, a + 1);

  ASSERT_EQ(OBJ_NAME_register("Alpha", a, &kSha1Object), 1);
  ASSERT_EQ(OBJ_NAME_register("Alpha", b, &kShaCipher), 1);
  ASSERT_EQ(OBJ_NAME_register("Alpha", kDigest, &kShaCipher), 1);
  EXPECT_EQ(OBJ_NAME_lookup("ALPHA", a), &kSha1Object);
  EXPECT_EQ(OBJ_NAME_lookup("ALPHA", b), nullptr);
  EXPECT_EQ(OBJ_NAME_lookup("ALPHA", kDigest), nullptr);
  // Under this kind's functions aLPHA equals Alpha, so the entry is replaced and the walk shows
  // the newer spelling only.
  ASSERT_EQ(OBJ_NAME_register("aLPHA", a, &kShaCipher), 1);
  EXPECT_EQ(names_of_kind(a, false), std::vector<std::string>{"aLPHA"});

  // Clearing everything forgets the kinds' functions as well.
  OBJ_NAME_clear(-1);
  // The number a stays usable after the clear, but it now compares exactly, so ALPHA no longer
  // finds Alpha.
  ASSERT_EQ(OBJ_NAME_register("Alpha", a, &kSha1Object), 1);
  EXPECT_EQ(OBJ_NAME_lookup("ALPHA", a), nullptr);
  EXPECT_EQ(OBJ_NAME_lookup("Alpha", a), &kSha1Object);
}

TEST_F(Names, WalksVisitOneKindWithItsAliases) {
  for (const char* name : {"sha1", "md5", "RIPEMD160", "md2"})
    ASSERT_EQ(OBJ_NAME_register(name, kDigest, name), 1);
  ASSERT_EQ(OBJ_NAME_register("ssl3-md5", kDigest | kAlias, "md5"), 1);
  ASSERT_EQ(OBJ_NAME_register("rc4", kCipher, "rc4"), 1);

  // Byte order puts capitals before small letters, so RIPEMD160 leads. The alias is listed under
  // its own name and the cipher is left out.
  const std::vector<std::string> sorted = {"RIPEMD160", "md2", "md5", "sha1", "ssl3-md5"};
  std::vector<std::string> walked = names_of_kind(kDigest, false);
  std::sort(walked.begin(), walked.end());
  EXPECT_EQ(walked, sorted);
  EXPECT_EQ(names_of_kind(kDigest, true), sorted);
  EXPECT_EQ(names_of_kind(kCipher, true), std::vector<std::string>{"rc4"});
  EXPECT_TRUE(names_of_kind(77, true).empty());

  // A sorted walk needs memory for the ordering. Without it no entry is visited, rather than some
  // or all in the wrong order.
  fail_after(0);
  EXPECT_TRUE(names_of_kind(kDigest, true).empty());
  stop_failing();

  OBJ_NAME_clear(-1);
  EXPECT_TRUE(names_of_kind(kDigest, false).empty());
  EXPECT_TRUE(names_of_kind(kDigest, true).empty());
}

TEST_F(Names, ClearingOneKindReleasesOnlyItsEntries) {
  int kind = OBJ_NAME_new_index(nullptr, nullptr, record_free);
  ASSERT_GT(kind, 0);
  // Enough entries that the table has grown well past its first buckets.
  constexpr int kEach = 300;
  // Both the name text and the address of each string are registered, so the vector must stay
  // unchanged until the entries are gone.
  std::vector<std::string> names;
  for (int i = 0; i < kEach; ++i) names.push_back("n" + std::to_string(i));
  for (const std::string& name : names) {
    ASSERT_EQ(OBJ_NAME_register(name.c_str(), kind, &name), 1);
    ASSERT_EQ(OBJ_NAME_register(name.c_str(), kDigest, &name), 1);
  }

  OBJ_NAME_clear(kind);
  ASSERT_EQ(g_freed.size(), static_cast<std::size_t>(kEach));
  std::set<const void*> freed_data;
  for (const Freed& f : g_freed) freed_data.insert(f.data);
  EXPECT_EQ(freed_data.size(), static_cast<std::size_t>(kEach));  // each entry exactly once
  for (const std::string& name : names) {
    EXPECT_EQ(OBJ_NAME_lookup(name.c_str(), kind), nullptr);
    EXPECT_EQ(OBJ_NAME_lookup(name.c_str(), kDigest), &name);
  }
  EXPECT_EQ(names_of_kind(kDigest, false).size(), static_cast<std::size_t>(kEach));

  // With shrinking back in force, the rest stay reachable while buckets merge.
  for (const std::string& name : names) EXPECT_EQ(OBJ_NAME_unregister(name.c_str(), kDigest), 1);
  EXPECT_TRUE(names_of_kind(kDigest, false).empty());
}

TEST_F(Names, FailedRegistrationLeavesNothingAndPushesNothing) {
  // 0: the entry; 1: the table's node for it.
  for (int allowed : {0, 1}) {
    SCOPED_TRACE(allowed);
    // Making the table beforehand keeps its own allocations out of the count, so allowance 0 fails
    // at the entry and 1 at the node.
    ASSERT_EQ(OBJ_NAME_prepare(), 1);
    fail_after(allowed);
    EXPECT_EQ(OBJ_NAME_register("x", kDigest, &kSha1Object), 0);
    stop_failing();
    EXPECT_EQ(OBJ_NAME_lookup("x", kDigest), nullptr);
    EXPECT_EQ(ERR_get_error(), 0u);
  }

  OBJ_NAME_clear(-1);
  fail_after(0);
  EXPECT_EQ(OBJ_NAME_prepare(), 0);
  EXPECT_EQ(OBJ_NAME_register("x", kDigest, &kSha1Object), 0);
  EXPECT_EQ(OBJ_NAME_lookup("x", kDigest), nullptr);
  stop_failing();
  EXPECT_EQ(ERR_get_error(), 0u);
  EXPECT_EQ(OBJ_NAME_register(nullptr, kDigest, &kSha1Object), 0);
}

TEST_F(Names, FailedNewKindPushesMallocFailure) {
  ASSERT_GT(OBJ_NAME_new_index(nullptr, nullptr, nullptr), 0);  // the list of kinds exists
  fail_after(0);
  EXPECT_EQ(OBJ_NAME_new_index(nullptr, nullptr, record_free), 0);
  stop_failing();
  EXPECT_EQ(sole_error(), ERR_MAKE_CODE(ERR_LIB_OBJ, OBJ_F_OBJ_NAME_NEW_INDEX, ERR_R_MALLOC_FAILURE));

  // The failed attempt leaves the list of kinds usable: the next kind is handed out and its free
  // function is called on unregistering.
  int kind = OBJ_NAME_new_index(nullptr, nullptr, record_free);
  ASSERT_GT(kind, 0);
  ASSERT_EQ(OBJ_NAME_register("y", kind, &kSha1Object), 1);
  EXPECT_EQ(OBJ_NAME_unregister("y", kind), 1);
  EXPECT_EQ(g_freed.size(), 1u);
}

}  // namespace
