/*
 * Copies the main world's lights, probe, fog and camera exposure into the render world, then sorts
 * the point and spot lights into a grid of clusters for each view. Extraction fills the frame's
 * shared light lists and puts per-view components on the render entities, which must exist by
 * then. Preparation reads those lists and each view's projection to make its clusters. Light
 * indices refer to positions in the extracted lists, so their parallel vectors must keep the same
 * order and length. The small maths functions give falloff, cone, reflectance and bounds values on
 * the CPU.
 */
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/render/lighting/light.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quor_engine/render/app.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/render/view.hpp"

namespace quor_engine::render::light {

// Each step of one in ev100 halves the factor: 0 gives 1 / 1.2, about 0.833, and 1 gives about
// 0.417.
float exposure(float ev100) noexcept { return 1.0f / (1.2f * std::exp2(ev100)); }

// The inverse square alone never reaches zero, so a window that hits zero at the range multiplies
// it. At distance 5 with range 10 the window is 1 - 0.0625 = 0.9375, and the result 0.9375 squared
// / 25, about 0.035.
float range_attenuation(float distance, float range) noexcept {
  // Written as a negated test so that NaN is refused along with zero and negative ranges, before
  // the division.
  if (!(range > 0.0f)) return 0.0f;
  const float ratio = distance / range;
  const float window = std::clamp(1.0f - ratio * ratio * ratio * ratio, 0.0f, 1.0f);
  // The floor of 0.0001 stops the growth below a distance of 0.01 and avoids dividing by zero at
  // the light itself.
  return window * window / std::max(distance * distance, 0.0001f);
}

// Interpolates between the cosines of the two angles, then squares the result for a softer edge.
// With inner 0.2, outer 0.5 and an angle of 0.35, t is about 0.60 and the result about 0.36.
float spot_attenuation(float cos_angle, float inner_angle, float outer_angle) noexcept {
  const float cos_outer = std::cos(outer_angle);
  // An inner angle wider than the outer one is cut back to it. The two cosines may then be equal,
  // which is why the divisor below has a floor; the edge becomes practically hard.
  const float cos_inner = std::cos(std::min(inner_angle, outer_angle));
  const float t = std::clamp((cos_angle - cos_outer) / std::max(cos_inner - cos_outer, 0.0001f), 0.0f, 1.0f);
  return cos_angle > cos_outer ? t * t : 0.0f;
}

// Fits a scale `a` and a bias `b` to roughness and view angle, and returns f0 * a + b per channel.
// For f0 0.04, roughness 0.6 and n_dot_v 1, a is about 0.669 and b about 0.0009, giving about
// 0.028.
math::Vec3 environment_brdf(math::Vec3 f0, float perceptual, float n_dot_v) noexcept {
  const float c0[4] = {-1.0f, -0.0275f, -0.572f, 0.022f};
  const float c1[4] = {1.0f, 0.0425f, 1.04f, -0.04f};
  float r[4];
  for (int i = 0; i < 4; ++i) r[i] = perceptual * c0[i] + c1[i];
  const float a004 = std::min(r[0] * r[0], std::exp2(-9.28f * n_dot_v)) * r[0] + r[1];
  const float a = -1.04f * a004 + r[2];
  const float b = 1.04f * a004 + r[3];
  return f0 * a + math::Vec3{b, b, b};
}

// Slice 0 runs from the eye to `first_slice_depth`; the later borders grow by a constant factor.
// With z = 5, first depth 1 and far 1000, slice 3 begins at 1000^(2/4), about 31.6.
float Clusters::slice_depth(std::uint32_t k) const noexcept {
  if (k == 0) return 0.0f;
  if (k >= z) return far;
  if (z == 1) return far;
  const float t = static_cast<float>(k - 1) / static_cast<float>(z - 1);
  return first_slice_depth * std::pow(far / first_slice_depth, t);
}

// The inverse of `slice_depth`. In that same grid, depth 40 gives t of about 0.53, times 4 is 2.1,
// floored and raised by one is slice 3.
std::uint32_t Clusters::slice_of(float depth) const noexcept {
  // Depths before the first border, negative ones and NaN all land in slice 0, so the logarithm
  // sees only ratios of at least 1.
  if (z == 1 || !(depth >= first_slice_depth)) return 0;
  const float t = std::log(depth / first_slice_depth) / std::log(far / first_slice_depth);
  const float slice = std::floor(t * static_cast<float>(z - 1)) + 1.0f;
  // Depths past `far` are clamped into the last slice, so a result here does not prove that the
  // depth is inside the grid.
  return static_cast<std::uint32_t>(std::clamp(slice, 1.0f, static_cast<float>(z - 1)));
}

// Undoes the projection for the eight corners of the cluster and boxes them. Under a perspective
// view the cluster is a slanted frustum, so the box is larger than it and neighbouring boxes may
// overlap.
math::Aabb Clusters::bounds(std::uint32_t cx, std::uint32_t cy, std::uint32_t cz) const noexcept {
  // Normalised device x and y of the tile's edges (y = -1 at the top of the target).
  const float x0 = -1.0f + 2.0f * static_cast<float>(cx) / static_cast<float>(x);
  const float x1 = -1.0f + 2.0f * static_cast<float>(cx + 1) / static_cast<float>(x);
  const float y0 = -1.0f + 2.0f * static_cast<float>(cy) / static_cast<float>(y);
  const float y1 = -1.0f + 2.0f * static_cast<float>(cy + 1) / static_cast<float>(y);
  const float depths[2] = {slice_depth(cz), slice_depth(cz + 1)};
  // Starts inverted, so the first corner replaces both limits.
  math::Vec3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
  math::Vec3 hi = -lo;
  for (float d : depths) {
    for (float nx : {x0, x1}) {
      for (float ny : {y0, y1}) {
        // A perspective tile widens in proportion to depth, and at depth 0 shrinks to the eye
        // point; an orthographic tile keeps its width.
        const float depth_scale = orthographic ? 1.0f : d;
        const math::Vec3 p{(nx - offset_x) * depth_scale / scale_x, (ny - offset_y) * depth_scale / scale_y, -d};
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
      }
    }
  }
  return math::Aabb::from_min_max(lo, hi);
}

// Clamping the centre into the box gives the box's nearest point, and squared lengths are compared
// to spare a root. Touching counts as meeting, and a centre inside the box meets at distance 0.
bool sphere_meets_box(math::Vec3 centre, float radius, const math::Aabb& box) noexcept {
  const math::Vec3 lo = box.min(), hi = box.max();
  const math::Vec3 nearest{std::clamp(centre.x, lo.x, hi.x), std::clamp(centre.y, lo.y, hi.y), std::clamp(centre.z, lo.z, hi.z)};
  const math::Vec3 d = centre - nearest;
  return math::dot(d, d) <= radius * radius;
}

Clusters assign_clusters(const ClusterConfig& config, const math::Mat4& projection, const math::Affine& view_from_world,
                         std::span<const Reach> lights) {
  Clusters c;
  // A zero in the configuration would leave no clusters and divide by zero in the tile edges, so
  // each axis has at least one.
  c.x = std::max(config.x, 1u);
  c.y = std::max(config.y, 1u);
  c.z = std::max(config.z, 1u);
  c.first_slice_depth = config.first_slice_depth > 0.0f ? config.first_slice_depth : 5.0f;
  // A perspective projection has its w from -z; an orthographic one keeps w = 1.
  c.orthographic = projection.at(3, 3) != 0.0f;
  c.scale_x = projection.at(0, 0);
  c.scale_y = projection.at(1, 1);
  if (c.orthographic) {
    c.offset_x = projection.at(0, 3);
    c.offset_y = projection.at(1, 3);
  }
  std::vector<math::Vec3> centres;
  float reach = 0.0f;
  for (const Reach& l : lights) {
    centres.push_back(view_from_world.transform_point(l.position));
    // The deepest point the sphere reaches along -Z. Since `reach` starts at 0, lights wholly
    // behind the view cannot pull it below that.
    reach = std::max(reach, -centres.back().z + l.range);
  }
  // A light wholly beyond a configured far depth is still tried in the last slice, but fails the
  // bounds test there and ends up in no cluster.
  c.far = config.far ? *config.far : reach;
  // Keeps the ratio of far to first depth at 2 or more, so the logarithm that `slice_of` divides
  // by cannot be zero. A first depth of 5 forces far to at least 10.
  c.far = std::max(c.far, c.first_slice_depth * 2.0f);
  std::vector<std::vector<std::uint32_t>> per_cluster(c.count());
  for (std::uint32_t i = 0; i < lights.size(); ++i) {
    const math::Vec3 p = centres[i];
    const float r = lights[i].range;
    if (!(r > 0.0f) || -p.z + r < 0.0f) continue;  // behind the view
    // Candidate slices from the sphere's depth; in each, candidate tiles are those whose bounds
    // overlap the sphere's extent along x and along y; the exact test then decides each.
    const std::uint32_t z0 = c.slice_of(-p.z - r), z1 = c.slice_of(-p.z + r);
    for (std::uint32_t cz = z0; cz <= z1; ++cz) {
      const float d0 = c.slice_depth(cz), d1 = c.slice_depth(cz + 1);
      const auto overlapping = [&](std::uint32_t tiles, float scale, float offset, float lo, float hi) {
        std::vector<std::uint32_t> out;
        for (std::uint32_t t = 0; t < tiles; ++t) {
          const float n0 = -1.0f + 2.0f * static_cast<float>(t) / static_cast<float>(tiles);
          const float n1 = -1.0f + 2.0f * static_cast<float>(t + 1) / static_cast<float>(tiles);
          float a0 = 0.0f, a1 = 0.0f;
          if (c.orthographic) {
            a0 = (n0 - offset) / scale;
            a1 = (n1 - offset) / scale;
          } else {
            // The tile's sides slant with depth, so its extent over the slice is found from both
            // edges at both depths.
            const float e[4] = {n0 * d0 / scale, n0 * d1 / scale, n1 * d0 / scale, n1 * d1 / scale};
            a0 = std::min(std::min(e[0], e[1]), std::min(e[2], e[3]));
            a1 = std::max(std::max(e[0], e[1]), std::max(e[2], e[3]));
          }
          // Sorted here because a negative projection scale swaps the two ends of a tile.
          if (std::max(a0, a1) >= lo && std::min(a0, a1) <= hi) out.push_back(t);
        }
        return out;
      };
      const auto xs = overlapping(c.x, c.scale_x, c.offset_x, p.x - r, p.x + r);
      const auto ys = overlapping(c.y, c.scale_y, c.offset_y, p.y - r, p.y + r);
      for (std::uint32_t cy : ys) {
        for (std::uint32_t cx : xs) {
          // Lights are visited in ascending order and each cluster at most once per light, so
          // every list comes out ascending and without duplicates.
          if (sphere_meets_box(p, r, c.bounds(cx, cy, cz))) per_cluster[c.index(cx, cy, cz)].push_back(i);
        }
      }
    }
  }
  c.offsets.reserve(c.count());
  c.counts.reserve(c.count());
  // Joins the lists into one array in the order of `Clusters::index`. Lists of 2, 0 and 1 lights
  // give offsets 0, 2, 2 and counts 2, 0, 1; an empty cluster still has its entry.
  for (const auto& list : per_cluster) {
    c.offsets.push_back(static_cast<std::uint32_t>(c.indices.size()));
    c.counts.push_back(static_cast<std::uint32_t>(list.size()));
    c.indices.insert(c.indices.end(), list.begin(), list.end());
  }
  return c;
}

// No layers and an empty set of layers differ: the first lights every view, even one on no layer,
// while the second shares a layer with none.
bool lights_view(const std::optional<view::RenderLayers>& light, view::RenderLayers view) noexcept {
  return !light || light->intersects(view);
}

std::vector<std::uint32_t> view_directional_lights(std::span<const std::optional<view::RenderLayers>> lights,
                                                   view::RenderLayers view) {
  std::vector<std::uint32_t> out;
  // The limit counts lights accepted, not lights examined, so lights on other layers use up no
  // places.
  for (std::uint32_t i = 0; i < lights.size() && out.size() < max_directional_lights; ++i) {
    if (lights_view(lights[i], view)) out.push_back(i);
  }
  return out;
}

namespace {

// A directional light as a view takes it.
struct Directional {
  math::Vec3 direction;  // towards the light
  math::Vec3 colour;     // colour times illuminance
};

// Each index must be valid in `lights`. Slots past `count` keep their defaults.
ExtractedLights taken(std::span<const Directional> lights, std::span<const std::uint32_t> indices, math::Vec3 ambient) {
  ExtractedLights out;
  for (const std::uint32_t i : indices) {
    if (out.count >= max_directional_lights) break;
    out.directions[out.count] = lights[i].direction;
    out.colours[out.count] = lights[i].colour;
    ++out.count;
  }
  out.ambient = ambient;
  return out;
}

SystemResult extract_lights(ecs::World& world) {
  const auto* main = world.resource<app::MainWorld>();
  auto* lights = world.resource_mut<ExtractedLights>();
  auto* entities = world.resource_mut<app::RenderEntities>();
  if (main == nullptr || lights == nullptr || entities == nullptr) return resource_missing();
  std::vector<Directional> directionals;
  // Entry i belongs to `directionals[i]`; the layer selection returns indices that are used on
  // both.
  std::vector<std::optional<view::RenderLayers>> directional_layers;
  main->query<const DirectionalLight, const transform::GlobalTransform, ecs::Opt<const view::RenderLayers>>().for_each(
      [&](ecs::Entity, const DirectionalLight& l, const transform::GlobalTransform& g, const view::RenderLayers* layers) {
        // The light shines along its forward axis; the shader wants the way towards it.
        directionals.push_back({math::normalize(g.affine.transform_vector(math::Vec3{0, 0, 1})), l.colour * l.illuminance});
        directional_layers.push_back(layers != nullptr ? std::optional(*layers) : std::nullopt);
      });
  const auto* ambient = main->get().resource<camera::AmbientLight>();
  const camera::AmbientLight a = ambient != nullptr ? *ambient : camera::AmbientLight{};
  // The frame-wide list takes the first lights whatever their layers; the choice by layer is made
  // per view further down, from the full list.
  std::vector<std::uint32_t> first(std::min<std::size_t>(directionals.size(), max_directional_lights));
  for (std::uint32_t i = 0; i < first.size(); ++i) first[i] = i;
  *lights = taken(directionals, first, a.colour * a.brightness);
  // Point and spot lights, in entity order.
  auto* clusterables = world.resource_mut<ExtractedClusterables>();
  if (clusterables == nullptr) return resource_missing();
  *clusterables = ExtractedClusterables{};
  // The solid angle of a full sphere: dividing lumens by it gives candela. Spot lights use it too,
  // so narrowing a cone does not brighten its centre.
  constexpr float four_pi = 12.5663706f;
  main->query<const PointLight, const transform::GlobalTransform, ecs::Opt<const view::RenderLayers>>().for_each(
      [&](ecs::Entity, const PointLight& l, const transform::GlobalTransform& g, const view::RenderLayers* layers) {
        const math::Vec3 p = g.affine.translation;
        const math::Vec3 c = l.colour * (l.intensity / four_pi);
        // The final 0 of the second group marks a point light. All three vectors must grow
        // together, since a cluster's index selects from each of them.
        clusterables->lights.push_back({{p.x, p.y, p.z, l.range}, {c.x, c.y, c.z, 0.0f}, {0, 0, -1, -1}, {1, 0, 0, 0}});
        clusterables->reaches.push_back({p, l.range});
        clusterables->layers.push_back(layers != nullptr ? std::optional(*layers) : std::nullopt);
      });
  // A hidden spot light (its inherited visibility off) lights nothing.
  main->query<const SpotLight, const transform::GlobalTransform, ecs::Opt<const view::InheritedVisibility>,
              ecs::Opt<const view::RenderLayers>>()
      .for_each([&](ecs::Entity, const SpotLight& l, const transform::GlobalTransform& g, const view::InheritedVisibility* shown,
                    const view::RenderLayers* layers) {
        // Leaves before anything is appended, which keeps the vectors aligned. A spot light
        // without the visibility component counts as shown.
        if (shown != nullptr && !shown->visible) return;
        const math::Vec3 p = g.affine.translation;
        const math::Vec3 c = l.colour * (l.intensity / four_pi);
        const math::Vec3 d = math::normalize(g.affine.transform_vector(math::Vec3{0, 0, -1}));
        const float cos_outer = std::cos(l.outer_angle);
        // The same cut of the inner angle as in `spot_attenuation`, so the stored cosines agree
        // with the CPU's cone.
        const float cos_inner = std::cos(std::min(l.inner_angle, l.outer_angle));
        clusterables->lights.push_back({{p.x, p.y, p.z, l.range}, {c.x, c.y, c.z, 1.0f}, {d.x, d.y, d.z, cos_outer},
                                        {cos_inner, l.shadow_depth_bias, l.shadow_near_plane, l.radius}});
        clusterables->reaches.push_back({p, l.range});
        clusterables->layers.push_back(layers != nullptr ? std::optional(*layers) : std::nullopt);
      });
  // The first probe in entity order; it lights the views whose layers meet its own.
  std::optional<std::pair<EnvironmentMapLight, std::pair<math::Affine, math::Vec3>>> probe;
  // A probe without layers keeps this default set and is matched by it, unlike the other lights,
  // for which no layers means every view.
  view::RenderLayers probe_layers;
  main->query<const LightProbe, const EnvironmentMapLight, const transform::GlobalTransform,
              ecs::Opt<const view::RenderLayers>>()
      .for_each([&](ecs::Entity, const LightProbe& p, const EnvironmentMapLight& env, const transform::GlobalTransform& g,
                    const view::RenderLayers* layers) {
        if (probe) return;
        probe.emplace(env, std::pair{g.affine, p.falloff});
        if (layers != nullptr) probe_layers = *layers;
      });
  main->query<const camera::Camera, ecs::Opt<const camera::Exposure>, ecs::Opt<const ClusterConfig>,
              ecs::Opt<const EnvironmentMapLight>, ecs::Opt<const camera::DistanceFog>, ecs::Opt<const view::RenderLayers>>()
      .for_each([&](ecs::Entity e, const camera::Camera& c, const camera::Exposure* ev, const ClusterConfig* config,
                    const EnvironmentMapLight* env, const camera::DistanceFog* fog, const view::RenderLayers* layers) {
        // An inactive camera's render entity gets none of the components below from this run.
        if (!c.active) return;
        if (auto render = entities->find(e)) {
          world.insert(*render, ViewExposure{exposure(ev != nullptr ? ev->ev100 : camera::Exposure{}.ev100)});
          world.insert(*render, config != nullptr ? *config : ClusterConfig{});
          const view::RenderLayers view_layers = layers != nullptr ? *layers : view::RenderLayers{};
          // Chosen from all the frame's directional lights, so a view can take one that the
          // frame-wide list left out.
          const auto indices = view_directional_lights(directional_layers, view_layers);
          world.insert(*render, ViewLights{taken(directionals, indices, lights->ambient)});
          // Built anew and inserted even if nothing is set, so a view without a map, probe or fog
          // holds empty optionals.
          ViewEnvironment environment;
          if (env != nullptr) environment.environment = *env;
          if (probe && probe_layers.intersects(view_layers)) {
            environment.probe = probe->first;
            environment.world_from_probe = probe->second.first;
            environment.probe_from_world = math::inverse(probe->second.first);
            environment.probe_falloff = probe->second.second;
          }
          if (fog != nullptr) {
            // The order is fixed: four floats of fog colour, four of light colour, then exponent,
            // start, end and a zero that fills the twelfth place.
            environment.fog = std::array<float, 12>{fog->colour[0], fog->colour[1], fog->colour[2], fog->colour[3],
                                                    fog->directional_light_colour[0], fog->directional_light_colour[1],
                                                    fog->directional_light_colour[2], fog->directional_light_colour[3],
                                                    fog->directional_light_exponent, fog->start, fog->end, 0.0f};
          }
          world.insert(*render, std::move(environment));
        }
      });
  return {};
}

void cluster_views(ecs::World& world, const ExtractedClusterables& clusterables) {
  // Results are gathered first and inserted after the loop, so the world does not change while the
  // query walks it.
  std::vector<std::pair<ecs::Entity, Clusters>> made;
  const bool layered = std::ranges::any_of(clusterables.layers, [](const auto& l) { return l.has_value(); });
  world.query<const view::ExtractedView, const ClusterConfig>().for_each(
      [&](ecs::Entity e, const view::ExtractedView& v, const ClusterConfig& config) {
        if (!layered) {
          made.emplace_back(e, assign_clusters(config, v.projection, v.view_from_world, clusterables.reaches));
          return;
        }
        // The lights of other layers are left out, and the clusters' indices mapped back to the frame's.
        std::vector<std::uint32_t> kept;
        for (std::uint32_t i = 0; i < clusterables.reaches.size(); ++i) {
          // A light with no entry in `layers` is treated as having no layers of its own.
          if (i >= clusterables.layers.size() || lights_view(clusterables.layers[i], v.layers)) kept.push_back(i);
        }
        if (kept.size() == clusterables.reaches.size()) {
          made.emplace_back(e, assign_clusters(config, v.projection, v.view_from_world, clusterables.reaches));
          return;
        }
        std::vector<Reach> reaches;
        for (const std::uint32_t i : kept) reaches.push_back(clusterables.reaches[i]);
        Clusters clusters = assign_clusters(config, v.projection, v.view_from_world, reaches);
        // Clustering numbered only the kept lights. With lights 0, 3 and 4 kept, index 1 becomes
        // 3, and ascending lists stay ascending.
        for (std::uint32_t& index : clusters.indices) index = kept[index];
        made.emplace_back(e, std::move(clusters));
      });
  for (auto& [e, clusters] : made) world.insert(e, ViewClusters{std::move(clusters)});
}

}  // namespace

void install(App&, app::RenderApp& render) {
  // Both resources must exist before the first extraction, which reports a missing resource if it
  // cannot find them.
  render.world().insert_resource(ExtractedLights{});
  render.world().insert_resource(ExtractedClusterables{});
  // Extraction looks up each camera's render entity and skips cameras without one, hence the order
  // after the views.
  render.add_system(app::Stage::extract, "extract_lights", extract_lights).after("extract_views");
  render.add_system(app::Stage::prepare, "assign_clusters", with_resources(cluster_views));
}

}  // namespace quor_engine::render::light
