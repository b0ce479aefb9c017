#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <vector>

#include "quor_app/package/read.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

// The application's capped whole-file read of a 64 MiB package against one plain whole-file
// read of the same file (size asked, buffer made, one read), as a ratio from one run: the cap,
// its size checks and the chunked read should cost next to nothing beside the read itself.
namespace {

constexpr std::size_t size = 64u << 20;

struct File {
  quor_fixtures::TempDir dir;
  std::filesystem::path path = dir.path() / "package.pssg";
  File() {
    std::vector<char> bytes(size);
    std::uint32_t x = 12345;
    for (char& b : bytes) {
      x = x * 1664525u + 1013904223u;
      b = static_cast<char>(x >> 24);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
};

const File& file() {
  static const File written;
  return written;
}

std::vector<char> plain_read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes(std::filesystem::file_size(path));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

template <class F>
double ms(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void read_ratio(benchmark::State& state) {
  const auto& path = file().path;
  plain_read(path);  // the page cache holds the file for both
  double capped = 0.0;
  double plain = 0.0;
  for (auto _ : state) {
    capped += ms([&] {
      auto bytes = quor_app::read(path);
      if (!bytes || bytes->size() != size) state.SkipWithError("read refused");
      benchmark::DoNotOptimize(bytes);
    });
    plain += ms([&] {
      auto bytes = plain_read(path);
      benchmark::DoNotOptimize(bytes);
    });
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms_capped"] = capped / n;
  state.counters["ms_plain"] = plain / n;
  state.counters["capped_per_plain"] = capped / plain;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size * 2));
}
BENCHMARK(read_ratio)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
