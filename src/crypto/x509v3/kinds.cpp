// The extension kinds the library knows, sorted by NID, with the kinds added at run time;
// decoding one extension's value by its kind, and finding one extension in a list.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/objects/objects.h"
#include "crypto/stack/stack.h"
#include "crypto/x509v3/x509v3.h"

namespace {

// Maps an extension's NID to the record that says how its value is decoded and freed. Lookup tries
// a constant table first, by binary search, and then a sorted list of kinds added at run time, so
// an added kind cannot replace a built-in one. Decoding goes from the extension's object to its
// NID, to its kind, and then either through the kind's ASN.1 item or through its own callbacks.
// The search by NID over an extension list sits on top and reports absence, duplicates and
// criticality beside the decoded value. Additions and cleanup change the shared list without a
// lock, so they must not run beside lookups.
constexpr X509V3_EXT_KIND kind(int nid, int flags, const ASN1_ITEM* item,
                               X509V3_EXT_NEW_FN new_value = nullptr, X509V3_EXT_FREE_FN free_value = nullptr,
                               X509V3_EXT_D2I_FN decode_value = nullptr,
                               X509V3_EXT_I2D_FN encode_value = nullptr) {
  return X509V3_EXT_KIND{.nid = nid,
                         .kind_flags = flags,
                         .item = item,
                         .new_value = new_value,
                         .free_value = free_value,
                         .decode_value = decode_value,
                         .encode_value = encode_value,
                         .to_string = nullptr,
                         .from_string = nullptr,
                         .to_values = nullptr,
                         .from_values = nullptr,
                         .to_printout = nullptr,
                         .from_config = nullptr,
                         .user_data = nullptr};
}

// Kinds made here have no callbacks: X509V3_EXT_d2i and X509V3_EXT_free_value see the item first
// and work from it alone.
constexpr X509V3_EXT_KIND by_item(int nid, const ASN1_ITEM& item, int flags = 0) {
  return kind(nid, flags, &item);
}

// The OCSP nonce is kept as its raw octets, whatever they hold.
void* nonce_new() { return ASN1_OCTET_STRING_new(); }
void nonce_free(void* value) { ASN1_OCTET_STRING_free(static_cast<ASN1_OCTET_STRING*>(value)); }

// Takes the whole value without looking for an inner header: the bytes 04 02 AB CD become a
// four-octet string, not a two-octet one. A given value is refilled and returned; otherwise a new
// string is made, which the caller owns.
void* nonce_decode(void* value, const unsigned char** cursor, long length) {
  // The string's length is an int, so the bound keeps the cast below from changing the number.
  if (length < 0 || length > 0x7FFFFFFF) return nullptr;
  ASN1_OCTET_STRING* octets =
      value != nullptr ? static_cast<ASN1_OCTET_STRING*>(value) : ASN1_OCTET_STRING_new();
  if (octets == nullptr) return nullptr;
  if (ASN1_STRING_set(octets, *cursor, static_cast<int>(length)) == 0) {
    // Only a string made here is freed on failure; one passed in still belongs to the caller.
    if (octets != value) ASN1_OCTET_STRING_free(octets);
    return nullptr;
  }
  *cursor += length;
  return octets;
}

// Follows the usual two-pass i2d convention: with no buffer it only returns the length, and with
// one it also writes the octets and moves the cursor past them. The buffer must already be large
// enough.
int nonce_encode(void* value, unsigned char** cursor) {
  const auto* octets = static_cast<const ASN1_OCTET_STRING*>(value);
  if (cursor != nullptr && *cursor != nullptr) {
    // An empty string may have no data pointer, and memcpy must not be given a null one even for
    // zero bytes.
    if (octets->length > 0) std::memcpy(*cursor, octets->data, static_cast<std::size_t>(octets->length));
    *cursor += octets->length;
  }
  return octets->length;
}

constexpr X509V3_EXT_KIND kNonceKind =
    kind(NID_Nonce, 0, nullptr, nonce_new, nonce_free, nonce_decode, nonce_encode);

// Entries must stay in ascending NID order, which is not the order of any RFC; a new kind goes
// where its number belongs. Two NIDs may share an item, as subjectAltName and issuerAltName do.
constexpr X509V3_EXT_KIND kBuiltinKinds[] = {
    by_item(NID_nsCertType, ASN1_BIT_STRING_ITEM),
    by_item(NID_nsBaseUrl, ASN1_IA5STRING_ITEM),
    by_item(NID_nsRevocationUrl, ASN1_IA5STRING_ITEM),
    by_item(NID_nsCaRevocationUrl, ASN1_IA5STRING_ITEM),
    by_item(NID_nsRenewalUrl, ASN1_IA5STRING_ITEM),
    by_item(NID_nsCaPolicyUrl, ASN1_IA5STRING_ITEM),
    by_item(NID_nsSslServerName, ASN1_IA5STRING_ITEM),
    by_item(NID_nsComment, ASN1_IA5STRING_ITEM),
    by_item(NID_subjectKeyIdentifier, ASN1_OCTET_STRING_ITEM),
    by_item(NID_keyUsage, ASN1_BIT_STRING_ITEM),
    by_item(NID_privateKeyUsagePeriod, PKEY_USAGE_PERIOD_ITEM),
    by_item(NID_subjectAltName, GENERAL_NAMES_ITEM),
    by_item(NID_issuerAltName, GENERAL_NAMES_ITEM),
    by_item(NID_basicConstraints, BASIC_CONSTRAINTS_ITEM),
    by_item(NID_crlNumber, ASN1_INTEGER_ITEM),
    by_item(NID_certificatePolicies, CERTIFICATEPOLICIES_ITEM),
    by_item(NID_authorityKeyIdentifier, AUTHORITY_KEYID_ITEM, EXT_MULTILINE),
    by_item(NID_crlDistributionPoints, CRL_DIST_POINTS_ITEM, EXT_MULTILINE),
    by_item(NID_extendedKeyUsage, EXTENDED_KEY_USAGE_ITEM),
    by_item(NID_deltaCRL, ASN1_INTEGER_ITEM),
    by_item(NID_CRLReason, ASN1_ENUMERATED_ITEM),
    by_item(NID_invalidityDate, ASN1_GENERALIZEDTIME_ITEM),
    by_item(NID_SXNetID, SXNET_ITEM, EXT_MULTILINE),
    by_item(NID_authorityInfoAccess, AUTHORITY_INFO_ACCESS_ITEM, EXT_MULTILINE),
    kNonceKind,
    by_item(NID_CrlID, OCSP_CRLID_ITEM),
    by_item(NID_acceptableResponses, EXTENDED_KEY_USAGE_ITEM),
    by_item(NID_noCheck, ASN1_NULL_ITEM),
    by_item(NID_archiveCutoff, ASN1_GENERALIZEDTIME_ITEM),
    by_item(NID_serviceLocator, OCSP_SERVICELOC_ITEM),
    by_item(NID_subjectInfoAccess, AUTHORITY_INFO_ACCESS_ITEM, EXT_MULTILINE),
    by_item(NID_policyConstraints, POLICY_CONSTRAINTS_ITEM),
    by_item(NID_holdInstructionCode, ASN1_OBJECT_ITEM),
    by_item(NID_proxyCertInfo, PROXY_CERT_INFO_EXTENSION_ITEM),
    by_item(NID_nameConstraints, NAME_CONSTRAINTS_ITEM),
    by_item(NID_policyMappings, POLICY_MAPPINGS_ITEM),
    by_item(NID_inhibitAnyPolicy, ASN1_INTEGER_ITEM),
};
// Catches an entry lost or added by accident; change the number together with the table.
static_assert(std::size(kBuiltinKinds) == 37);
static_assert(std::is_sorted(std::begin(kBuiltinKinds), std::end(kBuiltinKinds),
                             [](const X509V3_EXT_KIND& a, const X509V3_EXT_KIND& b) {
                               return a.nid < b.nid;
                             }),
              "the kinds are found by binary search");

// The extensions whose criticality the library honours.
constexpr int kSupportedNids[] = {
    NID_nsCertType,          NID_keyUsage,         NID_subjectAltName,    NID_basicConstraints,
    NID_certificatePolicies, NID_extendedKeyUsage, NID_policyConstraints, NID_proxyCertInfo,
    NID_inhibitAnyPolicy,
};
// X509_extension_is_supported uses a binary search, which would miss entries in an unsorted list.
static_assert(std::is_sorted(std::begin(kSupportedNids), std::end(kSupportedNids)));

// Kinds added at run time, sorted by NID; filled before threads share them.
PTR_STACK* g_added = nullptr;

int compare_added(const void* const* a, const void* const* b) {
  return static_cast<const X509V3_EXT_KIND*>(*a)->nid - static_cast<const X509V3_EXT_KIND*>(*b)->nid;
}

}  // namespace

// Returns null for an unknown NID without queueing an error. The pointer stays owned by the
// tables; one to an added kind is valid only until X509V3_EXT_cleanup.
const X509V3_EXT_KIND* X509V3_EXT_get_nid(int nid) {
  if (nid < 0) return nullptr;
  const auto* end = std::end(kBuiltinKinds);
  const auto* found = std::lower_bound(std::begin(kBuiltinKinds), end, nid,
                                       [](const X509V3_EXT_KIND& kind, int n) { return kind.nid < n; });
  if (found != end && found->nid == nid) return found;
  if (g_added == nullptr) return nullptr;
  // The list's comparison reads nothing but nid, so an otherwise empty record is enough as a
  // search key.
  X509V3_EXT_KIND key = {};
  key.nid = nid;
  int i = PTR_STACK_find(g_added, &key);
  return i >= 0 ? static_cast<const X509V3_EXT_KIND*>(PTR_STACK_value(g_added, i)) : nullptr;
}

const X509V3_EXT_KIND* X509V3_EXT_get(const X509_EXTENSION* extension) {
  int nid = OBJ_obj2nid(extension->object);
  if (nid == NID_undef) return nullptr;
  return X509V3_EXT_get_nid(nid);
}

// Null may mean an unknown kind, an empty extension or a value that fails to decode; the caller
// cannot tell which. On success the caller owns the result and releases it through
// X509V3_EXT_free_value or the matching item.
void* X509V3_EXT_d2i(const X509_EXTENSION* extension) {
  const X509V3_EXT_KIND* kind = X509V3_EXT_get(extension);
  if (kind == nullptr || extension->value == nullptr) return nullptr;
  // The decoders advance the cursor they are given, so they get a local copy and the extension's
  // own data pointer stays put.
  const unsigned char* p = extension->value->data;
  const long length = extension->value->length;
  if (kind->item != nullptr) return ASN1_item_d2i(nullptr, &p, length, kind->item);
  if (kind->decode_value == nullptr) return nullptr;
  return kind->decode_value(nullptr, &p, length);
}

// The NID must be the one the value was decoded under, as it alone decides how the memory is
// released. With no kind found, nothing is freed.
void X509V3_EXT_free_value(int nid, void* value) {
  if (value == nullptr) return;
  const X509V3_EXT_KIND* kind = X509V3_EXT_get_nid(nid);
  if (kind == nullptr) return;
  if (kind->item != nullptr) {
    ASN1_item_free(static_cast<ASN1_VALUE*>(value), kind->item);
  } else if (kind->free_value != nullptr) {
    kind->free_value(value);
  }
}

// Stores a copy, so the caller's record may be temporary; whatever its pointers refer to must
// outlive the list.
int X509V3_EXT_add(const X509V3_EXT_KIND* kind) {
  X509V3_EXT_KIND* copy = kind != nullptr ? KV_ALLOC_RECORD(X509V3_EXT_KIND) : nullptr;
  if (g_added == nullptr) g_added = PTR_STACK_new(compare_added);
  if (copy == nullptr || g_added == nullptr || PTR_STACK_push(g_added, copy) == 0) {
    KV_ERR(ERR_LIB_X509V3, X509V3_F_X509V3_EXT_ADD, ERR_R_MALLOC_FAILURE);
    CRYPTO_free(copy);
    return 0;
  }
  *copy = *kind;
  // Marks the copy as allocated. The sort has to come after the record is filled, because it
  // compares the nid fields.
  copy->kind_flags |= EXT_DYNAMIC;
  PTR_STACK_sort(g_added);
  return 1;
}

// The list ends at a record with nid -1. If one addition fails, the kinds before it remain
// registered.
int X509V3_EXT_add_list(const X509V3_EXT_KIND* kinds) {
  for (; kinds->nid != -1; ++kinds) {
    if (X509V3_EXT_add(kinds) == 0) return 0;
  }
  return 1;
}

// Makes nid_to decode like nid_from. If nid_to is already built in, lookups keep finding the
// built-in kind.
int X509V3_EXT_add_alias(int nid_to, int nid_from) {
  const X509V3_EXT_KIND* existing = X509V3_EXT_get_nid(nid_from);
  if (existing == nullptr) {
    KV_ERR(ERR_LIB_X509V3, X509V3_F_X509V3_EXT_ADD_ALIAS, X509V3_R_EXTENSION_NOT_FOUND);
    return 0;
  }
  X509V3_EXT_KIND alias = *existing;
  alias.nid = nid_to;
  return X509V3_EXT_add(&alias);
}

void X509V3_EXT_cleanup() {
  PTR_STACK_pop_free(g_added, CRYPTO_free);
  g_added = nullptr;
}

int X509_extension_is_supported(const X509_EXTENSION* extension) {
  int nid = OBJ_obj2nid(extension->object);
  return nid != NID_undef && std::binary_search(std::begin(kSupportedNids), std::end(kSupportedNids), nid)
             ? 1
             : 0;
}

// Without index, the extension must occur once. With it, the search starts after *index, so a
// caller begins at -1 and repeats the call: a hit at position 2 makes the next search start at 3,
// until *index comes back as -1. When null is returned, *critical tells why: -1 for absent, -2 for
// a duplicate, and 0 or more for an extension that is present but could not be decoded.
void* X509V3_get_d2i(const PTR_STACK* extensions, int nid, int* critical, int* index) {
  auto none = [&](int answer) -> void* {
    if (critical != nullptr) *critical = answer;
    if (index != nullptr) *index = -1;
    return nullptr;
  };
  if (extensions == nullptr) return none(-1);
  int start = index != nullptr && *index >= 0 ? *index + 1 : 0;
  const X509_EXTENSION* found = nullptr;
  for (int i = start; i < PTR_STACK_count(extensions); ++i) {
    const auto* extension = static_cast<const X509_EXTENSION*>(PTR_STACK_value(extensions, i));
    if (OBJ_obj2nid(extension->object) != nid) continue;
    if (index != nullptr) {
      *index = i;
      found = extension;
      break;
    }
    // Without a position the extension must be unique: a second one makes it ambiguous.
    if (found != nullptr) return none(-2);
    found = extension;
  }
  if (found == nullptr) return none(-1);
  // Set before decoding, so that a malformed extension can be told from a missing one; the policy
  // cache depends on this.
  if (critical != nullptr) *critical = X509_EXTENSION_get_critical(found);
  return X509V3_EXT_d2i(found);
}

void* X509_get_ext_d2i(const X509* certificate, int nid, int* critical, int* index) {
  return X509V3_get_d2i(certificate->cert_info->extensions, nid, critical, index);
}
