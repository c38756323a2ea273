// The store: adds and their refusals, the directory lookup over directories named by
// kestrav-rehash (two issuers sharing a subject, a revocation list, an entry that is not a
// certificate), and the default paths.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/errors.h"
#include "verify_support.h"

namespace {

using namespace verify_testing;
namespace fs = std::filesystem;

constexpr long long kReference = 1893456000;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(EVP_add_signature_digests(), 1);
    dir_ = fs::temp_directory_path() /
           ("kestrav_store_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void copy_in(const std::string& fixture, const std::string& as) {
    fs::copy_file(verify_path(fixture + ".der"), dir_ / as, fs::copy_options::overwrite_existing);
  }
  void rehash() {
    const char* tool = std::getenv("KESTRAV_REHASH");
    ASSERT_NE(tool, nullptr);
    const std::string command = std::string(tool) + " " + dir_.string() + " 2>" + (dir_ / "log").string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    fs::remove(dir_ / "log");
  }
  Store dir_store(int type = FILETYPE_ASN1) {
    Store store(X509_STORE_new());
    X509_STORE_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_STORE_LOOKUP_hash_dir());
    if (lookup == nullptr || X509_STORE_LOOKUP_add_dir(lookup, dir_.string().c_str(), type) != 1)
      return Store();
    return store;
  }

  fs::path dir_;
};

TEST_F(StoreTest, SameCertificateTwiceIsRefused) {
  Store store = store_of({"root", "inter"});
  ASSERT_TRUE(store);
  testing_support::drain_errors();
  Cert again = load("inter");
  EXPECT_EQ(X509_STORE_add_cert(store.get(), again.get()), 0);
  const unsigned long code = testing_support::sole_error();
  EXPECT_EQ(ERR_GET_LIB(code), ERR_LIB_X509);
  EXPECT_EQ(ERR_GET_REASON(code), X509_R_CERT_ALREADY_IN_HASH_TABLE);
  // Another certificate of the same subject is welcome.
  Cert twin = load("twin");
  EXPECT_EQ(X509_STORE_add_cert(store.get(), twin.get()), 1);
}

// The twin shares the intermediate's subject with another key; added first, it is found
// first, and the issuer search passes over it by the leaf's authority key identifier.
TEST_F(StoreTest, IssuerSearchPicksTheMatchingKeyAmongOneSubject) {
  Store store = store_of({"root", "twin", "inter"});
  Cert leaf = load("leaf");
  EXPECT_EQ(verify(store.get(), leaf.get(), nullptr, {.time = kReference}).error, VERIFY_OK);
}

TEST_F(StoreTest, DirectoryMadeByRehash) {
  copy_in("root", "root.der");
  copy_in("twin", "a_twin.der");  // named before the intermediate: it becomes HASH.0
  copy_in("inter", "inter.der");
  copy_in("inter_crl", "inter_crl.der");
  {
    std::FILE* notes = std::fopen((dir_ / "notes.txt").string().c_str(), "w");
    ASSERT_NE(notes, nullptr);
    std::fputs("not a certificate\n", notes);
    std::fclose(notes);
  }
  rehash();
  Cert inter = load("inter");
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.1", X509_subject_name_hash(inter.get()));
  EXPECT_TRUE(fs::exists(dir_ / name));
  std::snprintf(name, sizeof name, "%08lx.r0", X509_subject_name_hash(inter.get()));
  EXPECT_TRUE(fs::exists(dir_ / name));
  int named = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) named += entry.path().extension() == ".0" ? 1 : 0;
  EXPECT_EQ(named, 2);  // root and twin; notes.txt was skipped

  Store store = dir_store();
  ASSERT_TRUE(store);
  Cert leaf = load("leaf");
  testing_support::drain_errors();
  EXPECT_EQ(verify(store.get(), leaf.get(), nullptr, {.time = kReference}).error, VERIFY_OK);
  // The file after the last of a name is absent: that ends its sequence, it is no error.
  EXPECT_TRUE(testing_support::drain_errors().empty());
  Cert revoked = load("revoked");
  EXPECT_EQ(verify(store.get(), revoked.get(), nullptr, {.time = kReference, .flags = VF_CRL_CHECK}).error,
            VERIFY_CERT_REVOKED);
  // The directory's files were read once: the cache answers now.
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  EXPECT_EQ(verify(store.get(), leaf.get(), nullptr, {.time = kReference}).error, VERIFY_OK);
}

// A file with a hash name that holds no certificate: the lookup finds nothing, cleanly.
TEST_F(StoreTest, DirectoryEntryThatIsNotACertificate) {
  Cert root = load("root");
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(root.get()));
  std::FILE* junk = std::fopen((dir_ / name).string().c_str(), "wb");
  ASSERT_NE(junk, nullptr);
  std::fputs("\x30\x82\xff\xff truncated", junk);
  std::fclose(junk);
  copy_in("inter", "inter.der");
  rehash();
  Store store = dir_store();
  Cert leaf = load("leaf");
  const Outcome outcome = verify(store.get(), leaf.get(), nullptr, {.time = kReference});
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.error, VERIFY_ISSUER_NOT_FOUND);
  testing_support::drain_errors();
}

TEST_F(StoreTest, StoreFromAPemBundle) {
  Store store(X509_STORE_new());
  ASSERT_EQ(X509_STORE_load_locations(store.get(), verify_path("bundle.pem").c_str(), nullptr), 1);
  EXPECT_EQ(PTR_STACK_count(store->objects), 2);
  Cert leaf = load("leaf");
  EXPECT_EQ(verify(store.get(), leaf.get(), nullptr, {.time = kReference}).error, VERIFY_OK);
  // The file lookup counts objects the store already holds, so loading again still answers 1;
  // the certificate loader refuses the repeat.
  EXPECT_EQ(X509_STORE_load_locations(store.get(), verify_path("bundle.pem").c_str(), nullptr), 1);
  X509_STORE_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_STORE_LOOKUP_file());
  testing_support::drain_errors();
  EXPECT_EQ(X509_load_cert_file(lookup, verify_path("bundle.pem").c_str(), FILETYPE_PEM), 0);
  EXPECT_FALSE(testing_support::drain_errors().empty());
  // A file with no certificate or list in it, and one that is not there.
  EXPECT_EQ(X509_STORE_load_locations(store.get(), verify_path("chains.txt").c_str(), nullptr), 0);
  EXPECT_EQ(X509_STORE_load_locations(store.get(), (dir_ / "absent.pem").string().c_str(), nullptr), 0);
  testing_support::drain_errors();
}

TEST_F(StoreTest, PemDirectoryThroughLoadLocations) {
  for (const char* name : {"root", "twin", "inter", "inter_crl"}) {
    fs::copy_file(verify_path(std::string(name) + ".pem"), dir_ / (std::string(name) + ".pem"));
  }
  rehash();
  Store store(X509_STORE_new());
  ASSERT_EQ(X509_STORE_load_locations(store.get(), nullptr, dir_.string().c_str()), 1);
  Cert leaf = load("leaf");
  EXPECT_EQ(verify(store.get(), leaf.get(), nullptr, {.time = kReference}).error, VERIFY_OK);
  Cert revoked = load("revoked");
  EXPECT_EQ(verify(store.get(), revoked.get(), nullptr, {.time = kReference, .flags = VF_CRL_CHECK}).error,
            VERIFY_CERT_REVOKED);
  testing_support::drain_errors();
}

TEST_F(StoreTest, EmptyDirectoryListIsRefused) {
  Store store(X509_STORE_new());
  X509_STORE_LOOKUP* lookup = X509_STORE_add_lookup(store.get(), X509_STORE_LOOKUP_hash_dir());
  testing_support::drain_errors();
  EXPECT_EQ(X509_STORE_LOOKUP_add_dir(lookup, "", FILETYPE_PEM), 0);
  EXPECT_EQ(ERR_GET_REASON(testing_support::sole_error()), X509_R_INVALID_DIRECTORY);
  // Repeats and empty pieces are taken once; the same lookup serves the method again.
  EXPECT_EQ(X509_STORE_LOOKUP_add_dir(lookup, "a;;b;a;", FILETYPE_PEM), 1);
  EXPECT_EQ(X509_STORE_add_lookup(store.get(), X509_STORE_LOOKUP_hash_dir()), lookup);
}

TEST_F(StoreTest, DefaultPathsNeverFailTheCaller) {
  Store store(X509_STORE_new());
  testing_support::drain_errors();
  EXPECT_EQ(X509_STORE_set_default_paths(store.get()), 1);
  EXPECT_TRUE(testing_support::drain_errors().empty());
}

TEST_F(StoreTest, SettingsInheritanceAndNamedSets) {
  X509_VERIFY_SETTINGS* settings = X509_VERIFY_SETTINGS_new();
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(X509_VERIFY_SETTINGS_set_flags(settings, VF_EXPLICIT_POLICY), 1);
  EXPECT_EQ(settings->flags, VF_EXPLICIT_POLICY | VF_POLICY_CHECK);
  ASSERT_EQ(X509_VERIFY_SETTINGS_set_purpose(settings, X509_PURPOSE_SSL_CLIENT), 1);
  EXPECT_EQ(X509_VERIFY_SETTINGS_inherit(settings, X509_VERIFY_SETTINGS_lookup_named("ssl_server")), 1);
  EXPECT_EQ(settings->purpose, X509_PURPOSE_SSL_SERVER);
  EXPECT_EQ(settings->trust, X509_TRUST_SSL_SERVER);
  EXPECT_EQ(X509_VERIFY_SETTINGS_lookup_named("default")->depth, 9);
  EXPECT_EQ(X509_VERIFY_SETTINGS_lookup_named("nothing"), nullptr);
  X509_VERIFY_SETTINGS_free(settings);
}

// A trust id not in the table is judged by the object rule with the id as the NID: an
// anchor without trust settings is then not trusted.
TEST_F(StoreTest, UnknownTrustIdUsesTheObjectRule) {
  Store store = store_of({"root"});
  Cert leaf = load("leaf");
  Untrusted untrusted;
  untrusted.add(load("inter"));
  Context context(X509_STORE_CTX_new());
  ASSERT_EQ(X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.stack), 1);
  X509_STORE_CTX_set_time(context.get(), 0, kReference);
  context->params->trust = 99;
  EXPECT_EQ(X509_verify_cert(context.get()), 0);
  EXPECT_EQ(context->error, VERIFY_NOT_TRUSTED);
  EXPECT_EQ(X509_TRUST_check(leaf.get(), 99, 0), TRUST_UNTRUSTED);
}

}  // namespace
