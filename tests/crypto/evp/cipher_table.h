// Every cipher descriptor the library has, with the properties its table gives it: the
// expected values of the descriptor tests and the names the known-answer files use.
#pragma once

#include <string>
#include <vector>

#include "crypto/evp/cipher.h"

struct CipherRow {
  const EVP_CIPHER* (*accessor)();
  const char* short_name;
  const char* long_name;
  int nid;
  unsigned long mode;
  int block_size;
  int key_length;
  int iv_length;
  unsigned long extra_flags;  // the flags besides the mode
  int state_size;
  bool has_ctrl;
  bool has_params;
};

const std::vector<CipherRow>& cipher_table();
// The descriptor for a long name of the table, or null.
const EVP_CIPHER* cipher_for_name(const std::string& long_name);
