// Cipher throughput: Kestrav, nettle and mbedTLS encrypting (and for AES-128-CBC also
// decrypting) the same 16 KiB buffer. The device has no cipher instructions, so the peers
// run their portable code: nettle under NETTLE_FAT_OVERRIDE=none (bench/run.sh), mbedTLS
// through its table-driven block functions, because its CBC call would use AES-NI on this
// host whenever the processor has it (mbedtls_aesni_has_support; the library offers no
// switch to turn that off at run time). mbedTLS has no RC2.
#include <benchmark/benchmark.h>
#include <mbedtls/aes.h>
#include <mbedtls/aesni.h>
#include <mbedtls/arc4.h>
#include <mbedtls/des.h>
#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/arctwo.h>
#include <nettle/cbc.h>
#include <nettle/des.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/evp/cipher.h"
#include "ratios.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Built once, on the first call, and shared by all runners after that. Byte i is (i * 131 + 7) mod
// 256, so the buffer starts 7, 138, 13, 144; as 131 is odd, 256 neighbouring bytes hold each value
// once before the pattern repeats.
const Bytes& input() {
  static const Bytes data = [] {
    Bytes v(kBenchBuffer);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 131 + 7);
    return v;
  }();
  return data;
}

// One key serves all the ciphers: those with shorter keys take its leading bytes, 8 for DES, 16
// for AES-128, RC2 and RC4, 24 for 3DES. The libraries must read the same prefix or their outputs
// would not agree.
constexpr unsigned char kKey[32] = {0x60, 0x3d, 0xeb, 0x10, 0x15, 0xca, 0x71, 0xbe, 0x2b, 0x73, 0xae,
                                    0xf0, 0x85, 0x7d, 0x77, 0x81, 0x1f, 0x35, 0x2c, 0x07, 0x3b, 0x61,
                                    0x08, 0xd7, 0x2d, 0x98, 0x10, 0xa3, 0x09, 0x14, 0xdf, 0xf4};
// AES takes all 16 bytes as its first chaining value. The ciphers with 8-byte blocks use the first
// 8, and RC4 has no use for it.
constexpr unsigned char kIv[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

enum class Kind { kAes128Enc, kAes128Dec, kAes256Enc, kDes3, kDes, kRc2, kRc4 };

struct Case {
  const char* name;
  Kind kind;
  // Called by KestravRunner alone; the nettle and mbedTLS runners choose their routines by kind,
  // so the two fields of a row must name the same algorithm.
  const EVP_CIPHER* (*cipher)();
  int key_length;
  bool mbedtls;  // mbedTLS has the algorithm
};

// The registered benchmarks keep pointers to these rows, so the table must have static storage.
// The two AES-128 rows share a cipher and differ in kind, which is what sets the direction.
const Case kCases[] = {
    {"AES-128-CBC-enc", Kind::kAes128Enc, EVP_aes_128_cbc, 16, true},
    {"AES-128-CBC-dec", Kind::kAes128Dec, EVP_aes_128_cbc, 16, true},
    {"AES-256-CBC-enc", Kind::kAes256Enc, EVP_aes_256_cbc, 32, true},
    {"3DES-CBC", Kind::kDes3, EVP_des_ede3_cbc, 24, true},
    {"DES-CBC", Kind::kDes, EVP_des_cbc, 8, true},
    {"RC2-CBC", Kind::kRc2, EVP_rc2_cbc, 16, false},
    {"RC4", Kind::kRc4, EVP_rc4, 16, true},
};

bool decrypting(const Case& c) { return c.kind == Kind::kAes128Dec; }

// Each library keeps its keyed state here; process() runs one buffer through it, chaining
// on from the previous call as a record layer does.
class Runner {
 public:
  virtual ~Runner() = default;
  // Carries no result: a runner that can fail notes it in its own ok_. For the CBC kinds n must be
  // a whole number of blocks; 16 KiB is 1024 AES blocks or 2048 blocks of 8 bytes.
  virtual void process(const unsigned char* in, unsigned char* out, std::size_t n) = 0;
};

class KestravRunner final : public Runner {
 public:
  explicit KestravRunner(const Case& c) {
    EVP_CIPHER_CTX_init(&ctx_);
    // The last argument is the direction, 1 to encrypt and 0 to decrypt. If set-up fails,
    // process() writes nothing, and the zeroed output then fails the comparison with nettle's.
    ok_ = EVP_CipherInit_ex(&ctx_, c.cipher(), nullptr, kKey, kIv, decrypting(c) ? 0 : 1) == 1;
  }
  ~KestravRunner() override { EVP_CIPHER_CTX_cleanup(&ctx_); }
  // A copy would have its context cleaned up a second time by its own destructor.
  KestravRunner(const KestravRunner&) = delete;
  KestravRunner& operator=(const KestravRunner&) = delete;
  void process(const unsigned char* in, unsigned char* out, std::size_t n) override {
    // The && latches the first failure: from then on the cipher is not called again.
    ok_ = ok_ && EVP_Cipher(&ctx_, out, in, static_cast<int>(n)) == 1;
  }
  bool ok() const { return ok_; }

 private:
  EVP_CIPHER_CTX ctx_;
  bool ok_ = false;
};

// The reference the other two are compared with. The constructor keys just the context that
// belongs to kind_ and leaves the others uninitialised, so process() must switch on the same kind.
class NettleRunner final : public Runner {
 public:
  explicit NettleRunner(const Case& c) : kind_(c.kind) {
    std::memcpy(iv_, kIv, sizeof iv_);
    switch (kind_) {
      case Kind::kAes128Enc:
        aes128_set_encrypt_key(&aes128_, kKey);
        break;
      case Kind::kAes128Dec:
        // Decryption needs its own key schedule; aes128_decrypt would give wrong plaintext with
        // the one made for encryption.
        aes128_set_decrypt_key(&aes128_, kKey);
        break;
      case Kind::kAes256Enc:
        aes256_set_encrypt_key(&aes256_, kKey);
        break;
      case Kind::kDes3:
        (void)des3_set_key(&des3_, kKey);
        break;
      case Kind::kDes:
        (void)des_set_key(&des_, kKey);
        break;
      case Kind::kRc2:
        // The effective key size follows from the length, 8 * 16 = 128 bits. RC2 output depends on
        // it, so Kestrav's RC2 must use the same figure to agree.
        arctwo_set_key(&rc2_, 16, kKey);
        break;
      case Kind::kRc4:
        arcfour_set_key(&rc4_, 16, kKey);
        break;
    }
  }
  void process(const unsigned char* in, unsigned char* out, std::size_t n) override {
    switch (kind_) {
      case Kind::kAes128Enc:
        // cbc_encrypt takes a block function with an untyped context, hence the cast; the context
        // passed must be the one that function expects. The call leaves the last ciphertext block
        // in iv_, which is how the next buffer chains on.
        cbc_encrypt(&aes128_, reinterpret_cast<nettle_cipher_func*>(aes128_encrypt), 16, iv_, n, out, in);
        break;
      case Kind::kAes128Dec:
        cbc_decrypt(&aes128_, reinterpret_cast<nettle_cipher_func*>(aes128_decrypt), 16, iv_, n, out, in);
        break;
      case Kind::kAes256Enc:
        cbc_encrypt(&aes256_, reinterpret_cast<nettle_cipher_func*>(aes256_encrypt), 16, iv_, n, out, in);
        break;
      case Kind::kDes3:
        // The block size drops to 8 here, so the second half of iv_ is neither read nor changed.
        cbc_encrypt(&des3_, reinterpret_cast<nettle_cipher_func*>(des3_encrypt), 8, iv_, n, out, in);
        break;
      case Kind::kDes:
        cbc_encrypt(&des_, reinterpret_cast<nettle_cipher_func*>(des_encrypt), 8, iv_, n, out, in);
        break;
      case Kind::kRc2:
        cbc_encrypt(&rc2_, reinterpret_cast<nettle_cipher_func*>(arctwo_encrypt), 8, iv_, n, out, in);
        break;
      case Kind::kRc4:
        // A stream cipher has no IV: the position in the key stream is kept in rc4_ and moves on
        // with each call.
        arcfour_crypt(&rc4_, n, out, in);
        break;
    }
  }

 private:
  Kind kind_;
  unsigned char iv_[16];
  aes128_ctx aes128_;
  aes256_ctx aes256_;
  des3_ctx des3_;
  des_ctx des_;
  arctwo_ctx rc2_;
  arcfour_ctx rc4_;
};

class MbedtlsRunner final : public Runner {
 public:
  explicit MbedtlsRunner(const Case& c) : kind_(c.kind) {
    std::memcpy(iv_, kIv, sizeof iv_);
    // All four contexts are initialised whatever the kind, because the destructor frees all four.
    mbedtls_aes_init(&aes_);
    mbedtls_des_init(&des_);
    mbedtls_des3_init(&des3_);
    mbedtls_arc4_init(&rc4_);
    switch (kind_) {
      case Kind::kAes128Enc:
        // mbedTLS counts AES key sizes in bits, but the RC4 set-up below counts bytes.
        ok_ = mbedtls_aes_setkey_enc(&aes_, kKey, 128) == 0;
        break;
      case Kind::kAes128Dec:
        ok_ = mbedtls_aes_setkey_dec(&aes_, kKey, 128) == 0;
        break;
      case Kind::kAes256Enc:
        ok_ = mbedtls_aes_setkey_enc(&aes_, kKey, 256) == 0;
        break;
      case Kind::kDes3:
        ok_ = mbedtls_des3_set3key_enc(&des3_, kKey) == 0;
        break;
      case Kind::kDes:
        ok_ = mbedtls_des_setkey_enc(&des_, kKey) == 0;
        break;
      case Kind::kRc2:
        ok_ = false;
        break;
      case Kind::kRc4:
        // This call returns nothing, so ok_ keeps the true it was initialised with.
        mbedtls_arc4_setup(&rc4_, kKey, 16);
        break;
    }
  }
  ~MbedtlsRunner() override {
    mbedtls_aes_free(&aes_);
    mbedtls_des_free(&des_);
    mbedtls_des3_free(&des3_);
    mbedtls_arc4_free(&rc4_);
  }
  MbedtlsRunner(const MbedtlsRunner&) = delete;
  MbedtlsRunner& operator=(const MbedtlsRunner&) = delete;

  // CBC over mbedTLS's portable block functions, in the shape of its own CBC loop.
  void aes_cbc(const unsigned char* in, unsigned char* out, std::size_t n, bool encrypt) {
    // When encrypting, this holds the plaintext mixed with iv_; when decrypting, a saved copy of
    // the ciphertext block.
    unsigned char block[16];
    // Takes whole blocks and leaves a shorter tail untouched: with n = 40 it handles offsets 0 and
    // 16 and skips the last 8 bytes.
    for (std::size_t at = 0; at + 16 <= n; at += 16) {
      if (encrypt) {
        for (int i = 0; i < 16; ++i) block[i] = static_cast<unsigned char>(in[at + i] ^ iv_[i]);
        ok_ = ok_ && mbedtls_internal_aes_encrypt(&aes_, block, out + at) == 0;
        std::memcpy(iv_, out + at, 16);
      } else {
        // The ciphertext is saved before out is written, as it is the next chaining value and
        // would be lost if in and out were the same buffer.
        std::memcpy(block, in + at, 16);
        ok_ = ok_ && mbedtls_internal_aes_decrypt(&aes_, block, out + at) == 0;
        // The old iv_ must be mixed in before the next line replaces it.
        for (int i = 0; i < 16; ++i) out[at + i] = static_cast<unsigned char>(out[at + i] ^ iv_[i]);
        std::memcpy(iv_, block, 16);
      }
    }
  }

  void process(const unsigned char* in, unsigned char* out, std::size_t n) override {
    switch (kind_) {
      case Kind::kAes128Enc:
      case Kind::kAes256Enc:
        aes_cbc(in, out, n, true);
        break;
      case Kind::kAes128Dec:
        aes_cbc(in, out, n, false);
        break;
      case Kind::kDes3:
        // Updates iv_ in place, and returns an error when n is not a multiple of 8.
        ok_ = ok_ && mbedtls_des3_crypt_cbc(&des3_, MBEDTLS_DES_ENCRYPT, n, iv_, in, out) == 0;
        break;
      case Kind::kDes:
        ok_ = ok_ && mbedtls_des_crypt_cbc(&des_, MBEDTLS_DES_ENCRYPT, n, iv_, in, out) == 0;
        break;
      case Kind::kRc2:
        break;
      case Kind::kRc4:
        ok_ = ok_ && mbedtls_arc4_crypt(&rc4_, n, in, out) == 0;
        break;
    }
  }
  bool ok() const { return ok_; }

 private:
  Kind kind_;
  bool ok_ = true;
  unsigned char iv_[16];
  mbedtls_aes_context aes_;
  mbedtls_des_context des_;
  mbedtls_des3_context des3_;
  mbedtls_arc4_context rc4_;
};

// The first buffer of each library is checked against nettle's, so that a broken path
// cannot post a good number.
template <typename R>
bool agrees_with_nettle(const Case& c) {
  // Both runners are new, so both start from kIv and their first buffers can be compared.
  R ours(c);
  NettleRunner theirs(c);
  Bytes a(kBenchBuffer), b(kBenchBuffer);
  ours.process(input().data(), a.data(), a.size());
  theirs.process(input().data(), b.data(), b.size());
  return a == b;
}

// Checks on separate runners, then times a fresh one. Key set-up stays outside the loop, and the
// chaining state carries over from one iteration to the next. For nettle the check compares the
// library with itself.
template <typename R>
void run(benchmark::State& state, const Case* c) {
  if (!agrees_with_nettle<R>(*c)) {
    state.SkipWithError("output differs from nettle's");
    return;
  }
  R runner(*c);
  Bytes out(kBenchBuffer);
  for (auto _ : state) {
    runner.process(input().data(), out.data(), out.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void run_kestrav(benchmark::State& state, const Case* c) { run<KestravRunner>(state, c); }
void run_nettle(benchmark::State& state, const Case* c) { run<NettleRunner>(state, c); }
void run_mbedtls(benchmark::State& state, const Case* c) {
  if (c->kind == Kind::kAes128Enc || c->kind == Kind::kAes128Dec || c->kind == Kind::kAes256Enc) {
    // The label just tells the reader what the processor offers; the AES path is the same either
    // way.
    state.SetLabel(mbedtls_aesni_has_support(MBEDTLS_AESNI_AES) != 0 ? "portable; AES-NI present, not used"
                                                                     : "portable");
  }
  run<MbedtlsRunner>(state, c);
}

// The initialiser runs before main, so the benchmarks are registered by the time the library looks
// for them. Names take the form "RC4/kestrav", and RC2 gets no mbedtls entry.
const bool g_registered = [] {
  for (const Case& c : kCases) {
    const std::string name = c.name;
    benchmark::RegisterBenchmark((name + "/kestrav").c_str(), run_kestrav, &c);
    benchmark::RegisterBenchmark((name + "/nettle").c_str(), run_nettle, &c);
    if (c.mbedtls) benchmark::RegisterBenchmark((name + "/mbedtls").c_str(), run_mbedtls, &c);
  }
  return true;
}();

}  // namespace
