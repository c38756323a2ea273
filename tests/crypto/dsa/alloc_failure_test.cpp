// Allocation failures in the public-key operations a handshake runs: a DSA signature, a
// DSA verification and a DH agreement, each with its k-th allocation failing for every k
// until it runs through. Each must then fail with an error on the queue, or succeed with
// the right answer, and leak nothing (the hooks count the blocks). The hooks are installed
// before the library's first allocation, so this program has a file of its own.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "../pk_support.h"
#include "cavs_key.h"
#include "support/alloc_sweep.h"
#include "support/failing_alloc.h"

namespace {

using namespace pk_testing;

const bool g_hooks_installed = testing_support::install_failing_allocator();

using namespace cavs_key;

using Operation = testing_support::SweptOperation;

struct Case {
  const char* name;
  std::function<Operation()> prepare;
};

const Case kCases[] = {
    {"DSA signing",
     [] {
       auto key = std::make_shared<DsaPtr>(dsa_key(kP, kQ, kG, kY, kX));
       const Bytes dgst = digest(EVP_sha1(), bytes_of(kMsg));
       return Operation([key, dgst] {
         unsigned char sig[48];
         unsigned int length = 0;
         if (DSA_sign(0, dgst.data(), 20, sig, &length, key->get()) != 1) return std::string();
         return std::string("signed");
       });
     }},
    {"DSA verification",
     [] {
       auto key = std::make_shared<DsaPtr>(dsa_key(kP, kQ, kG, kY));
       const Bytes dgst = digest(EVP_sha1(), bytes_of(kMsg));
       const Bytes sig = bytes_of(kSig);
       return Operation([key, dgst, sig] {
         const int result =
             DSA_verify(0, dgst.data(), 20, sig.data(), static_cast<int>(sig.size()), key->get());
         return std::string(result == 1 ? "valid" : "");
       });
     }},
    {"DH agreement",
     [] {
       auto dh = std::make_shared<DhPtr>(DH_new());
       (*dh)->p = hex_number(kP);  // odd; the agreement does not need a safe prime
       (*dh)->g = hex_number("2");
       (*dh)->priv_key = hex_number(kX);
       auto peer = std::make_shared<BnPtr>(hex(kY));
       return Operation([dh, peer] {
         unsigned char secret[128];
         const int length = DH_compute_key(secret, peer->get(), dh->get());
         return length > 0 ? testing_support::to_hex(secret, static_cast<std::size_t>(length))
                           : std::string();
       });
     }},
};

TEST(PublicKeyAllocationFailure, EveryAllocationFailsCleanlyAndNothingLeaks) {
  ASSERT_TRUE(g_hooks_installed);
  seed_pool();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_GT(testing_support::sweep_allocation_failures(c.prepare, 3000).failures, 3);
  }
}

}  // namespace
