// The alleged RC4 key schedule and output generator. Old and weak, and still spoken by peers.
#pragma once

#include <cstddef>

// x and y persist between calls; the 256 state entries are byte values held in ints.
struct RC4_KEY {
  int x;
  int y;
  int data[256];
};
static_assert(sizeof(RC4_KEY) == 1032, "the cipher layer sizes its state block by this record");

// An empty key stands for a single zero byte.
void RC4_set_key(RC4_KEY* key, int length, const unsigned char* data);
// XORs the key stream over length bytes; out may be in.
void RC4(RC4_KEY* key, std::size_t length, const unsigned char* in, unsigned char* out);

// "rc4(idx,int)": how the generator is built.
const char* RC4_options();
