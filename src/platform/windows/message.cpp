#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "platform/platform.h"

namespace platform {

// UTF-16 is the system's own wide text, so the two character types share one layout.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

namespace {

const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

// A dialog needs a desktop the user can see; a service, a CI runner or Wine without a
// display has none, and a dialog there would wait forever for a click.
bool desktop_visible() {
  HWINSTA station = GetProcessWindowStation();
  if (station == nullptr) return false;
  USEROBJECTFLAGS flags = {};
  DWORD needed = 0;
  if (!GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return false;
  if ((flags.dwFlags & WSF_VISIBLE) == 0) return false;
  return GetDesktopWindow() != nullptr;
}

}  // namespace

bool to_utf16(const char* text, char16_t* out, std::size_t capacity) {
  if (capacity > 0x7FFFFFFF) capacity = 0x7FFFFFFF;
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, text, -1, reinterpret_cast<wchar_t*>(out),
                              static_cast<int>(capacity));
  return n > 0;
}

int format_wide(char16_t* out, std::size_t capacity, const char16_t* format, std::va_list args) {
  if (capacity == 0) return -1;
  // The system's own wide formatter already takes wide arguments for "%s" and 8-bit ones
  // for "%S". It leaves a cut text unterminated, so the last unit is forced to zero.
  int n = _vsnwprintf(reinterpret_cast<wchar_t*>(out), capacity - 1, wide(format), args);
  out[capacity - 1] = 0;
  if (n < 0 || static_cast<std::size_t>(n) >= capacity - 1) {
    std::size_t length = 0;
    while (length < capacity - 1 && out[length] != 0) ++length;
    out[length] = 0;
    return static_cast<int>(length);
  }
  out[n] = 0;
  return n;
}

void show_message_box(const char16_t* text, const char16_t* caption, unsigned style) {
  std::fwprintf(stderr, L"%ls\n%ls\n", wide(caption), wide(text));
  std::fflush(stderr);
  if (desktop_visible()) MessageBoxW(nullptr, wide(text), wide(caption), style);
}

void terminate_process() {
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), 3);
  std::abort();  // not reached
}

}  // namespace platform
