/*
 * Shortens the lists of shadow casters that each directional light holds per view and cascade, and
 * can trace casters that drop out of a list and come back. For every cascade, cull builds the
 * planes around its slice of the view in world space and removes entities whose box, swept along
 * the light, cannot reach it. TraceDropouts compares the lists from one run to the next and asks
 * cause why an entity left. Both work on the lists the engine's light visibility check has filled,
 * so install orders them after it, with the trace behind the cull to see the shortened lists.
 */
#include "quor_app/graphics/shadow/shadow_cull.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "quor_app/graphics/shadow/shadow_layout.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::shadow_cull {

namespace math = quor_engine::math;
namespace shadow = quor_engine::render::shadow;
namespace view = quor_engine::render::view;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;
using quor_engine::transform::GlobalTransform;

// Corners 0 to 3 go round one end of the slice and 4 to 7 round the other, with corner i + 4
// opposite corner i. The planes are the two ends, then the four sides. Normals point inwards, so
// dot(normal, p) + offset is zero or more for a point inside.
std::array<Plane, 6> slice_planes(const std::array<math::Vec3, 8>& c) {
  math::Vec3 centroid{};
  for (const math::Vec3& p : c) centroid += p;
  centroid = centroid * 0.125f;
  const auto plane = [&](math::Vec3 a, math::Vec3 b, math::Vec3 d) {
    math::Vec3 n = math::cross(b - a, d - a);
    const float inverse_length = 1.0f / math::length(n);
    // Corners that coincide or lie in one line give no usable length. The normal and offset then
    // become zero, and such a plane turns nothing away in reaches.
    n = std::isfinite(inverse_length) && inverse_length > 0.0f ? n * inverse_length : math::Vec3{};
    Plane out{n, -math::dot(n, a)};
    // The corner order does not say which way the normal faces. If the centroid lies behind the
    // plane, normal and offset are both negated, which keeps the same plane facing inwards.
    if (math::dot(n, centroid) < math::dot(n, a)) out = Plane{-n, -out.offset};
    return out;
  };
  return {plane(c[0], c[1], c[2]), plane(c[4], c[5], c[6]), plane(c[0], c[1], c[5]),
          plane(c[1], c[2], c[6]), plane(c[2], c[3], c[7]), plane(c[3], c[0], c[4])};
}

// Tells whether a box moved along direction, the way the light travels, can touch the slice. With
// light going straight down, a box above the slice passes its top plane, while one wholly below
// the bottom plane is refused. Each plane is judged alone, so true means "not ruled out", and a
// box that misses near an edge may still be kept.
bool reaches(const std::array<Plane, 6>& planes, math::Vec3 direction, math::Vec3 centre, const std::array<math::Vec3, 3>& half_axes,
             float margin) {
  for (const Plane& p : planes) {
    // Swept towards the inside, the box reaches past this plane sooner or later.
    if (math::dot(direction, p.normal) > 0.0f) continue;
    // How far the box extends along the normal from its centre. The absolute values make this hold
    // for any rotation or mirrored scale.
    const float r = std::abs(math::dot(half_axes[0], p.normal)) + std::abs(math::dot(half_axes[1], p.normal)) +
                    std::abs(math::dot(half_axes[2], p.normal));
    // Signed distance of the centre, positive inside. With s = -5, r = 2 and a margin of 1, the
    // nearest point is at -3, below -1, so the box is out.
    const float s = math::dot(p.normal, centre) + p.offset;
    if (!(s + r >= -margin)) return false;  // a NaN fails too
  }
  return true;
}

// Works in two steps: the query collects the lights, then each light's lists are edited in place.
// An entity is removed only when its box is shown to miss the slice; whatever cannot be judged
// stays in.
void cull(World& world) {
  struct Work {
    Entity light;
    math::Vec3 direction;
    shadow::CascadeShadowConfig config;
  };
  std::vector<Work> lights;
  world.query<const quor_engine::render::light::DirectionalLight, const GlobalTransform, const shadow::Cascades,
              const shadow::CascadesVisibleEntities, quor_engine::ecs::Opt<const shadow::CascadeShadowConfig>>()
      .for_each([&](Entity e, const quor_engine::render::light::DirectionalLight&, const GlobalTransform& g, const shadow::Cascades&,
                    const shadow::CascadesVisibleEntities&, const shadow::CascadeShadowConfig* config) {
        // The light shines along its negative z axis. Dividing by the length takes out any scale
        // in the transform.
        const math::Vec3 z = g.affine.columns[2];
        lights.push_back({e, z * (-1.0f / math::length(z)), config != nullptr ? *config : shadow::CascadeShadowConfig{}});
      });
  for (const Work& work : lights) {
    const auto* cascades = world.get<shadow::Cascades>(work.light);
    auto* visible = world.get_mut<shadow::CascadesVisibleEntities>(work.light);  // marked changed every frame
    for (const auto& [camera, records] : cascades->by_view) {
      auto lists = visible->by_view.find(camera);
      const auto* placed = world.get<GlobalTransform>(camera);
      const auto* camera_view = world.get<view::CameraView>(camera);
      // A view without a list, a transform or a camera is passed over and its casters stay as they
      // are.
      if (lists == visible->by_view.end() || placed == nullptr || camera_view == nullptr) continue;
      // With the shadow layout enabled, cascade 0 is left alone and culling starts at cascade 1.
      const std::size_t start = shadow_layout::enabled() ? 1 : 0;
      for (std::size_t i = start; i < lists->second.size(); ++i) {
        if (i >= work.config.bounds.size() || i >= records.size()) continue;
        // Cascades overlap, so each later one starts a little before the previous one ends: with a
        // previous bound of 10 and an overlap of 0.2, it starts at 8.
        const float near = i == 0 ? work.config.minimum_distance : (1.0f - work.config.overlap_proportion) * work.config.bounds[i - 1];
        const float far = work.config.bounds[i];
        auto corners = shadow::slice_corners(camera_view->projection, near, far);
        // From the camera's space to world space, where the casters' boxes and the light direction
        // are.
        for (math::Vec3& c : corners) c = placed->affine.transform_point(c);
        const auto planes = slice_planes(corners);
        // Ten shadow texels of this cascade, so the tolerance grows where the map is coarser.
        const float margin = 10.0f * records[i].texel_size;
        std::erase_if(lists->second[i], [&](Entity e) {
          // Returning false keeps the entity. Dead entities, those without a box or transform, and
          // those that opt out of frustum culling all stay in the list.
          if (!world.alive(e)) return false;
          const auto* box = world.get<view::Aabb>(e);
          const auto* g = world.get<GlobalTransform>(e);
          if (box == nullptr || g == nullptr || world.has<view::NoFrustumCulling>(e)) return false;
          // The transform's columns carry rotation and scale, so these are the box's half edges in
          // world space.
          const std::array<math::Vec3, 3> half{g->affine.columns[0] * box->box.half_extents.x, g->affine.columns[1] * box->box.half_extents.y,
                                               g->affine.columns[2] * box->box.half_extents.z};
          return !reaches(planes, work.direction, g->affine.transform_point(box->box.centre), half, margin);
        });
      }
    }
  }
}

// Names the first test that explains why an entity is not in a cascade's list, so the order of the
// branches decides when several apply. Suffixes then tell whether its transform or box changed, as
// in "frustum+moved".
std::string cause(const World& world, Entity entity, std::uint64_t light_layers, const std::optional<math::Frustum>& frustum,
                  Entity view_entity) {
  if (!world.alive(entity)) return "gone";
  std::string out;
  const auto* box = world.get<view::Aabb>(entity);
  const auto* placed = world.get<GlobalTransform>(entity);
  const auto* inherited = world.get<view::InheritedVisibility>(entity);
  const auto* layers = world.get<view::RenderLayers>(entity);
  const auto* range = world.get<view::VisibilityRange>(entity);
  const auto* camera = world.get<view::CameraView>(view_entity);
  // A living entity that has lost its mesh gets the same word as a dead one.
  if (!world.has<quor_engine::render::mesh::Mesh3d>(entity)) {
    out = "gone";
  } else if (world.has<shadow::NotShadowCaster>(entity)) {
    out = "not_caster";
  } else if (inherited == nullptr || !inherited->visible) {
    out = "hidden";
  } else if (((layers != nullptr ? layers->mask : 1u) & light_layers) == 0) {
    // An entity without layers counts as mask 1, the same default run uses for lights.
    out = "layers";
  } else if (range != nullptr && camera != nullptr &&
             view::range_fade(*range, math::length((placed != nullptr ? placed->affine.transform_point(box != nullptr ? box->box.centre
                                                                                                                     : math::Vec3{})
                                                                      : math::Vec3{}) -
                                                   camera->position)) <= 0.0f) {
    // The distance runs from the camera to the box's centre in world space, or to the entity's
    // origin when it has no box.
    out = "range";
  } else if (frustum && box != nullptr && placed != nullptr && !frustum->intersects(box->box, placed->affine)) {
    out = "frustum";
  } else {
    // What is left when no test above applies, which includes entities that cull removed.
    out = "port_cull";
  }
  if (placed != nullptr && world.is_changed<GlobalTransform>(entity)) out += "+moved";
  if (box != nullptr && world.is_changed<view::Aabb>(entity)) out += "+bounds";
  return out;
}

// Per (light, view, cascade): the list's entities at the last run, and those that left it then
// with the reason found at the time.
struct TraceDropouts::State {
  struct Entry {
    std::set<Entity> previous;
    // Lives for one run only, so a caster is reported if it returns on the very next run; after a
    // longer absence nothing is printed.
    std::map<Entity, std::string> pending;
  };
  std::map<std::tuple<Entity, Entity, std::size_t>, Entry> entries;
};

namespace {
std::string display(Entity e) { return fmt::format("{}v{}", e.index, e.generation); }
}  // namespace

// The state is held by shared pointer, so copies of the tracer share one history, and State can
// stay undefined in the header.
TraceDropouts::TraceDropouts() : state_(std::make_shared<State>()) {}

// For each list, first reports the casters that left at the last run and are back now, then notes
// those that have left since, and finally stores the current list for the next run.
void TraceDropouts::run(World& world, std::uint32_t frame) {
  State& state = *state_;
  struct Light {
    Entity entity;
    std::uint64_t layers;
  };
  std::vector<Light> lights;
  world.query<const shadow::CascadesVisibleEntities, const shadow::CascadesFrusta, quor_engine::ecs::Opt<const view::RenderLayers>>()
      .for_each([&](Entity e, const shadow::CascadesVisibleEntities&, const shadow::CascadesFrusta&, const view::RenderLayers* layers) {
        lights.push_back({e, layers != nullptr ? layers->mask : 1u});
      });
  for (const Light& light : lights) {
    const auto* visible = world.get<shadow::CascadesVisibleEntities>(light.entity);
    const auto* frusta = world.get<shadow::CascadesFrusta>(light.entity);
    for (const auto& [view_entity, lists] : visible->by_view) {
      const auto* at = world.get<GlobalTransform>(view_entity);
      const math::Vec3 eye = at != nullptr ? at->translation() : math::Vec3{};
      const auto view_frusta = frusta->by_view.find(view_entity);
      for (std::size_t i = 0; i < lists.size(); ++i) {
        const std::set<Entity> current(lists[i].begin(), lists[i].end());
        State::Entry& entry = state.entries[{light.entity, view_entity, i}];
        // The map is ordered by entity: the returned ones print in the engine's entity order.
        for (const auto& [e, why] : entry.pending) {
          if (!current.contains(e)) continue;
          const auto* name = world.get<quor_engine::ecs::Name>(e);
          const auto* box = world.get<view::Aabb>(e);
          const auto* placed = world.get<GlobalTransform>(e);
          const math::Vec3 centre = box != nullptr && placed != nullptr ? placed->affine.transform_point(box->box.centre) : math::Vec3{};
          using quor_base::text::fixed;
          // The frame printed is that of the run before, when the entity was missing: a return
          // seen in frame 8 is reported as a dropout in frame 7.
          quor_base::trace::line(fmt::format("shadow_dropout frame={} cascade={} cause={} entity={} name={} distance={} centre={},{},{}",
                                             frame - 1u, i, why, display(e), quor_base::text::quoted(name != nullptr ? name->value : std::string()),
                                             fixed(math::length(centre - eye), 1), fixed(centre.x, 1), fixed(centre.y, 1),
                                             fixed(centre.z, 1)));
        }
        std::map<Entity, std::string> pending;
        for (Entity e : entry.previous) {
          if (current.contains(e)) continue;
          std::optional<math::Frustum> frustum;
          // Without a frustum for this cascade the value stays empty, and cause leaves out its
          // frustum test.
          if (view_frusta != frusta->by_view.end() && i < view_frusta->second.size()) frustum = view_frusta->second[i];
          // The reason is worked out now, while the entity's state and change marks still belong
          // to the run in which it left; by the time it is printed they may differ.
          pending.emplace(e, cause(world, e, light.layers, frustum, view_entity));
        }
        entry.previous = current;
        entry.pending = std::move(pending);
      }
    }
  }
}


// Culling is on unless its variable is exactly "0", and tracing is off unless its variable is
// exactly "1".
void install(quor_engine::App& app) {
  const auto culling = quor_base::env::var("QUOR_SHADOW_CULL");
  const auto tracing = quor_base::env::var("QUOR_SHADOW_TRACE");
  if (!(culling && *culling == "0")) {
    app.add_system(quor_engine::Stage::post_update, "quor_app::shadow_cull::cull", cull).after(shadow::labels::check_light_visibility);
  }
  if (tracing && *tracing == "1") {
    // The system keeps this pointer and asks for the frame count on each run, so the app must
    // outlive it.
    quor_engine::App* owner = &app;
    app.add_system(quor_engine::Stage::post_update, "quor_app::shadow_cull::trace_dropouts",
                   [trace = TraceDropouts{}, owner](World& world) mutable {
                     trace.run(world, static_cast<std::uint32_t>(owner->frames()));
                   })
        .after(shadow::labels::check_light_visibility)
        .after("quor_app::shadow_cull::cull");
  }
}

}  // namespace quor_app::shadow_cull
