// Decodes arbitrary octets with one of the codec's items, chosen by the first octet: every
// built-in item and every test item, so the decoder of each item kind (primitives with and
// without their own routines, multi-strings, SEQUENCE, CHOICE, the streaming SEQUENCE) and
// of each template form is reached. When the octets decode, the encoding of the value must
// decode again to a value with the same encoding, a copy must encode the same, and the
// conversions of the value's type must agree with each other. With the first octet's top
// bit set the decode runs out of memory after as many allocations as the last octet says.
// Inputs beyond the size cap are skipped. The seeds in fuzz/corpus/asn1/ start with the
// octet of their item.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "asn1/test_items.h"
#include "crypto/asn1/algor.h"
#include "crypto/asn1/item.h"
#include "crypto/bn/bn.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/oid_text/oid_text.h"
#include "crypto/rsa/rsa.h"

namespace {

constexpr std::size_t kMaxInput = 4096;

// BOOLEAN and LONG values live in the field that holds them, not behind a reference, so
// they are decoded as the one optional field of a SEQUENCE.
struct Held {
  ASN1_VALUE* field;
};

constexpr ASN1_TEMPLATE held_field(const ASN1_ITEM* item) {
  return ASN1_TEMPLATE{
      .flags = TPL_OPTIONAL, .tag = 0, .offset = 0, .name = "value", .item = item, .adb = nullptr};
}
constexpr ASN1_TEMPLATE kHeldBoolean = held_field(&ASN1_BOOLEAN_ITEM);
constexpr ASN1_TEMPLATE kHeldTrue = held_field(&ASN1_TBOOLEAN_ITEM);
constexpr ASN1_TEMPLATE kHeldFalse = held_field(&ASN1_FBOOLEAN_ITEM);
constexpr ASN1_TEMPLATE kHeldLong = held_field(&LONG_ITEM);
constexpr ASN1_TEMPLATE kHeldZlong = held_field(&ZLONG_ITEM);

constexpr ASN1_ITEM held_item(const ASN1_TEMPLATE* field, const char* name) {
  return ASN1_ITEM{.kind = ITEM_SEQUENCE,
                   .type_info = ASN1_TAG_SEQUENCE,
                   .templates = field,
                   .template_count = 1,
                   .aux = nullptr,
                   .primitive = nullptr,
                   .external = nullptr,
                   .size = sizeof(Held),
                   .name = name};
}
constexpr ASN1_ITEM kBooleanHolder = held_item(&kHeldBoolean, "BOOLEAN holder");
constexpr ASN1_ITEM kTrueHolder = held_item(&kHeldTrue, "TBOOLEAN holder");
constexpr ASN1_ITEM kFalseHolder = held_item(&kHeldFalse, "FBOOLEAN holder");
constexpr ASN1_ITEM kLongHolder = held_item(&kHeldLong, "LONG holder");
constexpr ASN1_ITEM kZlongHolder = held_item(&kHeldZlong, "ZLONG holder");

// The first octet, modulo the count, picks the item. New items go at the end, so that the
// committed seeds keep their items.
const ASN1_ITEM* const kItems[] = {
    // 0 to 19
    &TEST_RECORD_ITEM,
    &TEST_INNER_ITEM,
    &TEST_NAME_ITEM,
    &TEST_VERSIONED_ITEM,
    &TEST_COUNTED_ITEM,
    &TEST_ORDERED_ITEM,
    &TEST_FLAT_ITEM,
    &TEST_STREAMED_ITEM,
    &TEST_NUMBERS_ITEM,
    &TEST_FLAGS_ITEM,
    &ASN1_ANY_ITEM,
    &ASN1_SEQUENCE_ITEM,
    &DIRECTORYSTRING_ITEM,
    &ASN1_TIME_ITEM,
    &ASN1_OBJECT_ITEM,
    &ASN1_BIT_STRING_ITEM,
    &ASN1_INTEGER_ITEM,
    &ASN1_OCTET_STRING_ITEM,
    &ASN1_UTF8STRING_ITEM,
    &ASN1_BMPSTRING_ITEM,
    // 20 to 34
    &ASN1_ENUMERATED_ITEM,
    &ASN1_NULL_ITEM,
    &ASN1_PRINTABLESTRING_ITEM,
    &ASN1_T61STRING_ITEM,
    &ASN1_IA5STRING_ITEM,
    &ASN1_GENERALSTRING_ITEM,
    &ASN1_UTCTIME_ITEM,
    &ASN1_GENERALIZEDTIME_ITEM,
    &ASN1_VISIBLESTRING_ITEM,
    &ASN1_UNIVERSALSTRING_ITEM,
    &ASN1_OCTET_STRING_NDEF_ITEM,
    &ASN1_PRINTABLE_ITEM,
    &DISPLAYTEXT_ITEM,
    &BIGNUM_ITEM,
    &CBIGNUM_ITEM,
    // 35 to 39
    &kBooleanHolder,
    &kTrueHolder,
    &kFalseHolder,
    &kLongHolder,
    &kZlongHolder,
    // 40 to 43: the records the key and certificate layers share, and the RSA key items
    &X509_ALGOR_ITEM,
    &X509_SIG_ITEM,
    &RSAPublicKey_ITEM,
    &RSAPrivateKey_ITEM,
};
constexpr std::size_t kItemCount = sizeof kItems / sizeof kItems[0];

[[noreturn]] void finding(const char* what) {
  CRYPTO_show_fatal("asn1_fuzz: %s", what);
  std::abort();
}

bool is_string_item(const ASN1_ITEM* item) {
  if (item->kind == ITEM_MSTRING) return true;
  if (item->kind != ITEM_PRIMITIVE || item->primitive != nullptr) return false;
  switch (item->type_info) {
    case ASN1_TAG_OBJECT:
    case ASN1_TAG_NULL:
    case ASN1_TAG_BOOLEAN:
    case ASN1_TAG_ANY:
      return false;
    default:
      return true;
  }
}

// An ANY as cipher parameters: what the getters read, the setters write back the same.
void exercise_parameters(ASN1_TYPE* value) {
  unsigned char octets[16];
  (void)ASN1_TYPE_get(value);
  const int length = ASN1_TYPE_get_octetstring(value, octets, sizeof octets);
  if (length >= 0 && length <= static_cast<int>(sizeof octets)) {
    ASN1_TYPE* copy = ASN1_TYPE_new();
    unsigned char again[16];
    if (copy != nullptr && ASN1_TYPE_set_octetstring(copy, octets, length) == 1 &&
        (ASN1_TYPE_get_octetstring(copy, again, sizeof again) != length ||
         std::memcmp(octets, again, static_cast<std::size_t>(length)) != 0)) {
      finding("an OCTET STRING parameter reads back differently");
    }
    ASN1_TYPE_free(copy);
  }
  long number = 0;
  const int iv_length = ASN1_TYPE_get_int_octetstring(value, &number, octets, sizeof octets);
  if (iv_length >= 0 && iv_length <= static_cast<int>(sizeof octets)) {
    ASN1_TYPE* copy = ASN1_TYPE_new();
    unsigned char again[16];
    long number_again = 0;
    if (copy != nullptr && ASN1_TYPE_set_int_octetstring(copy, number, octets, iv_length) == 1 &&
        (ASN1_TYPE_get_int_octetstring(copy, &number_again, again, sizeof again) != iv_length ||
         number_again != number || std::memcmp(octets, again, static_cast<std::size_t>(iv_length)) != 0)) {
      finding("an INTEGER and OCTET STRING parameter reads back differently");
    }
    ASN1_TYPE_free(copy);
  }
}

// The conversions of a decoded value of a primitive or multi-string item.
void exercise_primitives(const ASN1_ITEM* item, ASN1_VALUE* value) {
  if (item == &ASN1_ANY_ITEM) {
    exercise_parameters(reinterpret_cast<ASN1_TYPE*>(value));
    return;
  }
  if (item == &ASN1_OBJECT_ITEM) {
    // The dotted text, read back, gives an identifier with the same text. (The contents
    // may differ: arcs padded with leading 0x80 octets are read, and written minimal.)
    const auto* object = reinterpret_cast<const ASN1_OBJECT*>(value);
    char text[16];
    (void)OBJ_obj2txt(text, sizeof text, object, 0);
    char dotted[256];
    const int length = OBJ_obj2txt(dotted, sizeof dotted, object, 1);
    if (length > 0 && length < static_cast<int>(sizeof dotted)) {
      const ASN1_OBJECT* again = OBJ_txt2obj(dotted, 1);
      char dotted_again[256];
      if (again == nullptr || OBJ_obj2txt(dotted_again, sizeof dotted_again, again, 1) != length ||
          std::strcmp(dotted, dotted_again) != 0) {
        finding("an identifier's dotted text reads back differently");
      }
      ASN1_OBJECT_free(again);
    }
    return;
  }
  if (!is_string_item(item)) return;
  const auto* s = reinterpret_cast<const ASN1_STRING*>(value);
  ASN1_STRING* copy = ASN1_STRING_dup(s);
  if (copy != nullptr && ASN1_STRING_cmp(copy, s) != 0) finding("a copied string compares unequal");
  ASN1_STRING_free(copy);
  if (item == &ASN1_TIME_ITEM || item == &ASN1_UTCTIME_ITEM || item == &ASN1_GENERALIZEDTIME_ITEM) {
    ASN1_TIME_VALUE reference = 1199188800;
    (void)ASN1_TIME_check(s);
    (void)X509_time_compare(s, &reference);
    ASN1_STRING_free(ASN1_TIME_to_generalizedtime(s, nullptr));
  } else if (item == &ASN1_UTF8STRING_ITEM || item == &ASN1_BMPSTRING_ITEM ||
             item == &ASN1_UNIVERSALSTRING_ITEM) {
    // From the string's own form into every directory form the mask allows.
    ASN1_STRING* out = nullptr;
    const int form = item == &ASN1_UTF8STRING_ITEM  ? MB_FORM_UTF8
                     : item == &ASN1_BMPSTRING_ITEM ? MB_FORM_BMP
                                                    : MB_FORM_UNIVERSAL;
    (void)ASN1_mbstring_ncopy(&out, s->data, s->length, form, ASN1_MASK_DIRECTORYSTRING, 0, 0);
    ASN1_STRING_free(out);
  } else if (item == &ASN1_INTEGER_ITEM || item == &ASN1_ENUMERATED_ITEM) {
    (void)ASN1_INTEGER_get(s);
    // Through a big number and back, the number is the same.
    BIGNUM* number = ASN1_INTEGER_to_BN(s, nullptr);
    if (number != nullptr) {
      ASN1_INTEGER* again = BN_to_ASN1_INTEGER(number, nullptr);
      BIGNUM* number_again = again != nullptr ? ASN1_INTEGER_to_BN(again, nullptr) : nullptr;
      if (number_again != nullptr && BN_cmp(number, number_again) != 0)
        finding("an INTEGER changes through a big number");
      BN_free(number_again);
      ASN1_STRING_free(again);
      BN_free(number);
    }
  } else if (item == &ASN1_BIT_STRING_ITEM) {
    for (int bit : {0, 7, 8, 63, 1000}) (void)ASN1_BIT_STRING_get_bit(s, bit);
  }
}

// With the first octet's top bit set, the last octet is a number of allocations after which
// the decode runs out of memory: its failure paths must free all they took.
int g_allocations_left = -1;
void* fuzz_alloc(std::size_t size) {
  if (g_allocations_left == 0) return nullptr;
  if (g_allocations_left > 0) --g_allocations_left;
  return std::malloc(size);
}
void* fuzz_resize(void* block, std::size_t size) {
  if (g_allocations_left == 0) return nullptr;
  if (g_allocations_left > 0) --g_allocations_left;
  return std::realloc(block, size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The hooks go in before the library's first allocation.
  if (CRYPTO_set_mem_hooks(fuzz_alloc, fuzz_resize, std::free) != 1)
    finding("the allocation hooks are refused");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const ASN1_ITEM* item = kItems[(data[0] & 0x7F) % kItemCount];
  const bool starved = (data[0] & 0x80) != 0 && size >= 2;
  const unsigned char* start = data + 1;
  const long length = static_cast<long>(size - (starved ? 2 : 1));
  const unsigned char* p = start;
  if (starved) g_allocations_left = data[size - 1];
  ASN1_VALUE* value = ASN1_item_d2i(nullptr, &p, length, item);
  g_allocations_left = -1;
  if (value == nullptr) {
    if (p != start) finding("a failed decode moved the cursor");
    ERR_clear_queue();
    return 0;
  }
  if (p <= start || p > start + length) finding("the cursor left the input");
  exercise_primitives(item, value);
  // A fresh value of the item is made, encoded as far as it goes and freed.
  ASN1_VALUE* fresh = ASN1_item_new(item);
  if (fresh != nullptr) {
    unsigned char* out = nullptr;
    if (ASN1_item_i2d(fresh, &out, item) > 0) CRYPTO_free(out);
    ASN1_item_free(fresh, item);
  }

  unsigned char* first = nullptr;
  int first_length = ASN1_item_i2d(value, &first, item);
  if (first_length > 0) {
    // Values kept as received octets (ANY, kept encodings) may carry a BER long-form length
    // that the header reader refuses at the very end of its input; one octet of slack after
    // the element lets the check see past that rule.
    unsigned char* slack =
        static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(first_length) + 1));
    std::memcpy(slack, first, static_cast<std::size_t>(first_length));
    slack[first_length] = 0;
    const unsigned char* q = slack;
    ASN1_VALUE* again = ASN1_item_d2i(nullptr, &q, first_length + 1, item);
    if (again == nullptr) finding("an encoding of a decoded value does not decode");
    if (q != slack + first_length) finding("an encoding of a decoded value is not used up");
    std::free(slack);
    unsigned char* second = nullptr;
    int second_length = ASN1_item_i2d(again, &second, item);
    if (second_length != first_length ||
        std::memcmp(first, second, static_cast<std::size_t>(first_length)) != 0) {
      finding("a value decoded from its own encoding encodes differently");
    }
    CRYPTO_free(second);
    ASN1_item_free(again, item);
    unsigned char* streamed = nullptr;
    if (ASN1_item_stream_i2d(value, &streamed, item) > 0) CRYPTO_free(streamed);
    // A copy decodes the encoding without the slack above, so the kept BER lengths may
    // refuse it; a copy that is made encodes the same.
    ASN1_VALUE* copy = ASN1_item_dup(item, value);
    if (copy != nullptr) {
      unsigned char* copied = nullptr;
      const int copied_length = ASN1_item_i2d(copy, &copied, item);
      if (copied_length != first_length ||
          std::memcmp(first, copied, static_cast<std::size_t>(first_length)) != 0) {
        finding("a copy encodes differently");
      }
      CRYPTO_free(copied);
      ASN1_item_free(copy, item);
    }
  }
  CRYPTO_free(first);
  ASN1_item_free(value, item);
  ERR_clear_queue();
  return 0;
}
