/*
 * Simulates tyre smoke from the cars' wheels and turns its sprites into camera-facing quads in
 * streamed meshes. `install` loads the effect library and textures and registers three systems,
 * which share the `TyreSmoke` resource. `setup` runs at startup and makes one mesh entity per
 * usable texture. `tick` follows the driving tick and advances or clears the simulation, as `step`
 * decides. `draw` runs after transform propagation and hands the live sprites to `show`, which
 * sorts them, builds the quads and rewrites the meshes.
 */
#include "quor_app/effects/tyre_smoke.hpp"

#include <algorithm>
#include <cmath>

#include "quor_app/assembly.hpp"
#include "quor_app/effects/smoke_light.hpp"
#include "quor_app/graphics/textures/texture_upload.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/replay/frame.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/name.hpp"
#include "quor_engine/render/app.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/lighting/shadow.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_tools/tyre_smoke/car_input.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app::tyre_smoke {
namespace {

namespace ts = quor_tools::tyre_smoke;

// Seconds of simulation per tick, passed on as a constant whatever the real time between ticks, so
// the same ticks give the simulation the same steps.
constexpr float tick_step = 0.016f;
// At 0.016 s a tick this is one trace record per 0.4 s of simulated driving.
constexpr std::uint64_t tick_trace_every = 25;
constexpr std::uint64_t sample_every = 300;  // frames between sample records
constexpr std::size_t max_lighting_bytes = 1u << 20;

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 mul(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
// A zero vector comes back unchanged instead of being divided by zero.
Vec3 normalised(const Vec3& v) {
  const float n = std::sqrt(dot(v, v));
  return n > 0.0f ? mul(v, 1.0f / n) : v;
}

float rounded(float v) { return std::round(v * 100.0f) / 100.0f; }

}  // namespace

// Compares the driving clock with the last one seen. After epoch 1, tick 10: tick 10 again does
// nothing, tick 11 advances, and tick 15, tick 3 or epoch 2 clears first and then advances unless
// held.
Step step(LastSeen& last, std::uint64_t epoch, std::uint64_t tick, bool held) {
  Step s;
  // Must come before `last` is written and before the gap test, since a repeated tick is not
  // `last.tick + 1` and would otherwise clear the smoke.
  if (last.valid && last.epoch == epoch && last.tick == tick) return s;
  s.clear = !last.valid || last.epoch != epoch || tick != last.tick + 1;
  last = LastSeen{true, epoch, tick};
  // `last` has been updated by now even when held, so a tick seen while held does not count as a
  // gap later.
  s.advance = tick != 0 && !held;
  return s;
}

Rect atlas_frame(std::uint32_t frame, std::uint32_t columns, std::uint32_t rows) {
  // A zero count becomes 1, which avoids a division by zero and keeps `columns * rows - 1` from
  // wrapping round.
  columns = std::max(columns, 1u);
  rows = std::max(rows, 1u);
  frame = std::min(frame, columns * rows - 1);
  const float w = 1.0f / static_cast<float>(columns);
  const float h = 1.0f / static_cast<float>(rows);
  const float u = static_cast<float>(frame % columns) * w;
  const float v = static_cast<float>(frame / columns) * h;
  return {u, v, u + w, v + h};
}

// Builds the four corners round the sprite's position in world space. `right` and `up` must be
// unit length, or they would scale the sprite; a flat sprite ignores them and lies in the X-Z
// plane.
Quad sprite_quad(const ts::Sprite& sprite, const Vec3& right, const Vec3& up, const Rect& frame) {
  Quad q;
  // Only the three colour channels are converted to linear; alpha is a coverage value and is
  // copied as it is.
  for (std::size_t i = 0; i < 3; ++i) q.colour[i] = quor_engine::ui::node::srgb_to_linear(sprite.colour[i]);
  q.colour[3] = sprite.colour[3];
  const Vec3 r = sprite.flat ? Vec3{1.0f, 0.0f, 0.0f} : right;
  const Vec3 u = sprite.flat ? Vec3{0.0f, 0.0f, 1.0f} : up;
  const float c = std::cos(sprite.rotation);
  const float s = std::sin(sprite.rotation);
  // Turns both axes by the sprite's rotation within their plane: at 0 they are `r` and `u`, at a
  // quarter turn `a` is `u` and `b` is minus `r`.
  const Vec3 a = add(mul(r, c), mul(u, s));
  const Vec3 b = sub(mul(u, c), mul(r, s));
  const Vec3 wa = mul(a, sprite.half_width);
  const Vec3 hb = mul(b, sprite.half_height);
  // Corners go bottom left, bottom right, top right, top left. The UVs below and `quad_corners`
  // rely on this order; v_max sits at the bottom because v grows down the atlas.
  constexpr std::array<std::array<float, 2>, 4> signs{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
  q.uvs = {{{frame.u_min, frame.v_max}, {frame.u_max, frame.v_max}, {frame.u_max, frame.v_min}, {frame.u_min, frame.v_min}}};
  // Perpendicular to the quad's plane. With the two turned axes it makes three unit vectors at
  // right angles, whose sum has length sqrt(3), hence the division by 1.7320508 for a unit normal.
  const Vec3 facing = cross(r, u);
  for (std::size_t k = 0; k < 4; ++k) {
    const float sx = signs[k][0];
    const float sy = signs[k][1];
    q.positions[k] = add(sprite.position, add(mul(wa, sx), mul(hb, sy)));
    // A billboard's normals are the corners of a sphere round the sprite, so that the light
    // wraps across it; a ground ring faces straight up.
    q.normals[k] = sprite.flat ? Vec3{0.0f, 1.0f, 0.0f}
                               : mul(add(add(mul(a, sx), mul(b, sy)), facing), 1.0f / 1.7320508f);
  }
  return q;
}

// Returns indices into `sprites`, farthest first, as blending needs. Squared distances order the
// same way as distances, so no root is taken.
std::vector<std::size_t> far_to_near(std::span<const ts::Sprite> sprites, const Vec3& camera) {
  std::vector<std::pair<float, std::size_t>> keyed;
  keyed.reserve(sprites.size());
  for (std::size_t i = 0; i < sprites.size(); ++i) {
    const Vec3 d = sub(sprites[i].position, camera);
    keyed.emplace_back(dot(d, d), i);
  }
  // Stable, so sprites at equal distance keep their input order and do not swap from frame to
  // frame.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  std::vector<std::size_t> out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.push_back(k.second);
  return out;
}

namespace {

// Grows the draw's box by one quad. `first` makes the quad's first corner replace the box, so that
// the initial values of `min` and `max` do not count.
void enclose(Draw& d, const Quad& q, bool first) {
  for (std::size_t k = 0; k < 4; ++k) {
    for (std::size_t i = 0; i < 3; ++i) {
      const float p = q.positions[k][i];
      if (first && k == 0) {
        d.min[i] = d.max[i] = p;
      } else {
        d.min[i] = std::min(d.min[i], p);
        d.max[i] = std::max(d.max[i], p);
      }
    }
  }
  // The middle of the box, not the mean of the sprites: x from 0 to 4 gives 2 however the quads
  // are spread.
  d.centre = mul(add(d.min, d.max), 0.5f);
}

}  // namespace

// Take a near sprite A and a far sprite C of texture 1, with B of texture 0 between them. Per
// sprite the result is C, B, A; grouped it is {B}, {C, A}. Grouping thus sorts within a texture
// only, and the groups come in texture order.
std::vector<Draw> draws(std::span<const ts::Sprite> sprites, const ts::Library& library, const Vec3& right,
                                   const Vec3& up, const Vec3& camera, bool per_sprite) {
  const auto order = far_to_near(sprites, camera);
  const auto quad_of = [&](const ts::Sprite& s) {
    // A texture without a known layout is treated as a single frame covering the whole image.
    const auto layout = s.texture < library.atlas_layouts.size() ? library.atlas_layouts[s.texture]
                                                                 : std::pair<std::uint32_t, std::uint32_t>{1, 1};
    return sprite_quad(s, right, up, atlas_frame(s.frame, layout.first, layout.second));
  };
  std::vector<Draw> out;
  if (per_sprite) {
    for (const std::size_t i : order) {
      Draw d;
      d.texture = sprites[i].texture;
      d.quads.push_back(quad_of(sprites[i]));
      enclose(d, d.quads.back(), true);
      out.push_back(std::move(d));
    }
    return out;
  }
  std::uint32_t textures = static_cast<std::uint32_t>(library.textures.size());
  // The library's count alone may be too small, since a sprite can carry a texture number beyond
  // it; the number indexes `groups` directly.
  for (const auto& s : sprites) textures = std::max(textures, s.texture + 1);
  std::vector<Draw> groups(textures);
  for (const std::size_t i : order) {
    Draw& d = groups[sprites[i].texture];
    d.texture = sprites[i].texture;
    d.quads.push_back(quad_of(sprites[i]));
    // The quad is already pushed, so a size of 1 marks the group's first.
    enclose(d, d.quads.back(), d.quads.size() == 1);
  }
  for (auto& g : groups) {
    if (!g.quads.empty()) out.push_back(std::move(g));
  }
  return out;
}

std::string loaded_line(std::size_t systems, std::size_t textures, std::uint32_t limit, const Light& light) {
  using quor_base::text::list;
  return "tyre_smoke version=1 event=loaded systems=" + std::to_string(systems) + " textures=" +
         std::to_string(textures) + " particle_limit=" + std::to_string(limit) +
         " fidelity=experimental light=per-particle pfx_sun=" + list(light.sun) + " pfx_ambient=" +
         list(light.ambient) + " pfx_unlit=" + list(light.unlit_ambient);
}

// The slip rates come from the first car of the wheel report and are rounded to two decimals;
// without a report all four are 0.
std::string tick_line(std::uint64_t tick, const ts::Smoke& smoke) {
  std::array<float, 4> rates{};
  const auto report = smoke.wheel_report();
  if (!report.empty()) {
    for (std::size_t i = 0; i < 4; ++i) rates[i] = rounded(report[0][i].first);
  }
  return "tyre_smoke event=tick tick=" + std::to_string(tick) + " particles=" + std::to_string(smoke.live()) +
         " emitting_wheels=" + std::to_string(smoke.emitting_wheels()) +
         " player_slip_rate=" + quor_base::text::list(rates);
}

// The driven car is always put first, so the list is never empty, which `tick` needs for
// `cars.front()`. The others start at world index 1 and keep that index here; the last argument
// tells them apart from the driven car.
std::vector<ts::CarInput> car_inputs(const Driving& driving, const ts::Library& library) {
  std::vector<ts::CarInput> cars;
  cars.push_back(ts::read_car_input(driving.car(), library, false));
  if (driving.world) {
    const auto& world = *driving.world;
    for (std::size_t i = 1; i < world.cars(); ++i) cars.push_back(ts::read_car_input(world.runtime(i), library, true));
  }
  return cars;
}

// The counterpart of `car_inputs` for a recorded frame: the same kind of list, built from stored
// poses and wheel values instead of running cars. Index 0 again is the car not marked as
// another's.
std::vector<ts::CarInput> replayed_input(const replay::frame::Snapshot& sample, const ts::Library& library,
                                         const quor_tools::contact_surfaces::Surfaces& surfaces) {
  namespace fr = replay::frame;
  namespace we = fr::wheel_effect;
  std::vector<ts::CarInput> cars;
  cars.reserve(sample.cars.size());
  const auto& entries = surfaces.entries();
  for (std::size_t c = 0; c < sample.cars.size(); ++c) {
    const fr::Car& car = sample.cars[c];
    // The twelve stored floats are four rows of three. The fourth component is added here: 0 for
    // the first three rows and 1 for the last, which takes v[9] to v[11].
    quor_tools::source_vehicle::Pose pose{};
    for (std::size_t k = 0; k < 4; ++k)
      pose[k] = {car.body.v[k * 3], car.body.v[k * 3 + 1], car.body.v[k * 3 + 2], k == 3 ? 1.0f : 0.0f};
    std::array<ts::WheelImage, 4> images{};
    for (std::size_t w = 0; w < 4; ++w) {
      const fr::WheelEffect& e = car.effects.wheels[w];
      images[w] = {e.values[we::spin_speed], e.values[we::radius], e.values[we::load], e.values[we::heat], e.flag};
    }
    ts::CarInput in = ts::car_input(pose, car.velocity, fr::wheel_poses(car), images, c != 0);
    for (std::size_t w = 0; w < 4; ++w) {
      // A wheel off the ground keeps the surface that `car_input` gave it.
      if (!images[w].grounded) continue;
      // The recorded index is checked against the surface table and its entry may have no name; in
      // either case the wheel's surface stays as it was.
      const auto entry = fr::unpack_surfaces(car.effects.wheels[w].values[we::surfaces]).contact;
      if (entry && *entry < entries.size() && entries[*entry].name)
        in.wheels[w].surface = ts::surface_number(library, *entries[*entry].name);
    }
    cars.push_back(in);
  }
  return cars;
}

// The light is optional: an empty path, a failed read or a failed parse all give the default
// light, without an error.
Light particle_light(const std::filesystem::path& game_root, const std::string& lighting_path) {
  if (lighting_path.empty()) return {};
  const auto bytes = quor_base::file::read(game_root / lighting_path, max_lighting_bytes);
  if (!bytes) return {};
  const auto light = quor_formats::track_lighting::read_particle_light(*bytes);
  return light ? *light : Light{};
}

void tick(quor_engine::ecs::World& world) {
  auto* smoke = world.resource_mut<TyreSmoke>();
  const auto* driving = world.resource<Driving>();
  if (smoke == nullptr || driving == nullptr) return;
  // A replay that plays back drives the smoke itself.
  if (const auto* r = world.resource<replay::Replay>()) {
    if (r->mode != replay::Mode::recording || r->playback != replay::Playback::idle) return;
  }
  const std::uint64_t ticks = driving->ticks();
  const bool held = driving->paused || driving->stop_message.has_value();
  const Step s = step(smoke->last, driving->segment, ticks, held);
  // Clearing comes before the advance test, so a restart while paused still removes the old smoke.
  if (s.clear) smoke->smoke.clear();
  if (!s.advance) return;
  const auto cars = car_inputs(*driving, *smoke->library);
  // The driven car's position stands in when there is not exactly one viewer camera.
  Vec3 camera = cars.front().position;
  const auto cameras = world.query<const ViewerCamera, const quor_engine::transform::GlobalTransform>().entities();
  if (cameras.size() == 1) {
    const auto t = world.get<quor_engine::transform::GlobalTransform>(cameras.front())->translation();
    camera = {t.x, t.y, t.z};
  }
  smoke->smoke.tick(cars, camera, tick_step);
  // Ticks that return early above are not recorded, so tick 0 gives no line.
  if (ticks % tick_trace_every == 0) quor_base::trace::line(tick_line(ticks, smoke->smoke));
}

namespace {

namespace material = quor_engine::render::material;
namespace mesh = quor_engine::render::mesh;
using quor_engine::assets::Assets;

// Two triangles, 0-1-2 and 0-2-3, sharing the diagonal from corner 0 to corner 2.
constexpr std::array<std::uint32_t, 6> quad_corners{0, 1, 2, 0, 2, 3};

mesh_stream::Quad stream_quad(const Quad& q) {
  mesh_stream::Quad out;
  for (std::size_t k = 0; k < 4; ++k) {
    out.positions[k] = {q.positions[k][0], q.positions[k][1], q.positions[k][2]};
    out.normals[k] = {q.normals[k][0], q.normals[k][1], q.normals[k][2]};
  }
  out.uvs = q.uvs;
  out.colour = q.colour;
  return out;
}

Group spawn_group(quor_engine::ecs::World& world, Assets<mesh::Mesh>& meshes, std::uint32_t texture,
                  quor_engine::assets::Handle<material::StandardMaterial> handle, const std::string& name) {
  Group g;
  g.texture = texture;
  g.material = handle;
  g.mesh = meshes.add(empty_mesh());
  // The identity transform is deliberate, as the quads are already in world space. They are
  // rewritten as sprites move, so the entity opts out of frustum culling; it casts no shadow
  // either.
  g.entity = world.spawn_with(quor_engine::ecs::Name{name}, mesh::Mesh3d{g.mesh}, material::MeshMaterial3d{handle},
                              quor_engine::transform::Transform{}, quor_engine::render::view::NoFrustumCulling{},
                              quor_engine::render::shadow::NotShadowCaster{});
  return g;
}

// An empty span still goes through `update`, so that a group without sprites does not keep the
// quads of an earlier frame. Its sort centre is left alone, as there is nothing to sort.
void write_group(Group& g, std::span<const Quad> quads, Assets<mesh::Mesh>& meshes, const mesh_stream::MeshStream& stream,
                 const Vec3& centre) {
  std::vector<mesh_stream::Quad> out;
  out.reserve(quads.size());
  for (const Quad& q : quads) out.push_back(stream_quad(q));
  g.quads.update(out, quad_corners, g.mesh, meshes, stream);
  if (!quads.empty()) stream.sort_centre(g.entity, {centre[0], centre[1], centre[2]});
}

}  // namespace

mesh::Mesh empty_mesh() {
  // The renderer refuses a mesh without positions, so "empty" is one quad folded to a point and
  // fully transparent: it covers no pixel until the first sprites replace it.
  mesh::Mesh m;
  m.set_f32x3(mesh::attribute::position, std::vector<quor_engine::math::Vec3>(4));
  m.set_f32x3(mesh::attribute::normal, std::vector<quor_engine::math::Vec3>(4, {0.0f, 1.0f, 0.0f}));
  m.set_f32x2(mesh::attribute::uv0, std::vector<std::array<float, 2>>(4));
  m.set_f32x4(mesh::attribute::colour, std::vector<std::array<float, 4>>(4));
  m.indices = std::vector<std::uint32_t>{quad_corners.begin(), quad_corners.end()};
  return m;
}

void setup(quor_engine::ecs::World& world) {
  // Taken out of the world, so the texture file data is released when `setup` returns, and a
  // second run would find nothing to do.
  auto pending = world.remove_resource<Pending>();
  auto* smoke = world.resource_mut<TyreSmoke>();
  const auto* depth = world.resource<SmokeDepth>();
  auto* images = world.resource_mut<Assets<quor_engine::image::Image>>();
  auto* meshes = world.resource_mut<Assets<mesh::Mesh>>();
  auto* materials = world.resource_mut<Assets<material::StandardMaterial>>();
  if (!pending || smoke == nullptr || depth == nullptr || images == nullptr || meshes == nullptr || materials == nullptr) {
    return;
  }
  const quor_engine::image::ImageSampler sampler;
  for (std::uint32_t i = 0; i < smoke->library->textures.size(); ++i) {
    const std::string& name = smoke->library->textures[i];
    // Matched by name, because the loaded entries need not be in the library's order.
    const auto entry = std::find_if(pending->textures.begin(), pending->textures.end(),
                                    [&](const ts::TextureEntry& t) { return t.name == name; });
    // A missing or undecodable texture costs only its own group. `groups` may then have gaps, so
    // `Group::texture` holds the library's number and must be searched for, not used as an index.
    if (entry == pending->textures.end()) {
      quor_base::trace::error_line("tyre smoke texture " + name + ": not in the effect textures");
      continue;
    }
    auto image = texture_upload::image_with_color_space(entry->dds, sampler, true);
    if (!image) {
      quor_base::trace::error_line("tyre smoke texture " + name + ": " + image.error());
      continue;
    }
    // Every group is the standard material, unlit and blended, with its texture: the effect files
    // name no base material of their own.
    const auto texture = images->add(std::move(*image));
    // Every material binds the one `SmokeDepth` image, so whatever is written there reaches all
    // groups.
    const auto handle = materials->add(smoke_light::material(texture, smoke->light, true, depth->image));
    smoke->groups.push_back(spawn_group(world, *meshes, i, handle, "tyre smoke " + name));
  }
}

void show(quor_engine::ecs::World& world, std::span<const ts::Sprite> sprites) {
  auto* smoke = world.resource_mut<TyreSmoke>();
  if (smoke == nullptr) return;
  const auto cameras = world.query<const ViewerCamera, const quor_engine::transform::GlobalTransform>().entities();
  // Without exactly one viewer camera the meshes and `draws` stay as the last call left them.
  if (cameras.size() != 1) return;
  const auto& affine = world.get<quor_engine::transform::GlobalTransform>(cameras.front())->affine;
  // The camera's first two axes, normalised so that a scale in its transform does not resize the
  // sprites.
  const Vec3 right = normalised({affine.columns[0].x, affine.columns[0].y, affine.columns[0].z});
  const Vec3 up = normalised({affine.columns[1].x, affine.columns[1].y, affine.columns[1].z});
  const Vec3 at{affine.translation.x, affine.translation.y, affine.translation.z};
  // Stored before the renderer's resources are checked, so the counts in the sample record are
  // right without them too.
  smoke->draws = draws(sprites, *smoke->library, right, up, at, smoke->per_sprite);
  auto* meshes = world.resource_mut<Assets<mesh::Mesh>>();
  const auto* stream = world.resource<mesh_stream::MeshStream>();
  if (meshes == nullptr || stream == nullptr || smoke->groups.empty()) return;
  // Null for a texture whose group could not be made.
  const auto group_of = [&](std::uint32_t texture) -> Group* {
    for (Group& g : smoke->groups) {
      if (g.texture == texture) return &g;
    }
    return nullptr;
  };
  // Goes over the groups, not the draws, so that a texture with no sprites this frame is emptied.
  if (!smoke->per_sprite) {
    for (Group& g : smoke->groups) {
      const auto drawn = std::find_if(smoke->draws.begin(), smoke->draws.end(),
                                      [&](const Draw& d) { return d.texture == g.texture; });
      if (drawn == smoke->draws.end()) {
        write_group(g, {}, *meshes, *stream, {});
      } else {
        write_group(g, drawn->quads, *meshes, *stream, drawn->centre);
      }
    }
    // Sprite slots left from per-sprite drawing are emptied, or their smoke would be drawn a
    // second time.
    for (Group& slot : smoke->sprite_draws) write_group(slot, {}, *meshes, *stream, {});
    return;
  }
  // The reverse case: the texture groups must be empty while each sprite has its own mesh.
  for (Group& g : smoke->groups) write_group(g, {}, *meshes, *stream, {});
  // One draw of its own per sprite, each sorted by its own centre; a sprite whose texture has no
  // group is not drawn.
  std::size_t used = 0;
  for (const Draw& d : smoke->draws) {
    // Stays valid through the loop: `spawn_group` results go into `sprite_draws`, so `groups` does
    // not reallocate.
    const Group* g = group_of(d.texture);
    if (g == nullptr) continue;
    // The slots form a pool that grows to the largest number of sprites drawn so far and does not
    // shrink. With 3 sprites and then 2, slots 0 and 1 are rewritten and slot 2 is emptied after
    // the loop.
    if (used == smoke->sprite_draws.size()) {
      smoke->sprite_draws.push_back(spawn_group(world, *meshes, g->texture, g->material, "tyre smoke sprite"));
    }
    Group& slot = smoke->sprite_draws[used++];
    // A slot follows the sorted order, so its texture can differ from last frame's; the material
    // component is replaced only then.
    if (slot.texture != g->texture) {
      slot.texture = g->texture;
      slot.material = g->material;
      world.insert(slot.entity, material::MeshMaterial3d{g->material});
    }
    write_group(slot, d.quads, *meshes, *stream, d.centre);
  }
  for (std::size_t i = used; i < smoke->sprite_draws.size(); ++i) write_group(smoke->sprite_draws[i], {}, *meshes, *stream, {});
}

void draw(quor_engine::ecs::World& world) {
  auto* smoke = world.resource_mut<TyreSmoke>();
  if (smoke == nullptr) return;
  const auto cameras = world.query<const ViewerCamera, const quor_engine::transform::GlobalTransform>().entities();
  if (cameras.size() != 1) return;
  const auto& sprites = smoke->smoke.sprites();
  show(world, sprites);
  // Counts only frames that had a single viewer camera, so the sampling interval is in drawn
  // frames.
  ++smoke->frames;
  if (smoke->frames % sample_every == 0) {
    std::size_t drawn = 0;
    // Quads are summed rather than draws, because one grouped draw holds many sprites.
    for (const auto& d : smoke->draws) drawn += d.quads.size();
    quor_base::trace::line("tyre_smoke event=sample frame=" + std::to_string(smoke->frames) +
                           " sprites=" + std::to_string(drawn) + " particles=" + std::to_string(smoke->smoke.live()) +
                           " emitting_wheels=" + std::to_string(smoke->smoke.emitting_wheels()) +
                           " dropped=" + std::to_string(sprites.size() - drawn));
  }
}

// Library and textures are loaded before the app is touched, so a failure there leaves it
// unchanged.
Result<> install(quor_engine::App& app, const std::filesystem::path& game_root, bool per_sprite, const Light& light) {
  auto library = ts::Library::load(game_root);
  if (!library) return fail(library.error());
  const auto names = library->texture_names();
  auto textures = ts::load_textures(game_root, names);
  if (!textures) return fail(textures.error());
  quor_base::trace::line(loaded_line(library->systems.size(), textures->size(), library->total_particles, light));
  // Without a render sub-app the shader and material kind are skipped, while the simulation is
  // still installed.
  if (auto* render = quor_engine::render::app::render_app(app)) {
    auto* shaders = render->world().resource_mut<quor_engine::render::shader::Shaders>();
    auto* kinds = app.world().resource_mut<material::Kinds>();
    if (shaders == nullptr || kinds == nullptr) return fail("the renderer has no shader or material kind registry");
    QUOR_TRY(kinds->add(smoke_light::extension()));
    shaders->insert(smoke_light::fragment_shader, {std::string(smoke_light::shader_label),
                                                   quor_engine::render::shader::Stage::fragment,
                                                   smoke_light::fragment_text()});
  }
  // A 4-byte placeholder gives the materials an image to bind from the start; the reduced smoke
  // passes size it later. Without image assets there is no `SmokeDepth`, and `setup` then makes no
  // groups.
  if (auto* images = app.world().resource_mut<Assets<quor_engine::image::Image>>()) {
    quor_engine::image::Image placeholder;
    placeholder.format = quor_engine::image::TextureFormat::Rgba8Unorm;
    placeholder.data.assign(4, 0);
    app.world().insert_resource(SmokeDepth{images->add(std::move(placeholder))});
  }
  // The library is moved into shared, constant ownership, so everything below reads `shared` and
  // not `library`.
  auto shared = std::make_shared<const ts::Library>(std::move(*library));
  TyreSmoke smoke(shared);
  smoke.particle_limit = shared->total_particles;
  smoke.per_sprite = per_sprite;
  smoke.light = light;
  app.world().insert_resource(std::move(smoke));
  app.world().insert_resource(Pending{std::move(*textures)});
  app.add_system(quor_engine::Stage::startup, "quor_app::tyre_smoke::setup",
                 [](quor_engine::ecs::World& w) -> quor_engine::SystemResult {
                   setup(w);
                   return {};
                 });
  // Ordered after the driving tick, so that `step` sees this tick's count and the wheels' new
  // state.
  app.add_system(quor_engine::Stage::fixed_update, "quor_app::tyre_smoke::tick",
                 [](quor_engine::ecs::World& w) -> quor_engine::SystemResult {
                   tick(w);
                   return {};
                 })
      .after(assembly::drive_tick_label);
  // Transform propagation has to be done first, or the sprites would face and be sorted by the
  // camera's previous position. The system's name tells which drawing mode was installed.
  app.add_system(quor_engine::Stage::post_update, per_sprite ? "quor_app::tyre_smoke::draw_sprites" : "quor_app::tyre_smoke::draw",
                 [](quor_engine::ecs::World& w) -> quor_engine::SystemResult {
                   draw(w);
                   return {};
                 })
      .after(quor_engine::labels::transform_propagation);
  return {};
}

}  // namespace quor_app::tyre_smoke
