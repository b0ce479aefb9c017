/*
 * Smears the view of the player's wheels in three steps: registration, a one-time build and a
 * per-frame refresh. install registers the fragment stage with its material kind and schedules the
 * other two steps. attach measures the player's sidewall meshes and spawns a hull for each that
 * fits, with a Hull component that remembers what it follows. update reads that component to
 * recompute the hull's placement and swept angle, and hands both to the shader as uniform bytes in
 * the hull's material. The binding numbers must agree between the shader text, extension() and the
 * uniform maps filled here.
 */
#include "quor_app/graphics/wheel_exposure.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numbers>

#include "quor_app/assembly.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/effects/sidewall_filter.hpp"
#include "quor_app/graphics/graphics.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/hierarchy.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_app::wheel_exposure {

namespace material = quor_engine::render::material;
namespace mesh = quor_engine::render::mesh;
namespace math = quor_engine::math;
namespace view = quor_engine::render::view;
using quor_engine::assets::Assets;
using quor_engine::assets::Handle;
using quor_engine::ecs::Entity;
using quor_engine::transform::GlobalTransform;
using quor_engine::transform::Transform;
using material::MeshMaterial3d;
using material::StandardMaterial;

namespace {

// The blur, run on the hull's fragments over the copy of the scene behind it: 64 samples of the
// scene along the arc the fragment's point sweeps about the axle, weighted evenly or by a
// wrapped Gaussian, skipping samples that something in front of the hull covers.
constexpr const char blur_text[] = R"(#version 450
#include "quor_view.glsl"

layout(location = 0) in vec3 world_position;
layout(location = 1) in vec3 world_normal;
layout(location = 2) in vec2 uv;
layout(location = 3) in vec4 world_tangent;
layout(location = 4) in vec4 vertex_colour;
layout(location = 5) flat in float packed_fade;
#ifdef VERTEX_UVS_B
layout(location = 6) in vec2 uv_b;
#endif

layout(set = 1, binding = 100) uniform WheelWorld { mat4 wheel_world; };
layout(set = 1, binding = 101) uniform WheelInverse { mat4 wheel_inverse; };
layout(set = 1, binding = 102) uniform WheelControls {
  vec4 controls;  // swept angle (radians), 1 for Gaussian weights, 0, 0
};
layout(set = 2, binding = 0) uniform texture2D transmission;
layout(set = 2, binding = 1) uniform sampler transmission_sampler;
layout(set = 2, binding = 2) uniform texture2D transmission_depth;
layout(set = 2, binding = 3) uniform sampler transmission_depth_sampler;

layout(location = 0) out vec4 out_colour;

const float TWO_PI = 6.2831855;

// See the standard fragment stage: keeps the interface equal to the vertex stage's outputs.
bool quor_never() { return view.counts.y == 0xffffffffu; }
vec3 quor_all_inputs() {
  vec3 sum = world_position + world_normal + world_tangent.xyz + vertex_colour.rgb + vec3(uv, packed_fade);
#ifdef VERTEX_UVS_B
  sum += vec3(uv_b, 0.0);
#endif
  return sum;
}

float quor_wrapped_gaussian(float a, float sigma) {
  if (sigma <= 1.0) {
    float t0 = a / sigma;
    float t1 = (a + TWO_PI) / sigma;
    float t2 = (a - TWO_PI) / sigma;
    return exp(-0.5 * t0 * t0) + exp(-0.5 * t1 * t1) + exp(-0.5 * t2 * t2);
  }
  float sum = 1.0;
  for (int k = 1; k <= 8; ++k) {
    float fk = float(k);
    sum += 2.0 * exp(-0.5 * fk * fk * sigma * sigma) * cos(fk * a);
  }
  return max(sum, 0.0);
}

void main() {
  if (quor_never()) {
    out_colour = vec4(quor_all_inputs(), 1.0);
    return;
  }
  float swept = controls.x;
  if (swept < 0.01) discard;
  vec3 axis = normalize((wheel_world * vec4(0.0, 1.0, 0.0, 0.0)).xyz);
  float facing = abs(dot(axis, normalize(view.position.xyz - world_position)));
  if (facing < 0.2) discard;

  vec4 local = wheel_inverse * vec4(world_position, 1.0);
  mat4 clip_from_wheel = view.clip_from_world * wheel_world;
  float span = min(swept, TWO_PI);
  bool gaussian = controls.y > 0.5;
  float sigma = swept / 6.0;
  ivec2 size = textureSize(sampler2D(transmission, transmission_sampler), 0);
  vec3 sum = vec3(0.0);
  float weights = 0.0;
  for (int i = 0; i < 64; ++i) {
    float a = ((float(i) + 0.5) / 64.0 - 0.5) * span;
    float c = cos(a);
    float s = sin(a);
    vec4 turned = vec4(c * local.x - s * local.z, local.y, s * local.x + c * local.z, 1.0);
    vec4 clip = clip_from_wheel * turned;
    if (clip.w <= 0.0) continue;
    vec3 ndc = clip.xyz / clip.w;
    vec2 pixel = view.viewport.xy + (ndc.xy * 0.5 + 0.5) * view.viewport.zw;
    if (pixel.x < 0.0 || pixel.y < 0.0 || pixel.x >= float(size.x) || pixel.y >= float(size.y)) continue;
    float stored = texelFetch(sampler2D(transmission_depth, transmission_depth_sampler), ivec2(pixel), 0).r;
    if (stored > ndc.z + 0.00001) continue;
    float w = gaussian ? quor_wrapped_gaussian(a, sigma) : 1.0;
    sum += w * texture(sampler2D(transmission, transmission_sampler), pixel / vec2(size)).rgb;
    weights += w;
  }
  if (!(weights > 0.0)) discard;
  vec3 unblurred = texelFetch(sampler2D(transmission, transmission_sampler), ivec2(gl_FragCoord.xy), 0).rgb;
  float amount = smoothstep(0.01, 0.15, swept) * smoothstep(0.2, 0.4, facing);
  out_colour = vec4(mix(unblurred, sum / weights, amount), 1.0);
}
)";

// Drops the bottom row of the matrix, so nothing is lost only while that row is 0, 0, 0, 1, as it
// is in what hull_matrix and Mat4::from_affine give.
math::Affine affine_of(const math::Mat4& m) {
  math::Affine a;
  for (int c = 0; c < 3; ++c) a.columns[c] = {m.columns[c].x, m.columns[c].y, m.columns[c].z};
  a.translation = {m.columns[3].x, m.columns[3].y, m.columns[3].z};
  return a;
}

// The affine as scale, rotation and translation: each axis's length and the turn of the
// normalised axes.
Transform transform_of(const math::Affine& a) {
  Transform t;
  t.translation = a.translation;
  t.scale = {math::length(a.columns[0]), math::length(a.columns[1]), math::length(a.columns[2])};
  // Lengths are never negative, so this turns away a zero or NaN axis, which could not be
  // normalised; the rotation then keeps its default value.
  if (t.scale.x > 0.0f && t.scale.y > 0.0f && t.scale.z > 0.0f) {
    t.rotation = math::Quat::from_basis(a.columns[0] * (1.0f / t.scale.x), a.columns[1] * (1.0f / t.scale.y),
                                        a.columns[2] * (1.0f / t.scale.z));
  }
  return t;
}

// The swept angle of the player's wheel for this frame.
wheel_presentation::Sweep sweep_of(const Driving& d, const graphics::Settings& g, std::uint64_t wheel, float frame) {
  // An empty sweep is angle 0, below the 0.01 at which the shader starts to draw, so a paused or
  // stopped race shows the wheels without blur. The wheel test also keeps the index given to
  // angular_speed within 0 to 3.
  if (wheel >= 4 || d.paused || d.stop_message) return {};
  const float speed = wheel_presentation::angular_speed(d.car(), static_cast<std::size_t>(wheel));
  // The optional arc limit travels as a flag and a value: without a limit the flag is false and
  // the 0 beside it is a filler, not a limit of zero.
  return wheel_presentation::limited_exposure(g.wheel_exposure == graphics::WheelExposure::adaptive,
                                              g.wheel_max_arc.has_value(), speed, g.wheel_geometry_shutter, frame,
                                              g.wheel_filter_floor, g.wheel_max_arc.value_or(0.0f));
}

// Where a part is now: a part of its own is placed by its transform (which the frame's
// presentation has just set), a child by its last propagated placement.
std::optional<math::Affine> placement_of(const quor_engine::ecs::World& world, Entity e) {
  // The order of the tests matters. For a part without a parent the local transform is already the
  // world placement and is current, while its GlobalTransform may still be the one from the last
  // propagation. For a child the local transform is relative to the parent, so it serves only when
  // there is no global one.
  const auto* local = world.get<Transform>(e);
  if (local != nullptr && !world.has<quor_engine::ecs::Parent>(e)) return local->affine();
  if (const auto* global = world.get<GlobalTransform>(e)) return global->affine;
  if (local != nullptr) return local->affine();
  return std::nullopt;
}

}  // namespace

std::optional<Measure> measure(std::span<const math::Vec3> positions) {
  // front() on an empty span is undefined, so this has to come before the bounds are seeded from
  // the first vertex.
  if (positions.empty()) return std::nullopt;
  math::Vec3 low = positions.front();
  math::Vec3 high = positions.front();
  for (const math::Vec3& p : positions) {
    low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
    high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
  }
  Measure m;
  // The middle of the bounds, not the mean of the vertices, so a mesh with more vertices on one
  // side does not pull the centre off the axle.
  m.centre = (low + high) * 0.5f;
  float reach = 0.0f;
  for (const math::Vec3& p : positions) {
    // Distance in the y-z plane alone, since x runs along the axle. This needs a second pass
    // because the centre is known only after the first.
    reach = std::max(reach, std::sqrt((p.y - m.centre.y) * (p.y - m.centre.y) + (p.z - m.centre.z) * (p.z - m.centre.z)));
  }
  // The margins put the hull just outside the tyre, so its surface does not coincide with the
  // sidewall's and compete with it in the depth test. A ring of radius 0.3 and width 0.2 gives
  // 0.3005 and 0.201, which is half a millimetre at the rim and at each end.
  m.radius = reach + 0.0005f;
  m.height = high.x - low.x + 0.001f;
  // NaN bounds fail these tests too.
  if (!(m.radius >= 0.1f && m.radius < 0.6f) || !(m.height >= 0.05f && m.height < 0.5f)) return std::nullopt;
  return m;
}

// Takes the cylinder's y axis onto the sidewall's axle: local (0, 1, 0) becomes (-1, 0, 0) but for
// rounding, and local x becomes y. The centre goes into the last column untouched by the turn, so
// vertices are turned first and moved afterwards.
math::Mat4 hull_matrix(math::Vec3 centre) noexcept {
  const float quarter = std::numbers::pi_v<float> / 2.0f;
  const float c = std::cos(quarter);
  const float s = std::sin(quarter);
  math::Mat4 m;
  m.columns[0] = {c, s, 0.0f, 0.0f};
  m.columns[1] = {-s, c, 0.0f, 0.0f};
  m.columns[2] = {0.0f, 0.0f, 1.0f, 0.0f};
  m.columns[3] = {centre.x, centre.y, centre.z, 1.0f};
  return m;
}

// Builds 516 vertices, 258 for the side and 129 for each cap, well within 16-bit indices; a much
// larger `segments` would overflow the casts below. The caps do not share the side's rim vertices
// because their normals point along y instead of outwards.
mesh::Mesh cylinder(float radius, float half_height) {
  std::vector<math::Vec3> positions;
  std::vector<math::Vec3> normals;
  std::vector<std::array<float, 2>> uvs;
  std::vector<std::uint16_t> indices;
  const auto turn = [](std::uint32_t i) {
    const float a = 2.0f * std::numbers::pi_v<float> * static_cast<float>(i) / static_cast<float>(segments);
    return std::pair{std::cos(a), std::sin(a)};
  };
  // The side: a ring at each end, its seam repeated for the texture coordinates.
  for (std::uint32_t i = 0; i <= segments; ++i) {
    // The modulo gives the last pair exactly the cosine and sine of the first. Computing the angle
    // for a full turn would differ by rounding and leave a hairline crack at the seam; only u
    // differs there, 0 against 1.
    const auto [c, s] = turn(i % segments);
    const float u = static_cast<float>(i) / static_cast<float>(segments);
    // Lower vertex first, then upper: the side's indices rely on even numbers being the lower ring
    // and odd ones the upper.
    for (const float y : {-half_height, half_height}) {
      positions.push_back({radius * c, y, radius * s});
      normals.push_back({c, 0.0f, s});
      uvs.push_back({u, y < 0.0f ? 1.0f : 0.0f});
    }
  }
  for (std::uint32_t i = 0; i < segments; ++i) {
    // Each quad uses its own pair and the next, so the last one, i = 127, starts at 254 and ends
    // on the repeated seam pair 256 and 257 without wrapping.
    const auto b = static_cast<std::uint16_t>(2 * i);
    // Counter-clockwise seen from outside.
    indices.insert(indices.end(), {b, static_cast<std::uint16_t>(b + 1), static_cast<std::uint16_t>(b + 2),
                                   static_cast<std::uint16_t>(b + 1), static_cast<std::uint16_t>(b + 3),
                                   static_cast<std::uint16_t>(b + 2)});
  }
  // The caps: a centre and a ring each.
  for (const float y : {-half_height, half_height}) {
    // Taken before the centre vertex is pushed, so it is that vertex's own index: 258 for the
    // lower cap and 387 for the upper. The ring follows from centre + 1.
    const auto centre = static_cast<std::uint16_t>(positions.size());
    const float ny = y < 0.0f ? -1.0f : 1.0f;
    positions.push_back({0.0f, y, 0.0f});
    normals.push_back({0.0f, ny, 0.0f});
    uvs.push_back({0.5f, 0.5f});
    for (std::uint32_t i = 0; i < segments; ++i) {
      const auto [c, s] = turn(i);
      positions.push_back({radius * c, y, radius * s});
      normals.push_back({0.0f, ny, 0.0f});
      uvs.push_back({0.5f + 0.5f * c, 0.5f + 0.5f * s});
    }
    for (std::uint32_t i = 0; i < segments; ++i) {
      const auto a = static_cast<std::uint16_t>(centre + 1 + i);
      // Unlike the side, a cap has no repeated seam vertex, so the last triangle wraps back to the
      // first ring vertex.
      const auto b = static_cast<std::uint16_t>(centre + 1 + (i + 1) % segments);
      // Angles grow from x towards z, which runs clockwise when seen from above (+y). The upper
      // cap therefore swaps a and b to face outwards, and the lower one keeps them in order.
      if (ny > 0.0f) {
        indices.insert(indices.end(), {centre, b, a});
      } else {
        indices.insert(indices.end(), {centre, a, b});
      }
    }
  }
  mesh::Mesh m;
  m.set_f32x3(mesh::attribute::position, positions);
  m.set_f32x3(mesh::attribute::normal, normals);
  m.set_f32x2(mesh::attribute::uv0, uvs);
  m.indices = std::move(indices);
  return m;
}

std::string attached_line(std::size_t hulls) {
  return "wheel_exposure hulls=" + std::to_string(hulls) +
         " scope=player-main-view approximation=opaque-scene-radial depth_write=false";
}

std::string fragment_text() { return blur_text; }

// Ties the kind to its shader by the same id that install registers, and names the uniform
// bindings that a material of this kind fills.
material::Extension extension() {
  material::Extension e;
  e.name = std::string(kind_name);
  e.uniform_bindings = {binding::wheel_world, binding::wheel_inverse, binding::controls};
  e.fragment = fragment_shader;
  return e;
}

// 64 bytes, column after column, which is how the shader's mat4 is laid out; the translation is at
// floats 12 to 14. The copy relies on the columns being sixteen floats with no padding.
std::vector<std::uint8_t> matrix_bytes(const math::Mat4& m) {
  std::vector<std::uint8_t> out(sizeof(float) * 16);
  std::memcpy(out.data(), m.columns.data(), out.size());
  return out;
}

std::vector<std::uint8_t> controls_bytes(const wheel_presentation::Sweep& sweep) {
  // The layout of the shader's controls vec4. The Gaussian flag travels as 1 or 0 and is compared
  // there with 0.5.
  const float values[4] = {sweep.angle, sweep.gaussian ? 1.0f : 0.0f, 0.0f, 0.0f};
  std::vector<std::uint8_t> out(sizeof values);
  std::memcpy(out.data(), values, sizeof values);
  return out;
}

StandardMaterial hull_material(const math::Mat4& wheel_world) {
  StandardMaterial m;
  // Full transmission places the hull in the transmissive phase, where the shader can read the
  // copy of the scene behind it.
  m.specular_transmission = 1.0f;
  material::ExtensionData data;
  data.kind = std::string(kind_name);
  data.uniforms[binding::wheel_world] = matrix_bytes(wheel_world);
  // The shader takes each fragment into the wheel's frame with this inverse, turns it about y
  // there and returns with the forward matrix, so the two must always be made from the same
  // placement.
  data.uniforms[binding::wheel_inverse] = matrix_bytes(math::Mat4::from_affine(math::inverse(affine_of(wheel_world))));
  data.uniforms[binding::controls] = controls_bytes({});
  m.extension = std::move(data);
  return m;
}

Result<> install(quor_engine::App& app) {
  // A failed registration returns here, before either system is added, so no hull is built for a
  // kind that is not registered.
  QUOR_TRY(graphics::register_fragment_kind(app, fragment_shader, shader_label, fragment_text(), extension()));
  app.add_system(quor_engine::Stage::post_startup, "quor_app::wheel_exposure::attach", attach);
  // Running after the presentation step means the sidewalls' transforms are this frame's; earlier,
  // the hulls would trail the wheels by a frame.
  app.add_system_fn(quor_engine::Stage::update, "quor_app::wheel_exposure::update", update())
      .after(assembly::drive_present_label);
  return {};
}

namespace {

quor_engine::SystemResult attach_to(quor_engine::ecs::World& world, Assets<mesh::Mesh>& meshes,
                                    Assets<StandardMaterial>& materials) {
  // Entities are gathered first and changed afterwards, so no component is inserted while the
  // query is still walking the world.
  std::vector<Entity> cameras;
  world.query<const ViewerCamera>().for_each([&](Entity e, const ViewerCamera&) { cameras.push_back(e); });
  for (const Entity camera : cameras) {
    const auto* layers = world.get<view::RenderLayers>(camera);
    // Adds to what the camera already draws: a camera without layers counts as mask 1 and ends
    // with 1 | 2 = 3, and one with mask 4 ends with 7.
    const std::uint64_t mask = (layers != nullptr ? layers->mask : 1u) | 1u | (1u << hull_layer);
    world.insert(camera, view::RenderLayers{mask});
  }

  // What the query learns about one sidewall, kept until the hulls can be spawned after it.
  struct Found {
    Entity sidewall;
    std::uint64_t wheel = 0;
    Measure measure;
    math::Affine world;
  };
  std::vector<Found> found;
  world.query<const sidewall_filter::Sidewall, const mesh::Mesh3d, const Transform>().for_each(
      [&](Entity e, const sidewall_filter::Sidewall& side, const mesh::Mesh3d& m, const Transform& t) {
        // Car 0 is the player's. The wheel limit matches the one in sweep_of, so a hull is not
        // made for a wheel that could never sweep.
        if (side.car != 0 || side.wheel >= 4) return;
        const mesh::Mesh* source = meshes.get(m.mesh);
        if (source == nullptr) return;
        const mesh::Attribute* positions = source->get(mesh::attribute::position);
        // The format is checked before positions() reads the data as three floats a vertex.
        if (positions == nullptr || positions->format != quor_engine::gpu::VertexFormat::f32x3) return;
        const auto measured = measure(source->positions());
        if (!measured) return;
        const math::Affine placed = placement_of(world, e).value_or(t.affine());
        // Read from right to left: the hull's own vertices go into the sidewall's frame first,
        // then into the world with the sidewall. update multiplies in the same order.
        found.push_back({e, side.wheel, *measured, placed * affine_of(hull_matrix(measured->centre))});
      });
  for (const Found& f : found) {
    const math::Mat4 wheel_world = math::Mat4::from_affine(f.world);
    // One material for each hull, since the matrices and the swept angle live in it and differ
    // from wheel to wheel.
    const auto material = materials.add(hull_material(wheel_world));
    const auto shape = meshes.add(cylinder(f.measure.radius, f.measure.height / 2.0f));
    // The hull is spawned without a parent, so its Transform is a world placement that update has
    // to refresh as the sidewall moves.
    const Entity hull = world.spawn_with(mesh::Mesh3d{shape}, MeshMaterial3d{material}, transform_of(f.world));
    world.insert(hull, Hull{f.sidewall, hull_matrix(f.measure.centre), f.wheel});
    // Bit 1 alone, mask 2, shares nothing with a camera that draws layer 0 only.
    world.insert(hull, view::RenderLayers{1u << hull_layer});
    world.insert(hull, quor_engine::render::shadow::NotShadowCaster{});
  }
  quor_base::trace::line(attached_line(found.size()));
  return {};
}

}  // namespace

// with_resources passes the two Assets stores that attach_to asks for in its parameters.
quor_engine::SystemResult attach(quor_engine::ecs::World& world) {
  return quor_engine::with_resources(attach_to)(world);
}

quor_engine::SystemFn update() {
  return [](quor_engine::ecs::World& world) -> quor_engine::SystemResult {
    const auto* d = world.resource<Driving>();
    const auto* settings = world.resource<graphics::Settings>();
    auto* materials = world.resource_mut<Assets<StandardMaterial>>();
    // Without the race, the settings or the materials there is nothing to follow, which counts as
    // success and leaves the hulls as they are.
    if (d == nullptr || settings == nullptr || materials == nullptr) return {};
    float frame = 0.0f;
    if (const auto* real = world.resource<quor_engine::time::RealTime>()) {
      frame = static_cast<float>(quor_engine::time::seconds(real->delta));
    }
    // Copies of the components, not references, since the inserts in the loop below may move
    // component storage.
    struct Move {
      Entity hull;
      Hull data;
      Handle<StandardMaterial> material;
    };
    std::vector<Move> moves;
    world.query<const Hull, const MeshMaterial3d>().for_each(
        [&](Entity e, const Hull& h, const MeshMaterial3d& m) { moves.push_back({e, h, m.material}); });
    for (const Move& m : moves) {
      const auto placed_source = placement_of(world, m.data.source);
      // A sidewall without any placement leaves its hull's transform, visibility and material as
      // they were last set.
      if (!placed_source) continue;
      const math::Affine placed = *placed_source * affine_of(m.data.placement);
      const Transform moved = transform_of(placed);
      if (const auto* now = world.get<Transform>(m.hull); now == nullptr || !(*now == moved)) world.insert(m.hull, moved);
      const auto* shown = world.get<view::InheritedVisibility>(m.data.source);
      // The condition groups as (no component, or visible): a sidewall without InheritedVisibility
      // counts as shown.
      const auto visibility = shown == nullptr || shown->visible ? view::Visibility::inherited : view::Visibility::hidden;
      if (const auto* now = world.get<view::Visibility>(m.hull); now == nullptr || *now != visibility) {
        world.insert(m.hull, visibility);
      }
      // Read through the const access for the comparison; get_mut is kept for the case where
      // something differs.
      const StandardMaterial* current = materials->get(m.material);
      if (current == nullptr || !current->extension) continue;
      // Holds the same three keys as hull_material, so the maps can be compared whole, byte for
      // byte. With the wheel still and the sweep unchanged they are equal and nothing is written.
      std::map<std::uint32_t, std::vector<std::uint8_t>> wanted{
          {binding::wheel_world, matrix_bytes(math::Mat4::from_affine(placed))},
          {binding::wheel_inverse, matrix_bytes(math::Mat4::from_affine(math::inverse(placed)))},
          {binding::controls, controls_bytes(sweep_of(*d, *settings, m.data.wheel, frame))}};
      // A material written is prepared again: only a change is written.
      if (current->extension->uniforms == wanted) continue;
      materials->get_mut(m.material)->extension->uniforms = std::move(wanted);
    }
    return {};
  };
}

}  // namespace quor_app::wheel_exposure
