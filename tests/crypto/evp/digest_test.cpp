// The digest layer's behaviour beyond the known answers: reuse, copying, names, errors and
// every argument a caller can get wrong.
#include "crypto/evp/digest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypto/crypto.h"
#include "crypto/err/err.h"
#include "crypto/evp/digest_vectors.h"
#include "crypto/hmac/hmac.h"
#include "crypto/objects/names.h"
#include "crypto/sha/sha.h"
#include "support/failing_alloc.h"

namespace {

using testing_support::fail_after;
using testing_support::install_failing_allocator;
using testing_support::stop_failing;

// The hooks go in before the first library allocation, the only time they are accepted.
const bool g_hooks_installed = install_failing_allocator();

// Objects in one file are initialised in order of definition, so these accessors run after the
// allocator hooks are in. Keep this table below them.
const EVP_MD* const kAll[] = {EVP_md2(),    EVP_md5(),    EVP_sha1(),   EVP_dss1(),  EVP_ecdsa(),
                              EVP_sha224(), EVP_sha256(), EVP_sha384(), EVP_sha512()};

// The one-shot result that the piecewise, copied and reused contexts are compared with. On failure
// it returns a word that is not hex, so it can't match a digest.
std::string digest_hex(const EVP_MD* md, const void* data, std::size_t n) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, n, out, &length, md, nullptr) != 1) return "failed";
  return to_hex(out, length);
}

// Registers the digests as library initialisation does: the five descriptors by name, and
// the protocol's own aliases.
void register_library_digests() {
  // The SHA-2 descriptors are left out on purpose: NamesAfterLibraryRegistration expects a lookup
  // of SHA256 to find nothing.
  for (const EVP_MD* md : {EVP_md2(), EVP_md5(), EVP_sha1(), EVP_dss1(), EVP_ecdsa()}) {
    ASSERT_EQ(EVP_register_digest(md), 1);
  }
  // With the alias bit set, the last argument is the name to look up next, not a descriptor: dss1
  // leads to DSA-SHA1, which leads to EVP_dss1().
  const int alias = OBJ_NAME_KIND_DIGEST | OBJ_NAME_ALIAS_BIT;
  ASSERT_EQ(OBJ_NAME_register("ssl2-md5", alias, "MD5"), 1);
  ASSERT_EQ(OBJ_NAME_register("ssl3-md5", alias, "MD5"), 1);
  ASSERT_EQ(OBJ_NAME_register("ssl3-sha1", alias, "SHA1"), 1);
  ASSERT_EQ(OBJ_NAME_register("RSA-SHA1-2", alias, "RSA-SHA1"), 1);
  ASSERT_EQ(OBJ_NAME_register("DSA-SHA1-old", alias, "DSA-SHA1"), 1);
  ASSERT_EQ(OBJ_NAME_register("DSS1", alias, "DSA-SHA1"), 1);
  ASSERT_EQ(OBJ_NAME_register("dss1", alias, "DSA-SHA1"), 1);
}

// Packs the library, function and reason into the form ERR_get_error returns. That call also
// removes the entry it returns, so a second call giving 0 shows that just one error was queued.
unsigned long evp_error(int function, int reason) { return ERR_MAKE_CODE(ERR_LIB_EVP, function, reason); }

TEST(Digest, DescriptorsCarryTheirSizes) {
  struct Expected {
    const EVP_MD* md;
    int nid, sig_nid, size, block, state;
  };
  // Sizes are in bytes. SHA-224 shares its block and state sizes with SHA-256, and SHA-384 with
  // SHA-512; the DSS1 and ECDSA rows carry SHA-1's sizes under other identifiers. ECDSA alone has
  // the same value for nid and sig_nid.
  const Expected table[] = {
      {EVP_md2(), 3, 7, 16, 16, 152},         {EVP_md5(), 4, 8, 16, 64, 96},
      {EVP_sha1(), 64, 65, 20, 64, 100},      {EVP_dss1(), 116, 113, 20, 64, 100},
      {EVP_ecdsa(), 416, 416, 20, 64, 100},   {EVP_sha224(), 675, 671, 28, 64, 116},
      {EVP_sha256(), 672, 668, 32, 64, 116},  {EVP_sha384(), 673, 669, 48, 128, 220},
      {EVP_sha512(), 674, 670, 64, 128, 220},
  };
  for (const Expected& e : table) {
    SCOPED_TRACE(e.nid);
    EXPECT_EQ(e.md->nid, e.nid);
    EXPECT_EQ(e.md->sig_nid, e.sig_nid);
    EXPECT_EQ(e.md->digest_size, e.size);
    EXPECT_EQ(EVP_MD_block_size(e.md), e.block);
    EXPECT_EQ(e.md->state_size, e.state);
  }
  // key_types is a list ended by 0: the end is at index 4 for DSS1 and at index 1 for ECDSA.
  EXPECT_EQ(EVP_dss1()->key_types[0], 116);
  EXPECT_EQ(EVP_dss1()->key_types[3], 70);
  EXPECT_EQ(EVP_dss1()->key_types[4], 0);
  EXPECT_EQ(EVP_ecdsa()->key_types[0], 408);
  EXPECT_EQ(EVP_ecdsa()->key_types[1], 0);
}

TEST(Digest, ThreeUnevenUpdatesEqualOne) {
  std::vector<unsigned char> m(133);
  // Since 7 is odd, the pattern repeats only after 256 bytes, so all 133 bytes differ and a lost
  // or misplaced one changes the input.
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<unsigned char>(i * 7 + 1);
  for (const EVP_MD* md : kAll) {
    SCOPED_TRACE(md->nid);
    // EVP_DigestInit accepts a context with no earlier contents, so nothing clears c first.
    // EVP_DigestInit_ex looks at the digest already in the context, so a new context needs
    // EVP_MD_CTX_init before it.
    EVP_MD_CTX c;
    ASSERT_EQ(EVP_DigestInit(&c, md), 1);
    ASSERT_EQ(EVP_DigestUpdate(&c, m.data(), 1), 1);
    ASSERT_EQ(EVP_DigestUpdate(&c, m.data() + 1, 62), 1);
    // The first two updates leave 63 bytes, one short of a 64-byte block. These 70 complete that
    // block with 1 byte, fill another with 64 and leave 5 over, so one call crosses the buffered,
    // whole-block and leftover cases. With 128-byte blocks, 65 bytes complete the first block and
    // again 5 remain.
    ASSERT_EQ(EVP_DigestUpdate(&c, m.data() + 63, 70), 1);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    ASSERT_EQ(EVP_DigestFinal(&c, out, &length), 1);
    EXPECT_EQ(to_hex(out, length), digest_hex(md, m.data(), m.size()));
  }
}

// Every descriptor's state and block fit the stack scratch (SHA-512's is the largest).
TEST(Digest, ScratchBlocksRunOnEveryDescriptor) {
  for (const EVP_MD* md : kAll) {
    SCOPED_TRACE(md->nid);
    // A count of zero must succeed as well; only the return value is checked here.
    EXPECT_EQ(EVP_MD_scratch_blocks(md, 0), 1);
    EXPECT_EQ(EVP_MD_scratch_blocks(md, 5), 1);
  }
}

TEST(Digest, FinalKeepsTheDescriptorForReuse) {
  EVP_MD_CTX c;
  ASSERT_EQ(EVP_DigestInit(&c, EVP_sha1()), 1);
  ASSERT_EQ(EVP_DigestUpdate(&c, "xyz", 3), 1);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // EVP_DigestFinal_ex keeps the descriptor and the state block, while EVP_DigestFinal, used at
  // the end of this test, releases the block and leaves both pointers null.
  ASSERT_EQ(EVP_DigestFinal_ex(&c, out, &length), 1);
  EXPECT_EQ(c.digest, EVP_sha1());
  ASSERT_NE(c.state, nullptr);
  // The finished state is cleared.
  const std::vector<unsigned char> zeros(static_cast<std::size_t>(EVP_sha1()->state_size));
  EXPECT_EQ(std::memcmp(c.state, zeros.data(), zeros.size()), 0);

  // A null descriptor means the one the context still holds, so this starts a new SHA-1 message.
  ASSERT_EQ(EVP_DigestInit_ex(&c, nullptr, nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(&c, "abc", 3), 1);
  ASSERT_EQ(EVP_DigestFinal(&c, out, &length), 1);
  // The published SHA-1 answer for "abc". Anything left over from "xyz" would change it.
  EXPECT_EQ(to_hex(out, length), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(c.digest, nullptr);
  EXPECT_EQ(c.state, nullptr);
}

TEST(Digest, NoDigestSet) {
  ERR_clear_queue();
  EVP_MD_CTX c;
  EVP_MD_CTX_init(&c);
  // With no descriptor passed, the call falls back on the context's own, which is null after
  // EVP_MD_CTX_init, so there is nothing to start.
  EXPECT_EQ(EVP_DigestInit_ex(&c, nullptr, nullptr), 0);
  EXPECT_EQ(ERR_get_error(), evp_error(EVP_F_EVP_DIGESTINIT_EX, EVP_R_NO_DIGEST_SET));
  EXPECT_EQ(ERR_get_error(), 0UL);
}

TEST(Digest, AnEngineCannotBeInitialised) {
  ERR_clear_queue();
  EVP_MD_CTX c;
  EVP_MD_CTX_init(&c);
  // Only a non-null pointer is needed: any engine is expected to be refused, so these bytes merely
  // supply an aligned address.
  alignas(8) unsigned char not_an_engine[16] = {};
  EXPECT_EQ(EVP_DigestInit_ex(&c, EVP_md5(), reinterpret_cast<ENGINE*>(not_an_engine)), 0);
  EXPECT_EQ(ERR_get_error(), evp_error(EVP_F_EVP_DIGESTINIT_EX, EVP_R_INITIALIZATION_ERROR));
  // The refusal must come before anything is stored, so the context still looks freshly
  // initialised.
  EXPECT_EQ(c.digest, nullptr);
  EXPECT_EQ(c.engine, nullptr);
}

TEST(Digest, SwitchingDigestsReplacesTheState) {
  EVP_MD_CTX c;
  ASSERT_EQ(EVP_DigestInit(&c, EVP_md5()), 1);
  ASSERT_EQ(EVP_DigestUpdate(&c, "abc", 3), 1);
  // The context is live, so this has to be the _ex form, which can see the old state and replace
  // it. MD5's state is 96 bytes and SHA-512's 220, so the old block can't serve, and the "abc"
  // given to MD5 must not count.
  ASSERT_EQ(EVP_DigestInit_ex(&c, EVP_sha512(), nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(&c, "abc", 3), 1);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_EQ(EVP_DigestFinal(&c, out, &length), 1);
  EXPECT_EQ(to_hex(out, length), digest_hex(EVP_sha512(), "abc", 3));
}

TEST(Digest, CopyIntoTheSameDigestReusesTheBlock) {
  EVP_MD_CTX source, destination;
  ASSERT_EQ(EVP_DigestInit(&source, EVP_sha256()), 1);
  ASSERT_EQ(EVP_DigestInit(&destination, EVP_sha256()), 1);
  ASSERT_EQ(EVP_DigestUpdate(&source, "ab", 2), 1);
  // Remembered to show that a copy between contexts of the same digest writes into the block the
  // destination already has instead of allocating one.
  void* const block = destination.state;
  ASSERT_EQ(EVP_MD_CTX_copy_ex(&destination, &source), 1);
  EXPECT_EQ(destination.state, block);
  // Each context must own its block. Were it shared, the "c" added to the destination below would
  // also reach the source, which has to stay at "ab" for the checks at the end.
  EXPECT_NE(destination.state, source.state);
  // The flag must not be left set on the destination after the copy.
  EXPECT_EQ(destination.flags & MD_CTX_KEEP_STATE, 0UL);
  ASSERT_EQ(EVP_DigestUpdate(&destination, "c", 1), 1);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  ASSERT_EQ(EVP_DigestFinal(&destination, out, &length), 1);
  EXPECT_EQ(to_hex(out, length), digest_hex(EVP_sha256(), "abc", 3));

  // A destination of another digest gets a block of its own.
  ASSERT_EQ(EVP_DigestInit(&destination, EVP_md5()), 1);
  ASSERT_EQ(EVP_MD_CTX_copy_ex(&destination, &source), 1);
  EXPECT_EQ(destination.digest, EVP_sha256());
  EXPECT_NE(destination.state, source.state);
  // Copying a context onto itself leaves it working.
  ASSERT_EQ(EVP_MD_CTX_copy_ex(&source, &source), 1);
  // The source has still seen only "ab", despite two copies out of it and one onto itself, so "c"
  // completes "abc".
  ASSERT_EQ(EVP_DigestUpdate(&source, "c", 1), 1);
  ASSERT_EQ(EVP_DigestFinal(&source, out, &length), 1);
  EXPECT_EQ(to_hex(out, length), digest_hex(EVP_sha256(), "abc", 3));
  // The destination was copied into but never finished, so its block is released here;
  // EVP_DigestFinal has already released the source's.
  EXPECT_EQ(EVP_MD_CTX_cleanup(&destination), 1);
}

TEST(Digest, CopyOfNothing) {
  ERR_clear_queue();
  EVP_MD_CTX empty, destination;
  EVP_MD_CTX_init(&empty);
  // The destination is deliberately not initialised, as EVP_MD_CTX_copy must not depend on its
  // contents. The error carries the function code of EVP_MD_CTX_copy_ex, and a null source below
  // counts as uninitialised input rather than as a null parameter.
  EXPECT_EQ(EVP_MD_CTX_copy(&destination, &empty), 0);
  EXPECT_EQ(ERR_get_error(), evp_error(EVP_F_EVP_MD_CTX_COPY_EX, EVP_R_INPUT_NOT_INITIALIZED));
  EXPECT_EQ(EVP_MD_CTX_copy_ex(&destination, nullptr), 0);
  EXPECT_EQ(ERR_get_error(), evp_error(EVP_F_EVP_MD_CTX_COPY_EX, EVP_R_INPUT_NOT_INITIALIZED));
  EXPECT_EQ(ERR_get_error(), 0UL);
}

TEST(Digest, HeapContextAndOneShotFlag) {
  EVP_MD_CTX* c = EVP_MD_CTX_create();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->digest, nullptr);
  EXPECT_EQ(c->flags, 0UL);
  EVP_MD_CTX_set_flags(c, MD_CTX_ALLOW_NON_APPROVED | MD_CTX_ONE_SHOT);
  EXPECT_EQ(EVP_MD_CTX_test_flags(c, MD_CTX_ONE_SHOT), MD_CTX_ONE_SHOT);
  EVP_MD_CTX_clear_flags(c, MD_CTX_ONE_SHOT);
  // The result is the set bits among those asked for, not 0 or 1: two flags are asked for, one is
  // still set, and that one comes back.
  EXPECT_EQ(EVP_MD_CTX_test_flags(c, MD_CTX_ONE_SHOT | MD_CTX_ALLOW_NON_APPROVED), MD_CTX_ALLOW_NON_APPROVED);
  ASSERT_EQ(EVP_DigestInit_ex(c, EVP_md2(), nullptr), 1);
  ASSERT_EQ(EVP_DigestUpdate(c, "abc", 3), 1);
  // Destroying a context in the middle of a message is allowed, and so is destroying null.
  EVP_MD_CTX_destroy(c);
  EVP_MD_CTX_destroy(nullptr);
}

// Every failing call of the digest layer and of HMAC queues exactly one error, naming the
// function the caller called (or, where a call fails only because one it makes failed, that
// one) and the reason.
TEST(Digest, EveryFailingCallQueuesOneErrorNamingItself) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // Initialised but never given a digest. Several cases below need it to stay that way, so the
  // refused engine case must not store EVP_sha1() in it.
  EVP_MD_CTX never;
  EVP_MD_CTX_init(&never);
  EVP_MD_CTX ready;
  ASSERT_EQ(EVP_DigestInit(&ready, EVP_sha1()), 1);
  // This one goes through the refused HMAC setups, so the case for finishing before any setup uses
  // a separate context, untouched.
  HMAC_CONTEXT fresh;
  HMAC_CONTEXT_init(&fresh);
  HMAC_CONTEXT untouched;
  HMAC_CONTEXT_init(&untouched);
  HMAC_CONTEXT keyed;
  ASSERT_EQ(HMAC_setup_simple(&keyed, "k", 1, EVP_sha1()), 1);
  alignas(8) unsigned char not_an_engine[16] = {};
  auto* engine = reinterpret_cast<ENGINE*>(not_an_engine);
  struct Case {
    const char* name;
    // Returns true when the call was refused in its own way: 0 for most functions, a null pointer
    // for HMAC_oneshot.
    std::function<bool()> fails;
    int function;
    int reason;
  };
  // The cases run in order on shared contexts, so a refused call has to leave its context as the
  // next case expects it. Where the function listed differs from the one called, the error comes
  // from an inner call: HMAC_setup with an engine reports EVP_DigestInit_ex.
  const Case cases[] = {
      {"init without a context", [&] { return EVP_DigestInit_ex(nullptr, EVP_sha1(), nullptr) == 0; },
       EVP_F_EVP_DIGESTINIT_EX, ERR_R_PASSED_NULL_PARAMETER},
      {"init with no descriptor anywhere", [&] { return EVP_DigestInit_ex(&never, nullptr, nullptr) == 0; },
       EVP_F_EVP_DIGESTINIT_EX, EVP_R_NO_DIGEST_SET},
      {"init with an engine", [&] { return EVP_DigestInit_ex(&never, EVP_sha1(), engine) == 0; },
       EVP_F_EVP_DIGESTINIT_EX, EVP_R_INITIALIZATION_ERROR},
      {"update without a context", [&] { return EVP_DigestUpdate(nullptr, "a", 1) == 0; },
       EVP_F_EVP_DIGESTUPDATE, ERR_R_PASSED_NULL_PARAMETER},
      {"update without a digest", [&] { return EVP_DigestUpdate(&never, "a", 1) == 0; },
       EVP_F_EVP_DIGESTUPDATE, EVP_R_NO_DIGEST_SET},
      {"update of missing bytes", [&] { return EVP_DigestUpdate(&ready, nullptr, 5) == 0; },
       EVP_F_EVP_DIGESTUPDATE, ERR_R_PASSED_NULL_PARAMETER},
      {"final without a context", [&] { return EVP_DigestFinal_ex(nullptr, out, &length) == 0; },
       EVP_F_EVP_DIGESTFINAL_EX, ERR_R_PASSED_NULL_PARAMETER},
      {"final without a digest", [&] { return EVP_DigestFinal_ex(&never, out, &length) == 0; },
       EVP_F_EVP_DIGESTFINAL_EX, EVP_R_NO_DIGEST_SET},
      {"final without output", [&] { return EVP_DigestFinal_ex(&ready, nullptr, &length) == 0; },
       EVP_F_EVP_DIGESTFINAL_EX, ERR_R_PASSED_NULL_PARAMETER},
      {"copy from nothing", [&] { return EVP_MD_CTX_copy_ex(&never, nullptr) == 0; },
       EVP_F_EVP_MD_CTX_COPY_EX, EVP_R_INPUT_NOT_INITIALIZED},
      {"copy from a context without a digest", [&] { return EVP_MD_CTX_copy(&never, &never) == 0; },
       EVP_F_EVP_MD_CTX_COPY_EX, EVP_R_INPUT_NOT_INITIALIZED},
      {"copy into nothing", [&] { return EVP_MD_CTX_copy_ex(nullptr, &ready) == 0; },
       EVP_F_EVP_MD_CTX_COPY_EX, ERR_R_PASSED_NULL_PARAMETER},
      {"one-shot without a descriptor",
       [&] { return EVP_Digest("a", 1, out, &length, nullptr, nullptr) == 0; }, EVP_F_EVP_DIGESTINIT_EX,
       EVP_R_NO_DIGEST_SET},
      {"one-shot without output",
       [&] { return EVP_Digest("a", 1, nullptr, &length, EVP_sha1(), nullptr) == 0; },
       EVP_F_EVP_DIGESTFINAL_EX, ERR_R_PASSED_NULL_PARAMETER},
      {"registering nothing", [&] { return EVP_register_digest(nullptr) == 0; }, EVP_F_EVP_REGISTER_DIGEST,
       ERR_R_PASSED_NULL_PARAMETER},
      {"HMAC setup without a context", [&] { return HMAC_setup(nullptr, "k", 1, EVP_sha1(), nullptr) == 0; },
       EVP_F_HMAC_SETUP, ERR_R_PASSED_NULL_PARAMETER},
      {"HMAC simple setup without a context",
       [&] { return HMAC_setup_simple(nullptr, "k", 1, EVP_sha1()) == 0; }, EVP_F_HMAC_SETUP,
       ERR_R_PASSED_NULL_PARAMETER},
      {"HMAC setup with a negative key length",
       [&] { return HMAC_setup(&fresh, "k", -1, EVP_sha1(), nullptr) == 0; }, EVP_F_HMAC_SETUP,
       EVP_R_INVALID_KEY_LENGTH},
      {"HMAC setup with no digest anywhere",
       [&] { return HMAC_setup(&fresh, "k", 1, nullptr, nullptr) == 0; }, EVP_F_HMAC_SETUP,
       EVP_R_NO_DIGEST_SET},
      {"HMAC setup with an engine", [&] { return HMAC_setup(&fresh, "k", 1, EVP_sha1(), engine) == 0; },
       EVP_F_EVP_DIGESTINIT_EX, EVP_R_INITIALIZATION_ERROR},
      {"HMAC update without a context", [&] { return HMAC_update_data(nullptr, "d", 1) == 0; },
       EVP_F_HMAC_UPDATE_DATA, ERR_R_PASSED_NULL_PARAMETER},
      {"HMAC update of missing bytes", [&] { return HMAC_update_data(&keyed, nullptr, 3) == 0; },
       EVP_F_EVP_DIGESTUPDATE, ERR_R_PASSED_NULL_PARAMETER},
      {"HMAC finish without a context", [&] { return HMAC_finish(nullptr, out, &length) == 0; },
       EVP_F_HMAC_FINISH, ERR_R_PASSED_NULL_PARAMETER},
      {"HMAC finish without output", [&] { return HMAC_finish(&keyed, nullptr, &length) == 0; },
       EVP_F_HMAC_FINISH, ERR_R_PASSED_NULL_PARAMETER},
      {"HMAC finish before any setup", [&] { return HMAC_finish(&untouched, out, &length) == 0; },
       EVP_F_HMAC_FINISH, EVP_R_NO_DIGEST_SET},
      {"HMAC one-shot without a descriptor",
       [&] { return HMAC_oneshot(nullptr, "k", 1, "d", 1, out, &length) == nullptr; }, EVP_F_HMAC_SETUP,
       EVP_R_NO_DIGEST_SET},
      {"HMAC one-shot with a negative key length",
       [&] { return HMAC_oneshot(EVP_sha1(), "k", -5, "d", 1, out, &length) == nullptr; }, EVP_F_HMAC_SETUP,
       EVP_R_INVALID_KEY_LENGTH},
      {"HMAC one-shot of missing bytes",
       [&] { return HMAC_oneshot(EVP_sha1(), "k", 1, nullptr, 3, out, &length) == nullptr; },
       EVP_F_EVP_DIGESTUPDATE, ERR_R_PASSED_NULL_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so an extra error is charged to the case that queued it.
    ERR_clear_queue();
    EXPECT_TRUE(c.fails());
    EXPECT_EQ(ERR_get_error(), evp_error(c.function, c.reason));
    EXPECT_EQ(ERR_get_error(), 0UL);
  }

  // What is not a failure queues nothing, and a refused call leaves its context usable.
  ERR_clear_queue();
  EXPECT_EQ(EVP_MD_CTX_cleanup(nullptr), 1);
  EXPECT_EQ(EVP_MD_CTX_cleanup(&never), 1);
  EXPECT_EQ(EVP_MD_block_size(nullptr), 0);
  // Null data is fine when the length is 0; the same call with a length of 5 was refused above.
  EXPECT_EQ(EVP_DigestUpdate(&ready, nullptr, 0), 1);
  // The length pointer may be null, so the next check gives SHA-1's 20 bytes itself.
  ASSERT_EQ(EVP_DigestFinal(&ready, out, nullptr), 1);
  // The digest of the empty message shows that the refused update and the refused final changed
  // nothing in this context.
  EXPECT_EQ(to_hex(out, 20), digest_hex(EVP_sha1(), "", 0));
  // The keyed context must likewise still finish after a refused update and a refused finish.
  ASSERT_EQ(HMAC_finish(&keyed, out, &length), 1);
  EXPECT_EQ(ERR_get_error(), 0UL);
  HMAC_CONTEXT_clear(&keyed);
  HMAC_CONTEXT_clear(&fresh);
}

TEST(Digest, FailedAllocationsLeaveUsableContexts) {
  // Without the hooks the allocations below would succeed and the test would prove nothing, so it
  // stops here.
  ASSERT_TRUE(g_hooks_installed);
  ERR_clear_queue();
  EVP_MD_CTX c;
  EVP_MD_CTX_init(&c);
  // With 0 the very next library allocation fails. Each failing call sits between this and
  // stop_failing, so that the calls after it can allocate again.
  fail_after(0);
  EXPECT_EQ(EVP_DigestInit_ex(&c, EVP_sha1(), nullptr), 0);
  stop_failing();
  EXPECT_EQ(ERR_GET_REASON(ERR_get_error()), ERR_R_MALLOC_FAILURE);
  // Descriptor and state must be null together. A descriptor left without a state block would let
  // a later call with a null descriptor take the context as ready.
  EXPECT_EQ(c.digest, nullptr);
  EXPECT_EQ(c.state, nullptr);

  EVP_MD_CTX source, destination;
  ASSERT_EQ(EVP_DigestInit(&source, EVP_sha1()), 1);
  EVP_MD_CTX_init(&destination);
  fail_after(0);
  EXPECT_EQ(EVP_MD_CTX_copy_ex(&destination, &source), 0);
  stop_failing();
  EXPECT_EQ(ERR_get_error(), evp_error(EVP_F_EVP_MD_CTX_COPY_EX, ERR_R_MALLOC_FAILURE));
  EXPECT_EQ(destination.digest, nullptr);
  EXPECT_EQ(destination.state, nullptr);
  // A destination whose copy failed can still be cleaned up, and the source keeps its own block,
  // released next.
  EXPECT_EQ(EVP_MD_CTX_cleanup(&destination), 1);
  EXPECT_EQ(EVP_MD_CTX_cleanup(&source), 1);

  EVP_MD_CTX* heap;
  fail_after(0);
  heap = EVP_MD_CTX_create();
  stop_failing();
  EXPECT_EQ(heap, nullptr);
  EXPECT_EQ(ERR_get_error(), evp_error(EVP_F_EVP_MD_CTX_CREATE, ERR_R_MALLOC_FAILURE));
  unsigned char out[EVP_MAX_MD_SIZE];
  fail_after(0);
  // The one-shot builds its context internally, so only the return value is checked and whatever
  // it queued is dropped.
  EXPECT_EQ(EVP_Digest("a", 1, out, nullptr, EVP_md5(), nullptr), 0);
  stop_failing();
  ERR_clear_queue();
}

TEST(Digest, NamesAfterLibraryRegistration) {
  // An ASSERT in the helper returns from the helper alone, so after a failed registration this
  // test carries on and the lookups fail as well.
  register_library_digests();
  EXPECT_EQ(EVP_digest_by_name("MD5"), EVP_md5());
  // The names md5, sha1, RSA-MD5 and ecdsa-with-SHA1 are not among the aliases the helper adds, so
  // they have to come from EVP_register_digest itself.
  EXPECT_EQ(EVP_digest_by_name("md5"), EVP_md5());
  EXPECT_EQ(EVP_digest_by_name("ssl3-md5"), EVP_md5());
  EXPECT_EQ(EVP_digest_by_name("ssl2-md5"), EVP_md5());
  EXPECT_EQ(EVP_digest_by_name("RSA-MD5"), EVP_md5());
  EXPECT_EQ(EVP_digest_by_name("MD2"), EVP_md2());
  EXPECT_EQ(EVP_digest_by_name("SHA1"), EVP_sha1());
  EXPECT_EQ(EVP_digest_by_name("sha1"), EVP_sha1());
  EXPECT_EQ(EVP_digest_by_name("ssl3-sha1"), EVP_sha1());
  EXPECT_EQ(EVP_digest_by_name("RSA-SHA1"), EVP_sha1());
  EXPECT_EQ(EVP_digest_by_name("RSA-SHA1-2"), EVP_sha1());
  EXPECT_EQ(EVP_digest_by_name("dss1"), EVP_dss1());
  EXPECT_EQ(EVP_digest_by_name("DSS1"), EVP_dss1());
  EXPECT_EQ(EVP_digest_by_name("DSA-SHA1"), EVP_dss1());
  EXPECT_EQ(EVP_digest_by_name("DSA-SHA1-old"), EVP_dss1());
  EXPECT_EQ(EVP_digest_by_name("ecdsa-with-SHA1"), EVP_ecdsa());
  // The SHA-2 digests are reached through their accessors only.
  EXPECT_EQ(EVP_digest_by_name("SHA256"), nullptr);
  EXPECT_EQ(EVP_digest_by_name("no such digest"), nullptr);
  EXPECT_EQ(EVP_digest_by_name(nullptr), nullptr);
  EXPECT_EQ(EVP_register_digest(nullptr), 0);
}

TEST(Digest, ShaOneShotForms) {
  const struct {
    // The four functions share this signature, which lets one loop cover them; each returns the
    // buffer it wrote to.
    unsigned char* (*oneshot)(const void*, std::size_t, unsigned char*);
    const EVP_MD* md;
  } forms[] = {
      {SHA224, EVP_sha224()}, {SHA256, EVP_sha256()}, {SHA384, EVP_sha384()}, {SHA512, EVP_sha512()}};
  for (const auto& f : forms) {
    SCOPED_TRACE(f.md->nid);
    unsigned char out[EVP_MAX_MD_SIZE];
    const std::size_t size = static_cast<std::size_t>(f.md->digest_size);
    EXPECT_EQ(f.oneshot("abc", 3, out), out);
    EXPECT_EQ(to_hex(out, size), digest_hex(f.md, "abc", 3));
    // No output: a static buffer of the function's own, the same on every call.
    unsigned char* shared = f.oneshot("abc", 3, nullptr);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(to_hex(shared, size), digest_hex(f.md, "abc", 3));
    // The second call overwrites the buffer with the digest of the empty message, so the result
    // for "abc" has to be compared before it.
    EXPECT_EQ(f.oneshot("", 0, nullptr), shared);
  }
}

TEST(Digest, ShaOutputLengths) {
  SHA256_STATE s256;
  unsigned char out[64];
  ASSERT_EQ(SHA256_Init(&s256), 1);
  // Set after SHA256_Init, which fills in the normal length, and before SHA256_Final, which reads
  // it. The 20 bytes are five 4-byte words.
  s256.output_length = 20;  // whole words only
  ASSERT_EQ(SHA256_Final(out, &s256), 1);
  // A shorter output is the start of the full digest: 20 bytes are its first 40 hex digits.
  EXPECT_EQ(to_hex(out, 20), digest_hex(EVP_sha256(), "", 0).substr(0, 40));
  ASSERT_EQ(SHA256_Init(&s256), 1);
  // One byte more than a full SHA-256 digest, so the final must refuse it rather than write past
  // the eight state words.
  s256.output_length = 33;
  EXPECT_EQ(SHA256_Final(out, &s256), 0);

  SHA512_STATE s512;
  ASSERT_EQ(SHA512_Init(&s512), 1);
  EXPECT_EQ(SHA512_Final(nullptr, &s512), 0);
  // SHA-384 runs on SHA-512's state struct and final function, with output_length giving the size.
  ASSERT_EQ(SHA384_Init(&s512), 1);
  // Although 32 bytes are four whole 8-byte words, SHA512_Final refuses them: it does not shorten
  // its output to any whole number of words as SHA256_Final does.
  s512.output_length = 32;
  EXPECT_EQ(SHA512_Final(out, &s512), 0);
}

}  // namespace
