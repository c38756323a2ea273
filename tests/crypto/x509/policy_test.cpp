// The certificate-policy check inside chain verification, over the chains of
// tests/data/policy (made by its make_chains.py): one table of cases, each a chain of the
// root, one intermediate and one leaf with the check's flags and acceptable policies, and
// the result, the depth reported, the explicit-policy answer and the authority and user
// sets of the tree left in the context. Then the reports when several certificates are
// invalid, and the check called directly on chains built here (no signatures needed): the
// cache's refusals and the bound on the tree's size.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/evp/digest.h"
#include "crypto/oid_text/oid_text.h"
#include "crypto/x509/settings.h"
#include "crypto/x509v3/policy.h"
#include "verify_support.h"

namespace {

using namespace verify_testing;
using x509_testing::with_extension;

constexpr long long kReference = 1893456000;  // 2030-01-01, inside every fixture's validity
constexpr const char* kP1 = "1.3.6.1.4.1.55555.1.1";
constexpr const char* kP2 = "1.3.6.1.4.1.55555.1.2";
constexpr const char* kP3 = "1.3.6.1.4.1.55555.1.3";
constexpr const char* kAny = "2.5.29.32.0";

Cert load_policy(const std::string& name) {
  const char* root = std::getenv("KESTRAV_TEST_DATA");
  std::ifstream in(std::string(root != nullptr ? root : "tests/data") + "/policy/" + name + ".der",
                   std::ios::binary);
  return x509_testing::decode_cert(
      Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

// "P1", "P2", "P3" or "any" for a policy of the fixtures.
std::string short_name(const ASN1_OBJECT* policy) {
  char text[80];
  OBJ_obj2txt(text, sizeof text, policy, 1);
  const std::string dotted = text;
  if (dotted == kP1) return "P1";
  if (dotted == kP2) return "P2";
  if (dotted == kP3) return "P3";
  if (dotted == kAny) return "any";
  return dotted;
}

// The set's policies joined by commas; "-" for no set at all.
std::string describe(const PTR_STACK* set) {
  if (set == nullptr) return "-";
  std::string out;
  for (int i = 0; i < PTR_STACK_count(set); ++i) {
    if (!out.empty()) out += ",";
    out += short_name(static_cast<const POLICY_NODE*>(PTR_STACK_value(set, i))->data->valid_policy);
  }
  return out;
}

struct Verified {
  int result;
  int error;
  int depth;
  int explicit_required;
  std::string authority;
  std::string user;
};

std::vector<int> g_reported;  // depths of the invalid-policy reports of the recording callback

int record_and_go_on(int ok, X509_STORE_CTX* context) {
  if (ok == 0 && X509_STORE_CTX_get_error(context) == VERIFY_INVALID_POLICY_EXT)
    g_reported.push_back(X509_STORE_CTX_get_error_depth(context));
  return 1;
}

Verified verify_chain(const std::string& inter, const std::string& leaf, unsigned long flags,
                      const std::vector<const char*>& acceptable, X509_VERIFY_CB callback = nullptr) {
  Store store(X509_STORE_new());
  Cert root = load_policy("root");
  EXPECT_EQ(X509_STORE_add_cert(store.get(), root.get()), 1);
  Untrusted untrusted;
  if (inter != "-") untrusted.add(load_policy(inter));
  Cert target = load_policy(leaf);
  Context context(X509_STORE_CTX_new());
  EXPECT_EQ(X509_STORE_CTX_init(context.get(), store.get(), target.get(), untrusted.stack), 1);
  X509_STORE_CTX_set_time(context.get(), 0, kReference);
  X509_STORE_CTX_set_flags(context.get(), VF_POLICY_CHECK | flags);
  for (const char* text : acceptable)
    EXPECT_EQ(X509_VERIFY_SETTINGS_add_policy(context->params, OBJ_txt2obj(text, 1)), 1);
  if (callback != nullptr) X509_STORE_CTX_set_verify_cb(context.get(), callback);
  Verified run{};
  run.result = X509_verify_cert(context.get());
  run.error = X509_STORE_CTX_get_error(context.get());
  run.depth = run.error == VERIFY_INVALID_POLICY_EXT ? X509_STORE_CTX_get_error_depth(context.get()) : -1;
  run.explicit_required = context->explicit_policy_required;
  const X509_POLICY_TREE* tree = X509_STORE_CTX_get_policy_tree(context.get());
  run.authority = tree == nullptr ? "-" : describe(POLICY_TREE_authority_set(tree));
  run.user = tree == nullptr ? "-" : describe(POLICY_TREE_user_set(tree));
  return run;
}

constexpr unsigned long kExplicit = VF_EXPLICIT_POLICY;

class PolicyCheck : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(EVP_add_signature_digests(), 1); }
};

struct Case {
  const char* name;
  const char* inter;
  const char* leaf;
  unsigned long flags;
  std::vector<const char*> acceptable;
  int error;  // the verification result code: 0, 42 invalid policy, 43 no explicit policy
  int depth;  // of the invalid-policy report, -1 for none
  int explicit_required;
  const char* authority;  // "-" when no tree is left
  const char* user;
};

// clang-format off
const Case kCases[] = {
  // name                       inter                leaf             flags      acceptable   err dep exp authority user
  {"shared_policy",             "i_p1",              "l_p1",          0,         {},          0,  -1, 0, "P1",  "P1"},
  {"shared_policy_explicit",    "i_p1",              "l_p1",          kExplicit, {},          0,  -1, 1, "P1",  "P1"},
  {"none_shared",               "i_p1",              "l_p2",          0,         {},          0,  -1, 0, "-",   "-"},
  {"none_shared_explicit",      "i_p1",              "l_p2",          kExplicit, {},          43, -1, 1, "-",   "-"},
  {"leaf_without_policies",     "i_p1",              "l_none",        0,         {},          0,  -1, 0, "-",   "-"},
  {"leaf_without_explicit",     "i_p1",              "l_none",        kExplicit, {},          43, -1, 1, "-",   "-"},
  {"inter_without_explicit",    "i_none",            "l_p1",          kExplicit, {},          43, -1, 1, "-",   "-"},
  {"any_on_intermediate",       "i_any",             "l_p1",          kExplicit, {},          0,  -1, 1, "P1",  "P1"},
  {"any_on_leaf",               "i_p1",              "l_any",         kExplicit, {},          0,  -1, 1, "P1",  "P1"},
  {"any_on_both",               "i_any",             "l_any",         kExplicit, {},          0,  -1, 1, "any", "any"},
  {"any_refused_by_flag",       "i_any",             "l_p1",          kExplicit | VF_INHIBIT_ANY_POLICY, {}, 43, -1, 1, "-", "-"},
  // requireExplicitPolicy 1 on the intermediate: required from the leaf on.
  {"require_explicit_reached",  "i_rep1",            "l_p1",          0,         {},          0,  -1, 1, "P1",  "P1"},
  {"require_explicit_unmet",    "i_rep1",            "l_p2",          0,         {},          43, -1, 1, "-",   "-"},
  // requireExplicitPolicy 2: only a certificate below the leaf would be bound.
  {"require_explicit_not_reached", "i_rep2",         "l_p2",          0,         {},          0,  -1, 0, "-",   "-"},
  {"inhibit_any_0",             "i_any_inh0",        "l_any",         kExplicit, {},          43, -1, 1, "-",   "-"},
  {"inhibit_any_0_implicit",    "i_any_inh0",        "l_any",         0,         {},          0,  -1, 0, "-",   "-"},
  {"inhibit_any_1",             "i_any_inh1",        "l_any",         kExplicit, {},          0,  -1, 1, "any", "any"},
  // P1 mapped to P2: mapping is inhibited, so P1 leaves the tree and P3 alone stays.
  {"mapping_without",           "i_p1p3",            "l_p1",          kExplicit, {},          0,  -1, 1, "P1",  "P1"},
  {"mapping_removes_mapped",    "i_map",             "l_p1",          kExplicit, {},          43, -1, 1, "-",   "-"},
  {"mapping_to_mapped_target",  "i_map",             "l_p2",          kExplicit, {},          43, -1, 1, "-",   "-"},
  {"mapping_keeps_unmapped",    "i_map",             "l_p3",          kExplicit, {},          0,  -1, 1, "P3",  "P3"},
  {"mapping_to_any_policy",     "i_map_any",         "l_p1",          0,         {},          42, 1,  0, "-",   "-"},
  {"acceptable_meet",           "i_p1",              "l_p1",          kExplicit, {kP1},       0,  -1, 1, "P1",  "P1"},
  {"acceptable_meet_one_of_two","i_p1p3",            "l_p3",          kExplicit, {kP2, kP3},  0,  -1, 1, "P3",  "P3"},
  {"acceptable_miss",           "i_p1",              "l_p1",          kExplicit, {kP2},       43, -1, 1, "P1",  "-"},
  {"acceptable_miss_implicit",  "i_p1",              "l_p1",          0,         {kP2},       0,  -1, 0, "P1",  "-"},
  {"acceptable_any",            "i_p1",              "l_p1",          kExplicit, {kAny},      0,  -1, 1, "P1",  "P1"},
  // Under anyPolicy all the way down, an acceptable policy is met by an extra node.
  {"acceptable_under_any",      "i_any",             "l_any",         kExplicit, {kP2},       0,  -1, 1, "any", "P2"},
  {"malformed_leaf",            "i_p1",              "l_bad_policies",0,         {},          42, 0,  0, "-",   "-"},
  {"malformed_constraints",     "i_bad_constraints", "l_p1",          0,         {},          42, 1,  0, "-",   "-"},
  {"malformed_intermediate",    "i_bad_policies",    "l_p1",          0,         {},          42, 1,  0, "-",   "-"},
};
// clang-format on

TEST_F(PolicyCheck, TableOfChains) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Verified run = verify_chain(c.inter, c.leaf, c.flags, c.acceptable);
    EXPECT_EQ(run.error, c.error);
    EXPECT_EQ(run.result, c.error == 0 ? 1 : 0);
    EXPECT_EQ(run.depth, c.depth);
    EXPECT_EQ(run.explicit_required, c.explicit_required);
    EXPECT_EQ(run.authority, c.authority);
    EXPECT_EQ(run.user, c.user);
  }
}

// Every certificate with an invalid policy extension is reported, the leaf among them.
TEST_F(PolicyCheck, ReportsEachInvalidCertificate) {
  g_reported.clear();
  const Verified run = verify_chain("i_bad_constraints", "l_bad_policies", 0, {}, record_and_go_on);
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(g_reported, (std::vector<int>{0, 1}));
}

int g_notified = 0;
int count_notice(int ok, X509_STORE_CTX*) {
  if (ok == 2) ++g_notified;
  return ok;
}

TEST_F(PolicyCheck, NotifiesSuccessAndLeavesNoTreeForOneCertificate) {
  g_notified = 0;
  EXPECT_EQ(verify_chain("i_p1", "l_p1", VF_NOTIFY_POLICY, {}, count_notice).result, 1);
  EXPECT_EQ(g_notified, 1);
  // The root alone: a chain of one certificate needs no tree.
  const Verified alone = verify_chain("-", "root", kExplicit, {});
  EXPECT_EQ(alone.result, 1);
  EXPECT_EQ(alone.authority, "-");
}

// --- The check called directly --------------------------------------------------------

Bytes der_of(const std::vector<uint8_t>& content, uint8_t tag = 0x30) {
  Bytes out{tag};
  const size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x10000) {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  } else {
    out.insert(out.end(),
               {0x83, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

// 1.3.6.1.4.1.55555.9.<n> as a PolicyInformation.
Bytes numbered_policy(int n) {
  Bytes oid = {0x2B,
               0x06,
               0x01,
               0x04,
               0x01,
               0x83,
               0xB2,
               0x03,
               0x09,
               static_cast<uint8_t>(0x80 | (n >> 7)),
               static_cast<uint8_t>(n & 0x7F)};
  return der_of(der_of(oid, 0x06));
}

const Bytes kAnyPolicyInfo = {0x30, 0x06, 0x06, 0x04, 0x55, 0x1D, 0x20, 0x00};
const Bytes kP1Info = {0x30, 0x0C, 0x06, 0x0A, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x83, 0xB2, 0x03, 0x01, 0x01};

Bytes list_of(const std::vector<Bytes>& items) {
  Bytes content;
  for (const Bytes& item : items) content.insert(content.end(), item.begin(), item.end());
  return der_of(content);
}

struct Checked {
  int result;
  int explicit_required;
  std::string authority;
};

// X509_policy_check over leaf, inter and the root, the two lower ones given these
// certificatePolicies values (empty: as the fixture has them).
Checked check_direct(const Bytes& inter_policies, const Bytes& leaf_policies, unsigned long flags,
                     int extra_nid = 0, const Bytes& extra_value = {}) {
  Cert root = load_policy("root");
  Cert inter = load_policy("i_p1");
  Cert leaf = load_policy("l_p1");
  if (!inter_policies.empty())
    inter = with_extension(inter.get(), NID_certificatePolicies, false, inter_policies);
  if (!leaf_policies.empty())
    leaf = with_extension(leaf.get(), NID_certificatePolicies, false, leaf_policies);
  if (extra_nid != 0) inter = with_extension(inter.get(), extra_nid, false, extra_value);
  PTR_STACK* chain = PTR_STACK_new_null();
  for (X509* x : {leaf.get(), inter.get(), root.get()}) EXPECT_NE(PTR_STACK_push(chain, x), 0);
  X509_POLICY_TREE* tree = nullptr;
  Checked out{};
  out.result = X509_policy_check(&tree, &out.explicit_required, chain, nullptr, flags);
  out.authority = tree == nullptr ? "-" : describe(POLICY_TREE_authority_set(tree));
  if (tree != nullptr) {
    EXPECT_NE(POLICY_TREE_level(tree, 2), nullptr);
    EXPECT_EQ(POLICY_TREE_level(tree, 3), nullptr);
    EXPECT_EQ(POLICY_TREE_level(tree, -1), nullptr);
  }
  POLICY_TREE_free(tree);
  PTR_STACK_free(chain);
  return out;
}

TEST_F(PolicyCheck, CacheRefusals) {
  const Bytes two_any = list_of({kAnyPolicyInfo, kAnyPolicyInfo});
  EXPECT_EQ(check_direct(two_any, {}, 0).result, -1);
  // An empty list keeps no policies: no tree, or no explicit policy when one is required.
  EXPECT_EQ(check_direct(Bytes{0x30, 0x00}, {}, 0).result, 1);
  EXPECT_EQ(check_direct(Bytes{0x30, 0x00}, {}, kExplicit).result, -2);
  // inhibitAnyPolicy negative; a mapping from anyPolicy; an empty mapping list.
  EXPECT_EQ(check_direct({}, {}, 0, NID_inhibitAnyPolicy, Bytes{0x02, 0x01, 0xFF}).result, -1);
  const Bytes any_oid = {0x06, 0x04, 0x55, 0x1D, 0x20, 0x00};
  const Bytes p1_oid(kP1Info.begin() + 2, kP1Info.end());
  EXPECT_EQ(check_direct({}, {}, 0, NID_policyMappings, list_of({list_of({any_oid, p1_oid})})).result, -1);
  EXPECT_EQ(check_direct({}, {}, 0, NID_policyMappings, Bytes{0x30, 0x00}).result, -1);
  // A huge requireExplicitPolicy constrains nothing; 0 requires one at once.
  const Bytes huge = {0x30, 0x0B, 0x80, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(check_direct({}, {}, 0, NID_policyConstraints, huge).explicit_required, 0);
  EXPECT_EQ(
      check_direct({}, {}, 0, NID_policyConstraints, Bytes{0x30, 0x03, 0x80, 0x01, 0x00}).explicit_required,
      1);
  // A mapping from a policy under anyPolicy is made from it, and removed like any mapped one.
  const Checked mapped_any =
      check_direct(list_of({kAnyPolicyInfo}), list_of({kAnyPolicyInfo}), 0, NID_policyMappings,
                   list_of({list_of({p1_oid, der_of(Bytes(p1_oid.begin() + 2, p1_oid.end() - 1), 0x06)})}));
  EXPECT_EQ(mapped_any.result, 1);
  EXPECT_EQ(mapped_any.authority, "any");
  // Two mappings from one such policy are one record; two to one subject are invalid.
  const Bytes q1 = numbered_policy(1), q2 = numbered_policy(2);
  const Bytes q1_oid(q1.begin() + 2, q1.end()), q2_oid(q2.begin() + 2, q2.end());
  const Bytes from_p1_twice = list_of({list_of({p1_oid, q1_oid}), list_of({p1_oid, q2_oid})});
  EXPECT_EQ(
      check_direct(list_of({kAnyPolicyInfo}), list_of({kAnyPolicyInfo}), 0, NID_policyMappings, from_p1_twice)
          .authority,
      "any");
  const Bytes to_q1_twice = list_of({list_of({p1_oid, q1_oid}), list_of({q2_oid, q1_oid})});
  EXPECT_EQ(check_direct({}, {}, 0, NID_policyMappings, to_q1_twice).result, -1);
}

// A chain whose policies would multiply the tree's nodes past its bound gives up (0)
// instead of growing; just under the bound it is evaluated.
TEST_F(PolicyCheck, TreeGrowthIsBounded) {
  auto many = [](int count) {
    std::vector<Bytes> items;
    for (int i = 0; i < count; ++i) items.push_back(numbered_policy(i));
    return list_of(items);
  };
  // The intermediate's policies each make a node, and the leaf's anyPolicy one more below each.
  const int half = kPolicyTreeMaxNodes / 2;
  EXPECT_EQ(check_direct(many(half - 10), list_of({kAnyPolicyInfo}), 0).result, 1);
  EXPECT_EQ(check_direct(many(half + 10), list_of({kAnyPolicyInfo}), 0).result, 0);
}

}  // namespace
