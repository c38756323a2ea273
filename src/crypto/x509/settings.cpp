// Verification settings: their reset values, the setters, inheritance from one owner's
// record to another's, and the named sets.
#include "crypto/x509/settings.h"

#include <cstring>

#include "crypto/buffer/buffer.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/objects/objects.h"
#include "crypto/stack/stack.h"
#include "crypto/x509v3/x509v3.h"

namespace {

void free_object(void* object) { ASN1_OBJECT_free(static_cast<const ASN1_OBJECT*>(object)); }

// Frees what the record owns and puts back the "not set" values that the inheritance tests look
// for: 0 for purpose and trust, -1 for depth, null for policies. The name and the policies must be
// null or valid on entry, which is why X509_VERIFY_SETTINGS_new zeroes the memory first.
void reset(X509_VERIFY_SETTINGS* s) {
  CRYPTO_free(s->name);
  s->name = nullptr;
  s->inherit_flags = INHERIT_DEFAULT;
  s->flags = 0;
  s->purpose = 0;
  s->trust = 0;
  s->depth = -1;
  PTR_STACK_pop_free(s->policies, free_object);
  s->policies = nullptr;
}

// Copied when overwriting, or when the source's value is set and either the destination's
// is not or set values are meant to win.
bool take(int flags, bool source_set, bool dest_set) {
  // Overwriting copies unset values too, so it can erase a value of the destination. Otherwise,
  // with a source depth of 9 and a destination depth of 5, the result is 9 under INHERIT_DEFAULT
  // and 5 without it.
  if ((flags & INHERIT_OVERWRITE) != 0) return true;
  return source_set && ((flags & INHERIT_DEFAULT) != 0 || !dest_set);
}

// Builds a record that borrows its name and owns nothing, for the constant table and for search
// probes. Such a record must not reach reset or X509_VERIFY_SETTINGS_free, which would free the
// borrowed name.
constexpr X509_VERIFY_SETTINGS named(const char* name, int purpose, int trust, int depth) {
  return {.name = const_cast<char*>(name),
          .check_time = 0,
          .inherit_flags = 0,
          .flags = 0,
          .purpose = purpose,
          .trust = trust,
          .depth = depth,
          .policies = nullptr};
}

// Sorted by name (byte-wise), searched by binary search.
constexpr X509_VERIFY_SETTINGS kNamedSets[] = {
    named("default", 0, 0, 9),
    named("pkcs7", X509_PURPOSE_SMIME_SIGN, X509_TRUST_EMAIL, -1),
    named("ssl_client", X509_PURPOSE_SSL_CLIENT, X509_TRUST_SSL_CLIENT, -1),
    named("ssl_server", X509_PURPOSE_SSL_SERVER, X509_TRUST_SSL_SERVER, -1),
};

// The stack hands over pointers to its elements, hence the double indirection. Only the names
// count, so a probe with nothing but a name finds a full set.
int compare_names(const void* const* a, const void* const* b) {
  return std::strcmp(static_cast<const X509_VERIFY_SETTINGS*>(*a)->name,
                     static_cast<const X509_VERIFY_SETTINGS*>(*b)->name);
}

// Created by the first X509_VERIFY_SETTINGS_add_named and owns its sets until
// X509_VERIFY_SETTINGS_cleanup_named. No lock is taken around it here.
PTR_STACK* g_added_sets = nullptr;

}  // namespace

X509_VERIFY_SETTINGS* X509_VERIFY_SETTINGS_new() {
  auto* s = KV_ALLOC_RECORD(X509_VERIFY_SETTINGS);
  if (s == nullptr) return nullptr;
  std::memset(s, 0, sizeof *s);
  reset(s);
  return s;
}

void X509_VERIFY_SETTINGS_free(X509_VERIFY_SETTINGS* settings) {
  if (settings == nullptr) return;
  reset(settings);
  CRYPTO_free(settings);
}

// Merges source into dest, value by value. The inherit flags of both records apply together, so
// either side can lock the destination or ask for overwriting.
int X509_VERIFY_SETTINGS_inherit(X509_VERIFY_SETTINGS* dest, const X509_VERIFY_SETTINGS* source) {
  if (source == nullptr) return 1;
  const int f = dest->inherit_flags | source->inherit_flags;
  // The flags were already gathered in f, so they still govern this call and lapse for the next
  // one. This comes before the lock test, so a lock that is also marked "once" is used up by the
  // call it blocks.
  if ((f & INHERIT_ONCE) != 0) dest->inherit_flags = 0;
  if ((f & INHERIT_LOCKED) != 0) return 1;
  if (take(f, source->purpose != 0, dest->purpose != 0)) dest->purpose = source->purpose;
  if (take(f, source->trust != 0, dest->trust != 0)) dest->trust = source->trust;
  if (take(f, source->depth != -1, dest->depth != -1)) dest->depth = source->depth;
  // The time is copied even when the source has none set. The flag is therefore cleared here and
  // comes back through the merge of the flags below only if the source carries it.
  if ((f & INHERIT_OVERWRITE) != 0 || (dest->flags & VF_USE_CHECK_TIME) == 0) {
    dest->check_time = source->check_time;
    dest->flags &= ~VF_USE_CHECK_TIME;
  }
  if ((f & INHERIT_RESET_FLAGS) != 0) dest->flags = 0;
  // Flags accumulate: a flag that is clear in the source does not clear it in dest.
  dest->flags |= source->flags;
  if (take(f, source->policies != nullptr, dest->policies != nullptr)) {
    if (X509_VERIFY_SETTINGS_set_policies(dest, source->policies) == 0) return 0;
  }
  return 1;
}

// Lets set values of the source win over set values of dest; a locked record still stays as it is.
int X509_VERIFY_SETTINGS_set1(X509_VERIFY_SETTINGS* dest, const X509_VERIFY_SETTINGS* source) {
  dest->inherit_flags |= INHERIT_DEFAULT;
  return X509_VERIFY_SETTINGS_inherit(dest, source);
}

int X509_VERIFY_SETTINGS_set1_name(X509_VERIFY_SETTINGS* settings, const char* name) {
  // Copied before the old name is freed, so a failed allocation leaves the old name in place and
  // name may point at the current one.
  char* copy = name != nullptr ? BUF_strdup(name) : nullptr;
  if (name != nullptr && copy == nullptr) return 0;
  CRYPTO_free(settings->name);
  settings->name = copy;
  return 1;
}

int X509_VERIFY_SETTINGS_set_flags(X509_VERIFY_SETTINGS* settings, unsigned long flags) {
  settings->flags |= flags;
  // Any of the policy flags implies policy checking: setting VF_EXPLICIT_POLICY (0x100) on empty
  // flags gives 0x180. Clearing 0x100 later leaves 0x80 set.
  if ((flags & (VF_EXPLICIT_POLICY | VF_INHIBIT_ANY_POLICY | VF_INHIBIT_POLICY_MAPPING | VF_NOTIFY_POLICY |
                VF_POLICY_CHECK)) != 0) {
    settings->flags |= VF_POLICY_CHECK;
  }
  return 1;
}

int X509_VERIFY_SETTINGS_clear_flags(X509_VERIFY_SETTINGS* settings, unsigned long flags) {
  settings->flags &= ~flags;
  return 1;
}

int X509_VERIFY_SETTINGS_set_purpose(X509_VERIFY_SETTINGS* settings, int purpose) {
  return X509_PURPOSE_set(&settings->purpose, purpose);
}

int X509_VERIFY_SETTINGS_set_trust(X509_VERIFY_SETTINGS* settings, int trust) {
  return X509_TRUST_set(&settings->trust, trust);
}

void X509_VERIFY_SETTINGS_set_depth(X509_VERIFY_SETTINGS* settings, int depth) { settings->depth = depth; }

void X509_VERIFY_SETTINGS_set_time(X509_VERIFY_SETTINGS* settings, ASN1_TIME_VALUE t) {
  settings->check_time = t;
  // The stored time counts as set only with this flag, which is also what
  // X509_VERIFY_SETTINGS_inherit looks at.
  settings->flags |= VF_USE_CHECK_TIME;
}

// Stores the object itself, not a copy, and creates the list on first use. VF_POLICY_CHECK is left
// as it was, unlike in X509_VERIFY_SETTINGS_set_policies.
int X509_VERIFY_SETTINGS_add_policy(X509_VERIFY_SETTINGS* settings, const ASN1_OBJECT* policy) {
  if (settings->policies == nullptr) settings->policies = PTR_STACK_new_null();
  if (settings->policies == nullptr ||
      PTR_STACK_push(settings->policies, const_cast<ASN1_OBJECT*>(policy)) == 0) {
    ASN1_OBJECT_free(policy);
    return 0;
  }
  return 1;
}

// Replaces the list with duplicates, so the caller keeps its own. The old list is freed first, so
// policies must not be the record's own list. A null argument just removes the list and leaves
// VF_POLICY_CHECK alone.
int X509_VERIFY_SETTINGS_set_policies(X509_VERIFY_SETTINGS* settings, const PTR_STACK* policies) {
  PTR_STACK_pop_free(settings->policies, free_object);
  settings->policies = nullptr;
  if (policies == nullptr) return 1;
  settings->policies = PTR_STACK_new_null();
  if (settings->policies == nullptr) return 0;
  for (int i = 0; i < PTR_STACK_count(policies); ++i) {
    const ASN1_OBJECT* copy = OBJ_dup(static_cast<const ASN1_OBJECT*>(PTR_STACK_value(policies, i)));
    if (copy == nullptr || PTR_STACK_push(settings->policies, const_cast<ASN1_OBJECT*>(copy)) == 0) {
      ASN1_OBJECT_free(copy);
      return 0;
    }
  }
  settings->flags |= VF_POLICY_CHECK;
  return 1;
}

int X509_VERIFY_SETTINGS_add_named(X509_VERIFY_SETTINGS* settings) {
  if (settings == nullptr || settings->name == nullptr) return 0;
  if (g_added_sets == nullptr) {
    g_added_sets = PTR_STACK_new(compare_names);
    if (g_added_sets == nullptr) return 0;
  } else {
    // A set of the same name is removed and freed first, so names stay unique in the list and
    // pointers handed out earlier for that name become invalid.
    const int at = PTR_STACK_find(g_added_sets, settings);
    if (at >= 0)
      X509_VERIFY_SETTINGS_free(static_cast<X509_VERIFY_SETTINGS*>(PTR_STACK_delete(g_added_sets, at)));
  }
  // When this fails, the set has not been taken over and still belongs to the caller.
  if (PTR_STACK_push(g_added_sets, settings) == 0) return 0;
  PTR_STACK_sort(g_added_sets);
  return 1;
}

// The result is borrowed. One from the run-time list lasts until its name is added again or the
// list is cleaned up; a built-in one lasts for the whole run.
const X509_VERIFY_SETTINGS* X509_VERIFY_SETTINGS_lookup_named(const char* name) {
  if (name == nullptr) return nullptr;
  X509_VERIFY_SETTINGS probe = named(name, 0, 0, -1);
  if (g_added_sets != nullptr) {
    const int at = PTR_STACK_find(g_added_sets, &probe);
    if (at >= 0) return static_cast<const X509_VERIFY_SETTINGS*>(PTR_STACK_value(g_added_sets, at));
  }
  int low = 0;
  int high = static_cast<int>(sizeof kNamedSets / sizeof kNamedSets[0]);
  // Searches the half-open range from low to high. For "pkcs7", mid is first 2 ("ssl_client"),
  // which sorts after it, so high becomes 2 and mid 1 matches.
  while (low < high) {
    const int mid = low + (high - low) / 2;
    const int c = std::strcmp(name, kNamedSets[mid].name);
    if (c == 0) return &kNamedSets[mid];
    if (c < 0) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return nullptr;
}

void X509_VERIFY_SETTINGS_cleanup_named() {
  if (g_added_sets == nullptr) return;
  for (int i = 0; i < PTR_STACK_count(g_added_sets); ++i)
    X509_VERIFY_SETTINGS_free(static_cast<X509_VERIFY_SETTINGS*>(PTR_STACK_value(g_added_sets, i)));
  PTR_STACK_free(g_added_sets);
  g_added_sets = nullptr;
}
