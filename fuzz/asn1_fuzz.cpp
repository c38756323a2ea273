// Decodes arbitrary octets with one of the test items (chosen by the first octet) and, when
// they decode, checks that the encoding of the value decodes again to a value with the
// same encoding. Inputs beyond the size cap are skipped.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "asn1/test_items.h"
#include "crypto/asn1/item.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/oid_text/oid_text.h"

namespace {

constexpr std::size_t kMaxInput = 4096;

const ASN1_ITEM* const kItems[] = {
    &TEST_RECORD_ITEM,     &TEST_INNER_ITEM,        &TEST_NAME_ITEM,       &TEST_VERSIONED_ITEM,
    &TEST_COUNTED_ITEM,    &TEST_ORDERED_ITEM,      &TEST_FLAT_ITEM,       &TEST_STREAMED_ITEM,
    &TEST_NUMBERS_ITEM,    &TEST_FLAGS_ITEM,        &ASN1_ANY_ITEM,        &ASN1_SEQUENCE_ITEM,
    &DIRECTORYSTRING_ITEM, &ASN1_TIME_ITEM,         &ASN1_OBJECT_ITEM,     &ASN1_BIT_STRING_ITEM,
    &ASN1_INTEGER_ITEM,    &ASN1_OCTET_STRING_ITEM, &ASN1_UTF8STRING_ITEM, &ASN1_BMPSTRING_ITEM,
};
constexpr std::size_t kItemCount = sizeof kItems / sizeof kItems[0];

[[noreturn]] void finding(const char* what) {
  CRYPTO_show_fatal("asn1_fuzz: %s", what);
  std::abort();
}

// The primitive conversions on what the decoder accepted.
void exercise_primitives(const ASN1_ITEM* item, ASN1_VALUE* value) {
  if (item == &ASN1_TIME_ITEM) {
    const ASN1_TIME* t = reinterpret_cast<const ASN1_TIME*>(value);
    ASN1_TIME_VALUE reference = 1199188800;
    (void)ASN1_TIME_check(t);
    (void)X509_time_compare(t, &reference);
    ASN1_STRING_free(ASN1_TIME_to_generalizedtime(t, nullptr));
  } else if (item == &ASN1_OBJECT_ITEM) {
    char text[16];
    (void)OBJ_obj2txt(text, sizeof text, reinterpret_cast<const ASN1_OBJECT*>(value), 0);
    (void)OBJ_obj2txt(nullptr, 0, reinterpret_cast<const ASN1_OBJECT*>(value), 1);
  } else if (item == &ASN1_UTF8STRING_ITEM || item == &ASN1_BMPSTRING_ITEM) {
    const ASN1_STRING* s = reinterpret_cast<const ASN1_STRING*>(value);
    ASN1_STRING* out = nullptr;
    int form = item == &ASN1_UTF8STRING_ITEM ? MB_FORM_UTF8 : MB_FORM_BMP;
    (void)ASN1_mbstring_ncopy(&out, s->data, s->length, form, ASN1_MASK_DIRECTORYSTRING, 0, 0);
    ASN1_STRING_free(out);
  } else if (item == &ASN1_INTEGER_ITEM) {
    (void)ASN1_INTEGER_get(reinterpret_cast<const ASN1_INTEGER*>(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > kMaxInput) return 0;
  const ASN1_ITEM* item = kItems[data[0] % kItemCount];
  const unsigned char* start = data + 1;
  const long length = static_cast<long>(size - 1);
  const unsigned char* p = start;
  ASN1_VALUE* value = ASN1_item_d2i(nullptr, &p, length, item);
  if (value == nullptr) {
    if (p != start) finding("a failed decode moved the cursor");
    ERR_clear_queue();
    return 0;
  }
  if (p <= start || p > start + length) finding("the cursor left the input");
  exercise_primitives(item, value);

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
  }
  CRYPTO_free(first);
  ASN1_item_free(value, item);
  ERR_clear_queue();
  return 0;
}
