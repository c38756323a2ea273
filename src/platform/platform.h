// The host services the library stands on. This header and the sources beside it are the
// only code that knows which operating system it runs on; every other module reaches the
// system through these functions.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace platform {

// Default allocator behind the allocation hooks.
void* mem_alloc(std::size_t size);
void* mem_realloc(void* block, std::size_t size);
void mem_free(void* block);

// Identifier of the calling thread, as the system numbers threads.
unsigned long current_thread_id();

// Converts 8-bit text (with its terminator) to UTF-16 with the system's default code page.
// Returns false when the text does not fit in `capacity` units or cannot be converted.
[[nodiscard]] bool to_utf16(const char* text, char16_t* out, std::size_t capacity);

// The system's wide formatter, with the device's conventions: in a wide format "%s" and
// "%c" take wide arguments, "%S" and "%C" take 8-bit ones. Writes at most capacity - 1
// units and always terminates; returns the number of units written, or -1.
int format_wide(char16_t* out, std::size_t capacity, const char16_t* format, std::va_list args);

// Message box style bits the library uses.
constexpr unsigned kMessageBoxOk = 0x0;
constexpr unsigned kMessageBoxIconError = 0x10;

// Shows a message box without an owner window. Where no desktop exists, the caption and
// text go to standard error.
void show_message_box(const char16_t* text, const char16_t* caption, unsigned style);

// Ends the process at once, without running exit handlers.
[[noreturn]] void terminate_process();

// The runtime's text for system error number errnum, copied into buffer (always
// terminated when capacity > 0). Returns false when the runtime knows no text.
bool system_error_text(int errnum, char* buffer, std::size_t capacity);

// ---------------------------------------------------------------------------------------
// Sockets. The host connects them; the library only sends, receives, shuts down and
// closes. Failures are reported through socket_last_error in the device's numbering,
// whatever the host's own codes are.

constexpr int kSocketTryAgain = 11;
constexpr int kSocketWouldBlock = 10035;
constexpr int kSocketInProgress = 10036;
constexpr int kSocketAlreadyInProgress = 10037;
constexpr int kSocketConnectionReset = 10054;
constexpr int kSocketNotConnected = 10057;

// Return the byte count, 0 for an orderly close by the peer, or -1 with the last error
// set. A send to a peer that has gone never raises a signal.
int socket_send(int socket, const void* bytes, int length);
int socket_receive(int socket, void* buffer, int length);
// Shuts both directions down; then closes. Errors are ignored: the socket is going away.
void socket_shutdown(int socket);
void socket_close(int socket);
int socket_last_error();
void socket_set_last_error(int code);

// ---------------------------------------------------------------------------------------
// Files of the runtime library.

// Switches an open file between text translation and binary; a no-op where the host makes
// no difference.
void file_set_text_mode(std::FILE* file, bool text);

// The runtime's status record of the named file, as raw bytes with any padding zeroed:
// its length, or -1 when the file cannot be queried or the record does not fit.
constexpr int kFileStatusMaxSize = 256;
[[nodiscard]] int file_status(const char* name, unsigned char* record, int capacity);

// Opens the named file for writing in binary mode, truncating it. A file this creates can
// be read and written by its owner only, where the host has such permissions; an existing
// file keeps its own. Null on failure.
std::FILE* file_open_owner_only(const char* name);

// ---------------------------------------------------------------------------------------
// Facts about the system that the random pool mixes in. None is secret or very variable:
// they make one process's pool differ from another's, and little more.

struct SystemVersion {
  unsigned long major;
  unsigned long minor;
  unsigned long build;
};
// False when the system does not answer.
bool system_version(SystemVersion* version);

// The high-resolution counter; false when the host has none or reading it failed.
[[nodiscard]] bool high_resolution_counter(std::uint64_t* value);
// Milliseconds since a fixed point (the system's start), wrapping at 2^32.
std::uint32_t tick_count_ms();

// The memory status in the device's record of 32 bytes: eight 32-bit words, little-endian
// where the host is: record length, load in percent, total and free physical memory, total
// and free paging space, total and free address space (or the host's nearest figures).
constexpr std::size_t kMemoryStatusSize = 32;
void memory_status(unsigned char (&record)[kMemoryStatusSize]);

std::uint32_t current_process_id();

// ---------------------------------------------------------------------------------------
// Environment

// The value of an environment variable, or null when it is not set. The text belongs to
// the runtime and stays valid until the environment is changed.
const char* environment_variable(const char* name);

// ---------------------------------------------------------------------------------------
// Clock

// The current calendar time in seconds since 1970-01-01 00:00 UTC, 64 bits wide on every
// host so that dates past 2038 survive a 32-bit runtime.
std::int64_t current_time();

// ---------------------------------------------------------------------------------------
// Console

// The file name of the console a password prompt talks on, for reading and for writing.
const char* console_device_name();

}  // namespace platform
