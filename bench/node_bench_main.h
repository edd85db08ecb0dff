// The end of the `main` of a benchmark that measures the node: the allocator set as the program
// sets it at its start, then the registered benchmarks run. Call it once anything forked (a
// devnet process) is made, since the tuning belongs to the node's process alone.
#pragma once

#include <benchmark/benchmark.h>

#include "orvanta/allocator_tuning.h"

namespace bench {

inline int run_node_benchmarks(int argc, char** argv) {
  orvanta::tune_allocator_for_large_answers();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
