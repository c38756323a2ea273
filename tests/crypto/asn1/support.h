// Shared pieces of the codec's tests: hexadecimal, inputs copied to blocks of exactly
// their size (so that AddressSanitizer sees any read past them), the error queue, and
// owners for the codec's values.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "crypto/asn1/item.h"
#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "support/errors.h"

namespace asn1_testing {

using Bytes = std::vector<unsigned char>;

inline Bytes from_hex(const std::string& hex) {
  Bytes out;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9') {
      v = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      v = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      v = c - 'A' + 10;
    } else {
      continue;
    }
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<unsigned char>(high * 16 + v));
      high = -1;
    }
  }
  return out;
}

inline std::string to_hex(const unsigned char* bytes, std::size_t length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}
inline std::string to_hex(const Bytes& bytes) { return to_hex(bytes.data(), bytes.size()); }

// A heap block of exactly the input's size: one octet read past it is a heap overflow.
class ExactCopy {
 public:
  explicit ExactCopy(const Bytes& bytes) : size_(bytes.size()), block_(new unsigned char[bytes.size()]) {
    if (!bytes.empty()) std::memcpy(block_.get(), bytes.data(), bytes.size());
  }
  const unsigned char* data() const { return block_.get(); }
  long size() const { return static_cast<long>(size_); }

 private:
  std::size_t size_;
  std::unique_ptr<unsigned char[]> block_;
};

using testing_support::drain_errors;
using testing_support::QueuedError;

// True when some error on the list carries this function and reason.
inline bool has_error(const std::vector<QueuedError>& errors, int function, int reason) {
  for (const QueuedError& e : errors) {
    if (e.function == function && e.reason == reason) return true;
  }
  return false;
}

inline std::string describe(const std::vector<QueuedError>& errors) {
  std::string out;
  for (const QueuedError& e : errors) {
    out += "(" + std::to_string(e.library) + "," + std::to_string(e.function) + "," +
           std::to_string(e.reason) + (e.text.empty() ? "" : ",'" + e.text + "'") + ") ";
  }
  return out;
}

// Owns a value of an item.
class Value {
 public:
  explicit Value(const ASN1_ITEM* item, ASN1_VALUE* value = nullptr) : item_(item), value_(value) {}
  ~Value() { ASN1_item_free(value_, item_); }
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;
  Value(Value&& other) noexcept : item_(other.item_), value_(other.value_) { other.value_ = nullptr; }
  ASN1_VALUE* get() const { return value_; }
  ASN1_VALUE** ref() { return &value_; }
  template <typename T>
  T* as() const {
    return reinterpret_cast<T*>(value_);
  }
  void reset(ASN1_VALUE* value = nullptr) {
    ASN1_item_free(value_, item_);
    value_ = value;
  }

 private:
  const ASN1_ITEM* item_;
  ASN1_VALUE* value_;
};

// The DER encoding of a value, through the allocating encoder.
inline Bytes encode(ASN1_VALUE* value, const ASN1_ITEM* item) {
  unsigned char* out = nullptr;
  int length = ASN1_item_i2d(value, &out, item);
  Bytes bytes;
  if (length > 0 && out != nullptr) bytes.assign(out, out + length);
  CRYPTO_free(out);
  return bytes;
}

struct StringDeleter {
  void operator()(ASN1_STRING* s) const { ASN1_STRING_free(s); }
};
using StringPtr = std::unique_ptr<ASN1_STRING, StringDeleter>;

inline StringPtr make_string(int type, const std::string& text) {
  StringPtr s(ASN1_STRING_type_new(type));
  if (s && !ASN1_STRING_set(s.get(), text.data(), static_cast<int>(text.size()))) s.reset();
  return s;
}

inline std::string text_of(const ASN1_STRING* s) {
  return s == nullptr || s->data == nullptr
             ? std::string()
             : std::string(reinterpret_cast<const char*>(s->data), static_cast<std::size_t>(s->length));
}

// A scratch file in the working folder, removed again; the name must be unique to the
// test program, since the programs run side by side.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& name) : name_(name), file_(std::fopen(name.c_str(), "w+b")) {}
  ~ScratchFile() {
    if (file_ != nullptr) std::fclose(file_);
    std::remove(name_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  std::FILE* get() const { return file_; }
  // Replaces the contents and goes back to the start.
  void put(const std::string& bytes) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file_);
    std::fflush(file_);
    std::rewind(file_);
  }
  std::string contents() const {
    std::fflush(file_);
    std::rewind(file_);
    std::string out;
    int c;
    while ((c = std::fgetc(file_)) != EOF) out += static_cast<char>(c);
    return out;
  }

 private:
  std::string name_;
  std::FILE* file_;
};

}  // namespace asn1_testing
