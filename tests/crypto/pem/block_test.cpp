// The block reader, base64 and name matching: fixtures written by certtool and rewrapped
// to other line widths, a table of framing cases, hostile base64, and every truncation of
// a good file.
#include <gtest/gtest.h>

#include <cstring>

#include "crypto/err/err.h"
#include "pem_support.h"
#include "support/errors.h"

namespace {

using namespace pem_testing;
using testing_support::drain_errors;
using testing_support::sole_error;

// Runs PEM texts through read_block, and loose characters through the incremental and the one-shot
// base64 decoders, then compares the decoded bytes, name, header and queued error. Expected errors
// are built here as a packed code of library, function and reason, to be matched with sole_error.
// Incremental decoding runs init, update, final, and final writes where update stopped, so the
// count from update must be usable even after a failure. Leftover errors are drained between cases
// because the queue is shared.
unsigned long pem_error(int function, int reason) { return ERR_MAKE_CODE(ERR_LIB_PEM, function, reason); }

TEST(PemBlock, CerttoolFilesAtEveryWidthUpTo80) {
  const Bytes der = read_bytes("ca.der");
  for (const char* name : {"ca.pem", "ca_64.pem", "ca_80.pem"}) {
    Block block = read_block(read_text(name));
    ASSERT_EQ(block.result, 1) << name << ": " << testing::PrintToString(drain_errors());
    EXPECT_EQ(block.name, "CERTIFICATE");
    EXPECT_EQ(block.header, "");
    EXPECT_EQ(block.data, der) << name;
  }
  // 80 characters is the widest line accepted; one more is reported as bad base64, not as a line
  // that is too long.
  EXPECT_EQ(read_block(read_text("ca_81.pem")).result, 0);
  EXPECT_EQ(sole_error(), pem_error(PEM_F_PEM_READ_BIO, PEM_R_BAD_BASE64_DECODE));
}

// "TWFu" is "Man"; "TWE=" is "Ma".
TEST(PemBlock, Framing) {
  // An 'A' stands for six zero bits, so 64 of them decode to 48 zero bytes.
  const std::string line64(64, 'A');
  const Bytes zeros48(48, 0);
  struct Case {
    const char* what;
    std::string text;
    int reason;  // 0: the block reads
    std::string name;
    Bytes data;
  };
  // Blocks with headers are held to a stricter layout: body lines of exactly 64 characters, then
  // at most one shorter line, then the END line. After a short line, or at a line of 68, the
  // reader wants END, so those rows fail with PEM_R_BAD_END_LINE and not with a base64 error.
  const Case cases[] = {
      {"plain", wrap("X", "TWFu\n"), 0, "X", {'M', 'a', 'n'}},
      {"text around", "junk\n\n" + wrap("X", "TWFu\n") + "after\n", 0, "X", {'M', 'a', 'n'}},
      {"no newline after END", "-----BEGIN X-----\nTWFu\n-----END X-----", 0, "X", {'M', 'a', 'n'}},
      {"carriage returns and blanks",
       "-----BEGIN X-----\r\nTW Fu\r\n-----END X-----  \r\n",
       0,
       "X",
       {'M', 'a', 'n'}},
      {"padding", wrap("X", "TWE=\n"), 0, "X", {'M', 'a'}},
      {"empty name", wrap("", "TWFu\n"), 0, "", {'M', 'a', 'n'}},
      {"empty body", wrap("X", ""), PEM_R_EMPTY_BODY, "", {}},
      {"blank line and no body", wrap("X", "\n"), PEM_R_EMPTY_BODY, "", {}},
      {"END names another object",
       "-----BEGIN CERTIFICATE-----\nTWFu\n-----END X509 CRL-----\n",
       PEM_R_BAD_END_LINE,
       "",
       {}},
      {"END name longer", "-----BEGIN X-----\nTWFu\n-----END XY-----\n", PEM_R_BAD_END_LINE, "", {}},
      {"no END line", "-----BEGIN X-----\nTWFu\n", PEM_R_BAD_END_LINE, "", {}},
      {"character outside the alphabet", wrap("X", "TW*u\n"), PEM_R_BAD_BASE64_DECODE, "", {}},
      {"end marker inside the body", wrap("X", "TWFu-TWFu\n"), PEM_R_BAD_BASE64_DECODE, "", {}},
      {"incomplete group", wrap("X", "TWF\n"), PEM_R_BAD_BASE64_DECODE, "", {}},
      {"nothing", "", PEM_R_NO_START_LINE, "", {}},
      {"no BEGIN line", "TWFu\n-----END X-----\n", PEM_R_NO_START_LINE, "", {}},
      {"headers, 64-character lines and a short last one",
       "-----BEGIN X-----\nProc-Type: 4,MIC-CLEAR\n\n" + line64 + "\n" + "TWFu\n-----END X-----\n", 0, "X",
       [&] {
         // 48 zero bytes and then "Man", 51 bytes from 64 + 4 characters.
         Bytes b = zeros48;
         b.insert(b.end(), {'M', 'a', 'n'});
         return b;
       }()},
      {"headers and a short line in the middle",
       "-----BEGIN X-----\nA: b\n\nTWFu\n" + line64 + "\n-----END X-----\n",
       PEM_R_BAD_END_LINE,
       "",
       {}},
      {"headers and a line over 64",
       "-----BEGIN X-----\nA: b\n\n" + line64 + "TWFu\n-----END X-----\n",
       PEM_R_BAD_END_LINE,
       "",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Block block = read_block(c.text);
    if (c.reason == 0) {
      ASSERT_EQ(block.result, 1) << testing::PrintToString(drain_errors());
      EXPECT_EQ(block.name, c.name);
      EXPECT_EQ(block.data, c.data);
      // Success must also leave the queue empty. The row with 64-character lines comes after many
      // failing ones, so their errors have to be gone by then.
      EXPECT_EQ(ERR_peek_oldest_error(), 0u);
    } else {
      EXPECT_EQ(block.result, 0);
      EXPECT_EQ(sole_error(), pem_error(PEM_F_PEM_READ_BIO, c.reason));
    }
  }
  // The header text comes back with its newlines.
  Block block = read_block("-----BEGIN X-----\nA: b\nC: d\n\nTWFu\n-----END X-----\n");
  ASSERT_EQ(block.result, 1);
  // The blank line that ends the headers is not part of the text returned.
  EXPECT_EQ(block.header, "A: b\nC: d\n");
}

// Inputs that once read before the buffer, drove the output length below zero, or decoded
// high octets as alphabet characters: each must be refused, with no output reported.
TEST(PemBase64, HostileInputsFail) {
  // Covers padding with no data before it, too much padding, data after padding, and octets above
  // 7F. No row contains a zero byte, so strlen gives the true length.
  const char* hostile[] = {
      "=",        "=\n",       "==",
      "====",     "A===",      "=AAA",
      "AB=C",     "AB=",       "TWE=TWFu",
      "TWFu====", "AAAA\n=\n", "\xC1\xC1\xC1\xC1",
      "TWF\x80",  "TW\xFFu",   "\x81\x82\x83\x84",
  };
  for (const char* text : hostile) {
    SCOPED_TRACE(testing::PrintToString(std::string(text)));
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    const int n = static_cast<int>(std::strlen(text));
    unsigned char out[64];
    base64_decoder state;
    b64_decode_init(&state);
    // A value the decoder would not report: if the count were left unset on failure, the check for
    // a negative number would catch it.
    int written = -7;
    int result = b64_decode_update(&state, out, &written, in, n);
    EXPECT_GE(written, 0);
    int tail = -7;
    // Uses written as an offset, which is why it must not be negative even when update has failed.
    int final_result = b64_decode_final(&state, out + written, &tail);
    EXPECT_GE(tail, 0);
    // Either stage may refuse, since an incomplete group can go unnoticed until no more input
    // comes.
    EXPECT_TRUE(result == -1 || final_result == -1) << result << " " << final_result;
    EXPECT_EQ(b64_decode_block(out, in, n), -1);
    std::string block = wrap("X", std::string(text) + "\n");
    EXPECT_EQ(read_block(block).result, 0);
    // The failed block read queues errors that are not examined here; they must not reach the next
    // case.
    drain_errors();
  }
  // A long run of '=' never makes the count negative.
  std::string many(200, '=');
  unsigned char out[256];
  base64_decoder state;
  b64_decode_init(&state);
  int written = -7;
  EXPECT_EQ(b64_decode_update(&state, out, &written, reinterpret_cast<const unsigned char*>(many.data()),
                              static_cast<int>(many.size())),
            -1);
  // Refused input still has to set the count, here to exactly 0.
  EXPECT_EQ(written, 0);
}

TEST(PemBase64, EncodeAndDecodeRoundTripsAtEveryLength) {
  Bytes data(200);
  // The step 37 is odd, so the 200 bytes are all different modulo 256, and a byte lost, repeated
  // or moved shows in the comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 37 + 11);
  // These lengths cover each remainder modulo 3, which decides the padding, and cross the line
  // boundary at each multiple of 48 bytes.
  for (int n = 0; n <= 200; ++n) {
    SCOPED_TRACE(n);
    base64_encoder encoder;
    b64_encode_init(&encoder);
    // Ample room: 200 bytes make 67 groups, 268 characters, and at most five newlines.
    std::vector<unsigned char> text(400);
    int a = 0;
    int b = 0;
    b64_encode_update(&encoder, text.data(), &a, data.data(), n);
    b64_encode_final(&encoder, text.data() + a, &b);
    text.resize(static_cast<std::size_t>(a + b));
    // Full lines are 64 characters; the final line is shorter or absent.
    for (std::size_t at = 0; at + 65 <= text.size(); at += 65) {
      if (at + 65 < text.size() || text.size() % 65 == 0) {
        // A full line takes 65 places with its newline, so breaks fall at 64, 129, 194 and so on.
        EXPECT_EQ(text[at + 64], '\n');
      }
    }
    base64_decoder decoder;
    b64_decode_init(&decoder);
    std::vector<unsigned char> back(400);
    int c = 0;
    int d = 0;
    int r = b64_decode_update(&decoder, back.data(), &c, text.data(), static_cast<int>(text.size()));
    // Update may return 0 or more on good input; only final has to answer exactly 1.
    EXPECT_GE(r, 0);
    EXPECT_EQ(b64_decode_final(&decoder, back.data() + c, &d), 1);
    back.resize(static_cast<std::size_t>(c + d));
    EXPECT_EQ(back, Bytes(data.begin(), data.begin() + n));
  }
  unsigned char block[8];
  // The count leaves out the terminator, which the string comparison after it relies on.
  EXPECT_EQ(b64_encode_block(block, reinterpret_cast<const unsigned char*>("Ma"), 2), 4);
  EXPECT_STREQ(reinterpret_cast<char*>(block), "TWE=");
  unsigned char decoded[6];
  // Surrounding blanks and the newline are skipped. The result counts whole groups, so it is 3
  // although "TWE=" carries only two bytes; a caller has to subtract the padding.
  EXPECT_EQ(b64_decode_block(decoded, reinterpret_cast<const unsigned char*>("  TWE=\n"), 7), 3);
}

TEST(PemBlock, EveryTruncationReadsRightOrFailsCleanly) {
  const std::string text = read_text("ca.pem");
  const Bytes der = read_bytes("ca.der");
  // Runs from the empty text up to and including the whole file.
  for (std::size_t n = 0; n <= text.size(); ++n) {
    SCOPED_TRACE(n);
    Block block = read_block(text.substr(0, n));
    if (block.result == 1) {
      EXPECT_EQ(block.data, der);
      // Only the missing newline after the END line may be gone.
      EXPECT_GE(n, text.size() - 1);
    } else {
      // A cut file must leave an error behind, not just a zero result.
      EXPECT_NE(sole_error(), 0u);
    }
  }
}

TEST(PemNames, Matching) {
  struct Case {
    const char* found;
    const char* wanted;
    bool matches;
  };
  // Matching has a direction. CERTIFICATE is accepted where TRUSTED CERTIFICATE is wanted, but not
  // the reverse, and ANY PRIVATE KEY is a wildcard only as the wanted name. Swapping the two
  // arguments would therefore change the answer.
  const Case cases[] = {
      {"CERTIFICATE", "CERTIFICATE", true},
      {"X509 CERTIFICATE", "CERTIFICATE", true},
      {"TRUSTED CERTIFICATE", "CERTIFICATE", false},
      {"CERTIFICATE", "TRUSTED CERTIFICATE", true},
      {"X509 CERTIFICATE", "TRUSTED CERTIFICATE", true},
      {"NEW CERTIFICATE REQUEST", "CERTIFICATE REQUEST", true},
      {"CERTIFICATE", "PKCS7", true},
      {"RSA PRIVATE KEY", "ANY PRIVATE KEY", true},
      {"DSA PRIVATE KEY", "ANY PRIVATE KEY", true},
      {"EC PRIVATE KEY", "ANY PRIVATE KEY", true},
      {"PRIVATE KEY", "ANY PRIVATE KEY", true},
      {"ENCRYPTED PRIVATE KEY", "ANY PRIVATE KEY", true},
      {"RSA PUBLIC KEY", "ANY PRIVATE KEY", false},
      {"ANY PRIVATE KEY", "RSA PRIVATE KEY", false},
      {"CERTIFICATE", "X509 CERTIFICATE", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PEM_name_matches(c.found, c.wanted), c.matches) << c.found << " / " << c.wanted;
}

}  // namespace
