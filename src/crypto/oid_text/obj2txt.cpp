// DER contents of an OBJECT IDENTIFIER to its name or dotted decimal text.
#include <cstring>

#include "crypto/bio/bio.h"
#include "crypto/bn/bn.h"
#include "crypto/buffer/buffer.h"
#include "crypto/crypto.h"
#include "crypto/oid_text/oid_text.h"

namespace {

// The text is built piece by piece into the caller's buffer, cut at buf_len - 1
// characters, while the full length is counted.
class TextOut {
 public:
  TextOut(char* buffer, int size) : buffer_(buffer), size_(size) {
    if (buffer_ != nullptr && size_ > 0) buffer_[0] = '\0';
  }

  void append(const char* text) {
    int n = static_cast<int>(std::strlen(text));
    if (buffer_ != nullptr && size_ > 0 && length_ < size_ - 1) {
      int room = size_ - 1 - length_;
      int copied = n < room ? n : room;
      std::memcpy(buffer_ + length_, text, static_cast<std::size_t>(copied));
      buffer_[length_ + copied] = '\0';
    }
    length_ += n;
  }

  int length() const { return length_; }

 private:
  char* buffer_;
  int size_;
  int length_ = 0;
};

// One subidentifier: 32 bits while the value stays below 2^25 before the next 7-bit
// shift, a big number beyond.
class Subidentifier {
 public:
  Subidentifier() = default;
  ~Subidentifier() { BN_free(big_); }
  Subidentifier(const Subidentifier&) = delete;
  Subidentifier& operator=(const Subidentifier&) = delete;

  void reset() {
    small_ = 0;
    is_big_ = false;
  }

  [[nodiscard]] bool add_group(unsigned char group) {
    if (!is_big_ && small_ < 0x2000000) {
      small_ = (small_ << 7) | group;
      return true;
    }
    if (!is_big_) {
      if (big_ == nullptr && (big_ = BN_new()) == nullptr) return false;
      if (BN_set_word(big_, small_) == 0) return false;
      is_big_ = true;
    }
    return BN_lshift(big_, big_, 7) != 0 && BN_add_word(big_, group) != 0;
  }

  // The first subidentifier carries two arcs: X * 40 + Y, with X at most 2.
  [[nodiscard]] bool split_first(int* first) {
    if (!is_big_ && small_ < 80) {
      *first = static_cast<int>(small_ / 40);
      small_ %= 40;
      return true;
    }
    *first = 2;
    if (!is_big_) {
      small_ -= 80;
      return true;
    }
    return BN_sub_word(big_, 80) != 0;
  }

  [[nodiscard]] bool write(TextOut* out) {
    if (!is_big_) {
      char digits[26];
      BIO_format_to_buffer(digits, sizeof digits, ".%lu", static_cast<unsigned long>(small_));
      out->append(digits);
      return true;
    }
    char* digits = BN_bn2dec(big_);
    if (digits == nullptr) return false;
    out->append(".");
    out->append(digits);
    CRYPTO_free(digits);
    return true;
  }

 private:
  BN_WORD small_ = 0;
  BIGNUM* big_ = nullptr;
  bool is_big_ = false;
};

}  // namespace

int OBJ_obj2txt(char* buf, int buf_len, const ASN1_OBJECT* object, int no_name) {
  TextOut out(buf, buf_len);
  if (object == nullptr || object->data == nullptr || object->length <= 0) return 0;
  if (no_name == 0) {
    int nid = OBJ_obj2nid(object);
    if (nid != NID_UNDEF) {
      const char* name = OBJ_nid2ln(nid);
      if (name == nullptr) name = OBJ_nid2sn(nid);
      if (name != nullptr) {
        out.append(name);
        return out.length();
      }
    }
  }
  const unsigned char* p = object->data;
  int remaining = object->length;
  bool first = true;
  Subidentifier arc;
  while (remaining > 0) {
    arc.reset();
    for (;;) {
      unsigned char octet = *p++;
      --remaining;
      if (!arc.add_group(static_cast<unsigned char>(octet & 0x7F))) return -1;
      if ((octet & 0x80) == 0) break;
      // A continuation bit on the last octet leaves the subidentifier unfinished.
      if (remaining == 0) return -1;
    }
    if (first) {
      int first_arc = 0;
      if (!arc.split_first(&first_arc)) return -1;
      char digit[2] = {static_cast<char>('0' + first_arc), '\0'};
      out.append(digit);
      first = false;
    }
    if (!arc.write(&out)) return -1;
  }
  return out.length();
}
