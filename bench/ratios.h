// The benchmarks' naming rule and the closing table. Each benchmark is named
// "ALGORITHM/LIBRARY" (LIBRARY: kestrav, nettle, mbedtls) and reports bytes per second;
// the table divides Kestrav's throughput by each peer's for every algorithm.
#pragma once

#include <cstddef>

// Bytes each benchmark iteration processes: the size of a large record.
constexpr std::size_t kBenchBuffer = 16 * 1024;
