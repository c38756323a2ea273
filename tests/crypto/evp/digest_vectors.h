// Reading the known-answer files of tests/data/digest/ (their format is described in the
// README there).
#pragma once

#include <string>
#include <vector>

#include "crypto/evp/digest.h"
#include "support/vector_file.h"

struct DigestVector {
  std::string where;  // file:line of the vector's first field
  bool hmac = false;
  const EVP_MD* digest = nullptr;
  std::string algorithm;
  std::vector<unsigned char> key;
  std::vector<unsigned char> message;
  std::vector<unsigned char> expect;
  bool prefix_only = false;
};

// The descriptor for a lower-case algorithm name of the data files, or null.
const EVP_MD* digest_for_name(const std::string& name);
// Every vector of every file in $KESTRAV_TEST_DATA/digest; an unreadable directory or a
// malformed line is reported through GoogleTest and yields what was read so far.
std::vector<DigestVector> load_digest_vectors();
using testing_support::to_hex;
