#include "quor_app/effects/tyre_smoke.hpp"

#include <algorithm>
#include <cmath>

#include "quor_app/assembly.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_tools/tyre_smoke/car_input.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app::tyre_smoke {
namespace {

namespace ts = quor_tools::tyre_smoke;

constexpr float tick_step = 0.016f;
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
Vec3 normalised(const Vec3& v) {
  const float n = std::sqrt(dot(v, v));
  return n > 0.0f ? mul(v, 1.0f / n) : v;
}

float rounded(float v) { return std::round(v * 100.0f) / 100.0f; }

}  // namespace

Step step(LastSeen& last, std::uint64_t epoch, std::uint64_t tick, bool held) {
  Step s;
  if (last.valid && last.epoch == epoch && last.tick == tick) return s;
  s.clear = !last.valid || last.epoch != epoch || tick != last.tick + 1;
  last = LastSeen{true, epoch, tick};
  s.advance = tick != 0 && !held;
  return s;
}

Rect atlas_frame(std::uint32_t frame, std::uint32_t columns, std::uint32_t rows) {
  columns = std::max(columns, 1u);
  rows = std::max(rows, 1u);
  frame = std::min(frame, columns * rows - 1);
  const float w = 1.0f / static_cast<float>(columns);
  const float h = 1.0f / static_cast<float>(rows);
  const float u = static_cast<float>(frame % columns) * w;
  const float v = static_cast<float>(frame / columns) * h;
  return {u, v, u + w, v + h};
}

Quad sprite_quad(const ts::Sprite& sprite, const Vec3& right, const Vec3& up, const Rect& frame) {
  Quad q;
  for (std::size_t i = 0; i < 3; ++i) q.colour[i] = quor_engine::ui::node::srgb_to_linear(sprite.colour[i]);
  q.colour[3] = sprite.colour[3];
  const Vec3 r = sprite.flat ? Vec3{1.0f, 0.0f, 0.0f} : right;
  const Vec3 u = sprite.flat ? Vec3{0.0f, 0.0f, 1.0f} : up;
  const float c = std::cos(sprite.rotation);
  const float s = std::sin(sprite.rotation);
  const Vec3 a = add(mul(r, c), mul(u, s));
  const Vec3 b = sub(mul(u, c), mul(r, s));
  const Vec3 wa = mul(a, sprite.half_width);
  const Vec3 hb = mul(b, sprite.half_height);
  constexpr std::array<std::array<float, 2>, 4> signs{{{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}};
  q.uvs = {{{frame.u_min, frame.v_max}, {frame.u_max, frame.v_max}, {frame.u_max, frame.v_min}, {frame.u_min, frame.v_min}}};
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

std::vector<std::size_t> far_to_near(std::span<const ts::Sprite> sprites, const Vec3& camera) {
  std::vector<std::pair<float, std::size_t>> keyed;
  keyed.reserve(sprites.size());
  for (std::size_t i = 0; i < sprites.size(); ++i) {
    const Vec3 d = sub(sprites[i].position, camera);
    keyed.emplace_back(dot(d, d), i);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  std::vector<std::size_t> out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.push_back(k.second);
  return out;
}

namespace {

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
  d.centre = mul(add(d.min, d.max), 0.5f);
}

}  // namespace

std::vector<Draw> draws(std::span<const ts::Sprite> sprites, const ts::Library& library, const Vec3& right,
                                   const Vec3& up, const Vec3& camera, bool per_sprite) {
  const auto order = far_to_near(sprites, camera);
  const auto quad_of = [&](const ts::Sprite& s) {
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
  for (const auto& s : sprites) textures = std::max(textures, s.texture + 1);
  std::vector<Draw> groups(textures);
  for (const std::size_t i : order) {
    Draw& d = groups[sprites[i].texture];
    d.texture = sprites[i].texture;
    d.quads.push_back(quad_of(sprites[i]));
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

std::vector<ts::CarInput> car_inputs(const Driving& driving, const ts::Library& library) {
  std::vector<ts::CarInput> cars;
  cars.push_back(ts::read_car_input(driving.car(), library, false));
  if (driving.in_field() && driving.opponents && driving.opponents->world) {
    const auto& world = *driving.opponents->world;
    for (std::size_t i = 1; i < world.cars(); ++i) cars.push_back(ts::read_car_input(world.runtime(i), library, true));
  }
  return cars;
}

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
  if (s.clear) smoke->smoke.clear();
  if (!s.advance) return;
  const auto cars = car_inputs(*driving, *smoke->library);
  Vec3 camera = cars.front().position;
  const auto cameras = world.query<const ViewerCamera, const quor_engine::transform::GlobalTransform>().entities();
  if (cameras.size() == 1) {
    const auto t = world.get<quor_engine::transform::GlobalTransform>(cameras.front())->translation();
    camera = {t.x, t.y, t.z};
  }
  smoke->smoke.tick(cars, camera, tick_step);
  if (ticks % tick_trace_every == 0) quor_base::trace::line(tick_line(ticks, smoke->smoke));
}

void draw(quor_engine::ecs::World& world) {
  auto* smoke = world.resource_mut<TyreSmoke>();
  if (smoke == nullptr) return;
  const auto cameras = world.query<const ViewerCamera, const quor_engine::transform::GlobalTransform>().entities();
  if (cameras.size() != 1) return;
  const auto& affine = world.get<quor_engine::transform::GlobalTransform>(cameras.front())->affine;
  const Vec3 right = normalised({affine.columns[0].x, affine.columns[0].y, affine.columns[0].z});
  const Vec3 up = normalised({affine.columns[1].x, affine.columns[1].y, affine.columns[1].z});
  const Vec3 at{affine.translation.x, affine.translation.y, affine.translation.z};
  const auto& sprites = smoke->smoke.sprites();
  smoke->draws = draws(sprites, *smoke->library, right, up, at, smoke->per_sprite);
  ++smoke->frames;
  if (smoke->frames % sample_every == 0) {
    std::size_t drawn = 0;
    for (const auto& d : smoke->draws) drawn += d.quads.size();
    quor_base::trace::line("tyre_smoke event=sample frame=" + std::to_string(smoke->frames) +
                           " sprites=" + std::to_string(drawn) + " particles=" + std::to_string(smoke->smoke.live()) +
                           " emitting_wheels=" + std::to_string(smoke->smoke.emitting_wheels()) +
                           " dropped=" + std::to_string(sprites.size() - drawn));
  }
}

Result<> install(quor_engine::App& app, const std::filesystem::path& game_root, bool per_sprite, const Light& light) {
  auto library = ts::Library::load(game_root);
  if (!library) return fail(library.error());
  const auto names = library->texture_names();
  auto textures = ts::load_textures(game_root, names);
  if (!textures) return fail(textures.error());
  quor_base::trace::line(loaded_line(library->systems.size(), textures->size(), library->total_particles, light));
  auto shared = std::make_shared<const ts::Library>(std::move(*library));
  TyreSmoke smoke(shared);
  smoke.particle_limit = shared->total_particles;
  smoke.per_sprite = per_sprite;
  smoke.light = light;
  app.world().insert_resource(std::move(smoke));
  app.world().insert_resource(Pending{std::move(*textures)});
  app.add_system(quor_engine::Stage::fixed_update, "quor_app::tyre_smoke::tick",
                 [](quor_engine::ecs::World& w) -> quor_engine::SystemResult {
                   tick(w);
                   return {};
                 })
      .after(assembly::drive_tick_label);
  app.add_system(quor_engine::Stage::post_update, per_sprite ? "quor_app::tyre_smoke::draw_sprites" : "quor_app::tyre_smoke::draw",
                 [](quor_engine::ecs::World& w) -> quor_engine::SystemResult {
                   draw(w);
                   return {};
                 })
      .after(quor_engine::labels::transform_propagation);
  return {};
}

}  // namespace quor_app::tyre_smoke
