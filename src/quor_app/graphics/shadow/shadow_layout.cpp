/*
 * Gives the car its own shadow map in cascade 0 of the directional lights and patches the shader
 * library to sample it. Each frame `car_map` gathers the player car's entities into `CarCasters`,
 * fits a map around their boxes for each light and writes it over cascade 0; once light visibility
 * has been checked, `car_casters` cuts that cascade's lists down to the same set. `CarCasters` is
 * the state the two systems share, so `car_map` has to run first. Separately, a render system
 * waits for the shader library and has `patch` swap the engine's shadow lookup for one that takes
 * the darker of the car map and the world cascades. `install` sets up the resources and the order
 * of the systems.
 */
#include "quor_app/graphics/shadow/shadow_layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "quor_app/camera/graphics_camera.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/graphics/wheel_exposure.hpp"
#include "quor_app/scene/car_parts.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/ascii.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/material.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::shadow_layout {

namespace math = quor_engine::math;
namespace shadow = quor_engine::render::shadow;
using quor_engine::ecs::Entity;
using quor_engine::ecs::World;

// The whole text must equal one of the words, in either case: "High" gives high, while "high "
// with a trailing space gives the error.
std::expected<Quality, std::string> Quality::parse(std::string_view text) {
  using enum Level;
  static constexpr std::array<std::pair<std::string_view, Level>, 5> words = {{
      {"off", off}, {"low", low}, {"medium", medium}, {"high", high}, {"ultra", ultra},
  }};
  for (const auto& [word, level] : words) {
    if (quor_base::ascii::iequals(text, word)) return Quality{level};
  }
  return std::unexpected("`shadows` needs off, low, medium, high or ultra");
}

bool enabled() { return !graphics::engine_shadow_layout(); }

// Each corner is transformed by itself, so the corners of a turned box stay its true corners and
// aren't widened to an axis-aligned box.
std::array<math::Vec3, 8> box_corners(const math::Aabb& box, const math::Affine& transform) {
  const math::Vec3 lo = box.min();
  const math::Vec3 hi = box.max();
  std::array<math::Vec3, 8> out{};
  for (std::size_t k = 0; k < 8; ++k) {
    // The three low bits of k choose between lo and hi for x, y and z: k = 5 is binary 101 and
    // gives (hi.x, lo.y, hi.z).
    const math::Vec3 p{(k & 1u) != 0 ? hi.x : lo.x, (k & 2u) != 0 ? hi.y : lo.y, (k & 4u) != 0 ? hi.z : lo.z};
    out[k] = transform.transform_point(p);
  }
  return out;
}

// Cascade 0 for when there is no car to draw. The all-zero clip matrix sends each point to w = 0,
// and the replacement shader's `quor_cascade` returns 1.0, fully lit, for a position whose w is 0.
shadow::Cascade empty_car_map() {
  shadow::Cascade c;
  c.world_from_cascade = math::Affine{};
  c.clip_from_cascade = math::Mat4{};
  for (auto& column : c.clip_from_world.columns) column = math::Vec4{0.0f, 0.0f, 0.0f, 0.0f};
  c.texel_size = 0.0f;
  return c;
}

// Fits a square orthographic map around world-space points, looking along the light.
// `light_rotation` must hold unit, perpendicular axes, because its transpose is used as its
// inverse; `rotation_of` prepares it. `far_bound` isn't set here, so the caller has to supply it.
shadow::Cascade fit_car_map(std::span<const math::Vec3> points, const math::Affine& light_rotation, std::uint32_t map_size) {
  if (points.empty()) return empty_car_map();
  const auto& axes = light_rotation.columns;
  // The bounds start inside out, so the first point replaces both of them.
  math::Vec3 lo{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
  math::Vec3 hi = -lo;
  for (const math::Vec3& p : points) {
    // The inverse of a rotation is its transpose.
    const math::Vec3 l{math::dot(axes[0], p), math::dot(axes[1], p), math::dot(axes[2], p)};
    lo = {std::min(lo.x, l.x), std::min(lo.y, l.y), std::min(lo.z, l.z)};
    hi = {std::max(hi.x, l.x), std::max(hi.y, l.y), std::max(hi.z, l.z)};
  }
  // The larger side plus 1 m, rounded up to a whole metre: 4.3 by 2.1 m gives ceil(5.3) = 6 m. The
  // rounding keeps the extent, and with it the texel size, constant while the car's outline
  // changes a little as it turns.
  const float extent = std::ceil(std::max(hi.x - lo.x, hi.y - lo.y) + 1.0f);
  // The max avoids a division by zero for a map size of 0. With 6 m and 1024 texels, a texel is
  // about 5.9 mm.
  const float texel = extent / static_cast<float>(std::max(map_size, 1u));
  // Snaps the centre down to a whole number of texels, so the map moves in texel steps and shadow
  // edges don't crawl as the car drives. With a texel of 0.5 m, a centre of 1.3 becomes 1.0. The
  // shift is under one texel, which the padding in `extent` (at least half a metre a side) absorbs
  // while texels are smaller than that.
  const float cx = texel * std::floor(0.5f * (lo.x + hi.x) / texel);
  const float cy = texel * std::floor(0.5f * (lo.y + hi.y) / texel);
  // The light shines along its local -Z, so the largest z is the point nearest to the light; the
  // near plane sits half a metre in front of it.
  const float near = hi.z + 0.5f;
  // With z from -1 to 2, near is 2.5 and the depth range is 2.5 + 1 + 50 = 53.5 m. The extra 50 m
  // leaves room for surfaces behind the car.
  const float depth_scale = 1.0f / (near - lo.z + 50.0f);
  const float scale = 2.0f / extent;
  shadow::Cascade c;
  c.world_from_cascade.columns = axes;
  // The centre was found in the light's axes and has to be turned back into world space to serve
  // as the map's position.
  c.world_from_cascade.translation = light_rotation.transform_vector({cx, cy, near});
  // Orthographic, depth 1 at the near plane falling to 0 50 m past the far side of the box. The
  // renderer's clip space has y pointing down, as its own cascades have it.
  c.clip_from_cascade.columns = {math::Vec4{scale, 0.0f, 0.0f, 0.0f}, math::Vec4{0.0f, -scale, 0.0f, 0.0f},
                                 math::Vec4{0.0f, 0.0f, depth_scale, 0.0f}, math::Vec4{0.0f, 0.0f, 1.0f, 1.0f}};
  // Needs both matrices above complete, as it is their product: world to cascade, then cascade to
  // clip.
  c.clip_from_world = c.clip_from_cascade * math::Mat4::from_affine(math::inverse(c.world_from_cascade));
  c.texel_size = texel;
  return c;
}

namespace {

// Drops the translation and scale and keeps the directions of the axes. A scaled light would
// otherwise break the transpose-as-inverse step in `fit_car_map`. The axes must already be
// perpendicular, as they are only normalized.
math::Affine rotation_of(const math::Affine& a) {
  math::Affine r;
  for (std::size_t i = 0; i < 3; ++i) r.columns[i] = math::normalize(a.columns[i]);
  return r;
}

}  // namespace

// Rebuilds the set of car entities from nothing, then decides whether the car map is in use this
// frame. It is in use only with exactly one viewer camera, at least one boxed car entity, and the
// camera within `car_map_reach` of the middle of the car's box. Otherwise the set is emptied and
// the lights get an empty map. Does nothing without the `CarCasters` resource.
void car_map(World& world) {
  auto* casters = world.resource_mut<CarCasters>();
  if (casters == nullptr) return;
  // Starting empty lets despawned parts, and parts that lost their marker, drop out of the set.
  casters->entities.clear();
  // The player car's parts (the car spawn marks them; opponents' parts carry their own marker).
  world.query<const MovingPart>().without<OpponentPart>().for_each(
      [&](Entity e, const MovingPart&) { casters->entities.insert(e); });
  if (!casters->entities.empty()) {
    // Adds the hulls that stand for a part already in the set. This comes before the walk over
    // children, so children of those hulls are taken too.
    world.query<const wheel_exposure::Hull>().for_each([&](Entity e, const wheel_exposure::Hull& hull) {
      if (casters->entities.contains(hull.source)) casters->entities.insert(e);
    });
  }
  std::vector<Entity> pending(casters->entities.begin(), casters->entities.end());
  // Walks down the hierarchy with an explicit stack, so deep trees don't use the call stack.
  while (!pending.empty()) {
    const Entity e = pending.back();
    pending.pop_back();
    if (const auto* children = world.get<quor_engine::ecs::Children>(e)) {
      for (Entity child : children->entities) {
        // The set doubles as the visited list: an entity is pushed only when newly inserted, so
        // none is walked twice and the loop ends.
        if (casters->entities.insert(child).second) pending.push_back(child);
      }
    }
  }
  std::vector<math::Vec3> points;
  for (Entity e : casters->entities) {
    const auto* box = world.get<quor_engine::render::view::Aabb>(e);
    const auto* placed = world.get<quor_engine::transform::GlobalTransform>(e);
    // An entity without a box or transform adds no points to the fit, but it stays in the caster
    // set.
    if (box == nullptr || placed == nullptr) continue;
    const auto corners = box_corners(box->box, placed->affine);
    points.insert(points.end(), corners.begin(), corners.end());
  }
  std::vector<math::Vec3> eyes;
  world.query<const ViewerCamera, const quor_engine::transform::GlobalTransform>().for_each(
      [&](Entity, const ViewerCamera&, const quor_engine::transform::GlobalTransform& g) { eyes.push_back(g.translation()); });
  // With no viewer camera or several, there is no single distance to judge by. The check for
  // points also protects the `points.front()` below.
  bool active = eyes.size() == 1 && !points.empty();
  if (active) {
    math::Vec3 lo = points.front(), hi = points.front();
    for (const math::Vec3& p : points) {
      lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
      hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    // Measured from the camera to the centre of the world-space box around all the corners, not to
    // the nearest part.
    active = math::length(eyes.front() - (lo + hi) * 0.5f) <= car_map_reach;
  }
  // Must agree with the empty map chosen below: an empty set makes `car_casters` remove every
  // entity from cascade 0's lists.
  if (!active) casters->entities.clear();
  const auto* size = world.resource<quor_engine::camera::DirectionalLightShadowMapSize>();
  // Without the resource, the size falls back to the default of the same type.
  const std::uint32_t map_size = size != nullptr ? size->size : quor_engine::camera::DirectionalLightShadowMapSize{}.size;
  // The maps are worked out while the query reads and written only after it has finished, so no
  // cascade is changed during the iteration.
  std::vector<std::pair<Entity, shadow::Cascade>> maps;
  world.query<const quor_engine::render::light::DirectionalLight, const quor_engine::transform::GlobalTransform, const shadow::Cascades>()
      .for_each([&](Entity e, const quor_engine::render::light::DirectionalLight&, const quor_engine::transform::GlobalTransform& g,
                    const shadow::Cascades&) {
        maps.emplace_back(e, active ? fit_car_map(points, rotation_of(g.affine), map_size) : empty_car_map());
      });
  for (const auto& [light, map] : maps) {
    auto* cascades = world.get_mut<shadow::Cascades>(light);
    // All views of a light get the same map, since the fit depends on the car and the light and
    // not on the view.
    for (auto& [view, list] : cascades->by_view) {
      if (list.empty()) continue;
      // The fitted map has no far bound of its own, so the one already on the cascade is carried
      // over the assignment.
      const float far_bound = list.front().far_bound;
      list.front() = map;
      list.front().far_bound = far_bound;
    }
  }
}

// Only removes entities: a part that the visibility check left out of a list isn't added here. It
// relies on `car_map` having filled the set earlier in the frame.
void car_casters(World& world) {
  const auto* casters = world.resource<CarCasters>();
  if (casters == nullptr) return;
  std::vector<Entity> lights;
  world.query<const shadow::CascadesVisibleEntities>().for_each(
      [&](Entity e, const shadow::CascadesVisibleEntities&) { lights.push_back(e); });
  // Lights are collected first, so the lists are edited outside the query.
  for (Entity light : lights) {
    auto* visible = world.get_mut<shadow::CascadesVisibleEntities>(light);
    for (auto& [view, lists] : visible->by_view) {
      // A view with no cascades has no front list to filter.
      if (lists.empty()) continue;
      std::erase_if(lists.front(), [&](Entity e) { return !casters->entities.contains(e); });
    }
  }
}

// Turns the quality and four optional texts into the numbers that are written into the shader.
// Taking the texts as arguments keeps this overload free of the environment.
ShaderOptions shader_options(Quality quality, const std::optional<std::string>& filter, const std::optional<std::string>& bias,
                             const std::optional<std::string>& soft, const std::optional<std::string>& car_soft) {
  // The match is exact and case-sensitive, and an unset value is not a match.
  const auto engine = [](const std::optional<std::string>& v) { return v && *v == graphics::engine_shadow_layout_keyword; };
  // A scale the shader cannot take as a number (nan, inf) falls back like an unreadable one.
  const auto scale = [](const std::optional<std::string>& v) {
    if (!v) return 1.0f;
    const auto parsed = quor_base::parse::f32(*v);
    return parsed && std::isfinite(*parsed) ? *parsed : 1.0f;
  };
  ShaderOptions out;
  // The engine keyword wins over the quality. Otherwise medium gives 2, where a world cascade
  // takes a single comparison, and the other levels give 1, where it takes the rotated disc. The
  // car map uses the disc for both 1 and 2.
  out.filter = engine(filter) ? 0u : quality.level == Quality::Level::medium ? 2u : 1u;
  out.bias = engine(bias) ? 0u : 1u;
  out.soft = scale(soft);
  out.car_soft = scale(car_soft);
  return out;
}

// Reads the environment when called; `install` calls it at the moment the shader is patched.
ShaderOptions shader_options(Quality quality) {
  using quor_base::env::var;
  return shader_options(quality, var("QUOR_SHADOW_FILTER"), var("QUOR_SHADOW_BIAS"), var("QUOR_SHADOW_SOFT"),
                        var("QUOR_SHADOW_CAR_SOFT"));
}

namespace {

// The engine's directional lookup, by its exact signature and first line, and the declaration
// of the comparison sampler its 2x2 sample uses.
constexpr std::string_view lookup_opening =
    "float quor_directional_shadow(uint light, vec3 P, vec3 N) {\n"
    "  if (float(light) != view.shadow_params.x || view.shadow_params.y < 0.5) return 1.0;\n";
// The same two lines under another name. Placed after the replacement, they become the head of the
// engine's old function body, which stays in the library as a complete function. Everything but
// the name must match `lookup_opening`.
constexpr std::string_view renamed_opening =
    "float quor_engine_directional_shadow(uint light, vec3 P, vec3 N) {\n"
    "  if (float(light) != view.shadow_params.x || view.shadow_params.y < 0.5) return 1.0;\n";
constexpr std::string_view sampler_line = "layout(set = 0, binding = 12) uniform samplerShadow shadow_sampler;\n";

// The program's lookup: the car map (cascade 0) and the world cascades, each through a rotated
// disc of comparisons; the engine's cascade index, light-local position, own sample and 2x2
// comparison do the rest.
constexpr std::string_view replacement = R"(const uint QUOR_FILTER = QUOR_FILTER_VALUEu;
const float QUOR_SOFT = QUOR_SOFT_VALUE;
const float QUOR_CAR_SOFT = QUOR_CAR_SOFT_VALUE;
const uint QUOR_BIAS = QUOR_BIAS_VALUEu;
const vec3 QUOR_DEPTH_OFFSET = vec3(0.055, 0.4, 0.9);
const vec2 QUOR_WORLD_RADIUS = vec2(0.5, 2.0);
const float QUOR_CAR_RADIUS = 0.0075;
const vec2 QUOR_CAR_TAPS[7] = vec2[7](vec2(0.613704979, 0.441968977), vec2(-0.576174974, 0.495998979),
                                      vec2(-0.490496039, -0.850394011), vec2(0.196620971, -1.03545702),
                                      vec2(1.07985198, -0.198945999), vec2(-1.10642195, -0.407754004),
                                      vec2(-0.111259997, 1.26049805));
const vec2 QUOR_WORLD_TAPS[4] = vec2[4](vec2(-0.0504099987, 0.0756499991), vec2(-0.27166, -0.0241299998),
                                        vec2(0.356770009, -0.281650007), vec2(-0.50959003, -0.381150007));
const vec2 QUOR_ANGLE_STEP = vec2(1.11840698, -1.88495559);

float quor_kernel(bool car, vec2 uv, float depth, float layer, float angle, float radius) {
  float s = sin(angle);
  float c = cos(angle);
  float lit = 0.0;
  if (car) {
    vec2 scale = radius * vec2(s, c);
    lit = quor_shadow_compare(uv, layer, depth);
    for (int k = 0; k < 7; ++k) lit += quor_shadow_compare(uv + scale * QUOR_CAR_TAPS[k], layer, depth);
    return lit * 0.125;
  }
  vec2 scale = radius * vec2(s + c, c - s);
  for (int k = 0; k < 4; ++k) lit += quor_shadow_compare(uv + scale * QUOR_WORLD_TAPS[k], layer, depth);
  return lit * 0.25;
}

float quor_cascade(uint light, uint i, vec3 P, vec3 N, vec2 pixel) {
  if (QUOR_FILTER == 0u) return quor_cascade_sample(light, i, P, N);
  vec3 to_light = view.light_direction[light].xyz;
  vec3 normal_offset = view.shadow_params.w * view.cascade_bounds[i].y * N;
  vec3 depth_offset = view.shadow_params.z * to_light;
  if (QUOR_BIAS == 1u) {
    normal_offset = vec3(0.0);
    depth_offset = QUOR_DEPTH_OFFSET[min(i, 2u)] * to_light;
  }
  vec4 at = quor_cascade_position(i, P + normal_offset + depth_offset);
  if (at.w == 0.0) return 1.0;
  // Past the map's edge nothing was drawn: lit.
  if (any(lessThan(at.xy, vec2(0.0))) || any(greaterThan(at.xy, vec2(1.0)))) return 1.0;
  float layer = float(i);
  bool car = i == 0u;
  if (!car && QUOR_FILTER == 2u) return quor_shadow_compare(at.xy, layer, at.z);
  float width = view.shadow_extra.y;
  float radius = car ? QUOR_CAR_RADIUS * QUOR_CAR_SOFT
                     : QUOR_WORLD_RADIUS[min(i, 2u) - 1u] / max(view.cascade_bounds[i].y * width, 1e-6);
  radius *= QUOR_SOFT;
  float angle = dot(floor(pixel), QUOR_ANGLE_STEP);
  float sum = 0.0;
  for (int y = -1; y <= 1; ++y) {
    for (int x = -1; x <= 1; ++x) {
      float weight = float((2 - abs(x)) * (2 - abs(y)));
      sum += weight * quor_kernel(car, at.xy, at.z, layer, angle + dot(vec2(x, y), QUOR_ANGLE_STEP), radius);
    }
  }
  return sum / 16.0;
}

float quor_world_shadow(uint light, vec3 P, vec3 N, float depth, vec2 pixel) {
  uint count = min(uint(view.shadow_params.y), 4u);
  uint i = max(quor_cascade_index(depth), 1u);
  if (i >= count) return 1.0;
  float shadow = quor_cascade(light, i, P, N, pixel);
  float far = view.cascade_bounds[i].x;
  float overlap = view.shadow_extra.x;
  if (i + 1u < count) {
    float next_near = (1.0 - overlap) * far;
    if (depth >= next_near) {
      shadow = mix(shadow, quor_cascade(light, i + 1u, P, N, pixel), (depth - next_near) / (far - next_near));
    }
    return shadow;
  }
  float near = (1.0 - overlap) * view.cascade_bounds[i - 1u].x;
  float start = near + 0.3 * (far - near);
  float fade = clamp((depth * depth - start * start) / (far * far - start * start), 0.0, 1.0);
  return mix(shadow, 1.0, fade);
}

float quor_directional_shadow(uint light, vec3 P, vec3 N) {
  if (float(light) != view.shadow_params.x || view.shadow_params.y < 0.5) return 1.0;
  float car = quor_cascade(light, 0u, P, N, gl_FragCoord.xy);
  float world = quor_world_shadow(light, P, N, quor_view_depth(P), gl_FragCoord.xy);
  return min(car, world);
}

)";

// Counts matches that don't overlap. `what` must not be empty, as the search would then never move
// forward.
std::size_t occurrences(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// Continues after the inserted text, so a `with` that contains `what` isn't replaced again.
void replace_all(std::string& text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// Starts with the same words as the record of success, so one search of the log finds either
// outcome.
std::string refused(std::string_view reason) { return "shadow_layout patched=false reason=" + std::string(reason); }

}  // namespace

// Returns a patched copy or a one-line reason and changes nothing itself. The edit works by
// matching text, so it goes ahead only when there is one library and the expected lines occur in
// it exactly once; a library with other text is refused rather than half edited.
std::expected<Patched, std::string> patch(std::span<const Candidate> candidates, const ShaderOptions& options) {
  if (candidates.size() > 1) return std::unexpected(refused("ambiguous-shader-library"));
  if (candidates.empty() || !candidates.front().text) return std::unexpected(refused("not-wgsl"));
  const std::string_view source = *candidates.front().text;
  const std::string engine = "quor_engine " + std::string(quor_engine::render::material::shader_library_version);
  // With no match there is nothing to replace, and with two the edit could land in the wrong one.
  if (occurrences(source, lookup_opening) != 1) {
    return std::unexpected(refused(engine + " quor_directional_shadow absent or ambiguous"));
  }
  if (occurrences(source, sampler_line) != 1) {
    return std::unexpected(refused(engine + " shadow_sampler declaration absent or ambiguous"));
  }
  std::string filled(replacement);
  // The placeholders stand before a literal `u` in the shader text, so a filter of 2 becomes `2u`,
  // an unsigned constant.
  replace_all(filled, "QUOR_FILTER_VALUE", std::to_string(options.filter));
  replace_all(filled, "QUOR_BIAS_VALUE", std::to_string(options.bias));
  replace_all(filled, "QUOR_CAR_SOFT_VALUE", quor_base::text::debug(options.car_soft));
  replace_all(filled, "QUOR_SOFT_VALUE", quor_base::text::debug(options.soft));
  // Ends the inserted text with the renamed head, so the engine's body that follows still has a
  // signature. The replacement has taken the old name, so existing callers reach it without being
  // edited.
  filled += renamed_opening;
  // GLSL has no import list to extend: the comparison the replacement calls is defined right
  // after the sampler it reads, which the check above found once.
  Patched out;
  out.text = std::string(source);
  // The `find` can't fail: the text is a copy of the source in which the opening was counted once.
  out.text.replace(out.text.find(lookup_opening), lookup_opening.size(), filled);
  out.record = "shadow_layout patched=true quor_engine=" + std::string(quor_engine::render::material::shader_library_version) +
               " maps=3 car_map=cascade0 filter=" + std::to_string(options.filter) + " soft=" + quor_base::text::plain(options.soft) +
               " car_soft=" + quor_base::text::plain(options.car_soft) + " bias=" + std::to_string(options.bias);
  return out;
}

// Adds the two resources and the world systems, then the shader patch if there is a render app.
// `car_map` returns early without `CarCasters`, so the resource is inserted here.
void install(quor_engine::App& app, Quality quality) {
  World& world = app.world();
  world.insert_resource(CarCasters{});
  world.insert_resource(LayoutQuality{quality});
  // After transform propagation, so the car's and the light's world transforms are current; after
  // the cascade update, which would otherwise overwrite the car map; and before the frusta are
  // updated, so that they are built from it.
  app.add_system(quor_engine::Stage::post_update, "quor_app::shadow_layout::car_map", car_map)
      .after(quor_engine::labels::transform_propagation)
      .after(shadow::labels::update_cascades)
      .before(shadow::labels::update_cascade_frusta);
  // The lists must be filled before they can be cut down; run earlier, the visibility check would
  // undo the filtering.
  app.add_system(quor_engine::Stage::post_update, "quor_app::shadow_layout::car_casters", car_casters)
      .after(shadow::labels::check_light_visibility);
  quor_engine::render::app::RenderApp* render = quor_engine::render::app::render_app(app);
  // Without a render app there is no shader library to patch, but the world systems above still
  // run.
  if (render == nullptr) return;
  // Once, when the library is there: the render world's store holds one text per name.
  auto done = std::make_shared<bool>(false);
  // The flag is held through a shared pointer, so copies of this lambda share one value and the
  // patch is still made once.
  render->add_system(quor_engine::render::app::Stage::extract, "quor_app::shadow_layout::patch_shader",
                     [done, quality](World& w) {
                       if (*done) return;
                       auto* shaders = w.resource_mut<quor_engine::render::shader::Shaders>();
                       const std::string* library = shaders != nullptr ? shaders->library(shadow_library) : nullptr;
                       // The library may not be loaded yet. Returning before the flag is set makes
                       // the system try again on the next extract.
                       if (library == nullptr) return;
                       *done = true;
                       // Only a view of the stored text. `patch` builds its result in a new
                       // string, so the stored text can be replaced afterwards.
                       const Candidate found{std::string_view(*library)};
                       auto patched = patch(std::span(&found, 1), shader_options(quality));
                       // The flag is already set here, so a refusal is logged once and not on each
                       // frame, and the engine's own lookup stays in place.
                       if (!patched) {
                         quor_base::trace::error_line(patched.error());
                         return;
                       }
                       // Stored under the same name, so the patched text takes the place of the
                       // old one. Only `text` is moved from, which leaves `record` intact for the
                       // log line.
                       shaders->add_library(std::string(shadow_library), std::move(patched->text));
                       quor_base::trace::line(patched->record);
                     });
}

}  // namespace quor_app::shadow_layout
