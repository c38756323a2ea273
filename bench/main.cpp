// The benchmark program's entry: runs every registered benchmark with the console output,
// then prints Kestrav/peer ratios computed from the results.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ratios.h"
#include "report.h"

namespace {

// Prints the Kestrav/peer tables from the best rates.
class RatioReporter : public kestrav_bench::BestRateReporter {
 public:
  // Reads the rates that ReportRuns gathered, so it has to follow the run: with both maps empty,
  // only the first table's heading lines come out.
  void PrintTable() const {
    // getenv gives null for an unset variable, and %s must not receive null, hence the substitute
    // text below.
    const char* fat = std::getenv("NETTLE_FAT_OVERRIDE");
    std::printf("\nKestrav / peer throughput on %zu-byte buffers (above 1.00: Kestrav is faster)\n",
                kBenchBuffer);
    std::printf("nettle as loaded with NETTLE_FAT_OVERRIDE=%s\n", fat != nullptr ? fat : "(unset)");
    std::printf("%-12s %14s %10s %10s\n", "algorithm", "Kestrav MB/s", "mbedTLS", "nettle");
    for (const auto& [algorithm, by_library] : bytes_) {
      const auto ours = by_library.find("kestrav");
      // A case with a "raw" entry, such as record-RC4-MD5-64-seal, is measured against that entry
      // and left to PrintRecordTable.
      if (ours == by_library.end() || by_library.contains("raw")) continue;
      std::printf("%-12s %14.1f", algorithm.c_str(), ours->second / 1e6);
      // Ratios are printed by position, so this list must keep the order of the column headings.
      kestrav_bench::print_peer_ratios(ours->second, by_library, {"mbedtls", "nettle"});
      std::printf("\n");
    }
    PrintRecordTable();
    if (operations_.empty()) return;
    std::printf("\nKestrav / peer operations per second (above 1.00: Kestrav is faster)\n");
    std::printf("%-22s %10s %10s %10s %10s %10s %10s\n", "operation", "Kestrav/s", "GMP", "nettle", "mbedTLS",
                "wolfSSL", "Botan");
    for (const auto& [operation, by_library] : operations_) {
      const auto ours = by_library.find("kestrav");
      if (ours == by_library.end()) continue;
      std::printf("%-22s %10.1f", operation.c_str(), ours->second);
      // Each name must equal the part of the benchmark name after the slash; a misspelt one would
      // just print "-" in its column.
      kestrav_bench::print_peer_ratios(ours->second, by_library,
                                       {"gmp", "nettle", "mbedtls", "wolfssl", "botan"});
      std::printf("\n");
    }
  }

 private:
  // Record protection against the raw cipher plus MAC over the same record.
  void PrintRecordTable() const {
    // The heading waits for the first complete pair, so a run without record benchmarks prints no
    // empty table.
    bool header = false;
    for (const auto& [operation, by_library] : bytes_) {
      const auto ours = by_library.find("kestrav");
      const auto raw = by_library.find("raw");
      // A filtered run can leave half of a pair unmeasured, and a rate of zero cannot be a
      // divisor.
      if (ours == by_library.end() || raw == by_library.end() || raw->second <= 0) continue;
      if (!header) {
        std::printf("\nRecord protection / raw cipher plus MAC (1.00: the record layer adds nothing)\n");
        std::printf("%-32s %14s %10s %10s\n", "record", "Kestrav MB/s", "raw MB/s", "ratio");
        header = true;
      }
      // For example, 90 MB/s for the record against 120 MB/s raw prints 0.75.
      std::printf("%-32s %14.1f %10.1f %10.2f\n", operation.c_str(), ours->second / 1e6, raw->second / 1e6,
                  ours->second / raw->second);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize takes the flags it knows out of argv; anything left over ends the program before a
  // benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable();
  benchmark::Shutdown();
  return 0;
}
