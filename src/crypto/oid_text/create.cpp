// Objects created at run time from dotted text, one at a time or from definition lines.
#include <cstring>

#include "crypto/bio/bio.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/oid_text/oid_text.h"

namespace {

// Turns dotted text into objects in the run-time table. The line reader cuts each line in place
// into number, short name and long name and hands them to the single-object call, which encodes
// the number and adds the record under a fresh NID. Reading ends at the first line that yields no
// object; those already added stay.
constexpr int kMaxLine = 512;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

char* skip_space(char* s) {
  while (*s != '\0' && is_space(*s)) ++s;
  return s;
}

}  // namespace

int OBJ_create(const char* dotted, const char* short_name, const char* long_name) {
  // Without a buffer the call only counts octets: "1.2.840" gives 3, one for 1 * 40 + 2 and two
  // for 840.
  int length = a2d_ASN1_OBJECT(nullptr, 0, dotted, -1);
  if (length <= 0) return 0;
  unsigned char* contents = static_cast<unsigned char*>(KV_ALLOC(length));
  if (contents == nullptr) {
    KV_ERR(ERR_LIB_OBJ, OBJ_F_OBJ_CREATE, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  int nid = 0;
  if (a2d_ASN1_OBJECT(contents, length, dotted, -1) == length) {
    // The NID is used up even when the rest fails.
    int fresh = OBJ_reserve_nids(1);
    ASN1_OBJECT* object = ASN1_OBJECT_from_parts(fresh, contents, length, short_name, long_name);
    if (object != nullptr) {
      nid = OBJ_add_object(object);
      // The table keeps its own copy, so this one goes whether or not the add succeeded.
      ASN1_OBJECT_free(object);
    }
  }
  CRYPTO_free(contents);
  return nid;
}

int OBJ_create_objects(BIO* channel) {
  char line[kMaxLine];
  int created = 0;
  for (;;) {
    int n = BIO_gets(channel, line, kMaxLine);
    if (n <= 0) return created;
    line[n < kMaxLine ? n : kMaxLine - 1] = '\0';
    std::size_t end = std::strlen(line);
    while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) line[--end] = '\0';
    if (!is_alnum(line[0])) return created;
    char* dotted = line;
    char* s = line;
    while (is_digit(*s) || *s == '.') ++s;
    char* short_name = nullptr;
    char* long_name = nullptr;
    if (*s != '\0') {
      *s++ = '\0';
      s = skip_space(s);
      if (*s != '\0') {
        short_name = s;
        while (*s != '\0' && !is_space(*s)) ++s;
        if (*s != '\0') {
          *s++ = '\0';
          s = skip_space(s);
          // The rest of the line, inner spaces included: "1.2.3 ab My Name" gives "ab" and "My
          // Name".
          if (*s != '\0') long_name = s;
        }
      }
    }
    // Empty when the line starts with a letter: the terminator then replaced its first character.
    if (*dotted == '\0') return created;
    if (OBJ_create(dotted, short_name, long_name) == 0) return created;
    ++created;
  }
}
