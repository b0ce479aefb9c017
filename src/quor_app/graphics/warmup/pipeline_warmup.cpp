/*
 * Steps a phase machine once per frame in the main world, fed by two counters that a render-world
 * system stores from the pipeline cache. `step_with` turns the counters into a streak of idle
 * frames, and a long enough streak or the frame limit moves the phase on. While the scene is
 * covered, meshes are forced visible and unculled, and `Warmup` records each change so that
 * `restore` can undo just those. The cover outlasts the restore by one more settling phase.
 */
#include "quor_app/graphics/warmup/pipeline_warmup.hpp"

#include <array>
#include <string>
#include <utility>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/trials/pipeline_trace.hpp"
#include "quor_base/env.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/resources/pipeline.hpp"
#include "quor_engine/ui/node.hpp"

namespace quor_app::pipeline_warmup {

namespace view = quor_engine::render::view;
namespace node = quor_engine::ui::node;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

namespace {

// Consecutive idle frames that settle a phase, and the frame past which a phase settles anyway.
constexpr std::uint32_t idle_frames = 8;
// Compared with `Warmup::frame`, which runs on across phases: once it is reached, each remaining
// phase lasts a single frame.
constexpr std::uint32_t frame_limit = 900;

// An unset variable never matches, so a switch tested for "1" is off by default and one tested as
// not "0" is on.
bool env_is(const char* name, std::string_view value) {
  const auto text = quor_base::env::var(name);
  return text.has_value() && *text == value;
}

// Exact float comparison is enough here, as a range the warm-up inserted holds the very constants
// it is compared with.
bool same_range(const view::VisibilityRange& a, const view::VisibilityRange& b) {
  return a.start_margin == b.start_margin && a.end_margin == b.end_margin;
}

// Sits one layer under the highest z, which leaves that layer free to draw above the black.
Entity spawn_cover(World& world, Entity camera) {
  node::Node n;
  n.position = node::Position::absolute;
  n.offsets.left = node::Val::px(0.0f);
  n.offsets.top = node::Val::px(0.0f);
  n.width = node::Val::percent(100.0f);
  n.height = node::Val::percent(100.0f);
  return world.spawn_with(n, node::BackgroundColour{node::Colour::from_linear(0.0f, 0.0f, 0.0f, 1.0f)},
                          node::GlobalZIndex{node::highest_z - 1}, node::TargetCamera{camera}, Cover{});
}

// Clears the idle streak, so the next phase must earn its own; the transition itself counts as a
// frame.
void change(Warmup& w, Phase next, std::uint64_t total) {
  w.phase = next;
  ++w.frame;
  w.stable = 0;
  quor_base::trace::line("pipeline_warmup phase=" + std::string(phase_name(next)) + " frame=" +
                         std::to_string(w.frame) + " pipelines=" + std::to_string(total));
}

// Shows everything the scene could draw: what another system changed since the last frame is
// what the restore puts back; what is hidden is shown.
void force_visibility(World& world, Warmup& w) {
  // Gathered first because the loop below writes the component this query reads. Interface nodes
  // are left out, so hidden interface stays hidden. Parents without a mesh are included, since a
  // hidden parent would hide its children.
  std::vector<std::pair<Entity, view::Visibility>> entities;
  world.query<const view::Visibility>().without<node::Node>().for_each([&](Entity e, const view::Visibility& v) {
    if (world.has<quor_engine::render::mesh::Mesh3d>(e) || world.has<quor_engine::ecs::Children>(e)) {
      entities.emplace_back(e, v);
    }
  });
  for (const auto& [e, v] : entities) {
    // Three cases: an entity already saved takes a newer value from another system as the one to
    // restore; a newly hidden one is saved; one that is showing and unsaved is left alone.
    if (const auto saved = w.saved.find(e); saved != w.saved.end()) {
      if (world.is_changed<view::Visibility>(e)) saved->second = v;
    } else if (v == view::Visibility::hidden) {
      w.saved.emplace(e, v);
    } else {
      continue;
    }
    world.set_if_neq(e, view::Visibility::inherited);
  }
}

// Runs every frame of both phases, so meshes spawned midway are caught too. Only entities that
// lack a component are given it and listed, which keeps `restore` from removing components that
// were there before.
void unculled_and_ranged(World& world, Warmup& w) {
  auto& commands = world.commands();
  const bool dither = w.phase == Phase::Dither;
  world.query<const quor_engine::render::mesh::Mesh3d>().for_each([&](Entity e, const auto&) {
    if (!world.has<view::NoFrustumCulling>(e)) {
      commands.entity(e).insert(view::NoFrustumCulling{});
      w.culled.push_back(e);
    }
    if (dither && !world.has<view::VisibilityRange>(e)) {
      commands.entity(e).insert(warmup_range());
      w.ranged.push_back(e);
    }
  });
}

// Visibility is written back at once, while the component removals go through the command queue.
// The lists are emptied at the end, as their entries are then dealt with.
void restore(World& world, Warmup& w) {
  auto& commands = world.commands();
  const view::VisibilityRange ours = warmup_range();
  for (const Entity e : w.ranged) {
    // Checked when the command runs: a range another system set meanwhile stays.
    commands.queue([e, ours](World& wd) {
      // Null when the range, or the whole entity, has gone by then.
      const auto* range = wd.get<view::VisibilityRange>(e);
      if (range != nullptr && same_range(*range, ours)) wd.remove<view::VisibilityRange>(e);
    });
  }
  for (const Entity e : w.culled) commands.entity(e).remove<view::NoFrustumCulling>();
  for (const auto& [e, v] : w.saved) {
    // An entity despawned during the warm-up, or stripped of its visibility, is passed over.
    if (world.has<view::Visibility>(e)) world.set_if_neq(e, v);
  }
  w.culled.clear();
  w.ranged.clear();
  w.saved.clear();
}

}  // namespace

std::string_view phase_name(Phase phase) noexcept {
  // In the order of the enum's values, which index it.
  static constexpr std::array<std::string_view, 5> names = {"Scene", "Plain", "Dither", "Restore", "Done"};
  const auto i = static_cast<std::size_t>(phase);
  return i < names.size() ? names[i] : "Done";
}

view::VisibilityRange warmup_range() noexcept {
  // The start margin is wholly negative, so every distance is already past it, and the end margin
  // begins at zero. A mesh at distance 500 is thus 0.0005 of the way through the end fade, which
  // keeps it in the dithered state.
  view::VisibilityRange r;
  r.start_margin = {-3'000'000.0f, -2'000'000.0f};
  r.end_margin = {-0.0f, 1'000'000.0f};
  return r;
}

bool capture_async() { return env_is("QUOR_CAPTURE_ASYNC_PIPELINES", "1"); }

Switches switches() {
  return Switches{env_is("QUOR_PIPELINE_TRACE", "1"), !env_is("QUOR_PIPELINE_WARMUP", "0")};
}

namespace {

// Updates the idle streak first, then acts on the phase with the result.
quor_engine::SystemResult step_with(World& world, Warmup& w, const Counters& counters) {
  if (w.phase == Phase::Done) return {};

  const std::uint64_t waiting = counters.block->waiting.load(std::memory_order_relaxed);
  const std::uint64_t total = counters.block->total.load(std::memory_order_relaxed);
  // A changed total also breaks the streak: a pipeline queued and finished between two looks
  // leaves `waiting` at 0 but raises the total.
  if (waiting != 0 || total != w.last_total) {
    w.stable = 0;
    w.last_total = total;
  } else {
    ++w.stable;
  }
  const bool idle = w.stable >= idle_frames;
  // True from frame 900 on.
  const bool settled = idle || w.frame > frame_limit - 1;

  switch (w.phase) {
    case Phase::Scene: {
      std::optional<Entity> camera;
      world.query<const ViewerCamera>().for_each([&](Entity e, const ViewerCamera&) {
        if (!camera) camera = e;
      });
      // Returns without advancing `frame`, so waiting for a scene uses up none of the limit.
      if (!camera || world.query<const quor_engine::render::mesh::Mesh3d>().count() == 0) return {};
      w.cover = spawn_cover(world, *camera);
      change(w, Phase::Plain, total);
      return {};
    }
    case Phase::Plain:
    case Phase::Dither:
      // Also done on the frame that settles the phase. On the move to `Dither` the phase is still
      // `Plain` here, so ranges are first inserted one frame later.
      force_visibility(world, w);
      unculled_and_ranged(world, w);
      if (!settled) {
        ++w.frame;
        return {};
      }
      if (w.phase == Phase::Plain) {
        change(w, Phase::Dither, total);
      } else {
        restore(world, w);
        change(w, Phase::Restore, total);
      }
      return {};
    case Phase::Restore:
      // The cover stays until the restored scene has gone idle as well, so pipelines needed by its
      // normal state can also compile unseen.
      if (!idle && w.frame < frame_limit) {
        ++w.frame;
        return {};
      }
      if (w.cover) world.despawn(*w.cover);
      w.cover.reset();
      change(w, Phase::Done, total);
      return {};
    case Phase::Done:
      return {};
  }
  return {};
}

}  // namespace

quor_engine::SystemResult step(quor_engine::ecs::World& world) {
  // `Warmup` and `Counters` are taken from the world's resources by parameter type.
  return quor_engine::with_resources(step_with)(world);
}

void install_main(quor_engine::App& app, const Counters& counters) {
  World& world = app.world();
  world.insert_resource(counters);
  // A `Warmup` already present keeps its phase and lists.
  if (!world.contains_resource<Warmup>()) world.insert_resource(Warmup{});
  // After the level-of-detail selection, so that a mesh it hides is shown again in the same frame;
  // before the propagation, so that the forced values are what it spreads.
  app.add_system_fn(quor_engine::Stage::post_update, "quor_app::pipeline_warmup::step", step)
      .after("quor_app::ornament_lod::select")
      .before(view::labels::visibility_propagate);
}

void install(quor_engine::App& app) {
  quor_engine::render::app::RenderApp* render = quor_engine::render::app::render_app(app);
  if (render == nullptr) return;
  // Copies of `Counters` share one block through its pointer, which is how the render world's
  // writes reach the main world.
  const Counters counters;
  render->world().insert_resource(counters);
  render->add_system(quor_engine::render::app::Stage::cleanup, "quor_app::pipeline_warmup::count",
                     [block = counters.block](World& w) {
                       const auto* cache = w.resource<quor_engine::render::pipeline::Cache>();
                       // Until there is a cache the counters keep their last values, zero at the
                       // start.
                       if (cache == nullptr) return;
                       block->waiting.store(cache->waiting(), std::memory_order_relaxed);
                       block->total.store(cache->total(), std::memory_order_relaxed);
                     });
  // Read after the counting system is added, so the counters are kept up even with the warm-up
  // switched off.
  const Switches on = switches();
  if (on.trace) pipeline_trace::install(app, *render);
  if (!on.warmup) return;
  install_main(app, counters);
}

}  // namespace quor_app::pipeline_warmup
