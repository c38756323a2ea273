// Name comparison and the name hash that names the files of a certificate directory.
// Values come from the network: characters are judged by plain unsigned ASCII tests, never
// by the C library's locale-dependent classes.
#include <cstring>

#include "crypto/buffer/buffer.h"
#include "crypto/evp/digest.h"
#include "crypto/objects/objects.h"
#include "crypto/x509/x509.h"

namespace {

constexpr unsigned long kTextTypes =
    ASN1_MASK_PRINTABLESTRING | ASN1_MASK_T61STRING | ASN1_MASK_UTF8STRING;  // 0x2006

// The characters the C locale counts as white space.
constexpr bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr unsigned char lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
}

unsigned long type_bit(int type) { return ASN1_tag2bit(type); }

int compare_octets(const ASN1_STRING* a, const ASN1_STRING* b) {
  if (a->length != b->length) return a->length - b->length;
  if (a->length == 0) return 0;
  return std::memcmp(a->data, b->data, static_cast<std::size_t>(a->length));
}

int compare_ignoring_case(const ASN1_STRING* a, const ASN1_STRING* b) {
  if (a->length != b->length) return a->length - b->length;
  for (int i = 0; i < a->length; ++i) {
    int d = lower(a->data[i]) - lower(b->data[i]);
    if (d != 0) return d;
  }
  return 0;
}

// Case and white space at the ends do not count, and a run of white space inside equals
// a run of white space inside the other value.
int compare_normalised(const ASN1_STRING* a, const ASN1_STRING* b) {
  const unsigned char* pa = a->data;
  const unsigned char* pb = b->data;
  int la = a->length;
  int lb = b->length;
  while (la > 0 && is_space(*pa)) ++pa, --la;
  while (la > 0 && is_space(pa[la - 1])) --la;
  while (lb > 0 && is_space(*pb)) ++pb, --lb;
  while (lb > 0 && is_space(pb[lb - 1])) --lb;
  while (la > 0 && lb > 0) {
    int d = lower(*pa) - lower(*pb);
    if (d != 0) return d;
    ++pa, --la;
    ++pb, --lb;
    if (la > 0 && lb > 0 && is_space(*pa) && is_space(*pb)) {
      while (la > 0 && is_space(*pa)) ++pa, --la;
      while (lb > 0 && is_space(*pb)) ++pb, --lb;
    }
  }
  return la - lb;
}

int compare_values(const X509_NAME_ENTRY* ea, const X509_NAME_ENTRY* eb) {
  const ASN1_STRING* a = ea->value;
  const ASN1_STRING* b = eb->value;
  if (a == nullptr || b == nullptr) return (a != nullptr) - (b != nullptr);
  if (a->type != b->type) {
    if ((type_bit(a->type) & kTextTypes) != 0 && (type_bit(b->type) & kTextTypes) != 0)
      return compare_octets(a, b);
    return a->type - b->type;
  }
  if (a->type == ASN1_TAG_PRINTABLESTRING) return compare_normalised(a, b);
  if (a->type == ASN1_TAG_IA5STRING && OBJ_obj2nid(ea->object) == NID_emailAddress)
    return compare_ignoring_case(a, b);
  return compare_octets(a, b);
}

}  // namespace

int X509_NAME_cmp(const X509_NAME* a, const X509_NAME* b) {
  const int count = X509_NAME_entry_count(a);
  if (count != X509_NAME_entry_count(b)) return count - X509_NAME_entry_count(b);
  for (int i = count - 1; i >= 0; --i) {
    const X509_NAME_ENTRY* ea = X509_NAME_get_entry(a, i);
    const X509_NAME_ENTRY* eb = X509_NAME_get_entry(b, i);
    if (int d = compare_values(ea, eb); d != 0) return d;
    if (ea->set != eb->set) return ea->set - eb->set;
  }
  for (int i = count - 1; i >= 0; --i) {
    if (int d = OBJ_cmp(X509_NAME_get_entry(a, i)->object, X509_NAME_get_entry(b, i)->object); d != 0)
      return d;
  }
  return 0;
}

unsigned long X509_NAME_hash(X509_NAME* name) {
  if (name == nullptr || i2d_X509_NAME(name, nullptr) <= 0) return 0;
  unsigned char md[16];
  if (EVP_Digest(name->bytes->data, static_cast<std::size_t>(name->bytes->length), md, nullptr, EVP_md5(),
                 nullptr) == 0) {
    return 0;
  }
  return (static_cast<unsigned long>(md[0]) | static_cast<unsigned long>(md[1]) << 8 |
          static_cast<unsigned long>(md[2]) << 16 | static_cast<unsigned long>(md[3]) << 24) &
         0xFFFFFFFFUL;
}
