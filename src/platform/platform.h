// The host services the library stands on. This header and the sources beside it are the
// only code that knows which operating system it runs on; every other module reaches the
// system through these functions.
#pragma once

#include <cstdarg>
#include <cstddef>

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

}  // namespace platform
