// SSL 2.0 writes that a channel interrupts: the retry that finishes them, retries with
// another buffer or fewer bytes, the partial-write mode, an error message that goes out
// before later data, and the closed connection; and a refused record read back. Clear-text records (a 2-byte
// header and up to 32767 data bytes each), and one encrypted case for the largest lengths.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

#include "crypto/bio/bio.h"
#include "crypto/err/err.h"
#include "crypto/evp/cipher.h"
#include "crypto/evp/digest.h"
#include "ssl/s2/s2_local.h"
#include "support/errors.h"

namespace {

using testing_support::drain_errors;
using testing_support::sole_error;

// What the channel took, and how many more bytes it takes before asking for a retry; and
// the bytes it gives to a read, then the end of the stream.
struct Taken {
  std::string bytes;
  std::size_t room = 0;
  std::string incoming;
};

int take(BIO* bio, const char* bytes, int length) {
  auto* taken = static_cast<Taken*>(bio->state);
  BIO_flags_clear(bio, BIO_RETRY_FLAGS);
  const std::size_t n = std::min(static_cast<std::size_t>(length), taken->room);
  if (n == 0) {
    BIO_flags_set(bio, BIO_RETRY_WRITE);
    return -1;
  }
  taken->bytes.append(bytes, n);
  taken->room -= n;
  return static_cast<int>(n);
}
int give(BIO* bio, char* out, int length) {
  auto* taken = static_cast<Taken*>(bio->state);
  BIO_flags_clear(bio, BIO_RETRY_FLAGS);
  const std::size_t n = std::min(static_cast<std::size_t>(length), taken->incoming.size());
  taken->incoming.copy(out, n);
  taken->incoming.erase(0, n);
  return static_cast<int>(n);
}
int ready(BIO* bio) {
  bio->init = 1;
  return 1;
}
int keep(BIO*) { return 1; }  // the record of what was taken belongs to the test
long no_commands(BIO*, int, long, void*) { return 0; }

constexpr BIO_METHOD_TABLE kTaking = {.type = 0x7e | BIO_KIND_SOURCE_SINK,
                                      .name = "taking",
                                      .write = take,
                                      .read = give,
                                      .puts = nullptr,
                                      .gets = nullptr,
                                      .ctrl = no_commands,
                                      .create = ready,
                                      .destroy = keep,
                                      .callback_ctrl = nullptr};

int finished_handshake(SSL*) { return 1; }

class Library : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(SSL_library_init(), 1); }
};
const auto* const kLibrary = ::testing::AddGlobalTestEnvironment(new Library);

// A connection on the SSL 2.0 method whose handshake is over, writing in clear text.
struct Writer {
  Taken taken;
  SSL_CTX* ctx = SSL_CTX_new(SSLv2_client_method());
  SSL* s = SSL_new(ctx);
  Writer() {
    BIO* channel = BIO_new(&kTaking);
    channel->state = &taken;
    ssl_set_channels(s, channel, channel);
    s->handshake_step = finished_handshake;
    s->state = SSL_ST_OK;
    ERR_clear_queue();
  }
  ~Writer() {
    SSL_free(s);
    SSL_CTX_free(ctx);
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
};

constexpr int kRecord = SSL2_MAX_RECORD_LENGTH_2_BYTE_HEADER;

TEST(Ssl2Write, RetryWithTheSameArgumentsFinishesTheWrite) {
  Writer w;
  const std::string data(40000, 'a');
  w.taken.room = kRecord + 2 + 100;  // the first record and a little of the second
  EXPECT_EQ(SSL_write(w.s, data.data(), 40000), -1);
  EXPECT_EQ(SSL_get_error(w.s, -1), SSL_ERROR_WANT_WRITE);
  w.taken.room = 1 << 20;
  EXPECT_EQ(SSL_write(w.s, data.data(), 40000), 40000);
  ASSERT_EQ(w.taken.bytes.size(), 40000U + 4);
  EXPECT_EQ(static_cast<unsigned char>(w.taken.bytes[0]), 0xFF);  // 2-byte header, 32767
  EXPECT_EQ(static_cast<unsigned char>(w.taken.bytes[1]), 0xFF);
  EXPECT_EQ(w.s->v2_state->write_sequence, 2U);
  EXPECT_TRUE(drain_errors().empty());
}

TEST(Ssl2Write, RetriesThatDoNotMatch) {
  const std::string data(40000, 'a');
  const std::string other(40000, 'a');
  {
    // Another buffer, and fewer bytes than the first call had already sent.
    Writer w;
    w.taken.room = kRecord + 2 + 100;
    EXPECT_EQ(SSL_write(w.s, data.data(), 40000), -1);
    w.taken.room = 1 << 20;
    EXPECT_EQ(SSL_write(w.s, other.data(), 40000), -1);
    EXPECT_EQ(ERR_GET_REASON(sole_error()), SSL_R_BAD_WRITE_RETRY);
    EXPECT_EQ(SSL_write(w.s, data.data(), 100), -1);
    EXPECT_EQ(ERR_GET_REASON(sole_error()), SSL_R_BAD_WRITE_RETRY);
    // The write still finishes with the right arguments.
    EXPECT_EQ(SSL_write(w.s, data.data(), 40000), 40000);
    EXPECT_EQ(w.taken.bytes.size(), 40000U + 4);
  }
  {
    // With the moving-buffer mode another buffer with the same bytes is fine.
    Writer w;
    SSL_ctrl(w.s, SSL_CTRL_MODE, 0x2, nullptr);
    w.taken.room = kRecord + 2 + 100;
    EXPECT_EQ(SSL_write(w.s, data.data(), 40000), -1);
    w.taken.room = 1 << 20;
    EXPECT_EQ(SSL_write(w.s, other.data(), 40000), 40000);
    EXPECT_TRUE(drain_errors().empty());
  }
}

TEST(Ssl2Write, PartialModeReturnsAfterOneRecord) {
  Writer w;
  SSL_ctrl(w.s, SSL_CTRL_MODE, 0x1, nullptr);
  w.taken.room = 1 << 20;
  const std::string data(40000, 'b');
  EXPECT_EQ(SSL_write(w.s, data.data(), 40000), kRecord);
  EXPECT_EQ(SSL_write(w.s, data.data() + kRecord, 40000 - kRecord), 40000 - kRecord);
  EXPECT_EQ(SSL_write(w.s, data.data(), 0), 0);
  EXPECT_EQ(w.taken.bytes.size(), 40000U + 4);
}

TEST(Ssl2Write, AnyLengthTakesAtMostOneRecordOfDataEncrypted) {
  // Encrypted records with a stream cipher: the MAC joins the data in the body, and a
  // length near the largest int still gives one record of 32767 - 16 data bytes.
  for (const int length : {INT_MAX, INT_MAX - 1, INT_MAX - 16, 40000}) {
    SCOPED_TRACE(length);
    Writer w;
    SSL_ctrl(w.s, SSL_CTRL_MODE, 0x1, nullptr);
    SSL2_CONN_STATE* s2 = w.s->v2_state;
    s2->clear_text = 0;
    s2->key_material_length = 32;
    s2->write_key = s2->key_material + 16;
    w.s->write_digest = EVP_md5();
    w.s->write_cipher_ctx = EVP_CIPHER_CTX_new();
    ASSERT_NE(w.s->write_cipher_ctx, nullptr);
    ASSERT_EQ(EVP_CipherInit_ex(w.s->write_cipher_ctx, EVP_rc4(), nullptr, s2->write_key, nullptr, 1), 1);
    w.taken.room = 1 << 20;
    // Only the first record's bytes are read from the buffer.
    const std::string data(kRecord, 'c');
    EXPECT_EQ(SSL_write(w.s, data.data(), length), kRecord - SSL2_MAX_MAC_SIZE);
    EXPECT_EQ(w.taken.bytes.size(), static_cast<std::size_t>(kRecord) + 2);
    EXPECT_TRUE(drain_errors().empty());
  }
}

TEST(Ssl2Write, RecordRefusedForItsLengthLeavesNoDataBehind) {
  // An encrypted record of 20 bytes under a cipher of 8-byte blocks is refused before it is
  // decrypted; the next read finds the end of the stream, none of the refused bytes.
  Writer w;
  SSL2_CONN_STATE* s2 = w.s->v2_state;
  s2->clear_text = 0;
  s2->key_material_length = 16;
  s2->read_key = s2->key_material;
  w.s->read_digest = EVP_md5();
  w.s->read_cipher_ctx = EVP_CIPHER_CTX_new();
  ASSERT_NE(w.s->read_cipher_ctx, nullptr);
  const unsigned char iv[8] = {};
  ASSERT_EQ(EVP_CipherInit_ex(w.s->read_cipher_ctx, EVP_des_cbc(), nullptr, s2->read_key, iv, 0), 1);
  w.taken.incoming = std::string("\x80\x14", 2) + std::string(20, 'z');
  char buffer[64];
  EXPECT_EQ(SSL_read(w.s, buffer, sizeof buffer), -1);
  EXPECT_EQ(ERR_GET_REASON(sole_error()), SSL_R_BAD_MAC_DECODE);
  EXPECT_EQ(SSL_pending(w.s), 0);
  EXPECT_EQ(SSL_read(w.s, buffer, sizeof buffer), 0);
}

TEST(Ssl2Write, ErrorMessageGoesOutBeforeLaterData) {
  Writer w;
  w.taken.room = 2;  // the header and one byte of the error message
  ++w.s->in_handshake;
  EXPECT_EQ(ssl2_send_error(w.s, SSL2_PE_NO_CERTIFICATE), -1);
  --w.s->in_handshake;
  EXPECT_EQ(w.s->error, 3);                                // its record is half out
  EXPECT_EQ(ssl2_send_error(w.s, SSL2_PE_NO_CIPHER), -1);  // the first one is not replaced
  w.taken.room = 1 << 20;
  EXPECT_EQ(SSL_write(w.s, "data", 4), 4);
  EXPECT_EQ(w.taken.bytes, std::string("\x80\x03\x00\x00\x02\x80\x04"
                                       "data",
                                       11));
  EXPECT_EQ(w.s->error, 0);
}

TEST(Ssl2Write, ShutdownClosesBothDirections) {
  Writer w;
  EXPECT_EQ(SSL_shutdown(w.s), 1);
  EXPECT_EQ(w.s->shutdown, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
  char buffer[4];
  EXPECT_EQ(SSL_read(w.s, buffer, 4), 0);
  EXPECT_EQ(SSL_get_error(w.s, 0), SSL_ERROR_ZERO_RETURN);
  EXPECT_EQ(SSL_write(w.s, "x", 1), -1);
  EXPECT_EQ(ERR_GET_REASON(sole_error()), SSL_R_PROTOCOL_IS_SHUTDOWN);
  EXPECT_EQ(SSL_pending(w.s), 0);
  EXPECT_TRUE(w.taken.bytes.empty());
}

}  // namespace
