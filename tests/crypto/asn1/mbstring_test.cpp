// Text of four character forms into the narrowest string type, UTF-8, and the string
// table by object number.
#include <gtest/gtest.h>

#include "crypto/asn1/asn1.h"
#include "crypto/objects/objects.h"
#include "support.h"

namespace {

using namespace asn1_testing;

// A positive result is the number of octets used. -1 means the input is empty or ends inside a
// character, -2 a first octet that cannot start one, -3 a bad continuation octet, -4 a form longer
// than the value needs. The value of a failing row is not compared.
struct Utf8Case {
  const char* hex;
  int result;
  unsigned long value;
};

// C1BF is refused with -4 because it carries 0x7F, which fits in one octet. FC848080808 has an odd
// digit at its end, which from_hex drops, so five octets of a six-octet form remain and the result
// is -1.
const Utf8Case kUtf8Cases[] = {
    {"41", 1, 0x41},
    {"7F", 1, 0x7F},
    {"C280", 2, 0x80},
    {"C3A9", 2, 0xE9},
    {"DFBF", 2, 0x7FF},
    {"E0A080", 3, 0x800},
    {"E282AC", 3, 0x20AC},
    {"EDA080", 3, 0xD800},  // surrogates are not refused
    {"EFBFBF", 3, 0xFFFF},
    {"F0909080", 4, 0x10400},
    {"F7BFBFBF", 4, 0x1FFFFF},
    {"F888808080", 5, 0x200000},
    {"FBBFBFBFBF", 5, 0x3FFFFFF},
    {"FC8480808080", 6, 0x4000000},
    {"FDBFBFBFBFBF", 6, 0x7FFFFFFF},
    {"", -1, 0},
    {"C3", -1, 0},
    {"E282", -1, 0},
    {"FC848080808", -1, 0},
    {"80", -2, 0},
    {"BF", -2, 0},
    {"FE", -2, 0},
    {"FF", -2, 0},
    {"C328", -3, 0},
    {"E228AC", -3, 0},
    {"C080", -4, 0},
    {"C1BF", -4, 0},
    {"E08080", -4, 0},
    {"F08080AF", -4, 0},
    {"FC8080808080", -4, 0},
};

TEST(Utf8, DecodesAndEncodesEachForm) {
  for (const Utf8Case& c : kUtf8Cases) {
    SCOPED_TRACE(c.hex);
    ExactCopy input(from_hex(c.hex));
    unsigned long value = 0;
    EXPECT_EQ(UTF8_getc(input.data(), static_cast<int>(input.size()), &value), c.result);
    // Failing rows have no value to encode, so the way back is tested for the others alone.
    if (c.result < 0) continue;
    EXPECT_EQ(value, c.value);
    // With a null output the encoder only reports how many octets it would write.
    EXPECT_EQ(UTF8_putc(nullptr, 0, c.value), c.result);
    unsigned char out[6];
    // One octet short must be refused, also when that leaves a size of 0: a non-null output with
    // no room is an error, unlike the null output above.
    EXPECT_EQ(UTF8_putc(out, c.result - 1, c.value), -1);
    ASSERT_EQ(UTF8_putc(out, 6, c.value), c.result);
    EXPECT_EQ(to_hex(out, static_cast<std::size_t>(c.result)), c.hex);
  }
  // The six-octet form carries 31 bits, so the first value with bit 31 set has no encoding.
  EXPECT_EQ(UTF8_putc(nullptr, 0, 0x80000000UL), -1);
}

// A minimum or maximum of 0 sets no limit. For a type of -1 the output is null and the first
// queued error must carry the reason.
struct CopyCase {
  const char* input;  // hex
  int form;
  unsigned long mask;
  long minimum;
  long maximum;
  int type;            // -1: fails
  const char* output;  // hex of the record's contents
  int reason;
};

// The mask names the permitted types and the first one that holds all characters wins. The
// character E9 becomes T61String when 0x2806 permits it, BMPString 00E9 under 0x2802, and
// UTF8String C3A9 under 0x2002. The value 0x10400 does not fit a BMPString, so 0x0906 leads to
// UniversalString and 0x0806 fails. A mask of 0 selects a default set, which gives PrintableString
// for abc.
const CopyCase kCopyCases[] = {
    {"616263", MB_FORM_ASCII, 0x2806, 0, 0, ASN1_TAG_PRINTABLESTRING, "616263", 0},
    {"613B62", MB_FORM_ASCII, 0x2806, 0, 0, ASN1_TAG_T61STRING, "613B62", 0},
    {"E9", MB_FORM_ASCII, 0x2002, 0, 0, ASN1_TAG_UTF8STRING, "C3A9", 0},
    {"E9", MB_FORM_ASCII, 0x2802, 0, 0, ASN1_TAG_BMPSTRING, "00E9", 0},
    {"616263", MB_FORM_ASCII, 0, 0, 0, ASN1_TAG_PRINTABLESTRING, "616263", 0},
    {"61407A", MB_FORM_ASCII, 0x2816, 0, 0, ASN1_TAG_IA5STRING, "61407A", 0},
    {"C3A9", MB_FORM_UTF8, 0x2806, 0, 0, ASN1_TAG_T61STRING, "E9", 0},
    {"E282AC", MB_FORM_UTF8, 0x2806, 0, 0, ASN1_TAG_BMPSTRING, "20AC", 0},
    {"F0909080", MB_FORM_UTF8, 0x2806, 0, 0, ASN1_TAG_UTF8STRING, "F0909080", 0},
    {"F0909080", MB_FORM_UTF8, 0x0906, 0, 0, ASN1_TAG_UNIVERSALSTRING, "00010400", 0},
    {"00410042", MB_FORM_BMP, 0x2806, 0, 0, ASN1_TAG_PRINTABLESTRING, "4142", 0},
    {"20AC", MB_FORM_BMP, 0x2000, 0, 0, ASN1_TAG_UTF8STRING, "E282AC", 0},
    {"00010400", MB_FORM_UNIVERSAL, 0x2000, 0, 0, ASN1_TAG_UTF8STRING, "F0909080", 0},
    {"00000041", MB_FORM_UNIVERSAL, 0x0100, 0, 0, ASN1_TAG_UNIVERSALSTRING, "00000041", 0},
    {"6162", MB_FORM_ASCII, 0x2806, 2, 2, ASN1_TAG_PRINTABLESTRING, "6162", 0},
    {"", MB_FORM_ASCII, 0x2806, 0, 0, ASN1_TAG_PRINTABLESTRING, "", 0},
    // Failures.
    {"C3", MB_FORM_UTF8, 0x2806, 0, 0, -1, nullptr, ASN1_R_INVALID_UTF8STRING},
    {"C080", MB_FORM_UTF8, 0x2806, 0, 0, -1, nullptr, ASN1_R_INVALID_UTF8STRING},
    {"004100", MB_FORM_BMP, 0x2806, 0, 0, -1, nullptr, ASN1_R_INVALID_BMPSTRING_LENGTH},
    {"000041", MB_FORM_UNIVERSAL, 0x2806, 0, 0, -1, nullptr, ASN1_R_INVALID_UNIVERSALSTRING_LENGTH},
    {"41", 0x1003, 0x2806, 0, 0, -1, nullptr, ASN1_R_UNKNOWN_FORMAT},
    {"61", MB_FORM_ASCII, 0x2806, 2, 0, -1, nullptr, ASN1_R_STRING_TOO_SHORT},
    {"616263", MB_FORM_ASCII, 0x2806, 0, 2, -1, nullptr, ASN1_R_STRING_TOO_LONG},
    {"C3A9", MB_FORM_UTF8, 0x0012, 0, 0, -1, nullptr, ASN1_R_ILLEGAL_CHARACTERS},
    {"F0909080", MB_FORM_UTF8, 0x0806, 0, 0, -1, nullptr, ASN1_R_ILLEGAL_CHARACTERS},
    // Beyond 31 bits no UTF-8 form exists.
    {"80000000", MB_FORM_UNIVERSAL, 0x2000, 0, 0, -1, nullptr, ASN1_R_ILLEGAL_CHARACTERS},
};

TEST(MultiByte, ChoosesTheNarrowestType) {
  for (const CopyCase& c : kCopyCases) {
    SCOPED_TRACE(std::string(c.input) + " form " + std::to_string(c.form) + " mask " +
                 std::to_string(c.mask));
    ExactCopy input(from_hex(c.input));
    int len = static_cast<int>(input.size());
    ERR_clear_queue();
    // A null destination asks for the type alone; it must give the same answer as the call that
    // builds the string, failures included.
    EXPECT_EQ(ASN1_mbstring_ncopy(nullptr, input.data(), len, c.form, c.mask, c.minimum, c.maximum), c.type);
    // The first call may have queued an error; without this the list checked below would mix both
    // calls.
    ERR_clear_queue();
    ASN1_STRING* out = nullptr;
    int type = ASN1_mbstring_ncopy(&out, input.data(), len, c.form, c.mask, c.minimum, c.maximum);
    // Owned before the first check, so the string is freed even when an assertion leaves the test.
    StringPtr owned(out);
    std::vector<QueuedError> errors = drain_errors();
    EXPECT_EQ(type, c.type);
    if (c.type == -1) {
      EXPECT_EQ(out, nullptr);
      ASSERT_FALSE(errors.empty());
      // The list runs from oldest to newest, so this is the error raised first; later ones are not
      // examined.
      EXPECT_EQ(errors[0].function, ASN1_F_ASN1_MBSTRING_NCOPY);
      EXPECT_EQ(errors[0].reason, c.reason);
      continue;
    }
    EXPECT_TRUE(errors.empty()) << describe(errors);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->type, c.type);
    EXPECT_EQ(to_hex(out->data, static_cast<std::size_t>(out->length)), c.output);
    // A zero octet follows the contents and is not counted in length, so the block is at least one
    // octet larger than the length says.
    EXPECT_EQ(out->data[out->length], 0);
  }
}

// Both failures stay queued and are drained together, oldest first. The length -1 makes the first
// call measure the text up to its terminating zero: three characters against a maximum of 2. The
// second has one character against a minimum of 5.
TEST(MultiByte, LimitsCarryTheirValueInTheErrorData) {
  ERR_clear_queue();
  EXPECT_EQ(
      ASN1_mbstring_ncopy(nullptr, reinterpret_cast<const unsigned char*>("abc"), -1, MB_FORM_ASCII, 0, 0, 2),
      -1);
  EXPECT_EQ(
      ASN1_mbstring_ncopy(nullptr, reinterpret_cast<const unsigned char*>("a"), 1, MB_FORM_ASCII, 0, 5, 0),
      -1);
  std::vector<QueuedError> errors = drain_errors();
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].text, "maxsize=2");
  EXPECT_EQ(errors[1].text, "minsize=5");
}

// The string starts as a 12-octet OCTET STRING and is converted twice, so type, contents and
// length must each be replaced. The pointer out only borrows the string; kept goes on owning it.
TEST(MultiByte, AnExistingDestinationIsReused) {
  StringPtr kept = make_string(ASN1_TAG_OCTET_STRING, "old contents");
  ASN1_STRING* out = kept.get();
  EXPECT_EQ(
      ASN1_mbstring_copy(&out, reinterpret_cast<const unsigned char*>("\xC3\xA9"), 2, MB_FORM_UTF8, 0x2000),
      ASN1_TAG_UTF8STRING);
  // The address must not change: kept would otherwise no longer own the string that out refers to.
  EXPECT_EQ(out, kept.get());
  EXPECT_EQ(to_hex(out->data, 2), "C3A9");
  EXPECT_EQ(
      ASN1_mbstring_copy(&out, reinterpret_cast<const unsigned char*>("\xC3\xA9"), 2, MB_FORM_UTF8, 0x0800),
      ASN1_TAG_BMPSTRING);
  EXPECT_EQ(out, kept.get());
  EXPECT_EQ(to_hex(out->data, static_cast<std::size_t>(out->length)), "00E9");
  // A failure leaves the destination as it was.
  EXPECT_EQ(ASN1_mbstring_copy(&out, reinterpret_cast<const unsigned char*>("\xC3"), 1, MB_FORM_UTF8, 0x0800),
            -1);
  EXPECT_EQ(out->type, ASN1_TAG_BMPSTRING);
  EXPECT_EQ(to_hex(out->data, static_cast<std::size_t>(out->length)), "00E9");
  ERR_clear_queue();
}

// The default mask and the string table are shared by the whole program, so each test's changes
// are undone here, also after an assertion has ended it early. A changed built-in entry is put
// back by the test that changed it.
class StringTable : public ::testing::Test {
 protected:
  void TearDown() override {
    ASN1_STRING_set_default_mask(0xFFFFFFFFUL);
    ASN1_STRING_TABLE_cleanup();
    ERR_clear_queue();
  }
};

TEST_F(StringTable, ByObjectNumber) {
  const unsigned char* abc = reinterpret_cast<const unsigned char*>("abc");
  // A null destination returns a new string that the caller must free, hence the owner around each
  // successful result.
  StringPtr cn(ASN1_STRING_set_by_NID(nullptr, abc, 3, MB_FORM_ASCII, NID_commonName));
  ASSERT_NE(cn, nullptr);
  EXPECT_EQ(cn->type, ASN1_TAG_PRINTABLESTRING);

  ERR_clear_queue();
  // A country name takes at most two characters, so the three of USA are refused and the limit
  // appears in the error text.
  EXPECT_EQ(ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const unsigned char*>("USA"), 3, MB_FORM_ASCII,
                                   NID_countryName),
            nullptr);
  std::vector<QueuedError> errors = drain_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].reason, ASN1_R_STRING_TOO_LONG);
  EXPECT_EQ(errors[0].text, "maxsize=2");

  // The e-mail address takes IA5String only, whatever the global mask says.
  ASSERT_EQ(ASN1_STRING_set_default_mask_asc("utf8only"), 1);
  // Under the global mask this character would be accepted as UTF8String; the refusal shows that
  // the entry's own mask decides.
  EXPECT_EQ(ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const unsigned char*>("\xC3\xA9"), 2,
                                   MB_FORM_UTF8, NID_emailAddress),
            nullptr);
  StringPtr mail(ASN1_STRING_set_by_NID(nullptr, abc, 3, MB_FORM_ASCII, NID_emailAddress));
  ASSERT_NE(mail, nullptr);
  EXPECT_EQ(mail->type, ASN1_TAG_IA5STRING);
  // The same call gave a PrintableString at the start of the test; the entry's mask is now cut
  // down to UTF8String by the global one.
  StringPtr narrowed(ASN1_STRING_set_by_NID(nullptr, abc, 3, MB_FORM_ASCII, NID_commonName));
  ASSERT_NE(narrowed, nullptr);
  EXPECT_EQ(narrowed->type, ASN1_TAG_UTF8STRING);
  // Without an entry: the directory-string mask, narrowed.
  StringPtr unlisted(ASN1_STRING_set_by_NID(nullptr, abc, 3, MB_FORM_ASCII, NID_rsaEncryption));
  ASSERT_NE(unlisted, nullptr);
  EXPECT_EQ(unlisted->type, ASN1_TAG_UTF8STRING);
}

// Follows one entry through adding, changing and removal, then a built-in one through a change and
// its restoration.
TEST_F(StringTable, AddedAndChangedEntries) {
  // A number without a table entry, as the lookup that follows confirms.
  const int kNid = 5000;
  EXPECT_EQ(ASN1_STRING_TABLE_get(kNid), nullptr);
  ASSERT_EQ(ASN1_STRING_TABLE_add(kNid, 2, 3, ASN1_MASK_IA5STRING, STABLE_NO_MASK), 1);
  const ASN1_STRING_TABLE* entry = ASN1_STRING_TABLE_get(kNid);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->flags, STABLE_NO_MASK | STABLE_FLAGS_ADDED);
  // One character is below the minimum of 2; the three of the next call meet the maximum of 3
  // exactly.
  EXPECT_EQ(
      ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const unsigned char*>("a"), 1, MB_FORM_ASCII, kNid),
      nullptr);
  StringPtr ok(
      ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const unsigned char*>("a b"), 3, MB_FORM_ASCII, kNid));
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->type, ASN1_TAG_IA5STRING);
  // Changing it keeps its "added" flag and the limits given as -1.
  ASSERT_EQ(ASN1_STRING_TABLE_add(kNid, -1, 10, ASN1_MASK_UTF8STRING, 0), 1);
  // Read through the pointer fetched before the change, so the entry must be updated where it lies
  // and not replaced.
  EXPECT_EQ(entry->minimum, 2);
  EXPECT_EQ(entry->maximum, 10);
  EXPECT_EQ(entry->flags, STABLE_FLAGS_ADDED);

  // A built-in entry is changed in place.
  const ASN1_STRING_TABLE* cn = ASN1_STRING_TABLE_get(NID_commonName);
  ASSERT_NE(cn, nullptr);
  // Copied by value, since cn points at the live entry and would show the changed numbers.
  const ASN1_STRING_TABLE saved = *cn;
  ASSERT_EQ(ASN1_STRING_TABLE_add(NID_commonName, -1, 4, ASN1_MASK_PRINTABLESTRING, 0), 1);
  // EXPECT and not ASSERT: a failure here must still reach the line that restores the entry for
  // later tests.
  EXPECT_EQ(ASN1_STRING_set_by_NID(nullptr, reinterpret_cast<const unsigned char*>("abcde"), 5, MB_FORM_ASCII,
                                   NID_commonName),
            nullptr);
  ASSERT_EQ(ASN1_STRING_TABLE_add(NID_commonName, saved.minimum, saved.maximum, saved.mask, saved.flags), 1);
  EXPECT_EQ(cn->maximum, 64);
  // Called here so that the lookup can show the added entry gone. TearDown calls it again, so a
  // second cleanup must do no harm.
  ASN1_STRING_TABLE_cleanup();
  EXPECT_EQ(ASN1_STRING_TABLE_get(kNid), nullptr);
}

// Numbers follow the C bases: 0x2000, 8192 and octal 020000 are one value, and 09 fails because 9
// is no octal digit. Trailing text, missing digits and values beyond 32 bits are refused, and the
// names are case-sensitive. The mask of a refused row is not compared.
TEST_F(StringTable, DefaultMaskText) {
  const struct {
    const char* text;
    int result;
    unsigned long mask;
  } cases[] = {
      {"MASK:0x2000", 1, 0x2000},
      {"MASK:8192", 1, 0x2000},
      {"MASK:020000", 1, 0x2000},
      {"MASK:0", 1, 0},
      {"MASK:0xFFFFFFFF", 1, 0xFFFFFFFFUL},
      {"nombstr", 1, 0xFFFFD7FFUL},
      {"pkix", 1, 0xFFFFFFFBUL},
      {"utf8only", 1, 0x2000},
      {"default", 1, 0xFFFFFFFFUL},
      {"MASK:", 0, 0},
      {"MASK:12x", 0, 0},
      {"MASK:0x", 0, 0},
      {"MASK:09", 0, 0},
      {"MASK:0x100000000", 0, 0},
      {"Default", 0, 0},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A marker that no row expects: a refused text must leave it in place, and an accepted one
    // must replace it.
    ASN1_STRING_set_default_mask(0x1234);
    EXPECT_EQ(ASN1_STRING_set_default_mask_asc(c.text), c.result);
    EXPECT_EQ(ASN1_STRING_get_default_mask(), c.result == 1 ? c.mask : 0x1234UL);
  }
}

}  // namespace
