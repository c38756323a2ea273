// The base64 codec of the text form (RFC 2045 alphabet, '=' padding).
#include <array>

#include "crypto/pem/pem.h"

namespace {

// Encodes octets as base64 text and decodes them again, in one call or piece by piece. The
// streaming encoder collects input in pending until a line is full and hands it to
// b64_encode_block; the streaming decoder collects character values until four make a group. A
// stream needs its init first and its final step last, because the state carries unfinished input
// from one update to the next. Both decoders look characters up in kClass.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The decoder's character classes. Values 0..63 are the alphabet.
constexpr unsigned char kPad = 0xF0;      // '='
constexpr unsigned char kBlank = 0xE0;    // tab, space
constexpr unsigned char kNewline = 0xF2;  // line end
constexpr unsigned char kReturn = 0xF1;   // carriage return
constexpr unsigned char kEnd = 0xF3;      // '-', the start of an END line
constexpr unsigned char kInvalid = 0xFF;

// Octets of 0x80 and above are invalid: they are not folded onto their low seven bits.
constexpr std::array<unsigned char, 256> make_classes() {
  std::array<unsigned char, 256> table{};
  // The value 0 stands for 'A', so a table left at zero would decode unlisted octets as 'A'
  // instead of refusing them.
  for (auto& c : table) c = kInvalid;
  for (int i = 0; i < 64; ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<unsigned char>(i);
  table['='] = kPad;
  table['\t'] = kBlank;
  table[' '] = kBlank;
  table['\n'] = kNewline;
  table['\r'] = kReturn;
  table['-'] = kEnd;
  return table;
}
constexpr std::array<unsigned char, 256> kClass = make_classes();

// The longest line: alphabet characters and '=' counted, blanks and line ends not.
constexpr int kMaxLine = 80;

// Octets beyond n count as zero bits and their places become '='. The single octet 0x4D gives v =
// 0x4D0000, indexes 19 and 16, and so "TQ==".
void encode_group(unsigned char* out, const unsigned char* in, int n) {
  unsigned long v = static_cast<unsigned long>(in[0]) << 16;
  if (n > 1) v |= static_cast<unsigned long>(in[1]) << 8;
  if (n > 2) v |= in[2];
  out[0] = static_cast<unsigned char>(kAlphabet[(v >> 18) & 0x3F]);
  out[1] = static_cast<unsigned char>(kAlphabet[(v >> 12) & 0x3F]);
  out[2] = n > 1 ? static_cast<unsigned char>(kAlphabet[(v >> 6) & 0x3F]) : '=';
  out[3] = n > 2 ? static_cast<unsigned char>(kAlphabet[v & 0x3F]) : '=';
}

// Four alphabet values (padding as 0) to 3 - padding octets.
int decode_group(unsigned char* out, const unsigned char* values, int padding) {
  // The values 19, 16, 0, 0 with padding 2 give v = 0x4D0000; only out[0] = 0x4D is written and
  // the result is 1.
  unsigned long v = (static_cast<unsigned long>(values[0]) << 18) |
                    (static_cast<unsigned long>(values[1]) << 12) |
                    (static_cast<unsigned long>(values[2]) << 6) | values[3];
  out[0] = static_cast<unsigned char>(v >> 16);
  if (padding < 2) out[1] = static_cast<unsigned char>(v >> 8);
  if (padding < 1) out[2] = static_cast<unsigned char>(v);
  return 3 - padding;
}

bool is_space_class(unsigned char c) { return c == kBlank || c == kNewline || c == kReturn || c == kEnd; }

}  // namespace

void b64_encode_init(base64_encoder* state) {
  state->count = 0;
  // 48 octets fill a line of 64 characters and, being a multiple of 3, put no padding inside the
  // text.
  state->line_size = 48;
}

void b64_encode_update(base64_encoder* state, unsigned char* out, int* out_length, const unsigned char* in,
                       int in_length) {
  int written = 0;
  while (in_length > 0) {
    int take = state->line_size - state->count;
    if (take > in_length) take = in_length;
    for (int i = 0; i < take; ++i) state->pending[state->count + i] = in[i];
    state->count += take;
    in += take;
    in_length -= take;
    if (state->count < state->line_size) break;
    written += b64_encode_block(out + written, state->pending, state->count);
    // The line end overwrites the terminator of b64_encode_block, so the output of an update is
    // not terminated; the final step terminates what it writes.
    out[written++] = '\n';
    state->count = 0;
  }
  *out_length = written;
}

void b64_encode_final(base64_encoder* state, unsigned char* out, int* out_length) {
  int written = 0;
  if (state->count > 0) {
    written = b64_encode_block(out, state->pending, state->count);
    out[written++] = '\n';
    out[written] = '\0';
  }
  state->count = 0;
  *out_length = written;
}

// out needs 4 octets for each started group of 3 and one for the terminator: 4 octets of input
// give 8 characters and 9 octets written.
int b64_encode_block(unsigned char* out, const unsigned char* in, int length) {
  int written = 0;
  for (int i = 0; i < length; i += 3) {
    encode_group(out + written, in + i, length - i < 3 ? length - i : 3);
    written += 4;
  }
  out[written] = '\0';
  return written;
}

void b64_decode_init(base64_decoder* state) {
  state->count = 0;
  state->padding = 0;
  state->line_length = 0;
  state->finished = 0;
}

// The result is 1 when more input may follow, 0 at the end of the data or for empty input, and -1
// for malformed text. The octets decoded before the stop are counted in out_length in each case,
// and a group may be split across calls.
int b64_decode_update(base64_decoder* state, unsigned char* out, int* out_length, const unsigned char* in,
                      int in_length) {
  *out_length = 0;
  if (in == nullptr || in_length <= 0) return 0;
  if (state->count == 0 && kClass[in[0]] == kEnd) return 0;
  int written = 0;
  int result = 1;
  for (int i = 0; i < in_length; ++i) {
    unsigned char c = kClass[in[i]];
    if (c == kInvalid) {
      result = -1;
      break;
    }
    if (c == kNewline || c == kReturn) {
      state->line_length = 0;
      continue;
    }
    if (c == kBlank) continue;
    if (c == kEnd) {
      // The end marker ends the data; what stands pending is judged by the final step.
      result = 0;
      break;
    }
    // Once a padded group is complete, only blanks, line ends and the end marker may follow.
    if (state->line_length >= kMaxLine || state->finished) {
      result = -1;
      break;
    }
    ++state->line_length;
    if (c == kPad) {
      // '=' fills only the third and fourth places, and a third-place '=' needs a fourth.
      if (state->count < 2) {
        result = -1;
        break;
      }
      ++state->padding;
      c = 0;
    } else if (state->padding > 0) {
      result = -1;
      break;
    }
    state->pending[state->count++] = c;
    if (state->count == 4) {
      written += decode_group(out + written, state->pending, state->padding);
      state->count = 0;
      if (state->padding > 0) state->finished = 1;
      state->padding = 0;
    }
  }
  *out_length = written;
  if (result == 1 && state->finished) result = 0;
  return result;
}

// One to three characters left over mean a truncated group: "TQ" without its "==" fails here, not
// in the update. The state is reset either way and can start a new stream.
int b64_decode_final(base64_decoder* state, unsigned char*, int* out_length) {
  *out_length = 0;
  int result = state->count == 0 ? 1 : -1;
  b64_decode_init(state);
  return result;
}

// Each group yields 3 octets even when padded, with zeros for the padding: "TQ==" returns 3 and
// writes 4D 00 00. A caller that needs the exact length has to subtract the padding itself.
int b64_decode_block(unsigned char* out, const unsigned char* in, int length) {
  while (length > 0 && kClass[in[0]] == kBlank) {
    ++in;
    --length;
  }
  while (length > 3 && is_space_class(kClass[in[length - 1]])) --length;
  if (length < 0 || length % 4 != 0) return -1;
  int written = 0;
  for (int i = 0; i < length; i += 4) {
    unsigned char values[4];
    int padding = 0;
    bool last = i + 4 == length;
    for (int k = 0; k < 4; ++k) {
      unsigned char c = kClass[in[i + k]];
      if (c == kPad) {
        // Only in the last two places of the last group, and never before a character.
        if (!last || k < 2) return -1;
        ++padding;
        c = 0;
      } else if (c >= 64 || padding > 0) {
        return -1;
      }
      values[k] = c;
    }
    decode_group(out + written, values, 0);
    written += 3;
  }
  return written;
}
