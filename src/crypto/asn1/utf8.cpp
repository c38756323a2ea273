// UTF-8 in the form of RFC 2279: one to six octets, values up to 31 bits.
#include "crypto/asn1/asn1.h"

namespace {

struct Form {
  unsigned char lead_mask;     // bits of the first octet that select the form
  unsigned char lead_pattern;  // their value
  unsigned long minimum;       // the smallest value this length may carry
};

// Index i is the form of i + 1 octets.
constexpr Form kForms[6] = {
    {0x80, 0x00, 0},       {0xE0, 0xC0, 0x80},     {0xF0, 0xE0, 0x800},
    {0xF8, 0xF0, 0x10000}, {0xFC, 0xF8, 0x200000}, {0xFE, 0xFC, 0x4000000},
};

}  // namespace

int UTF8_getc(const unsigned char* text, int len, unsigned long* value) {
  if (len <= 0) return -1;
  unsigned char first = text[0];
  int count = 0;
  while (count < 6 && (first & kForms[count].lead_mask) != kForms[count].lead_pattern) ++count;
  if (count == 6) return -2;
  int octets = count + 1;
  if (len < octets) return -1;
  unsigned long v = first & static_cast<unsigned char>(~kForms[count].lead_mask);
  for (int i = 1; i < octets; ++i) {
    if ((text[i] & 0xC0) != 0x80) return -3;
    v = (v << 6) | (text[i] & 0x3Fu);
  }
  if (v < kForms[count].minimum) return -4;
  *value = v;
  return octets;
}

int UTF8_putc(unsigned char* buffer, int len, unsigned long value) {
  if (value > 0x7FFFFFFFUL) return -1;
  int octets = 6;
  for (int i = 1; i < 6; ++i) {
    if (value < kForms[i].minimum) {
      octets = i;
      break;
    }
  }
  if (buffer == nullptr) return octets;
  if (len < octets) return -1;
  if (octets == 1) {
    buffer[0] = static_cast<unsigned char>(value);
    return 1;
  }
  for (int i = octets - 1; i > 0; --i) {
    buffer[i] = static_cast<unsigned char>(0x80 | (value & 0x3F));
    value >>= 6;
  }
  buffer[0] = static_cast<unsigned char>(kForms[octets - 1].lead_pattern | value);
  return octets;
}
