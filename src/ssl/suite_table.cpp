// The cipher entries of the method tables: counting, indexing, and the wire codes of the
// SSL 3.0/TLS 1.0 and SSL 2.0 suites.
#include <span>

#include "ssl/suites.h"

namespace {

constexpr std::span<const SSL_CIPHER> kSsl3{kSsl3Suites};
constexpr std::span<const SSL_CIPHER> kSsl2{kSsl2Suites};

// Entry i counted from the end of the table, or null past its end.
const SSL_CIPHER* from_end(std::span<const SSL_CIPHER> table, unsigned int i) {
  if (i >= table.size()) return nullptr;
  return &table[table.size() - 1 - i];
}

// Binary search by id; only valid entries are found.
const SSL_CIPHER* find_by_id(std::span<const SSL_CIPHER> table, std::uint32_t id) {
  std::size_t low = 0;
  std::size_t high = table.size();
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (table[middle].id < id) {
      low = middle + 1;
    } else if (table[middle].id > id) {
      high = middle;
    } else {
      return table[middle].valid != 0 ? &table[middle] : nullptr;
    }
  }
  return nullptr;
}

bool has_protocol(const SSL_CIPHER* suite, std::uint32_t protocol) {
  return suite != nullptr && (suite->algorithms & SSL_PROTO_MASK) == protocol;
}

}  // namespace

int ssl3_num_ciphers() { return kSsl3SuiteCount; }

const SSL_CIPHER* ssl3_get_cipher(unsigned int i) { return from_end(kSsl3, i); }

const SSL_CIPHER* ssl3_get_cipher_by_code(const unsigned char* code) {
  if (code == nullptr) return nullptr;
  return find_by_id(kSsl3, SSL3_SUITE_ID_BASE | static_cast<std::uint32_t>(code[0]) << 8 | code[1]);
}

int ssl3_put_cipher_code(const SSL_CIPHER* suite, unsigned char* out) {
  if (!has_protocol(suite, SSL_PROTO_SSL3)) return 0;
  if (out != nullptr) {
    out[0] = static_cast<unsigned char>(suite->id >> 8);
    out[1] = static_cast<unsigned char>(suite->id);
  }
  return 2;
}

int ssl2_num_ciphers() { return kSsl2SuiteCount; }

const SSL_CIPHER* ssl2_get_cipher(unsigned int i) { return from_end(kSsl2, i); }

const SSL_CIPHER* ssl2_get_cipher_by_code(const unsigned char* code) {
  if (code == nullptr) return nullptr;
  const std::uint32_t wire =
      static_cast<std::uint32_t>(code[0]) << 16 | static_cast<std::uint32_t>(code[1]) << 8 | code[2];
  return find_by_id(kSsl2, SSL2_SUITE_ID_BASE | wire);
}

// Any suite goes out as the low three bytes of its id: an SSL 3.0/TLS suite as 0x00 and
// its two-byte code, which is how a version-flexible hello lists it.
static int put_three_bytes(const SSL_CIPHER* suite, unsigned char* out) {
  if (out != nullptr) {
    out[0] = static_cast<unsigned char>(suite->id >> 16);
    out[1] = static_cast<unsigned char>(suite->id >> 8);
    out[2] = static_cast<unsigned char>(suite->id);
  }
  return 3;
}

int ssl2_put_cipher_code(const SSL_CIPHER* suite, unsigned char* out) {
  if (!has_protocol(suite, SSL_PROTO_SSL2)) return 0;
  return put_three_bytes(suite, out);
}

int ssl23_num_ciphers() { return kSsl3SuiteCount + kSsl2SuiteCount; }

const SSL_CIPHER* ssl23_get_cipher(unsigned int i) {
  if (i < kSsl3.size()) return from_end(kSsl3, i);
  return from_end(kSsl2, i - static_cast<unsigned int>(kSsl3.size()));
}

const SSL_CIPHER* ssl23_get_cipher_by_code(const unsigned char* code) {
  if (code == nullptr) return nullptr;
  if (code[0] == 0) {
    if (const SSL_CIPHER* suite = ssl3_get_cipher_by_code(code + 1); suite != nullptr) return suite;
  }
  return ssl2_get_cipher_by_code(code);
}

int ssl23_put_cipher_code(const SSL_CIPHER* suite, unsigned char* out) {
  if (suite == nullptr) return 0;
  return put_three_bytes(suite, out);
}

const char* SSL_CIPHER_get_name(const SSL_CIPHER* suite) { return suite != nullptr ? suite->name : "(NONE)"; }
