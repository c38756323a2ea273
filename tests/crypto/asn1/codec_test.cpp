// The template codec on the test items: values built in code, the DER rules that apply
// to them (defaults, SET OF order, explicit tags), reference counts, kept encodings and
// callbacks, streaming, channels and digests.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "crypto/bio/bio.h"
#include "crypto/bn/bn.h"
#include "crypto/buffer/buffer.h"
#include "crypto/evp/digest.h"
#include "crypto/oid_text/oid_text.h"
#include "support.h"
#include "test_items.h"

namespace {

using namespace asn1_testing;

// Builds values in code or decodes them from hex, runs them through the template codec and
// compares the resulting octets, fields and queued errors. The small helpers make the pieces;
// fill_record hangs them in a record, which then owns them, and decode returns an owning Value.
// Later tests pass the same items through memory, channels, files and digests. The error queue and
// the operation log of the counted item outlive a single test, so tests clear them before relying
// on what they hold.
ASN1_STRING* new_string(int type, const std::string& text) { return make_string(type, text).release(); }

// The record starts as a plain INTEGER and the set call fills in sign and magnitude. The caller
// owns the result until it hands it to a stack or frees it.
ASN1_INTEGER* new_integer(long v) {
  ASN1_INTEGER* integer = ASN1_STRING_type_new(ASN1_TAG_INTEGER);
  EXPECT_EQ(ASN1_INTEGER_set(integer, v), 1);
  return integer;
}

// A failed decode gives an empty Value, so callers test get() first. The advanced cursor is
// dropped, which means octets left behind the element go unnoticed here.
Value decode(const ASN1_ITEM* item, const std::string& hex) {
  Bytes bytes = from_hex(hex);
  const unsigned char* p = bytes.data();
  return Value(item, ASN1_item_d2i(nullptr, &p, static_cast<long>(bytes.size()), item));
}

// The old-style routines take functions with void pointers. Calling a typed function through such
// a pointer type is undefined in C++, hence a real function that casts inside.
int encode_integer(void* value, unsigned char** cursor) {
  return i2d_ASN1_INTEGER(static_cast<ASN1_INTEGER*>(value), cursor);
}

void* decode_integer(void** value, const unsigned char** cursor, long length) {
  // A void** cannot stand in for an ASN1_INTEGER**, so the pointer passes through a typed local
  // and the result is stored back afterwards, null included.
  ASN1_INTEGER* integer = value != nullptr ? static_cast<ASN1_INTEGER*>(*value) : nullptr;
  ASN1_INTEGER* result = d2i_ASN1_INTEGER(value != nullptr ? &integer : nullptr, cursor, length);
  if (value != nullptr) *value = result;
  return result;
}

// Fills a new Record with the values of the fully populated case of codec_cases.txt.
void fill_record(TestRecord* r) {
  r->version = 2;
  EXPECT_EQ(ASN1_INTEGER_set(r->serial, 1000), 1);
  r->critical = 0xFF;
  // The selector says which alternative the value belongs to, so the two are set together; 1 is
  // the IA5String form, written as 80026B76.
  r->name->selector = 1;
  r->name->value = new_string(ASN1_TAG_IA5STRING, "kv");
  r->nick = new_string(ASN1_TAG_UTF8STRING, "\xC3\xA9");
  // Pushed in descending order on purpose, so the sorted output can be told from the stack's own
  // order.
  EXPECT_GT(PTR_STACK_push(r->tags, new_string(ASN1_TAG_OCTET_STRING, "\x02")), 0);
  EXPECT_GT(PTR_STACK_push(r->tags, new_string(ASN1_TAG_OCTET_STRING, "\x01")), 0);
  r->list = PTR_STACK_new_null();
  EXPECT_GT(PTR_STACK_push(r->list, new_integer(1)), 0);
  EXPECT_GT(PTR_STACK_push(r->list, new_integer(-1)), 0);
  // A new record's id is the shared built-in undefined object, so it is overwritten without a
  // free. The value type below must suit this id, since the codec picks the type of value from it.
  r->inner->id = const_cast<ASN1_OBJECT*>(OBJ_nid2obj(NID_commonName));
  r->inner->value = reinterpret_cast<ASN1_VALUE*>(new_string(ASN1_TAG_UTF8STRING, "kv"));
  r->extra = ASN1_TYPE_new();
  // An element of a type with no member of its own is kept whole, tag and length included: 85 is
  // the tag, 01 the length and 00 the contents.
  Bytes other = from_hex("850100");
  ASN1_STRING* whole = ASN1_STRING_type_new(ASN1_TAG_OTHER);
  EXPECT_EQ(ASN1_STRING_set(whole, other.data(), 3), 1);
  // The ANY takes over the string, so it is not freed here.
  ASN1_TYPE_set(r->extra, ASN1_TAG_OTHER, whole);
}

// Required fields exist from the start while optional ones are null. The encoding adds up from
// 020100 for the serial, 3100 for the empty tags and 3003060100 for the inner record, which is 3 +
// 2 + 5 = 10 octets, or 0A.
TEST(Codec, ANewRecordHasItsDefaults) {
  Value value(&TEST_RECORD_ITEM, ASN1_item_new(&TEST_RECORD_ITEM));
  ASSERT_NE(value.get(), nullptr);
  TestRecord* r = value.as<TestRecord>();
  EXPECT_EQ(r->version, 0);
  EXPECT_NE(r->serial, nullptr);
  EXPECT_EQ(r->critical, 0);
  ASSERT_NE(r->name, nullptr);
  // Selector -1 means that no alternative has been chosen yet.
  EXPECT_EQ(r->name->selector, -1);
  EXPECT_EQ(r->nick, nullptr);
  ASSERT_NE(r->tags, nullptr);
  EXPECT_EQ(PTR_STACK_count(r->tags), 0);
  EXPECT_EQ(r->list, nullptr);
  ASSERT_NE(r->inner, nullptr);
  EXPECT_EQ(r->inner->id, OBJ_nid2obj(NID_UNDEF));
  EXPECT_EQ(r->extra, nullptr);
  // Defaults and absent fields are not written; the empty CHOICE writes nothing.
  EXPECT_EQ(to_hex(encode(value.get(), &TEST_RECORD_ITEM)), "300A02010031003003060100");
}

TEST(Codec, ABuiltRecordEncodesInDer) {
  Value value(&TEST_RECORD_ITEM, ASN1_item_new(&TEST_RECORD_ITEM));
  TestRecord* r = value.as<TestRecord>();
  fill_record(r);
  // In order: A003020102 is version 2 in its explicit tag, 020203E8 the serial 1000, 0101FF
  // critical, 80026B76 the name, 8202C3A9 the nick, 3106... the sorted tags, A306... the list,
  // 3009... the inner record and 850100 the extra. Together they make 50 octets, hence the length
  // 32.
  const std::string expected =
      "3032A003020102020203E80101FF80026B768202C3A93106040101040102A3060201010201FF300906035504030C026B768501"
      "00";
  EXPECT_EQ(to_hex(encode(value.get(), &TEST_RECORD_ITEM)), expected);
  // A SET OF is written sorted while its stack keeps the order it was given in.
  EXPECT_EQ(text_of(static_cast<ASN1_STRING*>(PTR_STACK_value(r->tags, 0))), "\x02");

  // Defaults are left out: FALSE, version 0, and an explicit [0] with nothing inside.
  r->critical = 0;
  r->version = 0;
  // Version took 5 octets and critical 3, so the length falls from 50 to 42, which is 2A.
  EXPECT_EQ(to_hex(encode(value.get(), &TEST_RECORD_ITEM)),
            "302A020203E880026B768202C3A93106040101040102A3060201010201FF300906035504030C026B76850100");
  r->critical = 1;
  EXPECT_NE(to_hex(encode(value.get(), &TEST_RECORD_ITEM)).find("020203E8010101"), std::string::npos);
}

// Unlike the tags of the record, this item's encoder leaves the stack itself in sorted order. The
// raw pointers are kept only to recognise the members afterwards; the stack owns them once pushed.
TEST(Codec, TheOrderedFormReordersItsStack) {
  Value value(&TEST_ORDERED_ITEM, ASN1_item_new(&TEST_ORDERED_ITEM));
  TestOrdered* o = value.as<TestOrdered>();
  ASN1_STRING* second = new_string(ASN1_TAG_OCTET_STRING, "\x02");
  ASN1_STRING* first = new_string(ASN1_TAG_OCTET_STRING, "\x01");
  // The explicit length is needed because the second octet is zero and would otherwise end the
  // string.
  ASN1_STRING* longer = new_string(ASN1_TAG_OCTET_STRING, std::string("\x01\x00", 2));
  ASSERT_GT(PTR_STACK_push(o->members, second), 0);
  ASSERT_GT(PTR_STACK_push(o->members, longer), 0);
  ASSERT_GT(PTR_STACK_push(o->members, first), 0);
  // The length octet sorts before the contents: the two-octet string comes last.
  EXPECT_EQ(to_hex(encode(value.get(), &TEST_ORDERED_ITEM)), "300C310A04010104010204020100");
  EXPECT_EQ(PTR_STACK_value(o->members, 0), first);
  EXPECT_EQ(PTR_STACK_value(o->members, 1), second);
  EXPECT_EQ(PTR_STACK_value(o->members, 2), longer);
}

// A value of -1 marks a BOOLEAN as absent, while b has TRUE as its default. So a new value writes
// nothing, and setting both to 0 writes both: a is now present and b differs from its default.
TEST(Codec, BooleanDefaults) {
  Value value(&TEST_FLAGS_ITEM, ASN1_item_new(&TEST_FLAGS_ITEM));
  TestFlags* f = value.as<TestFlags>();
  EXPECT_EQ(f->a, -1);
  EXPECT_EQ(f->b, 1);
  // An absent plain BOOLEAN is not written either.
  EXPECT_EQ(to_hex(encode(value.get(), &TEST_FLAGS_ITEM)), "3000");
  f->a = 0;
  f->b = 0;
  EXPECT_EQ(to_hex(encode(value.get(), &TEST_FLAGS_ITEM)), "3006010100010100");
  f->b = 0xFF;
  // A NULL has no contents to store, so a marker pointer records its presence. Any nonzero b
  // counts as the TRUE default, so 0xFF is left out as 1 was, and the output holds a as 010100 and
  // c as 8000.
  f->c = ASN1_NULL_marker();
  EXPECT_EQ(to_hex(encode(value.get(), &TEST_FLAGS_ITEM)), "30050101008000");
}

TEST(Codec, ChoiceAlternativesAndAbsence) {
  // The tag alone picks the alternative: a bare INTEGER is number 0, and the A1 wrapper around an
  // OCTET STRING used below is number 2.
  Value number = decode(&TEST_NAME_ITEM, "020105");
  ASSERT_NE(number.get(), nullptr);
  EXPECT_EQ(number.as<TestName>()->selector, 0);
  EXPECT_EQ(ASN1_INTEGER_get(number.as<TestName>()->value), 5);
  // Decoding another alternative into the same value frees the first one.
  Bytes octets = from_hex("A1030401AA");
  const unsigned char* p = octets.data();
  ASN1_VALUE* kept = number.get();
  ASSERT_EQ(ASN1_item_d2i(&kept, &p, static_cast<long>(octets.size()), &TEST_NAME_ITEM), number.get());
  EXPECT_EQ(number.as<TestName>()->selector, 2);
  EXPECT_EQ(number.as<TestName>()->value->type, ASN1_TAG_OCTET_STRING);

  // As an optional field, no matching alternative means absent.
  Bytes boolean = from_hex("0101FF");
  p = boolean.data();
  ASN1_VALUE* none = nullptr;
  ASN1_TLC context = {};
  // The argument before the context makes the item optional. The result -1 means absent, as
  // opposed to an error, so the cursor stays put and the queue stays empty for the next field to
  // be tried.
  EXPECT_EQ(ASN1_ITEM_EX_D2I(&none, &p, 3, &TEST_NAME_ITEM, -1, 0, 1, &context), -1);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(p, boolean.data());
  EXPECT_EQ(ERR_peek_oldest_error(), 0u);
}

// In the input, 020101 is the serial and 010100 the critical flag, so the decoder has reached the
// name when it meets 3100. Error text is added from the inside out: the CHOICE names itself first,
// then the record adds the field it was decoding.
TEST(Codec, ErrorDataNamesTheFieldAndTheItem) {
  ERR_clear_queue();
  // The name is a SET where the CHOICE is expected.
  Value value = decode(&TEST_RECORD_ITEM, "300D0201010101003100300306012A");
  EXPECT_EQ(value.get(), nullptr);
  std::vector<QueuedError> errors = drain_errors();
  std::vector<std::string> texts;
  for (const QueuedError& e : errors) {
    // Some queued errors carry no text; only those with text are compared.
    if (!e.text.empty()) texts.push_back(e.text);
  }
  ASSERT_EQ(texts.size(), 2u) << describe(errors);
  EXPECT_EQ(texts[0], "Type=Name");
  EXPECT_EQ(texts[1], "Field=name, Type=Record");
  EXPECT_TRUE(has_error(errors, ASN1_F_ASN1_ITEM_EX_D2I, ASN1_R_NO_MATCHING_CHOICE_TYPE));
}

// The value member is one pointer whose real type depends on the id, so each cast has to match it:
// the NULL marker for the first identifier, a string for commonName, and an ASN1_TYPE for an
// identifier without an entry of its own.
TEST(Codec, AnyDefinedByFollowsTheSelector) {
  Value null_value = decode(&TEST_INNER_ITEM, "300D06092A864886F70D0101010500");
  ASSERT_NE(null_value.get(), nullptr);
  EXPECT_EQ(null_value.as<TestInner>()->value, reinterpret_cast<ASN1_VALUE*>(ASN1_NULL_marker()));
  Value text = decode(&TEST_INNER_ITEM, "300A06035504030C03616263");
  ASSERT_NE(text.get(), nullptr);
  EXPECT_EQ(reinterpret_cast<ASN1_STRING*>(text.as<TestInner>()->value)->type, ASN1_TAG_UTF8STRING);
  Value any = decode(&TEST_INNER_ITEM, "300806022A0302020100");
  ASSERT_NE(any.get(), nullptr);
  EXPECT_EQ(reinterpret_cast<ASN1_TYPE*>(any.as<TestInner>()->value)->type, ASN1_TAG_INTEGER);

  // Decoding a body of another type into an existing value: the old body is freed by the
  // type its old selector says, never reused as the new one.
  Value versioned = decode(&TEST_VERSIONED_ITEM, "3006020101040161");
  ASSERT_NE(versioned.get(), nullptr);
  // Kind 1 holds an OCTET STRING and kind 2 a list of INTEGERs. Starting from kind 1, the inputs
  // go to 2, 1 and 2, so the body changes type in both directions.
  const char* const again[] = {"300B0201023006020101020102", "3006020101040162",
                               "300B0201023006020103020104"};
  for (const char* hex : again) {
    SCOPED_TRACE(hex);
    Bytes bytes = from_hex(hex);
    const unsigned char* p = bytes.data();
    ASN1_VALUE* kept = versioned.get();
    ASSERT_EQ(ASN1_item_d2i(&kept, &p, static_cast<long>(bytes.size()), &TEST_VERSIONED_ITEM),
              versioned.get());
    EXPECT_EQ(to_hex(encode(versioned.get(), &TEST_VERSIONED_ITEM)), hex);
  }
  TestVersioned* v = versioned.as<TestVersioned>();
  // The cast holds because the last input had kind 2, with the list 3 and 4.
  PTR_STACK* list = reinterpret_cast<PTR_STACK*>(v->body);
  ASSERT_EQ(PTR_STACK_count(list), 2);
  EXPECT_EQ(ASN1_INTEGER_get(static_cast<ASN1_INTEGER*>(PTR_STACK_value(list, 1))), 4);
  // An unknown selector cannot be written either.
  ASSERT_EQ(ASN1_INTEGER_set(v->kind, 3), 1);
  ERR_clear_queue();
  unsigned char* out = nullptr;
  // Failure may be 0 or negative, and the output pointer must stay null so that there is no buffer
  // to free.
  EXPECT_LE(ASN1_item_i2d(versioned.get(), &out, &TEST_VERSIONED_ITEM), 0);
  EXPECT_EQ(out, nullptr);
  // Kind 2 is restored before the value is destroyed, because freeing the body also goes by the
  // selector.
  ASSERT_EQ(ASN1_INTEGER_set(v->kind, 2), 1);
  ERR_clear_queue();
}

// The encoding has a SEQUENCE inside a SEQUENCE, 3003020101 followed by 020102, yet both numbers
// are direct members of one structure. A new value must therefore get its inner number allocated
// too, and it writes zero for both.
TEST(Codec, EmbeddedRecords) {
  Value flat = decode(&TEST_FLAT_ITEM, "30083003020101020102");
  ASSERT_NE(flat.get(), nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(flat.as<TestFlat>()->a), 1);
  EXPECT_EQ(ASN1_INTEGER_get(flat.as<TestFlat>()->b), 2);
  Value fresh(&TEST_FLAT_ITEM, ASN1_item_new(&TEST_FLAT_ITEM));
  ASSERT_NE(fresh.get(), nullptr);
  EXPECT_EQ(to_hex(encode(fresh.get(), &TEST_FLAT_ITEM)), "30083003020100020100");
}

// The contents are 80 for -128, then 00 and eight FF octets for the largest 64-bit number, then
// 01. The leading 00 only keeps the big number positive, so 64 bits are counted, not 72.
TEST(Codec, NumbersInLongsAndBigNumbers) {
  Value value = decode(&TEST_NUMBERS_ITEM, "3011020180020900FFFFFFFFFFFFFFFF020101");
  ASSERT_NE(value.get(), nullptr);
  TestNumbers* n = value.as<TestNumbers>();
  EXPECT_EQ(n->small, -128);
  EXPECT_EQ(BN_num_bits(n->big), 64);
  ASSERT_NE(n->secret, nullptr);
  EXPECT_TRUE(BN_is_one(n->secret));
  Value fresh(&TEST_NUMBERS_ITEM, ASN1_item_new(&TEST_NUMBERS_ITEM));
  TestNumbers* f = fresh.as<TestNumbers>();
  // LONG's absent value is not written; a zero big number is one octet.
  EXPECT_EQ(f->small, 0x7FFFFFFF);
  EXPECT_EQ(to_hex(encode(fresh.get(), &TEST_NUMBERS_ITEM)), "3003020100");
  // Each entry is the shortest two's complement form: 128 needs a leading 00 because 80 alone
  // reads as -128, and -129 needs two octets. The last value is spelled as a subtraction because
  // its magnitude does not fit a 32-bit long.
  const struct {
    long v;
    const char* contents;
  } longs[] = {{0, "00"},
               {127, "7F"},
               {128, "0080"},
               {-128, "80"},
               {-129, "FF7F"},
               {65535, "00FFFF"},
               {-0x7FFFFFFFL - 1, "80000000"}};
  for (const auto& c : longs) {
    f->small = c.v;
    std::string hex = to_hex(encode(fresh.get(), &TEST_NUMBERS_ITEM));
    const unsigned char octets = static_cast<unsigned char>(std::string(c.contents).size() / 2);
    // The 5 covers the tag and length of small plus the three octets 020100 of the zero big
    // number. For 128 there are 2 content octets, so the total is 7 and the text is
    // 300702020080020100.
    const unsigned char total = static_cast<unsigned char>(octets + 5);
    EXPECT_EQ(hex, "30" + to_hex(&total, 1) + "02" + to_hex(&octets, 1) + c.contents + "020100") << c.v;
    Value back = decode(&TEST_NUMBERS_ITEM, hex);
    ASSERT_NE(back.get(), nullptr);
    EXPECT_EQ(back.as<TestNumbers>()->small, c.v);
  }
}

TEST(Codec, CountedRecordsKeepTheirEncodingAndCallBack) {
  reset_counted_operations();
  // A BER length form: re-encoding gives back the received octets while they are kept.
  Value value = decode(&TEST_COUNTED_ITEM, "30810702810101040161");
  ASSERT_NE(value.get(), nullptr);
  TestCounted* c = value.as<TestCounted>();
  EXPECT_EQ(c->references, 1);
  EXPECT_EQ(c->encoding.modified, 0);
  // 8107 and 8101 are long-form lengths where one octet would do, so a fresh encoding would
  // differ; equality proves the kept octets were used.
  EXPECT_EQ(to_hex(encode(value.get(), &TEST_COUNTED_ITEM)), "30810702810101040161");
  c->encoding.modified = 1;
  // With the mark set, the kept octets are passed over and the fields are encoded anew in the
  // short form.
  EXPECT_EQ(to_hex(encode(value.get(), &TEST_COUNTED_ITEM)), "3006020101040161");
  int ops[64];
  int n = counted_operations(ops, 64);
  std::vector<int> seen(ops, ops + n);
  // The kept encoding is copied without a callback; measuring calls only the first one.
  EXPECT_EQ(seen, (std::vector<int>{OP_NEW_PRE, OP_NEW_POST, OP_D2I_PRE, OP_D2I_POST, OP_I2D_PRE, OP_I2D_PRE,
                                    OP_I2D_POST}));

  // A second holder: the first free only drops the count.
  KV_ADD_LOCKED(&c->references, 1, CRYPTO_LOCK_X509);
  reset_counted_operations();
  ASN1_item_free(value.get(), &TEST_COUNTED_ITEM);
  EXPECT_EQ(counted_operations(ops, 64), 0);
  // Reading the count after a free is valid only because of the second reference taken above.
  EXPECT_EQ(c->references, 1);
  // This drops the last reference, so the free callbacks run now. Their log lies outside the value
  // and can still be read.
  value.reset();
  n = counted_operations(ops, 64);
  EXPECT_EQ(std::vector<int>(ops, ops + n), (std::vector<int>{OP_FREE_PRE, OP_FREE_POST}));

  // A failing callback fails the operation with "aux error".
  ERR_clear_queue();
  fail_counted_operation(OP_D2I_POST);
  Value failed = decode(&TEST_COUNTED_ITEM, "3006020101040161");
  EXPECT_EQ(failed.get(), nullptr);
  std::vector<QueuedError> errors = drain_errors();
  EXPECT_TRUE(has_error(errors, ASN1_F_ASN1_ITEM_EX_D2I, ASN1_R_AUX_ERROR)) << describe(errors);
  fail_counted_operation(OP_NEW_PRE);
  EXPECT_EQ(ASN1_item_new(&TEST_COUNTED_ITEM), nullptr);
  errors = drain_errors();
  EXPECT_TRUE(has_error(errors, ASN1_F_ASN1_ITEM_EX_COMBINE_NEW, ASN1_R_AUX_ERROR)) << describe(errors);
  // The chosen failure is not tied to one value, so it is switched off here or later uses of the
  // item could fail as well.
  fail_counted_operation(-1);
}

// The same value is written twice: 3005 gives a length in advance, while 3080 leaves it open and
// closes with 0000. The stream call allocates the output when given a null pointer, and the test
// frees it.
TEST(Codec, StreamingUsesTheIndefiniteForm) {
  Value value(&TEST_STREAMED_ITEM, ASN1_item_new(&TEST_STREAMED_ITEM));
  TestStreamed* s = value.as<TestStreamed>();
  ASSERT_EQ(ASN1_STRING_set(s->data, "abc", 3), 1);
  EXPECT_EQ(to_hex(encode(value.get(), &TEST_STREAMED_ITEM)), "30050403616263");
  unsigned char* out = nullptr;
  int length = ASN1_item_stream_i2d(value.get(), &out, &TEST_STREAMED_ITEM);
  ASSERT_GT(length, 0);
  EXPECT_EQ(to_hex(out, static_cast<std::size_t>(length)), "308004036162630000");
  CRYPTO_free(out);
  // Contents left to a streaming encoder: an empty indefinite element now.
  s->data->flags |= ASN1_STRING_FLAG_NDEF;
  out = nullptr;
  length = ASN1_item_stream_i2d(value.get(), &out, &TEST_STREAMED_ITEM);
  ASSERT_GT(length, 0);
  // 2480 opens a constructed OCTET STRING of unknown length; the first 0000 closes it and the
  // second closes the record. The "abc" still held in data is not written.
  EXPECT_EQ(to_hex(out, static_cast<std::size_t>(length)), "3080248000000000");
  CRYPTO_free(out);
}

// Each level costs two octets to open and two to close, so 5000 levels give 20000 octets. Finding
// the end must not need a stack frame per level, and the whole run is kept as one element of type
// OTHER.
TEST(Codec, DeeplyNestedIndefiniteElementsInAnAny) {
  const int depth = 5000;
  std::string hex;
  for (int i = 0; i < depth; ++i) hex += "A080";
  for (int i = 0; i < depth; ++i) hex += "0000";
  Value value = decode(&ASN1_ANY_ITEM, hex);
  ASSERT_NE(value.get(), nullptr);
  EXPECT_EQ(value.as<ASN1_TYPE>()->type, ASN1_TAG_OTHER);
  EXPECT_EQ(value.as<ASN1_TYPE>()->value.string->length, depth * 4);
  // Four hex digits are the last 0000 marker, so the outermost level stays open and the decode
  // must fail.
  Value unbalanced = decode(&ASN1_ANY_ITEM, hex.substr(0, hex.size() - 4));
  EXPECT_EQ(unbalanced.get(), nullptr);
  ERR_clear_queue();
}

// A scratch file of this program; each use has a name of its own.
class TempFile {
 public:
  // The counter gives objects alive at the same time, such as file and written below, separate
  // names.
  TempFile() : file_("asn1_codec_test_" + std::to_string(++count_) + ".tmp") {}
  std::FILE* get() { return file_.get(); }
  // Built from the iterator range so that zero octets in the encoding are kept.
  void put(const Bytes& bytes) { file_.put(std::string(bytes.begin(), bytes.end())); }
  Bytes contents() {
    std::string text = file_.contents();
    return Bytes(text.begin(), text.end());
  }

 private:
  static inline int count_ = 0;
  ScratchFile file_;
};

// The reader has to find where one element ends without decoding it into a type. Definite forms
// end by their length, and indefinite ones by matching nested 0000 markers; octets after the end
// are not part of the result, and an element cut short gives -1 with an error queued.
TEST(Codec, ElementsFromChannelsAndFiles) {
  const struct {
    const char* hex;
    const char* element;  // the element read, or null for "not enough data"
  } cases[] = {
      {"300D0201010201053100300306012A", "300D0201010201053100300306012A"},
      {"300D0201010201053100300306012AFFFF", "300D0201010201053100300306012A"},
      {"30800201010201053100300306012A0000", "30800201010201053100300306012A0000"},
      {"3080020101020105A08002010100003100308006012A00000000",
       "3080020101020105A08002010100003100308006012A00000000"},
      {"300D0201010201053100", nullptr},
      {"3080020101", nullptr},
      // A huge announced length with few octets behind it: nothing near it is allocated.
      {"30847FFFFFF0020101", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    TempFile file;
    file.put(from_hex(c.hex));
    // With BIO_NOCLOSE the stream still belongs to the TempFile, so freeing the channel does not
    // close it.
    BIO* channel = BIO_file_from_stream(file.get(), BIO_NOCLOSE);
    BUF_MEM* buffer = nullptr;
    ERR_clear_queue();
    int length = ASN1_D2I_READ_BIO(channel, &buffer);
    BIO_free(channel);
    if (c.element == nullptr) {
      EXPECT_EQ(length, -1);
      std::vector<QueuedError> errors = drain_errors();
      EXPECT_FALSE(errors.empty());
      continue;
    }
    ASSERT_GT(length, 0) << describe(drain_errors());
    EXPECT_EQ(to_hex(reinterpret_cast<unsigned char*>(buffer->data), static_cast<std::size_t>(length)),
              to_hex(from_hex(c.element)));
    BUF_MEM_destroy(buffer);
  }

  TempFile file;
  file.put(from_hex("30800201010201053100300306012A0000"));
  Value read(&TEST_RECORD_ITEM, ASN1_item_d2i_fp(&TEST_RECORD_ITEM, file.get(), nullptr));
  ASSERT_NE(read.get(), nullptr);
  TempFile written;
  EXPECT_EQ(ASN1_item_i2d_fp(&TEST_RECORD_ITEM, written.get(), read.get()), 1);
  // The record came in with an indefinite length and goes out with a definite one, since this item
  // does not keep the received octets.
  EXPECT_EQ(to_hex(written.contents()), "300D0201010201053100300306012A");

  // The old-style routines, with the INTEGER wrappers.
  ASN1_INTEGER* integer = new_integer(-129);
  TempFile old_style;
  EXPECT_EQ(ASN1_i2d_fp(encode_integer, old_style.get(), integer), 1);
  EXPECT_EQ(to_hex(old_style.contents()), "0202FF7F");
  // Writing left the position at the end, so reading back needs a rewind first.
  std::rewind(old_style.get());
  ASN1_INTEGER* back = static_cast<ASN1_INTEGER*>(ASN1_d2i_fp(decode_integer, old_style.get(), nullptr));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ASN1_INTEGER_get(back), -129);
  // The copy is made by encoding and decoding again, which is why both functions are passed.
  ASN1_INTEGER* copy = static_cast<ASN1_INTEGER*>(ASN1_dup(encode_integer, decode_integer, integer));
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, integer);
  EXPECT_EQ(ASN1_INTEGER_cmp(copy, integer), 0);
  ASN1_INTEGER_free(integer);
  ASN1_INTEGER_free(back);
  ASN1_INTEGER_free(copy);
}

// Follows the encoder convention: without an output cursor it only reports the length, otherwise
// it writes and moves the cursor on. The value is ignored, so the digest calls below may pass
// null.
int encode_null(void* /*value*/, unsigned char** cursor) {
  if (cursor != nullptr && *cursor != nullptr) {
    (*cursor)[0] = 0x05;
    (*cursor)[1] = 0x00;
    *cursor += 2;
  }
  return 2;
}

TEST(Codec, Digests) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_length = 0;
  ASSERT_EQ(ASN1_digest(encode_null, EVP_sha1(), nullptr, md, &md_length), 1);
  EXPECT_EQ(to_hex(md, md_length), "6B91749ECEA9F52797D5D7575432F93DA98ED9B6");

  Value record = decode(&TEST_RECORD_ITEM, "300D0201010201053100300306012A");
  // The digest of an item must equal the digest of its DER encoding, which is worked out
  // separately here for comparison.
  ASSERT_EQ(ASN1_item_digest(&TEST_RECORD_ITEM, EVP_sha256(), record.get(), md, &md_length), 1);
  Bytes der = encode(record.get(), &TEST_RECORD_ITEM);
  unsigned char expected[EVP_MAX_MD_SIZE];
  unsigned int expected_length = 0;
  ASSERT_EQ(EVP_Digest(der.data(), der.size(), expected, &expected_length, EVP_sha256(), nullptr), 1);
  EXPECT_EQ(to_hex(md, md_length), to_hex(expected, expected_length));

  ERR_clear_queue();
  EXPECT_EQ(ASN1_digest(nullptr, EVP_sha1(), nullptr, md, &md_length), 0);
  EXPECT_EQ(ASN1_digest(encode_null, nullptr, nullptr, md, &md_length), 0);
  std::vector<QueuedError> errors = drain_errors();
  // Each rejected call queues exactly one error; the first is then checked in detail.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].function, ASN1_F_ASN1_DIGEST);
  EXPECT_EQ(errors[0].reason, ERR_R_PASSED_NULL_PARAMETER);
}

}  // namespace
