// The two running handshake hashes over a message string, as the framing keeps them.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "ssl/holders.h"

namespace ssl_test {

struct RunningHashes {
  kv::ssl::DigestHolder md5;
  kv::ssl::DigestHolder sha1;

  explicit RunningHashes(const std::vector<unsigned char>& messages) {
    EXPECT_TRUE(EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr));
    EXPECT_TRUE(EVP_DigestInit_ex(sha1.get(), EVP_sha1(), nullptr));
    EXPECT_TRUE(EVP_DigestUpdate(md5.get(), messages.data(), messages.size()));
    EXPECT_TRUE(EVP_DigestUpdate(sha1.get(), messages.data(), messages.size()));
  }
};

}  // namespace ssl_test
