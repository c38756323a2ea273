// The string types and size limits of the attribute types by object number, and the
// process-wide mask that narrows them.
#include <climits>
#include <cstring>

#include "crypto/asn1/asn1.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/objects/object_nids.h"
#include "crypto/stack/stack.h"

namespace {

// Finds the size limits and permitted string types of an attribute type and builds its value with
// them. A lookup tries the sorted built-in array first, then the stack of added entries, which is
// created on the first addition. ASN1_STRING_set_by_NID narrows the entry's mask by the
// process-wide one, unless the entry opts out, and leaves conversion and limit checks to
// ASN1_mbstring_ncopy. Adding a number that is already known edits the entry in place, so changes
// to a built-in entry outlast the cleanup, which releases only added ones.
constexpr unsigned long kMask32 = 0xFFFFFFFFUL;

// All 32 bits are set, so nothing is narrowed until a caller sets another mask.
unsigned long g_default_mask = kMask32;

// X.520's upper bounds; in object-number order for the binary search. Not const: an
// entry added for a built-in object number changes the built-in entry in place.
ASN1_STRING_TABLE g_builtin[] = {
    {.nid = NID_commonName, .minimum = 1, .maximum = 64, .mask = ASN1_MASK_DIRECTORYSTRING, .flags = 0},
    {.nid = NID_countryName,
     .minimum = 2,
     .maximum = 2,
     .mask = ASN1_MASK_PRINTABLESTRING,
     .flags = STABLE_NO_MASK},
    {.nid = NID_localityName, .minimum = 1, .maximum = 128, .mask = ASN1_MASK_DIRECTORYSTRING, .flags = 0},
    {.nid = NID_stateOrProvinceName,
     .minimum = 1,
     .maximum = 128,
     .mask = ASN1_MASK_DIRECTORYSTRING,
     .flags = 0},
    {.nid = NID_organizationName, .minimum = 1, .maximum = 64, .mask = ASN1_MASK_DIRECTORYSTRING, .flags = 0},
    {.nid = NID_organizationalUnitName,
     .minimum = 1,
     .maximum = 64,
     .mask = ASN1_MASK_DIRECTORYSTRING,
     .flags = 0},
    {.nid = NID_emailAddress,
     .minimum = 1,
     .maximum = 128,
     .mask = ASN1_MASK_IA5STRING,
     .flags = STABLE_NO_MASK},
    {.nid = NID_unstructuredName, .minimum = 1, .maximum = -1, .mask = 0x2816, .flags = 0},
    {.nid = NID_challengePassword, .minimum = 1, .maximum = -1, .mask = 0x2816, .flags = 0},
    {.nid = NID_unstructuredAddress,
     .minimum = 1,
     .maximum = -1,
     .mask = ASN1_MASK_DIRECTORYSTRING,
     .flags = 0},
    {.nid = NID_givenName, .minimum = 1, .maximum = 32768, .mask = ASN1_MASK_DIRECTORYSTRING, .flags = 0},
    {.nid = NID_surname, .minimum = 1, .maximum = 32768, .mask = ASN1_MASK_DIRECTORYSTRING, .flags = 0},
    {.nid = NID_initials, .minimum = 1, .maximum = 32768, .mask = ASN1_MASK_DIRECTORYSTRING, .flags = 0},
    {.nid = NID_serialNumber,
     .minimum = 1,
     .maximum = 64,
     .mask = ASN1_MASK_PRINTABLESTRING,
     .flags = STABLE_NO_MASK},
    {.nid = NID_friendlyName,
     .minimum = -1,
     .maximum = -1,
     .mask = ASN1_MASK_BMPSTRING,
     .flags = STABLE_NO_MASK},
    {.nid = NID_name, .minimum = 1, .maximum = 32768, .mask = ASN1_MASK_DIRECTORYSTRING, .flags = 0},
    {.nid = NID_dnQualifier,
     .minimum = -1,
     .maximum = -1,
     .mask = ASN1_MASK_PRINTABLESTRING,
     .flags = STABLE_NO_MASK},
    {.nid = NID_domainComponent,
     .minimum = 1,
     .maximum = -1,
     .mask = ASN1_MASK_IA5STRING,
     .flags = STABLE_NO_MASK},
    {.nid = NID_CSPName, .minimum = -1, .maximum = -1, .mask = ASN1_MASK_BMPSTRING, .flags = STABLE_NO_MASK},
};
constexpr int kBuiltinCount = static_cast<int>(sizeof g_builtin / sizeof g_builtin[0]);
// A new built-in entry needs this count raised and its place kept in number order, or the binary
// search can miss entries.
static_assert(kBuiltinCount == 19);

PTR_STACK* g_added = nullptr;

int compare_entries(const void* const* a, const void* const* b) {
  return static_cast<const ASN1_STRING_TABLE*>(*a)->nid - static_cast<const ASN1_STRING_TABLE*>(*b)->nid;
}

// The range searched runs from low up to but not including high: with 19 entries the first probe
// is index 9, and a larger number then leaves 10 to 18 and probes 14.
ASN1_STRING_TABLE* find_builtin(int nid) {
  int low = 0;
  int high = kBuiltinCount;
  while (low < high) {
    int mid = (low + high) / 2;
    if (nid < g_builtin[mid].nid) {
      high = mid;
    } else if (nid > g_builtin[mid].nid) {
      low = mid + 1;
    } else {
      return &g_builtin[mid];
    }
  }
  return nullptr;
}

ASN1_STRING_TABLE* find_entry(int nid) {
  if (ASN1_STRING_TABLE* entry = find_builtin(nid); entry != nullptr) return entry;
  if (g_added == nullptr) return nullptr;
  // The comparison reads only nid, so the other fields of the key do not matter.
  ASN1_STRING_TABLE key = {.nid = nid, .minimum = 0, .maximum = 0, .mask = 0, .flags = 0};
  int i = PTR_STACK_find(g_added, &key);
  return i < 0 ? nullptr : static_cast<ASN1_STRING_TABLE*>(PTR_STACK_value(g_added, i));
}

// A number in decimal, hexadecimal after 0x or octal after a leading 0, read to its end;
// false for an empty number, another character or a value beyond 32 bits.
bool parse_mask(const char* text, unsigned long* value) {
  unsigned long base = 10;
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text += 2;
  } else if (text[0] == '0') {
    // The 0 stays in the text, so "0" alone still reads as zero, whereas "0x" alone is an empty
    // number and is refused.
    base = 8;
  }
  if (*text == '\0') return false;
  unsigned long long v = 0;
  for (; *text != '\0'; ++text) {
    unsigned long digit;
    char c = *text;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned long>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned long>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned long>(c - 'A' + 10);
    } else {
      return false;
    }
    if (digit >= base) return false;
    v = v * base + digit;
    // Checked after every digit, so v is below 2^32 before each multiplication by at most 16 and
    // cannot overflow. "0x2816" passes and gives 10262.
    if (v > kMask32) return false;
  }
  *value = static_cast<unsigned long>(v);
  return true;
}

}  // namespace

// The result points at the live entry: a later addition for the same number changes it, and the
// cleanup frees it if it was an added one.
const ASN1_STRING_TABLE* ASN1_STRING_TABLE_get(int nid) { return find_entry(nid); }

ASN1_STRING* ASN1_STRING_set_by_NID(ASN1_STRING** dest, const unsigned char* text, int len, int form,
                                    int nid) {
  ASN1_STRING* made = nullptr;
  // Without a dest the new string lands in the local pointer and is returned for the caller to
  // own.
  if (dest == nullptr) dest = &made;
  const ASN1_STRING_TABLE* entry = find_entry(nid);
  int result;
  if (entry != nullptr) {
    // An entry with STABLE_NO_MASK ignores the process-wide mask, so the built-in countryName
    // entry still gives a PrintableString under "utf8only".
    unsigned long mask = (entry->flags & STABLE_NO_MASK) != 0 ? entry->mask : entry->mask & g_default_mask;
    result = ASN1_mbstring_ncopy(dest, text, len, form, mask, entry->minimum, entry->maximum);
  } else {
    result = ASN1_mbstring_ncopy(dest, text, len, form, ASN1_MASK_DIRECTORYSTRING & g_default_mask, 0, 0);
  }
  return result < 1 ? nullptr : *dest;
}

int ASN1_STRING_TABLE_add(int nid, long minimum, long maximum, unsigned long mask, unsigned long flags) {
  if (ASN1_STRING_TABLE* entry = find_entry(nid); entry != nullptr) {
    // For an existing entry -1 keeps the old limit, while mask and flags are replaced. The added
    // bit records where the entry lives, so it is taken from the entry and not from the caller.
    if (minimum != -1) entry->minimum = minimum;
    if (maximum != -1) entry->maximum = maximum;
    entry->mask = mask;
    entry->flags = (flags & ~STABLE_FLAGS_ADDED) | (entry->flags & STABLE_FLAGS_ADDED);
    return 1;
  }
  if (g_added == nullptr) {
    g_added = PTR_STACK_new(compare_entries);
    if (g_added == nullptr) {
      KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_STRING_TABLE_ADD, ERR_R_MALLOC_FAILURE);
      return 0;
    }
  }
  ASN1_STRING_TABLE* entry = KV_ALLOC_RECORD(ASN1_STRING_TABLE);
  if (entry == nullptr) {
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_STRING_TABLE_ADD, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  *entry = {
      .nid = nid, .minimum = minimum, .maximum = maximum, .mask = mask, .flags = flags | STABLE_FLAGS_ADDED};
  // Until the push succeeds the stack does not own the entry, so it is freed here.
  if (PTR_STACK_push(g_added, entry) == 0) {
    CRYPTO_free(entry);
    KV_ERR(ERR_LIB_ASN1, ASN1_F_ASN1_STRING_TABLE_ADD, ERR_R_MALLOC_FAILURE);
    return 0;
  }
  return 1;
}

void ASN1_STRING_TABLE_cleanup() {
  if (g_added == nullptr) return;
  PTR_STACK_pop_free(g_added, CRYPTO_free);
  g_added = nullptr;
}

void ASN1_STRING_set_default_mask(unsigned long mask) { g_default_mask = mask & kMask32; }

unsigned long ASN1_STRING_get_default_mask() { return g_default_mask; }

// The process-wide mask is assigned only once the text has been recognised, so a refused text
// leaves it unchanged. "MASK:0x2816" sets an explicit number; the named forms must match exactly,
// case included.
int ASN1_STRING_set_default_mask_asc(const char* text) {
  if (text == nullptr) return 0;
  unsigned long mask;
  if (std::strncmp(text, "MASK:", 5) == 0) {
    if (!parse_mask(text + 5, &mask)) return 0;
  } else if (std::strcmp(text, "nombstr") == 0) {
    mask = ~(ASN1_MASK_BMPSTRING | ASN1_MASK_UTF8STRING) & kMask32;
  } else if (std::strcmp(text, "pkix") == 0) {
    mask = ~ASN1_MASK_T61STRING & kMask32;
  } else if (std::strcmp(text, "utf8only") == 0) {
    mask = ASN1_MASK_UTF8STRING;
  } else if (std::strcmp(text, "default") == 0) {
    mask = kMask32;
  } else {
    return 0;
  }
  g_default_mask = mask;
  return 1;
}
