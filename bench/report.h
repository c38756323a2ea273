// The benchmark programs' reporter: shows the console the single runs (or only the
// aggregates when there are repetitions) and keeps the best rate of each benchmark's single
// runs, the best of several repetitions being the least disturbed one. Benchmarks are named
// "CASE/LIBRARY"; the programs print their Kestrav/peer tables from the rates kept here.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kestrav_bench {

// The best rate of each case (the outer key) by library (the inner key).
using RateTable = std::map<std::string, std::map<std::string, double>>;

class BestRateReporter : public benchmark::ConsoleReporter {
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
      for (auto [counter, table] :
           {std::pair{"bytes_per_second", &bytes_}, {"items_per_second", &operations_}}) {
        const auto it = run.counters.find(counter);
        if (it == run.counters.end()) continue;
        double& best = (*table)[name.substr(0, slash)][name.substr(slash + 1)];
        best = std::max(best, static_cast<double>(it->second.value));
      }
    }
  }

 protected:
  // Throughput in bytes per second, and operations (items) per second.
  RateTable bytes_;
  RateTable operations_;
};

// Prints, for each peer, Kestrav's rate divided by the peer's ("-" where the peer has none).
inline void print_peer_ratios(double ours, const std::map<std::string, double>& by_library,
                              std::initializer_list<const char*> peers) {
  for (const char* peer : peers) {
    const auto theirs = by_library.find(peer);
    if (theirs == by_library.end() || theirs->second <= 0) {
      std::printf(" %10s", "-");
    } else {
      std::printf(" %10.2f", ours / theirs->second);
    }
  }
}

}  // namespace kestrav_bench
