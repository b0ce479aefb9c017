/*
 * Fits shadow boxes around slices of each active camera's view, for directional lights with
 * shadows enabled, and carries them to the render world. The work passes through components on the
 * light: cascades become frusta, frusta select the entities that cast into them, and the
 * extraction copies one light's cascades and lists onto a render view. The per-camera vectors
 * share one cascade index, so entry i of each belongs to cascade i. The order set up in install
 * matters, since a system reads what the one before it inserted.
 */
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/render/lighting/shadow.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quor_engine/app/app.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_engine::render::shadow {

// The count is clamped, so 0 gives one cascade and 9 gives four. Otherwise bound i is first *
// (maximum / first)^(i / (n - 1)): three cascades from 4 to 100 get 4, 4 * 25^0.5 = 20 and 100.
// Both distances must be positive for the ratio and the power to hold.
CascadeShadowConfig cascade_config(std::uint32_t cascades, float minimum_distance, float maximum_distance, float first_far_bound,
                                   float overlap_proportion) {
  CascadeShadowConfig config;
  // A default configuration already holds four bounds, and the pushes below would land after them.
  config.bounds.clear();
  config.minimum_distance = minimum_distance;
  config.overlap_proportion = overlap_proportion;
  const std::uint32_t n = std::clamp<std::uint32_t>(cascades, 1, max_cascades);
  // A single cascade would divide by n - 1 = 0 below. It reaches straight to the maximum distance,
  // and first_far_bound goes unused.
  if (n == 1) {
    config.bounds.push_back(maximum_distance);
    return config;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n - 1);
    config.bounds.push_back(first_far_bound * std::pow(maximum_distance / first_far_bound, t));
  }
  return config;
}

// Undoes the projection at a known depth. In perspective ndc = sx * x / d, so x = ndc * d / sx:
// with sx = 1 and d = 10 the corners lie at -10 and 10. In an orthographic view ndc = sx * x + ox,
// so x = (ndc - ox) / sx at every depth. Depths are positive, view z is negative.
std::array<math::Vec3, 8> slice_corners(const math::Mat4& projection, float near, float far) noexcept {
  const bool orthographic = projection.at(3, 3) != 0.0f;
  const float sx = projection.at(0, 0), sy = projection.at(1, 1);
  const float ox = orthographic ? projection.at(0, 3) : 0.0f, oy = orthographic ? projection.at(1, 3) : 0.0f;
  static constexpr float ndc[4][2] = {{-1.0f, -1.0f}, {1.0f, -1.0f}, {1.0f, 1.0f}, {-1.0f, 1.0f}};
  std::array<math::Vec3, 8> out{};
  for (int plane = 0; plane < 2; ++plane) {
    const float d = plane == 0 ? near : far;
    const float scale = orthographic ? 1.0f : d;
    for (int i = 0; i < 4; ++i) {
      // Both faces go round in the same order, which makes 0 and 6 opposite corners of the slice,
      // and 4 and 6 opposite corners of its far face. cascades_for measures its diagonals by these
      // indices.
      out[static_cast<std::size_t>(plane * 4 + i)] = {(ndc[i][0] - ox) * scale / sx, (ndc[i][1] - oy) * scale / sy, -d};
    }
  }
  return out;
}

std::vector<Cascade> cascades_for(const CascadeShadowConfig& config, const math::Quat& light_rotation, const math::Mat4& projection,
                                  const math::Affine& world_from_view, std::uint32_t map_size) {
  std::vector<Cascade> out;
  // Rotation alone describes the light's frame, because a directional light's position has no
  // effect on its shadows.
  const math::Affine light_frame = transform::Transform{{}, light_rotation, {1, 1, 1}}.affine();
  const math::Affine light_from_world = math::inverse(light_frame);
  // A hand-built configuration may hold more bounds than the limit; the extra far ones are
  // dropped. Empty bounds give no cascades, and the extraction then leaves the view without a
  // shadow.
  const std::size_t n = std::min(config.bounds.size(), max_cascades);
  for (std::size_t i = 0; i < n; ++i) {
    // Starting early leaves a band that two cascades both cover: with bounds 10 and 30 and an
    // overlap of 0.2, the second starts at 8.
    const float near = i == 0 ? config.minimum_distance : (1.0f - config.overlap_proportion) * config.bounds[i - 1];
    const float far = config.bounds[i];
    const auto corners = slice_corners(projection, near, far);
    std::array<math::Vec3, 8> in_light{};
    math::Vec3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
    math::Vec3 hi = -lo;
    for (std::size_t k = 0; k < 8; ++k) {
      in_light[k] = light_from_world.transform_point(world_from_view.transform_point(corners[k]));
      lo = {std::min(lo.x, in_light[k].x), std::min(lo.y, in_light[k].y), std::min(lo.z, in_light[k].z)};
      hi = {std::max(hi.x, in_light[k].x), std::max(hi.y, in_light[k].y), std::max(hi.z, in_light[k].z)};
    }
    // The longest diagonals of the slice do not change as the camera turns, so neither does
    // the square that holds them.
    const float diameter =
        std::ceil(std::max(math::length(in_light[0] - in_light[6]), math::length(in_light[4] - in_light[6])));
    // A map size of 0 is treated as 1, which keeps the division finite.
    const float texel = diameter / static_cast<float>(std::max(map_size, 1u));
    // Only x and y are snapped, as they alone move the texel grid across the world. A centre of
    // 5.5 with texels of 29/1024 becomes 194 texels, or 5.494. Light-space +z points back towards
    // the light, so adding the diameter to hi.z places the box's near plane there.
    const math::Vec3 centre{std::floor((lo.x + hi.x) * 0.5f / texel) * texel, std::floor((lo.y + hi.y) * 0.5f / texel) * texel,
                            hi.z + diameter};
    Cascade c;
    c.world_from_cascade = light_frame * transform::Transform{centre, {}, {1, 1, 1}}.affine();
    const float half = diameter * 0.5f;
    // Depth runs from the near plane at 0 through the added side length and the slice itself: 29 +
    // 20 = 49 for a slice 20 deep. Reverse z puts 1 at the end nearest the light.
    c.clip_from_cascade = math::orthographic_reverse_z(-half, half, -half, half, 0.0f, diameter + (hi.z - lo.z));
    // The frusta are built from this product, so a system that rewrites the other matrices must
    // recompute it too.
    c.clip_from_world = c.clip_from_cascade * math::Mat4::from_affine(math::inverse(c.world_from_cascade));
    c.texel_size = texel;
    c.far_bound = far;
    out.push_back(c);
  }
  return out;
}

namespace {

// Normalising the columns strips the light's scale, which would otherwise spoil the basis the
// quaternion is read from.
math::Quat rotation_of(const math::Affine& a) {
  return math::Quat::from_basis(math::normalize(a.columns[0]), math::normalize(a.columns[1]), math::normalize(a.columns[2]));
}

// Rebuilds every shadowed light's cascades from nothing, so cameras that went inactive or vanished
// drop out of the map. Inserts and removals wait until the query has ended, so components are not
// added or removed while it iterates.
void update_cascades(ecs::World& world) {
  const auto* size = world.resource<camera::DirectionalLightShadowMapSize>();
  const std::uint32_t map_size = size != nullptr ? size->size : camera::DirectionalLightShadowMapSize{}.size;
  std::vector<std::pair<ecs::Entity, view::CameraView>> cameras;
  world.query<const camera::Camera, const view::CameraView, const transform::GlobalTransform>().for_each(
      [&](ecs::Entity e, const camera::Camera& c, const view::CameraView& v, const transform::GlobalTransform&) {
        if (c.active) cameras.emplace_back(e, v);
      });
  std::vector<std::pair<ecs::Entity, Cascades>> made;
  std::vector<ecs::Entity> cleared;
  world.query<const light::DirectionalLight, const transform::GlobalTransform, ecs::Opt<const CascadeShadowConfig>>().for_each(
      [&](ecs::Entity e, const light::DirectionalLight& l, const transform::GlobalTransform& g, const CascadeShadowConfig* config) {
        if (!l.shadows_enabled) {
          cleared.push_back(e);
          return;
        }
        const CascadeShadowConfig used = config != nullptr ? *config : CascadeShadowConfig{};
        Cascades cascades;
        for (const auto& [camera, v] : cameras) {
          cascades.by_view[camera] = cascades_for(used, rotation_of(g.affine), v.projection, math::inverse(v.view_from_world), map_size);
        }
        made.emplace_back(e, std::move(cascades));
      });
  for (auto& [e, cascades] : made) world.insert(e, std::move(cascades));
  // All three go together: a list left behind would keep its entities marked as seen after the
  // light stopped casting.
  for (ecs::Entity e : cleared) {
    world.remove<Cascades>(e);
    world.remove<CascadesFrusta>(e);
    world.remove<CascadesVisibleEntities>(e);
  }
}

// Each cascade's frustum, from the cascade as it stands after the systems that may rewrite it.
void update_cascade_frusta(ecs::World& world) {
  std::vector<std::pair<ecs::Entity, CascadesFrusta>> made;
  world.query<const Cascades>().for_each([&](ecs::Entity e, const Cascades& cascades) {
    CascadesFrusta frusta;
    for (const auto& [camera, list] : cascades.by_view) {
      // Indexing creates the camera's entry even when it has no cascades.
      auto& out = frusta.by_view[camera];
      for (const Cascade& c : list) out.push_back(math::Frustum::from_clip_from_world(c.clip_from_world));
    }
    made.emplace_back(e, std::move(frusta));
  });
  for (auto& [e, frusta] : made) world.insert(e, std::move(frusta));
}

// Casters: drawn entities, visible, not marked, on a layer the light shares, whose box meets
// the cascade's frustum (unless they are exempt from culling). What a list takes is drawn, so
// it counts as seen for extraction.
void check_light_visibility(ecs::World& world) {
  // Gathered once, so the loops over lights, cameras and cascades repeat no component lookups. An
  // entity without a box cannot be tested and is never culled.
  struct Caster {
    ecs::Entity entity;
    math::Affine world_from_local;
    std::optional<math::Aabb> box;
    bool cull;
    view::RenderLayers layers;
  };
  std::vector<Caster> casters;
  world.query<const mesh::Mesh3d, const transform::GlobalTransform, ecs::Opt<const view::InheritedVisibility>,
              ecs::Opt<const view::Aabb>, ecs::Opt<const view::RenderLayers>>()
      .without<NotShadowCaster>()
      .for_each([&](ecs::Entity e, const mesh::Mesh3d&, const transform::GlobalTransform& g, const view::InheritedVisibility* inherited,
                    const view::Aabb* box, const view::RenderLayers* layers) {
        // Tests the inherited flag and not the camera's culling result, since something outside
        // the view can still throw a shadow into it. Entities without the component count as
        // visible.
        if (inherited != nullptr && !inherited->visible) return;
        casters.push_back({e, g.affine, box ? std::optional(box->box) : std::nullopt, !world.has<view::NoFrustumCulling>(e),
                           layers ? *layers : view::RenderLayers{}});
      });
  std::vector<std::pair<ecs::Entity, CascadesVisibleEntities>> lists;
  world.query<const CascadesFrusta, ecs::Opt<const view::RenderLayers>>().for_each(
      [&](ecs::Entity light, const CascadesFrusta& frusta, const view::RenderLayers* light_layers) {
        const view::RenderLayers layers = light_layers ? *light_layers : view::RenderLayers{};
        CascadesVisibleEntities visible;
        for (const auto& [camera, per_cascade] : frusta.by_view) {
          auto& out = visible.by_view[camera];
          for (const math::Frustum& f : per_cascade) {
            // Added before any caster is tested, so a cascade that nothing meets still holds its
            // place in the index.
            auto& list = out.emplace_back();
            for (const Caster& c : casters) {
              if (!layers.intersects(c.layers)) continue;
              if (c.cull && c.box && !f.intersects(*c.box, c.world_from_local)) continue;
              list.push_back(c.entity);
            }
          }
        }
        lists.emplace_back(light, std::move(visible));
      });
  for (auto& [light, visible] : lists) world.insert(light, std::move(visible));
}

// After the lists may have been edited: whatever a list holds is drawn, so it counts as seen.
void mark_casters_seen(ecs::World& world) {
  // An entity may appear several times, once for each cascade or light that takes it; setting the
  // flag again changes nothing.
  std::vector<ecs::Entity> seen;
  world.query<const CascadesVisibleEntities>().for_each([&](ecs::Entity, const CascadesVisibleEntities& v) {
    for (const auto& [camera, lists] : v.by_view) {
      for (const auto& list : lists) seen.insert(seen.end(), list.begin(), list.end());
    }
  });
  for (ecs::Entity e : seen) {
    if (auto* visibility = world.get_mut<view::ViewVisibility>(e)) visibility->visible = true;
  }
}

// It runs only once the render entities exist, as the other extractions do.
SystemResult extract_shadows(ecs::World& world, const app::MainWorld& main, const app::RenderEntities&) {
  const ecs::World& m = main.get();
  const auto* size = m.resource<camera::DirectionalLightShadowMapSize>();
  // Each view's shadowed light: the first shadowed one among the directional lights that light
  // the view, by its index among them (the same choice the light extraction makes).
  std::vector<ecs::Entity> suns;
  // Runs parallel to suns. Unshadowed lights are kept as well, because leaving them out would
  // shift the indices.
  std::vector<std::optional<view::RenderLayers>> sun_layers;
  main.query<const light::DirectionalLight, const transform::GlobalTransform, ecs::Opt<const view::RenderLayers>>().for_each(
      [&](ecs::Entity e, const light::DirectionalLight&, const transform::GlobalTransform&, const view::RenderLayers* layers) {
        suns.push_back(e);
        sun_layers.push_back(layers != nullptr ? std::optional(*layers) : std::nullopt);
      });
  std::vector<std::pair<ecs::Entity, ViewShadow>> out;
  std::vector<ecs::Entity> without;
  world.query<const view::ExtractedView>().for_each([&](ecs::Entity view_entity, const view::ExtractedView& v) {
    std::optional<std::pair<std::uint32_t, ecs::Entity>> shadowed;
    const auto lit = light::view_directional_lights(sun_layers, v.layers);
    // lit holds indices into suns, while k counts within this view's own lights, and k is what the
    // view stores. If lit is {1}, the second sun is chosen and recorded as light 0.
    for (std::uint32_t k = 0; k < lit.size() && !shadowed; ++k) {
      const ecs::Entity e = suns[lit[k]];
      const auto* l = m.get<light::DirectionalLight>(e);
      if (l != nullptr && l->shadows_enabled && m.has<Cascades>(e)) shadowed.emplace(k, e);
    }
    // Views without a usable shadow are collected so that a ViewShadow from an earlier extraction
    // is removed.
    if (!shadowed) {
      without.push_back(view_entity);
      return;
    }
    const auto* cascades = m.get<Cascades>(shadowed->second);
    const auto* visible = m.get<CascadesVisibleEntities>(shadowed->second);
    // Cascades are keyed by the main-world camera, so the lookup goes through v.main and not the
    // render entity.
    auto found = cascades->by_view.find(v.main);
    if (found == cascades->by_view.end() || found->second.empty()) {
      without.push_back(view_entity);
      return;
    }
    ViewShadow shadow;
    shadow.light = shadowed->first;
    if (const auto* l = m.get<light::DirectionalLight>(shadowed->second)) {
      shadow.depth_bias = l->shadow_depth_bias;
      shadow.normal_bias = l->shadow_normal_bias;
    }
    const auto* config = m.get<CascadeShadowConfig>(shadowed->second);
    shadow.overlap_proportion = config != nullptr ? config->overlap_proportion : CascadeShadowConfig{}.overlap_proportion;
    shadow.map_size = size != nullptr ? size->size : camera::DirectionalLightShadowMapSize{}.size;
    shadow.cascades = found->second;
    // Sized to the cascades first, so a missing or shorter set of lists leaves empty entries and
    // casters can still be indexed by cascade.
    shadow.casters.resize(shadow.cascades.size());
    if (visible != nullptr) {
      if (auto lists = visible->by_view.find(v.main); lists != visible->by_view.end()) {
        for (std::size_t i = 0; i < shadow.casters.size() && i < lists->second.size(); ++i) shadow.casters[i] = lists->second[i];
      }
    }
    out.emplace_back(view_entity, std::move(shadow));
  });
  for (auto& [e, s] : out) world.insert(e, std::move(s));
  for (ecs::Entity e : without) world.remove<ViewShadow>(e);
  return {};
}

}  // namespace

void install(App& main, app::RenderApp& render) {
  // A map size inserted before installation is kept.
  main.world().insert_resource_if_absent<camera::DirectionalLightShadowMapSize>();
  main.add_system(Stage::post_update, std::string(labels::update_cascades), update_cascades).after(view::labels::update_frusta);
  main.add_system(Stage::post_update, std::string(labels::update_cascade_frusta), update_cascade_frusta)
      .after(labels::update_cascades);
  main.add_system(Stage::post_update, std::string(labels::check_light_visibility), check_light_visibility)
      .after(view::labels::check_visibility)
      .after(labels::update_cascade_frusta);
  // The last stage comes after post_update, so edits made there to the lists are already in place.
  main.add_system(Stage::last, "mark_shadow_casters_seen", mark_casters_seen);
  // The query needs the ExtractedView components, hence the order after extract_views.
  render.add_system(app::Stage::extract, "extract_shadows", with_resources(extract_shadows)).after("extract_views");
}

}  // namespace quor_engine::render::shadow
