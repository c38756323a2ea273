// Record protection: records sealed by an independent model (pycryptodome, fixture made by
// tests/ssl/make_record_fixture.py) for every cipher and MAC under SSL 3.0 and TLS 1.0 are
// sealed identically and opened; then hostile records: any flipped byte, wrong TLS padding,
// SSL 3.0 padding longer than a block, short and misaligned records, all refused alike.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "ssl/protect.h"
#include "support/vector_file.h"

namespace {

using testing_support::Bytes;
using testing_support::field_of;
using testing_support::to_hex;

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
  EVP_CIPHER_CTX cipher;
  kv::ssl::RecordMac mac;
  unsigned char sequence[kv::ssl::kSequenceLength] = {};
  kv::ssl::RecordProtection protection;

  Direction(bool tls, const EVP_CIPHER* type, const Bytes& key, const Bytes& iv, const EVP_MD* digest,
            const Bytes& secret, bool encrypt) {
    EVP_CIPHER_CTX_init(&cipher);
    if (type != nullptr) {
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

  Bytes seal(int type, const Bytes& plain) {
    Bytes buffer(plain.size() + kv::ssl::kMaxSealOverhead);
    if (!plain.empty()) std::memcpy(buffer.data(), plain.data(), plain.size());
    std::size_t sealed = 0;
    EXPECT_TRUE(kv::ssl::seal_record(protection, type, buffer.data(), plain.size(), &sealed));
    buffer.resize(sealed);
    return buffer;
  }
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
  EXPECT_EQ(out.size(), 28U);
  return out;
}

TEST(RecordProtection, SealsAndOpensAsTheModelDoes) {
  for (const auto& block : blocks()) {
    const Case c = case_of(block);
    SCOPED_TRACE(c.where);
    Direction writer(c.tls, c.cipher, c.key, c.iv, c.digest, c.secret, true);
    Direction reader(c.tls, c.cipher, c.key, c.iv, c.digest, c.secret, false);
    for (int i = 0; i < 3; ++i) {
      const int type = field(block, "type" + std::to_string(i))[0];
      const Bytes plain = field(block, "plain" + std::to_string(i));
      Bytes record = field(block, "sealed" + std::to_string(i));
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
    for (std::size_t at = 0; at < sealed.size(); at += 7) {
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
    EXPECT_EQ(reader.open(22, &r0), kv::ssl::OpenResult::bad_record);
  }
}

// Builds a record by hand: data ‖ MAC ‖ the given padding, encrypted with the raw cipher.
Bytes hand_record(const Case& c, const Bytes& data, const Bytes& padding) {
  EVP_CIPHER_CTX cipher;
  EVP_CIPHER_CTX_init(&cipher);
  EXPECT_TRUE(EVP_CipherInit_ex(&cipher, c.cipher, nullptr, c.key.data(), c.iv.data(), 1));
  kv::ssl::RecordMac mac;
  kv::ssl::record_mac_init(&mac);
  EXPECT_TRUE(kv::ssl::record_mac_setup(&mac, c.tls, c.digest, c.secret.data()));
  unsigned char sequence[8] = {};
  Bytes body = data;
  body.resize(data.size() + static_cast<std::size_t>(mac.size));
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
    if (c.cipher == nullptr || EVP_CIPHER_block_size(c.cipher) == 1) continue;
    SCOPED_TRACE(c.where);
    const auto bs = static_cast<std::size_t>(EVP_CIPHER_block_size(c.cipher));
    const std::size_t m = static_cast<std::size_t>(c.digest->digest_size);
    // Data so that data + MAC ends on a block boundary: the padding is then whole blocks.
    const Bytes data(3 * bs - m % bs, 0x5a);
    struct Padding {
      const char* what;
      Bytes bytes;
      kv::ssl::OpenResult tls, ssl3;
    };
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
           b.back() = 0xff;
           return b;
         }(),
         kv::ssl::OpenResult::bad_record, kv::ssl::OpenResult::bad_record},
        {"one byte off in the middle",
         [&] {
           Bytes b(bs, static_cast<unsigned char>(bs - 1));
           b[bs / 2] ^= 1;
           return b;
         }(),
         kv::ssl::OpenResult::bad_record, kv::ssl::OpenResult::ok},
    };
    for (const Padding& padding : paddings) {
      SCOPED_TRACE(padding.what);
      Bytes record = hand_record(c, data, padding.bytes);
      Direction reader(c.tls, c.cipher, c.key, c.iv, c.digest, c.secret, false);
      const auto result = reader.open(23, &record);
      EXPECT_EQ(result, c.tls ? padding.tls : padding.ssl3);
      if (result == kv::ssl::OpenResult::ok) {
        EXPECT_EQ(to_hex(record), to_hex(data));
      }
    }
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
    Bytes record(19, 0);
    EXPECT_EQ(reader.open(23, &record), kv::ssl::OpenResult::bad_record);
    Direction cbc(tls, EVP_aes_128_cbc(), Bytes(16, 1), Bytes(16, 2), EVP_sha1(), secret, false);
    Bytes one_block(16, 0);
    EXPECT_EQ(cbc.open(23, &one_block), kv::ssl::OpenResult::bad_record);
  }
}

}  // namespace
