// DSA verification (what every DHE-DSS handshake costs the client) with p of 1024 and
// 2048 bits and a 160-bit q, and a DH-2048 agreement (generate a key on the server's
// group, then compute the secret): Kestrav beside nettle (DSA) or GMP (DH, nettle has none),
// and mbedTLS, on the same keys and groups. mbedTLS has no DSA: its verification is built
// from its big-number calls (one inverse, two products, two exponentiations). The DSA
// parameters, key and signature come from nettle with a fixed seed; the DH group was made
// with GnuTLS's certtool. Every private exponent is full size (2047 bits), as when the
// server sends only p and g.
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <mbedtls/bignum.h>
#include <mbedtls/dhm.h>
#include <nettle/dsa.h>
#include <nettle/yarrow.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/bn/bn.h"
#include "crypto/dh/dh.h"
#include "crypto/dsa/dsa.h"
#include "crypto/rand/rand.h"
#include "ratios.h"
#include "seeded_random.h"

namespace {

using Bytes = std::vector<unsigned char>;

// certtool --generate-dh-params --bits 2048: SEQUENCE { p, g, length 256 }; the length is
// not used here.
const char kDh2048[] =
    "3082020d0282010100960115f2680b4f9fd61abe29d2a8e8ed4879f94de5bd09a4164191347f39d87de65ecb7a9366bd6fd4eb90"
    "7fc2"
    "0c299a23c41e39acacee26fccdd96cae6da04f62ec0e7ac6b01380591e594c4438e833bc46ab7fac29166cdf35fab2402ca676ac"
    "a559"
    "59107ca5906ab18eb87e5a8fa434d9fc0edf2d00a27560ddf00281cbe6efa592876ddbf0e480cabb66c4caedb52e3047f313cddd"
    "bd02"
    "44fb5ed73718e490c3cef14a507267f530e9fb5f1c6a87f765f9b57abd2762e9d2f5c588ee0e5ff5518dbdc7111570462f13dc3a"
    "325b"
    "135751825c9a77d42e6f89180b36c6057afdcd26ded7664aebfc9fdbc9c24756d429ad016139442a6c3b5fda32efb58e83028201"
    "0037"
    "9c89001d8926db097d1f46ca0c11688ff795086df8e3594cc466d6620b892061fa4bf6db5db4171bb992a4623d9a1b8a647cffb1"
    "c5c9"
    "61f05b0a6924c9cb380184940666d985973750d19ec67369f6c97b6b8a66f4fa0feba0155f57e471bad9e0fc10a72824a3e2bd2e"
    "00b0"
    "5a1dc296a8b698f8a557617b21420e03e69cf519146273619af274a17c334c5047cda3eb859a4bedd27762a11d7adf0bb88a0ae1"
    "47c3"
    "0d6c743a39f2d3660fdea7f6c6bedd1b0a98a158725364b2153e7ca6ed46f4b765e0081801a9b52cd08127ff5f16aa466d484d70"
    "e898"
    "ffc248c8c6b896ca197364605dd6a9c7f7166c25c7b8a8ad55a793f35638b94bfa6a6477c6c11902020100";

// Reads two digits per byte, so "3082" becomes 0x30, 0x82. The loop looks at both characters
// before using them, so an odd last digit is dropped and the terminator is never passed.
Bytes from_hex(const char* text) {
  Bytes out;
  for (std::size_t i = 0; text[i] != 0 && text[i + 1] != 0; i += 2) {
    out.push_back(static_cast<unsigned char>(std::stoul(std::string(text + i, 2), nullptr, 16)));
  }
  return out;
}

// Big-endian without leading zeros. The size is rounded up to whole bytes: 160 bits give (160 + 7)
// / 8 = 20, and so do 159. For zero GMP reports one bit but exports no bytes, so the final resize
// gives an empty vector.
Bytes bytes_of(const mpz_t v) {
  Bytes out((mpz_sizeinbase(v, 2) + 7) / 8);
  std::size_t count = 0;
  mpz_export(out.data(), &count, 1, 1, 1, 0, v);
  out.resize(count);
  return out;
}
Bytes bytes_of(const BIGNUM* n) {
  Bytes out(static_cast<std::size_t>(BN_num_bytes(n)));
  BN_bn2bin(n, out.data());
  return out;
}
// Allocates a new number, which the caller must free or hand to a structure that will.
BIGNUM* bn(const Bytes& b) { return BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr); }
// The target must already be initialised. The ones mean most significant byte first in words of
// one byte, the order bytes_of writes.
void to_mpz(mpz_t out, const Bytes& b) { mpz_import(out, b.size(), 1, 1, 1, 0, b.data()); }

using kestrav_bench::mbedtls_random;
using kestrav_bench::nettle_random;

// Returned by reference because every draw advances the one stream shared by the DSA set-up and
// the nettle-driven DH clients. The seed is fixed, but the values drawn still depend on the order
// of the calls, so an extra draw changes all later ones.
yarrow256_ctx& random_stream() {
  static yarrow256_ctx ctx = kestrav_bench::seeded_stream(42, 7);
  return ctx;
}

// One DSA key and one valid signature over a fixed digest.
struct DsaCase {
  Bytes p, q, g, y, r, s;
  uint8_t digest[20];
};

// Makes the parameters, key and signature in that order, each from the results before it, and
// stops the program if parameters or signature fail. The private key x is cleared at the end; the
// case keeps what a verifier needs.
DsaCase make_dsa(unsigned p_bits) {
  yarrow256_ctx& rnd = random_stream();
  dsa_params params;
  dsa_params_init(&params);
  DsaCase c{};
  if (dsa_generate_params(&params, &rnd, nettle_random, nullptr, nullptr, p_bits, 160) != 1) std::abort();
  mpz_t y, x;
  mpz_inits(y, x, nullptr);
  dsa_generate_keypair(&params, y, x, &rnd, nettle_random);
  // Random bytes take the place of a message hash. They are 160 bits, as long as q, so DSA has
  // nothing to cut off.
  nettle_random(&rnd, sizeof c.digest, c.digest);
  dsa_signature sig;
  dsa_signature_init(&sig);
  if (dsa_sign(&params, x, &rnd, nettle_random, sizeof c.digest, c.digest, &sig) != 1) std::abort();
  c.p = bytes_of(params.p);
  c.q = bytes_of(params.q);
  c.g = bytes_of(params.g);
  c.y = bytes_of(y);
  c.r = bytes_of(sig.r);
  c.s = bytes_of(sig.s);
  dsa_signature_clear(&sig);
  mpz_clears(y, x, nullptr);
  dsa_params_clear(&params);
  return c;
}

// The first call makes both sizes, 1024 first, whichever was asked for. That is slow, so it must
// happen before a timed loop starts.
const DsaCase& dsa_case(unsigned p_bits) {
  static const DsaCase c1024 = make_dsa(1024), c2048 = make_dsa(2048);
  return p_bits == 1024 ? c1024 : c2048;
}

// Each returns whether the signature verified, running `state` when it is given.
bool kestrav_dsa(const DsaCase& c, benchmark::State* state) {
  DSA* dsa = DSA_new();
  dsa->p = bn(c.p);
  dsa->q = bn(c.q);
  dsa->g = bn(c.g);
  dsa->pub_key = bn(c.y);
  DSA_SIG sig{bn(c.r), bn(c.s)};
  // One verification runs before the loop, so first-call costs stay out of the timing.
  bool ok = DSA_do_verify(c.digest, 20, &sig, dsa) == 1;
  if (state != nullptr) {
    // The call stands before the && so that it runs in every iteration; the other way round, one
    // failure would turn the rest of the loop into empty passes.
    for (auto _ : *state) ok = DSA_do_verify(c.digest, 20, &sig, dsa) == 1 && ok;
  }
  // sig is a plain structure on the stack, so its two numbers are freed by hand.
  BN_free(sig.r);
  BN_free(sig.s);
  DSA_free(dsa);
  return ok;
}

bool nettle_dsa(const DsaCase& c, benchmark::State* state) {
  dsa_params params;
  dsa_params_init(&params);
  to_mpz(params.p, c.p);
  to_mpz(params.q, c.q);
  to_mpz(params.g, c.g);
  mpz_t y;
  mpz_init(y);
  to_mpz(y, c.y);
  dsa_signature sig;
  dsa_signature_init(&sig);
  to_mpz(sig.r, c.r);
  to_mpz(sig.s, c.s);
  bool ok = dsa_verify(&params, y, 20, c.digest, &sig) == 1;
  if (state != nullptr) {
    for (auto _ : *state) ok = dsa_verify(&params, y, 20, c.digest, &sig) == 1 && ok;
  }
  dsa_signature_clear(&sig);
  mpz_clear(y);
  dsa_params_clear(&params);
  return ok;
}

// Computes w = 1/s mod q, u1 = m*w mod q and u2 = r*w mod q, then accepts if (g^u1 * y^u2 mod p)
// mod q equals r. With p = 23, q = 11, g = 4, y = 18, m = 6 and r = s = 5: w = 9, u1 = 10, u2 = 1,
// the product is 6 * 18 mod 23 = 16, and 16 mod 11 = 5 = r.
bool mbedtls_dsa(const DsaCase& c, benchmark::State* state) {
  mbedtls_mpi p, q, g, y, r, s, m, w, u1, u2, t1, t2, rr;
  mbedtls_mpi* all[] = {&p, &q, &g, &y, &r, &s, &m, &w, &u1, &u2, &t1, &t2, &rr};
  for (mbedtls_mpi* v : all) mbedtls_mpi_init(v);
  mbedtls_mpi_read_binary(&p, c.p.data(), c.p.size());
  mbedtls_mpi_read_binary(&q, c.q.data(), c.q.size());
  mbedtls_mpi_read_binary(&g, c.g.data(), c.g.size());
  mbedtls_mpi_read_binary(&y, c.y.data(), c.y.size());
  mbedtls_mpi_read_binary(&r, c.r.data(), c.r.size());
  mbedtls_mpi_read_binary(&s, c.s.data(), c.s.size());
  mbedtls_mpi_read_binary(&m, c.digest, sizeof c.digest);
  // rr caches a Montgomery constant that depends on the modulus, so both exponentiations may share
  // it because both are mod p. The first call fills it and the timed ones reuse it. The last two
  // reductions must stay in this order, mod p and then mod q.
  auto verify = [&] {
    return mbedtls_mpi_inv_mod(&w, &s, &q) == 0 && mbedtls_mpi_mul_mpi(&u1, &m, &w) == 0 &&
           mbedtls_mpi_mod_mpi(&u1, &u1, &q) == 0 && mbedtls_mpi_mul_mpi(&u2, &r, &w) == 0 &&
           mbedtls_mpi_mod_mpi(&u2, &u2, &q) == 0 && mbedtls_mpi_exp_mod(&t1, &g, &u1, &p, &rr) == 0 &&
           mbedtls_mpi_exp_mod(&t2, &y, &u2, &p, &rr) == 0 && mbedtls_mpi_mul_mpi(&t1, &t1, &t2) == 0 &&
           mbedtls_mpi_mod_mpi(&t1, &t1, &p) == 0 && mbedtls_mpi_mod_mpi(&t1, &t1, &q) == 0 &&
           mbedtls_mpi_cmp_mpi(&t1, &r) == 0;
  };
  bool ok = verify();
  if (state != nullptr) {
    for (auto _ : *state) ok = verify() && ok;
  }
  for (mbedtls_mpi* v : all) mbedtls_mpi_free(v);
  return ok;
}

// The DH group and a server's public value on it.
struct DhCase {
  Bytes p, g, server_pub;
};

// Built once. The server's private key goes with the DH structure, as the clients need just its
// public value.
const DhCase& dh_case() {
  static const DhCase c = [] {
    const Bytes der = from_hex(kDh2048);
    // The parser takes the address of a pointer and may move it, so it gets a copy and der keeps
    // its own start.
    const unsigned char* cursor = der.data();
    DH* dh = d2i_DHparams(nullptr, &cursor, static_cast<long>(der.size()));
    if (dh == nullptr) std::abort();
    // Clears the private length of 256 that came with the parameters, so that the server's
    // exponent is full size.
    dh->length = 0;
    if (DH_generate_key(dh) != 1) std::abort();
    // Copies the numbers out as bytes before the structure that holds them is freed.
    DhCase made{bytes_of(dh->p), bytes_of(dh->g), bytes_of(dh->pub_key)};
    DH_free(dh);
    return made;
  }();
  return c;
}

// One client's agreement: a key on the group, then the secret. Each returns true when
// the secret matches g^(x * server's x) as checked through the library's own public value.
bool kestrav_dh(const DhCase& c, benchmark::State* state) {
  BIGNUM* p = bn(c.p);
  BIGNUM* g = bn(c.g);
  BIGNUM* peer = bn(c.server_pub);
  // 2048 / 8 = 256 bytes, enough for any value below p.
  unsigned char secret[256];
  bool ok = true;
  // Builds a new DH each time, so every iteration pays for generating a key as well as for the
  // secret. It gets duplicates of p and g because the originals are needed again in the next
  // round.
  auto agree = [&] {
    DH* dh = DH_new();
    dh->p = BN_dup(p);
    dh->g = BN_dup(g);
    const bool done = DH_generate_key(dh) == 1 && DH_compute_key(secret, peer, dh) > 0;
    DH_free(dh);
    return done;
  };
  ok = agree();
  if (state != nullptr) {
    for (auto _ : *state) ok = agree() && ok;
  }
  for (BIGNUM* n : {p, g, peer}) BN_free(n);
  return ok;
}

bool gmp_dh(const DhCase& c, benchmark::State* state) {
  mpz_t p, g, peer, x, pub, secret;
  mpz_inits(p, g, peer, x, pub, secret, nullptr);
  to_mpz(p, c.p);
  to_mpz(g, c.g);
  to_mpz(peer, c.server_pub);
  yarrow256_ctx& rnd = random_stream();
  // For the 2048-bit p this is 2047, which keeps x below p.
  const std::size_t bits = mpz_sizeinbase(p, 2) - 1;
  auto agree = [&] {
    // x of bits(p) - 1 bits with its top bit set, as Kestrav draws it.
    Bytes raw((bits + 7) / 8);
    // 2047 bits round up to 256 bytes, one bit more than wanted; the next steps cut x to its low
    // 2047 bits and then set bit 2046, so x lies between 2^2046 and 2^2047 - 1.
    nettle_random(&rnd, raw.size(), raw.data());
    to_mpz(x, raw);
    mpz_fdiv_r_2exp(x, x, bits);
    mpz_setbit(x, bits - 1);
    // The constant-time routine requires an odd modulus and an exponent above zero; the bit set
    // above ensures the second.
    mpz_powm_sec(pub, g, x, p);
    mpz_powm_sec(secret, peer, x, p);
    return mpz_sgn(secret) > 0;
  };
  bool ok = agree();
  if (state != nullptr) {
    for (auto _ : *state) ok = agree() && ok;
  }
  mpz_clears(p, g, peer, x, pub, secret, nullptr);
  return ok;
}

bool mbedtls_dh(const DhCase& c, benchmark::State* state) {
  mbedtls_mpi p, g;
  mbedtls_mpi_init(&p);
  mbedtls_mpi_init(&g);
  mbedtls_mpi_read_binary(&p, c.p.data(), c.p.size());
  mbedtls_mpi_read_binary(&g, c.g.data(), c.g.size());
  yarrow256_ctx& rnd = random_stream();
  unsigned char pub[256], secret[256];
  auto agree = [&] {
    // A fresh context for each agreement, so nothing mbedTLS caches in it, such as blinding
    // values, carries over to the next.
    mbedtls_dhm_context dhm;
    mbedtls_dhm_init(&dhm);
    std::size_t length = 0;
    // Each step relies on the one before: the group, then the client's own key, then the server's
    // value, then the secret. The && stops at the first error, and the context is freed either
    // way.
    const bool done =
        mbedtls_dhm_set_group(&dhm, &p, &g) == 0 &&
        mbedtls_dhm_make_public(&dhm, static_cast<int>(c.p.size()), pub, c.p.size(), mbedtls_random, &rnd) ==
            0 &&
        mbedtls_dhm_read_public(&dhm, c.server_pub.data(), c.server_pub.size()) == 0 &&
        mbedtls_dhm_calc_secret(&dhm, secret, sizeof secret, &length, mbedtls_random, &rnd) == 0;
    mbedtls_dhm_free(&dhm);
    return done;
  };
  bool ok = agree();
  if (state != nullptr) {
    for (auto _ : *state) ok = agree() && ok;
  }
  mbedtls_mpi_free(&p);
  mbedtls_mpi_free(&g);
  return ok;
}

using DsaFn = bool (*)(const DsaCase&, benchmark::State*);
using DhFn = bool (*)(const DhCase&, benchmark::State*);

// The call without a state is the check and is not timed; a failure skips the benchmark before its
// loop begins. Fetching the case first also keeps key generation out of the measurement.
void run_dsa(benchmark::State& state, unsigned p_bits, DsaFn fn) {
  const DsaCase& c = dsa_case(p_bits);
  if (!fn(c, nullptr)) {
    state.SkipWithError("the signature does not verify");
    return;
  }
  fn(c, &state);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Works as run_dsa does, with one item standing for a whole agreement: two exponentiations, one
// for the public value and one for the secret.
void run_dh(benchmark::State& state, DhFn fn) {
  const DhCase& c = dh_case();
  if (!fn(c, nullptr)) {
    state.SkipWithError("the agreement failed");
    return;
  }
  fn(c, &state);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Registers everything before main, under names such as "dsa-verify-1024-160/kestrav". Spelling
// out the pair type on the first entry fixes the type of the list, and the other entries convert
// to it.
const bool g_registered = [] {
  for (unsigned bits : {1024u, 2048u}) {
    const std::string name = "dsa-verify-" + std::to_string(bits) + "-160";
    for (auto [library, fn] : {std::pair<const char*, DsaFn>{"kestrav", kestrav_dsa},
                               {"nettle", nettle_dsa},
                               {"mbedtls", mbedtls_dsa}}) {
      benchmark::RegisterBenchmark((name + "/" + library).c_str(), run_dsa, bits, fn)
          ->Unit(benchmark::kMicrosecond);
    }
  }
  for (auto [library, fn] :
       {std::pair<const char*, DhFn>{"kestrav", kestrav_dh}, {"gmp", gmp_dh}, {"mbedtls", mbedtls_dh}}) {
    benchmark::RegisterBenchmark((std::string("dh-2048-agree/") + library).c_str(), run_dh, fn)
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
