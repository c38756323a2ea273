// The benchmark program's entry: runs every registered benchmark with the console output,
// then prints Kestrav/peer ratios computed from the results.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "ratios.h"

namespace {

// Keeps the best throughput of each benchmark's single runs (the best of several
// repetitions is the least disturbed one) and shows the console the single runs, or only
// the aggregates when there are repetitions.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      const std::string name = run.run_name.function_name;
      const auto slash = name.find('/');
      if (slash == std::string::npos) continue;
      // Throughput in bytes, or in operations for the public-key arithmetic.
      for (auto [counter, table] :
           {std::pair{"bytes_per_second", &results_}, {"items_per_second", &operations_}}) {
        const auto it = run.counters.find(counter);
        if (it == run.counters.end()) continue;
        double& best = (*table)[name.substr(0, slash)][name.substr(slash + 1)];
        best = std::max(best, static_cast<double>(it->second.value));
      }
    }
  }

  void PrintTable() const {
    const char* fat = std::getenv("NETTLE_FAT_OVERRIDE");
    std::printf("\nKestrav / peer throughput on %zu-byte buffers (above 1.00: Kestrav is faster)\n",
                kBenchBuffer);
    std::printf("nettle as loaded with NETTLE_FAT_OVERRIDE=%s\n", fat != nullptr ? fat : "(unset)");
    std::printf("%-12s %14s %10s %10s\n", "algorithm", "Kestrav MB/s", "mbedTLS", "nettle");
    for (const auto& [algorithm, by_library] : results_) {
      const auto ours = by_library.find("kestrav");
      if (ours == by_library.end() || by_library.contains("raw")) continue;
      std::printf("%-12s %14.1f", algorithm.c_str(), ours->second / 1e6);
      for (const char* peer : {"mbedtls", "nettle"}) {
        const auto theirs = by_library.find(peer);
        if (theirs == by_library.end() || theirs->second <= 0) {
          std::printf(" %10s", "-");
        } else {
          std::printf(" %10.2f", ours->second / theirs->second);
        }
      }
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
      for (const char* peer : {"gmp", "nettle", "mbedtls", "wolfssl", "botan"}) {
        const auto theirs = by_library.find(peer);
        if (theirs == by_library.end() || theirs->second <= 0) {
          std::printf(" %10s", "-");
        } else {
          std::printf(" %10.2f", ours->second / theirs->second);
        }
      }
      std::printf("\n");
    }
  }

 private:
  // Record protection against the raw cipher plus MAC over the same record.
  void PrintRecordTable() const {
    bool header = false;
    for (const auto& [operation, by_library] : results_) {
      const auto ours = by_library.find("kestrav");
      const auto raw = by_library.find("raw");
      if (ours == by_library.end() || raw == by_library.end() || raw->second <= 0) continue;
      if (!header) {
        std::printf("\nRecord protection / raw cipher plus MAC (1.00: the record layer adds nothing)\n");
        std::printf("%-32s %14s %10s %10s\n", "record", "Kestrav MB/s", "raw MB/s", "ratio");
        header = true;
      }
      std::printf("%-32s %14.1f %10.1f %10.2f\n", operation.c_str(), ours->second / 1e6, raw->second / 1e6,
                  ours->second / raw->second);
    }
  }

  std::map<std::string, std::map<std::string, double>> results_;
  std::map<std::string, std::map<std::string, double>> operations_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintTable();
  benchmark::Shutdown();
  return 0;
}
