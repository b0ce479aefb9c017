/*
 * Pins down the parsing, averaging and counting of the GPU pass diagnostics without a renderer.
 * The tests fill a Diagnostics store or a small World by hand and compare whole output lines, so a
 * change to a record's fields or their order must be made here too. The environment is not
 * touched: the window length is tested through window_seconds_of, because window_seconds keeps its
 * first answer for the whole process.
 */
#include "quor_app/trials/gpu_passes/gpu_passes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_app/cars/car_batch.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/diagnostics.hpp"
#include "quor_engine/render/resources/mesh.hpp"

namespace quor_app::gpu_passes {
namespace {

using quor_engine::render::diagnostics::Diagnostics;
using quor_engine::render::diagnostics::Measurement;

TEST(GpuPasses, WindowSeconds) {
  struct Case {
    std::optional<std::string> text;
    float seconds;
  };
  // "0.5" parses but lies under the minimum of 1, and "nan" parses to a value that fails every
  // comparison; both must give the default of 10, as unparsable text does. "1" is the lowest
  // accepted value.
  const std::vector<Case> cases = {{std::nullopt, 10.0f}, {"0.5", 10.0f}, {"abc", 10.0f}, {"", 10.0f},
                                   {"1", 1.0f},           {"2.5", 2.5f},  {"nan", 10.0f}, {"+3", 3.0f}};
  for (const Case& c : cases) EXPECT_EQ(window_seconds_of(c.text), c.seconds) << c.text.value_or("(unset)");
}

TEST(GpuPasses, PathsNameAPassAndAMetric) {
  struct Case {
    const char* path;
    std::optional<std::pair<std::string, std::size_t>> want;
  };
  // Covers a name with a slash inside, an empty name between two slashes, each of the four metric
  // indices, an unlisted metric and a wrong prefix.
  const std::vector<Case> cases = {
      {"render/a/b/elapsed_gpu", std::pair<std::string, std::size_t>{"a/b", 0}},
      {"render//elapsed_gpu", std::pair<std::string, std::size_t>{"", 0}},
      {"render/shadow_cam0_c1/clipper_primitives_out", std::pair<std::string, std::size_t>{"shadow_cam0_c1", 1}},
      {"render/x/vertex_shader_invocations", std::pair<std::string, std::size_t>{"x", 2}},
      {"render/x/fragment_shader_invocations", std::pair<std::string, std::size_t>{"x", 3}},
      {"render/x/elapsed_cpu", std::nullopt},
      {"frame/x/elapsed_gpu", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = path_of(c.path);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.path;
    // Both sides agree on having a value by now; the rejected paths have no name or metric to
    // compare.
    if (got) {
      EXPECT_EQ(got->name, c.want->first) << c.path;
      EXPECT_EQ(got->metric, c.want->second) << c.path;
    }
  }
}

// Six report frames last 0.2 + 0.1 + 0.2 + 0.1 + 0.2 + 1.0 = 1.8 s. The sum is 0.8 before the last
// one, so only that call passes the 1 s window and prints.
TEST(GpuPasses, AWindowAveragesEachFramesNewSamples) {
  Diagnostics store;
  Report report(1.0f);
  const std::vector<double> values = {1.0, 2.0, 3.0};
  std::vector<std::string> out;
  for (std::size_t f = 0; f < values.size(); ++f) {
    store.add("render/a/b/elapsed_gpu", Measurement{f + 1, values[f]});
    // An unlisted metric in the same store; it must leave no pass line behind.
    store.add("render/x/elapsed_cpu", Measurement{f + 1, 100.0});
    // A pass with an empty name and a single sample: its average stays 0.5 because frames without
    // new samples do not raise the count.
    if (f == 0) store.add("render//elapsed_gpu", Measurement{1, 0.5});
    // Two reports of the same store before the next sample: consumed samples never count twice.
    for (const auto& line : report.frame(store, 0.2f)) out.push_back(line);
    for (const auto& line : report.frame(store, f + 1 == values.size() ? 1.0f : 0.1f)) out.push_back(line);
  }
  // The samples 1, 2 and 3 average to 2.000 over three counts, not six, although the report ran
  // six times.
  const std::vector<std::string> want = {
      "gpu_window version=1 seconds=1.8 frames=6 timestamps=true",
      "gpu_pass rank=1 gpu_ms=2.000 primitives=0 vertices=0 fragments=0 name=a/b",
      "gpu_pass rank=2 gpu_ms=0.500 primitives=0 vertices=0 fragments=0 name=",
  };
  EXPECT_EQ(out, want);
  // The next window starts empty: nothing new, no pass lines.
  EXPECT_EQ(report.frame(store, 2.0f), std::vector<std::string>{"gpu_window version=1 seconds=2.0 frames=1 timestamps=false"});
}

TEST(GpuPasses, ViewTrianglesByCategory) {
  quor_engine::ecs::World w;
  using quor_engine::render::mesh::Mesh3d;
  quor_engine::assets::Assets<quor_engine::render::mesh::Mesh> meshes;
  const auto m1 = meshes.add(quor_engine::render::mesh::Mesh{});
  const auto m2 = meshes.add(quor_engine::render::mesh::Mesh{});
  // Different counts per mesh show in the totals which mesh went to which category: 10 for the
  // batch, 5 for the moving part.
  const MeshTriangles table = {{quor_engine::render::app::handle_key(m1), 10}, {quor_engine::render::app::handle_key(m2), 5}};
  const auto batch = w.spawn_with(Mesh3d{m1}, car_batch::Batch{});
  const auto part = w.spawn_with(Mesh3d{m2}, MovingPart{});
  // An entity without a mesh must be skipped.
  const auto bare = w.spawn();
  const auto gone = w.spawn_with(Mesh3d{m1});
  // The despawned entity stays in the list passed to count, as in a visibility list older than the
  // despawn. Its 10 triangles must not appear, so the total stays 10 + 5 = 15.
  w.despawn(gone);
  EXPECT_EQ(view_line("camera0", count(w, {batch, part, bare, gone}, table)),
            "view_triangles view=camera0 total=15 opponent=0 car_batch=10 player=5 batch=0 track=0 other=0");
  // An empty list still gives a full line of zeros.
  EXPECT_EQ(view_line("camera1_cascade0", count(w, {}, table)),
            "view_triangles view=camera1_cascade0 total=0 opponent=0 car_batch=0 player=0 batch=0 track=0 other=0");
}

}  // namespace
}  // namespace quor_app::gpu_passes
