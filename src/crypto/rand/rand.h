// The random pool: the library's only source of random bytes. A SHA-1 based generator
// keeps a 1023-byte pool and a 20-byte chaining value, stirred on every input and every
// output, and an estimate of the entropy it has been given. Output counts as properly
// seeded once the estimate reaches 32 bytes; the system poll gives far less, so the host
// seeds the pool (a seed file or RAND_seed).
#pragma once

#include <kestrav/rand.h>

#include <cstddef>
#include <cstdint>

// The generator's operations. One method is current; by default the pool generator.
struct RAND_METHOD {
  void (*seed)(const void* bytes, int length);
  int (*bytes)(unsigned char* output, int length);
  void (*cleanup)();
  void (*add)(const void* bytes, int length, double entropy);
  int (*pseudo_bytes)(unsigned char* output, int length);
  int (*status)();
};

// The current method, choosing the pool generator on first use.
const RAND_METHOD* RAND_get_rand_method();
// Replaces the current method; null selects the default again on next use. Returns 1.
int RAND_set_rand_method(const RAND_METHOD* method);
const RAND_METHOD* RAND_pool_method();

constexpr int RAND_POOL_SIZE = 1023;
constexpr int RAND_CHAIN_SIZE = 20;
constexpr double RAND_ENTROPY_NEEDED = 32;

// Mixes length bytes into the pool, crediting `entropy` bytes of entropy. RAND_seed
// (exported) is the same with entropy = length.
void RAND_add(const void* bytes, int length, double entropy);

// Fills length bytes. 1 when the pool was properly seeded; 0 when it was not (the output
// is filled all the same, and "PRNG not seeded" is queued) or when hashing failed;
// -1 when the current method has no such operation.
[[nodiscard]] int RAND_bytes(unsigned char* output, int length);
// As RAND_bytes, but an unseeded pool's error is taken off the queue again; the result
// still tells whether the output was properly seeded.
[[nodiscard]] int RAND_pseudo_bytes(unsigned char* output, int length);

// Wipes the pool and returns the generator to its start state, the poll included.
void RAND_cleanup();

// Mixes in what the system tells about itself: a timer, the memory status and the
// process id, crediting 2 bytes of entropy in all. Returns 1.
int RAND_poll();

// Window messages whose timing and values are mixed in with a small entropy credit.
constexpr std::uint32_t RAND_MESSAGE_KEY_DOWN = 256;
constexpr std::uint32_t RAND_MESSAGE_MOUSE_MOVE = 512;
// Mixes a window message (number and its two parameters) into the pool; returns
// RAND_status().
int RAND_event(std::uint32_t message, std::uint32_t first, std::uint32_t second);

// The seed file's usual name: $RANDFILE, else $HOME/.rnd, else "" when neither fits in
// size bytes. Returns buffer; null when there is no room even for the empty text.
char* RAND_file_name(char* buffer, std::size_t size);

// RAND_seed, RAND_status, RAND_load_file and RAND_write_file are exported and declared
// in <kestrav/rand.h>.

// ---------------------------------------------------------------------------------------
// The pool generator's variables, read and replaced whole by tests that pin the algorithm
// down byte for byte. Only the first RAND_POOL_SIZE bytes of `pool` take part.

struct RAND_POOL_STATE {
  unsigned char pool[RAND_POOL_SIZE + RAND_CHAIN_SIZE];
  int pool_used;   // how much of the pool has ever been filled
  int pool_index;  // where the next input or output starts; never above pool_used
  unsigned char chain[RAND_CHAIN_SIZE];
  std::uint32_t counters[2];  // output requests; hashed input blocks
  double entropy;             // estimate, in bytes
  int initialized;            // the poll has run
  int stirred;                // the whole pool has been stirred while seeded
};

void RAND_pool_get_state(RAND_POOL_STATE* state);
void RAND_pool_set_state(const RAND_POOL_STATE* state);
