/*
 * Follows render pipelines from their creation to the scene entities drawn with them. The render
 * world's system logs new pipelines and the pending count, then puts first-time users into two
 * lists shared with the main world, each behind a lock. In the main world one system drains the
 * user list and adds names and markers to each entry. Two more drain the shadow list into one
 * common set and compare it with the ornament parts, to count them and to list the visible ones
 * that never held a shadow pipeline.
 */
#include "quor_app/trials/pipeline_trace.hpp"

#include <array>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "quor_app/graphics/warmup/pipeline_warmup.hpp"
#include "quor_app/scene/ornament_lod/level.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/phase.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_app::pipeline_trace {

namespace pipeline = quor_engine::render::pipeline;
namespace phase = quor_engine::render::phase;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
namespace view = quor_engine::render::view;

namespace {

std::string display(Entity e) { return fmt::format("{}v{}", e.index, e.generation); }

std::string_view visibility_name(const view::Visibility* v) {
  if (v == nullptr) return "None";
  switch (*v) {
    case view::Visibility::inherited: return "Inherited";
    case view::Visibility::visible: return "Visible";
    case view::Visibility::hidden: return "Hidden";
  }
  return "None";
}

std::string name_of(const World& world, Entity e) {
  const auto* name = world.get<quor_engine::ecs::Name>(e);
  return quor_base::text::quoted(name != nullptr ? name->value : std::string());
}

}  // namespace

bool listed(std::string_view name, bool all) noexcept {
  if (all) return true;
  // A word matches anywhere in the name and case counts: FOO_SHADOW passes through SHADOW, while
  // VERTEX_UVS holds none of these and is dropped.
  static constexpr std::array<std::string_view, 12> words = {"DITHER", "PREPASS", "SHADOW",  "MAY_DISCARD",
                                                             "BLEND",  "OIT",     "SKINNED", "MORPH",
                                                             "MULTISAMPLED", "ALPHA", "DEFERRED", "MOTION"};
  for (const std::string_view w : words) {
    if (name.find(w) != std::string_view::npos) return true;
  }
  return false;
}

std::string definitions(const std::vector<quor_engine::render::shader::Define>& defines, bool all) {
  std::vector<std::string> shown;
  for (const auto& d : defines) {
    // A definition without a value prints as its bare name, so MAY_DISCARD with "1" gives
    // MAY_DISCARD=1 and FOO_SHADOW with an empty value gives FOO_SHADOW.
    if (listed(d.name, all)) shown.push_back(d.value.empty() ? d.name : d.name + "=" + d.value);
  }
  return quor_base::text::list(shown, [](const std::string& s) { return s; });
}

std::string user_line(const World& main, const User& user) {
  const std::string head = fmt::format("pipeline_user frame={} id={} pass={} entity={}", user.frame, user.id, user.pass,
                                       display(user.entity));
  // The user was noted in the render world and is described later, so the entity may have been
  // despawned in between. The line keeps the id, which still ties it to its pipeline.
  if (!main.alive(user.entity)) return head + " gone";
  const auto* parent = main.get<quor_engine::ecs::Parent>(user.entity);
  const auto* layers = main.get<quor_engine::render::view::RenderLayers>(user.entity);
  // The car level-of-detail part, shadow body, mesh tag and tree card markers belong to modules
  // not built yet: none of them is on any entity.
  const auto* ornament = main.get<ornament_lod::OrnamentLevel>(user.entity);
  // Absent parts stay distinguishable: no parent prints None, a parent without a Name prints an
  // empty quoted string, and an entity without RenderLayers prints the mask of a default
  // RenderLayers.
  return head + " name=" + name_of(main, user.entity) +
         " parent=" + (parent != nullptr ? name_of(main, parent->entity) : std::string("None")) +
         " ornament=" + (ornament != nullptr ? fmt::format("Some({})", ornament->level) : std::string("None")) +
         " car_level=None shadow_body=false mesh_tag=false tree=false not_shadow_caster=" +
         (main.has<quor_engine::render::shadow::NotShadowCaster>(user.entity) ? "true" : "false") +
         " layers=" + std::to_string(layers != nullptr ? layers->mask : quor_engine::render::view::RenderLayers{}.mask);
}

// The State moves into the returned mutable closure, so the counters and the set of known users
// last from one call to the next. The copy of Users shares its lists with the main world through
// the pointer inside it.
quor_engine::SystemFn trace(Users users, bool all) {
  struct State {
    std::uint64_t frame = 0;
    std::size_t reported = 0;
    std::map<pipeline::Id, std::uint64_t> waiting;  // pipeline -> the frame it was first seen waiting
    std::set<std::tuple<pipeline::Id, std::string_view, std::uint64_t>> seen;
  };
  return [users = std::move(users), all, s = State{}](World& w) mutable -> quor_engine::SystemResult {
    const auto* cache = w.resource<pipeline::Cache>();
    // Leaves before the counter moves, so the trace's frame numbers count just the calls that
    // found a cache.
    if (cache == nullptr) return {};
    ++s.frame;
    // Pipeline ids run from 0 without gaps, so `reported` is both the number already logged and
    // the next id. With 3 reported and a total of 5, this logs ids 3 and 4 and then stays quiet
    // until the total grows.
    for (; s.reported < cache->total(); ++s.reported) {
      const auto id = static_cast<pipeline::Id>(s.reported);
      const auto* descriptor = cache->descriptor(id);
      quor_base::trace::line(fmt::format("pipeline_new frame={} id={} label={} defs={}", s.frame, id,
                                         descriptor != nullptr ? descriptor->label : std::string(),
                                         definitions(cache->defines(id), all)));
    }
    for (pipeline::Id id = 0; id < cache->total(); ++id) {
      const auto state = cache->state(id);
      const bool waiting = state == pipeline::State::queued || state == pipeline::State::compiling;
      if (waiting) {
        s.waiting.emplace(id, s.frame);
      } else {
        s.waiting.erase(id);
      }
    }
    quor_base::trace::line(
        fmt::format("pipeline_pending frame={} waiting={} total={}", s.frame, cache->waiting(), cache->total()));

    std::vector<User> found;
    std::vector<Entity> shadow;
    const auto note = [&](const phase::Phase& p, std::string_view pass) {
      for (const auto& item : p.items()) {
        // An entity is noted once for each pair of pipeline and pass, however many frames it is
        // drawn in. The set keeps the pass as a view into text it does not own, so callers must
        // pass string literals, as the ones below do.
        if (!s.seen.emplace(item.pipeline, pass, item.main.bits()).second) continue;
        found.push_back(User{item.pipeline, pass, item.main, s.frame});
        // An entity with two shadow pipelines gets into this list twice; ShadowHolders keeps a
        // set, which merges them.
        if (pass == "shadow") shadow.push_back(item.main);
      }
    };
    w.query<const phase::ViewPhases>().for_each([&](Entity, const phase::ViewPhases& phases) {
      // Any phase kind other than prepass is reported under "main".
      for (const auto& p : phases.phases) note(p, p.kind() == phase::Kind::prepass ? "prepass" : "main");
    });
    w.query<const quor_engine::render::material::ShadowPhases>().for_each(
        [&](Entity, const quor_engine::render::material::ShadowPhases& phases) {
          for (const auto& p : phases.cascades) note(p, "shadow");
        });
    // Users are gathered first and appended in one step, so each list's lock is taken at most once
    // per call and not while the phases are walked. A poisoned lock is passed over here, and the
    // systems that drain the lists report it.
    if (!found.empty()) {
      (void)users.lists->users.with([&](std::vector<User>& l) { l.insert(l.end(), found.begin(), found.end()); });
    }
    if (!shadow.empty()) {
      (void)users.lists->shadow.with([&](std::vector<Entity>& l) { l.insert(l.end(), shadow.begin(), shadow.end()); });
    }
    return {};
  };
}

quor_engine::SystemFn describe_users() {
  return quor_engine::with_resources([](World& w, const Users& users) -> quor_engine::SystemResult {
    // The exchange leaves an empty list behind and carries the old one out, so the lines are built
    // and printed after the lock is released and no user is described twice.
    const auto drained = users.lists->users.with([](std::vector<User>& l) { return std::exchange(l, {}); });
    if (!drained) return quor_engine::fail("the pipeline users' lock is poisoned");
    for (const User& user : *drained) quor_base::trace::line(user_line(w, user));
    return {};
  });
}

// Two systems call this with the same holders. Whichever runs first in a frame takes the new
// entries and the other finds an empty list, so both must look at one shared set. Entities are
// added and not removed: a part that once held a shadow pipeline keeps counting as a holder.
bool ShadowHolders::drain(const Users& users) {
  const auto drained = users.lists->shadow.with([](std::vector<Entity>& l) { return std::exchange(l, {}); });
  if (!drained) return false;
  entities.insert(drained->begin(), drained->end());
  return true;
}

// Looks at ornament parts that also carry RenderLayers; a part without that component is left out
// of the counts. The cascade lists are gathered into a set first, so that each part needs one
// lookup.
Census census(World& main, const ShadowHolders& holders) {
  Census c;
  std::unordered_set<Entity> in_cascades;
  main.query<const quor_engine::render::shadow::CascadesVisibleEntities>().for_each(
      [&](Entity, const quor_engine::render::shadow::CascadesVisibleEntities& cascades) {
        for (const auto& [camera, lists] : cascades.by_view) {
          for (const auto& list : lists) {
            // Counts list entries with repeats and whatever the entity is. With the lists {a, b}
            // and {a}, where a is a part and b a plain mesh, this adds up to 3 while in_cascades
            // becomes 1.
            c.cascade_entities += list.size();
            in_cascades.insert(list.begin(), list.end());
          }
        }
      });
  main.query<const ornament_lod::OrnamentLevel, const view::RenderLayers>().for_each(
      [&](Entity e, const ornament_lod::OrnamentLevel&, const view::RenderLayers&) {
        c.parts += 1;
        if (!main.has<quor_engine::render::shadow::NotShadowCaster>(e)) c.casters += 1;
        if (main.has<view::NoFrustumCulling>(e)) c.unculled += 1;
        if (main.has<view::VisibilityRange>(e)) c.ranged += 1;
        if (in_cascades.contains(e)) c.in_cascades += 1;
        if (holders.entities.contains(e)) c.with_shadow_pipeline += 1;
      });
  return c;
}

std::string census_line(std::uint64_t frame, std::string_view phase, const Census& c) {
  return fmt::format("pipeline_census frame={} phase={} parts={} casters={} unculled={} ranged={} in_cascades={} "
                     "with_shadow_pipeline={} cascade_entities={}",
                     frame, phase, c.parts, c.casters, c.unculled, c.ranged, c.in_cascades, c.with_shadow_pipeline,
                     c.cascade_entities);
}

std::vector<std::string> missed(World& main, const ShadowHolders& holders) {
  std::vector<std::string> out;
  std::uint64_t parts = 0;
  // May be null; mesh_loaded then prints false for each part listed.
  const auto* meshes = main.resource<quor_engine::assets::Assets<quor_engine::render::mesh::Mesh>>();
  main.query<const ornament_lod::OrnamentLevel, const quor_engine::render::mesh::Mesh3d>().for_each(
      [&](Entity e, const ornament_lod::OrnamentLevel& level, const quor_engine::render::mesh::Mesh3d& mesh) {
        // Counted before the visibility test, so the summary's total includes hidden parts.
        parts += 1;
        const auto* visibility = main.get<view::Visibility>(e);
        const auto* inherited = main.get<view::InheritedVisibility>(e);
        // A missing component counts as visible. Both are needed: a part's own Visibility may be
        // `inherited` while a hidden parent makes InheritedVisibility false.
        const bool shown = (visibility == nullptr || *visibility != view::Visibility::hidden) &&
                           (inherited == nullptr || inherited->visible);
        if (!shown || holders.entities.contains(e)) return;
        const auto* layers = main.get<view::RenderLayers>(e);
        // Parts marked as no shadow caster are listed too, with the marker as a field, so the
        // reader can tell an intended gap from a surprising one.
        out.push_back(fmt::format(
            "pipeline_missed entity={} name={} ornament=({}, {}) visibility={} inherited={} aabb={} not_shadow_caster={} "
            "layers={} mesh_loaded={}",
            display(e), name_of(main, e), level.level, level.levels, visibility_name(visibility),
            inherited == nullptr ? "None" : (inherited->visible ? "true" : "false"), main.has<view::Aabb>(e),
            main.has<quor_engine::render::shadow::NotShadowCaster>(e), layers != nullptr ? layers->mask : view::RenderLayers{}.mask,
            meshes != nullptr && meshes->contains(mesh.mesh)));
      });
  // The size is taken before the summary itself is added, so `missed` equals the number of lines
  // above it.
  out.push_back(fmt::format("pipeline_missed_casters parts={} missed={}", parts, out.size()));
  return out;
}

quor_engine::SystemFn missed_casters(std::shared_ptr<ShadowHolders> holders) {
  return quor_engine::with_resources([holders = std::move(holders), frame = std::uint64_t{0}](
                                         World& w, const Users& users) mutable -> quor_engine::SystemResult {
    // Drains on each call, also when nothing is printed, so the shared list does not pile up
    // between reports.
    if (!holders->drain(users)) return quor_engine::fail("the shadow pipeline holders' lock is poisoned");
    // The counter goes up after the test, so calls 0, 300, 600 and so on get past this line.
    if (frame++ % report_every != 0) return {};
    for (const std::string& line : missed(w, *holders)) quor_base::trace::line(line);
    return {};
  });
}

quor_engine::SystemFn cascade_census(std::shared_ptr<ShadowHolders> holders) {
  return quor_engine::with_resources([holders = std::move(holders), frame = std::uint64_t{0},
                                      last = std::optional<pipeline_warmup::Phase>{}](
                                         World& w, const Users& users) mutable -> quor_engine::SystemResult {
    if (!holders->drain(users)) return quor_engine::fail("the shadow pipeline holders' lock is poisoned");
    const auto* warmup = w.resource<pipeline_warmup::Warmup>();
    const std::optional<pipeline_warmup::Phase> phase =
        warmup != nullptr ? std::optional{warmup->phase} : std::nullopt;
    const bool changed = phase != last;
    last = phase;
    // The increment must stay on the left of the &&, where it runs on each call. Behind the phase
    // test it would be skipped whenever the phase changes, and the reporting rhythm would shift.
    if (frame++ % report_every != 0 && !changed) return {};
    const std::string_view phase_text = phase ? pipeline_warmup::phase_name(*phase) : std::string_view("None");
    // Without a warm-up the closure's own counter is printed. It has already gone up by then, so
    // the first report says frame=1.
    quor_base::trace::line(census_line(warmup != nullptr ? warmup->frame : frame, phase_text, census(w, *holders)));
    return {};
  });
}

void install(quor_engine::App& main, quor_engine::render::app::RenderApp& render) {
  const Users users;
  // Both worlds receive copies of one Users, whose pointer leads to the same Lists. Two separately
  // built ones would leave the main world draining lists nobody fills.
  main.world().insert_resource(users);
  render.world().insert_resource(users);
  const auto all = quor_base::env::var("QUOR_PIPELINE_TRACE_ALL");
  render.add_system(quor_engine::render::app::Stage::cleanup, "quor_app::pipeline_trace::trace",
                    trace(users, all.has_value() && *all == "1"));
  main.add_system_fn(quor_engine::Stage::last, "quor_app::pipeline_trace::describe_users", describe_users());
  // One holder set serves both systems, because a drain by either empties the shared list for the
  // other.
  auto holders = std::make_shared<ShadowHolders>();
  main.add_system_fn(quor_engine::Stage::last, "quor_app::pipeline_trace::missed_casters", missed_casters(holders));
  main.add_system_fn(quor_engine::Stage::last, "quor_app::pipeline_trace::cascade_census", cascade_census(holders));
}

}  // namespace quor_app::pipeline_trace
