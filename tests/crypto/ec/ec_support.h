// Shared pieces of the elliptic-curve tests: owning pointers, groups by name, points from
// hexadecimal octets, and the rsp files of the NIST responses.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../pk_support.h"
#include "crypto/ec/ec.h"
#include "crypto/ecdh/ecdh.h"
#include "crypto/ecdsa/ecdsa.h"
#include "support/vector_file.h"

namespace ec_testing {

using namespace pk_testing;

struct EcFree {
  void operator()(EC_GROUP* a) const { EC_GROUP_free(a); }
  void operator()(EC_POINT* a) const { EC_POINT_free(a); }
  void operator()(EC_KEY* a) const { EC_KEY_free(a); }
  void operator()(ECDSA_SIG* a) const { ECDSA_SIG_free(a); }
};
using GroupPtr = std::unique_ptr<EC_GROUP, EcFree>;
using PointPtr = std::unique_ptr<EC_POINT, EcFree>;
using KeyPtr = std::unique_ptr<EC_KEY, EcFree>;
using EcSigPtr = std::unique_ptr<ECDSA_SIG, EcFree>;

constexpr int kP192 = 409, kP224 = 713, kP256 = 415, kP384 = 715, kP521 = 716;
constexpr int kSecp256k1 = 714, kSecp160r1 = 709, kSecp112r1 = 704;
constexpr int kK163 = 721, kB163 = 723, kK233 = 726, kB233 = 727, kK283 = 729, kB283 = 730, kK409 = 731,
              kB409 = 732, kK571 = 733, kB571 = 734;

inline GroupPtr group(int nid) { return GroupPtr(EC_GROUP_new_by_curve_name(nid)); }

// The NID of a curve by the names the vector files use ("P-256", "secp256r1", "sect283k1").
inline int nid_of(const std::string& name) {
  static const std::map<std::string, int> kNames = {
      {"P-192", kP192},     {"P-224", kP224},          {"P-256", kP256},     {"P-384", kP384},
      {"P-521", kP521},     {"secp224r1", kP224},      {"secp256r1", kP256}, {"secp384r1", kP384},
      {"secp521r1", kP521}, {"secp256k1", kSecp256k1}, {"secp224k1", 712},   {"sect283k1", kK283},
      {"sect283r1", kB283}, {"sect409k1", kK409},      {"sect409r1", kB409}, {"sect571k1", kK571},
      {"sect571r1", kB571}, {"K-163", kK163},          {"B-163", kB163},     {"K-233", kK233},
      {"B-233", kB233},     {"K-283", kK283},          {"B-283", kB283},     {"K-409", kK409},
      {"B-409", kB409},     {"K-571", kK571},          {"B-571", kB571},
  };
  auto it = kNames.find(name);
  return it == kNames.end() ? 0 : it->second;
}

inline bool is_prime_field(const EC_GROUP* g) {
  return EC_METHOD_get_field_type(EC_GROUP_method_of(g)) == NID_X9_62_prime_field;
}

inline int set_affine(const EC_GROUP* g, EC_POINT* p, const BIGNUM* x, const BIGNUM* y) {
  return is_prime_field(g) ? EC_POINT_set_affine_coordinates_GFp(g, p, x, y, nullptr)
                           : EC_POINT_set_affine_coordinates_GF2m(g, p, x, y, nullptr);
}

inline int get_affine(const EC_GROUP* g, const EC_POINT* p, BIGNUM* x, BIGNUM* y) {
  return is_prime_field(g) ? EC_POINT_get_affine_coordinates_GFp(g, p, x, y, nullptr)
                           : EC_POINT_get_affine_coordinates_GF2m(g, p, x, y, nullptr);
}

// A point decoded from octets, or null (errors left on the queue).
inline PointPtr point_from(const EC_GROUP* g, const Bytes& octets) {
  PointPtr p(EC_POINT_new(g));
  if (p == nullptr || EC_POINT_oct2point(g, p.get(), octets.data(), octets.size(), nullptr) != 1) return nullptr;
  return p;
}

inline Bytes point_octets(const EC_GROUP* g, const EC_POINT* p, point_conversion_form_t form) {
  Bytes out(EC_POINT_point2oct(g, p, form, nullptr, 0, nullptr));
  if (EC_POINT_point2oct(g, p, form, out.data(), out.size(), nullptr) != out.size()) return Bytes();
  return out;
}

// A key on the named curve with the given private value (hex, may be empty) and public
// point (octets, may be empty).
inline KeyPtr key_of(int nid, const std::string& priv, const Bytes& pub) {
  KeyPtr key(EC_KEY_new_by_curve_name(nid));
  if (key == nullptr) return key;
  if (!priv.empty()) {
    BnPtr d = hex(priv);
    EXPECT_EQ(EC_KEY_set_private_key(key.get(), d.get()), 1);
  }
  if (!pub.empty()) {
    PointPtr q = point_from(key->group, pub);
    EXPECT_NE(q, nullptr);
    if (q != nullptr) {
      EXPECT_EQ(EC_KEY_set_public_key(key.get(), q.get()), 1);
    }
  }
  return key;
}

// Uncompressed octets of the affine point (x, y) given as hex, padded to the curve.
inline Bytes uncompressed(const EC_GROUP* g, const std::string& x, const std::string& y) {
  BnPtr bx = hex(x), by = hex(y);
  const size_t len = static_cast<size_t>((EC_GROUP_get_degree(g) + 7) / 8);
  Bytes out(1 + 2 * len, 0);
  out[0] = 4;
  BN_bn2bin(bx.get(), out.data() + 1 + len - static_cast<size_t>(BN_num_bytes(bx.get())));
  BN_bn2bin(by.get(), out.data() + 1 + 2 * len - static_cast<size_t>(BN_num_bytes(by.get())));
  return out;
}

// One "[...]" section of a NIST response file and its blocks of "name = value" lines.
struct RspBlock {
  int line = 0;
  std::map<std::string, std::string> fields;
};
struct RspSection {
  std::string header;
  std::vector<RspBlock> blocks;
};

inline std::vector<RspSection> read_rsp(const std::string& name) {
  const std::string path = testing_support::test_data_path(name);
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<RspSection> sections;
  std::string line;
  int number = 0;
  bool open = false;
  while (std::getline(in, line)) {
    ++number;
    line = testing_support::trim(line);
    if (line.empty()) {
      open = false;
      continue;
    }
    if (line[0] == '#') continue;
    if (line[0] == '[') {
      sections.push_back(RspSection{line.substr(1, line.find(']') - 1), {}});
      open = false;
      continue;
    }
    const size_t eq = line.find(" = ");
    if (eq == std::string::npos || sections.empty()) continue;
    if (!open) {
      sections.back().blocks.push_back(RspBlock{number, {}});
      open = true;
    }
    sections.back().blocks.back().fields[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return sections;
}

}  // namespace ec_testing
