// The policy tree of a chain: one level a certificate below the anchor, grown from the
// anchor's anyPolicy node and pruned after every level, then read for the
// authority-constrained set and the user-constrained set (the acceptable policies of the
// verification settings). Mapping is inhibited at every level, so a mapped policy is removed
// from its level as soon as it is linked in.
#include "crypto/crypto.h"
#include "crypto/objects/objects.h"
#include "crypto/stack/stack.h"
#include "crypto/x509/settings.h"
#include "crypto/x509v3/policy.h"
#include "crypto/x509v3/x509v3.h"

namespace {

const ASN1_OBJECT* node_policy(const void* item) {
  return static_cast<const POLICY_NODE*>(item)->data->valid_policy;
}

void free_node(void* item) { CRYPTO_free(item); }

bool self_issued(const X509* x) { return (x->ext_flags & EXT_FLAG_SELF_ISSUED) != 0; }

// Keeps a record made during the evaluation; it is freed when keeping fails.
bool keep_data(X509_POLICY_TREE* tree, POLICY_DATA* data) {
  if (data == nullptr) return false;
  if (tree->created_data == nullptr) tree->created_data = PTR_STACK_new_null();
  if (tree->created_data == nullptr || PTR_STACK_push(tree->created_data, data) == 0) {
    POLICY_DATA_free(data);
    return false;
  }
  return true;
}

POLICY_NODE* new_node(X509_POLICY_TREE* tree, POLICY_DATA* data, POLICY_NODE* parent) {
  if (tree->node_count >= kPolicyTreeMaxNodes) return nullptr;
  auto* node = KV_ALLOC_RECORD(POLICY_NODE);
  if (node == nullptr) return nullptr;
  *node = {.data = data, .parent = parent, .child_count = 0};
  ++tree->node_count;
  return node;
}

// Adds a node for data under parent to the level: anyPolicy to its own place (a second one
// is refused), any other policy into the sorted nodes.
bool add_node(X509_POLICY_TREE* tree, POLICY_LEVEL* level, POLICY_DATA* data, POLICY_NODE* parent) {
  const bool any = OBJ_obj2nid(data->valid_policy) == NID_anyPolicy;
  if (any && level->any_policy != nullptr) return false;
  POLICY_NODE* node = new_node(tree, data, parent);
  if (node == nullptr) return false;
  if (any) {
    level->any_policy = node;
  } else {
    if (level->nodes == nullptr) level->nodes = PTR_STACK_new_null();
    bool found = false;
    const int at = policy_lower_bound(level->nodes, data->valid_policy, node_policy, &found);
    if (level->nodes == nullptr || PTR_STACK_insert(level->nodes, node, at) == 0) {
      CRYPTO_free(node);
      return false;
    }
  }
  if (parent != nullptr) ++parent->child_count;
  return true;
}

POLICY_NODE* find_node(const PTR_STACK* sorted, const ASN1_OBJECT* policy) {
  bool found = false;
  const int at = policy_lower_bound(sorted, policy, node_policy, &found);
  return found ? static_cast<POLICY_NODE*>(PTR_STACK_value(sorted, at)) : nullptr;
}

void remove_node(PTR_STACK* nodes, int i) {
  auto* node = static_cast<POLICY_NODE*>(PTR_STACK_delete(nodes, i));
  if (node->parent != nullptr) --node->parent->child_count;
  CRYPTO_free(node);
}

// Removes the level's childless nodes (and a childless anyPolicy node); true when any went.
bool prune_childless(POLICY_LEVEL* level) {
  bool removed = false;
  for (int i = PTR_STACK_count(level->nodes) - 1; i >= 0; --i) {
    if (static_cast<const POLICY_NODE*>(PTR_STACK_value(level->nodes, i))->child_count == 0) {
      remove_node(level->nodes, i);
      removed = true;
    }
  }
  if (level->any_policy != nullptr && level->any_policy->child_count == 0) {
    if (level->any_policy->parent != nullptr) --level->any_policy->parent->child_count;
    CRYPTO_free(level->any_policy);
    level->any_policy = nullptr;
    removed = true;
  }
  return removed;
}

enum class Grown { kFailed, kGrown, kEmpty };

// One level: link the certificate's policies, extend the childless nodes above through its
// anyPolicy, prune. Before this level every node above it has a child, so the pruning can
// stop at the first level that loses nothing.
Grown grow_level(X509_POLICY_TREE* tree, int k) {
  POLICY_LEVEL* level = &tree->levels[k];
  POLICY_LEVEL* above = &tree->levels[k - 1];
  const X509_POLICY_CACHE* cache = level->cert->policy_cache;
  const bool inhibit_any = (level->level_flags & VF_INHIBIT_ANY_POLICY) != 0;

  for (int i = 0; i < PTR_STACK_count(cache->data); ++i) {
    auto* data = static_cast<POLICY_DATA*>(PTR_STACK_value(cache->data, i));
    if ((data->flags & PDATA_MAPPED_ANY) != 0 && !inhibit_any) continue;
    POLICY_NODE* parent = find_node(above->nodes, data->valid_policy);
    if (parent == nullptr) parent = above->any_policy;
    if (parent != nullptr && !add_node(tree, level, data, parent)) return Grown::kFailed;
  }
  if (!inhibit_any) {
    for (int i = 0; i < PTR_STACK_count(above->nodes); ++i) {
      auto* node = static_cast<POLICY_NODE*>(PTR_STACK_value(above->nodes, i));
      if (node->child_count != 0) continue;
      POLICY_DATA* data =
          POLICY_DATA_new(nullptr, node->data->valid_policy, (node->data->flags & PDATA_CRITICAL) != 0);
      if (!keep_data(tree, data)) return Grown::kFailed;
      data->qualifier_set = cache->any_policy->qualifier_set;
      data->flags |= PDATA_SHARED_QUALIFIERS;
      if (!add_node(tree, level, data, node)) return Grown::kFailed;
    }
    if (above->any_policy != nullptr && !add_node(tree, level, cache->any_policy, above->any_policy))
      return Grown::kFailed;
  }

  for (int i = PTR_STACK_count(level->nodes) - 1; i >= 0; --i) {
    const auto* node = static_cast<const POLICY_NODE*>(PTR_STACK_value(level->nodes, i));
    if ((node->data->flags & (PDATA_MAPPED | PDATA_MAPPED_ANY)) != 0) remove_node(level->nodes, i);
  }
  for (int j = k - 1; j >= 0; --j) {
    if (!prune_childless(&tree->levels[j])) break;
  }
  return tree->levels[0].any_policy == nullptr ? Grown::kEmpty : Grown::kGrown;
}

// Appends node to set unless it is there already; the set stays sorted by policy.
bool add_to_set(PTR_STACK* set, POLICY_NODE* node) {
  bool found = false;
  int at = policy_lower_bound(set, node->data->valid_policy, node_policy, &found);
  for (int i = at; i < PTR_STACK_count(set); ++i) {
    const auto* other = static_cast<const POLICY_NODE*>(PTR_STACK_value(set, i));
    if (OBJ_cmp(other->data->valid_policy, node->data->valid_policy) != 0) break;
    if (other == node) return true;
  }
  return PTR_STACK_insert(set, node, at) != 0;
}

// The authority-constrained set. *added receives the list the user set is matched
// against: authority_set itself, or a list of its own (the caller frees it) when the leaf
// level has an anyPolicy node, which then stands alone in authority_set.
bool authority_set(X509_POLICY_TREE* tree, PTR_STACK** added) {
  const POLICY_LEVEL* leaf = &tree->levels[tree->level_count - 1];
  tree->authority_set = PTR_STACK_new_null();
  if (tree->authority_set == nullptr) return false;
  if (leaf->any_policy != nullptr) {
    if (PTR_STACK_push(tree->authority_set, leaf->any_policy) == 0) return false;
    *added = PTR_STACK_new_null();
    if (*added == nullptr) return false;
  } else {
    *added = tree->authority_set;
  }
  for (int k = 1; k < tree->level_count && tree->levels[k - 1].any_policy != nullptr; ++k) {
    const POLICY_NODE* any = tree->levels[k - 1].any_policy;
    const POLICY_LEVEL* level = &tree->levels[k];
    for (int i = 0; i < PTR_STACK_count(level->nodes); ++i) {
      auto* node = static_cast<POLICY_NODE*>(PTR_STACK_value(level->nodes, i));
      if (node->parent == any && !add_to_set(*added, node)) return false;
    }
  }
  return true;
}

bool contains_any_policy(const PTR_STACK* policies) {
  for (int i = 0; i < PTR_STACK_count(policies); ++i) {
    if (OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(PTR_STACK_value(policies, i))) == NID_anyPolicy)
      return true;
  }
  return false;
}

// The user-constrained set. No acceptable policies stand for anyPolicy, the initial
// policy set a verifier that names none accepts: the user set is then the authority set.
bool user_set(X509_POLICY_TREE* tree, const PTR_STACK* policies, const PTR_STACK* added) {
  if (PTR_STACK_count(policies) <= 0 || contains_any_policy(policies)) {
    tree->tree_flags |= PTREE_USER_ANY;
    return true;
  }
  POLICY_NODE* any = tree->levels[tree->level_count - 1].any_policy;
  for (int i = 0; i < PTR_STACK_count(policies); ++i) {
    const auto* policy = static_cast<const ASN1_OBJECT*>(PTR_STACK_value(policies, i));
    POLICY_NODE* node = find_node(added, policy);
    if (node == nullptr) {
      if (any == nullptr) continue;
      POLICY_DATA* data = POLICY_DATA_new(nullptr, policy, (any->data->flags & PDATA_CRITICAL) != 0);
      if (!keep_data(tree, data)) return false;
      data->qualifier_set = any->data->qualifier_set;
      data->flags |= PDATA_SHARED_QUALIFIERS | PDATA_EXTRA_NODE;
      node = new_node(tree, data, any->parent);
      if (node == nullptr) return false;
    }
    if (tree->user_set == nullptr) tree->user_set = PTR_STACK_new_null();
    if (tree->user_set == nullptr || PTR_STACK_push(tree->user_set, node) == 0) {
      if ((node->data->flags & PDATA_EXTRA_NODE) != 0) CRYPTO_free(node);
      return false;
    }
  }
  return true;
}

// The first pass over the chain: every certificate's cache, and what the chain demands
// before any tree is built. 0 out of memory, -1 an invalid certificate, 2 a certificate
// without policies, 1 go on; *explicit_count ends 0 when an explicit policy is required.
int survey_chain(PTR_STACK* chain, unsigned long flags, int* explicit_count) {
  const int n = PTR_STACK_count(chain);
  int answer = 1;
  *explicit_count = (flags & VF_EXPLICIT_POLICY) != 0 ? 0 : n + 1;
  for (int i = n - 2; i >= 0; --i) {
    auto* x = static_cast<X509*>(PTR_STACK_value(chain, i));
    X509_cache_extensions(x, true);
    const X509_POLICY_CACHE* cache = POLICY_CACHE_get(x);
    if (cache == nullptr) return 0;
    if ((x->ext_flags & EXT_FLAG_INVALID_POLICY) != 0)
      answer = -1;
    else if (answer == 1 && cache->data == nullptr)
      answer = 2;
    if (*explicit_count > 0) {
      if (!self_issued(x)) --*explicit_count;
      if (cache->explicit_policy_skip != -1 && cache->explicit_policy_skip < *explicit_count)
        *explicit_count = cache->explicit_policy_skip;
    }
  }
  return answer;
}

X509_POLICY_TREE* new_tree(PTR_STACK* chain, unsigned long flags) {
  const int n = PTR_STACK_count(chain);
  auto* tree = KV_ALLOC_RECORD(X509_POLICY_TREE);
  if (tree == nullptr) return nullptr;
  *tree = {.levels = nullptr,
           .level_count = 0,
           .created_data = nullptr,
           .authority_set = nullptr,
           .user_set = nullptr,
           .tree_flags = 0,
           .node_count = 0};
  tree->levels = static_cast<POLICY_LEVEL*>(KV_ALLOC(n * static_cast<int>(sizeof(POLICY_LEVEL))));
  if (tree->levels == nullptr) {
    CRYPTO_free(tree);
    return nullptr;
  }
  tree->level_count = n;
  for (int k = 0; k < n; ++k)
    tree->levels[k] = {.cert = nullptr, .nodes = nullptr, .any_policy = nullptr, .level_flags = 0};

  POLICY_DATA* root = POLICY_DATA_new(nullptr, OBJ_nid2obj(NID_anyPolicy), false);
  if (!keep_data(tree, root) || !add_node(tree, &tree->levels[0], root, nullptr)) {
    POLICY_TREE_free(tree);
    return nullptr;
  }
  int any = (flags & VF_INHIBIT_ANY_POLICY) != 0 ? 0 : n + 1;
  for (int i = n - 2; i >= 0; --i) {
    POLICY_LEVEL* level = &tree->levels[n - 1 - i];
    auto* x = static_cast<X509*>(PTR_STACK_value(chain, i));
    X509_up_ref(x);
    level->cert = x;
    const X509_POLICY_CACHE* cache = x->policy_cache;
    if (cache->any_policy == nullptr) level->level_flags |= VF_INHIBIT_ANY_POLICY;
    if (any == 0) {
      if (!self_issued(x) || i == 0) level->level_flags |= VF_INHIBIT_ANY_POLICY;
    } else {
      if (!self_issued(x)) --any;
      if (cache->any_policy_skip >= 0 && cache->any_policy_skip < any) any = cache->any_policy_skip;
    }
    level->level_flags |= VF_INHIBIT_POLICY_MAPPING;
  }
  return tree;
}

}  // namespace

int X509_policy_check(X509_POLICY_TREE** out_tree, int* explicit_policy, PTR_STACK* chain,
                      const PTR_STACK* policies, unsigned long flags) {
  *out_tree = nullptr;
  *explicit_policy = 0;
  const int n = PTR_STACK_count(chain);
  if (n <= 1) return 1;

  int explicit_count = 0;
  const int survey = survey_chain(chain, flags, &explicit_count);
  if (survey <= 0) return survey;
  if (survey == 2) {
    if (explicit_count != 0) return 1;
    *explicit_policy = 1;
    return -2;
  }

  X509_POLICY_TREE* tree = new_tree(chain, flags);
  if (tree == nullptr) return 0;
  if (explicit_count == 0) *explicit_policy = 1;

  for (int k = 1; k < n; ++k) {
    const Grown grown = grow_level(tree, k);
    if (grown == Grown::kFailed) {
      POLICY_TREE_free(tree);
      return 0;
    }
    if (grown == Grown::kEmpty) {
      POLICY_TREE_free(tree);
      return *explicit_policy != 0 ? -2 : 1;
    }
  }

  PTR_STACK* added = nullptr;
  bool ok = authority_set(tree, &added) && user_set(tree, policies, added);
  if (added != tree->authority_set) PTR_STACK_free(added);
  if (!ok) {
    POLICY_TREE_free(tree);
    return 0;
  }
  *out_tree = tree;
  if (*explicit_policy != 0 && PTR_STACK_count(POLICY_TREE_user_set(tree)) <= 0) return -2;
  return 1;
}

void POLICY_TREE_free(X509_POLICY_TREE* tree) {
  if (tree == nullptr) return;
  PTR_STACK_free(tree->authority_set);
  for (int i = 0; i < PTR_STACK_count(tree->user_set); ++i) {
    auto* node = static_cast<POLICY_NODE*>(PTR_STACK_value(tree->user_set, i));
    if ((node->data->flags & PDATA_EXTRA_NODE) != 0) CRYPTO_free(node);
  }
  PTR_STACK_free(tree->user_set);
  for (int k = 0; k < tree->level_count; ++k) {
    POLICY_LEVEL* level = &tree->levels[k];
    if (level->cert != nullptr) X509_free(level->cert);
    PTR_STACK_pop_free(level->nodes, free_node);
    CRYPTO_free(level->any_policy);
  }
  for (int i = 0; i < PTR_STACK_count(tree->created_data); ++i)
    POLICY_DATA_free(static_cast<POLICY_DATA*>(PTR_STACK_value(tree->created_data, i)));
  PTR_STACK_free(tree->created_data);
  CRYPTO_free(tree->levels);
  CRYPTO_free(tree);
}

const POLICY_LEVEL* POLICY_TREE_level(const X509_POLICY_TREE* tree, int index) {
  if (tree == nullptr || index < 0 || index >= tree->level_count) return nullptr;
  return &tree->levels[index];
}

const PTR_STACK* POLICY_TREE_authority_set(const X509_POLICY_TREE* tree) {
  return tree == nullptr ? nullptr : tree->authority_set;
}

const PTR_STACK* POLICY_TREE_user_set(const X509_POLICY_TREE* tree) {
  if (tree == nullptr) return nullptr;
  return (tree->tree_flags & PTREE_USER_ANY) != 0 ? tree->authority_set : tree->user_set;
}
