// The one-line text of a name, "/C=US/O=Example Org/CN=...", as hosts show it. Every
// octet outside 0x20..0x7E is written as \xHH, so the text is plain ASCII whatever the
// certificate holds.
#include <climits>
#include <cstring>

#include "crypto/buffer/buffer.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/objects/objects.h"
#include "crypto/oid_text/oid_text.h"
#include "crypto/x509/x509.h"

namespace {

constexpr int kFirstSize = 200;

// A GeneralString of four-octet characters holding only Latin-1 is shown by its low
// octets: every non-zero octet sits at a position 3 (mod 4).
bool four_octet_latin1(const ASN1_STRING* value) {
  if (value->type != ASN1_TAG_GENERALSTRING || value->length % 4 != 0) return false;
  for (int i = 0; i < value->length; ++i) {
    if (i % 4 != 3 && value->data[i] != 0) return false;
  }
  return true;
}

bool escaped(unsigned char c) { return c < 0x20 || c > 0x7E; }

// The text of one entry, "/" key "=" value, measured first and then written.
class EntryText {
 public:
  explicit EntryText(const X509_NAME_ENTRY* entry) {
    int nid = entry->object != nullptr ? OBJ_obj2nid(entry->object) : NID_undef;
    key_ = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
    if (key_ == nullptr) {
      scratch_[0] = '\0';
      if (entry->object != nullptr) OBJ_obj2txt(scratch_, sizeof scratch_, entry->object, 0);
      key_ = scratch_;
    }
    value_ = entry->value;
    if (value_ != nullptr && value_->data != nullptr && value_->length > 0) {
      step_ = four_octet_latin1(value_) ? 4 : 1;
      first_ = step_ == 4 ? 3 : 0;
    }
  }

  // The characters the entry takes, without a terminator.
  long long length() const {
    long long total = 2 + static_cast<long long>(std::strlen(key_));
    for_each_shown([&](unsigned char c) { total += escaped(c) ? 4 : 1; });
    return total;
  }

  char* write(char* out) const {
    static const char kHex[] = "0123456789ABCDEF";
    *out++ = '/';
    const std::size_t key_length = std::strlen(key_);
    std::memcpy(out, key_, key_length);
    out += key_length;
    *out++ = '=';
    for_each_shown([&](unsigned char c) {
      if (escaped(c)) {
        *out++ = '\\';
        *out++ = 'x';
        *out++ = kHex[c >> 4];
        *out++ = kHex[c & 15];
      } else {
        *out++ = static_cast<char>(c);
      }
    });
    return out;
  }

 private:
  template <typename F>
  void for_each_shown(F f) const {
    if (step_ == 0) return;
    for (int i = first_; i < value_->length; i += step_) f(value_->data[i]);
  }

  const char* key_ = nullptr;
  const ASN1_STRING* value_ = nullptr;
  int step_ = 0;  // 0: nothing shown
  int first_ = 0;
  char scratch_[80];
};

}  // namespace

extern "C" KESTRAV_API char* X509_NAME_oneline(const X509_NAME* name, char* buffer, int size) {
  // A caller's buffer without room even for the terminator gets nothing written to it.
  if (buffer != nullptr && size < 1) return nullptr;
  const bool own = buffer == nullptr;
  if (own) {
    size = kFirstSize;
    buffer = static_cast<char*>(KV_ALLOC(size));
    if (buffer == nullptr) {
      KV_ERR(ERR_LIB_X509, X509_F_X509_NAME_ONELINE, ERR_R_MALLOC_FAILURE);
      return nullptr;
    }
  }
  buffer[0] = '\0';
  if (name == nullptr) {
    BUF_strcopy(buffer, "NO X509_NAME", static_cast<std::size_t>(size));
    buffer[size - 1] = '\0';
    return buffer;
  }
  long long used = 0;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const EntryText entry(X509_NAME_get_entry(name, i));
    const long long needed = used + entry.length() + 1;
    if (needed > size) {
      if (!own) break;
      // Doubling keeps a name of many entries from being copied once per entry.
      long long target = needed > 2LL * size ? needed : 2LL * size;
      if (target > INT_MAX) target = needed;
      char* grown =
          target <= INT_MAX ? static_cast<char*>(KV_RESIZE(buffer, static_cast<int>(target))) : nullptr;
      if (grown == nullptr) {
        KV_ERR(ERR_LIB_X509, X509_F_X509_NAME_ONELINE, ERR_R_MALLOC_FAILURE);
        CRYPTO_free(buffer);
        return nullptr;
      }
      buffer = grown;
      size = static_cast<int>(target);
    }
    used = entry.write(buffer + used) - buffer;
  }
  buffer[used] = '\0';
  return buffer;
}
