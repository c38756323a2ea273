// Every allocation of a verification failed in turn (the store and certificates are made
// first): each run either verifies or refuses with a non-zero code, never a refusal that
// reads as "ok", and nothing leaks.
#include <gtest/gtest.h>

#include "crypto/err/err.h"
#include "support/failing_alloc.h"
#include "verify_support.h"

namespace {

using namespace verify_testing;

const bool g_hooks_installed = testing_support::install_failing_allocator();

// Verifies leaf over inter with each allocation failed in turn until one run needs no
// failure; inter is copied for every run, so its caches are made under the failures too.
void fail_each_allocation(X509_STORE* store, X509* leaf, X509* inter, const Options& options) {
  // Once through, so that the shared certificates' caches and the library's tables are
  // made before blocks are counted.
  {
    Untrusted untrusted;
    untrusted.add(Cert(X509_dup(inter)));
    ASSERT_EQ(verify(store, leaf, untrusted.stack, options).result, 1);
    KV_ERR(ERR_LIB_X509, X509_F_X509_VERIFY_CERT, ERR_R_MALLOC_FAILURE);
    ERR_clear_queue();
  }
  bool completed = false;
  long allowed = 0;
  for (; !completed && allowed < 2000; ++allowed) {
    SCOPED_TRACE(std::to_string(allowed) + " allocations");
    const long before = testing_support::live_blocks();
    Outcome outcome{};
    bool failed = false;
    {
      Untrusted untrusted;
      untrusted.add(Cert(X509_dup(inter)));
      ASSERT_EQ(PTR_STACK_count(untrusted.stack), 1);
      testing_support::fail_after(allowed);
      outcome = verify(store, leaf, untrusted.stack, options);
      failed = testing_support::failure_happened();
      testing_support::stop_failing();
    }
    ERR_clear_queue();
    EXPECT_EQ(testing_support::live_blocks(), before);
    if (outcome.result == 1) {
      EXPECT_EQ(outcome.error, VERIFY_OK);
    } else if (outcome.result != -9 && outcome.result != -8) {  // not the set-up failing
      EXPECT_NE(outcome.error, VERIFY_OK);
    }
    completed = !failed;
    if (completed) {
      EXPECT_EQ(outcome.result, 1);
    }
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(allowed, 3);
}

TEST(VerifyAllocationFailures, NoRefusalReadsAsOk) {
  ASSERT_TRUE(g_hooks_installed);
  ASSERT_EQ(EVP_add_signature_digests(), 1);
  Store store = store_of({"root", "inter_crl"});
  Cert leaf = load("leaf");
  Cert inter = load("inter");
  ASSERT_TRUE(store && leaf && inter);
  fail_each_allocation(store.get(), leaf.get(), inter.get(),
                       Options{.time = 1893456000, .flags = VF_CRL_CHECK});
}

// The policy check with an explicit policy required: the intermediate's policy cache, the
// tree (a node made under the leaf's anyPolicy) and its sets.
TEST(VerifyAllocationFailures, PolicyCheck) {
  ASSERT_TRUE(g_hooks_installed);
  ASSERT_EQ(EVP_add_signature_digests(), 1);
  Store store = store_of({"../policy/root"});
  Cert leaf = load("../policy/l_any");
  Cert inter = load("../policy/i_p1");
  ASSERT_TRUE(store && leaf && inter);
  fail_each_allocation(store.get(), leaf.get(), inter.get(),
                       Options{.time = 1893456000, .flags = VF_POLICY_CHECK | VF_EXPLICIT_POLICY});
}

}  // namespace
