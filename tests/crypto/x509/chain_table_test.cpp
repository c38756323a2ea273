// Chain verification against the one table of cases (tests/data/verify/chains.txt): each
// row's chain, store, reference time, purpose and options give the expected result code,
// and where certtool judged the same chain its verdict must be ours.
#include <gtest/gtest.h>

#include "verify_support.h"

namespace {

using namespace verify_testing;

// One row of the table, in column order. The chain starts with the leaf, an expected code of 0
// means success, and "-" for certtool means there is no verdict to compare.
struct Case {
  std::string name;
  std::vector<std::string> chain;
  std::vector<std::string> anchors;
  long long time;
  std::string purpose;
  std::string options;
  int expected;
  std::string certtool;
};

// Columns are split at white space, so each one must be filled and none may hold a blank; chain
// and anchors are comma-separated lists within their column.
std::vector<Case> read_cases() {
  std::vector<Case> cases;
  std::ifstream in(verify_path("chains.txt"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Case c;
    std::string chain, anchors;
    fields >> c.name >> chain >> anchors >> c.time >> c.purpose >> c.options >> c.expected >> c.certtool;
    c.chain = split(chain, ',');
    c.anchors = split(anchors, ',');
    cases.push_back(c);
  }
  return cases;
}

// Words that match nothing are passed over, and whatever a row does not name keeps its default.
// "crl,depth=1" sets the CRL flag and a depth of 1.
Options options_of(const Case& c) {
  Options options;
  options.time = c.time;
  options.purpose = purpose_id(c.purpose);
  for (const std::string& option : split(c.options, ',')) {
    if (option == "crl") options.flags |= VF_CRL_CHECK;
    if (option == "ignore_critical") options.flags |= VF_IGNORE_CRITICAL;
    // Searching backwards from position 0 is a prefix test, and the number starts after its six
    // characters: "depth=12" gives 12.
    if (option.rfind("depth=", 0) == 0) options.depth = std::stoi(option.substr(6));
  }
  return options;
}

class ChainTable : public ::testing::Test {
 protected:
  // Runs before each test, so none depends on another having registered the signature digests.
  void SetUp() override { ASSERT_EQ(EVP_add_signature_digests(), 1); }
};

TEST_F(ChainTable, EveryCase) {
  const std::vector<Case> cases = read_cases();
  // Guards against a missing or cut table, with which the loop would pass unnoticed.
  ASSERT_GE(cases.size(), 30u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Store store = store_of(c.anchors);
    ASSERT_TRUE(store);
    Cert leaf = load(c.chain[0]);
    ASSERT_TRUE(leaf);
    Untrusted untrusted;
    // Starts at 1 because the leaf is handed to verify on its own; the rest are only candidates
    // for building the chain.
    for (std::size_t i = 1; i < c.chain.size(); ++i) {
      Cert x = load(c.chain[i]);
      ASSERT_TRUE(x);
      untrusted.add(std::move(x));
    }
    const Outcome outcome = verify(store.get(), leaf.get(), untrusted.stack, options_of(c));
    EXPECT_EQ(outcome.error, c.expected) << X509_verify_result_text(outcome.error);
    EXPECT_EQ(outcome.result, c.expected == 0 ? 1 : 0);
    // Only accept or reject is compared with certtool, not the reason.
    if (c.certtool != "-") {
      EXPECT_EQ(outcome.result == 1, c.certtool == "accept") << "certtool disagrees";
    }
  }
}

// With a callback that accepts every problem, verification goes on to the end and the
// last problem is left in the code.
int accept_all(int, X509_STORE_CTX*) { return 1; }

TEST_F(ChainTable, AcceptingCallbackLeavesTheLastProblem) {
  Store store = store_of({"root"});
  Cert leaf = load("leaf");
  ASSERT_TRUE(store && leaf);
  Options options{.time = 1893456000, .purpose = 0, .flags = 0, .depth = -2, .callback = accept_all};
  // No intermediates are given, so the leaf's issuer cannot be found and the callback has a
  // problem to accept.
  Outcome outcome = verify(store.get(), leaf.get(), nullptr, options);
  EXPECT_EQ(outcome.result, 1);
  EXPECT_EQ(outcome.error, VERIFY_LEAF_SIGNATURE_UNCHECKED);
  // With the "SSL Server" trust the anchor (the leaf itself) is judged between the two.
  std::vector<int> seen;
  // The callback is a plain function pointer, so its lambda cannot capture; it reaches the vector
  // through this static pointer. The vector must outlive the verification.
  static std::vector<int>* record = nullptr;
  record = &seen;
  options.callback = [](int ok, X509_STORE_CTX* context) {
    // The callback is also called for steps that succeed, so only calls with ok equal to 0 are
    // recorded.
    if (ok == 0) record->push_back(context->error);
    return 1;
  };
  Context context(X509_STORE_CTX_new());
  ASSERT_EQ(X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), nullptr), 1);
  X509_STORE_CTX_set_time(context.get(), 0, options.time);
  ASSERT_EQ(X509_STORE_CTX_set_trust(context.get(), X509_TRUST_SSL_SERVER), 1);
  X509_STORE_CTX_set_verify_cb(context.get(), options.callback);
  EXPECT_EQ(X509_verify_cert(context.get()), 1);
  // The order is part of the check: the trust problem has to come after the missing issuer and
  // before the unchecked signature.
  EXPECT_EQ(seen, (std::vector<int>{VERIFY_ISSUER_NOT_FOUND_LOCALLY, VERIFY_NOT_TRUSTED,
                                    VERIFY_LEAF_SIGNATURE_UNCHECKED}));
}

TEST_F(ChainTable, SelfSignedInChainPutsTheRootBack) {
  Store store = store_of({"root"});
  Cert leaf = load("stranger_leaf");
  Untrusted untrusted;
  untrusted.add(load("stranger_inter"));
  untrusted.add(load("stranger"));
  Context context(X509_STORE_CTX_new());
  ASSERT_EQ(X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), untrusted.stack), 1);
  X509_STORE_CTX_set_time(context.get(), 0, 1893456000);
  EXPECT_EQ(X509_verify_cert(context.get()), 0);
  EXPECT_EQ(context->error, VERIFY_SELF_SIGNED_IN_CHAIN);
  // Depth counts from the leaf at 0, so 2 is the self-signed "stranger". The store does not hold
  // it, yet it must still be in the chain, which is why both counts below are 3 and not 2.
  EXPECT_EQ(context->error_depth, 2);
  EXPECT_EQ(context->untrusted_count, 3);
  EXPECT_EQ(PTR_STACK_count(context->chain), 3);
}

TEST_F(ChainTable, StoreCopyReplacesASelfSignedLeaf) {
  Store store = store_of({"selfsigned"});
  Cert leaf = load("selfsigned");
  Context context(X509_STORE_CTX_new());
  ASSERT_EQ(X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), nullptr), 1);
  X509_STORE_CTX_set_time(context.get(), 0, 1893456000);
  EXPECT_EQ(X509_verify_cert(context.get()), 1);
  // The only chain element comes from the store, so none counts as untrusted. The pointer check
  // then tells the store's object from the caller's, which equal contents could not.
  EXPECT_EQ(context->untrusted_count, 0);
  EXPECT_NE(PTR_STACK_value(context->chain, 0), leaf.get());
}

}  // namespace
