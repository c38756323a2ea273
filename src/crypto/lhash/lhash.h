// HASH_TABLE: a chained hash table that grows and shrinks one bucket at a time (linear
// hashing), so that no insertion or deletion ever rehashes the whole table. It stores item
// pointers and never owns the items.
#pragma once

using HASH_TABLE_HASH_FN = unsigned long (*)(const void* item);
using HASH_TABLE_COMPARE_FN = int (*)(const void* a, const void* b);
using HASH_TABLE_DOALL_FN = void (*)(void* item);
using HASH_TABLE_DOALL_ARG_FN = void (*)(void* item, void* argument);

struct HASH_NODE {
  void* item;
  HASH_NODE* next;
  unsigned long hash;
};

struct HASH_TABLE {
  HASH_NODE** buckets;
  HASH_TABLE_COMPARE_FN compare;
  HASH_TABLE_HASH_FN hash;
  unsigned num_buckets;
  unsigned num_alloc_buckets;
  unsigned split;
  unsigned split_limit;
  unsigned long grow_load;
  unsigned long shrink_load;
  unsigned long num_items;

  unsigned long num_expands;
  unsigned long num_expand_reallocs;
  unsigned long num_contracts;
  unsigned long num_contract_reallocs;
  unsigned long num_hash_calls;
  unsigned long num_comp_calls;
  unsigned long num_insert;
  unsigned long num_replace;
  unsigned long num_delete;
  unsigned long num_no_delete;
  unsigned long num_retrieve;
  unsigned long num_retrieve_miss;
  unsigned long num_hash_comps;

  int error;
};

// Null arguments select the defaults (HASH_TABLE_strhash and the string comparison).
[[nodiscard]] HASH_TABLE* HASH_TABLE_new(HASH_TABLE_HASH_FN hash, HASH_TABLE_COMPARE_FN compare);
void HASH_TABLE_free(HASH_TABLE* table);
// Returns the item an equal one replaced, or null (check `error` to tell a failure).
void* HASH_TABLE_insert(HASH_TABLE* table, void* item);
void* HASH_TABLE_delete(HASH_TABLE* table, const void* item);
void* HASH_TABLE_retrieve(HASH_TABLE* table, const void* item);
void HASH_TABLE_doall(HASH_TABLE* table, HASH_TABLE_DOALL_FN function);
void HASH_TABLE_doall_arg(HASH_TABLE* table, HASH_TABLE_DOALL_ARG_FN function, void* argument);
unsigned long HASH_TABLE_num_items(const HASH_TABLE* table);
unsigned long HASH_TABLE_strhash(const char* text);
