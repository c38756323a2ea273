// Replays tests/data/rand/pool_vectors.txt: fixed sequences of adds, seeds and output
// requests whose outputs and pool states were computed with an independent SHA-1.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "crypto/evp/digest.h"
#include "support.h"
#include "support/vector_file.h"

namespace {

using rand_testing::blank_state;
using rand_testing::current_state;
using rand_testing::drain_errors;
using rand_testing::kNotSeeded;
using rand_testing::QueuedError;
using rand_testing::start_from;

// "-" stands for no bytes.
std::vector<unsigned char> from_hex(const std::string& hex) {
  // "-" yields an empty vector, while text that is not hex marks the test as failed and carries
  // on, since an ASSERT cannot be used in a function that returns a value.
  std::vector<unsigned char> bytes;
  if (hex != "-") {
    EXPECT_TRUE(testing_support::parse_hex(hex, &bytes)) << hex;
  }
  return bytes;
}

// The reverse of from_hex: zero bytes become "-", which keeps the word present in a line split at
// spaces and lets the two sides be compared as text.
std::string to_hex(const unsigned char* bytes, std::size_t length) {
  return length == 0 ? "-" : testing_support::to_hex(bytes, length);
}

// Hashes the whole pool array, not just the part in use, so a change to any byte shows up while a
// vector line stays short.
std::string pool_digest(const RAND_POOL_STATE& state) {
  unsigned char digest[20];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(state.pool, sizeof state.pool, digest, &length, EVP_sha1(), nullptr), 1);
  return to_hex(digest, sizeof digest);
}

// Each block of the file is one sequence, its fields the steps in order: "reset",
// "add", "seed", "bytes" and "state", each with its values separated by spaces.
TEST(PoolVectors, OutputsAndStatesMatchTheIndependentComputation) {
  int steps = 0;
  for (const testing_support::VectorBlock& block : testing_support::read_vector_files("rand")) {
    for (const testing_support::VectorField& field : block.fields) {
      SCOPED_TRACE("pool_vectors.txt:" + std::to_string(field.line) + ": " + field.name + " " +
                   field.value.substr(0, 60));
      std::istringstream words(field.value);
      const std::string& op = field.name;
      if (op == "reset") {
        int stirred = 0;
        words >> stirred;
        // The queue is emptied along with the pool, or errors left from earlier would be counted
        // at the next "bytes" step.
        start_from(blank_state(stirred != 0));
        ERR_clear_queue();
      } else if (op == "add" || op == "seed") {
        std::string hex;
        double entropy = 0;
        words >> hex;
        std::vector<unsigned char> bytes = from_hex(hex);
        // Only "add" has a second word, the entropy to credit; a "seed" line ends after its bytes.
        if (op == "add") {
          words >> entropy;
          RAND_add(bytes.data(), static_cast<int>(bytes.size()), entropy);
        } else {
          RAND_seed(bytes.data(), static_cast<int>(bytes.size()));
        }
      } else if (op == "bytes") {
        int n = 0;
        std::string fill;
        int result = 0;
        std::string expected;
        words >> n >> fill >> result >> expected;
        // The buffer starts out filled with the byte the vector names, so its contents before the
        // call are fixed and cannot make a run differ.
        std::vector<unsigned char> out(static_cast<std::size_t>(n), from_hex(fill).at(0));
        EXPECT_EQ(RAND_bytes(out.data(), n), result);
        // The output is compared even when the expected result is a refusal.
        EXPECT_EQ(to_hex(out.data(), out.size()), expected);
        // A result other than 1 must leave exactly one error, and draining here gives the next
        // step an empty queue.
        EXPECT_EQ(drain_errors(),
                  result == 1 ? std::vector<QueuedError>{} : std::vector<QueuedError>{kNotSeeded});
      } else if (op == "state") {
        int used = 0, index = 0, stirred = 0;
        unsigned long c0 = 0, c1 = 0;
        double entropy = 0;
        std::string chain, pool;
        words >> used >> index >> c0 >> c1 >> entropy >> stirred >> chain >> pool;
        RAND_POOL_STATE state = current_state();
        EXPECT_EQ(state.pool_used, used);
        EXPECT_EQ(state.pool_index, index);
        EXPECT_EQ(state.counters[0], c0);
        EXPECT_EQ(state.counters[1], c1);
        EXPECT_DOUBLE_EQ(state.entropy, entropy);
        EXPECT_EQ(state.stirred, stirred);
        EXPECT_EQ(to_hex(state.chain, sizeof state.chain), chain);
        EXPECT_EQ(pool_digest(state), pool);
      } else {
        FAIL() << "unknown step " << op;
      }
      // Reading the last word of a complete line only reaches the end of the stream; a missing
      // word or a bad number sets the fail state and stops the replay.
      ASSERT_FALSE(words.fail()) << "malformed line";
      ++steps;
    }
  }
  // Without this, a missing or empty vector file would pass with nothing checked.
  EXPECT_GT(steps, 0);
  RAND_cleanup();
}

}  // namespace
