// Digest and HMAC throughput: Kestrav, nettle and mbedTLS hashing the same 16 KiB buffer.
#include <benchmark/benchmark.h>
#include <mbedtls/md.h>
#include <nettle/hmac.h>
#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include <cstring>
#include <vector>

#include "crypto/evp/digest.h"
#include "crypto/hmac/hmac.h"
#include "ratios.h"

namespace {

// Filled once, on first use, so the fill is not repeated in a timed loop. The bytes follow (i *
// 131 + 7) mod 256, beginning 7, 138, 13, and repeat every 256.
const std::vector<unsigned char>& buffer() {
  static const std::vector<unsigned char> data = [] {
    std::vector<unsigned char> v(kBenchBuffer);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
  }();
  return data;
}

// At 20 bytes it is shorter than SHA-1's 64-byte block, so HMAC pads it with zeros and does not
// hash it first.
constexpr unsigned char kKey[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

// One algorithm as each library computes it over a buffer; out gets the digest size.
struct Algorithm {
  const char* name;
  const EVP_MD* (*kestrav_md)();
  // Chooses the keyed call in the Kestrav and mbedTLS paths. The nettle pointer needs no such
  // flag, as it already names a keyed or an unkeyed function.
  bool hmac;
  mbedtls_md_type_t mbedtls_type;
  void (*nettle)(const unsigned char* data, std::size_t n, unsigned char* out);
};

// Folds nettle's three calls for a hash into one function that fits Algorithm::nettle. The
// functions are template arguments, so each instance has the plain signature the table needs, and
// Size must be the full digest length for the comparison to hold.
template <typename Ctx, void (*Init)(Ctx*), void (*Update)(Ctx*, size_t, const uint8_t*),
          void (*Digest)(Ctx*, size_t, uint8_t*), std::size_t Size>
void nettle_hash(const unsigned char* data, std::size_t n, unsigned char* out) {
  Ctx ctx;
  Init(&ctx);
  Update(&ctx, n, data);
  Digest(&ctx, Size, out);
}

// The key is set on every call, so its cost is timed here as it is in the one-call HMACs of the
// other two.
void nettle_hmac_sha1(const unsigned char* data, std::size_t n, unsigned char* out) {
  hmac_sha1_ctx ctx;
  hmac_sha1_set_key(&ctx, sizeof kKey, kKey);
  hmac_sha1_update(&ctx, n, data);
  hmac_sha1_digest(&ctx, SHA1_DIGEST_SIZE, out);
}

// The benchmarks hold pointers into this table, so it must live as long as the program.
const Algorithm kAlgorithms[] = {
    {"MD5", EVP_md5, false, MBEDTLS_MD_MD5,
     nettle_hash<md5_ctx, md5_init, md5_update, md5_digest, MD5_DIGEST_SIZE>},
    {"SHA-1", EVP_sha1, false, MBEDTLS_MD_SHA1,
     nettle_hash<sha1_ctx, sha1_init, sha1_update, sha1_digest, SHA1_DIGEST_SIZE>},
    {"SHA-256", EVP_sha256, false, MBEDTLS_MD_SHA256,
     nettle_hash<sha256_ctx, sha256_init, sha256_update, sha256_digest, SHA256_DIGEST_SIZE>},
    {"SHA-512", EVP_sha512, false, MBEDTLS_MD_SHA512,
     nettle_hash<sha512_ctx, sha512_init, sha512_update, sha512_digest, SHA512_DIGEST_SIZE>},
    {"HMAC-SHA1", [] { return EVP_sha1(); }, true, MBEDTLS_MD_SHA1, nettle_hmac_sha1},
};

bool kestrav_compute(const Algorithm& a, const unsigned char* data, std::size_t n, unsigned char* out) {
  // Success is reported in two ways: this call returns the output pointer, while EVP_Digest below
  // returns 1. The digest length is not asked for, hence the null.
  if (a.hmac) return HMAC_oneshot(a.kestrav_md(), kKey, sizeof kKey, data, n, out, nullptr) == out;
  return EVP_Digest(data, n, out, nullptr, a.kestrav_md(), nullptr) == 1;
}

bool mbedtls_compute(const Algorithm& a, const unsigned char* data, std::size_t n, unsigned char* out) {
  // The lookup is part of each timed call. mbedTLS returns 0 for success, the opposite of
  // Kestrav's convention.
  const mbedtls_md_info_t* info = mbedtls_md_info_from_type(a.mbedtls_type);
  if (a.hmac) return mbedtls_md_hmac(info, kKey, sizeof kKey, data, n, out) == 0;
  return mbedtls_md(info, data, n, out) == 0;
}

// Each library's answer is checked against nettle's before timing, so a broken core
// cannot post a good number.
bool agrees_with_nettle(const Algorithm& a, bool (*compute)(const Algorithm&, const unsigned char*,
                                                            std::size_t, unsigned char*)) {
  unsigned char ours[EVP_MAX_MD_SIZE], theirs[EVP_MAX_MD_SIZE];
  // Just the digest itself is compared, 20 bytes for SHA-1 for example; the rest of both arrays is
  // never written and holds arbitrary values.
  const std::size_t size = static_cast<std::size_t>(a.kestrav_md()->digest_size);
  // A failed computation may leave ours unwritten, so it must not reach the comparison.
  if (!compute(a, buffer().data(), buffer().size(), ours)) return false;
  a.nettle(buffer().data(), buffer().size(), theirs);
  return std::memcmp(ours, theirs, size) == 0;
}

void run_kestrav(benchmark::State& state, const Algorithm* a) {
  if (!agrees_with_nettle(*a, kestrav_compute)) {
    state.SkipWithError("Kestrav's output differs from nettle's");
    return;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    kestrav_compute(*a, buffer().data(), buffer().size(), out);
    benchmark::DoNotOptimize(out);
  }
  // The throughput counts message bytes, not digest bytes: 1000 iterations over 16 KiB give
  // 16,384,000.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer().size()));
}

void run_mbedtls(benchmark::State& state, const Algorithm* a) {
  if (!agrees_with_nettle(*a, mbedtls_compute)) {
    state.SkipWithError("mbedTLS's output differs from nettle's");
    return;
  }
  unsigned char out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    mbedtls_compute(*a, buffer().data(), buffer().size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer().size()));
}

// Has no check of its own, since nettle supplies the answers the others are checked against.
void run_nettle(benchmark::State& state, const Algorithm* a) {
  unsigned char out[EVP_MAX_MD_SIZE];
  for (auto _ : state) {
    a->nettle(buffer().data(), buffer().size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer().size()));
}

// Runs during static initialisation, ahead of main, and gives each algorithm three entries, such
// as "MD5/nettle".
const bool g_registered = [] {
  for (const Algorithm& a : kAlgorithms) {
    const std::string name = a.name;
    benchmark::RegisterBenchmark((name + "/kestrav").c_str(), run_kestrav, &a);
    benchmark::RegisterBenchmark((name + "/nettle").c_str(), run_nettle, &a);
    benchmark::RegisterBenchmark((name + "/mbedtls").c_str(), run_mbedtls, &a);
  }
  return true;
}();

}  // namespace
