// Elliptic curves as an ECDHE client spends them: one agreement (a fresh key on the
// server's curve, then the shared value with the server's point) on P-256 and P-384, and
// one ECDSA verification (a server key exchange or a certificate) on each, beside nettle
// and mbedTLS on the same points and signatures; and the agreement on the binary curve
// B-283, which neither peer has. The server keys and signatures come from nettle with a
// fixed seed (B-283's from Kestrav itself).
#include <benchmark/benchmark.h>
#include <gmp.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/ecdsa.h>
#include <nettle/ecc-curve.h>
#include <nettle/ecc.h>
#include <nettle/ecdsa.h>
#include <nettle/yarrow.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/ec/ec.h"
#include "crypto/ecdh/ecdh.h"
#include "crypto/ecdsa/ecdsa.h"
#include "crypto/rand/rand.h"
#include "ratios.h"
#include "seeded_random.h"

namespace {

using Bytes = std::vector<unsigned char>;

using kestrav_bench::mbedtls_random;
using kestrav_bench::nettle_random;

// Times each library on the same work: a case holds one server point, digest and signature, and
// every operation function turns it into its library's own types before the timed loop, so that
// decoding isn't measured. The registration at the end runs before main and hands each function to
// a runner, which calls it once without a state as a trial and then again with the state to
// measure. Cases are built on first use and kept. The generator here is one stream shared by case
// making and by the nettle and mbedTLS agreements, so each draw moves it on for the next.
yarrow256_ctx& random_stream() {
  static yarrow256_ctx ctx = kestrav_bench::seeded_stream(24, 9);
  return ctx;
}

// Big-endian octets of a non-negative `v`, padded with zeros on the left; `v` must fit in `length`
// octets. mpz_export drops leading zeros, so 0x1234 with length 4 gives count 2, copied to offset
// 2: 00 00 12 34. For zero the count is 0 and the result stays all zeros.
Bytes bytes_of(const mpz_t v, size_t length) {
  Bytes out(length, 0);
  size_t count = 0;
  Bytes raw((mpz_sizeinbase(v, 2) + 7) / 8);
  mpz_export(raw.data(), &count, 1, 1, 1, 0, v);
  std::memcpy(out.data() + length - count, raw.data(), count);
  return out;
}

// A server's point (uncompressed octets), and a signature (r, s) by its key over a digest.
struct EcCase {
  int nid;
  // Kept as a getter, which the nettle functions call to obtain the curve.
  const ecc_curve* (*nettle)();
  mbedtls_ecp_group_id mbedtls;
  // Octets of one coordinate, 32 or 48. It also fits r and s, as the group orders of these two
  // curves are as long as their fields.
  size_t field_len;
  Bytes point;  // 04 x y
  Bytes r, s;
  uint8_t digest[20];
};

// The order of the draws matters: the key pair, the digest and the signature each take bytes from
// the shared stream, so moving one changes all that follow.
EcCase make_case(int nid, const ecc_curve* (*curve)(), mbedtls_ecp_group_id id, size_t field_len) {
  yarrow256_ctx& rnd = random_stream();
  EcCase c{nid, curve, id, field_len, {}, {}, {}, {}};
  ecc_point pub;
  ecc_scalar priv;
  ecc_point_init(&pub, curve());
  ecc_scalar_init(&priv, curve());
  ecdsa_generate_keypair(&pub, &priv, &rnd, nettle_random);
  mpz_t x, y;
  mpz_inits(x, y, nullptr);
  ecc_point_get(&pub, x, y);
  const Bytes bx = bytes_of(x, field_len), by = bytes_of(y, field_len);
  // The octet 4 marks an uncompressed point. With both coordinates padded to the field length,
  // P-256 gives 1 + 32 + 32 = 65 octets and P-384 gives 97.
  c.point.push_back(4);
  c.point.insert(c.point.end(), bx.begin(), bx.end());
  c.point.insert(c.point.end(), by.begin(), by.end());
  // Random octets stand in for a hash, since signing and verifying work from the digest alone.
  nettle_random(&rnd, sizeof c.digest, c.digest);
  dsa_signature sig;
  dsa_signature_init(&sig);
  ecdsa_sign(&priv, &rnd, nettle_random, sizeof c.digest, c.digest, &sig);
  c.r = bytes_of(sig.r, field_len);
  c.s = bytes_of(sig.s, field_len);
  dsa_signature_clear(&sig);
  mpz_clears(x, y, nullptr);
  ecc_point_clear(&pub);
  ecc_scalar_clear(&priv);
  return c;
}

const EcCase& ec_case(int nid) {
  // Both cases are built on the first call, whichever curve is asked for and P-256 first, so the
  // values don't depend on which benchmarks are selected.
  static const EcCase p256 = make_case(415, nettle_get_secp_256r1, MBEDTLS_ECP_DP_SECP256R1, 32);
  static const EcCase p384 = make_case(715, nettle_get_secp_384r1, MBEDTLS_ECP_DP_SECP384R1, 48);
  return nid == 415 ? p256 : p384;
}

// B-283's server point: a key made here.
const Bytes& b283_point() {
  static const Bytes point = [] {
    random_stream();
    EC_KEY* key = EC_KEY_new_by_curve_name(730);
    if (key == nullptr || EC_KEY_generate_key(key) != 1) std::abort();
    // A 283-bit field element takes 36 octets (35 full ones and 3 bits), so the point takes 73.
    Bytes out(1 + 2 * 36);
    if (EC_POINT_point2oct(key->group, key->pub_key, POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(),
                           nullptr) != out.size()) {
      std::abort();
    }
    EC_KEY_free(key);
    return out;
  }();
  return point;
}

// Each returns whether it worked, running `state` when it is given.
bool kestrav_agree_on(int nid, const Bytes& server, benchmark::State* state) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(nid);
  EC_POINT* peer = EC_POINT_new(group);
  bool ok = EC_POINT_oct2point(group, peer, server.data(), server.size(), nullptr) == 1;
  // Room for the largest shared value here, the 48 octets of P-384; B-283 needs 36.
  unsigned char secret[72];
  // The measured unit is the client's share: a new key and the shared value. The peer's point is
  // decoded once, outside it.
  auto agree = [&] {
    EC_KEY* key = EC_KEY_new_by_curve_name(nid);
    const bool done = key != nullptr && EC_KEY_generate_key(key) == 1 &&
                      ECDH_compute_key(secret, sizeof secret, peer, key, nullptr) > 0;
    EC_KEY_free(key);
    return done;
  };
  ok = ok && agree();
  if (state != nullptr) {
    // agree() stands on the left so that it runs on each iteration even after a failure; with `ok`
    // first, the loop would go on timing nothing.
    for (auto _ : *state) ok = agree() && ok;
  }
  EC_POINT_free(peer);
  EC_GROUP_free(group);
  return ok;
}

bool kestrav_agree(const EcCase& c, benchmark::State* state) {
  return kestrav_agree_on(c.nid, c.point, state);
}

bool nettle_agree(const EcCase& c, benchmark::State* state) {
  const ecc_curve* curve = c.nettle();
  yarrow256_ctx& rnd = random_stream();
  mpz_t x, y;
  mpz_inits(x, y, nullptr);
  // x starts after the format octet and y follows it: for P-256, offsets 1 and 33.
  mpz_import(x, c.field_len, 1, 1, 1, 0, c.point.data() + 1);
  mpz_import(y, c.field_len, 1, 1, 1, 0, c.point.data() + 1 + c.field_len);
  ecc_point peer, pub, shared;
  ecc_point_init(&peer, curve);
  ecc_point_init(&pub, curve);
  ecc_point_init(&shared, curve);
  ecc_scalar priv;
  ecc_scalar_init(&priv, curve);
  // Succeeds only for a point on the curve. The coordinates must be set here, before agree()
  // reuses `x` for its result.
  bool ok = ecc_point_set(&peer, x, y) == 1;
  auto agree = [&] {
    ecc_scalar_random(&priv, &rnd, nettle_random);
    ecc_point_mul_g(&pub, &priv);
    ecc_point_mul(&shared, &priv, &peer);
    // Only the x coordinate is the shared value, so y isn't asked for; converting it out of
    // nettle's internal form is part of the measured work.
    ecc_point_get(&shared, x, nullptr);
    return mpz_sgn(x) > 0;
  };
  ok = ok && agree();
  if (state != nullptr) {
    for (auto _ : *state) ok = agree() && ok;
  }
  ecc_scalar_clear(&priv);
  ecc_point_clear(&shared);
  ecc_point_clear(&pub);
  ecc_point_clear(&peer);
  mpz_clears(x, y, nullptr);
  return ok;
}

bool mbedtls_agree(const EcCase& c, benchmark::State* state) {
  yarrow256_ctx& rnd = random_stream();
  mbedtls_ecp_group grp;
  mbedtls_ecp_point peer, pub;
  mbedtls_mpi d, z;
  mbedtls_ecp_group_init(&grp);
  mbedtls_ecp_point_init(&peer);
  mbedtls_ecp_point_init(&pub);
  mbedtls_mpi_init(&d);
  mbedtls_mpi_init(&z);
  // The chain stops at the first failure, since the group must be loaded before the point can be
  // read and checked against it.
  bool ok = mbedtls_ecp_group_load(&grp, c.mbedtls) == 0 &&
            mbedtls_ecp_point_read_binary(&grp, &peer, c.point.data(), c.point.size()) == 0 &&
            mbedtls_ecp_check_pubkey(&grp, &peer) == 0;
  auto agree = [&] {
    // gen_public writes the private value `d` that compute_shared then reads. The second call
    // takes the generator too, for blinding.
    return mbedtls_ecdh_gen_public(&grp, &d, &pub, mbedtls_random, &rnd) == 0 &&
           mbedtls_ecdh_compute_shared(&grp, &z, &peer, &d, mbedtls_random, &rnd) == 0;
  };
  ok = ok && agree();
  if (state != nullptr) {
    for (auto _ : *state) ok = agree() && ok;
  }
  mbedtls_mpi_free(&z);
  mbedtls_mpi_free(&d);
  mbedtls_ecp_point_free(&pub);
  mbedtls_ecp_point_free(&peer);
  mbedtls_ecp_group_free(&grp);
  return ok;
}

bool kestrav_verify(const EcCase& c, benchmark::State* state) {
  EC_KEY* key = EC_KEY_new_by_curve_name(c.nid);
  EC_POINT* q = EC_POINT_new(key->group);
  bool ok = EC_POINT_oct2point(key->group, q, c.point.data(), c.point.size(), nullptr) == 1 &&
            EC_KEY_set_public_key(key, q) == 1;
  // The struct lives on the stack and only its two numbers are allocated, hence the separate
  // BN_free calls below.
  ECDSA_SIG sig{BN_bin2bn(c.r.data(), static_cast<int>(c.r.size()), nullptr),
                BN_bin2bn(c.s.data(), static_cast<int>(c.s.size()), nullptr)};
  // Only 1 means a valid signature; comparing with 1 counts both a mismatch and an error as
  // failure.
  ok = ok && ECDSA_do_verify(c.digest, sizeof c.digest, &sig, key) == 1;
  if (state != nullptr) {
    for (auto _ : *state) ok = ECDSA_do_verify(c.digest, sizeof c.digest, &sig, key) == 1 && ok;
  }
  BN_free(sig.r);
  BN_free(sig.s);
  EC_POINT_free(q);
  EC_KEY_free(key);
  return ok;
}

bool nettle_verify(const EcCase& c, benchmark::State* state) {
  const ecc_curve* curve = c.nettle();
  mpz_t x, y;
  mpz_inits(x, y, nullptr);
  mpz_import(x, c.field_len, 1, 1, 1, 0, c.point.data() + 1);
  mpz_import(y, c.field_len, 1, 1, 1, 0, c.point.data() + 1 + c.field_len);
  ecc_point pub;
  ecc_point_init(&pub, curve);
  dsa_signature sig;
  dsa_signature_init(&sig);
  mpz_import(sig.r, c.r.size(), 1, 1, 1, 0, c.r.data());
  mpz_import(sig.s, c.s.size(), 1, 1, 1, 0, c.s.data());
  // The verification ahead of the loop shows that the signature is accepted before it is timed.
  bool ok = ecc_point_set(&pub, x, y) == 1 && ecdsa_verify(&pub, sizeof c.digest, c.digest, &sig) == 1;
  if (state != nullptr) {
    for (auto _ : *state) ok = ecdsa_verify(&pub, sizeof c.digest, c.digest, &sig) == 1 && ok;
  }
  dsa_signature_clear(&sig);
  ecc_point_clear(&pub);
  mpz_clears(x, y, nullptr);
  return ok;
}

bool mbedtls_verify(const EcCase& c, benchmark::State* state) {
  mbedtls_ecp_group grp;
  mbedtls_ecp_point q;
  mbedtls_mpi r, s;
  mbedtls_ecp_group_init(&grp);
  mbedtls_ecp_point_init(&q);
  mbedtls_mpi_init(&r);
  mbedtls_mpi_init(&s);
  bool ok = mbedtls_ecp_group_load(&grp, c.mbedtls) == 0 &&
            mbedtls_ecp_point_read_binary(&grp, &q, c.point.data(), c.point.size()) == 0 &&
            mbedtls_mpi_read_binary(&r, c.r.data(), c.r.size()) == 0 &&
            mbedtls_mpi_read_binary(&s, c.s.data(), c.s.size()) == 0 &&
            mbedtls_ecdsa_verify(&grp, c.digest, sizeof c.digest, &q, &r, &s) == 0;
  if (state != nullptr) {
    for (auto _ : *state) ok = mbedtls_ecdsa_verify(&grp, c.digest, sizeof c.digest, &q, &r, &s) == 0 && ok;
  }
  mbedtls_mpi_free(&s);
  mbedtls_mpi_free(&r);
  mbedtls_ecp_point_free(&q);
  mbedtls_ecp_group_free(&grp);
  return ok;
}

using EcFn = bool (*)(const EcCase&, benchmark::State*);

// The trial call makes a broken operation show as an error in place of a rate. Fetching the case
// first keeps its key making and signing out of the timing.
void run_ec(benchmark::State& state, int nid, EcFn fn) {
  const EcCase& c = ec_case(nid);
  if (!fn(c, nullptr)) {
    state.SkipWithError("the operation failed");
    return;
  }
  fn(c, &state);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void run_b283(benchmark::State& state) {
  if (!kestrav_agree_on(730, b283_point(), nullptr)) {
    state.SkipWithError("the agreement failed");
    return;
  }
  kestrav_agree_on(730, b283_point(), &state);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// Initialising this constant does the registering. Two curves, two operations and three libraries
// give 12 names such as "ecdh-p256/nettle"; B-283 adds one more.
const bool g_registered = [] {
  for (auto [nid, curve] : {std::pair{415, "p256"}, {715, "p384"}}) {
    for (auto [operation, fns] :
         {std::pair<const char*, std::vector<std::pair<const char*, EcFn>>>{
              "ecdh", {{"kestrav", kestrav_agree}, {"nettle", nettle_agree}, {"mbedtls", mbedtls_agree}}},
          {"ecdsa-verify",
           {{"kestrav", kestrav_verify}, {"nettle", nettle_verify}, {"mbedtls", mbedtls_verify}}}}) {
      for (auto [library, fn] : fns) {
        const std::string name = std::string(operation) + "-" + curve + "/" + library;
        benchmark::RegisterBenchmark(name.c_str(), run_ec, nid, fn)->Unit(benchmark::kMicrosecond);
      }
    }
  }
  benchmark::RegisterBenchmark("ecdh-b283/kestrav", run_b283)->Unit(benchmark::kMicrosecond);
  return true;
}();

}  // namespace
