/*
 * Checks the platform layer's wide formatter, UTF-16 conversion, system error text and thread ids
 * against exact results. The formatting cases share one variadic helper, which turns the filled
 * buffer into a string to compare.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <thread>

#include "platform/platform.h"

namespace {

// The capacity must not exceed the 300 units of the local buffer. A negative result becomes a
// marker text, so the buffer is not read after a failure.
std::u16string format(std::size_t capacity, const char16_t* fmt, ...) {
  char16_t out[300];
  std::va_list args;
  va_start(args, fmt);
  int n = platform::format_wide(out, capacity, fmt, args);
  va_end(args);
  return n < 0 ? u"<failed>" : std::u16string(out);
}

TEST(Platform, WideFormatTakesNarrowArgumentsForCapitalS) {
  EXPECT_EQ(format(300, u"%S(%d): %C%%", "file.cpp", 12, 'x'), u"file.cpp(12): x%");
  EXPECT_EQ(format(300, u"%-6S|%5.2S|", "ab", "xyz"), u"ab    |   xy|");
  EXPECT_EQ(format(6, u"%S", "truncated"), u"trunc");  // capacity - 1 units, terminated
}

// The library hands "%s" and "%c" 2-byte text, as the device's wide formatter takes it.
TEST(Platform, WideFormatTakesUtf16ArgumentsForPlainS) {
  const char16_t* const euro = u"\u20AC and \u00E9";
  EXPECT_EQ(format(300, u"%s|%ls|%hs|%S", u"wide", u"long", "half", "narrow"), u"wide|long|half|narrow");
  EXPECT_EQ(format(300, u"[%s] %d", euro, 7), u"[\u20AC and \u00E9] 7");
  EXPECT_EQ(format(300, u"%-6s|%6s|%.3s|%*.*s|", u"ab", u"cd", euro, 4, 2, u"xyz"),
            u"ab    |    cd|\u20AC a|  xy|");
  EXPECT_EQ(format(300, u"%c%C%lc%hc", u'\u20AC', 'n', u'w', 'h'), u"\u20ACnwh");
  EXPECT_EQ(format(300, u"%s/%S", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)),
            u"(null)/(null)");
  // A negative "*" width means left-justify in its absolute value, so -3 pads "a" to "a  ". A
  // negative precision counts as none, leaving "cd" whole.
  EXPECT_EQ(format(300, u"%*s|%-*s|%.*s|", -3, u"a", 2, u"b", -1, u"cd"), u"a  |b |cd|");
  EXPECT_EQ(format(5, u"%s", u"\u20AC\u20AC\u20AC\u20AC\u20AC"), u"\u20AC\u20AC\u20AC\u20AC");
  // The numeric conversions around them keep their meaning.
  EXPECT_EQ(format(300, u"%05d|%x|%lu|%hd|%-3u|%%", -42, 255u, 4000000000UL, 70000, 1u),
            u"-0042|ff|4000000000|4464|1  |%");
}

TEST(Platform, Utf16ConversionNeedsRoomForTheTerminator) {
  char16_t out[4];
  ASSERT_TRUE(platform::to_utf16("abc", out, 4));
  EXPECT_EQ(std::u16string(out), u"abc");
  EXPECT_FALSE(platform::to_utf16("abcd", out, 4));
  // A lone 0xE9 byte is not valid UTF-8; it must widen to the unit of the same value.
  ASSERT_TRUE(platform::to_utf16("\xe9", out, 4));
  EXPECT_EQ(out[0], 0xE9);
}

TEST(Platform, SystemErrorTextsAreBoundedCopies) {
  char text[8];
  ASSERT_TRUE(platform::system_error_text(2, text, sizeof text));
  EXPECT_EQ(std::string(text), std::string(std::strerror(2)).substr(0, 7));
}

TEST(Platform, ThreadIdsDiffer) {
  unsigned long mine = platform::current_thread_id();
  unsigned long theirs = 0;
  // Joining first makes the read of the other thread's id race-free.
  std::thread([&theirs] { theirs = platform::current_thread_id(); }).join();
  EXPECT_NE(mine, theirs);
  EXPECT_EQ(platform::current_thread_id(), mine);
}

}  // namespace
