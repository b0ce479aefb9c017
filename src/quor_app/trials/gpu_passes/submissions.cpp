/*
 * Samples how many objects are visible, queued and submitted for drawing, over a limited number of
 * frames. On the main side, visibility classifies the entities in each view. On the render side,
 * begin opens a sampled frame and reports the phase queues, the draw functions wrapped by wrap_all
 * count each draw's result, and finish prints the counts and closes the frame. Both sides count
 * their own frames, so equal sample numbers do not join their lines. An Observer shared by the
 * render systems and the wrapped draws carries the counts under a lock and an atomic active flag.
 */
#include "quor_app/trials/gpu_passes/submissions.hpp"

#include <utility>

#include <fmt/format.h>

#include "quor_app/scene/ornament_lod/level.hpp"
#include "quor_base/env.hpp"
#include "quor_base/result.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"

namespace quor_app::gpu_passes::submissions {

namespace phase = quor_engine::render::phase;
namespace material = quor_engine::render::material;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

namespace {

constexpr std::uint32_t largest_budget = 360;

// Index and generation, so a reused index can be told apart: "5v2".
std::string debug(Entity e) { return fmt::format("{}v{}", e.index, e.generation); }
std::string debug(std::optional<std::size_t> cascade) {
  return cascade ? fmt::format("Some({})", *cascade) : std::string("None");
}

// The material must not be null; both callers check first.
Kind kind_of(const material::StandardMaterial* m) { return m->extension ? Kind::other : Kind::standard; }

// The kind of a main-world entity's material.
Kind main_kind(const World& main, Entity e) {
  const auto* with = main.get<material::MeshMaterial3d>(e);
  // An entity without a material component counts as other, while one whose material asset is not
  // found counts as standard. render_kind differs here and answers unknown when it finds no
  // material.
  if (with == nullptr) return Kind::other;
  const auto* store = main.resource<quor_engine::assets::Assets<material::StandardMaterial>>();
  const material::StandardMaterial* m = store == nullptr ? nullptr : store->get(with->material);
  return m == nullptr ? Kind::standard : kind_of(m);
}

// The kind of the material a render entity draws with.
Kind render_kind(const World& render, Entity e) {
  const auto found = material::instance_material(render, e);
  if (!found || found->material == nullptr) return Kind::unknown;
  return kind_of(found->material);
}

// Borrows the entity list from a component in the world, so a View must not outlive the visibility
// call that collects it.
struct View {
  Entity camera;
  std::optional<std::size_t> cascade;
  const std::vector<Entity>* entities;
};

}  // namespace

std::optional<std::uint32_t> budget_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const auto n = quor_base::parse::integer<std::uint32_t>(*text);
  // A number outside 1 to 360 turns the counting off rather than being clamped: "361" gives none.
  if (!n || *n < 1 || *n > largest_budget) return std::nullopt;
  return *n;
}

std::optional<std::uint32_t> budget() { return budget_of(quor_base::env::var("QUOR_OBJECT_SUBMISSIONS")); }

bool sampled(std::uint32_t counter, std::uint32_t budget) noexcept {
  // A budget of 45 samples frames 1, 30 and 45. The last frame must always be sampled, because
  // finish sets done only at the end of a sampled frame.
  return counter == 1 || counter % 30 == 0 || counter == budget;
}

std::string_view kind_word(Kind kind) noexcept {
  switch (kind) {
    case Kind::raw: return "raw";
    case Kind::standard: return "standard";
    case Kind::other: return "other";
    case Kind::unknown: return "unknown";
  }
  return "unknown";
}

std::vector<std::string> visibility(World& main, MainBudget& state) {
  // Once the budget is used up, the sample number stays put and nothing more is printed.
  if (state.sample == state.budget) return {};
  state.sample += 1;
  if (!sampled(state.sample, state.budget)) return {};
  const std::uint32_t sample = state.sample;

  std::vector<View> views;
  std::vector<Entity> cameras;
  main.query<const quor_engine::camera::Camera>().for_each([&](Entity e, const quor_engine::camera::Camera& c) {
    if (c.active) cameras.push_back(e);
  });
  for (const Entity camera : cameras) {
    if (const auto* visible = main.get<quor_engine::render::view::VisibleEntities>(camera)) {
      views.push_back(View{camera, std::nullopt, &visible->entities});
    }
    main.query<const quor_engine::render::shadow::CascadesVisibleEntities>().for_each(
        [&](Entity, const quor_engine::render::shadow::CascadesVisibleEntities& cascades) {
          const auto lists = cascades.by_view.find(camera);
          if (lists == cascades.by_view.end()) return;
          // The cascade index is kept with its list, so the lines can tell the cascades of one
          // camera apart.
          for (std::size_t i = 0; i < lists->second.size(); ++i) views.push_back(View{camera, i, &lists->second[i]});
        });
  }

  std::vector<std::string> out;
  std::size_t view_count = 0;
  std::size_t entity_count = 0;
  for (const View& view : views) {
    // Views past the cap are skipped but still counted, which is what triggers the view-cap line
    // at the end.
    if (++view_count > max_views) continue;
    // Indexed by Kind's value; the line below prints slots 0 to 3 as raw, standard, other and
    // unknown, so the enum's order must match.
    std::array<std::uint64_t, 4> kinds{};
    std::uint64_t ornament_members = 0;
    bool capped = false;
    for (const Entity e : *view.entities) {
      // The entity cap holds for all views of the sample together. Once it is passed, each later
      // view with entities gives a cap line too, and the partial counts of a capped view are
      // dropped rather than printed as if complete.
      if (++entity_count > max_entities) {
        out.push_back(fmt::format("object_visibility sample={} state=unknown reason=membership-cap", sample));
        capped = true;
        break;
      }
      // A visibility list can name entities that are gone or carry no mesh; they count as unknown
      // and their material is not looked up.
      if (!main.alive(e) || !main.has<quor_engine::render::mesh::Mesh3d>(e)) {
        kinds[static_cast<std::size_t>(Kind::unknown)] += 1;
        continue;
      }
      kinds[static_cast<std::size_t>(main_kind(main, e))] += 1;
      if (main.has<ornament_lod::OrnamentLevel>(e)) ornament_members += 1;
    }
    if (capped) continue;
    out.push_back(fmt::format("object_visibility sample={} view_space=main camera={} cascade={} raw={} standard={} other={} "
                              "unknown={} ornament_members={} metric=cpu-membership join_to_render=none",
                              sample, debug(view.camera), debug(view.cascade), kinds[0], kinds[1], kinds[2], kinds[3],
                              ornament_members));
  }
  if (view_count > max_views) out.push_back(fmt::format("object_visibility sample={} state=unknown reason=view-cap", sample));
  return out;
}

std::size_t KeyHash::operator()(const Key& key) const noexcept {
  // With phases up to 2 and kinds up to 3, the lower part reaches at most 2 * 7 + 3 = 17. That is
  // below 31, so phases and kinds of one view do not run into the next view's range.
  return std::hash<std::uint64_t>{}(key.view.bits() * 31 + key.phase * 7 + static_cast<std::uint64_t>(key.kind));
}

// The caller must hold the observer's lock. When the table is full, keys already in it go on
// counting and only updates for new keys are dropped, so dropped is a number of lost updates, not
// of lost keys.
void record(Stats& stats, const Key& key, phase::CommandResult result) {
  auto it = stats.counts.find(key);
  if (it == stats.counts.end()) {
    if (stats.counts.size() >= max_keys) {
      stats.dropped += 1;
      return;
    }
    it = stats.counts.emplace(key, Counters{}).first;
  }
  switch (result) {
    case phase::CommandResult::success: it->second.direct += 1; break;
    case phase::CommandResult::skip: it->second.skipped += 1; break;
    case phase::CommandResult::failure: it->second.failed += 1; break;
  }
}

std::vector<std::string> begin(World& render, Observer& observer) {
  // Set by finish after the last frame of the budget; from then on active stays false and the
  // draws pass straight through.
  if (observer.done) return {};
  std::uint32_t frame = 0;
  {
    const std::lock_guard hold(observer.lock);
    Stats& s = observer.stats;
    s.frame += 1;
    // Cleared every frame, so a sample covers the draws of one frame and not those since the last
    // sample.
    s.counts.clear();
    s.dropped = 0;
    frame = s.frame;
    // Opens the frame for count_mesh, after the old counts are gone.
    observer.active.store(sampled(s.frame, s.budget));
  }
  if (!observer.active.load()) return {};

  // Each phase's views: the binned phase of every view, one per cascade for the shadows.
  std::array<std::vector<std::pair<std::string, const phase::Phase*>>, 3> phases;
  // These tell a missing component from one that holds no phases: the first gives a
  // resource-absent line, the second gives no line at all.
  bool shadow_held = false;
  bool view_held = false;
  render.query<const phase::ViewPhases>().for_each([&](Entity view, const phase::ViewPhases& p) {
    view_held = true;
    phases[opaque_phase].emplace_back(debug(view), &p[phase::Kind::opaque]);
    phases[mask_phase].emplace_back(debug(view), &p[phase::Kind::mask]);
  });
  render.query<const material::ShadowPhases>().for_each([&](Entity view, const material::ShadowPhases& p) {
    shadow_held = true;
    for (std::size_t i = 0; i < p.cascades.size(); ++i) {
      phases[shadow_phase].emplace_back(fmt::format("{}/c{}", debug(view), i), &p.cascades[i]);
    }
  });
  std::vector<std::string> out;
  // n serves as the phase number and as the index into phase_words, so the phase constants and the
  // words must keep the same order.
  for (std::uint8_t n = 0; n < phases.size(); ++n) {
    const std::string_view word = phase_words[n];
    if (!(n == shadow_phase ? shadow_held : view_held)) {
      out.push_back(fmt::format("object_queue sample={} phase={} state=unknown reason=resource-absent", frame, word));
      continue;
    }
    if (phases[n].size() > max_views) {
      out.push_back(fmt::format("object_queue sample={} phase={} state=unknown reason=view-cap", frame, word));
      continue;
    }
    for (const auto& [view, p] : phases[n]) {
      // A bin is a batch's first item with the items it covers, or an item drawn alone (the
      // shadow phases draw every item alone); none is drawn through a multi-draw.
      std::uint64_t bins = 0;
      std::uint64_t members = 0;
      std::uint32_t covered = 0;
      for (const phase::Item& item : p->items()) {
        members += 1;
        if (covered > 0) {
          covered -= 1;
          continue;
        }
        bins += 1;
        // Only a batch of two or more covers later items; the test also keeps a size of 0 from
        // wrapping round. Items with batch sizes 3, then two covered ones, then 1 give 2 bins and
        // 4 members.
        covered = item.batch.size() > 1 ? item.batch.size() - 1 : 0;
      }
      out.push_back(fmt::format("object_queue sample={} view={} phase={} multidraw_set_keys=0 batchable_bins={} "
                                "batchable_members={} unbatchable_members=0 multidraw_members=unknown "
                                "prepared_batches=unknown material_split=unknown",
                                frame, view, word, bins, members));
    }
  }
  return out;
}

std::vector<std::string> finish(Observer& observer) {
  // Reading and clearing the flag in one step makes finish print once per sampled frame; other
  // frames stop here without taking the lock.
  if (!observer.active.exchange(false)) return {};
  const std::lock_guard hold(observer.lock);
  Stats& s = observer.stats;
  std::vector<std::string> out;
  for (const auto& [key, c] : s.counts) {
    out.push_back(fmt::format("object_commands sample={} view_space=render view={} phase={} representative_material={} "
                              "direct_cpu_calls={} indirect_cpu_calls={} indirect_capacity={} terminal_skip={} "
                              "terminal_failure={} gpu_executed_commands=unknown ornament_ownership=unknown",
                              s.frame, debug(key.view), key.phase, kind_word(key.kind), c.direct, c.indirect,
                              c.indirect_capacity, c.skipped, c.failed));
  }
  s.counts.clear();
  out.push_back(fmt::format("object_commands sample={} dropped_counter_updates={} join_to_main_visibility=none", s.frame,
                            s.dropped));
  // Compared after printing, so the last frame of the budget is still reported in full.
  if (s.frame == s.budget) observer.done = true;
  return out;
}

phase::RenderCommand count_mesh(phase::RenderCommand draw, std::uint8_t phase_number, std::shared_ptr<Observer> observer) {
  // The closure shares ownership of the observer, which therefore lives as long as any wrapped
  // draw function does.
  return [draw = std::move(draw), phase_number, observer = std::move(observer)](
             phase::DrawContext& c, const phase::Item& item, std::span<const phase::Item> batch) {
    // Unsampled frames pay only for this atomic read and take no lock.
    if (!observer->active.load()) return draw(c, item, batch);
    const Kind kind = render_kind(c.world, item.entity);
    const phase::CommandResult result = draw(c, item, batch);
    // Locked only after the draw has run, so the draw itself is not held up by the lock. The
    // result is returned unchanged, and counting does not alter what the caller sees.
    const std::lock_guard hold(observer->lock);
    record(observer->stats, Key{c.view_entity, phase_number, kind}, result);
    return result;
  };
}

phase::DrawFunction counting(const phase::DrawFunction& stock, std::uint8_t phase_number, std::shared_ptr<Observer> observer) {
  phase::DrawFunction out = stock;
  // Only the last command is wrapped, so one run of the list adds at most one count however many
  // commands come before it. The stock function is copied, not changed.
  if (!out.commands.empty()) out.commands.back() = count_mesh(out.commands.back(), phase_number, std::move(observer));
  return out;
}

Result<> wrap_all(World& render, const std::shared_ptr<Observer>& observer) {
  constexpr std::string_view missing = "submission observer missing stock draw function";
  auto* registries = render.resource_mut<phase::DrawRegistries>();
  auto* shadows = render.resource_mut<material::ShadowDraws>();
  if (registries == nullptr || shadows == nullptr) return fail(missing);
  // The standard draw is wrapped once per phase with that phase's number, so its opaque and mask
  // draws are counted apart.
  for (const auto& [kind, number] : {std::pair{phase::Kind::opaque, opaque_phase}, std::pair{phase::Kind::mask, mask_phase}}) {
    phase::DrawFunctions& functions = (*registries)[kind];
    const auto id = functions.find(material::standard_draw);
    const phase::DrawFunction* stock = id ? functions.get(*id) : nullptr;
    if (stock == nullptr) return fail(missing);
    // counting returns a finished copy before replace touches the entry that stock points to.
    functions.replace(*id, counting(*stock, number, observer));
  }
  // The two ids must differ: one id listed twice would be wrapped twice, and each of its draws
  // would count double.
  for (const phase::DrawFunctionId id : {shadows->plain, shadows->with_material}) {
    const phase::DrawFunction* stock = shadows->functions.get(id);
    if (stock == nullptr) return fail(missing);
    shadows->functions.replace(id, counting(*stock, shadow_phase, observer));
  }
  return {};
}

Result<> install(quor_engine::App& app, std::uint32_t n) {
  // Starts at sample 0, so the first visibility call is frame 1, which is always sampled.
  app.world().insert_resource(MainBudget{0, n});
  app.add_system(quor_engine::Stage::last, "quor_app::gpu_passes::submissions::visibility", [](World& w) {
    auto* state = w.resource_mut<MainBudget>();
    if (state == nullptr) return;
    for (const std::string& line : visibility(w, *state)) quor_base::trace::line(line);
  });
  quor_engine::render::app::RenderApp* render = quor_engine::render::app::render_app(app);
  // Without a render app only the main-side visibility lines are produced.
  if (render == nullptr) return {};
  auto observer = std::make_shared<Observer>(n);
  // Wrapping comes before the render systems are added, so when a stock draw function is missing
  // the error is returned and neither begin nor finish is registered.
  QUOR_TRY(wrap_all(render->world(), observer));
  render->world().insert_resource(ObserverSlot{observer});
  // begin reads the render phases, so it is ordered after the material preparation. The draws
  // between it and finish in the cleanup stage make up the sample.
  render->add_system(quor_engine::render::app::Stage::prepare, "quor_app::gpu_passes::submissions::begin",
                     [observer](World& w) {
                       for (const std::string& line : begin(w, *observer)) quor_base::trace::line(line);
                     })
      .after(material::labels::prepare);
  render->add_system(quor_engine::render::app::Stage::cleanup, "quor_app::gpu_passes::submissions::finish",
                     [observer](World&) {
                       for (const std::string& line : finish(*observer)) quor_base::trace::line(line);
                     });
  return {};
}

}  // namespace quor_app::gpu_passes::submissions
