// The behaviour benchmarks' program: it registers the built libraries in a private home and runs
// the cases of the sources beside it.
#include "behaviors_bench.h"

int main(int argc, char** argv) { return vlt::bench::RunPageBenchmarks(argc, argv); }
