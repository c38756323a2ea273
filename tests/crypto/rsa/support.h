// Shared pieces of the RSA tests: owning pointers, the fixture keys of
// tests/data/rsa/keys.txt (made by pycryptodome), hexadecimal and the error queue.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../asn1/support.h"
#include "crypto/bn/bn.h"
#include "crypto/rsa/rsa.h"
#include "support/vector_file.h"

#include <kestrav/rand.h>

namespace rsa_testing {

using asn1_testing::Bytes;
using asn1_testing::describe;
using asn1_testing::drain_errors;
using asn1_testing::from_hex;
using asn1_testing::has_error;
using asn1_testing::QueuedError;

struct RsaDeleter {
  void operator()(RSA* rsa) const { RSA_free(rsa); }
};
using RsaPtr = std::unique_ptr<RSA, RsaDeleter>;

inline BIGNUM* bn_from_hex(const std::string& hex) {
  Bytes bytes = from_hex(hex.size() % 2 != 0 ? "0" + hex : hex);
  return BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr);
}

inline std::string bn_hex(const BIGNUM* a) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(BN_num_bytes(a)));
  BN_bn2bin(a, bytes.data());
  return asn1_testing::to_hex(bytes);
}

// The parts of a fixture key, by field name (n, e, d, p, q, dmp1, dmq1, iqmp).
using KeyParts = std::map<std::string, std::string>;

inline const std::map<std::string, KeyParts>& fixture_keys() {
  static const std::map<std::string, KeyParts> keys = [] {
    std::map<std::string, KeyParts> out;
    for (const auto& block : testing_support::read_vector_file("rsa/keys.txt")) {
      KeyParts parts;
      for (const auto& f : block.fields) parts[f.name] = f.value;
      std::string name = parts["key"];
      if (name.size() >= 2) name = name.substr(1, name.size() - 2);
      out[name] = parts;
    }
    return out;
  }();
  return keys;
}

// Which parts a key gets: the public pair, or everything.
enum class Parts { kPublic, kPrivate, kPrivateNoCrt, kCrtOnly };

inline RsaPtr make_key(const KeyParts& parts, Parts which = Parts::kPrivate) {
  RsaPtr rsa(RSA_new());
  auto set = [&](BIGNUM** slot, const char* name) { *slot = bn_from_hex(parts.at(name)); };
  set(&rsa->n, "n");
  if (which != Parts::kCrtOnly) set(&rsa->e, "e");
  if (which == Parts::kPublic) return rsa;
  if (which != Parts::kCrtOnly) set(&rsa->d, "d");
  if (which == Parts::kPrivateNoCrt) return rsa;
  set(&rsa->p, "p");
  set(&rsa->q, "q");
  set(&rsa->dmp1, "dmp1");
  set(&rsa->dmq1, "dmq1");
  set(&rsa->iqmp, "iqmp");
  return rsa;
}

inline RsaPtr fixture_key(const std::string& name, Parts which = Parts::kPrivate) {
  return make_key(fixture_keys().at(name), which);
}

// A seeded pool, so that padding and blinding have their random bytes.
inline void seed_pool() {
  static const bool seeded = [] {
    unsigned char seed[64];
    for (int i = 0; i < 64; ++i) seed[i] = static_cast<unsigned char>(i * 37 + 11);
    RAND_seed(seed, sizeof seed);
    return true;
  }();
  (void)seeded;
}

}  // namespace rsa_testing
