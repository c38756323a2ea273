// Several threads verifying chains at once against one shared store, whose issuers and
// revocation list come from a hashed directory on first use: the directory's files are
// loaded once, the cache is never sorted under a reader, and the shared certificates'
// caches and marks are filled safely. Run under ThreadSanitizer in a CI step of its own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "support/host_locks.h"
#include "verify_support.h"

namespace {

using namespace verify_testing;
namespace fs = std::filesystem;

// The fixture copied under its hashed name, as kestrav-rehash would name it.
void place(const fs::path& dir, const std::string& fixture, bool crl, int number) {
  unsigned long hash = 0;
  if (crl) {
    Crl list = load_crl(fixture);
    ASSERT_TRUE(list);
    hash = X509_NAME_hash(list->crl->issuer);
  } else {
    Cert x = load(fixture);
    ASSERT_TRUE(x);
    hash = X509_subject_name_hash(x.get());
  }
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.%s%d", hash, crl ? "r" : "", number);
  fs::copy_file(verify_path(fixture + ".der"), dir / name, fs::copy_options::overwrite_existing);
}

TEST(VerifyThreads, SharedStoreAndDirectory) {
  ASSERT_EQ(EVP_add_signature_digests(), 1);
  testing_support::HostLocks locks;
  const fs::path dir = fs::temp_directory_path() / "kestrav_verify_threads";
  fs::remove_all(dir);
  fs::create_directories(dir);
  place(dir, "root", false, 0);
  place(dir, "twin", false, 0);  // the intermediate's subject with another key, found first
  place(dir, "inter", false, 1);
  place(dir, "inter_crl", true, 0);

  Store store(X509_STORE_new());
  X509_STORE_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_STORE_LOOKUP_hash_dir());
  ASSERT_EQ(X509_STORE_LOOKUP_add_dir(lookup, dir.string().c_str(), FILETYPE_ASN1), 1);
  Cert shared_leaf = load("leaf");

  constexpr int kThreads = 4;
  constexpr int kRounds = 20;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Cert own_leaf = load("leaf");
      Cert revoked = load("revoked");
      for (int round = 0; round < kRounds; ++round) {
        X509* leaf = (round + t) % 2 == 0 ? shared_leaf.get() : own_leaf.get();
        const Options plain{.time = 1893456000, .purpose = X509_PURPOSE_SSL_SERVER};
        if (verify(store.get(), leaf, nullptr, plain).error != VERIFY_OK) ++wrong;
        Options checked = plain;
        checked.flags = VF_CRL_CHECK;
        if (verify(store.get(), revoked.get(), nullptr, checked).error != VERIFY_CERT_REVOKED) ++wrong;
        ERR_clear_queue();
      }
      ERR_release_thread_state(0);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // Each object of the directory entered the cache once.
  EXPECT_EQ(PTR_STACK_count(store->objects), 4);
  fs::remove_all(dir);
}

}  // namespace
