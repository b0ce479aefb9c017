#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_app/scene/static_batch/static_batch.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/entity.hpp"

namespace quor_engine::render::diagnostics {
class Diagnostics;
}

// The GPU pass diagnostics (QUOR_GPU_PASSES "1"): per render pass the GPU time and pipeline
// statistics the renderer's diagnostics collect, and per camera view and shadow cascade the
// triangles it would draw, printed once per profile window.
namespace quor_app::gpu_passes {

// The metrics of a pass, in their index order.
inline constexpr std::array<std::string_view, 4> metrics = {"elapsed_gpu", "clipper_primitives_out",
                                                            "vertex_shader_invocations", "fragment_shader_invocations"};

// One pass name's sums and sample counts over one window, indexed by metric.
struct Pass {
  std::array<double, 4> sums{};
  std::array<std::uint32_t, 4> counts{};
};

// The timing half: QUOR_GPU_PASSES is exactly "1".
bool timing();
// The timing half, or the object submission counting's budget.
bool enabled();

// The profile window: `text` as a 32-bit float when it parses and is at least 1, else 10.
float window_seconds_of(const std::optional<std::string>& text);
// QUOR_PROFILE_SECONDS's window, read once per process.
float window_seconds();

// The pass name and metric of a diagnostic path ("render/{name}/{metric}"), or none.
struct Path {
  std::string name;
  std::size_t metric = 0;
};
std::optional<Path> path_of(std::string_view path);

// The report's state between frames.
class Report {
 public:
  explicit Report(float window) : window_(window) {}
  // One frame over the store, `delta` real seconds long: the records of a finished window
  // (none before that).
  std::vector<std::string> frame(const quor_engine::render::diagnostics::Diagnostics& store, float delta);

 private:
  float window_;
  float seconds_ = 0.0f;
  std::uint32_t frames_ = 0;
  std::map<std::string, Pass> passes_;
  std::map<std::string, std::uint64_t, std::less<>> last_seen_;
};

// Triangles per mesh asset (its handle's key), and the six category totals of a view.
using MeshTriangles = std::unordered_map<std::string, std::uint32_t>;
struct Totals {
  std::uint64_t opponent = 0, car_batch = 0, player = 0, batch = 0, track = 0, other = 0;
};
Totals count(const quor_engine::ecs::World& world, const std::vector<quor_engine::ecs::Entity>& entities,
             const MeshTriangles& table);
std::string view_line(std::string_view label, const Totals& totals);

// With a submission budget, that counting; with `timing`, the statistics around every render
// span, the timed shadow pass, the report, the view triangles and the mesh table.
[[nodiscard]] Result<> install(quor_engine::App& app);

}  // namespace quor_app::gpu_passes
