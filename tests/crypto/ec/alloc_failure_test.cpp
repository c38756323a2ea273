// Allocation failures in the curve operations a handshake runs: building a named curve,
// decoding a peer's point, an ECDH agreement with a fresh key, an ECDSA signature and its
// verification, and decoding a private key, each with its k-th allocation failing for
// every k until it runs through. Each must then fail with an error on the queue, or give
// the right answer, and leak nothing. The hooks go in before the library's first
// allocation, so this program has a file of its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "ec_support.h"
#include "support/alloc_sweep.h"
#include "support/failing_alloc.h"

namespace {

using namespace ec_testing;

const bool g_hooks_installed = testing_support::install_failing_allocator();

using Operation = testing_support::SweptOperation;

struct Case {
  const char* name;
  std::function<Operation()> prepare;
};

// A fixed key on the curve: d = 0x1234...; its point and a signature are made once.
std::shared_ptr<KeyPtr> fixed_key(int nid) {
  auto key = std::make_shared<KeyPtr>(key_of(nid, "123456789ABCDEF0123456789ABCDEF0", {}));
  PointPtr q(EC_POINT_new((*key)->group));
  EXPECT_EQ(ec_point_mul_secret((*key)->group, q.get(), (*key)->priv_key, nullptr, nullptr), 1);
  EXPECT_EQ(EC_KEY_set_public_key(key->get(), q.get()), 1);
  return key;
}

Operation agreement(int nid) {
  auto peer = fixed_key(nid);
  return [peer, nid] {
    KeyPtr mine(EC_KEY_new_by_curve_name(nid));
    if (mine == nullptr || EC_KEY_generate_key(mine.get()) != 1) return std::string();
    unsigned char out[80];
    const int n = ECDH_compute_key(out, sizeof out, (*peer)->pub_key, mine.get(), nullptr);
    return std::string(n > 0 ? "agreed" : "");
  };
}

const Case kCases[] = {
    {"a named curve",
     [] { return Operation([] { return std::string(group(kP384) != nullptr ? "built" : ""); }); }},
    {"a compressed point",
     [] {
       GroupPtr g = group(kP256);
       auto octets = std::make_shared<Bytes>(
           point_octets(g.get(), EC_GROUP_get0_generator(g.get()), POINT_CONVERSION_COMPRESSED));
       return Operation([octets] {
         GroupPtr curve = group(kP256);
         if (curve == nullptr) return std::string();
         PointPtr p = point_from(curve.get(), *octets);
         return p != nullptr ? testing_support::to_hex(
                                   point_octets(curve.get(), p.get(), POINT_CONVERSION_UNCOMPRESSED))
                             : std::string();
       });
     }},
    {"ECDH on P-256", [] { return agreement(kP256); }},
    {"ECDH on K-163", [] { return agreement(kK163); }},
    {"ECDSA signing and verification",
     [] {
       auto key = fixed_key(kP256);
       return Operation([key] {
         unsigned char dgst[20] = {1, 2, 3};
         unsigned char sig[80];
         unsigned int length = 0;
         if (ECDSA_sign(0, dgst, 20, sig, &length, key->get()) != 1) return std::string();
         return std::string(
             ECDSA_verify(0, dgst, 20, sig, static_cast<int>(length), key->get()) == 1 ? "valid" : "");
       });
     }},
    {"a private key's DER",
     [] {
       auto key = fixed_key(kB163);
       unsigned char* der = nullptr;
       const int n = i2d_ECPrivateKey(key->get(), &der);
       auto bytes = std::make_shared<Bytes>(der, der + n);
       CRYPTO_free(der);
       return Operation([bytes] {
         const unsigned char* p = bytes->data();
         KeyPtr back(d2i_ECPrivateKey(nullptr, &p, static_cast<long>(bytes->size())));
         return back != nullptr ? testing_support::to_hex(bytes_of(back->priv_key)) : std::string();
       });
     }},
};

TEST(EcAllocationFailure, EveryAllocationFailsCleanlyAndNothingLeaks) {
  ASSERT_TRUE(g_hooks_installed);
  seed_pool();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const testing_support::SweepCounts counts = testing_support::sweep_allocation_failures(c.prepare, 20000);
    std::printf("%s: runs through after %ld allocations, %d clean failures\n", c.name, counts.allocations,
                counts.failures);
    EXPECT_GT(counts.failures, 0);
  }
}

}  // namespace
