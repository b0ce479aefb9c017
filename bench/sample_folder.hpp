#pragma once

#include <benchmark/benchmark.h>

#include <filesystem>
#include <optional>

#include "quor_fixtures/install/sample_install.hpp"

namespace quor_bench {

// The render runs' installation: the generated sample written into `dir`/sample, with
// `dir`/local/ for the pictures and `dir` the current folder (the program takes local/ from
// there). None, with the benchmark marked failed, when the sample cannot be written.
inline std::optional<std::filesystem::path> sample_folder(benchmark::State& state, const std::filesystem::path& dir) {
  const auto sample = dir / "sample";
  if (!quor_fixtures::sample_install::write(sample)) {
    state.SkipWithError("the sample installation could not be written");
    return std::nullopt;
  }
  std::filesystem::create_directories(dir / "local");
  std::filesystem::current_path(dir);
  return sample;
}

}  // namespace quor_bench
