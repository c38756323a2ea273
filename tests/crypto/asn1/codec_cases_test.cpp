// The one runner of tests/data/asn1/codec_cases.txt: good and hostile encodings decoded by
// the template codec, each from a block of exactly its size.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support.h"
#include "test_items.h"

namespace {

using namespace asn1_testing;

// Reads a table of encodings, one per line, and checks that each decodes as expected or fails with
// the expected reason. load_cases turns lines into CodecCase records; the first two tests walk
// them, one through decode, encode, decode over the same value and duplicate, the other through
// the shortened forms of the good inputs. The last test decodes bad octets over a live value. The
// error queue is shared state, so it is cleared before each decode whose errors are checked.
struct CodecCase {
  std::string where;
  const ASN1_ITEM* item = nullptr;
  Bytes input;
  bool ok = false;
  Bytes der;       // the expected encoding of the decoded value
  long used = -1;  // octets the decode takes
  std::string reason;
};

std::string cases_path() {
  const char* root = std::getenv("KESTRAV_TEST_DATA");
  return std::string(root != nullptr ? root : "tests/data") + "/asn1/codec_cases.txt";
}

std::vector<CodecCase> load_cases() {
  std::vector<CodecCase> cases;
  std::ifstream in(cases_path());
  EXPECT_TRUE(in) << "cannot open " << cases_path();
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name;
    std::string hex;
    words >> name >> hex;
    CodecCase c;
    c.where = "codec_cases.txt:" + std::to_string(number);
    c.item = test_item_by_name(name.c_str());
    EXPECT_NE(c.item, nullptr) << c.where << ": unknown item " << name;
    if (c.item == nullptr) continue;
    if (hex != "-") c.input = from_hex(hex);
    // The remainder is taken whole because a reason may contain spaces; only the leading ones are
    // dropped.
    std::string rest;
    std::getline(words, rest);
    rest.erase(0, rest.find_first_not_of(' '));
    if (rest == "ok" || rest.rfind("ok ", 0) == 0) {
      c.ok = true;
      c.der = c.input;
      c.used = static_cast<long>(c.input.size());
      if (rest.rfind("ok der=", 0) == 0) c.der = from_hex(rest.substr(7));
      // With input 020105FFFF, "ok used=3" sets used to 3 and cuts der to 020105, so the trailing
      // octets must stay unread.
      if (rest.rfind("ok used=", 0) == 0) {
        c.used = std::stol(rest.substr(8));
        c.der.resize(static_cast<std::size_t>(c.used));
      }
    } else {
      c.reason = rest;
    }
    cases.push_back(c);
  }
  EXPECT_FALSE(cases.empty());
  return cases;
}

// The reason text of the oldest error on the queue, which is the first one raised.
std::string first_reason() {
  // Peeking leaves the queue intact, so a failed expectation can still drain and describe it.
  unsigned long code = ERR_peek_oldest_error();
  if (code == 0) return "<no error>";
  const char* text = ERR_reason_text(code);
  return text != nullptr ? text : "<reason " + std::to_string(ERR_GET_REASON(code)) + ">";
}

class CodecCases : public ::testing::Test {
 protected:
  // Reasons are compared as text, so the strings must be registered before the first case runs.
  static void SetUpTestSuite() { ERR_register_all_strings(); }
};

TEST_F(CodecCases, EachCaseDecodesOrFailsWithItsReason) {
  for (const CodecCase& c : load_cases()) {
    SCOPED_TRACE(c.where);
    ERR_clear_queue();
    ExactCopy input(c.input);
    const unsigned char* p = input.data();
    Value value(c.item, ASN1_item_d2i(nullptr, &p, input.size(), c.item));
    if (!c.ok) {
      EXPECT_EQ(value.get(), nullptr);
      // A failed decode must leave the caller's cursor where it stood.
      EXPECT_EQ(p, input.data());
      EXPECT_EQ(first_reason(), c.reason) << describe(drain_errors());
      continue;
    }
    ASSERT_NE(value.get(), nullptr) << describe(drain_errors());
    EXPECT_EQ(ERR_peek_oldest_error(), 0u) << describe(drain_errors());
    EXPECT_EQ(p - input.data(), c.used);
    Bytes der = encode(value.get(), c.item);
    EXPECT_EQ(to_hex(der), to_hex(c.der));
    // The measuring pass gives the length the writing pass writes.
    EXPECT_EQ(ASN1_item_i2d(value.get(), nullptr, c.item), static_cast<int>(der.size()));

    // Decoding again into the value fills it with the same.
    ExactCopy canonical(c.der);
    const unsigned char* q = canonical.data();
    ASN1_VALUE* kept = value.get();
    // A local pointer is passed, so the owner in value keeps its own; both must still name the
    // same object afterwards.
    ASSERT_EQ(ASN1_item_d2i(&kept, &q, canonical.size(), c.item), value.get());
    EXPECT_EQ(to_hex(encode(value.get(), c.item)), to_hex(c.der));
    Value copy(c.item, ASN1_item_dup(c.item, value.get()));
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_EQ(to_hex(encode(copy.get(), c.item)), to_hex(c.der));
  }
}

TEST_F(CodecCases, EveryStrictPrefixOfAGoodInputFailsCleanly) {
  for (const CodecCase& c : load_cases()) {
    if (!c.ok) continue;
    SCOPED_TRACE(c.where);
    // Starts at the empty input and stops one short of used, so octets behind the element play no
    // part.
    for (long n = 0; n < c.used; ++n) {
      ERR_clear_queue();
      ExactCopy prefix(Bytes(c.input.begin(), c.input.begin() + n));
      const unsigned char* p = prefix.data();
      ASN1_VALUE* value = ASN1_item_d2i(nullptr, &p, prefix.size(), c.item);
      EXPECT_EQ(value, nullptr) << "prefix of " << n << " octets";
      ASN1_item_free(value, c.item);
      EXPECT_NE(ERR_peek_oldest_error(), 0u) << "prefix of " << n << " octets";
    }
  }
  ERR_clear_queue();
}

// The value is held by a raw pointer because the failing decode is to free it and null the
// pointer; an owner would free it a second time.
TEST_F(CodecCases, AFailedDecodeFreesTheValueItWasGiven) {
  Bytes good = from_hex("300D0201010201053100300306012A");
  const unsigned char* p = good.data();
  ASN1_VALUE* value = ASN1_item_d2i(nullptr, &p, static_cast<long>(good.size()), &TEST_RECORD_ITEM);
  ASSERT_NE(value, nullptr);
  // The header announces 13 octets but 12 follow, and an OCTET STRING stands where the serial
  // INTEGER belongs.
  ExactCopy bad(from_hex("300D040101020105310030030601"));
  p = bad.data();
  EXPECT_EQ(ASN1_item_d2i(&value, &p, bad.size(), &TEST_RECORD_ITEM), nullptr);
  EXPECT_EQ(value, nullptr);
  ERR_clear_queue();
}

}  // namespace
