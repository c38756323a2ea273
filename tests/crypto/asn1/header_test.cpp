// Identifier and length octets, read from blocks of exactly the input's size.
#include <gtest/gtest.h>

#include <climits>

#include "crypto/asn1/asn1.h"
#include "support.h"

namespace {

using namespace asn1_testing;

// A row with tag -1 is a malformed header: tag, class and length are then not compared, while the
// result, the cursor and the error still are. A length beyond the input keeps the bits and fields
// already read and moves the cursor.
struct HeaderCase {
  const char* hex;
  int result;  // the result bits; ASN1_HEADER_ERROR alone for a malformed header
  int tag;
  int xclass;
  long length;
  int header_size;  // octets the cursor moves
  int reason;       // of the one error on the queue, 0 for none
};

constexpr int kBad = ASN1_HEADER_ERROR;
constexpr int kC = ASN1_HEADER_CONSTRUCTED;
constexpr int kInf = ASN1_HEADER_INDEFINITE;

// Worked row: in DF81000100 the first octet gives class 0xC0 and a tag in further octets, 81 00
// gives 1 * 128 + 0 = 128, and 01 is the length, so the header takes four octets.
const HeaderCase kHeaderCases[] = {
    // Well-formed.
    {"020105", 0, 2, 0, 1, 2, 0},
    {"0400", 0, 4, 0, 0, 2, 0},
    {"3003020100", kC, 16, 0, 3, 2, 0},
    {"A303020101", kC, 3, 0x80, 3, 2, 0},
    {"5F1F00", 0, 31, 0x40, 0, 3, 0},
    {"1F2A00", 0, 42, 0, 0, 3, 0},
    {"DF81000100", 0, 128, 0xC0, 1, 4, 0},
    {"1FFFFFFF7F00", 0, 0xFFFFFFF, 0, 0, 6, 0},
    // Long forms, minimal or not, are accepted as long as they fit in four octets.
    {"0281818181", kBad, 2, 0, 0x81, 3, ASN1_R_TOO_LONG},
    {"02810105", 0, 2, 0, 1, 3, 0},
    {"048400000001AA", 0, 4, 0, 1, 6, 0},
    // Indefinite lengths: constructed only.
    {"30800000", kC | kInf, 16, 0, 0, 2, 0},
    {"2480", kC | kInf, 4, 0, 0, 2, 0},
    // Contents announced beyond the input: reported, with the header still read.
    {"0405010203", kBad, 4, 0, 5, 2, ASN1_R_TOO_LONG},
    {"3082FFFF00", kBad | kC, 16, 0, 0xFFFF, 4, ASN1_R_TOO_LONG},
    // Malformed headers: the cursor stays.
    {"", kBad, -1, -1, -1, 0, ASN1_R_HEADER_TOO_LONG},
    {"02", kBad, -1, -1, -1, 0, ASN1_R_HEADER_TOO_LONG},
    {"1F", kBad, -1, -1, -1, 0, ASN1_R_HEADER_TOO_LONG},
    {"1F81", kBad, -1, -1, -1, 0, ASN1_R_HEADER_TOO_LONG},
    {"1F2A", kBad, -1, -1, -1, 0, ASN1_R_HEADER_TOO_LONG},
    {"1F8880808000", kBad, -1, -1, -1, 0, ASN1_R_HEADER_TOO_LONG},
    {"048100", kBad, -1, -1, -1, 0, ASN1_R_HEADER_TOO_LONG},
    {"0482", kBad, -1, -1, -1, 0, ASN1_R_HEADER_TOO_LONG},
    {"04820001", kBad, -1, -1, -1, 0, ASN1_R_HEADER_TOO_LONG},
    {"0485000000000100", kBad, -1, -1, -1, 0, ASN1_R_HEADER_TOO_LONG},
    {"048480000000AA", kBad, -1, -1, -1, 0, ASN1_R_HEADER_TOO_LONG},
    {"04800000", kBad, -1, -1, -1, 0, ASN1_R_HEADER_TOO_LONG},
    {"0280", kBad, -1, -1, -1, 0, ASN1_R_HEADER_TOO_LONG},
};

TEST(Header, ReadsEveryCaseWithinItsInput) {
  for (const HeaderCase& c : kHeaderCases) {
    SCOPED_TRACE(c.hex);
    ERR_clear_queue();
    ExactCopy input(from_hex(c.hex));
    const unsigned char* p = input.data();
    long length = -1;
    int tag = -1;
    int xclass = -1;
    int result = ASN1_get_object(&p, &length, &tag, &xclass, input.size());
    std::vector<QueuedError> errors = drain_errors();
    int reason = c.reason;
    EXPECT_EQ(result, c.result);
    // The three outputs are compared for rows that got a readable header, which includes those
    // refused for announcing too many contents.
    if (c.tag >= 0) {
      EXPECT_EQ(tag, c.tag);
      EXPECT_EQ(xclass, c.xclass);
      EXPECT_EQ(length, c.length);
    }
    // Checked on failures too: 0 for a malformed header, past the header for contents that are too
    // long.
    EXPECT_EQ(p - input.data(), c.header_size);
    if (reason == 0) {
      EXPECT_TRUE(errors.empty()) << describe(errors);
    } else {
      // The size must be asserted before errors[0] is read; a failure here ends the test and skips
      // the remaining rows.
      ASSERT_EQ(errors.size(), 1u) << describe(errors);
      EXPECT_EQ(errors[0].library, ERR_LIB_ASN1);
      EXPECT_EQ(errors[0].function, ASN1_F_ASN1_GET_OBJECT);
      EXPECT_EQ(errors[0].reason, reason);
    }
  }
}

// Same octets, two bounds: with 3 the header fills the bound and is refused like the row 048100,
// with 4 the one content octet fits.
TEST(Header, AMaximumShorterThanTheInputBoundsTheRead) {
  ExactCopy input(from_hex("02810105"));
  const unsigned char* p = input.data();
  long length = 0;
  int tag = 0;
  int xclass = 0;
  // The length octet would end exactly at the bound.
  EXPECT_EQ(ASN1_get_object(&p, &length, &tag, &xclass, 3), kBad);
  // The second call depends on this: it reads from the same cursor.
  EXPECT_EQ(p, input.data());
  ERR_clear_queue();
  EXPECT_EQ(ASN1_get_object(&p, &length, &tag, &xclass, 4), 0);
  EXPECT_EQ(length, 1);
}

// A constructed value of 2 asks for the indefinite form: the constructed bit is set and the length
// octet is 80.
struct PutCase {
  int constructed;
  int length;
  int tag;
  int xclass;
  const char* header;
};

// Tags from 31 up go out in base 128, high group first: 201 = 1 * 128 + 73 becomes 81 49 after 5F.
// Lengths from 128 up take a count octet first, so 200 is 81 C8.
const PutCase kPutCases[] = {
    {0, 5, 4, 0x00, "0405"},
    {0, 127, 4, 0x00, "047F"},
    {0, 128, 4, 0x00, "048180"},
    {1, 200, 16, 0x00, "3081C8"},
    {0, 0x10000, 4, 0x00, "0483010000"},
    {0, 0x7FFFFFFF, 4, 0x00, "04847FFFFFFF"},
    {2, 0, 16, 0x00, "3080"},
    {1, 0, 30, 0x80, "BE00"},
    {0, 0, 31, 0x80, "9F1F00"},
    {0, 3, 201, 0x40, "5F814903"},
    {1, 1, 0xFFFFFF, 0xC0, "FF87FFFF7F01"},
};

TEST(Header, WritesTheShortestFormsAndReadsThemBack) {
  for (const PutCase& c : kPutCases) {
    SCOPED_TRACE(c.header);
    // Only the header is written, never contents, so 16 octets suffice even for the length
    // 0x7FFFFFFF; the longest header here has six.
    unsigned char buffer[16] = {};
    unsigned char* p = buffer;
    ASN1_put_object(&p, c.constructed, c.length, c.tag, c.xclass);
    EXPECT_EQ(to_hex(buffer, static_cast<std::size_t>(p - buffer)), c.header);
    int header_size = static_cast<int>(p - buffer);
    // Summed in long long because 6 + 0x7FFFFFFF does not fit an int. The indefinite form adds two
    // octets for its end-of-contents mark.
    long long expected_size = static_cast<long long>(header_size) + c.length + (c.constructed == 2 ? 2 : 0);
    int size = ASN1_object_size(c.constructed, c.length, c.tag);
    if (expected_size > INT_MAX) {
      EXPECT_EQ(size, -1);
    } else {
      EXPECT_EQ(size, expected_size);
    }
  }
  // Such a length needs a six-octet header: identifier, count octet and four length octets.
  // INT_MAX - 6 therefore just fits, and one more gives -1.
  EXPECT_EQ(ASN1_object_size(0, INT_MAX - 6, 4), INT_MAX);
  EXPECT_EQ(ASN1_object_size(0, INT_MAX - 5, 4), -1);
  EXPECT_EQ(ASN1_object_size(0, -1, 4), -1);
  // Filled with ones so that the zeros found afterwards must have been written by the call.
  unsigned char eoc[2] = {1, 1};
  unsigned char* p = eoc;
  EXPECT_EQ(ASN1_put_eoc(&p), 2);
  EXPECT_EQ(eoc[0], 0);
  EXPECT_EQ(eoc[1], 0);
}

}  // namespace
