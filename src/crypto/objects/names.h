// The name registry: text names of algorithms, by kind, with aliases. Filled during
// library initialisation, before concurrent use, so it takes no lock.
#pragma once

constexpr int OBJ_NAME_KIND_DIGEST = 1;
constexpr int OBJ_NAME_KIND_CIPHER = 2;
constexpr int OBJ_NAME_ALIAS_BIT = 0x8000;

struct OBJ_NAME {
  int type;           // the kind, without the alias bit
  int alias;          // OBJ_NAME_ALIAS_BIT for an alias, else 0
  const char* name;   // not copied: the caller's text outlives the entry
  const void* data;   // the object; for an alias, the name it stands for
};

using OBJ_NAME_HASH_FN = unsigned long (*)(const char* name);
using OBJ_NAME_COMPARE_FN = int (*)(const char* a, const char* b);
using OBJ_NAME_FREE_FN = void (*)(const char* name, int kind, const void* data);
using OBJ_NAME_EACH_FN = void (*)(const OBJ_NAME* entry, void* argument);

int OBJ_NAME_prepare();
[[nodiscard]] int OBJ_NAME_register(const char* name, int kind, const void* data);
const void* OBJ_NAME_lookup(const char* name, int kind);
int OBJ_NAME_unregister(const char* name, int kind);
void OBJ_NAME_for_each(int kind, OBJ_NAME_EACH_FN function, void* argument);
void OBJ_NAME_for_each_sorted(int kind, OBJ_NAME_EACH_FN function, void* argument);
void OBJ_NAME_clear(int kind);
[[nodiscard]] int OBJ_NAME_new_index(OBJ_NAME_HASH_FN hash, OBJ_NAME_COMPARE_FN compare, OBJ_NAME_FREE_FN free_fn);
