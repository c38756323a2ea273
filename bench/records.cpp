// Record sealing and opening (TLS 1.0) of 64-byte, 1 KiB and 16 KiB records for three
// suites, beside the raw work the record needs: the cipher over the sealed length and the
// HMAC of the fragment from a kept key context. The closing table divides the record's
// throughput by the raw one (1.00: the record layer adds nothing).
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/evp/cipher.h"
#include "crypto/hmac/hmac.h"
#include "ssl/protect.h"

namespace {

struct Suite {
  const char* name;
  const EVP_CIPHER* (*cipher)();
  const EVP_MD* (*digest)();
};
const Suite kSuites[] = {
    {"AES-128-CBC-SHA", EVP_aes_128_cbc, EVP_sha1},
    {"3DES-CBC-SHA", EVP_des_ede3_cbc, EVP_sha1},
    {"RC4-MD5", EVP_rc4, EVP_md5},
};
constexpr std::size_t kSizes[] = {64, 1024, 16384};

const unsigned char kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                                17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const unsigned char kIv[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

// One direction keyed once, as a connection holds it between key changes.
struct Direction {
  EVP_CIPHER_CTX cipher;
  kv::ssl::RecordMac mac;
  unsigned char sequence[kv::ssl::kSequenceLength] = {};
  kv::ssl::RecordProtection protection;

  Direction(const Suite& suite, int encrypt) {
    EVP_CIPHER_CTX_init(&cipher);
    kv::ssl::record_mac_init(&mac);
    if (!EVP_CipherInit_ex(&cipher, suite.cipher(), nullptr, kKey, kIv, encrypt) ||
        !kv::ssl::record_mac_setup(&mac, true, suite.digest(), kKey)) {
      std::abort();
    }
    protection = {.cipher = &cipher,
                  .mac = &mac,
                  .sequence = sequence,
                  .tls = true,
                  .version = 0x0301,
                  .padding_quirk = false};
  }
  ~Direction() {
    EVP_CIPHER_CTX_cleanup(&cipher);
    kv::ssl::record_mac_clear(&mac);
  }
  Direction(const Direction&) = delete;
  Direction& operator=(const Direction&) = delete;
};

void seal(benchmark::State& state, const Suite* suite, std::size_t size) {
  Direction writer(*suite, 1);
  std::vector<unsigned char> buffer(size + kv::ssl::kMaxSealOverhead, 0x5a);
  for (auto _ : state) {
    std::size_t sealed = 0;
    if (!kv::ssl::seal_record(writer.protection, 23, buffer.data(), size, &sealed))
      state.SkipWithError("seal");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Each round opens a freshly sealed record: the reader's chaining value and sequence number
// are put back to the writer's starting point (for RC4 the stream runs on, so the MAC check
// fails, after the same work).
void open(benchmark::State& state, const Suite* suite, std::size_t size) {
  Direction writer(*suite, 1);
  Direction reader(*suite, 0);
  std::vector<unsigned char> record(size + kv::ssl::kMaxSealOverhead, 0x5a);
  std::size_t sealed = 0;
  if (!kv::ssl::seal_record(writer.protection, 23, record.data(), size, &sealed)) std::abort();
  std::vector<unsigned char> buffer(record.size());
  for (auto _ : state) {
    std::memcpy(buffer.data(), record.data(), sealed);
    if (EVP_CIPHER_block_size(suite->cipher()) > 1) {
      if (!EVP_CipherInit_ex(&reader.cipher, nullptr, nullptr, nullptr, kIv, -1)) std::abort();
      std::memset(reader.sequence, 0, sizeof reader.sequence);
    }
    std::size_t plain = 0;
    bool quirk = false;
    benchmark::DoNotOptimize(
        kv::ssl::open_record(reader.protection, 23, buffer.data(), sealed, &plain, false, &quirk));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// The raw work: HMAC of the fragment from kept pads, and the cipher over the sealed length.
void raw(benchmark::State& state, const Suite* suite, std::size_t size) {
  Direction keys(*suite, 1);
  HMAC_CONTEXT hmac;
  HMAC_CONTEXT_init(&hmac);
  if (!HMAC_setup_simple(&hmac, kKey, suite->digest()->digest_size, suite->digest())) std::abort();
  const std::size_t m = static_cast<std::size_t>(suite->digest()->digest_size);
  const auto block = static_cast<std::size_t>(EVP_CIPHER_block_size(suite->cipher()));
  const std::size_t sealed = block > 1 ? (size + m) / block * block + block : size + m;
  std::vector<unsigned char> buffer(sealed + 64, 0x5a);
  for (auto _ : state) {
    unsigned int length = 0;
    if (!HMAC_setup(&hmac, nullptr, 0, nullptr, nullptr) || !HMAC_update_data(&hmac, buffer.data(), size) ||
        !HMAC_finish(&hmac, buffer.data() + size, &length) ||
        !EVP_Cipher(&keys.cipher, buffer.data(), buffer.data(), static_cast<int>(sealed))) {
      state.SkipWithError("raw");
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  HMAC_CONTEXT_clear(&hmac);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Names "record-SUITE-SIZE-OPERATION/LIBRARY": the closing table compares "kestrav" (the
// record) with "raw".
[[maybe_unused]] const bool kRegistered = [] {
  for (const Suite& suite : kSuites) {
    for (const std::size_t size : kSizes) {
      const std::string base = std::string("record-") + suite.name + "-" + std::to_string(size);
      benchmark::RegisterBenchmark((base + "-seal/kestrav").c_str(), seal, &suite, size);
      benchmark::RegisterBenchmark((base + "-seal/raw").c_str(), raw, &suite, size);
      benchmark::RegisterBenchmark((base + "-open/kestrav").c_str(), open, &suite, size);
      benchmark::RegisterBenchmark((base + "-open/raw").c_str(), raw, &suite, size);
    }
  }
  return true;
}();

}  // namespace
