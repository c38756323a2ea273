/*
 * Holds the expected properties of the cipher descriptors as literal rows, one for each accessor.
 * The tests loop over the rows, call the accessor in each and compare the descriptor it returns
 * with the numbers beside it, so the rows must not be computed from the descriptors themselves.
 * Lookup by name searches the same rows, which means a cipher added here is at once covered by the
 * table-driven tests and can be found by its long name. The rows are built on the first call and
 * shared by reference from then on.
 */
#include "crypto/evp/cipher_table.h"

namespace {

constexpr unsigned long kVariable = EVP_CIPH_VARIABLE_LENGTH;
// Every RC2 row has both flags, including the 64-bit and 40-bit ones: their 8 and 5 bytes are only
// default key lengths.
constexpr unsigned long kRc2Flags = EVP_CIPH_VARIABLE_LENGTH | EVP_CIPH_CTRL_INIT;
// Carried by the DES and triple DES rows alone; the random key test checks the parity of keys
// drawn for such ciphers.
constexpr unsigned long kRandKey = EVP_CIPH_RAND_KEY;

}  // namespace

const std::vector<CipherRow>& cipher_table() {
  // A local static is built once, on first use, so the table is ready even for a caller that runs
  // during static initialisation. The fields are positional, and swapping two integers still
  // compiles: des-ede-cbc reads as nid 43, CBC, block 8, key 16, IV 8. CFB and OFB rows have block
  // size 1 but keep the IV length of the cipher beneath, and ECB rows list an IV length too. Both
  // triple DES key lengths have a state of 384, three times the 128 of single DES.
  static const std::vector<CipherRow> rows = {
      {EVP_aes_128_ecb, "AES-128-ECB", "aes-128-ecb", 418, EVP_CIPH_ECB, 16, 16, 16, 0, 244, false, true},
      {EVP_aes_128_cbc, "AES-128-CBC", "aes-128-cbc", 419, EVP_CIPH_CBC, 16, 16, 16, 0, 244, false, true},
      {EVP_aes_128_ofb, "AES-128-OFB", "aes-128-ofb", 420, EVP_CIPH_OFB, 1, 16, 16, 0, 244, false, true},
      {EVP_aes_128_cfb128, "AES-128-CFB", "aes-128-cfb", 421, EVP_CIPH_CFB, 1, 16, 16, 0, 244, false, true},
      {EVP_aes_192_ecb, "AES-192-ECB", "aes-192-ecb", 422, EVP_CIPH_ECB, 16, 24, 16, 0, 244, false, true},
      {EVP_aes_192_cbc, "AES-192-CBC", "aes-192-cbc", 423, EVP_CIPH_CBC, 16, 24, 16, 0, 244, false, true},
      {EVP_aes_192_ofb, "AES-192-OFB", "aes-192-ofb", 424, EVP_CIPH_OFB, 1, 24, 16, 0, 244, false, true},
      {EVP_aes_192_cfb128, "AES-192-CFB", "aes-192-cfb", 425, EVP_CIPH_CFB, 1, 24, 16, 0, 244, false, true},
      {EVP_aes_256_ecb, "AES-256-ECB", "aes-256-ecb", 426, EVP_CIPH_ECB, 16, 32, 16, 0, 244, false, true},
      {EVP_aes_256_cbc, "AES-256-CBC", "aes-256-cbc", 427, EVP_CIPH_CBC, 16, 32, 16, 0, 244, false, true},
      {EVP_aes_256_ofb, "AES-256-OFB", "aes-256-ofb", 428, EVP_CIPH_OFB, 1, 32, 16, 0, 244, false, true},
      {EVP_aes_256_cfb128, "AES-256-CFB", "aes-256-cfb", 429, EVP_CIPH_CFB, 1, 32, 16, 0, 244, false, true},
      {EVP_aes_128_cfb1, "AES-128-CFB1", "aes-128-cfb1", 650, EVP_CIPH_CFB, 1, 16, 16, 0, 244, false, true},
      {EVP_aes_192_cfb1, "AES-192-CFB1", "aes-192-cfb1", 651, EVP_CIPH_CFB, 1, 24, 16, 0, 244, false, true},
      {EVP_aes_256_cfb1, "AES-256-CFB1", "aes-256-cfb1", 652, EVP_CIPH_CFB, 1, 32, 16, 0, 244, false, true},
      {EVP_aes_128_cfb8, "AES-128-CFB8", "aes-128-cfb8", 653, EVP_CIPH_CFB, 1, 16, 16, 0, 244, false, true},
      {EVP_aes_192_cfb8, "AES-192-CFB8", "aes-192-cfb8", 654, EVP_CIPH_CFB, 1, 24, 16, 0, 244, false, true},
      {EVP_aes_256_cfb8, "AES-256-CFB8", "aes-256-cfb8", 655, EVP_CIPH_CFB, 1, 32, 16, 0, 244, false, true},
      {EVP_rc2_cbc, "RC2-CBC", "rc2-cbc", 37, EVP_CIPH_CBC, 8, 16, 8, kRc2Flags, 260, true, true},
      {EVP_rc2_ecb, "RC2-ECB", "rc2-ecb", 38, EVP_CIPH_ECB, 8, 16, 8, kRc2Flags, 260, true, true},
      {EVP_rc2_cfb64, "RC2-CFB", "rc2-cfb", 39, EVP_CIPH_CFB, 1, 16, 8, kRc2Flags, 260, true, true},
      {EVP_rc2_ofb, "RC2-OFB", "rc2-ofb", 40, EVP_CIPH_OFB, 1, 16, 8, kRc2Flags, 260, true, true},
      {EVP_rc2_64_cbc, "RC2-64-CBC", "rc2-64-cbc", 166, EVP_CIPH_CBC, 8, 8, 8, kRc2Flags, 260, true, true},
      {EVP_rc2_40_cbc, "RC2-40-CBC", "rc2-40-cbc", 98, EVP_CIPH_CBC, 8, 5, 8, kRc2Flags, 260, true, true},
      {EVP_rc4, "RC4", "rc4", 5, EVP_CIPH_STREAM, 1, 16, 0, kVariable, 1032, false, false},
      {EVP_rc4_40, "RC4-40", "rc4-40", 97, EVP_CIPH_STREAM, 1, 5, 0, kVariable, 1032, false, false},
      {EVP_des_ede_ecb, "DES-EDE", "des-ede", 32, EVP_CIPH_ECB, 8, 16, 8, kRandKey, 384, true, true},
      {EVP_des_ede_cbc, "DES-EDE-CBC", "des-ede-cbc", 43, EVP_CIPH_CBC, 8, 16, 8, kRandKey, 384, true, true},
      {EVP_des_ede_cfb64, "DES-EDE-CFB", "des-ede-cfb", 60, EVP_CIPH_CFB, 1, 16, 8, kRandKey, 384, true,
       true},
      {EVP_des_ede_ofb, "DES-EDE-OFB", "des-ede-ofb", 62, EVP_CIPH_OFB, 1, 16, 8, kRandKey, 384, true, true},
      {EVP_des_ede3_ecb, "DES-EDE3", "des-ede3", 33, EVP_CIPH_ECB, 8, 24, 8, kRandKey, 384, true, true},
      {EVP_des_ede3_cbc, "DES-EDE3-CBC", "des-ede3-cbc", 44, EVP_CIPH_CBC, 8, 24, 8, kRandKey, 384, true,
       true},
      {EVP_des_ede3_cfb64, "DES-EDE3-CFB", "des-ede3-cfb", 61, EVP_CIPH_CFB, 1, 24, 8, kRandKey, 384, true,
       true},
      {EVP_des_ede3_ofb, "DES-EDE3-OFB", "des-ede3-ofb", 63, EVP_CIPH_OFB, 1, 24, 8, kRandKey, 384, true,
       true},
      {EVP_des_ede3_cfb1, "DES-EDE3-CFB1", "des-ede3-cfb1", 658, EVP_CIPH_CFB, 1, 24, 8, kRandKey, 384, true,
       true},
      {EVP_des_ede3_cfb8, "DES-EDE3-CFB8", "des-ede3-cfb8", 659, EVP_CIPH_CFB, 1, 24, 8, kRandKey, 384, true,
       true},
      {EVP_des_ecb, "DES-ECB", "des-ecb", 29, EVP_CIPH_ECB, 8, 8, 8, kRandKey, 128, true, true},
      {EVP_des_cbc, "DES-CBC", "des-cbc", 31, EVP_CIPH_CBC, 8, 8, 8, kRandKey, 128, true, true},
      {EVP_des_cfb64, "DES-CFB", "des-cfb", 30, EVP_CIPH_CFB, 1, 8, 8, kRandKey, 128, true, true},
      {EVP_des_ofb, "DES-OFB", "des-ofb", 45, EVP_CIPH_OFB, 1, 8, 8, kRandKey, 128, true, true},
      {EVP_des_cfb1, "DES-CFB1", "des-cfb1", 656, EVP_CIPH_CFB, 1, 8, 8, kRandKey, 128, true, true},
      {EVP_des_cfb8, "DES-CFB8", "des-cfb8", 657, EVP_CIPH_CFB, 1, 8, 8, kRandKey, 128, true, true},
  };
  return rows;
}

const EVP_CIPHER* cipher_for_name(const std::string& long_name) {
  for (const CipherRow& row : cipher_table()) {
    // The match is exact and case-sensitive, and only long names count: "des-ede3" finds the ECB
    // descriptor, while "DES-EDE3" gives null.
    if (long_name == row.long_name) return row.accessor();
  }
  return nullptr;
}
