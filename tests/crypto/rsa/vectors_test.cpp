// The published RSA vectors: Project Wycheproof (PKCS #1 v1.5 verification, deterministic
// signing, PKCS #1 v1.5 and OAEP decryption) and the NIST CAVS PKCS #1 v1.5 files. Every
// valid vector must pass and every invalid one fail cleanly, with an error on the queue.
// For the vectors Wycheproof marks "acceptable" the library's decision is pinned in
// kAcceptableDecisions, so that a change of behaviour shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "crypto/evp/digest.h"
#include "crypto/objects/objects.h"
#include "support.h"
#include "support/json.h"

namespace {

using namespace rsa_testing;
using testing_support::JsonValue;
using testing_support::read_json_file;

// CAVS writes some values as numbers, without their leading zero digit.
Bytes hex(const std::string& text) { return from_hex(text.size() % 2 != 0 ? "0" + text : text); }

// Each call allocates a new BIGNUM, which json_key stores straight into an RSA field so that it
// has one owner. The bytes are read as an unsigned big-endian number, so a leading 00 byte in the
// JSON does not change the value.
BIGNUM* number(const JsonValue& value) { return bn_from_hex(value.text()); }

// The digest of a Wycheproof or CAVS name ("SHA-256", "SHA256"); null for one the
// library does not have.
const EVP_MD* digest_named(std::string name) {
  // With the hyphens gone both spellings meet the same exact comparison: "SHA-256" and "SHA256"
  // each become "SHA256". A truncated variant such as "SHA-512/256" becomes "SHA512/256", matches
  // no line and gives null, not SHA-512.
  name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
  if (name == "SHA1") return EVP_sha1();
  if (name == "SHA224") return EVP_sha224();
  if (name == "SHA256") return EVP_sha256();
  if (name == "SHA384") return EVP_sha384();
  if (name == "SHA512") return EVP_sha512();
  return nullptr;
}

// Hashes the message up front because RSA_sign and RSA_verify take a digest. The buffer starts at
// the largest digest size and is cut to the length EVP_Digest reports, since callers pass size()
// on as the digest length. The check is an EXPECT because an ASSERT cannot be used in a function
// that returns a value.
Bytes digest_of(const EVP_MD* md, const Bytes& message) {
  Bytes out(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(message.data(), message.size(), out.data(), &length, md, nullptr), 1);
  out.resize(length);
  return out;
}

// A key from a Wycheproof key object: the public pair, and the private parts it has.
RsaPtr json_key(const JsonValue& key) {
  RsaPtr rsa(RSA_new());
  rsa->n = number(key["modulus"]);
  rsa->e = number(key["publicExponent"]);
  // The private fields stay unset when the object lacks them, as in the public keys of the
  // verification groups.
  if (key.has("privateExponent")) rsa->d = number(key["privateExponent"]);
  // prime1 stands for the whole CRT set: when it is present the other four fields are read without
  // a check of their own.
  if (key.has("prime1")) {
    rsa->p = number(key["prime1"]);
    rsa->q = number(key["prime2"]);
    rsa->dmp1 = number(key["exponent1"]);
    rsa->dmq1 = number(key["exponent2"]);
    rsa->iqmp = number(key["coefficient"]);
  }
  return rsa;
}

// Joins the flags in file order, separated by commas, to form the lookup key for
// kAcceptableDecisions. Flags SmallModulus and WeakHash give "SmallModulus,WeakHash"; the reverse
// order would be a different key. A test without flags gives an empty string, which has no entry
// in the table.
std::string flags_of(const JsonValue& test) {
  std::string out;
  for (const JsonValue& flag : test["flags"].items()) out += (out.empty() ? "" : ",") + flag.text();
  return out;
}

// Which way the library goes on each kind of "acceptable" vector, by its flags.
//   MissingNull: a DigestInfo whose algorithm identifier has no NULL parameter. Signers
//     have produced it (RFC 8017, 9.2, note 1), and it is DER: accepted.
//   SmallModulus, SmallPublicKey, WeakHash (signing): the deterministic signature is made
//     and matches; keys and digests the protocol may meet are not refused here.
const std::map<std::string, bool> kAcceptableDecisions = {
    {"MissingNull", true},
    {"SmallModulus", true},
    {"SmallPublicKey", true},
    {"WeakHash", true},
    {"SmallModulus,WeakHash", true},
    {"SmallModulus,SmallPublicKey", true},
    {"SmallPublicKey,WeakHash", true},
};

// Counts and checks the outcome of one vector.
class Outcomes {
 public:
  // One object serves one vector file. Tests create it inside their file loop, so its destructor
  // reports before the next file begins.
  explicit Outcomes(std::string file) : file_(std::move(file)) {}
  ~Outcomes() {
    // Guards against a test that passes because nothing ran, for instance when a file has no
    // groups or a filter skipped them all.
    EXPECT_GT(valid_ + invalid_ + acceptable_, 0) << file_ << ": no vectors";
    std::printf("%s: %d valid, %d invalid, %d acceptable (%s)\n", file_.c_str(), valid_, invalid_,
                acceptable_, decisions_.c_str());
  }
  // passed: the operation succeeded with the expected output.
  void record(const JsonValue& test, bool passed) {
    const std::string result = test["result"].text();
    const std::string where = file_ + " tcId " + test["tcId"].text() + " (" + test["comment"].text() + ")";
    // Emptying the queue here serves two ends: the errors explain this vector's outcome, and the
    // next vector starts with an empty queue. Callers must therefore run the operation and call
    // record() without draining in between, or a proper rejection would look like one without an
    // error.
    auto queued = drain_errors();
    if (result == "valid") {
      ++valid_;
      EXPECT_TRUE(passed) << where << " " << describe(queued);
    } else if (result == "invalid") {
      ++invalid_;
      EXPECT_FALSE(passed) << where;
      EXPECT_FALSE(queued.empty()) << where << ": failed without an error";
    } else {
      // Any result other than "valid" or "invalid" lands here, so an unfamiliar word is also held
      // against the table of decisions.
      ++acceptable_;
      const std::string flags = flags_of(test);
      const auto decision = kAcceptableDecisions.find(flags);
      if (decision == kAcceptableDecisions.end()) {
        // A new combination of flags fails the test until someone enters a decision for it, so the
        // library's choice cannot go unnoticed.
        ADD_FAILURE() << where << ": no decision recorded for acceptable flags " << flags;
      } else {
        EXPECT_EQ(passed, decision->second) << where << " " << flags;
      }
      // An acceptable vector may be refused, but under the same rule as an invalid one: the
      // refusal must leave an error.
      EXPECT_TRUE(passed || !queued.empty()) << where << ": failed without an error";
      const std::string note = flags + (passed ? " accepted" : " rejected");
      // A note already contained in the summary is not added again, which keeps the printed line
      // short however many vectors share an outcome.
      if (decisions_.find(note) == std::string::npos) decisions_ += (decisions_.empty() ? "" : "; ") + note;
    }
  }

 private:
  std::string file_;
  int valid_ = 0;
  int invalid_ = 0;
  int acceptable_ = 0;
  std::string decisions_;
};

class RsaVectors : public ::testing::Test {
 protected:
  // Seeding takes effect once per process, while the drain runs before each test, so errors left
  // by an earlier test cannot satisfy the checks for a queued error.
  void SetUp() override {
    seed_pool();
    drain_errors();
  }
};

TEST_F(RsaVectors, WycheproofSignatureVerification) {
  for (const char* size_sha : {"2048_sha224", "2048_sha256", "2048_sha384", "2048_sha512", "3072_sha256",
                               "3072_sha384", "3072_sha512", "4096_sha256", "4096_sha384", "4096_sha512",
                               "8192_sha256", "8192_sha384", "8192_sha512"}) {
    // For "2048_sha224" this gives rsa/wycheproof/rsa_signature_2048_sha224_test.json.
    const std::string file = std::string("rsa/wycheproof/rsa_signature_") + size_sha + "_test.json";
    const JsonValue doc = read_json_file(file);
    Outcomes outcomes(file);
    for (const JsonValue& group : doc["testGroups"].items()) {
      RsaPtr rsa = json_key(group["publicKey"]);
      const EVP_MD* md = digest_named(group["sha"].text());
      // Must be fatal, because md->nid is read below. It ends the whole test, so the remaining
      // files are not run.
      ASSERT_NE(md, nullptr) << group["sha"].text();
      for (const JsonValue& test : group["tests"].items()) {
        const Bytes digest = digest_of(md, hex(test["msg"].text()));
        const Bytes sig = hex(test["sig"].text());
        const int got = RSA_verify(md->nid, digest.data(), static_cast<unsigned int>(digest.size()),
                                   sig.data(), static_cast<unsigned int>(sig.size()), rsa.get());
        // A negative return would otherwise pass unnoticed on an invalid vector, since got == 1 is
        // false for it as well.
        EXPECT_TRUE(got == 0 || got == 1);
        outcomes.record(test, got == 1);
      }
    }
  }
}

TEST_F(RsaVectors, WycheproofSigning) {
  for (const char* size : {"1024", "1536", "2048", "3072", "4096"}) {
    const std::string file = std::string("rsa/wycheproof/rsa_pkcs1_") + size + "_sig_gen_test.json";
    const JsonValue doc = read_json_file(file);
    Outcomes outcomes(file);
    for (const JsonValue& group : doc["testGroups"].items()) {
      RsaPtr rsa = json_key(group["privateKey"]);
      const EVP_MD* md = digest_named(group["sha"].text());
      ASSERT_NE(md, nullptr) << group["sha"].text();
      for (const JsonValue& test : group["tests"].items()) {
        const Bytes digest = digest_of(md, hex(test["msg"].text()));
        const Bytes expected = hex(test["sig"].text());
        // A PKCS #1 signature is as long as the modulus, so RSA_size gives the room needed: 256
        // bytes for a 2048-bit key.
        std::vector<unsigned char> sig(static_cast<std::size_t>(RSA_size(rsa.get())));
        unsigned int siglen = 0;
        const bool made = RSA_sign(md->nid, digest.data(), static_cast<unsigned int>(digest.size()),
                                   sig.data(), &siglen, rsa.get()) == 1;
        sig.resize(siglen);
        // Both conditions are needed: the call must report success and the bytes must equal the
        // expected signature. The comparison includes the length, because sig was cut to siglen.
        outcomes.record(test, made && sig == expected);
      }
    }
  }
}

TEST_F(RsaVectors, WycheproofPkcs1Decryption) {
  for (const char* size : {"2048", "3072", "4096"}) {
    const std::string file = std::string("rsa/wycheproof/rsa_pkcs1_") + size + "_test.json";
    const JsonValue doc = read_json_file(file);
    Outcomes outcomes(file);
    for (const JsonValue& group : doc["testGroups"].items()) {
      RsaPtr rsa = json_key(group["privateKey"]);
      for (const JsonValue& test : group["tests"].items()) {
        const Bytes ct = hex(test["ct"].text());
        std::vector<unsigned char> out(static_cast<std::size_t>(RSA_size(rsa.get())));
        const int got = RSA_private_decrypt(static_cast<int>(ct.size()), ct.data(), out.data(), rsa.get(),
                                            RSA_PKCS1_PADDING);
        // -1 is the one failure value allowed; zero and above are message lengths.
        EXPECT_GE(got, -1);
        // A failure and an empty message both leave out empty here. The got >= 0 in the next
        // statement tells them apart, so a refused ciphertext does not pass for a vector whose
        // message is empty.
        out.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        outcomes.record(test, got >= 0 && out == hex(test["msg"].text()));
      }
    }
  }
}

// OAEP with SHA-1 and MGF1-SHA-1: the decryption proper when there is no label, and the
// raw decryption with the check given the label for every vector.
TEST_F(RsaVectors, WycheproofOaepSha1) {
  for (const char* name : {"rsa_oaep_2048_sha1_mgf1sha1_test.json", "rsa_oaep_misc_test.json"}) {
    const std::string file = std::string("rsa/wycheproof/") + name;
    const JsonValue doc = read_json_file(file);
    Outcomes outcomes(file);
    for (const JsonValue& group : doc["testGroups"].items()) {
      // Both hashes must be SHA-1, as the decryption below has no argument for choosing others.
      // Skipped groups are not counted, and a file with no group left fails in the Outcomes
      // destructor.
      if (group["sha"].text() != "SHA-1" || group["mgfSha"].text() != "SHA-1") continue;
      RsaPtr rsa = json_key(group["privateKey"]);
      const int num = RSA_size(rsa.get());
      for (const JsonValue& test : group["tests"].items()) {
        const Bytes ct = hex(test["ct"].text());
        const Bytes label = hex(test["label"].text());
        const Bytes msg = hex(test["msg"].text());
        std::vector<unsigned char> block(static_cast<std::size_t>(num)), out(static_cast<std::size_t>(num));
        // Without padding removal a success yields the full block of num bytes, leading zero byte
        // included, which is the form the OAEP check below is given.
        int got = RSA_private_decrypt(static_cast<int>(ct.size()), ct.data(), block.data(), rsa.get(),
                                      RSA_NO_PADDING);
        // When the raw decryption fails, got keeps its failure value, the check is skipped and the
        // vector counts as not passed.
        if (got == num) {
          got = RSA_padding_check_PKCS1_OAEP(out.data(), num, block.data(), num, num,
                                             label.empty() ? nullptr : label.data(),
                                             static_cast<int>(label.size()));
        }
        // The test of got comes first so that a negative value is never added to the iterator. A
        // result of 0 is a success with an empty message.
        const bool raw_passed = got >= 0 && Bytes(out.begin(), out.begin() + got) == msg;
        if (label.empty()) {
          // Drops the errors of the raw path so that a failure of the one-call decryption has to
          // queue its own. For vectors without a label, record() therefore sees only what this
          // second attempt left.
          drain_errors();
          got = RSA_private_decrypt(static_cast<int>(ct.size()), ct.data(), out.data(), rsa.get(),
                                    RSA_PKCS1_OAEP_PADDING);
          const bool passed = got >= 0 && Bytes(out.begin(), out.begin() + got) == msg;
          // The two routes must agree on every vector without a label, so it does not matter that
          // only raw_passed is recorded.
          EXPECT_EQ(passed, raw_passed) << "tcId " << test["tcId"].text();
        }
        outcomes.record(test, raw_passed);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// CAVS: blocks of "name = value" lines, "[mod = N]" starting a modulus size, n (and for
// signing e and d) given once for the cases that follow.

struct CavsKey {
  // Hexadecimal text carried from block to block, because a case may rely on values given in an
  // earlier one.
  std::string n, e, d;
};

// A non-empty e argument overrides the stored exponent. The verification test passes the exponent
// of each case; the signing test passes an empty string to use key.e.
RsaPtr cavs_key(const CavsKey& key, const std::string& e) {
  RsaPtr rsa(RSA_new());
  rsa->n = bn_from_hex(key.n);
  rsa->e = bn_from_hex(e.empty() ? key.e : e);
  // An absent or zero d leaves the field unset, which makes a key with only its public pair.
  if (!key.d.empty() && key.d != "0") rsa->d = bn_from_hex(key.d);
  return rsa;
}

TEST_F(RsaVectors, CavsSigVer15) {
  CavsKey key;
  int passed = 0, failed = 0;
  for (const auto& block : testing_support::read_vector_file("rsa/cavs/SigVer15_186-3.rsp")) {
    const std::string n = testing_support::field_of(block, "n");
    // A block without n keeps the modulus of the blocks before it.
    if (!n.empty()) key.n = n;
    const std::string msg = testing_support::field_of(block, "Msg");
    // Blocks without a message only set up values for later ones. The modulus has to be picked up
    // before this skip, or it would be lost.
    if (msg.empty()) continue;
    RsaPtr rsa = cavs_key(key, testing_support::field_of(block, "e"));
    const EVP_MD* md = digest_named(testing_support::field_of(block, "SHAAlg"));
    ASSERT_NE(md, nullptr) << block.where;
    const Bytes digest = digest_of(md, hex(msg));
    const Bytes sig = hex(testing_support::field_of(block, "S"));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // text after the P is ignored, and a P further along in a failure reason does not count.
    const bool expected = testing_support::field_of(block, "Result").rfind("P", 0) == 0;
    const int got = RSA_verify(md->nid, digest.data(), static_cast<unsigned int>(digest.size()), sig.data(),
                               static_cast<unsigned int>(sig.size()), rsa.get());
    auto queued = drain_errors();
    EXPECT_EQ(got == 1, expected) << block.where << " " << describe(queued);
    EXPECT_TRUE(expected || !queued.empty()) << block.where << ": failed without an error";
    // The conditional yields the chosen counter itself, so the increment lands on passed or
    // failed.
    ++(expected ? passed : failed);
  }
  // Both kinds must occur; otherwise a misread Result field could leave one side of the check
  // untested.
  EXPECT_GT(passed, 0);
  EXPECT_GT(failed, 0);
  std::printf("SigVer15_186-3.rsp: %d good, %d bad signatures\n", passed, failed);
}

TEST_F(RsaVectors, CavsSigGen15) {
  CavsKey key;
  int count = 0;
  for (const auto& block : testing_support::read_vector_file("rsa/cavs/SigGen15_186-2.txt")) {
    const std::string n = testing_support::field_of(block, "n");
    if (!n.empty()) key.n = n;
    const std::string e = testing_support::field_of(block, "e");
    // The exponents are replaced as a pair, so a new e is not combined with the d of an earlier
    // key.
    if (!e.empty()) {
      key.e = e;
      key.d = testing_support::field_of(block, "d");
    }
    const std::string msg = testing_support::field_of(block, "Msg");
    if (msg.empty()) continue;
    RsaPtr rsa = cavs_key(key, "");
    const EVP_MD* md = digest_named(testing_support::field_of(block, "SHAAlg"));
    ASSERT_NE(md, nullptr) << block.where;
    const Bytes digest = digest_of(md, hex(msg));
    std::vector<unsigned char> sig(static_cast<std::size_t>(RSA_size(rsa.get())));
    unsigned int siglen = 0;
    ASSERT_EQ(RSA_sign(md->nid, digest.data(), static_cast<unsigned int>(digest.size()), sig.data(), &siglen,
                       rsa.get()),
              1)
        << block.where << " " << describe(drain_errors());
    sig.resize(siglen);
    // Comparing text makes a mismatch readable in the test output. The expected value goes through
    // hex() and back, so an omitted leading zero digit or a difference in letter case does not
    // count as a mismatch.
    EXPECT_EQ(asn1_testing::to_hex(sig), asn1_testing::to_hex(hex(testing_support::field_of(block, "S"))))
        << block.where;
    ++count;
  }
  // The exact count shows when cases are dropped by the reader or by the skip above.
  EXPECT_EQ(count, 250);
}

// Cases made by pycryptodome with the fixture keys (make_fixtures.py): its OAEP and
// PKCS #1 v1.5 ciphertexts decrypt to their messages, and its signatures verify and are
// exactly the ones the library makes (PKCS #1 v1.5 signing is deterministic).
TEST_F(RsaVectors, PycryptodomeCases) {
  int count = 0;
  for (const auto& block : testing_support::read_vector_file("rsa/pycryptodome_cases.txt")) {
    std::string name = testing_support::field_of(block, "key");
    std::string kind = testing_support::field_of(block, "kind");
    // Both fields arrive with a delimiter at each end; cutting the first and last character leaves
    // the bare word used for the key lookup and the comparisons below. An empty field would make
    // substr throw.
    name = name.substr(1, name.size() - 2);
    kind = kind.substr(1, kind.size() - 2);
    Bytes input;
    ASSERT_TRUE(testing_support::parse_value(testing_support::field_of(block, "input"), &input))
        << block.where;
    const Bytes output = hex(testing_support::field_of(block, "output"));
    RsaPtr rsa = fixture_key(name);
    const int num = RSA_size(rsa.get());
    std::vector<unsigned char> out(static_cast<std::size_t>(num));
    // The meaning of the two values depends on the kind: for decryption, input is the message and
    // output the ciphertext; for signing, input is the digest and output the signature.
    if (kind == "oaep" || kind == "pkcs1") {
      const int got =
          RSA_private_decrypt(static_cast<int>(output.size()), output.data(), out.data(), rsa.get(),
                              kind == "oaep" ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING);
      ASSERT_GE(got, 0) << block.where << " " << describe(drain_errors());
      EXPECT_EQ(Bytes(out.begin(), out.begin() + got), input) << block.where;
    } else {
      // Any kind other than the three named ones is taken as SHA-256. The input goes to RSA_verify
      // and RSA_sign as it is, without being hashed here.
      const int nid = kind == "sign-sha1" ? NID_sha1 : NID_sha256;
      EXPECT_EQ(RSA_verify(nid, input.data(), static_cast<unsigned int>(input.size()), output.data(),
                           static_cast<unsigned int>(output.size()), rsa.get()),
                1)
          << block.where << " " << describe(drain_errors());
      unsigned int siglen = 0;
      // Fatal because siglen sets the range compared next.
      ASSERT_EQ(RSA_sign(nid, input.data(), static_cast<unsigned int>(input.size()), out.data(), &siglen,
                         rsa.get()),
                1);
      EXPECT_EQ(Bytes(out.begin(), out.begin() + siglen), output) << block.where;
    }
    ++count;
  }
  // A lower bound, so fixtures can be added without touching this line while an empty or badly cut
  // file still fails.
  EXPECT_GT(count, 50);
}

}  // namespace
