// Record protection: records sealed by an independent model (pycryptodome, fixture made by
// tests/ssl/make_record_fixture.py) for every cipher and MAC under SSL 3.0 and TLS 1.0 are
// sealed identically and opened; then hostile records: any flipped byte, wrong TLS padding,
// SSL 3.0 padding longer than a block, short and misaligned records, all refused alike;
// and the MAC's compression count of a CBC record, the same for every padding value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "crypto/md5/md5.h"
#include "crypto/sha/sha.h"
#include "ssl/protect.h"
#include "support/vector_file.h"

namespace {

using testing_support::Bytes;
using testing_support::field_of;
using testing_support::to_hex;

// A null result stands for the NULL cipher. A name that is not in the table makes at() throw, so a
// misspelt fixture entry cannot pass for NULL.
const EVP_CIPHER* cipher_named(const std::string& name) {
  static const std::map<std::string, const EVP_CIPHER*> kCiphers = {
      {"NULL", nullptr},
      {"RC4", EVP_rc4()},
      {"RC2-CBC", EVP_rc2_cbc()},
      {"DES-CBC", EVP_des_cbc()},
      {"DES-EDE3-CBC", EVP_des_ede3_cbc()},
      {"AES-128-CBC", EVP_aes_128_cbc()},
      {"AES-256-CBC", EVP_aes_256_cbc()},
  };
  return kCiphers.at(name);
}

Bytes field(const testing_support::VectorBlock& block, const std::string& name) {
  Bytes out;
  EXPECT_TRUE(testing_support::parse_value(field_of(block, name), &out)) << block.where << " " << name;
  return out;
}

// One direction's protection, keyed from raw material.
struct Direction {
  // The cipher state and the sequence number carry over from one record to the next, so one
  // Direction has to see its records in the order in which they were sealed.
  EVP_CIPHER_CTX cipher;
  kv::ssl::RecordMac mac;
  unsigned char sequence[kv::ssl::kSequenceLength] = {};
  // Holds pointers to the three members above. A copied Direction would go on using the state of
  // the one it came from, which is why copying is deleted below.
  kv::ssl::RecordProtection protection;

  // The same key material makes a sealing or an opening side; encrypt sets the direction of the
  // cipher, while the MAC is set up alike for both.
  Direction(bool tls, const EVP_CIPHER* type, const Bytes& key, const Bytes& iv, const EVP_MD* digest,
            const Bytes& secret, bool encrypt) {
    EVP_CIPHER_CTX_init(&cipher);
    // For the NULL cipher the context stays initialised but without a cipher, and the protection
    // still points at it.
    if (type != nullptr) {
      // Stream ciphers come with an empty IV, which is passed as null.
      EXPECT_TRUE(EVP_CipherInit_ex(&cipher, type, nullptr, key.data(), iv.empty() ? nullptr : iv.data(),
                                    encrypt ? 1 : 0));
    }
    kv::ssl::record_mac_init(&mac);
    EXPECT_TRUE(kv::ssl::record_mac_setup(&mac, tls, digest, secret.data()));
    protection = {.cipher = &cipher,
                  .mac = &mac,
                  .sequence = sequence,
                  .tls = tls,
                  .version = tls ? 0x0301 : 0x0300,
                  .padding_quirk = false};
  }
  ~Direction() {
    EVP_CIPHER_CTX_cleanup(&cipher);
    kv::ssl::record_mac_clear(&mac);
  }
  Direction(const Direction&) = delete;
  Direction& operator=(const Direction&) = delete;

  // Sealing works in place, so the buffer starts with the plaintext and has kMaxSealOverhead spare
  // bytes for MAC and padding; it is then cut to the length reported.
  Bytes seal(int type, const Bytes& plain) {
    Bytes buffer(plain.size() + kv::ssl::kMaxSealOverhead);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!plain.empty()) std::memcpy(buffer.data(), plain.data(), plain.size());
    std::size_t sealed = 0;
    EXPECT_TRUE(kv::ssl::seal_record(protection, type, buffer.data(), plain.size(), &sealed));
    buffer.resize(sealed);
    return buffer;
  }
  // Opens in place. On success the record shrinks to its plaintext; on failure it keeps its
  // length, and its bytes should not be relied on.
  kv::ssl::OpenResult open(int type, Bytes* record) {
    std::size_t plain = 0;
    bool quirk = false;
    const auto result =
        kv::ssl::open_record(protection, type, record->data(), record->size(), &plain, false, &quirk);
    if (result == kv::ssl::OpenResult::ok) record->resize(plain);
    return result;
  }
};

struct Case {
  std::string where;
  bool tls;
  const EVP_CIPHER* cipher;
  const EVP_MD* digest;
  Bytes key, iv, secret;
};

Case case_of(const testing_support::VectorBlock& block) {
  // The fixture's text values keep their quotation marks, so the cipher name is stripped of its
  // first and last character and the MAC name is compared with the quotes included. The second
  // version byte tells TLS 1.0 (3, 1) from SSL 3.0 (3, 0).
  return {.where = block.where + " " + field_of(block, "cipher") + " " + field_of(block, "mac"),
          .tls = field(block, "version")[1] == 1,
          .cipher = cipher_named(field_of(block, "cipher").substr(1, field_of(block, "cipher").size() - 2)),
          .digest = field_of(block, "mac") == "\"MD5\"" ? EVP_md5() : EVP_sha1(),
          .key = field(block, "key"),
          .iv = field(block, "iv"),
          .secret = field(block, "mac_secret")};
}

std::vector<testing_support::VectorBlock> blocks() {
  auto out = testing_support::read_vector_file("ssl/records.txt");
  // Seven ciphers, two MACs and two protocol versions make 7 * 2 * 2 = 28 blocks.
  EXPECT_EQ(out.size(), 28U);
  return out;
}

TEST(RecordProtection, SealsAndOpensAsTheModelDoes) {
  for (const auto& block : blocks()) {
    const Case c = case_of(block);
    SCOPED_TRACE(c.where);
    Direction writer(c.tls, c.cipher, c.key, c.iv, c.digest, c.secret, true);
    Direction reader(c.tls, c.cipher, c.key, c.iv, c.digest, c.secret, false);
    // The three records pass through one writer and one reader, so the second and third match just
    // when sequence number, CBC chaining and RC4 state are carried along properly.
    for (int i = 0; i < 3; ++i) {
      const int type = field(block, "type" + std::to_string(i))[0];
      const Bytes plain = field(block, "plain" + std::to_string(i));
      Bytes record = field(block, "sealed" + std::to_string(i));
      // The sealed bytes are compared first because open() overwrites the record with its
      // plaintext.
      EXPECT_EQ(to_hex(writer.seal(type, plain)), to_hex(record));
      ASSERT_EQ(reader.open(type, &record), kv::ssl::OpenResult::ok);
      EXPECT_EQ(to_hex(record), to_hex(plain));
    }
  }
}

TEST(RecordProtection, AnyFlippedByteOrWrongTypeIsABadRecord) {
  for (const auto& block : blocks()) {
    const Case c = case_of(block);
    SCOPED_TRACE(c.where);
    const Bytes sealed = field(block, "sealed2");
    // A step of 7 shares no factor with block sizes of 8 or 16, so the flips move through the
    // positions of a block: 0, 7, 14, then 21, which is offset 5 of a 16-byte block.
    for (std::size_t at = 0; at < sealed.size(); at += 7) {
      // Every flip gets a fresh reader, since the open that fails uses up the cipher state.
      Direction reader(c.tls, c.cipher, c.key, c.iv, c.digest, c.secret, false);
      // Records 0 and 1 first, so the sequence number and the chaining match.
      Bytes r0 = field(block, "sealed0");
      Bytes r1 = field(block, "sealed1");
      ASSERT_EQ(reader.open(23, &r0), kv::ssl::OpenResult::ok);
      ASSERT_EQ(reader.open(22, &r1), kv::ssl::OpenResult::ok);
      Bytes damaged = sealed;
      damaged[at] ^= 0x01;
      EXPECT_EQ(reader.open(23, &damaged), kv::ssl::OpenResult::bad_record) << "byte " << at;
    }
    Direction reader(c.tls, c.cipher, c.key, c.iv, c.digest, c.secret, false);
    Bytes r0 = field(block, "sealed0");
    // The bytes are intact and it is the type that differs, 22 where the record was sealed as 23.
    // The MAC covers the type, so this must fail just like damage.
    EXPECT_EQ(reader.open(22, &r0), kv::ssl::OpenResult::bad_record);
  }
}

// Builds a record by hand: data ‖ MAC ‖ the given padding, encrypted with the raw cipher.
Bytes hand_record(const Case& c, const Bytes& data, const Bytes& padding) {
  // Goes around seal_record, which would choose the padding itself, so that tests can send padding
  // a proper writer would not produce. The caller makes data, MAC and padding add up to whole
  // blocks, because the raw cipher adds nothing.
  EVP_CIPHER_CTX cipher;
  EVP_CIPHER_CTX_init(&cipher);
  EXPECT_TRUE(EVP_CipherInit_ex(&cipher, c.cipher, nullptr, c.key.data(), c.iv.data(), 1));
  kv::ssl::RecordMac mac;
  kv::ssl::record_mac_init(&mac);
  EXPECT_TRUE(kv::ssl::record_mac_setup(&mac, c.tls, c.digest, c.secret.data()));
  // A sequence number of zero means the result opens just as the first record of a fresh reader,
  // and the type is fixed at 23.
  unsigned char sequence[8] = {};
  Bytes body = data;
  body.resize(data.size() + static_cast<std::size_t>(mac.size));
  // The SSL 3.0 MAC does not cover the protocol version, so -1 is passed there; TLS 1.0 includes
  // 0x0301. The MAC is written straight into the space that the resize made behind the data.
  EXPECT_TRUE(kv::ssl::record_mac_compute(&mac, sequence, 23, c.tls ? 0x0301 : -1, data.data(), data.size(),
                                          body.data() + data.size()));
  body.insert(body.end(), padding.begin(), padding.end());
  EXPECT_TRUE(EVP_Cipher(&cipher, body.data(), body.data(), static_cast<int>(body.size())));
  EVP_CIPHER_CTX_cleanup(&cipher);
  kv::ssl::record_mac_clear(&mac);
  return body;
}

TEST(RecordProtection, PaddingRules) {
  for (const auto& block : blocks()) {
    const Case c = case_of(block);
    // NULL and the stream cipher, whose block size is 1, have no padding to test.
    if (c.cipher == nullptr || EVP_CIPHER_block_size(c.cipher) == 1) continue;
    SCOPED_TRACE(c.where);
    const auto bs = static_cast<std::size_t>(EVP_CIPHER_block_size(c.cipher));
    // With AES and SHA-1 the data is 3 * 16 - 20 % 16 = 44 bytes, and 44 + 20 = 64 is four blocks.
    // With DES and MD5 it is 24 bytes, and 24 + 16 = 40 is five blocks.
    const std::size_t m = static_cast<std::size_t>(c.digest->digest_size);
    // Data so that data + MAC ends on a block boundary: the padding is then whole blocks.
    const Bytes data(3 * bs - m % bs, 0x5a);
    struct Padding {
      const char* what;
      Bytes bytes;
      kv::ssl::OpenResult tls, ssl3;
    };
    // The last byte counts the padding bytes before it. TLS 1.0 wants each of those to equal the
    // count and allows several blocks; SSL 3.0 ignores their values but allows one block at most.
    // Each row gives the result under both sets of rules.
    const Padding paddings[] = {
        {"one full block", Bytes(bs, static_cast<unsigned char>(bs - 1)), kv::ssl::OpenResult::ok,
         kv::ssl::OpenResult::ok},
        {"SSL 3.0 style, zeros and the count",
         [&] {
           Bytes b(bs, 0);
           b.back() = static_cast<unsigned char>(bs - 1);
           return b;
         }(),
         kv::ssl::OpenResult::bad_record, kv::ssl::OpenResult::ok},
        {"two blocks", Bytes(2 * bs, static_cast<unsigned char>(2 * bs - 1)), kv::ssl::OpenResult::ok,
         kv::ssl::OpenResult::bad_record},
        {"count beyond the record",
         [&] {
           Bytes b(bs, static_cast<unsigned char>(bs - 1));
           // A count of 255 claims 256 bytes of padding, while the longest record built here has
           // 80.
           b.back() = 0xff;
           return b;
         }(),
         kv::ssl::OpenResult::bad_record, kv::ssl::OpenResult::bad_record},
        {"one byte off in the middle",
         [&] {
           Bytes b(bs, static_cast<unsigned char>(bs - 1));
           // The count stays right and one byte before it changes, so TLS must notice and SSL 3.0
           // must not care.
           b[bs / 2] ^= 1;
           return b;
         }(),
         kv::ssl::OpenResult::bad_record, kv::ssl::OpenResult::ok},
    };
    for (const Padding& padding : paddings) {
      SCOPED_TRACE(padding.what);
      Bytes record = hand_record(c, data, padding.bytes);
      // A fresh reader per row matches the zero sequence number and the starting IV that
      // hand_record used.
      Direction reader(c.tls, c.cipher, c.key, c.iv, c.digest, c.secret, false);
      const auto result = reader.open(23, &record);
      EXPECT_EQ(result, c.tls ? padding.tls : padding.ssl3);
      if (result == kv::ssl::OpenResult::ok) {
        EXPECT_EQ(to_hex(record), to_hex(data));
      }
    }
    // Nothing, less than a block, and two blocks plus a byte: for AES 0, 15 and 33. None is a
    // positive number of whole blocks, which is told from the length alone and has its own result,
    // bad_length.
    for (const std::size_t length : {std::size_t{0}, bs - 1, 2 * bs + 1}) {
      Bytes record(length, 0);
      Direction reader(c.tls, c.cipher, c.key, c.iv, c.digest, c.secret, false);
      EXPECT_EQ(reader.open(23, &record), kv::ssl::OpenResult::bad_length) << "length " << length;
    }
  }
}

TEST(RecordProtection, RecordsShorterThanTheMacAreBad) {
  const Bytes secret(20, 7);
  for (const bool tls : {false, true}) {
    Direction reader(tls, EVP_rc4(), Bytes(16, 1), {}, EVP_sha1(), secret, false);
    // One byte less than a SHA-1 MAC. A stream cipher has no block rule to break, so the answer is
    // bad_record.
    Bytes record(19, 0);
    EXPECT_EQ(reader.open(23, &record), kv::ssl::OpenResult::bad_record);
    Direction cbc(tls, EVP_aes_128_cbc(), Bytes(16, 1), Bytes(16, 2), EVP_sha1(), secret, false);
    // One whole block passes the length rule for CBC but cannot hold a 20-byte MAC, so this too
    // must be bad_record and not bad_length.
    Bytes one_block(16, 0);
    EXPECT_EQ(cbc.open(23, &one_block), kv::ssl::OpenResult::bad_record);
  }
}

// A digest that works as MD5 or SHA-1 and counts its compression-function calls from the
// core's buffer fill: an update of n bytes onto fill compresses (fill + n) / 64 blocks, the
// final one block, or two when the 0x80 byte and the bit count do not fit after the fill.
std::size_t g_compressions = 0;

// State must be the type that the digest keeps behind its context; the cast is not checked.
template <typename State>
std::size_t fill_of(const EVP_MD_CTX* c) {
  return static_cast<const State*>(c->state)->fill;
}

// Each pair of template arguments has its own static table, so MD5 and SHA-1 can both be counted.
// The lambdas capture nothing, as they must to become plain function pointers, and so the count
// lives in a global.
template <typename State, const EVP_MD* (*Base)()>
const EVP_MD* counting() {
  static const EVP_MD kCounting = [] {
    EVP_MD md = *Base();
    md.update = [](EVP_MD_CTX* c, const void* d, std::size_t n) {
      // The count is taken before the real update runs, because that changes the fill.
      if (n != 0) g_compressions += (fill_of<State>(c) + n) / 64;
      return Base()->update(c, d, n);
    };
    md.final = [](EVP_MD_CTX* c, unsigned char* out) {
      // The 9 is the 0x80 byte and the 8-byte bit count, and 63 rounds up. A fill of 55 gives 127
      // / 64 = 1 block, a fill of 56 gives 128 / 64 = 2.
      g_compressions += (fill_of<State>(c) + 9 + 63) / 64;
      return Base()->final(c, out);
    };
    return md;
  }();
  return &kCounting;
}

// Records of one length whose last byte takes every value 0..255: TLS padding of that count
// (good), SSL 3.0 zeros and the count (good up to one block, bad beyond). Opening any of them
// compresses as many blocks; the bare MAC over the data lengths these leave does not.
TEST(RecordProtection, MacWorkIsTheSameForEveryPaddingLength) {
  // 512 is 32 AES blocks and leaves room for the longest case: 256 bytes of padding and a 20-byte
  // MAC still leave 236 bytes of data.
  const std::size_t kRecord = 512;
  struct Digest {
    const char* name;
    const EVP_MD* plain;
    const EVP_MD* counted;
  };
  const Digest digests[] = {{"MD5", EVP_md5(), counting<MD5_STATE, EVP_md5>()},
                            {"SHA-1", EVP_sha1(), counting<SHA1_STATE, EVP_sha1>()}};
  for (const bool tls : {false, true}) {
    for (const Digest& d : digests) {
      SCOPED_TRACE(std::string(tls ? "TLS " : "SSL 3.0 ") + d.name);
      const auto m = static_cast<std::size_t>(d.plain->digest_size);
      Case c = {.where = d.name,
                .tls = tls,
                .cipher = EVP_aes_128_cbc(),
                .digest = d.plain,
                .key = Bytes(16, 0x11),
                .iv = Bytes(16, 0x22),
                .secret = Bytes(m, 0x33)};
      std::size_t expected = 0;
      std::size_t bare_fewest = SIZE_MAX;
      std::size_t bare_most = 0;
      for (unsigned v = 0; v < 256; ++v) {
        SCOPED_TRACE("padding byte " + std::to_string(v));
        // The count byte itself is part of the padding, so value v means v + 1 bytes: one for 0,
        // 256 for 255. The data shrinks to match, which keeps the record at 512.
        Bytes padding(v + 1, tls ? static_cast<unsigned char>(v) : 0);
        padding.back() = static_cast<unsigned char>(v);
        const Bytes data(kRecord - m - padding.size(), 0x5a);
        Bytes record = hand_record(c, data, padding);
        ASSERT_EQ(record.size(), kRecord);
        Direction reader(tls, c.cipher, c.key, c.iv, d.counted, c.secret, false);
        // Reset after the reader is built, so that hashing done while keying the MAC is left out.
        g_compressions = 0;
        const auto result = reader.open(23, &record);
        // SSL 3.0 takes at most one 16-byte AES block of padding, so v = 15 (16 bytes) is good and
        // v = 16 (17 bytes) is bad. The work must be equal on both sides of that line.
        EXPECT_EQ(result, tls || v < 16 ? kv::ssl::OpenResult::ok : kv::ssl::OpenResult::bad_record);
        // The first round sets the figure that all later rounds, and the junk record after the
        // loop, have to meet.
        if (v == 0) expected = g_compressions;
        EXPECT_EQ(g_compressions, expected);

        // The control measurement: the same counting digest run through the plain MAC over just
        // the data, where the number of blocks does follow the length. If it stayed level, the
        // equal counts above would prove nothing.
        kv::ssl::RecordMac mac;
        kv::ssl::record_mac_init(&mac);
        ASSERT_TRUE(kv::ssl::record_mac_setup(&mac, tls, d.counted, c.secret.data()));
        unsigned char sequence[8] = {};
        unsigned char out[EVP_MAX_MD_SIZE];
        g_compressions = 0;
        ASSERT_TRUE(kv::ssl::record_mac_compute(&mac, sequence, 23, tls ? 0x0301 : -1, data.data(),
                                                data.size(), out));
        bare_fewest = std::min(bare_fewest, g_compressions);
        bare_most = std::max(bare_most, g_compressions);
        kv::ssl::record_mac_clear(&mac);
      }
      // The counter sees the channel that the topping up closes: 256 bytes span four blocks.
      EXPECT_GE(bare_most - bare_fewest, 4U);
      // A record of junk of that length (padding and MAC both bad) does the same work.
      Bytes junk(kRecord, 0xc3);
      Direction reader(tls, c.cipher, c.key, c.iv, d.counted, c.secret, false);
      g_compressions = 0;
      // The junk is 512 bytes, so it passes the block-length rule and is refused as bad_record,
      // after the full amount of hashing.
      EXPECT_EQ(reader.open(23, &junk), kv::ssl::OpenResult::bad_record);
      EXPECT_EQ(g_compressions, expected);
    }
  }
}

}  // namespace
