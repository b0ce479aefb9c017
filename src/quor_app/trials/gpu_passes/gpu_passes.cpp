/*
 * Turns the renderer's diagnostics and visible-entity lists into trace lines, once per profile
 * window. Report gathers new samples every frame and formats averages when its window fills.
 * Triangle counts need both worlds: a render-side cleanup system fills a shared, locked table of
 * triangles per mesh, and a main-side system takes it at the end of a window and sums it over each
 * active camera's view and shadow cascades. install wires all this up, and starts the submission
 * counting on its own condition, apart from the timing half.
 */
#include "quor_app/trials/gpu_passes/gpu_passes.hpp"

#include <algorithm>
#include <compare>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "quor_app/cars/car_batch.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_app/scene/track_surface.hpp"
#include "quor_app/trials/gpu_passes/shadow_span.hpp"
#include "quor_app/trials/gpu_passes/submissions.hpp"
#include "quor_app/trials/perf_test_label.hpp"
#include "quor_base/env.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/diagnostics.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"

namespace quor_app::gpu_passes {

using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

namespace {

constexpr float default_window = 10.0f;

// The render side's mesh table, taken by the main side once a window.
struct Triangles {
  // Guards table, which the main world's system empties and the render world's system fills.
  std::mutex lock;
  // Empty means the main side has taken the last table and the render side should build another.
  std::optional<MeshTriangles> table;
};
Triangles& triangles() {
  static Triangles shared;
  return shared;
}

double average(const Pass& p, std::size_t metric) {
  // A metric without samples has sum 0 and count 0; dividing by at least 1 gives 0 rather than
  // NaN.
  return p.sums[metric] / static_cast<double>(std::max<std::uint32_t>(p.counts[metric], 1u));
}

float real_delta(const World& world) {
  // Without a clock the delta is 0, so windows stop advancing instead of failing.
  const auto* real = world.resource<quor_engine::time::RealTime>();
  return real == nullptr ? 0.0f : static_cast<float>(quor_engine::time::seconds(real->delta));
}

}  // namespace

bool timing() {
  const auto text = quor_base::env::var("QUOR_GPU_PASSES");
  return text.has_value() && *text == "1";
}

bool enabled() { return timing() || submissions::budget().has_value(); }

float window_seconds_of(const std::optional<std::string>& text) {
  if (!text) return default_window;
  const auto value = quor_base::parse::f32(*text);
  // Written as a negated comparison so that NaN, for which every ordering test is false, also
  // falls back to the default.
  if (!value || !(*value >= 1.0f)) return default_window;
  return *value;
}

float window_seconds() {
  static const float seconds = window_seconds_of(quor_base::env::var("QUOR_PROFILE_SECONDS"));
  return seconds;
}

std::optional<Path> path_of(std::string_view path) {
  constexpr std::string_view prefix = "render/";
  if (!path.starts_with(prefix)) return std::nullopt;
  std::string_view rest = path.substr(prefix.size());
  // The metric is matched at the end of the path, because the pass name may itself contain
  // slashes: "render/a/b/elapsed_gpu" gives "a/b" and metric 0.
  for (std::size_t m = 0; m < metrics.size(); ++m) {
    if (rest.size() < metrics[m].size() || !rest.ends_with(metrics[m])) continue;
    std::string_view name = rest.substr(0, rest.size() - metrics[m].size());
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    return Path{std::string(name), m};
  }
  return std::nullopt;
}

// The store keeps a history that is seen again on later frames, so last_seen_ holds the newest
// frame number already used for each path. New samples of one path are summed and counted as one,
// which makes the result an average per frame that brought samples: 1, 2 and 3 ms in three frames
// give 2 ms.
std::vector<std::string> Report::frame(const quor_engine::render::diagnostics::Diagnostics& store, float delta) {
  for (const auto& [path, history] : store.all()) {
    const auto found = path_of(path);
    if (!found) continue;
    const auto seen = last_seen_.find(path);
    double sum = 0.0;
    std::optional<std::uint64_t> newest;
    for (const auto& m : history) {
      if (seen != last_seen_.end() && m.frame <= seen->second) continue;
      sum += m.value;
      newest = std::max(newest.value_or(m.frame), m.frame);
    }
    if (!newest) continue;
    // Kept across windows, unlike passes_; clearing it would count the old history again in the
    // next window.
    last_seen_[path] = *newest;
    Pass& pass = passes_[found->name];
    pass.sums[found->metric] += sum;
    pass.counts[found->metric] += 1;
  }
  frames_ += 1;
  seconds_ += delta;
  if (seconds_ < window_) return {};

  // The whole elapsed time is reported and reset, with no remainder carried over: a window of 1 s
  // that ends at 1.8 s prints 1.8 and the next starts from 0.
  const float seconds = std::exchange(seconds_, 0.0f);
  const std::uint32_t frames = std::exchange(frames_, 0u);
  std::vector<std::pair<std::string, Pass>> passes(passes_.begin(), passes_.end());
  passes_.clear();
  // True as soon as one pass has a GPU time, which tells real zero times from a window without any
  // timestamps.
  const bool timestamps = std::ranges::any_of(passes, [](const auto& p) { return p.second.counts[0] != 0; });
  std::vector<std::string> out;
  out.push_back(fmt::format("gpu_window version=1 seconds={:.1f} frames={} timestamps={}{}", seconds, frames,
                            timestamps ? "true" : "false", perf_test::stats_suffix()));
  // Slowest pass first. strong_order gives doubles a total order even with NaN, as the sort
  // requires, and the stable sort leaves equal times in the map's name order.
  std::ranges::stable_sort(passes, [](const auto& a, const auto& b) {
    return std::strong_order(average(a.second, 0), average(b.second, 0)) > 0;
  });
  std::size_t rank = 1;
  for (const auto& [name, p] : passes) {
    out.push_back(fmt::format("gpu_pass rank={} gpu_ms={:.3f} primitives={:.0f} vertices={:.0f} fragments={:.0f} name={}",
                              rank++, average(p, 0), average(p, 1), average(p, 2), average(p, 3), name));
  }
  return out;
}

Totals count(const World& world, const std::vector<Entity>& entities, const MeshTriangles& table) {
  Totals t;
  for (const Entity e : entities) {
    const auto* mesh = world.get<quor_engine::render::mesh::Mesh3d>(e);
    if (mesh == nullptr) continue;
    const auto found = table.find(quor_engine::render::app::handle_key(mesh->mesh));
    // A mesh that the table does not hold adds 0 triangles, but its entity still goes through the
    // categories.
    const std::uint64_t n = found == table.end() ? 0 : found->second;
    // The order of the tests decides: an entity carrying several of these markers counts only for
    // the first match, so the six totals never overlap and view_line can add them up.
    if (world.has<car_batch::Batch>(e)) {
      t.car_batch += n;
    } else if (world.has<OpponentPart>(e)) {
      t.opponent += n;
    } else if (world.has<MovingPart>(e)) {
      t.player += n;
    } else if (world.has<static_batch::Batch>(e)) {
      t.batch += n;
    } else if (world.has<track_surface::SourcePart>(e)) {
      t.track += n;
    } else {
      t.other += n;
    }
  }
  return t;
}

std::string view_line(std::string_view label, const Totals& t) {
  const std::uint64_t total = t.opponent + t.car_batch + t.player + t.batch + t.track + t.other;
  return fmt::format("view_triangles view={} total={} opponent={} car_batch={} player={} batch={} track={} other={}", label,
                     total, t.opponent, t.car_batch, t.player, t.batch, t.track, t.other);
}

Result<> install(quor_engine::App& app) {
  if (const auto n = submissions::budget()) QUOR_TRY(submissions::install(app, *n));
  if (!timing()) return {};
  // Owned by the system's closure, so the report's state lives on after install returns.
  auto report = std::make_shared<Report>(window_seconds());
  app.add_system(quor_engine::Stage::last, "quor_app::gpu_passes::report", [report](World& w) {
    const auto* store = w.resource<quor_engine::render::diagnostics::Diagnostics>();
    if (store == nullptr) return;
    for (const std::string& line : report->frame(*store, real_delta(w))) quor_base::trace::line(line);
  });
  app.add_system(quor_engine::Stage::last, "quor_app::gpu_passes::view_triangles", [seconds = 0.0f](World& w) mutable {
    seconds += real_delta(w);
    if (seconds < window_seconds()) return;
    // Reset before the table is checked, so when no table is ready the next try comes a full
    // window later.
    seconds = 0.0f;
    std::optional<MeshTriangles> table;
    {
      Triangles& shared = triangles();
      const std::lock_guard hold(shared.lock);
      // Taking the table leaves the slot empty, which is the signal for the render side to build a
      // fresh one. The lock covers only this exchange, not the counting and printing below.
      table = std::exchange(shared.table, std::nullopt);
    }
    if (!table) return;
    std::vector<std::pair<Entity, std::int32_t>> cameras;
    w.query<const quor_engine::camera::Camera>().for_each([&](Entity e, const quor_engine::camera::Camera& c) {
      if (c.active) cameras.emplace_back(e, c.order);
    });
    for (const auto& [camera, order] : cameras) {
      if (const auto* visible = w.get<quor_engine::render::view::VisibleEntities>(camera)) {
        quor_base::trace::line(view_line(fmt::format("camera{}", order), count(w, visible->entities, *table)));
      }
      w.query<const quor_engine::render::shadow::CascadesVisibleEntities>().for_each(
          [&](Entity, const quor_engine::render::shadow::CascadesVisibleEntities& cascades) {
            const auto lists = cascades.by_view.find(camera);
            // A light that holds no cascades for this camera adds no lines.
            if (lists == cascades.by_view.end()) return;
            for (std::size_t j = 0; j < lists->second.size(); ++j) {
              quor_base::trace::line(
                  view_line(fmt::format("camera{}_cascade{}", order, j), count(w, lists->second[j], *table)));
            }
          });
    }
  });
  quor_engine::render::app::RenderApp* render = quor_engine::render::app::render_app(app);
  // Without a render app the main-side systems stay registered, but nothing fills the triangle
  // table, so no view lines appear.
  if (render == nullptr) return {};
  render->world().insert_resource(quor_engine::render::diagnostics::Statistics{});
  // A refusal is only traced; the other diagnostics still get installed.
  if (const auto refused = shadow_span::install(*render)) quor_base::trace::line(*refused);
  render->add_system(quor_engine::render::app::Stage::cleanup, "quor_app::gpu_passes::mesh_triangles", [](World& w) {
    Triangles& shared = triangles();
    const std::lock_guard hold(shared.lock);
    // Builds at most one table per take. The table is thus a snapshot from soon after the previous
    // take, and a mesh that arrives later counts as 0 until the next one.
    if (shared.table) return;
    const auto* meshes = w.resource<quor_engine::render::mesh::Allocator>();
    if (meshes == nullptr) return;
    MeshTriangles table;
    table.reserve(meshes->meshes().size());
    // Three indices, or three vertices when there are no indices, make a triangle: 36 indices give
    // 12.
    for (const auto& [key, m] : meshes->meshes()) table.emplace(key, (m.indices ? m.indices->count : m.vertices.count) / 3);
    shared.table = std::move(table);
  });
  return {};
}

}  // namespace quor_app::gpu_passes
