// The per-thread error queue and the process-wide error-string tables. Every failure in
// the library enters the queue through ERR_push_error (use KV_ERR), and is read back with
// ERR_get_error and its relatives.
#pragma once

#include <kestrav/err.h>

#include <cstddef>

#include "crypto/err/codes.h"

struct HASH_TABLE;

// ---------------------------------------------------------------------------------------
// The ring

constexpr int ERR_NUM_ERRORS = 16;
constexpr int ERR_FLAG_MARK = 0x01;
constexpr int ERR_TXT_OWNED = 0x01;
constexpr int ERR_TXT_STRING = 0x02;

struct ERR_THREAD_STATE {
  unsigned long thread_id;
  int slot_flags[ERR_NUM_ERRORS];
  unsigned long codes[ERR_NUM_ERRORS];
  char* texts[ERR_NUM_ERRORS];
  int text_flags[ERR_NUM_ERRORS];
  const char* files[ERR_NUM_ERRORS];
  int lines[ERR_NUM_ERRORS];
  int top;
  int bottom;
};

void ERR_push_error(int library, int function, int reason, const char* file, int line);
#define KV_ERR(library, function, reason) ERR_push_error((library), (function), (reason), __FILE__, __LINE__)

// ERR_get_error is exported and declared in <kestrav/err.h>.
unsigned long ERR_get_error_where(const char** file, int* line);
unsigned long ERR_get_error_detail(const char** file, int* line, const char** text, int* flags);
unsigned long ERR_peek_oldest_error();
unsigned long ERR_peek_oldest_error_where(const char** file, int* line);
unsigned long ERR_peek_oldest_error_detail(const char** file, int* line, const char** text, int* flags);
unsigned long ERR_peek_newest_error();
unsigned long ERR_peek_newest_error_where(const char** file, int* line);
unsigned long ERR_peek_newest_error_detail(const char** file, int* line, const char** text, int* flags);
void ERR_clear_queue();

// Attaches text to the newest error; with ERR_TXT_OWNED the queue frees it (CRYPTO_free).
void ERR_attach_text(char* text, int flags);
// Joins the non-null strings into one owned, printable text attached to the newest error.
void ERR_attach_strings(int count, ...);
int ERR_mark_newest();
int ERR_unwind_to_mark();

ERR_THREAD_STATE* ERR_thread_state();
// Removes and frees the state of the given thread (0: the calling thread).
void ERR_release_thread_state(unsigned long thread_id);

// ---------------------------------------------------------------------------------------
// Error strings

struct ERR_STRING_ENTRY {
  unsigned long code;
  const char* text;
};

// Tables end with an entry whose code is 0. With library != 0 the library is ORed into
// every entry's code in place before it is registered.
void ERR_register_strings(int library, ERR_STRING_ENTRY* table);
void ERR_unregister_strings(int library, ERR_STRING_ENTRY* table);
void ERR_register_core_strings();
// Every library's tables except those whose own module loads them (the protocol engine's).
void ERR_register_all_strings();
// One library's tables from the catalogue, unless its first function already has a text.
void ERR_register_library_strings(int library);
// Drops the whole string table; it is made again on next use.
void ERR_free_strings();

const char* ERR_library_text(unsigned long code);
const char* ERR_function_text(unsigned long code);
const char* ERR_reason_text(unsigned long code);
// ERR_describe is exported and declared in <kestrav/err.h>.
char* ERR_describe_static(unsigned long code, char* buffer);
int ERR_new_library_number();

// ---------------------------------------------------------------------------------------
// The record of operations that reach the two tables; one can be installed before first use.

struct ERR_TABLE_OPS {
  HASH_TABLE* (*get_string_table)(int create);
  void (*free_string_table)();
  ERR_STRING_ENTRY* (*get_string)(const ERR_STRING_ENTRY* key);
  ERR_STRING_ENTRY* (*set_string)(ERR_STRING_ENTRY* entry);
  ERR_STRING_ENTRY* (*delete_string)(const ERR_STRING_ENTRY* key);
  HASH_TABLE* (*get_state_table)(int create);
  void (*release_state_table)(HASH_TABLE** table);
  ERR_THREAD_STATE* (*get_state)(const ERR_THREAD_STATE* key);
  ERR_THREAD_STATE* (*set_state)(ERR_THREAD_STATE* state);
  // Removes the state from the table and returns it; the caller frees it.
  ERR_THREAD_STATE* (*delete_state)(const ERR_THREAD_STATE* key);
  int (*next_library_number)();
};

const ERR_TABLE_OPS* ERR_get_table_ops();
// 1 when the record took effect, 0 when one was already in place.
int ERR_set_table_ops(const ERR_TABLE_OPS* ops);
