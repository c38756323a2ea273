// BIO: the library's I/O channel. One record type with a table of operations behind it,
// so that the protocol engine, the PEM reader and the trust store move bytes through
// sockets, files and filters with the same calls. Channels chain: a filter holds the
// next channel; a socket or file ends the chain. A channel that cannot proceed now says
// so with retry flags rather than an error.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "crypto/ex_data.h"

struct BIO;

using BIO_CALLBACK = long (*)(BIO* bio, int event, const char* argument, int int_argument,
                              long long_argument, long result);
using BIO_INFO_CALLBACK = void (*)(BIO* bio, int event, const char* argument, int int_argument,
                                   long long_argument, long result);

struct BIO_METHOD_TABLE {
  int type;
  const char* name;
  int (*write)(BIO* bio, const char* bytes, int length);
  int (*read)(BIO* bio, char* buffer, int length);
  int (*puts)(BIO* bio, const char* text);
  int (*gets)(BIO* bio, char* buffer, int size);
  long (*ctrl)(BIO* bio, int command, long long_argument, void* pointer_argument);
  int (*create)(BIO* bio);
  int (*destroy)(BIO* bio);
  long (*callback_ctrl)(BIO* bio, int command, BIO_INFO_CALLBACK function);
};

struct BIO {
  const BIO_METHOD_TABLE* method;
  BIO_CALLBACK callback;
  char* callback_arg;
  int init;
  int close_on_free;
  int flags;
  int retry_reason;
  int number;
  void* state;
  BIO* next;
  BIO* prev;
  int references;
  unsigned long bytes_read;
  unsigned long bytes_written;
  EX_DATA_HOLDER ex_data;
};

// Kind numbers: the low byte numbers the kind, the high bits class it.
constexpr int BIO_KIND_DESCRIPTOR = 0x0100;
constexpr int BIO_KIND_FILTER = 0x0200;
constexpr int BIO_KIND_SOURCE_SINK = 0x0400;
constexpr int BIO_KIND_SOCKET = 5 | BIO_KIND_SOURCE_SINK | BIO_KIND_DESCRIPTOR;  // 0x0505
constexpr int BIO_KIND_FILE = 2 | BIO_KIND_SOURCE_SINK;                           // 0x0402
constexpr int BIO_KIND_BUFFER = 9 | BIO_KIND_FILTER;                              // 0x0209

// Retry flags, in `flags`. Every data operation of a kind first clears all four.
constexpr int BIO_RETRY_READ = 0x01;
constexpr int BIO_RETRY_WRITE = 0x02;
constexpr int BIO_RETRY_SPECIAL = 0x04;
constexpr int BIO_RETRY_AGAIN = 0x08;
constexpr int BIO_RETRY_FLAGS = BIO_RETRY_READ | BIO_RETRY_WRITE | BIO_RETRY_SPECIAL | BIO_RETRY_AGAIN;

// Callback events; BIO_EVENT_AFTER marks the call made after the operation.
constexpr int BIO_EVENT_FREE = 1;
constexpr int BIO_EVENT_READ = 2;
constexpr int BIO_EVENT_WRITE = 3;
constexpr int BIO_EVENT_PUTS = 4;
constexpr int BIO_EVENT_GETS = 5;
constexpr int BIO_EVENT_CTRL = 6;
constexpr int BIO_EVENT_AFTER = 0x80;

// Control commands. A kind answers those it knows and 0 for the rest; a filter passes
// the ones it does not know on to its next channel.
constexpr int BIO_CMD_RESET = 1;
constexpr int BIO_CMD_EOF = 2;
constexpr int BIO_CMD_INFO = 3;
constexpr int BIO_CMD_PUSH = 6;
constexpr int BIO_CMD_POP = 7;
constexpr int BIO_CMD_GET_CLOSE = 8;
constexpr int BIO_CMD_SET_CLOSE = 9;
constexpr int BIO_CMD_PENDING = 10;
constexpr int BIO_CMD_FLUSH = 11;
constexpr int BIO_CMD_DUP = 12;
constexpr int BIO_CMD_WPENDING = 13;
constexpr int BIO_CMD_DO_STATE_MACHINE = 101;
constexpr int BIO_CMD_SET_FD = 104;
constexpr int BIO_CMD_GET_FD = 105;
constexpr int BIO_CMD_SET_FILE_PTR = 106;
constexpr int BIO_CMD_GET_FILE_PTR = 107;
constexpr int BIO_CMD_SET_FILENAME = 108;
constexpr int BIO_CMD_GET_BUFF_NUM_LINES = 116;
constexpr int BIO_CMD_SET_BUFF_SIZE = 117;
constexpr int BIO_CMD_SET_BUFF_READ_DATA = 122;
constexpr int BIO_CMD_FILE_SEEK = 128;
constexpr int BIO_CMD_FILE_TELL = 133;

// Close flag values for sockets and files.
constexpr int BIO_NOCLOSE = 0;
constexpr int BIO_CLOSE = 1;

// File open flags for BIO_CMD_SET_FILENAME and BIO_CMD_SET_FILE_PTR.
constexpr int BIO_FILE_CLOSE = 1;
constexpr int BIO_FILE_READ = 2;
constexpr int BIO_FILE_WRITE = 4;
constexpr int BIO_FILE_APPEND = 8;
constexpr int BIO_FILE_TEXT = 16;

// ---------------------------------------------------------------------------------------
// The channel core

[[nodiscard]] BIO* BIO_new(const BIO_METHOD_TABLE* method);
[[nodiscard]] int BIO_init_with_method(BIO* bio, const BIO_METHOD_TABLE* method);
// The create operation of kinds that start with nothing attached (sockets, files).
int BIO_create_unattached(BIO* bio);
int BIO_free(BIO* bio);
// The data operations answer -2 (with an error queued) on no channel, a kind without the
// operation or one not ready; a write on no channel answers 0. A negative length (for gets a
// size below 1) or a missing buffer where bytes are to move is refused with 0 and an error,
// before the kind sees it. Otherwise the kind's answer, with the retry flags it sets.
int BIO_read(BIO* bio, void* buffer, int length);
int BIO_write(BIO* bio, const void* bytes, int length);
int BIO_puts(BIO* bio, const char* text);
int BIO_gets(BIO* bio, char* buffer, int size);
long BIO_ctrl(BIO* bio, int command, long long_argument, void* pointer_argument);
long BIO_ctrl_int(BIO* bio, int command, long long_argument, int value);
void* BIO_ctrl_ptr(BIO* bio, int command, long long_argument);
long BIO_callback_ctrl(BIO* bio, int command, BIO_INFO_CALLBACK function);
long BIO_pending_read(BIO* bio);
long BIO_pending_write(BIO* bio);
int BIO_write_indent(BIO* bio, int indent, int maximum);
void BIO_flags_set(BIO* bio, int bits);
void BIO_flags_clear(BIO* bio, int bits);
int BIO_flags_test(const BIO* bio, int bits);
int BIO_kind(const BIO* bio);
void BIO_install_callback(BIO* bio, BIO_CALLBACK callback);
BIO* BIO_chain_push(BIO* bio, BIO* next);
BIO* BIO_chain_pop(BIO* bio);
BIO* BIO_find_in_chain(BIO* bio, int kind);
BIO* BIO_retry_source(BIO* bio, int* reason);
void BIO_copy_retry_from_next(BIO* bio);
void BIO_chain_free(BIO* bio);
[[nodiscard]] BIO* BIO_chain_dup(BIO* bio);
[[nodiscard]] int BIO_get_ex_new_index(long argl, void* argp, CRYPTO_EX_NEW_FN new_fn,
                                       CRYPTO_EX_DUP_FN dup_fn, CRYPTO_EX_FREE_FN free_fn);
[[nodiscard]] int BIO_set_ex_data(BIO* bio, int index, void* value);
void* BIO_get_ex_data(BIO* bio, int index);
unsigned long BIO_bytes_read(const BIO* bio);
unsigned long BIO_bytes_written(const BIO* bio);

// ---------------------------------------------------------------------------------------
// The channel kinds

const BIO_METHOD_TABLE* BIO_socket_method();
[[nodiscard]] BIO* BIO_socket_new(int socket, int close_flag);
const BIO_METHOD_TABLE* BIO_file_method();
[[nodiscard]] BIO* BIO_new_file(const char* name, const char* mode);
[[nodiscard]] BIO* BIO_file_from_stream(std::FILE* file, int flags);
const BIO_METHOD_TABLE* BIO_buffer_method();

// The buffering channel's state.
struct BIO_BUFFER_STATE {
  int in_size;
  int out_size;
  char* in_buf;
  int in_len;
  int in_off;
  char* out_buf;
  int out_len;
  int out_off;
};

// ---------------------------------------------------------------------------------------
// Formatted printing, with the library's own engine

int BIO_format(BIO* bio, const char* format, ...) __attribute__((format(printf, 2, 3)));
int BIO_vformat(BIO* bio, const char* format, std::va_list args);
// -1 when the output was cut, else the characters written (terminator not counted).
int BIO_format_to_buffer(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int BIO_vformat_to_buffer(char* buffer, std::size_t size, const char* format, std::va_list args);

// Empties the calling thread's error queue into text lines
// "thread:error:...:file:line:text\n", handed to the callback one by one.
using ERR_PRINT_CALLBACK = int (*)(const char* text, std::size_t length, void* user);
void ERR_print_errors_cb(ERR_PRINT_CALLBACK callback, void* user);
void ERR_print_errors(BIO* bio);
void ERR_print_errors_fp(std::FILE* file);
