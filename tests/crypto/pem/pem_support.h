// Shared pieces of the PEM tests: fixtures from tests/data/pem and channels over text.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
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

// A scratch file of its own name: tmpfile() names can collide between test programs run
// side by side under Wine. The file is removed when its owner goes.
class ScratchFile {
 public:
  ScratchFile() {
    static const unsigned long long process_tag =
        std::random_device{}() * 4294967296ULL + std::random_device{}();
    static unsigned long counter = 0;
    path_ = testing::TempDir() + "pem_" + std::to_string(process_tag) + "_" + std::to_string(counter++);
    file_ = std::fopen(path_.c_str(), "w+b");
  }
  ~ScratchFile() {
    if (file_ != nullptr) std::fclose(file_);
    std::remove(path_.c_str());
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  // The stream, handed over: the caller closes it, the file is still removed here.
  std::FILE* release() {
    std::FILE* file = file_;
    file_ = nullptr;
    return file;
  }
  std::FILE* get() const { return file_; }

 private:
  std::string path_;
  std::FILE* file_;
};

// A file channel over a scratch file; the file goes with the channel.
struct Channel {
  Channel() = default;
  explicit Channel(const std::string& text) : file(std::make_unique<ScratchFile>()) {
    std::FILE* stream = file->get();
    if (stream == nullptr) return;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::rewind(stream);
    bio = BIO_file_from_stream(file->release(), BIO_CLOSE);
  }
  ~Channel() { BIO_free(bio); }
  Channel(Channel&& other) noexcept : file(std::move(other.file)), bio(other.bio) { other.bio = nullptr; }
  Channel& operator=(Channel&&) = delete;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  BIO* get() const { return bio; }
  explicit operator bool() const { return bio != nullptr; }

  // The destructor frees the channel, closing the stream, before the file is removed.
  std::unique_ptr<ScratchFile> file;
  BIO* bio = nullptr;
};

// A file channel over a scratch file holding text, positioned at its start.
inline Channel channel_over(const std::string& text) { return Channel(text); }

// Everything a scratch file holds.
inline std::string read_all(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char piece[512];
  std::size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, file)) > 0) text.append(piece, n);
  return text;
}

// What was written to a scratch-file channel.
inline std::string contents(BIO* channel) {
  return read_all(static_cast<std::FILE*>(BIO_ctrl_ptr(channel, BIO_CMD_GET_FILE_PTR, 0)));
}

// Tests of encrypted blocks: the legacy ciphers registered by name, as the library's
// start-up would.
class CipherTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const EVP_CIPHER* cipher :
         {EVP_des_cbc(), EVP_des_ede3_cbc(), EVP_aes_128_cbc(), EVP_aes_256_cbc()}) {
      ASSERT_EQ(EVP_register_cipher(cipher), 1);
    }
  }
};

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
