// RSA: Kestrav, nettle (hogweed) and mbedTLS on the same keys of 2048 and 4096 bits with
// e = 65537, made once by nettle from a fixed seed. What is timed is what a client does:
//   rsaN-private       a PKCS #1 v1.5 signature of the 36 MD5+SHA-1 bytes, with CRT and
//                      blinding in all three (nettle's _tr form, mbedTLS with its RNG);
//   rsaN-public        the check of such a signature with a key built once and reused;
//   rsaN-public-fresh  the same check with the key built from n and e on every call, as the
//                      client builds one from each certificate and key exchange.
// The signatures of the three are compared before any timing (v1.5 is deterministic).
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <mbedtls/rsa.h>
#include <nettle/rsa.h>

#include <kestrav/rand.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/objects/objects.h"
#include "crypto/rsa/rsa.h"
#include "ratios.h"

namespace {

using Bytes = std::vector<unsigned char>;

// One stream serves key generation, the signed bytes and the blinding of nettle and mbedTLS, so
// adding or moving a draw changes every later value. The state must not be zero, because the
// shifts and XORs would then yield zero forever.
std::uint64_t g_state = 0x243F6A8885A308D3ull;
// Advances the state once per byte and hands out its bits 24 to 31. The parameters follow nettle's
// random callback; the context goes unused because the state is global.
void fixed_random(void*, std::size_t length, std::uint8_t* out) {
  for (std::size_t i = 0; i < length; ++i) {
    g_state ^= g_state << 13;
    g_state ^= g_state >> 7;
    g_state ^= g_state << 17;
    out[i] = static_cast<std::uint8_t>(g_state >> 24);
  }
}
// Adapts the same stream to mbedTLS's callback, where the length comes last and 0 means success.
int mbedtls_random(void*, unsigned char* out, std::size_t length) {
  fixed_random(nullptr, length, out);
  return 0;
}

// Gives the number as big-endian bytes without leading zeros. The bit count is rounded up to whole
// bytes: 65537 has 17 bits, so (17 + 7) / 8 = 3 bytes, 01 00 01. For zero, mpz_export writes
// nothing and the result is empty.
Bytes export_mpz(const mpz_t v) {
  Bytes out((mpz_sizeinbase(v, 2) + 7) / 8);
  std::size_t count = 0;
  mpz_export(out.data(), &count, 1, 1, 1, 0, v);
  out.resize(count);
  return out;
}

// One key in all three forms, and the bytes a signature covers.
struct Key {
  rsa_public_key pub;
  rsa_private_key priv;
  // Big-endian copies from which the other two libraries' keys are built; n and e are also read
  // again on each fresh check, and the size of n sets the signature length.
  Bytes n, e, d, p, q, dp, dq, qinv;
  RSA* ours = nullptr;
  mbedtls_rsa_context theirs;
  unsigned char hashes[RSA_MD5_SHA1_LENGTH];
};

BIGNUM* number(const Bytes& b) { return BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr); }

// Generates the key with nettle and carries its numbers over to the other two forms, so all three
// sign with the same key. Returns null if generation or the mbedTLS import fails, which run
// reports as a skipped benchmark.
Key* make_key(unsigned bits) {
  // Blinding draws from the pool, which a client seeds before its first handshake.
  unsigned char seed[64];
  fixed_random(nullptr, sizeof seed, seed);
  RAND_seed(seed, sizeof seed);
  auto* k = new Key;
  rsa_public_key_init(&k->pub);
  rsa_private_key_init(&k->priv);
  // The exponent has to be in place before the call below: its last argument, an e_size of 0,
  // tells nettle to use this e instead of choosing one.
  mpz_set_ui(k->pub.e, 65537);
  if (rsa_generate_keypair(&k->pub, &k->priv, nullptr, fixed_random, nullptr, nullptr, bits, 0) != 1)
    return nullptr;
  k->n = export_mpz(k->pub.n);
  k->e = export_mpz(k->pub.e);
  k->d = export_mpz(k->priv.d);
  k->p = export_mpz(k->priv.p);
  k->q = export_mpz(k->priv.q);
  // nettle's a, b and c are d mod (p-1), d mod (q-1) and the inverse of q mod p, which is what
  // dmp1, dmq1 and iqmp hold below.
  k->dp = export_mpz(k->priv.a);
  k->dq = export_mpz(k->priv.b);
  k->qinv = export_mpz(k->priv.c);
  k->ours = RSA_new();
  k->ours->n = number(k->n);
  k->ours->e = number(k->e);
  k->ours->d = number(k->d);
  k->ours->p = number(k->p);
  k->ours->q = number(k->q);
  k->ours->dmp1 = number(k->dp);
  k->ours->dmq1 = number(k->dq);
  k->ours->iqmp = number(k->qinv);
  mbedtls_rsa_init(&k->theirs, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
  // The CRT values are not passed here; mbedtls_rsa_complete derives them from the imported
  // numbers.
  if (mbedtls_rsa_import_raw(&k->theirs, k->n.data(), k->n.size(), k->p.data(), k->p.size(), k->q.data(),
                             k->q.size(), k->d.data(), k->d.size(), k->e.data(), k->e.size()) != 0 ||
      mbedtls_rsa_complete(&k->theirs) != 0) {
    return nullptr;
  }
  // Random bytes stand in for the digests, since signing treats the 36 bytes as opaque.
  fixed_random(nullptr, sizeof k->hashes, k->hashes);
  return k;
}

// The first call makes both keys, always 2048 before 4096, so their values do not depend on which
// size is asked for first. A size other than 2048 gets the 4096-bit key.
Key* key(unsigned bits) {
  static Key* k2048 = make_key(2048);
  static Key* k4096 = make_key(4096);
  return bits == 2048 ? k2048 : k4096;
}

// ---------------------------------------------------------------------------------------
// One signature, and one check, by each library.

Bytes kestrav_sign(Key* k) {
  // A v1.5 signature is as long as the modulus: 256 bytes for 2048 bits, 512 for 4096.
  Bytes sig(k->n.size());
  unsigned int length = 0;
  if (RSA_sign(NID_md5_sha1, k->hashes, RSA_MD5_SHA1_LENGTH, sig.data(), &length, k->ours) != 1) return {};
  return sig;
}
Bytes nettle_sign(Key* k) {
  mpz_t s;
  mpz_init(s);
  Bytes sig;
  if (rsa_pkcs1_sign_tr(&k->pub, &k->priv, nullptr, fixed_random, RSA_MD5_SHA1_LENGTH, k->hashes, s) == 1) {
    // nettle returns a number, whose export drops leading zero bytes. Right-aligning it in a
    // zeroed buffer restores the fixed width: a 255-byte value in a 256-byte signature gets one
    // zero in front. Without this, the comparison in run would fail for such values.
    sig.assign(k->n.size(), 0);
    const Bytes raw = export_mpz(s);
    std::copy(raw.begin(), raw.end(), sig.end() - static_cast<long>(raw.size()));
  }
  mpz_clear(s);
  return sig;
}
Bytes mbedtls_sign(Key* k) {
  Bytes sig(k->n.size());
  // With MBEDTLS_MD_NONE the 36 bytes are padded as they are, with no DigestInfo around them,
  // matching the MD5+SHA-1 form of the other two.
  if (mbedtls_rsa_pkcs1_sign(&k->theirs, mbedtls_random, nullptr, MBEDTLS_RSA_PRIVATE, MBEDTLS_MD_NONE,
                             RSA_MD5_SHA1_LENGTH, k->hashes, sig.data()) != 0) {
    return {};
  }
  return sig;
}

bool kestrav_verify(Key* k, const Bytes& sig, bool fresh) {
  RSA* rsa = k->ours;
  if (fresh) {
    // The temporary key gets its own BIGNUMs for n and e, so building and releasing them is part
    // of the timed work. Only this key is freed; k->ours stays for later calls.
    rsa = RSA_new();
    rsa->n = number(k->n);
    rsa->e = number(k->e);
  }
  const bool ok = RSA_verify(NID_md5_sha1, k->hashes, RSA_MD5_SHA1_LENGTH, sig.data(),
                             static_cast<unsigned>(sig.size()), rsa) == 1;
  if (fresh) RSA_free(rsa);
  return ok;
}
bool nettle_verify(Key* k, const Bytes& sig, bool fresh) {
  mpz_t s;
  mpz_init(s);
  mpz_import(s, sig.size(), 1, 1, 1, 0, sig.data());
  bool ok;
  if (fresh) {
    rsa_public_key pub;
    rsa_public_key_init(&pub);
    mpz_import(pub.n, k->n.size(), 1, 1, 1, 0, k->n.data());
    mpz_import(pub.e, k->e.size(), 1, 1, 1, 0, k->e.data());
    // nettle needs the prepare step before a key is used: it works out the modulus size from n and
    // rejects unusable values.
    ok = rsa_public_key_prepare(&pub) == 1 && rsa_pkcs1_verify(&pub, RSA_MD5_SHA1_LENGTH, k->hashes, s) == 1;
    rsa_public_key_clear(&pub);
  } else {
    ok = rsa_pkcs1_verify(&k->pub, RSA_MD5_SHA1_LENGTH, k->hashes, s) == 1;
  }
  mpz_clear(s);
  return ok;
}
bool mbedtls_verify(Key* k, const Bytes& sig, bool fresh) {
  if (!fresh) {
    return mbedtls_rsa_pkcs1_verify(&k->theirs, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_NONE,
                                    RSA_MD5_SHA1_LENGTH, k->hashes, sig.data()) == 0;
  }
  mbedtls_rsa_context ctx;
  mbedtls_rsa_init(&ctx, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
  // Only n and e are supplied, which is enough for a public key. The chain stops at the first
  // failure, and the context is freed either way.
  const bool ok = mbedtls_rsa_import_raw(&ctx, k->n.data(), k->n.size(), nullptr, 0, nullptr, 0, nullptr, 0,
                                         k->e.data(), k->e.size()) == 0 &&
                  mbedtls_rsa_complete(&ctx) == 0 &&
                  mbedtls_rsa_pkcs1_verify(&ctx, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_NONE,
                                           RSA_MD5_SHA1_LENGTH, k->hashes, sig.data()) == 0;
  mbedtls_rsa_free(&ctx);
  return ok;
}

struct Library {
  const char* name;
  Bytes (*sign)(Key*);
  bool (*verify)(Key*, const Bytes&, bool);
};
// Lives for the whole program, so the pointers to its entries kept in each Variant stay valid when
// the benchmarks run later.
constexpr Library kLibraries[] = {
    {"kestrav", kestrav_sign, kestrav_verify},
    {"nettle", nettle_sign, nettle_verify},
    {"mbedtls", mbedtls_sign, mbedtls_verify},
};

enum class Operation { kPrivate, kPublic, kPublicFresh };

struct Variant {
  unsigned bits;
  Operation operation;
  const Library* library;
};

// The benchmark library may call this several times while it settles the iteration count. Key
// creation and the checks before the loop repeat or are looked up each time, outside the timing.
void run(benchmark::State& state, Variant v) {
  Key* k = key(v.bits);
  if (k == nullptr) {
    state.SkipWithError("the key could not be made");
    return;
  }
  const Bytes want = nettle_sign(k);
  const Bytes sig = v.library->sign(k);
  // Both forms of the check must pass even when only signing is timed, so a wrong result is never
  // reported as a rate.
  if (sig != want || !v.library->verify(k, sig, false) || !v.library->verify(k, sig, true)) {
    state.SkipWithError("the signature differs from nettle's or does not verify");
    return;
  }
  for (auto _ : state) {
    if (v.operation == Operation::kPrivate) {
      benchmark::DoNotOptimize(v.library->sign(k));
    } else {
      benchmark::DoNotOptimize(v.library->verify(k, sig, v.operation == Operation::kPublicFresh));
    }
  }
  // Sets items_per_second, which BestRateReporter collects for the operations table: 500
  // iterations in 2 seconds count as 250 per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Its initializer runs before main, so the benchmarks are registered by the time main runs them.
const bool g_registered = [] {
  for (unsigned bits : {2048u, 4096u}) {
    const std::string prefix = "rsa" + std::to_string(bits);
    for (auto [suffix, operation] : {std::pair{"-private", Operation::kPrivate},
                                     {"-public", Operation::kPublic},
                                     {"-public-fresh", Operation::kPublicFresh}}) {
      for (const Library& library : kLibraries) {
        // Produces names such as rsa2048-public-fresh/nettle; the reporter splits at the first
        // slash, so prefix and suffix must not contain one. The unit changes only the time shown
        // on the console, not the rate.
        benchmark::RegisterBenchmark((prefix + suffix + "/" + library.name).c_str(), run,
                                     Variant{bits, operation, &library})
            ->Unit(operation == Operation::kPrivate ? benchmark::kMillisecond : benchmark::kMicrosecond);
      }
    }
  }
  return true;
}();

}  // namespace
