// Differential: keys this library encrypts under random passwords (fixed seed, printed on
// failure) are decrypted by pycryptodome, which must find the same key; and keys
// pycryptodome encrypts under random passwords are read here.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "crypto/rsa/rsa.h"
#include "pem_support.h"
#include "support/errors.h"

namespace {

using namespace pem_testing;

// The tests draw from different sequences, this seed and this seed plus 1. The generator's raw
// numbers are fixed by the C++ standard but the distributions' results are not, so a printed seed
// repeats the same passwords only with the same standard library.
constexpr unsigned kSeed = 20261224;

// Lower case, two digits a byte, because the result is compared as text with what Python's
// bytes.hex() prints.
std::string hex(const Bytes& bytes) {
  std::string out;
  char two[3];
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

// Gives back only what the command printed, not its exit status. Callers therefore append 2>&1, so
// that a Python traceback lands in the compared text and shows up in the failure message.
std::string run(const std::string& command) {
  std::string out;
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char piece[4096];
  std::size_t n;
  while ((n = std::fread(piece, 1, sizeof piece, pipe)) > 0) out.append(piece, n);
  pclose(pipe);
  return out;
}

std::string scratch(const std::string& name) { return testing::TempDir() + "pem_pycryptodome_" + name; }

// ASSERT_NE compiles only in a function returning void, and a failure leaves this function, not
// the test that called it.
void write_file(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

std::string random_password(std::mt19937& rng) {
  // A password has at least one character. The range 33 to 126 is printable ASCII without the
  // space, so quotes and backslashes do occur, but no newline or zero byte that would break the
  // script line or end the C string early.
  std::uniform_int_distribution<int> length(1, 60);
  std::uniform_int_distribution<int> c(33, 126);
  std::string password(static_cast<std::size_t>(length(rng)), ' ');
  for (char& ch : password) ch = static_cast<char>(c(rng));
  return password;
}

// A Python string literal's body.
std::string python_literal(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\\' || ch == '\'') out += '\\';
    out += ch;
  }
  return out;
}

using PemPycryptodome = CipherTest;

TEST_F(PemPycryptodome, ItReadsOurEncryptedKeys) {
  std::mt19937 rng(kSeed);
  const Bytes der = read_bytes("rsa.der");
  // The decoder moves the pointer it is given past what it read, so it gets a copy.
  const unsigned char* cursor = der.data();
  RSA* rsa = d2i_RSAPrivateKey(nullptr, &cursor, static_cast<long>(der.size()));
  ASSERT_NE(rsa, nullptr);
  std::ostringstream script;
  script << "import sys\nfrom Cryptodome.PublicKey import RSA\n";
  // Numbers the key files across both loops: 4 ciphers by 3 rounds gives 0.pem to 11.pem.
  int count = 0;
  for (const EVP_CIPHER* cipher : {EVP_des_cbc(), EVP_des_ede3_cbc(), EVP_aes_128_cbc(), EVP_aes_256_cbc()}) {
    for (int round = 0; round < 3; ++round) {
      std::string password = random_password(rng);
      Channel channel = channel_over("");
      ASSERT_EQ(PEM_write_bio_RSAPrivateKey(channel.get(), rsa, cipher,
                                            reinterpret_cast<const unsigned char*>(password.data()),
                                            static_cast<int>(password.size()), nullptr, nullptr),
                1);
      std::string path = scratch(std::to_string(count++) + ".pem");
      write_file(path, contents(channel.get()));
      // Python decrypts each file and prints the key unencrypted as one line of hex, in the order
      // the files were written.
      script << "print(RSA.import_key(open('" << path << "').read(), passphrase='" << python_literal(password)
             << "').export_key('DER').hex())\n";
    }
  }
  std::string script_path = scratch("read.py");
  write_file(script_path, script.str());
  std::string out = run("/usr/bin/python3 " + script_path + " 2>&1");
  std::string expected;
  // Every file holds the same key, so the expected output is one line repeated count times.
  for (int i = 0; i < count; ++i) expected += hex(der) + "\n";
  EXPECT_EQ(out, expected) << "seed " << kSeed;
  for (int i = 0; i < count; ++i) std::remove(scratch(std::to_string(i) + ".pem").c_str());
  std::remove(script_path.c_str());
  RSA_free(rsa);
}

TEST_F(PemPycryptodome, WeReadItsEncryptedKeys) {
  std::mt19937 rng(kSeed + 1);
  std::ostringstream script;
  script << "from Cryptodome.PublicKey import RSA\nkey = RSA.import_key(open('" << data_path("rsa.der")
         << "', 'rb').read())\n";
  std::vector<std::string> passwords;
  for (int i = 0; i < 6; ++i) {
    passwords.push_back(random_password(rng));
    // Passing pkcs=1 asks for the traditional RSA structure, the form that i2d_RSAPrivateKey
    // yields below.
    script << "open('" << scratch("theirs" + std::to_string(i) + ".pem")
           << "', 'wb').write(key.export_key('PEM', passphrase='" << python_literal(passwords.back())
           << "', pkcs=1))\n";
  }
  std::string script_path = scratch("write.py");
  write_file(script_path, script.str());
  // The script prints nothing when it succeeds, so any text here is an error from Python.
  ASSERT_EQ(run("/usr/bin/python3 " + script_path + " 2>&1"), "");
  const Bytes der = read_bytes("rsa.der");
  for (int i = 0; i < 6; ++i) {
    std::FILE* file = std::fopen(scratch("theirs" + std::to_string(i) + ".pem").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    // With no callback given, the last argument is itself the password, as a zero-terminated
    // string.
    EVP_PKEY* key =
        PEM_read_PrivateKey(file, nullptr, nullptr, passwords[static_cast<std::size_t>(i)].data());
    // Closed before the check on key, so a failed read does not leave the file open.
    std::fclose(file);
    ASSERT_NE(key, nullptr) << "seed " << kSeed + 1 << ", key " << i << " "
                            << testing::PrintToString(testing_support::drain_errors());
    EXPECT_EQ(encoded(key->pkey.rsa, i2d_RSAPrivateKey), der);
    EVP_PKEY_free(key);
    std::remove(scratch("theirs" + std::to_string(i) + ".pem").c_str());
  }
  std::remove(script_path.c_str());
}

}  // namespace
