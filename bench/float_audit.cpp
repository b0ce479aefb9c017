// The float audit of a generated route of 10,000 placed boxes on flat collision, in towers of
// four, every tenth tower lifted off the ground: the held search through the 4 m cells against
// the brute-force scan of every instance, in the same run, with the same report.

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include "quor_app/package/part_mesh.hpp"
#include "quor_app/trials/geometry/float_audit.hpp"
#include "quor_fixtures/collision/track_archive.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/render/track_objects.hpp"

namespace {

namespace fa = quor_app::float_audit;

// A view, not a copy: the bytes must outlive it. A temporary vector passed straight into a call
// lasts until that call returns.
std::string_view chars(const std::vector<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Binary mode keeps the bytes exactly as written, so the reports compare byte for byte.
std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

quor_app::Part crates() {
  std::vector<quor_formats::mesh::Vec3> corners;
  // The three low bits of i choose x, y and z: i = 5 gives the corner (1, 0, 1).
  for (int i = 0; i < 8; ++i) corners.push_back({(i & 1) ? 1.0f : 0.0f, (i & 2) ? 1.0f : 0.0f, (i & 4) ? 1.0f : 0.0f});
  // Each run of six indices is one face of two triangles, wound to face outwards.
  quor_app::Part p = quor_app::triangle_part(corners, {0, 2, 1, 1, 2, 3, 4, 5, 6, 5, 7, 6, 0, 1, 4, 1, 5, 4,
                                                       2, 6, 3, 3, 6, 7, 0, 4, 2, 2, 4, 6, 1, 3, 5, 3, 7, 5});
  p.name = "crate";
  p.shader = "objects/crate";
  // Drops whatever transforms the part came with, leaving exactly 2,500 towers of 4 boxes.
  p.transforms.clear();
  for (int tower = 0; tower < 2500; ++tower) {
    // Fifty towers to a row, 8 m apart: tower 51 stands at x = -192, z = -192.
    const float x = -200.0f + 8.0f * static_cast<float>(tower % 50);
    const float z = -200.0f + 8.0f * static_cast<float>(tower / 50);
    const float base = tower % 10 == 0 ? 0.3f : 0.0f;
    for (int level = 0; level < 4; ++level) {
      // The boxes are 1 m high, so a step of 1.03 leaves a 3 cm gap between them. The top box of a
      // lifted tower starts at 0.3 + 3.09 = 3.39 m.
      p.transforms.push_back({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, base + 1.03f * static_cast<float>(level), z, 1});
    }
  }
  return p;
}

void float_audit_cells_against_scan(benchmark::State& state) {
  const quor_fixtures::TempDir dir;
  const auto route = quor_tools::route::Route::default_route();
  dir.write(route.file("track.jpk"),
            chars(quor_fixtures::track_archive::write(quor_fixtures::track_archive::flat(-256, -256, 512, 2, 16, 0, 1))));
  dir.write(route.track_file("objects.pssg"), chars(quor_fixtures::pssg::empty_optional_package()));
  const std::vector<quor_app::Part> parts{crates()};
  // The key must equal the part's shader name, and its texture must be in the set below, for the
  // names to agree.
  const std::map<std::string, std::string> materials{{"objects/crate", "crate.dds"}};
  const std::set<std::string> textures{"crate.dds"};
  using Clock = std::chrono::steady_clock;
  double cells = 0.0, scan = 0.0;
  for (auto _ : state) {
    const auto start = Clock::now();
    // Both runs take the same inputs and differ only in the search and the report path, so any
    // difference in the reports comes from the search.
    const auto a = fa::run(dir.path(), route, parts, materials, textures, dir.path() / "cells.tsv", fa::Search::cells);
    const auto middle = Clock::now();
    const auto b = fa::run(dir.path(), route, parts, materials, textures, dir.path() / "scan.tsv", fa::Search::scan);
    const auto end = Clock::now();
    if (!a || !b) {
      state.SkipWithError("the audit failed");
      return;
    }
    cells += std::chrono::duration<double>(middle - start).count();
    scan += std::chrono::duration<double>(end - middle).count();
    // Only the cell search counts as the benchmark's time; the scan enters through the ratio
    // alone.
    state.SetIterationTime(std::chrono::duration<double>(middle - start).count());
  }
  // Compared after the loop, so reading the files adds nothing to either time.
  if (slurp(dir.path() / "cells.tsv") != slurp(dir.path() / "scan.tsv")) state.SkipWithError("the reports differ");
  state.counters["scan_over_cells"] = scan / cells;
}

}  // namespace

// One iteration, since each also runs the full scan, which the manual time leaves out.
BENCHMARK(float_audit_cells_against_scan)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
