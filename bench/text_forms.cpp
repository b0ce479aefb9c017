#include <benchmark/benchmark.h>

#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"

// Trace lines format many floats per tick; these are the costs that add up.
static void plain_float(benchmark::State& state) {
  float value = 0.33325195f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quor_base::text::plain(value));
    value += 0.001f;
  }
}
BENCHMARK(plain_float);

static void parse_f64(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(quor_base::parse::f64("-1234.5678e-3"));
}
BENCHMARK(parse_f64);
