// Each certificate's policy cache: its certificatePolicies, policyConstraints,
// policyMappings and inhibitAnyPolicy extensions read once, checked for consistency and
// kept in the form the policy tree walks. An inconsistent extension marks the certificate
// (EXT_FLAG_INVALID_POLICY) and ends the reading; only running out of memory fails it, and
// then no cache is kept, so the next question computes it again.
#include <atomic>
#include <climits>

#include "crypto/crypto.h"
#include "crypto/objects/objects.h"
#include "crypto/stack/stack.h"
#include "crypto/x509v3/policy.h"
#include "crypto/x509v3/x509v3.h"

namespace {

// Outcome of one step of the reading.
enum class Step { kDone, kEnd, kInvalid, kNoMemory };

// Builds and publishes, at most once per certificate, the record of what its policy extensions
// say. POLICY_CACHE_get looks for a published cache without a lock, then again under it, and only
// then runs the readers in a fixed order: constraints, policies, mappings, inhibitAnyPolicy. The
// readers move or copy what they need out of the decoded values and free the rest. Their Step
// result decides whether reading goes on, stops normally, marks the certificate invalid or drops
// the cache. Policy records end up sorted by OBJ_cmp, which the binary search at the end of the
// file requires.
const ASN1_OBJECT* data_policy(const void* item) {
  return static_cast<const POLICY_DATA*>(item)->valid_policy;
}
const ASN1_OBJECT* map_policy(const void* item) {
  return static_cast<const POLICY_MAP_REF*>(item)->subject_policy;
}

void free_data_item(void* item) { POLICY_DATA_free(static_cast<POLICY_DATA*>(item)); }
// Frees the reference alone: its subject belongs to the record's expected_policy_set and the
// record to the cache.
void free_map_item(void* item) { CRYPTO_free(item); }

// A skip count: -2 for a negative value, else the value, a value past INT_MAX standing as
// INT_MAX (no chain is that long, so it constrains nothing).
int skip_value(const ASN1_INTEGER* value) {
  // -2 stays distinct from the -1 that a fresh cache holds for "not stated", so callers can test
  // for less than 0 after a value was read.
  if ((value->type & ASN1_TAG_NEGATIVE) != 0) return -2;
  // ASN1_INTEGER_get answers -1 for a value wider than a long (32 bits on some hosts).
  const long v = ASN1_INTEGER_get(value);
  // 2147483648 becomes INT_MAX on either kind of host: with a 64-bit long it is above the limit,
  // with a 32-bit one it arrives as -1. The sign was checked before, so a negative v here can only
  // mean too wide.
  if (v < 0 || static_cast<unsigned long>(v) > static_cast<unsigned long>(INT_MAX)) return INT_MAX;
  return static_cast<int>(v);
}

Step read_constraints(X509* x, X509_POLICY_CACHE* cache) {
  int critical = -1;
  auto* constraints =
      static_cast<POLICY_CONSTRAINTS*>(X509_get_ext_d2i(x, NID_policyConstraints, &critical, nullptr));
  // Null with critical at -1 means the extension is absent, which is fine. Any other answer means
  // it is duplicated or does not decode, and the certificate is invalid. The other readers make
  // the same test.
  if (constraints == nullptr) return critical == -1 ? Step::kDone : Step::kInvalid;
  Step step = Step::kDone;
  // The extension must state at least one of its two constraints.
  if (constraints->requireExplicitPolicy == nullptr && constraints->inhibitPolicyMapping == nullptr) {
    step = Step::kInvalid;
  } else {
    if (constraints->requireExplicitPolicy != nullptr) {
      cache->explicit_policy_skip = skip_value(constraints->requireExplicitPolicy);
      if (cache->explicit_policy_skip < 0) step = Step::kInvalid;
    }
    if (constraints->inhibitPolicyMapping != nullptr) {
      cache->policy_mapping_skip = skip_value(constraints->inhibitPolicyMapping);
      if (cache->policy_mapping_skip < 0) step = Step::kInvalid;
    }
  }
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(constraints), &POLICY_CONSTRAINTS_ITEM);
  return step;
}

int compare_data(const void* const* a, const void* const* b) {
  return OBJ_cmp(data_policy(*a), data_policy(*b));
}
int compare_refs(const void* const* a, const void* const* b) {
  return OBJ_cmp(map_policy(*a), map_policy(*b));
}
// Brings the mappings of one issuer policy next to each other, which add_mapping needs to
// recognise a repeated issuer from the last record alone.
int compare_issuers(const void* const* a, const void* const* b) {
  return OBJ_cmp(static_cast<const POLICY_MAPPING*>(*a)->issuerDomainPolicy,
                 static_cast<const POLICY_MAPPING*>(*b)->issuerDomainPolicy);
}

// Sorts the list by its comparison; true when two neighbours then compare equal. Sorting
// once keeps a certificate of many policies from costing the square of their number.
bool sort_finds_twin(PTR_STACK* list, PTR_STACK_COMPARE_FN compare) {
  PTR_STACK_set_compare(list, compare);
  PTR_STACK_sort(list);
  for (int i = 1; i < PTR_STACK_count(list); ++i) {
    // The comparison expects pointers to list slots, not the items, so the two items are put in a
    // local array to have addresses.
    const void* pair[2] = {PTR_STACK_value(list, i - 1), PTR_STACK_value(list, i)};
    if (compare(&pair[0], &pair[1]) == 0) return true;
  }
  return false;
}

// The records of the certificate's policies, anyPolicy apart, the others sorted; a second
// anyPolicy or a policy stated twice is invalid.
Step build_data(X509_POLICY_CACHE* cache, PTR_STACK* policies, bool critical) {
  if (PTR_STACK_count(policies) <= 0) return Step::kEnd;
  cache->data = PTR_STACK_new_null();
  if (cache->data == nullptr) return Step::kNoMemory;
  Step step = Step::kDone;
  for (int i = 0; i < PTR_STACK_count(policies) && step == Step::kDone; ++i) {
    auto* info = static_cast<POLICYINFO*>(PTR_STACK_value(policies, i));
    const bool any = OBJ_obj2nid(info->policyid) == NID_anyPolicy;
    if (any && cache->any_policy != nullptr) {
      step = Step::kInvalid;
      break;
    }
    // Moves the identifier and qualifiers out of info, so the decoded list can be freed afterwards
    // without touching what the record now owns.
    POLICY_DATA* data = POLICY_DATA_new(info, nullptr, critical);
    if (data == nullptr) {
      step = Step::kNoMemory;
    } else if (any) {
      cache->any_policy = data;
    } else if (PTR_STACK_push(cache->data, data) == 0) {
      POLICY_DATA_free(data);
      step = Step::kNoMemory;
    }
  }
  // Twins are looked for once all records are in, and the same sort leaves data ready for
  // POLICY_DATA_find.
  if (step == Step::kDone && sort_finds_twin(cache->data, compare_data)) step = Step::kInvalid;
  if (step != Step::kDone) {
    // After a failure data is null again, while any_policy may remain set; POLICY_CACHE_free
    // releases it with the cache.
    PTR_STACK_pop_free(cache->data, free_data_item);
    cache->data = nullptr;
  }
  return step;
}

// Records one mapping. *made is the record last made for an issuer policy the certificate
// states only under anyPolicy (the mappings come sorted by issuer policy, so a second
// mapping from that policy finds it there); made records join data at the end.
Step add_mapping(X509_POLICY_CACHE* cache, const POLICY_MAPPING* mapping, PTR_STACK* made,
                 POLICY_DATA** last) {
  // Example: the certificate states A and anyPolicy and maps A to X, B to Y and B to Z. A is found
  // here and gets X as its expected policy. B is not, so a record for it is made with Y, and the
  // next mapping reaches that record through *last and adds Z.
  POLICY_DATA* data = POLICY_DATA_find(cache->data, mapping->issuerDomainPolicy);
  if (data == nullptr && *last != nullptr && OBJ_cmp((*last)->valid_policy, mapping->issuerDomainPolicy) == 0)
    data = *last;
  // A mapping from a policy the certificate does not state, with no anyPolicy to cover it, has no
  // effect and is no error.
  if (data == nullptr && cache->any_policy == nullptr) return Step::kDone;
  if (data == nullptr) {
    data = POLICY_DATA_new(nullptr, mapping->issuerDomainPolicy,
                           (cache->any_policy->flags & PDATA_CRITICAL) != 0);
    if (data == nullptr) return Step::kNoMemory;
    // The new record borrows anyPolicy's qualifiers; the flag set next keeps POLICY_DATA_free from
    // freeing them a second time.
    data->qualifier_set = cache->any_policy->qualifier_set;
    data->flags |= PDATA_MAPPED_ANY | PDATA_SHARED_QUALIFIERS;
    if (PTR_STACK_push(made, data) == 0) {
      POLICY_DATA_free(data);
      return Step::kNoMemory;
    }
    *last = data;
  } else {
    data->flags |= PDATA_MAPPED;
  }
  if (data->expected_policy_set == nullptr) data->expected_policy_set = PTR_STACK_new_null();
  const ASN1_OBJECT* subject = OBJ_dup(mapping->subjectDomainPolicy);
  if (data->expected_policy_set == nullptr || subject == nullptr ||
      PTR_STACK_push(data->expected_policy_set, const_cast<ASN1_OBJECT*>(subject)) == 0) {
    // The push failed or was never reached, so the copy still has no owner. Once pushed it belongs
    // to the set, which is why the failure path further down frees only ref.
    ASN1_OBJECT_free(subject);
    return Step::kNoMemory;
  }
  auto* ref = KV_ALLOC_RECORD(POLICY_MAP_REF);
  if (ref != nullptr) *ref = {.subject_policy = subject, .data = data};
  if (ref == nullptr || PTR_STACK_push(cache->maps, ref) == 0) {
    CRYPTO_free(ref);
    return Step::kNoMemory;
  }
  return Step::kDone;
}

// A mapping to or from anyPolicy, or two to one subject policy, is invalid.
Step check_mappings(const PTR_STACK* mappings) {
  // Runs through all mappings before the cache is changed, so an invalid list leaves no half-made
  // records. Mapping A to X and A to Y is allowed, but A to X and B to X is not, because X would
  // then lead back to two issuer policies.
  for (int i = 0; i < PTR_STACK_count(mappings); ++i) {
    const auto* mapping = static_cast<const POLICY_MAPPING*>(PTR_STACK_value(mappings, i));
    if (OBJ_obj2nid(mapping->issuerDomainPolicy) == NID_anyPolicy ||
        OBJ_obj2nid(mapping->subjectDomainPolicy) == NID_anyPolicy) {
      return Step::kInvalid;
    }
  }
  PTR_STACK* subjects = PTR_STACK_new_null();
  Step step = subjects == nullptr ? Step::kNoMemory : Step::kDone;
  for (int i = 0; i < PTR_STACK_count(mappings) && step == Step::kDone; ++i) {
    const auto* mapping = static_cast<const POLICY_MAPPING*>(PTR_STACK_value(mappings, i));
    if (PTR_STACK_push(subjects, mapping->subjectDomainPolicy) == 0) step = Step::kNoMemory;
  }
  auto compare_objects = [](const void* const* a, const void* const* b) {
    return OBJ_cmp(static_cast<const ASN1_OBJECT*>(*a), static_cast<const ASN1_OBJECT*>(*b));
  };
  if (step == Step::kDone && sort_finds_twin(subjects, compare_objects)) step = Step::kInvalid;
  // The list only borrowed the objects from the mappings, so just the list itself is freed.
  PTR_STACK_free(subjects);
  return step;
}

// Needs cache->data, so it may run only after build_data has returned kDone.
Step set_mappings(X509_POLICY_CACHE* cache, PTR_STACK* mappings) {
  if (PTR_STACK_count(mappings) <= 0) return Step::kInvalid;
  Step step = check_mappings(mappings);
  if (step != Step::kDone) return step;
  cache->maps = PTR_STACK_new_null();
  PTR_STACK* made = PTR_STACK_new_null();
  step = cache->maps == nullptr || made == nullptr ? Step::kNoMemory : Step::kDone;
  if (step == Step::kDone) {
    PTR_STACK_set_compare(mappings, compare_issuers);
    PTR_STACK_sort(mappings);
  }
  POLICY_DATA* last = nullptr;
  for (int i = 0; i < PTR_STACK_count(mappings) && step == Step::kDone; ++i)
    step = add_mapping(cache, static_cast<const POLICY_MAPPING*>(PTR_STACK_value(mappings, i)), made, &last);
  // The made records join data (sorted again), the references are sorted by subject.
  while (PTR_STACK_count(made) > 0) {
    // This loop runs even when a mapping failed: the made records have no other owner, and in data
    // they are freed together with the cache.
    auto* data = static_cast<POLICY_DATA*>(PTR_STACK_pop(made));
    if (PTR_STACK_push(cache->data, data) == 0) {
      POLICY_DATA_free(data);
      step = Step::kNoMemory;
    }
  }
  PTR_STACK_free(made);
  // The pushes put records behind the sorted part, so the list is marked unsorted before it is
  // sorted again. The twin answer can be ignored: a record is made only for a policy not found in
  // data, and repeated issuers share one record.
  cache->data->sorted = 0;
  (void)sort_finds_twin(cache->data, compare_data);
  if (step == Step::kDone) (void)sort_finds_twin(cache->maps, compare_refs);
  if (step != Step::kDone) {
    PTR_STACK_pop_free(cache->maps, free_map_item);
    cache->maps = nullptr;
  }
  return step;
}

Step read_mappings(X509* x, X509_POLICY_CACHE* cache) {
  int critical = -1;
  auto* mappings = static_cast<PTR_STACK*>(X509_get_ext_d2i(x, NID_policyMappings, &critical, nullptr));
  if (mappings == nullptr) return critical == -1 ? Step::kDone : Step::kInvalid;
  const Step step = set_mappings(cache, mappings);
  // Freeing the decoded list is possible here because add_mapping kept duplicates of its objects,
  // not pointers into it.
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(mappings), &POLICY_MAPPINGS_ITEM);
  return step;
}

Step read_inhibit_any(X509* x, X509_POLICY_CACHE* cache) {
  int critical = -1;
  auto* value = static_cast<ASN1_INTEGER*>(X509_get_ext_d2i(x, NID_inhibitAnyPolicy, &critical, nullptr));
  if (value == nullptr) return critical == -1 ? Step::kDone : Step::kInvalid;
  cache->any_policy_skip = skip_value(value);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(value), &ASN1_INTEGER_ITEM);
  return cache->any_policy_skip < 0 ? Step::kInvalid : Step::kDone;
}

// The reading in its order; each step that is not kDone ends it.
Step read_extensions(X509* x, X509_POLICY_CACHE* cache) {
  // Constraints come first because they count even for a certificate without certificatePolicies,
  // where the reading ends with kEnd. Mappings come after the policies because they attach to the
  // policy records.
  Step step = read_constraints(x, cache);
  if (step != Step::kDone) return step;
  int critical = -1;
  auto* policies = static_cast<PTR_STACK*>(X509_get_ext_d2i(x, NID_certificatePolicies, &critical, nullptr));
  if (policies == nullptr) return critical == -1 ? Step::kEnd : Step::kInvalid;
  step = build_data(cache, policies, critical == 1);
  ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(policies), &CERTIFICATEPOLICIES_ITEM);
  if (step != Step::kDone) return step;
  step = read_mappings(x, cache);
  if (step != Step::kDone) return step;
  return read_inhibit_any(x, cache);
}

// The field is an ordinary pointer in X509, so while threads share the certificate each access to
// it has to go through this reference.
std::atomic_ref<X509_POLICY_CACHE*> published_cache(X509* x) {
  return std::atomic_ref<X509_POLICY_CACHE*>(x->policy_cache);
}

}  // namespace

// Returns the first position whose policy is not less than the one sought, which is also where it
// would be inserted. In [B, D, F] a search for E looks at D, then F, and returns 2 with *found
// false; an empty list gives 0. The list must be sorted by OBJ_cmp.
int policy_lower_bound(const PTR_STACK* sorted, const ASN1_OBJECT* policy,
                       const ASN1_OBJECT* (*policy_of)(const void* item), bool* found) {
  int low = 0;
  int high = PTR_STACK_count(sorted);
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (OBJ_cmp(policy_of(PTR_STACK_value(sorted, mid)), policy) < 0)
      low = mid + 1;
    else
      high = mid;
  }
  *found = low < PTR_STACK_count(sorted) && OBJ_cmp(policy_of(PTR_STACK_value(sorted, low)), policy) == 0;
  return low;
}

POLICY_DATA* POLICY_DATA_find(const PTR_STACK* sorted, const ASN1_OBJECT* policy) {
  bool found = false;
  const int at = policy_lower_bound(sorted, policy, data_policy, &found);
  return found ? static_cast<POLICY_DATA*>(PTR_STACK_value(sorted, at)) : nullptr;
}

// With info given, policy is ignored and info's two fields are moved; without it, policy is
// duplicated and the caller keeps its own. The record starts with no expected policies;
// add_mapping creates that set on the first mapping.
POLICY_DATA* POLICY_DATA_new(POLICYINFO* info, const ASN1_OBJECT* policy, bool critical) {
  auto* data = KV_ALLOC_RECORD(POLICY_DATA);
  if (data == nullptr) return nullptr;
  *data = {.flags = critical ? PDATA_CRITICAL : 0,
           .valid_policy = nullptr,
           .qualifier_set = nullptr,
           .expected_policy_set = nullptr};
  if (info != nullptr) {
    data->valid_policy = info->policyid;
    data->qualifier_set = info->qualifiers;
    info->policyid = nullptr;
    info->qualifiers = nullptr;
    return data;
  }
  data->valid_policy = OBJ_dup(policy);
  if (data->valid_policy == nullptr) {
    CRYPTO_free(data);
    return nullptr;
  }
  return data;
}

// Accepts null. Shared qualifiers are left to the anyPolicy record, while the expected policies
// are freed in either case.
void POLICY_DATA_free(POLICY_DATA* data) {
  if (data == nullptr) return;
  ASN1_OBJECT_free(data->valid_policy);
  if ((data->flags & PDATA_SHARED_QUALIFIERS) == 0) {
    for (int i = 0; i < PTR_STACK_count(data->qualifier_set); ++i)
      ASN1_item_free(static_cast<ASN1_VALUE*>(PTR_STACK_value(data->qualifier_set, i)), &POLICYQUALINFO_ITEM);
    PTR_STACK_free(data->qualifier_set);
  }
  for (int i = 0; i < PTR_STACK_count(data->expected_policy_set); ++i)
    ASN1_OBJECT_free(static_cast<const ASN1_OBJECT*>(PTR_STACK_value(data->expected_policy_set, i)));
  PTR_STACK_free(data->expected_policy_set);
  CRYPTO_free(data);
}

// any_policy can go first although other records may borrow its qualifiers, because freeing those
// records does not follow the borrowed pointer.
void POLICY_CACHE_free(X509_POLICY_CACHE* cache) {
  if (cache == nullptr) return;
  POLICY_DATA_free(cache->any_policy);
  PTR_STACK_pop_free(cache->data, free_data_item);
  PTR_STACK_pop_free(cache->maps, free_map_item);
  CRYPTO_free(cache);
}

X509_POLICY_CACHE* POLICY_CACHE_get(X509* certificate) {
  if (X509_POLICY_CACHE* cache = published_cache(certificate).load(std::memory_order_acquire);
      cache != nullptr)
    return cache;
  X509_cache_extensions(certificate, true);
  ScopedLock guard(CRYPTO_LOCK_X509, true, __FILE__, __LINE__);
  // Another thread may have finished the cache between the first look and taking the lock;
  // building a second one would leak the first.
  if (X509_POLICY_CACHE* cache = published_cache(certificate).load(std::memory_order_acquire);
      cache != nullptr)
    return cache;
  auto* cache = KV_ALLOC_RECORD(X509_POLICY_CACHE);
  if (cache == nullptr) return nullptr;
  *cache = {.any_policy = nullptr,
            .data = nullptr,
            .maps = nullptr,
            .any_policy_skip = -1,
            .explicit_policy_skip = -1,
            .policy_mapping_skip = -1};
  const Step step = read_extensions(certificate, cache);
  if (step == Step::kNoMemory) {
    POLICY_CACHE_free(cache);
    return nullptr;
  }
  if (step == Step::kInvalid) {
    // The relaxed order is enough because the release store below follows it: a thread that loads
    // the cache with acquire also sees the flag. Storing the cache first would let a reader take
    // an invalid certificate for a consistent one.
    std::atomic_ref<int>(certificate->ext_flags).fetch_or(EXT_FLAG_INVALID_POLICY, std::memory_order_relaxed);
  }
  // An invalid certificate's cache is published too, with whatever was read before the fault, so
  // callers must check the flag and not just the pointer. The cache then belongs to the
  // certificate.
  published_cache(certificate).store(cache, std::memory_order_release);
  return cache;
}
