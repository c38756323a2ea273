// Shared pieces of the PEM tests: fixtures from tests/data/pem and channels over text.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "crypto/bio/bio.h"
#include "crypto/crypto.h"
#include "crypto/pem/pem.h"

namespace pem_testing {

using Bytes = std::vector<unsigned char>;

inline std::string data_path(const std::string& name) {
  const char* root = std::getenv("KESTRAV_TEST_DATA");
  return std::string(root != nullptr ? root : "tests/data") + "/pem/" + name;
}

inline std::string read_text(const std::string& name) {
  std::ifstream in(data_path(name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline Bytes read_bytes(const std::string& name) {
  std::string text = read_text(name);
  return Bytes(text.begin(), text.end());
}

// A value's DER through its encoder.
template <typename T>
Bytes encoded(T* value, int (*encode)(T*, unsigned char**)) {
  unsigned char* out = nullptr;
  int n = encode(value, &out);
  Bytes bytes(out, out + (n > 0 ? n : 0));
  CRYPTO_free(out);
  return bytes;
}

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
using Channel = std::unique_ptr<BIO, BioDeleter>;

// A file channel over a scratch file holding text, positioned at its start.
inline Channel channel_over(const std::string& text) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) return nullptr;
  std::fwrite(text.data(), 1, text.size(), file);
  std::rewind(file);
  return Channel(BIO_file_from_stream(file, BIO_CLOSE));
}

// One block read with PEM_read_bio.
struct Block {
  int result = 0;
  std::string name;
  std::string header;
  Bytes data;
};

inline Block read_block(BIO* channel) {
  Block block;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  block.result = PEM_read_bio(channel, &name, &header, &data, &length);
  if (block.result == 1) {
    block.name = name;
    block.header = header;
    block.data.assign(data, data + length);
  }
  CRYPTO_free(name);
  CRYPTO_free(header);
  CRYPTO_free(data);
  return block;
}

inline Block read_block(const std::string& text) {
  Channel channel = channel_over(text);
  return read_block(channel.get());
}

inline std::string wrap(const std::string& name, const std::string& body) {
  return "-----BEGIN " + name + "-----\n" + body + "-----END " + name + "-----\n";
}

}  // namespace pem_testing
