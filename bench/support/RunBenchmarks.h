#pragma once

// Runs the benchmarks registered so far, as Google Benchmark's own main does (its flags, and the
// reporter that --benchmark_format asks for), and ends in a status a script can act on: 0 when
// every benchmark ran, 1 when one failed (SkipWithError, as a wait that ran out reports it) or an
// argument was not understood. The names of the failed ones and their errors go to standard
// error. The library's own main returns 0 in either case.
namespace penwise::bench {

int runBenchmarks(int argc, char** argv);

}  // namespace penwise::bench
