// Contents of INTEGER, ENUMERATED and BIT STRING, the string record and ANY values.
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "crypto/asn1/asn1.h"
#include "crypto/bn/bn.h"
#include "crypto/objects/objects.h"
#include "support.h"

namespace {

using namespace asn1_testing;

// Checks the layer below tags and lengths: contents octets become string records and are written
// back, and records are set, compared and copied directly. Tables drive the INTEGER and BIT STRING
// conversions in both directions, with encoded_contents as the shared way back for integers; the
// other tests move between records, long values and big numbers, or exercise plain strings and
// ANY. Owning pointers free what the tests create, except where a record takes a block over or a
// test frees by hand.
struct BnDeleter {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnDeleter>;

// The first call, with no output, only measures. The second writes into a buffer of that size and
// must return the same number and move the cursor by it.
Bytes encoded_contents(const ASN1_INTEGER* value) {
  int size = i2c_ASN1_INTEGER(value, nullptr);
  Bytes out(static_cast<std::size_t>(size));
  unsigned char* p = out.data();
  EXPECT_EQ(i2c_ASN1_INTEGER(value, &p), size);
  EXPECT_EQ(p - out.data(), size);
  return out;
}

// The record holds sign and magnitude separately: the type carries the sign and the data the
// absolute value. The contents FF7F, which is -129, become the negative type with the magnitude
// 81.
struct IntegerCase {
  const char* contents;
  int type;
  const char* magnitude;
  const char* encoded;  // the contents written back
};

// Negative contents are turned into a magnitude by inverting and adding one: FE0001 gives 01FFFF.
// The way back adds a sign octet only where the top bit would mislead, so 80 as a positive number
// becomes 0080 while -128 stays 80. Empty contents read as zero and are written back as 00.
const IntegerCase kIntegerCases[] = {
    {"", ASN1_TAG_INTEGER, "", "00"},
    {"00", ASN1_TAG_INTEGER, "00", "00"},
    {"0000", ASN1_TAG_INTEGER, "00", "00"},
    {"7F", ASN1_TAG_INTEGER, "7F", "7F"},
    {"0080", ASN1_TAG_INTEGER, "80", "0080"},
    {"00FF", ASN1_TAG_INTEGER, "FF", "00FF"},
    {"0102030405060708090A", ASN1_TAG_INTEGER, "0102030405060708090A", "0102030405060708090A"},
    {"FF", ASN1_TAG_NEG_INTEGER, "01", "FF"},
    {"80", ASN1_TAG_NEG_INTEGER, "80", "80"},
    {"FF7F", ASN1_TAG_NEG_INTEGER, "81", "FF7F"},
    {"FF00", ASN1_TAG_NEG_INTEGER, "0100", "FF00"},
    {"FF80", ASN1_TAG_NEG_INTEGER, "80", "80"},
    {"8000", ASN1_TAG_NEG_INTEGER, "8000", "8000"},
    {"FF0000", ASN1_TAG_NEG_INTEGER, "010000", "FF0000"},
    {"FE0001", ASN1_TAG_NEG_INTEGER, "01FFFF", "FE0001"},
    // BER forms with more than one redundant sign octet: the magnitude and the contents
    // written back are minimal.
    {"FFFF7F", ASN1_TAG_NEG_INTEGER, "81", "FF7F"},
    {"FFFFFF80", ASN1_TAG_NEG_INTEGER, "80", "80"},
    {"000001", ASN1_TAG_INTEGER, "01", "01"},
    {"00000080", ASN1_TAG_INTEGER, "80", "0080"},
    {"000000", ASN1_TAG_INTEGER, "00", "00"},
};

TEST(Integer, ContentsToRecordAndBack) {
  for (const IntegerCase& c : kIntegerCases) {
    SCOPED_TRACE(c.contents);
    ExactCopy input(from_hex(c.contents));
    const unsigned char* p = input.data();
    StringPtr value(c2i_ASN1_INTEGER(nullptr, &p, input.size()));
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(p - input.data(), input.size());
    EXPECT_EQ(value->type, c.type);
    EXPECT_EQ(to_hex(value->data, static_cast<std::size_t>(value->length)), c.magnitude);
    EXPECT_EQ(to_hex(encoded_contents(value.get())), c.encoded);
  }
}

// The destination starts with the positive type, and decoding -129 into it must both keep the same
// record and change its type.
TEST(Integer, DecodingReusesTheDestination) {
  StringPtr value(ASN1_STRING_type_new(ASN1_TAG_INTEGER));
  ASN1_INTEGER* kept = value.get();
  Bytes contents = from_hex("FF7F");
  const unsigned char* p = contents.data();
  EXPECT_EQ(c2i_ASN1_INTEGER(&kept, &p, 2), value.get());
  EXPECT_EQ(ASN1_INTEGER_get(value.get()), -129);
}

TEST(Integer, LongValuesRoundTrip) {
  const long values[] = {
      0, 1, -1, 127, 128, -128, -129, 255, 256, -256, 0x7FFFFFFFL, -0x7FFFFFFFL - 1, LONG_MAX, LONG_MIN};
  const char* const contents[] = {"00",   "01",   "FF",   "7F",   "0080",     "80",
                                  "FF7F", "00FF", "0100", "FF00", "7FFFFFFF", "80000000"};
  // Only the first twelve values have expected contents. LONG_MAX and LONG_MIN depend on the width
  // of long, so for them just the round trip is checked.
  for (std::size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
    SCOPED_TRACE(values[i]);
    StringPtr value(ASN1_STRING_type_new(ASN1_TAG_INTEGER));
    ASSERT_EQ(ASN1_INTEGER_set(value.get(), values[i]), 1);
    EXPECT_EQ(value->type, values[i] < 0 ? ASN1_TAG_NEG_INTEGER : ASN1_TAG_INTEGER);
    EXPECT_EQ(ASN1_INTEGER_get(value.get()), values[i]);
    if (i < sizeof contents / sizeof contents[0]) {
      EXPECT_EQ(to_hex(encoded_contents(value.get())), contents[i]);
    }
    // The same record is reused, so setting it as ENUMERATED must replace the INTEGER type from
    // above.
    ASSERT_EQ(ASN1_ENUMERATED_set(value.get(), values[i]), 1);
    EXPECT_EQ(value->type, values[i] < 0 ? ASN1_TAG_NEG_ENUMERATED : ASN1_TAG_ENUMERATED);
    EXPECT_EQ(ASN1_ENUMERATED_get(value.get()), values[i]);
    // A type mismatch is reported as -1, which is also the answer for a stored -1, so a caller
    // cannot tell the two apart by the result alone.
    EXPECT_EQ(ASN1_INTEGER_get(value.get()), -1);  // the other type
  }
  // Wider than a long, on every host.
  Bytes wide = from_hex("010203040506070809");
  const unsigned char* p = wide.data();
  StringPtr value(c2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(wide.size())));
  EXPECT_EQ(ASN1_INTEGER_get(value.get()), -1);
}

TEST(Integer, BigNumberConversions) {
  // The last two are 2 to the power 100 and the negative of that plus one, both too wide for a
  // 64-bit type.
  const char* const decimals[] = {
      "0", "1", "-1", "255", "-256", "1267650600228229401496703205376", "-1267650600228229401496703205377"};
  for (const char* decimal : decimals) {
    SCOPED_TRACE(decimal);
    // BN_dec2bn allocates the number when it is given a null pointer; the owner takes it over
    // right after the check.
    BIGNUM* parsed = nullptr;
    ASSERT_GT(BN_dec2bn(&parsed, decimal), 0);
    BnPtr number(parsed);
    StringPtr integer(BN_to_ASN1_INTEGER(number.get(), nullptr));
    ASSERT_NE(integer, nullptr);
    EXPECT_EQ(integer->type, BN_is_negative(number.get()) ? ASN1_TAG_NEG_INTEGER : ASN1_TAG_INTEGER);
    BnPtr back(ASN1_INTEGER_to_BN(integer.get(), nullptr));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(BN_cmp(back.get(), number.get()), 0);
    StringPtr enumerated(BN_to_ASN1_ENUMERATED(number.get(), nullptr));
    ASSERT_NE(enumerated, nullptr);
    BnPtr back2(ASN1_ENUMERATED_to_BN(enumerated.get(), nullptr));
    EXPECT_EQ(BN_cmp(back2.get(), number.get()), 0);
    if (BN_is_zero(number.get())) {
      // Zero: one octet as an INTEGER, none as an ENUMERATED.
      EXPECT_EQ(integer->length, 1);
      EXPECT_EQ(enumerated->length, 0);
    }
  }
}

// A greater magnitude means a smaller number once the sign is negative, so -256 must come before
// -1 while 256 comes after 1. The list is in ascending order and each pair is compared both ways
// round.
TEST(Integer, ComparisonOrdersBySignThenMagnitude) {
  auto make = [](long v) {
    StringPtr s(ASN1_STRING_type_new(ASN1_TAG_INTEGER));
    EXPECT_EQ(ASN1_INTEGER_set(s.get(), v), 1);
    return s;
  };
  const long ordered[] = {-70000, -256, -1, 0, 1, 255, 256, 70000};
  for (long a : ordered) {
    for (long b : ordered) {
      // The temporary owners live until the end of the full expression, so both records are valid
      // during the call.
      int result = ASN1_INTEGER_cmp(make(a).get(), make(b).get());
      SCOPED_TRACE(std::to_string(a) + " vs " + std::to_string(b));
      // Only the sign of the result is relied on, not its size.
      EXPECT_EQ(result < 0, a < b);
      EXPECT_EQ(result == 0, a == b);
    }
  }
}

// The first contents octet counts the unused bits at the end. In flags, 0x08 says that the count
// was given explicitly and the low three bits hold it, so a count of 6 gives 0x0E.
struct BitCase {
  const char* contents;
  long flags;
  const char* octets;
  const char* encoded;
};

// Unused bits are cleared on the way in: 07FF keeps just the top bit and is stored as 80, so it is
// written back as 0780. For 0BFFFF the count 11 clears the last octet, and its low three bits are
// 3, giving flags 0x0B and 03FF00.
const BitCase kBitCases[] = {
    {"06C0", 0x0E, "C0", "06C0"},
    {"00", 0x08, "", "00"},
    {"07FF", 0x0F, "80", "0780"},
    {"00FF00", 0x08, "FF00", "00FF00"},
    {"0101FF", 0x09, "01FE", "0101FE"},
    // A count of 8 or more clears the last octet; its low three bits are kept.
    {"08FF", 0x08, "00", "0000"},
    {"0BFFFF", 0x0B, "FF00", "03FF00"},
};

TEST(BitString, ContentsToRecordAndBack) {
  for (const BitCase& c : kBitCases) {
    SCOPED_TRACE(c.contents);
    ExactCopy input(from_hex(c.contents));
    const unsigned char* p = input.data();
    StringPtr bits(c2i_ASN1_BIT_STRING(nullptr, &p, input.size()));
    ASSERT_NE(bits, nullptr);
    EXPECT_EQ(p - input.data(), input.size());
    EXPECT_EQ(bits->type, ASN1_TAG_BIT_STRING);
    EXPECT_EQ(bits->flags, c.flags);
    EXPECT_EQ(to_hex(bits->data, static_cast<std::size_t>(bits->length)), c.octets);
    Bytes out(static_cast<std::size_t>(i2c_ASN1_BIT_STRING(bits.get(), nullptr)));
    unsigned char* q = out.data();
    i2c_ASN1_BIT_STRING(bits.get(), &q);
    EXPECT_EQ(to_hex(out), c.encoded);
  }
  ERR_clear_queue();
  const unsigned char* p = nullptr;
  // Even an empty bit string needs its count octet, as in the 00 case, so contents of length zero
  // are an error.
  EXPECT_EQ(c2i_ASN1_BIT_STRING(nullptr, &p, 0), nullptr);
  std::vector<QueuedError> errors = drain_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].function, ASN1_F_C2I_ASN1_BIT_STRING);
  EXPECT_EQ(errors[0].reason, ASN1_R_STRING_TOO_SHORT);
}

TEST(BitString, SettingBitsRecomputesTheCount) {
  StringPtr bits(ASN1_STRING_type_new(ASN1_TAG_BIT_STRING));
  // Bit 0 is the top bit of the first octet, so bit 9 is 0x40 in the second and the data grows to
  // two octets. Without an explicit count, the encoder counts the zero bits at the end of the last
  // octet: 40 has six, giving 060040.
  ASSERT_EQ(ASN1_BIT_STRING_set_bit(bits.get(), 9, 1), 1);
  EXPECT_EQ(to_hex(bits->data, static_cast<std::size_t>(bits->length)), "0040");
  unsigned char out[8];
  unsigned char* q = out;
  EXPECT_EQ(i2c_ASN1_BIT_STRING(bits.get(), &q), 3);
  EXPECT_EQ(to_hex(out, 3), "060040");
  EXPECT_EQ(ASN1_BIT_STRING_get_bit(bits.get(), 9), 1);
  EXPECT_EQ(ASN1_BIT_STRING_get_bit(bits.get(), 8), 0);
  // Reading past the data gives 0 and is not an error.
  EXPECT_EQ(ASN1_BIT_STRING_get_bit(bits.get(), 1000), 0);
  // Clearing beyond the data changes nothing; clearing the last bit drops the octets.
  ASSERT_EQ(ASN1_BIT_STRING_set_bit(bits.get(), 100, 0), 1);
  EXPECT_EQ(bits->length, 2);
  ASSERT_EQ(ASN1_BIT_STRING_set_bit(bits.get(), 9, 0), 1);
  EXPECT_EQ(bits->length, 0);
  q = out;
  EXPECT_EQ(i2c_ASN1_BIT_STRING(bits.get(), &q), 1);
  EXPECT_EQ(out[0], 0);
  // A decoded string forgets its explicit count once a bit is set.
  Bytes contents = from_hex("0780");
  const unsigned char* p = contents.data();
  StringPtr decoded(c2i_ASN1_BIT_STRING(nullptr, &p, 2));
  ASSERT_EQ(ASN1_BIT_STRING_set_bit(decoded.get(), 2, 1), 1);
  EXPECT_EQ(decoded->flags & 0x0F, 0);
  q = out;
  EXPECT_EQ(i2c_ASN1_BIT_STRING(decoded.get(), &q), 2);
  // Bit 0 came from the decoded 80 and bit 2 adds 20, which makes A0 with five zero bits at the
  // end. Had the old count of 7 been kept, the new bit would have been counted as unused.
  EXPECT_EQ(to_hex(out, 2), "05A0");
  // A negative bit number is refused with 0.
  EXPECT_EQ(ASN1_BIT_STRING_set_bit(decoded.get(), -1, 1), 0);
}

TEST(String, SetCopiesAndTerminates) {
  StringPtr s(ASN1_STRING_new());
  EXPECT_EQ(s->type, ASN1_TAG_OCTET_STRING);
  // A length of -1 means that the text is measured up to its terminating zero. The record adds a
  // zero octet after the data that length does not count.
  ASSERT_EQ(ASN1_STRING_set(s.get(), "abc", -1), 1);
  EXPECT_EQ(s->length, 3);
  EXPECT_EQ(s->data[3], 0);
  ASSERT_EQ(ASN1_STRING_set(s.get(), "abcdefgh", 8), 1);
  EXPECT_EQ(text_of(s.get()), "abcdefgh");
  ASSERT_EQ(ASN1_STRING_set(s.get(), "x", 1), 1);
  EXPECT_EQ(text_of(s.get()), "x");
  // Without data there is nothing to measure, so -1 fails here, whereas an explicit length makes
  // room for that many octets, which the caller can fill in later.
  EXPECT_EQ(ASN1_STRING_set(s.get(), nullptr, -1), 0);
  ASSERT_EQ(ASN1_STRING_set(s.get(), nullptr, 4), 1);
  EXPECT_EQ(s->length, 4);

  StringPtr a = make_string(ASN1_TAG_IA5STRING, "same");
  // Set so that the copy can be seen to carry the flags as well as the text.
  a->flags = 0x10;
  StringPtr copy(ASN1_STRING_dup(a.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->data, a->data);
  EXPECT_EQ(copy->flags, 0x10);
  EXPECT_EQ(ASN1_STRING_cmp(a.get(), copy.get()), 0);
  StringPtr longer = make_string(ASN1_TAG_IA5STRING, "samey");
  EXPECT_LT(ASN1_STRING_cmp(a.get(), longer.get()), 0);
  StringPtr other_type = make_string(ASN1_TAG_UTF8STRING, "same");
  // Equal text is not enough; strings of different types compare as different.
  EXPECT_NE(ASN1_STRING_cmp(a.get(), other_type.get()), 0);
  StringPtr bigger = make_string(ASN1_TAG_IA5STRING, "samf");
  EXPECT_LT(ASN1_STRING_cmp(a.get(), bigger.get()), 0);

  // The record takes this block over without copying it, so it comes from the library's allocator
  // and is not freed by the test.
  void* block = KV_ALLOC(2);
  ASN1_STRING_set0(a.get(), block, 2);
  EXPECT_EQ(a->data, block);
  EXPECT_EQ(a->length, 2);
}

// Several tags share one bit, for example 0x1000 for 7, 11, 13, 15 and 29. Tags without a bit give
// 0, and so do numbers outside the table such as -1 and 258.
TEST(String, TagBits) {
  const struct {
    int tag;
    unsigned long bit;
  } cases[] = {{0, 0},        {1, 0},       {2, 0},       {3, 0x400},   {4, 0x200},   {5, 0},
               {6, 0},        {7, 0x1000},  {11, 0x1000}, {12, 0x2000}, {13, 0x1000}, {15, 0x1000},
               {16, 0x10000}, {17, 0},      {18, 0x1},    {19, 0x2},    {20, 0x4},    {21, 0x8},
               {22, 0x10},    {23, 0x4000}, {24, 0x8000}, {25, 0x20},   {26, 0x40},   {27, 0x80},
               {28, 0x100},   {29, 0x1000}, {30, 0x800},  {31, 0},      {-1, 0},      {258, 0}};
  for (const auto& c : cases) EXPECT_EQ(ASN1_tag2bit(c.tag), c.bit) << c.tag;
}

TEST(AnyValue, SetGetAndCopy) {
  ASN1_TYPE* any = ASN1_TYPE_new();
  ASSERT_NE(any, nullptr);
  EXPECT_EQ(any->type, -1);
  // An ANY with nothing set has type -1 inside but is reported as 0.
  EXPECT_EQ(ASN1_TYPE_get(any), 0);
  ASN1_TYPE_set(any, ASN1_TAG_NULL, nullptr);
  EXPECT_EQ(ASN1_TYPE_get(any), ASN1_TAG_NULL);
  // For a BOOLEAN only whether the pointer is null matters. Any non-null address means TRUE and is
  // stored as 0xFF, so the record's own address will do.
  ASN1_TYPE_set(any, ASN1_TAG_BOOLEAN, any);
  EXPECT_EQ(ASN1_TYPE_get(any), ASN1_TAG_BOOLEAN);
  EXPECT_EQ(any->value.boolean, 0xFF);
  StringPtr octets = make_string(ASN1_TAG_OCTET_STRING, "xy");
  // The set1 form copies the string, so octets stays with its owner, while ASN1_TYPE_set stores
  // the pointer it is given.
  ASSERT_EQ(ASN1_TYPE_set1(any, ASN1_TAG_OCTET_STRING, octets.get()), 1);
  EXPECT_NE(any->value.string, octets.get());
  EXPECT_EQ(text_of(any->value.string), "xy");
  const ASN1_OBJECT* cn = OBJ_nid2obj(NID_commonName);
  ASSERT_EQ(ASN1_TYPE_set1(any, ASN1_TAG_OBJECT, cn), 1);
  // A built-in object is shared, not copied.
  EXPECT_EQ(any->value.object, cn);
  EXPECT_EQ(ASN1_TYPE_get(any), ASN1_TAG_OBJECT);
  // A type that needs a pointer but has none is reported as 0, unlike NULL above, which is
  // complete without one.
  ASN1_TYPE_set(any, ASN1_TAG_OCTET_STRING, nullptr);
  EXPECT_EQ(ASN1_TYPE_get(any), 0);
  ASN1_TYPE_free(any);
  ASN1_TYPE_free(nullptr);
}

}  // namespace
