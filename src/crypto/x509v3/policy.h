// Certificate policies: each certificate's policy cache (what its policy extensions say,
// decoded once and checked for consistency) and the policy tree that chain verification
// grows over a chain, one level a certificate below the anchor, with the authority- and
// user-constrained policy sets read off it. Policy mapping is never applied: every level
// inhibits it, so a mapped policy leaves the tree.
#pragma once

#include "crypto/x509/x509.h"

struct PTR_STACK;
struct POLICYINFO;

constexpr int PDATA_MAPPED = 0x1;
constexpr int PDATA_MAPPED_ANY = 0x2;
constexpr int PDATA_SHARED_QUALIFIERS = 0x4;
constexpr int PDATA_EXTRA_NODE = 0x8;
constexpr int PDATA_CRITICAL = 0x10;

// One policy as a certificate states it.
struct POLICY_DATA {
  int flags;
  const ASN1_OBJECT* valid_policy;  // owned
  PTR_STACK* qualifier_set;         // of POLICYQUALINFO; owned unless PDATA_SHARED_QUALIFIERS
  PTR_STACK* expected_policy_set;   // of ASN1_OBJECT, the policies this one maps to; owned
};

struct POLICY_MAP_REF {
  const ASN1_OBJECT* subject_policy;  // owned by data->expected_policy_set
  POLICY_DATA* data;                  // the issuer policy's record
};

struct X509_POLICY_CACHE {
  POLICY_DATA* any_policy;
  PTR_STACK* data;  // of POLICY_DATA, sorted by valid_policy
  PTR_STACK* maps;  // of POLICY_MAP_REF, sorted by subject policy
  int any_policy_skip;
  int explicit_policy_skip;
  int policy_mapping_skip;
};

struct POLICY_NODE {
  POLICY_DATA* data;  // not owned
  POLICY_NODE* parent;
  int child_count;
};

struct POLICY_LEVEL {
  X509* cert;        // one reference; none for level 0
  PTR_STACK* nodes;  // of POLICY_NODE, sorted by the data's valid_policy
  POLICY_NODE* any_policy;
  unsigned long level_flags;  // VF_INHIBIT_ANY_POLICY, VF_INHIBIT_POLICY_MAPPING
};

constexpr int PTREE_USER_ANY = 0x2;

struct X509_POLICY_TREE {
  POLICY_LEVEL* levels;
  int level_count;
  PTR_STACK* created_data;   // of POLICY_DATA, owned
  PTR_STACK* authority_set;  // of POLICY_NODE, sorted by policy
  PTR_STACK* user_set;       // of POLICY_NODE
  int tree_flags;
  int node_count;  // every node made so far, against kPolicyTreeMaxNodes
};

// The most nodes one tree may hold. Without mapping a level holds at most the nodes of the
// level above plus the certificate's own policies and anyPolicy, so a tree grows at worst
// with the product of chain length and policies per certificate; past this bound the check
// gives up rather than let a hostile chain spend memory and time.
constexpr int kPolicyTreeMaxNodes = 10000;

// The certificate's cache, computed on first use under lock 3; none when out of memory.
// Inconsistent extensions never fail it: they set EXT_FLAG_INVALID_POLICY.
X509_POLICY_CACHE* POLICY_CACHE_get(X509* certificate);
void POLICY_CACHE_free(X509_POLICY_CACHE* cache);

// The record of one policy, the qualifiers of info taken over when given (info's own
// fields are cleared) and shared otherwise; none when out of memory.
POLICY_DATA* POLICY_DATA_new(POLICYINFO* info, const ASN1_OBJECT* policy, bool critical);
void POLICY_DATA_free(POLICY_DATA* data);
// The record in a sorted list of POLICY_DATA with that policy, or none.
POLICY_DATA* POLICY_DATA_find(const PTR_STACK* sorted, const ASN1_OBJECT* policy);
// Where policy belongs in a list sorted by it (of POLICY_DATA or POLICY_NODE, by policy_of);
// *found tells whether an item with that policy is there already.
int policy_lower_bound(const PTR_STACK* sorted, const ASN1_OBJECT* policy,
                       const ASN1_OBJECT* (*policy_of)(const void* item), bool* found);

// 1 success (*tree, when one was built, is the caller's), 0 out of memory or a tree past its
// bound, -1 a chain certificate has invalid policy extensions, -2 an explicit policy is
// required and none results. *explicit_policy is 1 when the chain requires one.
[[nodiscard]] int X509_policy_check(X509_POLICY_TREE** tree, int* explicit_policy, PTR_STACK* chain,
                                    const PTR_STACK* policies, unsigned long flags);
void POLICY_TREE_free(X509_POLICY_TREE* tree);
const POLICY_LEVEL* POLICY_TREE_level(const X509_POLICY_TREE* tree, int index);
const PTR_STACK* POLICY_TREE_authority_set(const X509_POLICY_TREE* tree);
const PTR_STACK* POLICY_TREE_user_set(const X509_POLICY_TREE* tree);
