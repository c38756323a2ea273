/*
 * Turns the blocks of the digest data files into DigestVector records for the known-answer runner.
 * load_digest_vectors reads each block's fields in order and resolves algorithm names through
 * digest_for_name. Unreadable fields and incomplete blocks are reported with non-fatal checks, so
 * loading goes on with the next one.
 */
#include "crypto/evp/digest_vectors.h"

#include <gtest/gtest.h>

#include <map>

const EVP_MD* digest_for_name(const std::string& name) {
  // Built once, on the first call. The lookup is exact, so "SHA1" would give null.
  static const std::map<std::string, const EVP_MD*> kByName = {
      {"md2", EVP_md2()},       {"md5", EVP_md5()},       {"sha1", EVP_sha1()},     {"sha224", EVP_sha224()},
      {"sha256", EVP_sha256()}, {"sha384", EVP_sha384()}, {"sha512", EVP_sha512()},
  };
  const auto it = kByName.find(name);
  return it == kByName.end() ? nullptr : it->second;
}

std::vector<DigestVector> load_digest_vectors() {
  using testing_support::parse_hex;
  using testing_support::parse_value;
  std::vector<DigestVector> vectors;
  for (const auto& block : testing_support::read_vector_files("digest")) {
    DigestVector v;
    v.where = block.where;
    for (const auto& field : block.fields) {
      bool ok = true;
      if (field.name == "digest" || field.name == "hmac") {
        v.hmac = field.name == "hmac";
        v.algorithm = field.value;
        v.digest = digest_for_name(field.value);
        ok = v.digest != nullptr;
      } else if (field.name == "key") {
        ok = parse_value(field.value, &v.key);
      } else if (field.name == "message") {
        ok = parse_value(field.value, &v.message);
      } else if (field.name == "expect" || field.name == "expect-prefix") {
        v.prefix_only = field.name == "expect-prefix";
        ok = parse_hex(field.value, &v.expect);
      } else {
        ok = false;
      }
      EXPECT_TRUE(ok) << block.where << " (line " << field.line << "): cannot read '" << field.name << "'";
    }
    // A missing key or message is no error, since both may be empty. An unknown algorithm is
    // reported twice: at its field and here.
    const bool complete = v.digest != nullptr && !v.expect.empty();
    EXPECT_TRUE(complete) << v.where << ": incomplete vector";
    if (complete) vectors.push_back(v);
  }
  return vectors;
}
