// The machine word of the big numbers: the one place that fixes its width. Every count of
// the module is in these words; nothing outside this header may depend on the width.
//
// A target with 64-bit pointers and a 128-bit integer type (the 64-bit hosts) takes 64-bit
// words with products and carries in a 128-bit double word; every other target (the
// device's 32-bit ARM) takes 32-bit words with a 64-bit double word. KESTRAV_BN_WORD32
// forces the 32-bit words on any host, so that the device's width is tested there too.
#pragma once

#include <cstdint>

#if !defined(KESTRAV_BN_WORD32) && defined(__SIZEOF_INT128__) && defined(__SIZEOF_POINTER__) && \
    __SIZEOF_POINTER__ == 8
using BN_WORD = std::uint64_t;
__extension__ typedef unsigned __int128 BN_DWORD;
constexpr int BN_WORD_BITS = 64;
#else
using BN_WORD = std::uint32_t;
using BN_DWORD = std::uint64_t;
constexpr int BN_WORD_BITS = 32;
#endif

constexpr int BN_WORD_BYTES = BN_WORD_BITS / 8;
constexpr BN_WORD BN_WORD_MAX = ~BN_WORD{0};
// Sizes that are stated in 32-bit words keep their meaning in bits: one word holds this
// many of them.
constexpr int BN_WORD_PER_32 = BN_WORD_BITS / 32;

static_assert(sizeof(BN_DWORD) == 2 * sizeof(BN_WORD), "the double word holds two words");
static_assert(BN_WORD_BITS == 8 * sizeof(BN_WORD));
