// Known answers: the NIST CAVS ECC CDH primitive responses, the ECDSA verification and
// generation responses for the groups whose digest is no longer than the order, and the
// Wycheproof ECDH (points) and DER ECDSA files.
#include <gtest/gtest.h>

#include "ec_support.h"
#include "support/json.h"

namespace {

using namespace ec_testing;
using testing_support::JsonValue;

// Names are matched exactly and an unlisted one gives null. The signature tests depend on that:
// supported turns the null into false, and DerSignatures asserts on it.
const EVP_MD* digest_named(const std::string& name) {
  if (name == "SHA-1") return EVP_sha1();
  if (name == "SHA-224") return EVP_sha224();
  if (name == "SHA-256") return EVP_sha256();
  if (name == "SHA-384") return EVP_sha384();
  if (name == "SHA-512") return EVP_sha512();
  return nullptr;
}

TEST(EcCavs, CdhPrimitive) {
  int count = 0;
  for (const RspSection& section : read_rsp("ec/KAS_ECC_CDH_PrimitiveTest.txt")) {
    const int nid = nid_of(section.header);
    ASSERT_NE(nid, 0) << section.header;
    GroupPtr g = group(nid);
    for (const RspBlock& block : section.blocks) {
      auto f = block.fields;
      SCOPED_TRACE(::testing::Message() << section.header << " line " << block.line);
      // The key carries both dIUT and the file's public point, so the check on the next line also
      // proves that the two belong together before anything is derived from them.
      KeyPtr key = key_of(nid, f["dIUT"], uncompressed(g.get(), f["QIUTx"], f["QIUTy"]));
      ASSERT_EQ(EC_KEY_check_key(key.get()), 1);
      PointPtr peer = point_from(g.get(), uncompressed(g.get(), f["QCAVSx"], f["QCAVSy"]));
      ASSERT_NE(peer, nullptr);
      // 66 bytes hold the largest field used here: 521 bits round up to (521 + 7) / 8 = 66. With
      // no derivation function passed, the raw x coordinate is written and its length returned.
      Bytes shared(66);
      const int n = ECDH_compute_key(shared.data(), shared.size(), peer.get(), key.get(), nullptr);
      ASSERT_GT(n, 0);
      // The comparison is on hex text, so the unused tail of the buffer has to go first, while
      // leading zero bytes of the coordinate stay.
      shared.resize(static_cast<size_t>(n));
      EXPECT_EQ(testing_support::to_hex(shared), f["ZIUT"]);
      ++count;
    }
  }
  // The fixed total catches a reader that drops sections or blocks; without it an empty file would
  // pass.
  EXPECT_EQ(count, 125);
  EXPECT_TRUE(drain_errors().empty());
}

// "P-256,SHA-256" -> the curve and the digest; null digest for a group whose digest is
// longer than the order (refused, not truncated).
bool supported(const std::string& header, int* nid, const EVP_MD** md) {
  // For "P-256,SHA-256" the comma is at 5. Without a comma find gives npos, npos + 1 wraps to 0,
  // and both parts become the whole header, which names no digest, so the result is false.
  const size_t comma = header.find(',');
  *nid = nid_of(header.substr(0, comma));
  *md = digest_named(header.substr(comma + 1));
  // Both outputs are written before this test, so a false caused by the digest's length still
  // leaves the caller a usable nid and digest. SignatureVerification needs them to run the refused
  // sections.
  if (*nid == 0 || *md == nullptr) return false;
  GroupPtr g = group(*nid);
  // Bytes are compared with bits. SHA-256 on P-256 gives 8 * 32 = 256 against a 256-bit order and
  // is accepted; SHA-256 on P-224 gives 256 against 224 and is not.
  return 8 * (*md)->digest_size <= BN_num_bits(&g->order);
}

TEST(EcCavs, SignatureVerification) {
  int checked = 0, refused = 0;
  for (const RspSection& section : read_rsp("ec/SigVer.rsp")) {
    int nid = 0;
    const EVP_MD* md = nullptr;
    // Unlike the generation test, which skips such sections, this one runs them and only changes
    // what it expects.
    const bool ok = supported(section.header, &nid, &md);
    for (const RspBlock& block : section.blocks) {
      auto f = block.fields;
      SCOPED_TRACE(::testing::Message() << section.header << " line " << block.line);
      GroupPtr g = group(nid);
      const Bytes dgst = digest(md, bytes_of(f["Msg"]));
      // This structure is a plain local holding two raw numbers, so they are released by hand once
      // the verification is done with them.
      ECDSA_SIG sig{hex_number(f["R"]), hex_number(f["S"])};
      // Clearing here ties the errors drained below to this block, including those raised while
      // its public point is decoded.
      ERR_clear_queue();
      KeyPtr key(EC_KEY_new_by_curve_name(nid));
      PointPtr q = point_from(g.get(), uncompressed(g.get(), f["Qx"], f["Qy"]));
      // A public point that does not decode leaves the result at 0, so it counts as a refused
      // signature, and the decoding error serves for the queue check below.
      int result = 0;
      if (q != nullptr) {
        ASSERT_EQ(EC_KEY_set_public_key(key.get(), q.get()), 1);
        result = ECDSA_do_verify(dgst.data(), static_cast<int>(dgst.size()), &sig, key.get());
      }
      BN_free(sig.r);
      BN_free(sig.s);
      if (!ok) {
        // A digest longer than the order is refused whatever the signature.
        EXPECT_EQ(result, 0);
        ++refused;
        continue;
      }
      // rfind with position 0 can match only at the start, so just the first letter decides and
      // any explanation after it is ignored.
      const bool pass = f["Result"].rfind("P", 0) == 0;
      EXPECT_EQ(result, pass ? 1 : 0) << f["Result"];
      if (!pass) {
        EXPECT_FALSE(drain_errors().empty());
      }
      ++checked;
    }
  }
  EXPECT_EQ(checked, 150);
  EXPECT_EQ(refused, 150);
}

TEST(EcCavs, SignatureGenerationWithTheGivenNonce) {
  seed_pool();
  int checked = 0;
  CtxPtr ctx(BN_CTX_new());
  for (const RspSection& section : read_rsp("ec/SigGen.txt")) {
    int nid = 0;
    const EVP_MD* md = nullptr;
    if (!supported(section.header, &nid, &md)) continue;
    for (const RspBlock& block : section.blocks) {
      auto f = block.fields;
      SCOPED_TRACE(::testing::Message() << section.header << " line " << block.line);
      GroupPtr g = group(nid);
      KeyPtr key = key_of(nid, f["d"], uncompressed(g.get(), f["Qx"], f["Qy"]));
      // A private and public value that did not match would make the final verification fail for a
      // reason unrelated to signing.
      ASSERT_EQ(EC_KEY_check_key(key.get()), 1) << "Q = d G";
      // The response's nonce: r = x(k G) mod n and k^-1, handed in as a preset pair.
      BnPtr k = hex(f["k"]);
      PointPtr kg(EC_POINT_new(g.get()));
      // With a null point and a null second scalar only the generator term is left, so kg = k G.
      ASSERT_EQ(EC_POINT_mul(g.get(), kg.get(), k.get(), nullptr, nullptr, ctx.get()), 1);
      BnPtr r(BN_new()), kinv(BN_new());
      ASSERT_EQ(get_affine(g.get(), kg.get(), r.get(), nullptr), 1);
      // x is an element of the field, whose prime can be larger than the order n, so it has to be
      // reduced before it can serve as r.
      ASSERT_EQ(BN_mod_nonneg(r.get(), r.get(), &g->order, ctx.get()), 1);
      ASSERT_NE(BN_mod_inverse(kinv.get(), k.get(), &g->order, ctx.get()), nullptr);
      const Bytes dgst = digest(md, bytes_of(f["Msg"]));
      // Signing normally draws a random nonce. With the pair preset, s = k^-1 (e + d r) mod n is
      // fixed, which is what lets R and S be compared with the file exactly.
      EcSigPtr sig(
          ECDSA_do_sign_ex(dgst.data(), static_cast<int>(dgst.size()), kinv.get(), r.get(), key.get()));
      ASSERT_NE(sig, nullptr) << ::testing::PrintToString(drain_errors());
      // The file's text is parsed and printed again by the same helper, so leading zeros or letter
      // case cannot cause a mismatch.
      EXPECT_EQ(to_hex(sig->r), to_hex(hex(f["R"]).get()));
      EXPECT_EQ(to_hex(sig->s), to_hex(hex(f["S"]).get()));
      EXPECT_EQ(ECDSA_do_verify(dgst.data(), static_cast<int>(dgst.size()), sig.get(), key.get()), 1);
      ++checked;
    }
  }
  EXPECT_EQ(checked, 150);
  EXPECT_TRUE(drain_errors().empty());
}

TEST(EcWycheproof, DerSignatures) {
  int valid = 0, invalid = 0;
  // secp384r1 appears with two digests; the SHA-256 file covers a digest shorter than the order.
  for (const char* name : {"ecdsa_secp224k1_sha224_test.json", "ecdsa_secp224r1_sha224_test.json",
                           "ecdsa_secp256k1_sha256_test.json", "ecdsa_secp256r1_sha256_test.json",
                           "ecdsa_secp384r1_sha256_test.json", "ecdsa_secp384r1_sha384_test.json",
                           "ecdsa_secp521r1_sha512_test.json"}) {
    const JsonValue file = testing_support::read_json_file(std::string("ec/") + name);
    for (const JsonValue& grp : file["testGroups"].items()) {
      const int nid = nid_of(grp["publicKey"]["curve"].text());
      ASSERT_NE(nid, 0) << grp["publicKey"]["curve"].text();
      const EVP_MD* md = digest_named(grp["sha"].text());
      ASSERT_NE(md, nullptr);
      // One key serves the whole group of tests, since they differ only in message and signature.
      KeyPtr key = key_of(nid, "", bytes_of(grp["publicKey"]["uncompressed"].text()));
      for (const JsonValue& test : grp["tests"].items()) {
        SCOPED_TRACE(::testing::Message()
                     << name << " tcId " << test["tcId"].integer() << ": " << test["comment"].text());
        const Bytes sig = bytes_of(test["sig"].text());
        const Bytes dgst = digest(md, bytes_of(test["msg"].text()));
        ERR_clear_queue();
        // The signature goes in as raw DER bytes, so a malformed encoding has to be refused by
        // this call as well as a wrong r or s.
        const int result = ECDSA_verify(0, dgst.data(), static_cast<int>(dgst.size()), sig.data(),
                                        static_cast<int>(sig.size()), key.get());
        const std::string& expected = test["result"].text();
        // The files have no acceptable cases.
        ASSERT_NE(expected, "acceptable");
        if (expected == "valid") {
          ++valid;
          EXPECT_EQ(result, 1);
          EXPECT_TRUE(drain_errors().empty());
        } else {
          ++invalid;
          // Both 0, a signature that does not match, and -1, an error such as undecodable DER,
          // count as a refusal, so only 1 is ruled out.
          EXPECT_NE(result, 1);
          EXPECT_FALSE(drain_errors().empty()) << "a refusal without an error";
        }
      }
    }
  }
  EXPECT_GT(valid, 0);
  EXPECT_GT(invalid, 0);
  std::printf("ECDSA: %d valid, %d invalid\n", valid, invalid);
}

TEST(EcWycheproof, EcdhOverPoints) {
  int valid = 0, invalid = 0, acceptable = 0;
  for (const char* name : {"ecdh_secp224r1_ecpoint_test.json", "ecdh_secp256r1_ecpoint_test.json",
                           "ecdh_secp384r1_ecpoint_test.json", "ecdh_secp521r1_ecpoint_test.json"}) {
    const JsonValue file = testing_support::read_json_file(std::string("ec/") + name);
    for (const JsonValue& grp : file["testGroups"].items()) {
      const int nid = nid_of(grp["curve"].text());
      ASSERT_NE(nid, 0);
      GroupPtr g = group(nid);
      for (const JsonValue& test : grp["tests"].items()) {
        SCOPED_TRACE(::testing::Message()
                     << name << " tcId " << test["tcId"].integer() << ": " << test["comment"].text());
        ERR_clear_queue();
        KeyPtr key = key_of(nid, test["private"].text(), {});
        PointPtr peer = point_from(g.get(), bytes_of(test["public"].text()));
        Bytes shared(66);
        // Starting at -1 makes a peer that was not decoded look like a failed derivation, and the
        // invalid branch accepts either.
        int n = -1;
        if (peer != nullptr)
          n = ECDH_compute_key(shared.data(), shared.size(), peer.get(), key.get(), nullptr);
        // A negative n cast to size_t would ask for an enormous buffer, so only a success trims
        // it.
        if (n > 0) shared.resize(static_cast<size_t>(n));
        const std::string& expected = test["result"].text();
        if (expected == "valid") {
          ++valid;
          // This has to stop the test before the comparison, because after a failure the buffer is
          // still 66 bytes long and holds no secret.
          ASSERT_GT(n, 0);
          EXPECT_EQ(testing_support::to_hex(shared), test["shared"].text());
        } else if (expected == "invalid") {
          ++invalid;
          EXPECT_LE(n, 0);
          EXPECT_FALSE(drain_errors().empty());
        } else {
          // Acceptable: a compressed peer point, which this library decodes and uses.
          ++acceptable;
          ASSERT_GT(n, 0);
          EXPECT_EQ(testing_support::to_hex(shared), test["shared"].text());
        }
      }
    }
  }
  std::printf("ECDH points: %d valid, %d invalid, %d acceptable\n", valid, invalid, acceptable);
  EXPECT_GT(valid, 0);
}

}  // namespace
