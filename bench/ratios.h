// The benchmarks' naming rule and the closing tables. Each benchmark is named
// "ALGORITHM/LIBRARY" (LIBRARY: kestrav, nettle, gmp, mbedtls, wolfssl, botan) and reports bytes per
// second, or operations per second for the public-key arithmetic; the tables divide
// Kestrav's throughput by each peer's for every algorithm.
#pragma once

#include <cstddef>

// Bytes each benchmark iteration processes: the size of a large record.
constexpr std::size_t kBenchBuffer = 16 * 1024;
