// Modular exponentiation: Kestrav, GMP, mbedTLS, wolfSSL and Botan on the same odd moduli
// of 1024, 2048 and 4096 bits with exponents of full size and bases below the modulus, the
// plain and the constant-time routine of each (mbedTLS has one routine, and Botan's
// power_mod is its constant-time one, so each serves both rows). Kestrav and mbedTLS get
// their Montgomery set-up made once, as a key record caches it; GMP, wolfSSL and Botan have
// no such cache and make their own on every call, which costs little beside a full
// exponentiation.
#include <benchmark/benchmark.h>
#include <botan/bigint.h>
#include <botan/numthry.h>
#include <gmp.h>
#include <mbedtls/bignum.h>
// wolfSSL's settings first: they fix the layout of its numbers.
#include <wolfssl/options.h>
#include <wolfssl/wolfcrypt/sp_int.h>

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/bn/bn.h"
#include "ratios.h"

namespace {

// Big-endian operands from a fixed generator: m odd with its top bit set, e with its top
// bit set, a below m.
struct Operands {
  int bits;
  std::vector<unsigned char> m, e, a;
};

Operands make_operands(int bits) {
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(bits);
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return static_cast<unsigned char>(x >> 32);
  };
  Operands o{bits, {}, {}, {}};
  const std::size_t n = static_cast<std::size_t>(bits / 8);
  for (auto* v : {&o.m, &o.e, &o.a}) {
    v->resize(n);
    for (unsigned char& b : *v) b = next();
  }
  o.m[0] |= 0x80;
  o.m[n - 1] |= 1;
  o.e[0] |= 0x80;
  o.a[0] = static_cast<unsigned char>(o.m[0] >> 1);
  return o;
}

const Operands& operands(int bits) {
  static const Operands o1024 = make_operands(1024), o2048 = make_operands(2048), o4096 = make_operands(4096);
  return bits == 1024 ? o1024 : bits == 2048 ? o2048 : o4096;
}

std::vector<unsigned char> kestrav_exp(const Operands& o, bool consttime, benchmark::State* state) {
  BN_CTX* ctx = BN_CTX_new();
  BIGNUM* m = BN_bin2bn(o.m.data(), static_cast<int>(o.m.size()), nullptr);
  BIGNUM* e = BN_bin2bn(o.e.data(), static_cast<int>(o.e.size()), nullptr);
  BIGNUM* a = BN_bin2bn(o.a.data(), static_cast<int>(o.a.size()), nullptr);
  BIGNUM* r = BN_new();
  BN_MONT_CONTEXT* mont = BN_MONT_CONTEXT_new();
  std::vector<unsigned char> out;
  if (BN_MONT_CONTEXT_set(mont, m, ctx) == 1) {
    auto run = consttime ? BN_mod_exp_mont_consttime : BN_mod_exp_mont;
    bool ok = run(r, a, e, m, ctx, mont) == 1;
    if (state != nullptr) {
      for (auto _ : *state) {
        ok = run(r, a, e, m, ctx, mont) == 1 && ok;
        benchmark::DoNotOptimize(r->words);
      }
    }
    if (ok) {
      out.resize(static_cast<std::size_t>(BN_num_bytes(r)));
      BN_bn2bin(r, out.data());
    }
  }
  BN_MONT_CONTEXT_free(mont);
  for (BIGNUM* n : {m, e, a, r}) BN_free(n);
  BN_CTX_free(ctx);
  return out;
}

std::vector<unsigned char> gmp_exp(const Operands& o, bool consttime, benchmark::State* state) {
  mpz_t m, e, a, r;
  mpz_inits(m, e, a, r, nullptr);
  mpz_import(m, o.m.size(), 1, 1, 1, 0, o.m.data());
  mpz_import(e, o.e.size(), 1, 1, 1, 0, o.e.data());
  mpz_import(a, o.a.size(), 1, 1, 1, 0, o.a.data());
  auto run = [&] { consttime ? mpz_powm_sec(r, a, e, m) : mpz_powm(r, a, e, m); };
  run();
  if (state != nullptr) {
    for (auto _ : *state) {
      run();
      benchmark::DoNotOptimize(r);
    }
  }
  std::vector<unsigned char> out((mpz_sizeinbase(r, 2) + 7) / 8);
  std::size_t count = 0;
  mpz_export(out.data(), &count, 1, 1, 1, 0, r);
  out.resize(count);
  mpz_clears(m, e, a, r, nullptr);
  return out;
}

std::vector<unsigned char> mbedtls_exp(const Operands& o, bool, benchmark::State* state) {
  mbedtls_mpi m, e, a, r, rr;
  for (mbedtls_mpi* v : {&m, &e, &a, &r, &rr}) mbedtls_mpi_init(v);
  std::vector<unsigned char> out;
  bool ok = mbedtls_mpi_read_binary(&m, o.m.data(), o.m.size()) == 0 &&
            mbedtls_mpi_read_binary(&e, o.e.data(), o.e.size()) == 0 &&
            mbedtls_mpi_read_binary(&a, o.a.data(), o.a.size()) == 0 &&
            mbedtls_mpi_exp_mod(&r, &a, &e, &m, &rr) == 0;
  if (ok && state != nullptr) {
    for (auto _ : *state) {
      ok = mbedtls_mpi_exp_mod(&r, &a, &e, &m, &rr) == 0 && ok;
      benchmark::DoNotOptimize(r.p);
    }
  }
  if (ok) {
    out.resize(mbedtls_mpi_size(&r));
    if (mbedtls_mpi_write_binary(&r, out.data(), out.size()) != 0) out.clear();
  }
  for (mbedtls_mpi* v : {&m, &e, &a, &r, &rr}) mbedtls_mpi_free(v);
  return out;
}

std::vector<unsigned char> wolfssl_exp(const Operands& o, bool consttime, benchmark::State* state) {
  // Numbers of up to twice the largest size: they live on the heap, not on the stack.
  auto* v = new sp_int[4];
  sp_int *m = &v[0], *e = &v[1], *a = &v[2], *r = &v[3];
  std::vector<unsigned char> out;
  bool ok = sp_init_multi(m, e, a, r, nullptr, nullptr) == MP_OKAY &&
            sp_read_unsigned_bin(m, o.m.data(), static_cast<word32>(o.m.size())) == MP_OKAY &&
            sp_read_unsigned_bin(e, o.e.data(), static_cast<word32>(o.e.size())) == MP_OKAY &&
            sp_read_unsigned_bin(a, o.a.data(), static_cast<word32>(o.a.size())) == MP_OKAY;
  auto run = [&] { return (consttime ? sp_exptmod(a, e, m, r) : sp_exptmod_nct(a, e, m, r)) == MP_OKAY; };
  ok = ok && run();
  if (ok && state != nullptr) {
    for (auto _ : *state) {
      ok = run() && ok;
      benchmark::DoNotOptimize(r);
    }
  }
  if (ok) {
    out.resize(static_cast<std::size_t>(sp_unsigned_bin_size(r)));
    if (sp_to_unsigned_bin_len(r, out.data(), static_cast<int>(out.size())) != MP_OKAY) out.clear();
  }
  for (int i = 0; i < 4; ++i) sp_clear(&v[i]);
  delete[] v;
  return out;
}

std::vector<unsigned char> botan_exp(const Operands& o, bool, benchmark::State* state) {
  const Botan::BigInt m(o.m.data(), o.m.size()), e(o.e.data(), o.e.size()), a(o.a.data(), o.a.size());
  Botan::BigInt r = Botan::power_mod(a, e, m);
  if (state != nullptr) {
    for (auto _ : *state) {
      r = Botan::power_mod(a, e, m);
      benchmark::DoNotOptimize(r.data());
    }
  }
  std::vector<unsigned char> out(r.bytes());
  r.binary_encode(out.data());
  return out;
}

using ExpFn = std::vector<unsigned char> (*)(const Operands&, bool, benchmark::State*);

struct Variant {
  int bits;
  bool consttime;
  ExpFn fn;
};

// Every library's answer is checked against GMP's before timing.
void run(benchmark::State& state, Variant v) {
  const Operands& o = operands(v.bits);
  const std::vector<unsigned char> want = gmp_exp(o, false, nullptr);
  if (v.fn(o, v.consttime, nullptr) != want) {
    state.SkipWithError("the result differs from GMP's");
    return;
  }
  v.fn(o, v.consttime, &state);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

const bool g_registered = [] {
  for (int bits : {1024, 2048, 4096}) {
    for (bool consttime : {false, true}) {
      const std::string name = std::string(consttime ? "modexp-ct-" : "modexp-") + std::to_string(bits);
      for (auto [library, fn] : {std::pair<const char*, ExpFn>{"kestrav", kestrav_exp},
                                 {"gmp", gmp_exp},
                                 {"mbedtls", mbedtls_exp},
                                 {"wolfssl", wolfssl_exp},
                                 {"botan", botan_exp}}) {
        benchmark::RegisterBenchmark((name + "/" + library).c_str(), run, Variant{bits, consttime, fn})
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  return true;
}();

}  // namespace
