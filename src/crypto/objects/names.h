// The name registry: text names of algorithms, by kind, with aliases. Filled during
// library initialisation, before concurrent use, so it takes no lock.
#pragma once

constexpr int OBJ_NAME_KIND_DIGEST = 1;
constexpr int OBJ_NAME_KIND_CIPHER = 2;
constexpr int OBJ_NAME_ALIAS_BIT = 0x8000;

struct OBJ_NAME {
  int type;          // the kind, without the alias bit
  int alias;         // OBJ_NAME_ALIAS_BIT for an alias, else 0
  const char* name;  // not copied: the caller's text outlives the entry
  const void* data;  // the object; for an alias, the name it stands for
};

using OBJ_NAME_HASH_FN = unsigned long (*)(const char* name);
using OBJ_NAME_COMPARE_FN = int (*)(const char* a, const char* b);
// kind carries OBJ_NAME_ALIAS_BIT when the entry is an alias (its data is then a name).
using OBJ_NAME_FREE_FN = void (*)(const char* name, int kind, const void* data);
using OBJ_NAME_EACH_FN = void (*)(const OBJ_NAME* entry, void* argument);

// Creates the table when missing; 1 when it exists afterwards.
int OBJ_NAME_prepare();
// kind may carry OBJ_NAME_ALIAS_BIT; data of an alias is the name it stands for. An equal
// entry is replaced and released with its kind's free function. 0 on failure.
[[nodiscard]] int OBJ_NAME_register(const char* name, int kind, const void* data);
// Follows up to 10 aliases; with OBJ_NAME_ALIAS_BIT in kind an alias's own data (the
// name it stands for) is returned instead.
const void* OBJ_NAME_lookup(const char* name, int kind);
// 1 when an entry was removed (the alias bit of kind is ignored).
int OBJ_NAME_unregister(const char* name, int kind);
void OBJ_NAME_for_each(int kind, OBJ_NAME_EACH_FN function, void* argument);
void OBJ_NAME_for_each_sorted(int kind, OBJ_NAME_EACH_FN function, void* argument);
// kind < 0 removes every entry and forgets the table and every kind's functions.
void OBJ_NAME_clear(int kind);
// Kinds count from 5; null functions keep the defaults (string hash and comparison, no
// free function). 0 on failure.
[[nodiscard]] int OBJ_NAME_new_index(OBJ_NAME_HASH_FN hash, OBJ_NAME_COMPARE_FN compare,
                                     OBJ_NAME_FREE_FN free_fn);
