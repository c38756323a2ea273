// The codec's DER against an independent encoder: random values of the test items are
// built on both sides, encoded by each and compared octet for octet, and each side's
// encoding is decoded by the other.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <random>
#include <string>

#include "crypto/oid_text/oid_text.h"
#include "support.h"
#include "tasn1_oracle.h"
#include "test_items.h"

namespace {

using namespace asn1_testing;

// The smallest two's-complement form of random octets, as DER wants an INTEGER.
Bytes minimal_integer(Bytes octets) {
  // A first octet goes while it only repeats the sign bit of the next: 00 00 80 becomes 00 80,
  // whose zero must stay to keep 128 positive, and FF FF 80 becomes 80. The size test keeps the
  // last octet.
  while (octets.size() > 1 &&
         ((octets[0] == 0x00 && octets[1] < 0x80) || (octets[0] == 0xFF && octets[1] >= 0x80))) {
    octets.erase(octets.begin());
  }
  return octets;
}

// The length runs from 0 to max inclusive, so callers must cope with an empty result.
Bytes random_bytes(std::mt19937& random, std::size_t max) {
  Bytes out(random() % (max + 1));
  for (unsigned char& b : out) b = static_cast<unsigned char>(random());
  return out;
}

Bytes random_integer(std::mt19937& random) {
  Bytes octets = random_bytes(random, 20);
  // An INTEGER needs at least one content octet.
  if (octets.empty()) octets.push_back(static_cast<unsigned char>(random()));
  return minimal_integer(octets);
}

// Writes a complete element. The identifier is one octet, so tags stop at 30, and the long form
// has a single length octet, so contents must not exceed 255 octets.
Bytes element(unsigned char identifier, const Bytes& contents) {
  Bytes out = {identifier};
  if (contents.size() < 0x80) {
    out.push_back(static_cast<unsigned char>(contents.size()));
  } else {
    out.push_back(0x81);
    out.push_back(static_cast<unsigned char>(contents.size()));
  }
  out.insert(out.end(), contents.begin(), contents.end());
  return out;
}

// A random element for an ANY: a few universal types and context-tagged ones.
Bytes random_any(std::mt19937& random) {
  switch (random() % 5) {
    case 0:
      return element(0x04, random_bytes(random, 40));
    case 1:
      // Tag numbers stop at 30, since 31 in the low five bits would announce a tag in further
      // octets.
      return element(static_cast<unsigned char>(0x80 | random() % 31), random_bytes(random, 10));
    case 2:
      return element(0x02, random_integer(random));
    case 3:
      return element(0x30, element(0x02, random_integer(random)));
    default:
      return from_hex("0101FF");
  }
}

// Up to 11 characters, not octets: outside ASCII mode about a third are a two-octet UTF-8
// character. The ASCII ones run from the space through the 95 printable characters.
std::string random_text(std::mt19937& random, bool ascii) {
  std::string out;
  std::size_t n = random() % 12;
  for (std::size_t i = 0; i < n; ++i) {
    if (ascii || random() % 3 != 0) {
      out += static_cast<char>(' ' + random() % 95);
    } else {
      out += "\xC3\xA9";
    }
  }
  return out;
}

// A neutral description from which both sides build the same record. An unset optional means the
// element is absent, which differs from present but empty. Version 0 and critical false are the
// defaults, so DER leaves them out.
struct RecordCase {
  long version = 0;
  Bytes serial;
  bool critical = false;
  int name_kind = 0;  // 0 number, 1 text, 2 octets
  Bytes name_integer;
  std::string name_text;
  std::optional<std::string> nick;
  std::vector<Bytes> tags;
  std::optional<std::vector<Bytes>> list;
  int inner_kind = 0;  // 0 commonName, 1 rsaEncryption, 2 another identifier
  std::string other_id;
  bool inner_value = true;
  std::string inner_text;
  Bytes inner_any;
  std::optional<Bytes> extra;
};

// The draws come from one generator in a fixed sequence, so a seed and round identify a record; an
// added or removed draw changes the records after it. Fields that the chosen kind does not use are
// drawn as well.
RecordCase random_record(std::mt19937& random) {
  RecordCase c;
  if (random() % 2 == 0) c.version = static_cast<long>(random() % 1000) - 500;
  c.serial = random_integer(random);
  c.critical = random() % 2 == 0;
  c.name_kind = static_cast<int>(random() % 3);
  c.name_integer = random_integer(random);
  c.name_text = random_text(random, true);
  if (random() % 2 == 0) c.nick = random_text(random, false);
  for (std::size_t n = random() % 5; n > 0; --n) c.tags.push_back(random_bytes(random, 6));
  if (random() % 2 == 0) {
    c.list.emplace();
    // A list that is present has one to four numbers, while the tags may number zero.
    for (std::size_t n = 1 + random() % 4; n > 0; --n) c.list->push_back(random_integer(random));
  }
  c.inner_kind = static_cast<int>(random() % 3);
  // The last component can reach 4294967295, which takes five base-128 octets in the encoding.
  c.other_id = "1.3.6.1.4.1.99999." + std::to_string(random() % 100000) + "." + std::to_string(random());
  c.inner_value = random() % 4 != 0;
  c.inner_text = random_text(random, false);
  c.inner_any = random_any(random);
  if (random() % 2 == 0) c.extra = random_any(random);
  return c;
}

// Takes the content octets alone, without identifier and length, and returns a new integer that
// the caller owns.
ASN1_INTEGER* integer_from(const Bytes& octets) {
  const unsigned char* p = octets.data();
  return c2i_ASN1_INTEGER(nullptr, &p, static_cast<long>(octets.size()));
}

// Unlike integer_from, this expects a complete element, with identifier and length.
ASN1_TYPE* any_from(const Bytes& der) {
  const unsigned char* p = der.data();
  return d2i_ASN1_TYPE(nullptr, &p, static_cast<long>(der.size()));
}

// For the third kind the pointer leads into c.other_id and is valid only while the case lives
// unchanged.
const char* inner_identifier(const RecordCase& c) {
  return c.inner_kind == 0 ? "2.5.4.3" : c.inner_kind == 1 ? "1.2.840.113549.1.1.1" : c.other_id.c_str();
}

// Our value of a case.
Value build_ours(const RecordCase& c) {
  // The new record comes with its mandatory parts allocated. Whatever is attached below passes to
  // the record, hence each release(), and Value frees the whole.
  Value value(&TEST_RECORD_ITEM, ASN1_item_new(&TEST_RECORD_ITEM));
  TestRecord* r = value.as<TestRecord>();
  r->version = c.version;
  // The integer allocated with the record must be freed before its pointer is overwritten, or it
  // leaks.
  ASN1_INTEGER_free(r->serial);
  r->serial = integer_from(c.serial);
  r->critical = c.critical ? 0xFF : 0;
  // The selector tells the encoder which type value points to, so the two must be set to match.
  r->name->selector = c.name_kind;
  if (c.name_kind == 0) {
    r->name->value = integer_from(c.name_integer);
  } else {
    r->name->value =
        make_string(c.name_kind == 1 ? ASN1_TAG_IA5STRING : ASN1_TAG_OCTET_STRING, c.name_text).release();
  }
  if (c.nick) r->nick = make_string(ASN1_TAG_UTF8STRING, *c.nick).release();
  // Pushed in the order drawn: the encoder has to put the elements of a SET OF into DER order
  // itself.
  for (const Bytes& tag : c.tags) {
    EXPECT_GT(PTR_STACK_push(
                  r->tags, make_string(ASN1_TAG_OCTET_STRING, std::string(tag.begin(), tag.end())).release()),
              0);
  }
  if (c.list) {
    // An optional list is created only when present; the mandatory tags above already have their
    // stack.
    r->list = PTR_STACK_new_null();
    for (const Bytes& n : *c.list) EXPECT_GT(PTR_STACK_push(r->list, integer_from(n)), 0);
  }
  // The identifier decides which type value is encoded as, so the branches below must supply
  // exactly that type: a UTF8String for commonName, NULL for rsaEncryption, an ANY for the others.
  r->inner->id = const_cast<ASN1_OBJECT*>(OBJ_txt2obj(inner_identifier(c), 1));
  if (c.inner_value) {
    if (c.inner_kind == 0) {
      r->inner->value =
          reinterpret_cast<ASN1_VALUE*>(make_string(ASN1_TAG_UTF8STRING, c.inner_text).release());
    } else if (c.inner_kind == 1) {
      // A NULL has no contents to store, so a marker pointer says that it is present.
      r->inner->value = reinterpret_cast<ASN1_VALUE*>(ASN1_NULL_marker());
    } else {
      r->inner->value = reinterpret_cast<ASN1_VALUE*>(any_from(c.inner_any));
    }
  }
  if (c.extra) r->extra = any_from(*c.extra);
  return value;
}

using tasn1_oracle::Node;

// The module is parsed once for the suite, and its result is kept in loaded_. SetUp checks that
// flag so that no test builds nodes without definitions.
class Tasn1 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without the variable the path is relative to the working folder.
    const char* root = std::getenv("KESTRAV_TEST_DATA");
    std::string path = std::string(root != nullptr ? root : "tests/data") + "/asn1/test.asn";
    std::string error;
    loaded_ = tasn1_oracle::load_module(path, &error);
    ASSERT_TRUE(loaded_) << path << ": " << error;
  }
  static void TearDownTestSuite() { tasn1_oracle::unload_module(); }
  void SetUp() override { ASSERT_TRUE(loaded_); }

  // The assertion leaves only this helper, so a refused write is reported while the test runs on.
  static void write(Node& node, const char* name, const void* value, int length) {
    ASSERT_TRUE(node.write(name, value, length)) << name;
  }
  static void write(Node& node, const char* name, const Bytes& octets) {
    // The encoder takes no empty value for a non-null pointer: give it an empty text.
    write(node, name, octets.empty() ? static_cast<const void*>("") : octets.data(),
          static_cast<int>(octets.size()));
  }
  static Bytes der_of(Node& node) {
    std::string error;
    Bytes der = node.der(&error);
    EXPECT_FALSE(der.empty()) << error;
    return der;
  }
  // The independent side's decoding of octets as a type.
  static bool decodes(const char* type, const Bytes& der) {
    Node node(type);
    std::string error;
    bool ok = node.decode(der, &error);
    EXPECT_TRUE(ok) << type << ": " << error;
    return ok;
  }

  // The counterpart of build_ours: both must read the case alike, or the comparison fails for a
  // reason that is not the codec's.
  static Bytes build_theirs(const RecordCase& c) {
    Node node("Record");
    EXPECT_TRUE(node.valid());
    // An element left unwritten takes its DEFAULT.
    if (c.version != 0) {
      std::string v = std::to_string(c.version);
      write(node, "version", v.c_str(), 0);
    }
    write(node, "serial", c.serial);
    if (c.critical) write(node, "critical", "TRUE", 1);
    // Indexed by name_kind, so the order must follow its numbering.
    static const char* const kAlternatives[] = {"number", "text", "octets"};
    // A CHOICE is first set to the name of its alternative; only then can the contents be written
    // below it.
    write(node, "name", kAlternatives[c.name_kind], 1);
    if (c.name_kind == 0) {
      write(node, "name.number", c.name_integer);
    } else {
      write(node, (std::string("name.") + kAlternatives[c.name_kind]).c_str(),
            Bytes(c.name_text.begin(), c.name_text.end()));
    }
    if (c.nick) {
      write(node, "nick", Bytes(c.nick->begin(), c.nick->end()));
    } else {
      write(node, "nick", nullptr, 0);
    }
    for (const Bytes& tag : c.tags) {
      // NEW appends an empty element and ?LAST addresses it, so the two writes belong together for
      // each tag.
      write(node, "tags", "NEW", 1);
      write(node, "tags.?LAST", tag);
    }
    if (c.list) {
      for (const Bytes& n : *c.list) {
        write(node, "list", "NEW", 1);
        write(node, "list.?LAST", n);
      }
    } else {
      write(node, "list", nullptr, 0);
    }
    write(node, "inner.id", inner_identifier(c), 1);
    if (!c.inner_value) {
      write(node, "inner.value", nullptr, 0);
    } else if (c.inner_kind == 0) {
      Bytes text(c.inner_text.begin(), c.inner_text.end());
      // On this side the value is an open type that takes a complete element, so identifier and
      // length are added here; 0C is UTF8String.
      write(node, "inner.value", element(0x0C, text));
    } else if (c.inner_kind == 1) {
      write(node, "inner.value", from_hex("0500"));
    } else {
      write(node, "inner.value", c.inner_any);
    }
    if (c.extra) {
      write(node, "extra", *c.extra);
    } else {
      write(node, "extra", nullptr, 0);
    }
    return der_of(node);
  }

 private:
  static bool loaded_;
};

bool Tasn1::loaded_ = false;

// Each round compares the two encodings, has the independent side decode ours, then decodes theirs
// with the codec.
TEST_F(Tasn1, RandomRecordsEncodeAlikeAndDecodeBothWays) {
  const unsigned seed = 424242;
  std::mt19937 random(seed);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    RecordCase c = random_record(random);
    Value ours = build_ours(c);
    Bytes our_der = encode(ours.get(), &TEST_RECORD_ITEM);
    // Needed because encode returns an empty block on failure.
    ASSERT_FALSE(our_der.empty());
    Bytes their_der = build_theirs(c);
    ASSERT_EQ(to_hex(our_der), to_hex(their_der));
    EXPECT_TRUE(decodes("Record", our_der));
    ExactCopy exact(their_der);
    const unsigned char* p = exact.data();
    Value back(&TEST_RECORD_ITEM, ASN1_item_d2i(nullptr, &p, exact.size(), &TEST_RECORD_ITEM));
    ASSERT_NE(back.get(), nullptr) << describe(drain_errors());
    // The cursor must stand at the very end: a decoder that stopped early would otherwise go
    // unnoticed.
    EXPECT_EQ(p - exact.data(), exact.size());
    // Encoding the decoded value again shows that no field was lost or altered on the way in.
    EXPECT_EQ(to_hex(encode(back.get(), &TEST_RECORD_ITEM)), to_hex(their_der));
  }
}

TEST_F(Tasn1, SetOfOrderMatches) {
  // Elements of differing lengths and common prefixes, in every order the generator gives.
  const unsigned seed = 99;
  std::mt19937 random(seed);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
    RecordCase c = random_record(random);
    c.tags.clear();
    for (std::size_t n = 2 + random() % 6; n > 0; --n) {
      // Zero to two octets, all 0 or all 1, so just five different tags exist. Among two to seven
      // of them duplicates and shared beginnings are frequent, which is where a sort of encodings
      // is put to the test.
      Bytes tag(random() % 3, static_cast<unsigned char>(random() % 2));
      c.tags.push_back(tag);
    }
    Value ours = build_ours(c);
    ASSERT_EQ(to_hex(encode(ours.get(), &TEST_RECORD_ITEM)), to_hex(build_theirs(c)));
  }
}

TEST_F(Tasn1, VersionedAndFlags) {
  // ANY DEFINED BY an INTEGER.
  for (int kind = 1; kind <= 2; ++kind) {
    SCOPED_TRACE(kind);
    Value ours(&TEST_VERSIONED_ITEM, ASN1_item_new(&TEST_VERSIONED_ITEM));
    TestVersioned* v = ours.as<TestVersioned>();
    ASSERT_EQ(ASN1_INTEGER_set(v->kind, kind), 1);
    Bytes body;
    if (kind == 1) {
      v->body = reinterpret_cast<ASN1_VALUE*>(make_string(ASN1_TAG_OCTET_STRING, "body").release());
      body = element(0x04, Bytes{'b', 'o', 'd', 'y'});
    } else {
      PTR_STACK* list = PTR_STACK_new_null();
      Bytes contents;
      for (long n : {5L, -300L}) {
        ASN1_INTEGER* integer = ASN1_STRING_type_new(ASN1_TAG_INTEGER);
        ASSERT_EQ(ASN1_INTEGER_set(integer, n), 1);
        ASSERT_GT(PTR_STACK_push(list, integer), 0);
      }
      v->body = reinterpret_cast<ASN1_VALUE*>(list);
      // The list written out by hand: 5 is 02 01 05 and -300 is 02 02 FE D4, seven octets inside
      // the SEQUENCE.
      body = from_hex("30070201050202FED4");
    }
    Node node("Versioned");
    std::string k = std::to_string(kind);
    write(node, "kind", k.c_str(), 0);
    write(node, "body", body);
    Bytes theirs = der_of(node);
    EXPECT_EQ(to_hex(encode(ours.get(), &TEST_VERSIONED_ITEM)), to_hex(theirs));
  }
  // BOOLEAN, BOOLEAN DEFAULT TRUE and an implicitly tagged NULL.
  for (int a = 0; a < 2; ++a) {
    for (int b = 0; b < 2; ++b) {
      for (int c = 0; c < 2; ++c) {
        SCOPED_TRACE(std::to_string(a) + std::to_string(b) + std::to_string(c));
        Value ours(&TEST_FLAGS_ITEM, ASN1_item_new(&TEST_FLAGS_ITEM));
        TestFlags* f = ours.as<TestFlags>();
        f->a = a != 0 ? 0xFF : 0;
        f->b = b != 0 ? 0xFF : 0;
        f->c = c != 0 ? ASN1_NULL_marker() : nullptr;
        Node node("Flags");
        write(node, "a", a != 0 ? "TRUE" : "FALSE", 1);
        // TRUE is the default here, so only FALSE is written.
        if (b == 0) write(node, "b", "FALSE", 1);
        // The encoder's NULL is there until it is removed.
        if (c == 0) write(node, "c", nullptr, 0);
        Bytes theirs = der_of(node);
        Bytes our_der = encode(ours.get(), &TEST_FLAGS_ITEM);
        EXPECT_EQ(to_hex(our_der), to_hex(theirs));
        EXPECT_TRUE(decodes("Flags", our_der));
      }
    }
  }
}

}  // namespace
