// Object identifiers as dotted text, as names and as DER; objects created at run time.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "crypto/asn1/support.h"
#include "crypto/bio/bio.h"
#include "crypto/oid_text/oid_text.h"

namespace {

using namespace asn1_testing;

// Checks the conversions between dotted text, contents bytes, DER elements and object records,
// with fixed tables and one seeded random round trip. Text becomes contents through
// a2d_ASN1_OBJECT and comes back through OBJ_obj2txt. Many records are plain structs pointing at
// bytes that the test holds, so those bytes must outlive them, while records newly made by the
// library are freed. The tests share one error queue, so it is cleared before errors are counted.
// Created objects stay in a shared table until OBJ_free_added runs.
struct DottedCase {
  const char* text;
  const char* contents;  // hex; null for a failure
  int reason;            // 0: no error
};

// The first two arcs share one value, 40 * first + second, written in base 128 with the high bit
// set on each byte but the last. For 2.999 that is 1079 = 8 * 128 + 55, hence 88 37. For
// 2.4294967256 it is 4294967336, just past 32 bits, hence 90 80 80 80 28. Under 0 and 1 the second
// number stops at 39, since 1.40 would encode the same as 2.0.
const DottedCase kDottedCases[] = {
    {"2.5.4.3", "550403", 0},
    {"1.2.840.113549", "2A864886F70D", 0},
    {"1 2 3", "2A03", 0},
    {"1.2 3", "2A03", 0},
    {"0.39", "27", 0},
    {"2.40", "78", 0},
    {"2.999.3", "883703", 0},
    {"1.2.4294967295", "2A8FFFFFFF7F", 0},
    {"1.2.4294967296", "2A9080808000", 0},
    {"1.2.99999999999999999999", "2A8AEBE3D7C5D698BFFF7F", 0},
    {"2.18446744073709551616", "82808080808080808050", 0},
    {"2.4294967256", "9080808028", 0},
    // Empty arcs count as 0; a separator at the end ends the text.
    {"1.2..3", "2A0003", 0},
    {"1.2.", "2A", 0},
    {"1.2..", "2A00", 0},
    {"1..2", "2802", 0},
    // Nothing after the separator: no contents and no error.
    {"1.", "", 0},
    {"1x", "", 0},
    {"", "", 0},
    // Malformed.
    {"1", nullptr, ASN1_R_MISSING_SECOND_NUMBER},
    {"3.1", nullptr, ASN1_R_FIRST_NUM_TOO_LARGE},
    {"a.1", nullptr, ASN1_R_FIRST_NUM_TOO_LARGE},
    {".1.2", nullptr, ASN1_R_FIRST_NUM_TOO_LARGE},
    {"1.40", nullptr, ASN1_R_SECOND_NUMBER_TOO_LARGE},
    {"0.99999999999999999999", nullptr, ASN1_R_SECOND_NUMBER_TOO_LARGE},
    {"1x2", nullptr, ASN1_R_INVALID_SEPARATOR},
    {"1-2", nullptr, ASN1_R_INVALID_SEPARATOR},
    {"1.a", nullptr, ASN1_R_INVALID_DIGIT},
    {"1.2.3a", nullptr, ASN1_R_INVALID_DIGIT},
    {"1.2.-3", nullptr, ASN1_R_INVALID_DIGIT},
    {"1.2,3", nullptr, ASN1_R_INVALID_DIGIT},
};

TEST(DottedText, ToContents) {
  for (const DottedCase& c : kDottedCases) {
    SCOPED_TRACE(c.text);
    ERR_clear_queue();
    // A null buffer of size 0 only measures; the length -1 means that the text runs to its
    // terminator.
    int measured = a2d_ASN1_OBJECT(nullptr, 0, c.text, -1);
    unsigned char out[64];
    int written = a2d_ASN1_OBJECT(out, sizeof out, c.text, -1);
    std::vector<QueuedError> errors = drain_errors();
    if (c.contents == nullptr) {
      EXPECT_EQ(measured, 0);
      EXPECT_EQ(written, 0);
      // The measuring call and the writing call both fail, and each queues one error.
      ASSERT_EQ(errors.size(), 2u) << describe(errors);
      EXPECT_EQ(errors[0].library, ERR_LIB_ASN1);
      EXPECT_EQ(errors[0].function, ASN1_F_A2D_ASN1_OBJECT);
      EXPECT_EQ(errors[0].reason, c.reason);
      continue;
    }
    EXPECT_TRUE(errors.empty()) << describe(errors);
    EXPECT_EQ(measured, written);
    EXPECT_EQ(to_hex(out, static_cast<std::size_t>(written)), c.contents);
    // The same with an explicit length, read from a block of exactly that size.
    std::string text = c.text;
    ExactCopy exact(Bytes(text.begin(), text.end()));
    EXPECT_EQ(a2d_ASN1_OBJECT(out, sizeof out, reinterpret_cast<const char*>(exact.data()),
                              static_cast<int>(exact.size())),
              written);
  }
  ERR_clear_queue();
  unsigned char small[2];
  // 1.2.840 needs the three bytes 2A 86 48, one more than the buffer has. There is a single call
  // here, so a single error.
  EXPECT_EQ(a2d_ASN1_OBJECT(small, sizeof small, "1.2.840", -1), 0);
  std::vector<QueuedError> errors = drain_errors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].reason, ASN1_R_BUFFER_TOO_SMALL);
}

// A negative result comes back as text such as "<-1>", so tables can list failures beside ordinary
// output. The AA fill holds no zero byte: if the terminator were not written, the whole buffer
// would be returned and the comparison would fail.
std::string text_of_object(const ASN1_OBJECT* object, int no_name, int size = 256) {
  std::string buffer(static_cast<std::size_t>(size), '\xAA');
  int n = OBJ_obj2txt(buffer.data(), size, object, no_name);
  if (n < 0) return "<" + std::to_string(n) + ">";
  return buffer.substr(0, buffer.find('\0'));
}

// The record borrows the bytes of contents, so the argument must be a named variable that outlives
// the record; a temporary would leave data dangling. Flags of 0 mark nothing as owned, so the
// result is not freed.
ASN1_OBJECT view_of(const Bytes& contents) {
  return ASN1_OBJECT{nullptr, nullptr, NID_UNDEF, static_cast<int>(contents.size()), contents.data(), 0};
}

TEST(DottedText, FromContents) {
  // The records carry NID_UNDEF, so a name can only be found from the contents bytes. An object
  // without a known name falls back to numbers even when names are allowed, as 883703 does. The
  // first value splits at 40 and 80: 4F is 79 and gives 1.39, 50 is 80 and gives 2.0. Leading 80
  // bytes add nothing, so 8080808050 is 2.0 as well. Contents whose last byte has the high bit set
  // are incomplete and give -1.
  const struct {
    const char* contents;
    int no_name;
    const char* text;
  } cases[] = {
      {"2A8648", 1, "1.2.840"},
      {"550403", 0, "commonName"},
      {"550403", 1, "2.5.4.3"},
      {"2A864886F70D010101", 0, "rsaEncryption"},
      {"883703", 0, "2.999.3"},
      {"27", 1, "0.39"},
      {"28", 1, "1.0"},
      {"4F", 1, "1.39"},
      {"50", 1, "2.0"},
      {"8080808050", 1, "2.0"},
      {"2A8AEBE3D7C5D698BFFF7F", 1, "1.2.99999999999999999999"},
      {"82808080808080808050", 1, "2.18446744073709551616"},
      {"2A9080808000", 1, "1.2.4294967296"},
      {"2A86", 1, "<-1>"},
      {"80", 1, "<-1>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    ExactCopy exact(from_hex(c.contents));
    ASN1_OBJECT object{nullptr, nullptr, NID_UNDEF, static_cast<int>(exact.size()), exact.data(), 0};
    EXPECT_EQ(text_of_object(&object, c.no_name), c.text);
  }
  Bytes contents = from_hex("2A8648");
  ASN1_OBJECT object = view_of(contents);
  char small[4];
  // The result is the full length, 7 for "1.2.840", even though only three characters and the
  // terminator fit. A caller sees truncation by a result not below the buffer size.
  EXPECT_EQ(OBJ_obj2txt(small, sizeof small, &object, 1), 7);
  EXPECT_STREQ(small, "1.2");
  EXPECT_EQ(OBJ_obj2txt(nullptr, 0, &object, 1), 7);
  char name[5];
  Bytes cn = from_hex("550403");
  ASN1_OBJECT cn_object = view_of(cn);
  // Names are cut the same way as numbers: 10 is the length of commonName.
  EXPECT_EQ(OBJ_obj2txt(name, sizeof name, &cn_object, 0), 10);
  EXPECT_STREQ(name, "comm");
  // Filled beforehand, so that the empty string has to be written and not merely left in place.
  char empty[4] = "xyz";
  ASN1_OBJECT none{nullptr, nullptr, NID_UNDEF, 0, nullptr, 0};
  EXPECT_EQ(OBJ_obj2txt(empty, sizeof empty, &none, 0), 0);
  EXPECT_STREQ(empty, "");
  EXPECT_EQ(OBJ_obj2txt(empty, sizeof empty, nullptr, 0), 0);
}

TEST(DottedText, RandomArcsRoundTrip) {
  // The generator's sequence is fixed by the standard and values are taken with %, not through a
  // distribution, so a seed gives the same texts on every platform.
  const unsigned seed = 7331;
  std::mt19937_64 random(seed);
  for (int round = 0; round < 500; ++round) {
    std::string text = std::to_string(random() % 3);
    // At least one arc follows the first number, because a lone number is refused.
    int arcs = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < arcs; ++i) {
      std::string arc;
      switch (random() % 4) {
        case 0:
          arc = std::to_string(random() % 128);
          break;
        case 1:
          arc = std::to_string(random() % 0xFFFFFFFFULL);
          break;
        case 2:
          arc = std::to_string(random());
          break;
        default: {
          // Up to 60 digits, without leading zeros.
          int digits = 1 + static_cast<int>(random() % 60);
          // A leading zero would be lost in the contents, and the final comparison is between
          // texts.
          arc = std::to_string(1 + random() % 9);
          for (int d = 1; d < digits; ++d) arc += static_cast<char>('0' + random() % 10);
        }
      }
      // Under 0 and 1 the second number must stay below 40; under 2 it may have any size.
      if (i == 0 && text != "2") arc = std::to_string(random() % 40);
      text += "." + arc;
    }
    int length = a2d_ASN1_OBJECT(nullptr, 0, text.c_str(), -1);
    ASSERT_GT(length, 0) << "seed " << seed << ": " << text;
    Bytes contents(static_cast<std::size_t>(length));
    ASSERT_EQ(a2d_ASN1_OBJECT(contents.data(), length, text.c_str(), -1), length);
    ExactCopy exact(contents);
    ASN1_OBJECT object{nullptr, nullptr, NID_UNDEF, length, exact.data(), 0};
    // Eight arcs of 60 digits with their dots make 489 characters, too many for the default buffer
    // of 256.
    ASSERT_EQ(text_of_object(&object, 1, 1024), text) << "seed " << seed;
  }
}

TEST(ObjectText, NamesAndDottedTextToObjects) {
  // A name yields the shared built-in row itself, so pointers can be compared and nothing is
  // freed.
  const ASN1_OBJECT* by_short = OBJ_txt2obj("CN", 0);
  EXPECT_EQ(by_short, OBJ_nid2obj(NID_commonName));
  EXPECT_EQ(OBJ_txt2obj("commonName", 0), OBJ_nid2obj(NID_commonName));
  ERR_clear_queue();
  // With names ruled out, "CN" is parsed as numbers and fails.
  EXPECT_EQ(OBJ_txt2obj("CN", 1), nullptr);
  ERR_clear_queue();
  // Dotted text in this mode gives a new owned record even for a known object. It has no names,
  // yet OBJ_obj2nid still identifies it by its contents, and the caller must free it.
  const ASN1_OBJECT* dotted = OBJ_txt2obj("2.5.4.3", 1);
  ASSERT_NE(dotted, nullptr);
  EXPECT_NE(dotted, OBJ_nid2obj(NID_commonName));
  EXPECT_NE(dotted->flags & OBJ_FLAG_OWNED, 0);
  EXPECT_EQ(dotted->short_name, nullptr);
  EXPECT_EQ(OBJ_obj2nid(dotted), NID_commonName);
  ASN1_OBJECT_free(dotted);
  EXPECT_EQ(OBJ_txt2nid("1.2.840.113549.1.1.1"), NID_rsaEncryption);
  EXPECT_EQ(OBJ_txt2nid("rsaEncryption"), NID_rsaEncryption);
  EXPECT_EQ(OBJ_txt2nid("1.2.3.4.5.6.7.8"), NID_UNDEF);
  EXPECT_EQ(OBJ_txt2nid("no such name"), NID_UNDEF);
  ERR_clear_queue();
}

TEST(ObjectDer, ElementsInAndOut) {
  ExactCopy element(from_hex("0603550403"));
  const unsigned char* p = element.data();
  ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &p, element.size());
  ASSERT_NE(object, nullptr);
  // Decoding moves the pointer past the element: two header bytes and three of contents.
  EXPECT_EQ(p - element.data(), 5);
  EXPECT_EQ(OBJ_obj2nid(object), NID_commonName);
  unsigned char out[8];
  unsigned char* q = out;
  EXPECT_EQ(i2d_ASN1_OBJECT(object, nullptr), 5);
  // The pointer is passed through a copy, so out still marks the start for the comparison below.
  EXPECT_EQ(i2d_ASN1_OBJECT(object, &q), 5);
  EXPECT_EQ(to_hex(out, 5), "0603550403");

  // Decoding again into the same owned record reuses it, and forgets what it was.
  ExactCopy shorter(from_hex("06022A03"));
  const unsigned char* data_before = object->data;
  p = shorter.data();
  ASN1_OBJECT* kept = object;
  EXPECT_EQ(d2i_ASN1_OBJECT(&kept, &p, shorter.size()), object);
  // Two bytes of contents fit in the buffer that held three, so the address stays. Pointers into
  // the contents therefore see new bytes after such a reuse.
  EXPECT_EQ(object->data, data_before);
  EXPECT_EQ(object->nid, NID_UNDEF);
  EXPECT_EQ(text_of_object(object, 1), "1.2.3");
  // A longer one needs a new contents buffer.
  ExactCopy longer(from_hex("06092A864886F70D010101"));
  p = longer.data();
  EXPECT_EQ(d2i_ASN1_OBJECT(&kept, &p, longer.size()), object);
  EXPECT_EQ(OBJ_obj2nid(object), NID_rsaEncryption);
  ASN1_OBJECT_free(object);

  // A built-in row given as destination is never written: a new record takes its place.
  ASN1_OBJECT* shared = const_cast<ASN1_OBJECT*>(OBJ_nid2obj(NID_commonName));
  ASN1_OBJECT* dest = shared;
  p = shorter.data();
  ASN1_OBJECT* fresh = d2i_ASN1_OBJECT(&dest, &p, shorter.size());
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, shared);
  // The caller's pointer is redirected to the new record, so only that one is freed and the shared
  // row stays as it was.
  EXPECT_EQ(dest, fresh);
  EXPECT_EQ(OBJ_obj2nid(shared), NID_commonName);
  ASN1_OBJECT_free(fresh);

  // The limit is given apart from the bytes: 0603550403 with 4 announces contents that end one
  // byte past it. 1F starts a tag number in the following bytes; 87 says that more follow and none
  // do, while 07 completes a readable header that is not an object's.
  const struct {
    const char* hex;
    long max;
    int reason;
  } failures[] = {
      {"", 0, ASN1_R_BAD_OBJECT_HEADER},
      {"06", 1, ASN1_R_BAD_OBJECT_HEADER},
      {"060355", 3, ASN1_R_BAD_OBJECT_HEADER},
      {"0603550403", 4, ASN1_R_BAD_OBJECT_HEADER},
      {"0403550403", 5, ASN1_R_EXPECTING_AN_OBJECT},
      {"1F87", 2, ASN1_R_BAD_OBJECT_HEADER},
      {"1F0703550403", 6, ASN1_R_EXPECTING_AN_OBJECT},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.hex);
    ERR_clear_queue();
    ExactCopy input(from_hex(f.hex));
    p = input.data();
    EXPECT_EQ(d2i_ASN1_OBJECT(nullptr, &p, f.max), nullptr);
    // A failed decode leaves the caller's pointer where it was.
    EXPECT_EQ(p, input.data());
    std::vector<QueuedError> errors = drain_errors();
    ASSERT_FALSE(errors.empty());
    // The decoder's own error comes last; others may stand before it, so the count is not checked.
    EXPECT_EQ(errors.back().function, ASN1_F_D2I_ASN1_OBJECT);
    EXPECT_EQ(errors.back().reason, f.reason);
  }
  ASN1_OBJECT empty{nullptr, nullptr, 0, 0, nullptr, 0};
  EXPECT_EQ(i2d_ASN1_OBJECT(&empty, nullptr), 0);
  EXPECT_EQ(i2d_ASN1_OBJECT(nullptr, nullptr), 0);
}

// The text a channel receives, through a scratch file.
class Captured {
 public:
  // BIO_NOCLOSE leaves the stream to file_. The name keeps two captures in one test, such as
  // "lines" and "failing", in separate files.
  explicit Captured(const std::string& name)
      : file_("asn1_object_text_" + name + ".tmp"), bio_(BIO_file_from_stream(file_.get(), BIO_NOCLOSE)) {}
  ~Captured() { BIO_free(bio_); }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;
  BIO* bio() { return bio_; }
  std::string text() {
    // Output may still sit in the stream's buffer, so it is flushed before the file is read.
    BIO_ctrl(bio_, BIO_CMD_FLUSH, 0, nullptr);
    return file_.contents();
  }
  void write(const std::string& text) { file_.put(text); }

 private:
  // Must stay ahead of bio_: members are initialised in this order, and bio_ is built from this
  // file's stream.
  ScratchFile file_;
  BIO* bio_;
};

TEST(ObjectText, PrintsToAChannel) {
  // 838F07 is 3 * 16384 + 15 * 128 + 7 = 51079.
  Bytes unknown = from_hex("2A0304838F07");
  Bytes malformed = from_hex("2A83");
  Bytes big = from_hex("2A8AEBE3D7C5D698BFFF7F8AEBE3D7C5D698BFFF7F8AEBE3D7C5D698BFFF7F8AEBE3D7C5D698BFFF7F");
  ASN1_OBJECT unknown_object = view_of(unknown);
  ASN1_OBJECT malformed_object = view_of(malformed);
  ASN1_OBJECT big_object = view_of(big);
  const std::string big_text =
      "1.2.99999999999999999999.99999999999999999999.99999999999999999999.99999999999999999999";
  // Keeps the long case long: the text has 3 + 4 * 21 = 87 characters.
  ASSERT_GE(big_text.size(), 80u);
  Captured out("print");
  EXPECT_EQ(OBJ_print(out.bio(), OBJ_nid2obj(NID_commonName)), 10);
  EXPECT_EQ(OBJ_print(out.bio(), nullptr), 4);
  EXPECT_EQ(OBJ_print(out.bio(), &unknown_object), 13);
  EXPECT_EQ(OBJ_print(out.bio(), &malformed_object), 9);
  EXPECT_EQ(OBJ_print(out.bio(), &big_object), static_cast<int>(big_text.size()));
  // Each call appends without a separator, so the expected text is the five outputs run together.
  // A null object prints as NULL, and contents that break off as <INVALID>.
  EXPECT_EQ(out.text(), "commonNameNULL1.2.3.4.51079<INVALID>" + big_text);
}

TEST(ObjectText, CreatedObjects) {
  int nid = OBJ_create("1.3.6.1.4.1.99999.1", "kvTest", "Kestrav test object");
  ASSERT_GE(nid, OBJ_NUM_BUILTIN);
  EXPECT_EQ(OBJ_sn2nid("kvTest"), nid);
  EXPECT_EQ(OBJ_ln2nid("Kestrav test object"), nid);
  EXPECT_EQ(OBJ_txt2nid("1.3.6.1.4.1.99999.1"), nid);
  const ASN1_OBJECT* dotted = OBJ_txt2obj("1.3.6.1.4.1.99999.1", 1);
  // The long name is preferred over the short one.
  EXPECT_EQ(text_of_object(dotted, 0), "Kestrav test object");
  ASN1_OBJECT_free(dotted);
  ERR_clear_queue();
  EXPECT_EQ(OBJ_create("3.1", "kvBad", "bad"), 0);
  EXPECT_EQ(OBJ_sn2nid("kvBad"), NID_UNDEF);
  ERR_clear_queue();

  Captured lines("lines");
  lines.write(
      "1.3.6.1.4.1.99999.2 kvOne Kestrav one\n"
      "1.3.6.1.4.1.99999.3\tkvTwo\n"
      "1.3.6.1.4.1.99999.4\n"
      "# the first line that does not start with a letter or digit ends the reading\n"
      "1.3.6.1.4.1.99999.5 kvNever never\n");
  // Fields are split at blanks or tabs; the rest of the line is the long name, spaces included,
  // and both names may be absent. The result counts the objects made before reading stopped.
  EXPECT_EQ(OBJ_create_objects(lines.bio()), 3);
  int one = OBJ_sn2nid("kvOne");
  EXPECT_NE(one, NID_UNDEF);
  EXPECT_EQ(OBJ_ln2nid("Kestrav one"), one);
  EXPECT_NE(OBJ_sn2nid("kvTwo"), NID_UNDEF);
  EXPECT_NE(OBJ_txt2nid("1.3.6.1.4.1.99999.4"), NID_UNDEF);
  EXPECT_EQ(OBJ_sn2nid("kvNever"), NID_UNDEF);
  Captured failing("failing");
  failing.write("1.3.6.1.4.1.99999.6 kvSix\n3.9 kvBad\n1.3.6.1.4.1.99999.7 kvSeven\n");
  // A line that cannot be created also ends the reading: the object before it stays, and kvSeven
  // is not reached.
  EXPECT_EQ(OBJ_create_objects(failing.bio()), 1);
  EXPECT_EQ(OBJ_sn2nid("kvSeven"), NID_UNDEF);
  ERR_clear_queue();
  // Takes out all the objects created above, so it has to follow the lookups.
  OBJ_free_added();
  EXPECT_EQ(OBJ_sn2nid("kvTest"), NID_UNDEF);
}

}  // namespace
