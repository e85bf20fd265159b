// The main of every benchmark program that has none of its own.
#include "bench/support/RunBenchmarks.h"

int main(int argc, char** argv) { return penwise::bench::runBenchmarks(argc, argv); }
