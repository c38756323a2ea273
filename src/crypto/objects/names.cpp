/*
 * Keeps a table of named entries, keyed by name and kind, where an entry holds either a data
 * pointer or, as an alias, the name of another entry of the same kind. Registration, lookup and
 * removal all go through one hash table, whose hash and compare callbacks pick the functions of
 * the entry's kind and fall back to plain string ones. New kinds, with functions of their own,
 * come from OBJ_NAME_new_index. The table is made on first use, and clearing with a negative kind
 * drops both it and the per-kind functions. The state is global and no lock is taken here.
 */
#include "crypto/objects/names.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/lhash/lhash.h"
#include "crypto/stack/stack.h"

namespace {

// Kinds 0 to 4 are never handed out by OBJ_NAME_new_index; its first result is 5.
constexpr int kFirstNewKind = 5;
// Enough for any real chain of aliases, and a bound on loops among them.
constexpr int kMaxAliasSteps = 10;

// In a stored record hash and compare are never null, as both start with defaults and only
// non-null arguments replace them. free_fn may be null, and then nothing is called when an entry
// goes.
struct KindFunctions {
  OBJ_NAME_HASH_FN hash;
  OBJ_NAME_COMPARE_FN compare;
  OBJ_NAME_FREE_FN free_fn;
};

HASH_TABLE* g_names = nullptr;
// Indexed by kind; kinds beyond its end use the defaults.
Stack<KindFunctions>* g_kind_functions = nullptr;
// Only ever rises: OBJ_NAME_clear does not reset it, so a kind number is not handed out twice.
int g_next_kind = kFirstNewKind;

int string_compare(const char* a, const char* b) { return std::strcmp(a, b); }

// Null tells the caller to use the default string functions.
const KindFunctions* functions_of(int type) {
  if (g_kind_functions == nullptr || type < 0 || type >= g_kind_functions->count()) return nullptr;
  return g_kind_functions->value(type);
}

// Mixing in the kind spreads equal names of different kinds: a name hash of 0x10 under kind 5
// becomes 0x15. The alias flag takes no part here or in entry_compare, so an alias and a real
// entry of the same name and kind replace each other. A kind's hash must give equal values for
// names its compare calls equal.
unsigned long entry_hash(const void* item) {
  const auto* entry = static_cast<const OBJ_NAME*>(item);
  const KindFunctions* functions = functions_of(entry->type);
  unsigned long h = functions != nullptr ? functions->hash(entry->name) : HASH_TABLE_strhash(entry->name);
  return h ^ static_cast<unsigned long>(entry->type);
}

int entry_compare(const void* a, const void* b) {
  const auto* x = static_cast<const OBJ_NAME*>(a);
  const auto* y = static_cast<const OBJ_NAME*>(b);
  // Kinds are settled first, so that below one kind's compare function applies to both names.
  if (x->type != y->type) return x->type < y->type ? -1 : 1;
  const KindFunctions* functions = functions_of(x->type);
  return functions != nullptr ? functions->compare(x->name, y->name) : std::strcmp(x->name, y->name);
}

// The free function is told whether the entry was an alias: an alias's data is the name
// it stands for, not an object of the kind, and must not be released as one.
void release_entry(OBJ_NAME* entry) {
  const KindFunctions* functions = functions_of(entry->type);
  if (functions != nullptr && functions->free_fn != nullptr) {
    functions->free_fn(entry->name, entry->type | entry->alias, entry->data);
  }
  CRYPTO_free(entry);
}

struct EachContext {
  int kind;
  OBJ_NAME_EACH_FN function;
  void* argument;
};

// The stored type has no alias bit, so aliases of the kind are visited as well, and a `kind` that
// carries the bit matches nothing.
void call_if_kind(void* item, void* argument) {
  const auto* entry = static_cast<const OBJ_NAME*>(item);
  const auto* context = static_cast<const EachContext*>(argument);
  if (entry->type == context->kind) context->function(entry, context->argument);
}

struct Collector {
  int kind;
  const OBJ_NAME** entries;
  int count;
};

void collect_if_kind(void* item, void* argument) {
  const auto* entry = static_cast<const OBJ_NAME*>(item);
  auto* collector = static_cast<Collector*>(argument);
  if (entry->type == collector->kind) collector->entries[collector->count++] = entry;
}

// qsort passes pointers to the array's elements, which are themselves pointers, hence the double
// indirection. The order is always strcmp's, even for a kind with its own compare function.
int compare_by_name(const void* a, const void* b) {
  const OBJ_NAME* x = *static_cast<const OBJ_NAME* const*>(a);
  const OBJ_NAME* y = *static_cast<const OBJ_NAME* const*>(b);
  return std::strcmp(x->name, y->name);
}

void unregister_if_kind(void* item, void* argument) {
  const auto* entry = static_cast<const OBJ_NAME*>(item);
  int kind = *static_cast<const int*>(argument);
  if (kind < 0 || entry->type == kind) OBJ_NAME_unregister(entry->name, entry->type);
}

void free_kind_functions(KindFunctions* functions) { CRYPTO_free(functions); }

}  // namespace

int OBJ_NAME_prepare() {
  if (g_names == nullptr) g_names = HASH_TABLE_new(entry_hash, entry_compare);
  return g_names != nullptr ? 1 : 0;
}

// Stores the name and data pointers as given, without copying, so both must outlive the entry. An
// existing entry with the same name and kind is replaced and released, and that counts as success.
int OBJ_NAME_register(const char* name, int kind, const void* data) {
  // A null name could never be compared with another entry's.
  if (name == nullptr || OBJ_NAME_prepare() == 0) return 0;
  auto* entry = KV_ALLOC_RECORD(OBJ_NAME);
  if (entry == nullptr) return 0;
  // The alias bit is split off from the kind, so that lookups with and without it find the same
  // entry.
  entry->type = kind & ~OBJ_NAME_ALIAS_BIT;
  entry->alias = kind & OBJ_NAME_ALIAS_BIT;
  entry->name = name;
  entry->data = data;

  auto* replaced = static_cast<OBJ_NAME*>(HASH_TABLE_insert(g_names, entry));
  if (replaced != nullptr) {
    release_entry(replaced);
    return 1;
  }
  // `error` also counts a bucket array that could not grow, with the entry stored all the
  // same: only an entry that is not in the table has failed.
  if (g_names->error != 0 && HASH_TABLE_retrieve(g_names, entry) != entry) {
    CRYPTO_free(entry);
    return 0;
  }
  return 1;
}

// Follows aliases until a real entry turns up: if "a" is an alias of "b", looking up "a" returns
// the data of "b". With the alias bit set in `kind`, the first entry's own data is returned, here
// the name "b".
const void* OBJ_NAME_lookup(const char* name, int kind) {
  if (name == nullptr || OBJ_NAME_prepare() == 0) return nullptr;
  OBJ_NAME key = {.type = kind & ~OBJ_NAME_ALIAS_BIT, .alias = 0, .name = name, .data = nullptr};
  for (int steps = 0;;) {
    const auto* entry = static_cast<const OBJ_NAME*>(HASH_TABLE_retrieve(g_names, &key));
    if (entry == nullptr) return nullptr;
    if (entry->alias == 0 || (kind & OBJ_NAME_ALIAS_BIT) != 0) return entry->data;
    // Ten aliases may be followed; an eleventh gives null, which also ends a loop such as a name
    // that is an alias of itself.
    if (++steps > kMaxAliasSteps) return nullptr;
    key.name = static_cast<const char*>(entry->data);
    if (key.name == nullptr) return nullptr;
  }
}

// Removes the entry itself, alias or not, and never the entry an alias points to.
int OBJ_NAME_unregister(const char* name, int kind) {
  if (g_names == nullptr || name == nullptr) return 0;
  OBJ_NAME key = {.type = kind & ~OBJ_NAME_ALIAS_BIT, .alias = 0, .name = name, .data = nullptr};
  auto* entry = static_cast<OBJ_NAME*>(HASH_TABLE_delete(g_names, &key));
  if (entry == nullptr) return 0;
  release_entry(entry);
  return 1;
}

void OBJ_NAME_for_each(int kind, OBJ_NAME_EACH_FN function, void* argument) {
  EachContext context = {.kind = kind, .function = function, .argument = argument};
  HASH_TABLE_doall_arg(g_names, call_if_kind, &context);
}

// Collects pointers to the live entries, sorts them and only then calls `function`, which must
// therefore not unregister entries still to be visited. If the array can't be allocated, it
// returns without a single call.
void OBJ_NAME_for_each_sorted(int kind, OBJ_NAME_EACH_FN function, void* argument) {
  unsigned long items = HASH_TABLE_num_items(g_names);
  // The byte count is cast to int below, so a table too large for that is turned away first.
  if (items > INT_MAX / sizeof(OBJ_NAME*)) return;
  Collector collector = {.kind = kind, .entries = nullptr, .count = 0};
  // Sized for every entry in the table, not just this kind, so collect_if_kind needs no bounds
  // check.
  collector.entries = static_cast<const OBJ_NAME**>(KV_ALLOC(static_cast<int>(items * sizeof(OBJ_NAME*))));
  if (collector.entries == nullptr) return;
  HASH_TABLE_doall_arg(g_names, collect_if_kind, &collector);
  std::qsort(collector.entries, static_cast<std::size_t>(collector.count), sizeof(OBJ_NAME*),
             compare_by_name);
  for (int i = 0; i < collector.count; ++i) function(collector.entries[i], argument);
  CRYPTO_free(collector.entries);
}

// A negative kind removes everything and frees the table.
void OBJ_NAME_clear(int kind) {
  if (g_names == nullptr) return;
  // Shrinking is held off while the walk deletes as it goes, so that merging buckets does
  // not move chains under it.
  unsigned long saved_shrink_load = g_names->shrink_load;
  g_names->shrink_load = 0;
  HASH_TABLE_doall_arg(g_names, unregister_if_kind, &kind);
  if (kind < 0) {
    HASH_TABLE_free(g_names);
    g_names = nullptr;
    // Comes after the walk, because release_entry still needs each kind's free function while
    // entries are being deleted.
    Stack<KindFunctions>::pop_free(g_kind_functions, free_kind_functions);
    g_kind_functions = nullptr;
  } else {
    g_names->shrink_load = saved_shrink_load;
  }
}

// Returns the new kind, or 0 on failure, which can't be mistaken for a kind since those start at
// 5. Null arguments keep the defaults.
int OBJ_NAME_new_index(OBJ_NAME_HASH_FN hash, OBJ_NAME_COMPARE_FN compare, OBJ_NAME_FREE_FN free_fn) {
  if (g_kind_functions == nullptr) {
    g_kind_functions = Stack<KindFunctions>::make();
    if (g_kind_functions == nullptr) return 0;
  }
  int kind = g_next_kind++;
  // The stack is indexed by kind, so it is filled up to the new one: the first call pushes six
  // records, 0 to 5, and returns 5. The loop also makes up for records that an earlier failed call
  // did not add, as its number stays used.
  while (g_kind_functions->count() < g_next_kind) {
    auto* functions = KV_ALLOC_RECORD(KindFunctions);
    if (functions == nullptr) {
      KV_ERR(ERR_LIB_OBJ, OBJ_F_OBJ_NAME_NEW_INDEX, ERR_R_MALLOC_FAILURE);
      return 0;
    }
    *functions = {.hash = HASH_TABLE_strhash, .compare = string_compare, .free_fn = nullptr};
    if (g_kind_functions->push(functions) == 0) {
      CRYPTO_free(functions);
      KV_ERR(ERR_LIB_OBJ, OBJ_F_OBJ_NAME_NEW_INDEX, ERR_R_MALLOC_FAILURE);
      return 0;
    }
  }
  KindFunctions* functions = g_kind_functions->value(kind);
  if (hash != nullptr) functions->hash = hash;
  if (compare != nullptr) functions->compare = compare;
  if (free_fn != nullptr) functions->free_fn = free_fn;
  return kind;
}
