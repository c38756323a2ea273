// The machine word of the big numbers: the one place that fixes its width. Every count of
// the module is in these words; a build with another width changes only this header.
#pragma once

#include <cstdint>

// 32-bit words with products and carries formed in a 64-bit double word, as the device's
// processor does them.
using BN_WORD = std::uint32_t;
using BN_DWORD = std::uint64_t;

constexpr int BN_WORD_BITS = 32;
constexpr int BN_WORD_BYTES = BN_WORD_BITS / 8;
constexpr BN_WORD BN_WORD_MAX = ~BN_WORD{0};

static_assert(sizeof(BN_DWORD) == 2 * sizeof(BN_WORD), "the double word holds two words");
static_assert(BN_WORD_BITS == 8 * sizeof(BN_WORD));
