// The kick-up table, the systems' emitters and the fixed step that throws the debris.
#include "quor_app/effects/debris/wheel_debris.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quor_app/effects/ground_effect_assets.hpp"
#include "quor_app/package/read.hpp"
#include "quor_base/result.hpp"
#include "quor_formats/container/binxml.hpp"

namespace quor_app::wheel_debris {

namespace kickup = quor_formats::kickup;
namespace math = quor_engine::math;

namespace {

constexpr float degrees = 0.017453292f;

// The sizes are compared first so that the loop can index both strings by the same i. Only A to Z
// are folded, without regard to the locale.
bool ascii_equal_none(std::string_view name) {
  constexpr std::string_view none = "none";
  if (name.size() != none.size()) return false;
  for (std::size_t i = 0; i < none.size(); ++i) {
    const char c = name[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != none[i]) return false;
  }
  return true;
}

// Loader::load checks a name with this before the name becomes part of a file path, so dots and
// path separators are refused.
bool valid_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

// By meaning: the file's accelerating curves start slow, its decelerating ones ease out; a
// width without a scale type grows by its growth percentage.
particles::SizeCurve size_curve(kickup::ScaleType type) {
  using S = kickup::ScaleType;
  using C = particles::SizeCurve;
  // There is no default case: none, and a value outside the listed ones, leave the switch and get
  // the exponential curve.
  switch (type) {
    case S::linear: return C::linear;
    case S::quadratic_accelerate: return C::quadratic;
    case S::quadratic_decelerate: return C::quadratic_ease_out;
    case S::cubic_accelerate: return C::cubic;
    case S::cubic_decelerate: return C::cubic_ease_out;
    case S::none: break;
  }
  return C::exponential;
}

// The lowest byte comes first whatever the machine's byte order: 0x64636261 gives {0x61, 0x62,
// 0x63, 0x64}. The result is the key looked up in the kicks map, so its order must agree with the
// surface codes stored by build_table.
Code code_bytes(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8),
          static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 24)};
}

}  // namespace

// The match is exact, letter case included. An emitter without a texture name counts as smoke too,
// so Loader::load leaves it out.
bool smoke_texture(std::string_view name) noexcept {
  return name.empty() || name == "Wisps08_32.tga" || name == "Wheel_spin.tga" || name == "SM33_dark.tga" ||
         name == "SM33.tga" || name == "SM38.tga";
}

bool lit_material(std::string_view text) noexcept { return text.size() >= 3 && text.starts_with("lit"); }

// Turns file units into the units the step works with: degrees become radians, percentages become
// fractions and full widths become half sizes. Values that are the same for each particle go into
// the template, which emit copies; those that vary per particle stay beside it as ranges.
EmitterSettings settings_of(const kickup::Emitter& e, const kickup::Birth& birth, std::uint64_t group) {
  EmitterSettings s;
  float sum = 0.0f;
  // Weights 0.2, 0.3 and 0.5 become 0.2, 0.5 and 1.0, so emit can pick a frame with one random
  // number and the first sum above it.
  for (const float w : e.frame_weights) s.frame_weights.push_back(sum += w);
  particles::Particle& t = s.templ;
  t.bounces = e.collision_detection ? 1 : 0;
  t.restitution = e.bounce;
  t.group = group;
  t.size_start = e.initial_width * 0.5f;
  t.size_end = e.final_width * 0.5f;
  t.colour_start = {e.colour_start[0], e.colour_start[1], e.colour_start[2]};
  t.colour_end = {e.colour_end[0], e.colour_end[1], e.colour_end[2]};
  // A block count of 0 becomes 1, a single cell that covers the texture.
  t.columns = std::max(e.width_in_blocks, 1u);
  t.rows = std::max(e.height_in_blocks, 1u);
  const particles::SizeCurve curve = size_curve(e.scale_type);
  t.size_curve = static_cast<std::uint8_t>(curve);
  // The percentage is per second, spread over the curve's 25 steps a second.
  t.growth = 1.0f + e.growth / 100.0f / 25.0f;
  t.alpha_start = e.alpha_start;
  t.alpha_mid = e.alpha_middle;
  t.alpha_end = e.alpha_end;
  t.fade_in = e.alpha_in_time;
  t.fade_out = e.alpha_out_time;
  t.gravity = e.gravity_influence * 9.81f;
  t.drag = e.drag_influence * (0.00003f / 100.0f);
  s.spawn_rate = e.spawn_rate;
  s.life = e.life;
  s.life_variance = e.life_variance / 100.0f;
  s.base_speed = e.speed;
  s.speed_variation = e.speed_variation;
  s.divergence = e.divergence * degrees;
  s.inherit = e.inherit_amount;
  s.offset = {birth.rel_position[0], birth.rel_position[1], birth.rel_position[2]};
  s.tilt = birth.rel_orientation[0] * degrees;
  // The other curves already run between the two widths, so only exponential growth gets a random
  // scale; with 0 here emit works out a scale of exactly 1.
  s.scale_variance = curve == particles::SizeCurve::exponential ? e.scale_variance : 0.0f;
  s.rotation_variance = e.initial_rotation * degrees;
  s.spin_variance = e.rotation_variance * degrees;
  return s;
}

Result<std::optional<std::size_t>> Loader::load(std::string_view name) {
  if (ascii_equal_none(name)) return std::optional<std::size_t>{};
  // The comparison is exact, and only names that loaded completely are listed. A name that failed
  // is read again on the next call.
  for (const auto& [seen, index] : loaded_) {
    if (seen == name) return std::optional<std::size_t>{index};
  }
  if (!valid_name(name)) return fail("invalid particle system name");
  QUOR_TRY(const std::vector<std::uint8_t> bytes, file_(name));
  QUOR_TRY(const quor_formats::binxml::Document document, reader(quor_formats::binxml::read(bytes)));
  QUOR_TRY(const kickup::Systems file, reader(kickup::read_systems(document)));
  const auto found =
      std::find_if(file.systems.begin(), file.systems.end(), [&](const kickup::System& s) { return s.name == name; });
  if (found == file.systems.end()) return fail("particle system absent");
  System system;
  for (const kickup::Birth& birth : found->births) {
    const auto emitter = std::find_if(file.emitters.begin(), file.emitters.end(),
                                      [&](const kickup::Emitter& e) { return e.id == birth.emitter_id; });
    if (emitter == file.emitters.end()) return fail("birth names an absent emitter");
    // A system whose births are all skipped is still stored, empty, and has an index; step then
    // finds no emitter to run for it.
    if (smoke_texture(emitter->texture)) continue;
    const TextureEntry entry{emitter->texture, lit_material(emitter->particle_type)};
    // Entries are shared by all systems and compared by name and lit flag together, so one texture
    // used both lit and unlit takes two entries. The index found here becomes the particle's group
    // and later selects the sprite mesh, so entries must not be reordered or removed.
    auto at = std::find(table_.textures.begin(), table_.textures.end(), entry);
    // Inserting can move the vector's storage, so the iterator is taken anew from the result.
    if (at == table_.textures.end()) at = table_.textures.insert(table_.textures.end(), entry);
    system.push_back(settings_of(*emitter, birth, static_cast<std::uint64_t>(at - table_.textures.begin())));
  }
  table_.systems.push_back(std::move(system));
  loaded_.emplace_back(std::string(name), table_.systems.size() - 1);
  return std::optional<std::size_t>{table_.systems.size() - 1};
}

Result<Table> build_table(std::span<const kickup::SurfaceParticle> surfaces, std::span<const kickup::Kickup> materials,
                          SystemFile file) {
  Loader loader(std::move(file));
  for (const kickup::SurfaceParticle& surface : surfaces) {
    const auto material = std::find_if(materials.begin(), materials.end(),
                                       [&](const kickup::Kickup& k) { return k.particle == surface.particle; });
    if (material == materials.end()) continue;
    QUOR_TRY(const std::optional<std::size_t> system, loader.load(material->effect));
    std::optional<std::size_t> ai_system;
    if (material->ai_name) {
      QUOR_TRY(ai_system, loader.load(*material->ai_name));
    }
    // A surface with only an AI system is kept: the player's wheels throw nothing on it, but the
    // front wheels of other cars do.
    if (!system && !ai_system) continue;
    // The values are given by position and must follow the order of Kick's fields. Several are
    // plain floats, so a swap would still compile.
    loader.table().kicks[surface.code] = Kick{system,          ai_system,      material->high,
                                              material->medium, material->low,  material->static_,
                                              material->rate,   material->speed, material->tyre_slip};
  }
  return std::move(loader.table());
}

Result<Loaded> load(const std::filesystem::path& game_root) {
  QUOR_TRY(const std::vector<std::uint8_t> surface_bytes, read(game_root / "surface_materials.xml"));
  QUOR_TRY(const quor_formats::binxml::Document surface_document, reader(quor_formats::binxml::read(surface_bytes)));
  const std::vector<kickup::SurfaceParticle> surfaces = kickup::surface_particles(surface_document);
  QUOR_TRY(const std::vector<std::uint8_t> material_bytes, read(game_root / "effects/particleMaterials.xml"));
  QUOR_TRY(const std::vector<kickup::Kickup> materials, reader(kickup::read_materials(material_bytes)));
  const auto file = [&](std::string_view name) {
    return read(game_root / "effects/particle_systems" / (std::string(name) + ".xml"));
  };
  Loaded loaded;
  QUOR_TRY(loaded.table, build_table(surfaces, materials, file));
  // The views point into the entries of loaded.table.textures, which must stay unchanged until the
  // package call is done.
  std::vector<std::string_view> names;
  for (const TextureEntry& entry : loaded.table.textures) names.push_back(entry.name);
  QUOR_TRY(auto package, ground_effect_assets::package(game_root, "effects/textures/pfx_textures.pssg", names));
  for (const TextureEntry& entry : loaded.table.textures) {
    const auto found = package.find(entry.name);
    // A missing texture adds an empty item instead of being skipped, because start reads
    // texture_bytes with the same index as the entries.
    loaded.texture_bytes.push_back(found == package.end() ? std::vector<std::uint8_t>{} : found->second);
  }
  return loaded;
}

std::string install_line(const Table& table) {
  return "wheel_debris enabled=true surfaces=" + std::to_string(table.kicks.size()) +
         " systems=" + std::to_string(table.systems.size()) + " textures=" + std::to_string(table.textures.size()) +
         " limit=" + std::to_string(particle_limit) + " smoke=excluded fidelity=experimental";
}

std::string trace_line(std::uint64_t tick, std::uint64_t emitted, std::size_t live) {
  return "debris_trace tick=" + std::to_string(tick) + " emitted=" + std::to_string(emitted) +
         " live=" + std::to_string(live);
}

float WheelDebris::random() {
  // The unsigned product wraps modulo 2^32, which the sequence relies on. The lowest 8 bits repeat
  // after short periods in such a generator and are dropped; the next 16 give at most 65535 /
  // 65536, so 1 is never returned.
  seed = seed * 1103515245u + 12345u;
  return static_cast<float>((seed >> 8) & 0xFFFFu) / 65536.0f;
}

// Joins the levels with straight lines, so the rate doesn't jump as the speed changes. With static
// 0.2 and low 0.8, a speed of 2 gives 0.1 and a speed of 7 gives 0.2 + 0.6 x 3 / 6 = 0.5.
float speed_level(const Kick& k, float v) {
  if (v < 4.0f) return k.static_ * v / 4.0f;
  if (v < 10.0f) return k.static_ + (k.low - k.static_) * (v - 4.0f) / 6.0f;
  if (v < 15.0f) return k.low + (k.medium - k.low) * (v - 10.0f) / 5.0f;
  return k.medium;
}

// A load of 500 gives 0.5, 1000 to 2500 gives 1 and 2750 gives 1.5. The factor stops at 2 from
// 3000 on, and a negative load gives 0.
float load_factor(float q) {
  if (q < 1000.0f) return std::max(q / 1000.0f, 0.0f);
  if (q > 2500.0f) return std::min(1.0f + (q - 2500.0f) * 0.002f, 2.0f);
  return 1.0f;
}

namespace {

// Holds references only, so the settings and the wheel must outlive it; step builds one for a
// single call of emit.
struct Throw {
  const EmitterSettings& settings;
  const wheel_ground::Wheel& wheel;
  bool left = false;
  float speed_factor = 0.0f;
};

// Makes one particle in a random direction inside a cone around the launch axis. It takes eight
// random numbers in a fixed order, and changing their number or order changes all debris that
// follows from a given seed.
particles::Particle emit(WheelDebris& d, const Throw& t) {
  const EmitterSettings& s = t.settings;
  const wheel_ground::Wheel& w = t.wheel;
  const Vec3 up = w.up;
  const Vec3 fwd = w.rolling;
  Vec3 side = math::cross(up, fwd);
  // Mirrors the side axis, so one sideways offset lands on the matching side of both left and
  // right wheels.
  if (t.left) side = -side;
  // A tilt of 0 launches along the wheel's up axis, and a quarter turn along its rolling
  // direction.
  const Vec3 a = math::normalize(up * std::cos(s.tilt) + fwd * std::sin(s.tilt));
  Vec3 p = math::cross(a, side);
  const float p_length = math::length(p);
  // Written as a negated comparison so that a length that is not a number also takes the fallback.
  // There, x is the helper axis unless the launch axis lies close to x, which keeps the cross
  // product well away from zero.
  if (!(p_length > 1e-6f) || !std::isfinite(p_length)) {
    // The launch axis lies along the side: any perpendicular does for the cone.
    p = std::abs(a.x) < 0.9f ? math::cross(a, Vec3{1.0f, 0.0f, 0.0f}) : math::cross(a, Vec3{0.0f, 0.0f, 1.0f});
  }
  p = math::normalize(p);
  const Vec3 q = math::cross(a, p);
  const float u1 = d.random();
  const float u2 = d.random();
  const float u3 = d.random();
  const float u4 = d.random();
  // The square root spreads the directions evenly over the cone instead of crowding them at its
  // axis: u1 = 0.25 already reaches half of the divergence.
  const float theta = s.divergence * std::sqrt(u1);
  const float phi = 2.0f * std::numbers::pi_v<float> * u2;
  const Vec3 direction = a * std::cos(theta) + std::sin(theta) * (p * std::cos(phi) + q * std::sin(phi));
  // A large variation can't make the launch speed negative, which would throw the particle
  // backwards.
  const float launch = std::max(s.base_speed + s.speed_variation * (2.0f * u3 - 1.0f), 0.0f) * t.speed_factor;

  particles::Particle out = s.templ;
  out.velocity = direction * launch + w.contact_velocity * s.inherit;
  std::uint32_t frame = 0;
  // If no running sum exceeds u4, as with an empty list, the frame stays 0.
  for (std::size_t i = 0; i < s.frame_weights.size(); ++i) {
    if (s.frame_weights[i] > u4) {
      frame = static_cast<std::uint32_t>(i);
      break;
    }
  }
  out.frame = std::min(frame, std::max(out.columns, 1u) - 1);
  const float u5 = d.random();
  const float u6 = d.random();
  const float u7 = d.random();
  const float u8 = d.random();
  out.lifetime = std::max(s.life * (1.0f + s.life_variance * (2.0f * u5 - 1.0f)), 0.02f);
  // The percentage is cut to a whole number: a variance of 15 with u6 = 0.75 gives 7.5, cut to 7,
  // so the scale is 1.07.
  out.size_scale = 1.0f + std::trunc(s.scale_variance * (2.0f * u6 - 1.0f)) / 100.0f;
  out.angle = u7 * s.rotation_variance;
  out.spin = (2.0f * u8 - 1.0f) * s.spin_variance;
  out.position = w.contact + side * s.offset.x + up * s.offset.y + fwd * s.offset.z;
  // A particle bounces at the height where its wheel touched, whatever the terrain does farther
  // on.
  out.ground = w.contact.y;
  out.age = 0.0f;
  return out;
}

}  // namespace

void WheelDebris::step(std::span<const std::array<wheel_ground::Wheel, 4>> cars, std::optional<Vec3> viewer_position) {
  if (viewer_position) viewer = *viewer_position;
  // Older particles move before new ones are thrown, so a new particle stays at its wheel with age
  // 0 until the next step.
  store.step(step_seconds);
  accumulators.resize(cars.size());
  for (std::size_t c = 0; c < cars.size(); ++c) {
    for (std::size_t wi = 0; wi < 4; ++wi) {
      const wheel_ground::Wheel& w = cars[c][wi];
      if (!w.in_contact) continue;
      const auto kick_at = kicks.find(code_bytes(w.surface));
      if (kick_at == kicks.end()) continue;
      const Kick& kick = kick_at->second;
      // Wheels 0 and 1 are the front pair.
      const bool front = wi < 2;
      std::optional<std::size_t> system = kick.system;
      if (c > 0 && kick.ai_system) {
        // The AI system replaces the normal one for other cars and runs on their front wheels
        // only. Without one, all four wheels use the normal system, the rear pair at 0.75 of the
        // rate.
        if (!front) continue;
        system = kick.ai_system;
      }
      if (!system || *system >= systems.size()) continue;
      float f = 1.0f;
      if (c > 0) {
        const float dist = math::length(w.contact - viewer);
        if (dist > far_distance) continue;
        // At 50 from the viewer the factor is 0.7 - 0.25 = 0.45; from 100 on it stays at 0.2.
        f = 0.7f - 0.5f * std::min(dist / 100.0f, 1.0f);
      }
      const float m = speed_level(kick, w.car_speed);
      const float load = load_factor(w.extra);
      // Slip counts only above a threshold, which is lower at the front: a skid level of 4 leaves
      // 2.3 on a front wheel and 0.5 on a rear one.
      const float s = kick.tyreslip * std::max(w.skid_level - (front ? 1.7f : 3.5f), 0.0f);
      float rate = f * kick.rate * (m * load + s);
      if (c > 0 && !front) rate *= 0.75f;
      rate = std::clamp(rate, 0.0f, 5.0f);
      const float speed_factor = std::clamp(kick.speed * (m + s), 0.0f, 2.0f);
      const System& settings = systems[*system];
      std::vector<float>& acc = accumulators[c][wi];
      // Existing fractions keep their place by index, also when the wheel has moved to a surface
      // with another system; added emitters start at 0.
      acc.resize(settings.size(), 0.0f);
      for (std::size_t j = 0; j < settings.size(); ++j) {
        // The fraction carries over between steps. At rate 1 a spawn rate of 50 owes 0.8 per step:
        // the first throws nothing, the second reaches 1.6, throws one and keeps 0.6.
        acc[j] += rate * settings[j].spawn_rate * step_seconds;
        while (acc[j] >= 1.0f) {
          acc[j] -= 1.0f;
          // Wheels 1 and 3 are on the car's left (positive x): their side axis turns round.
          const particles::Particle p = emit(*this, Throw{settings[j], w, wi == 1 || wi == 3, speed_factor});
          // A full store drops the particle after its random numbers are drawn and its debt is
          // paid, so the limit neither shifts the random sequence nor builds up a backlog.
          if (store.size() < limit) {
            store.push(p);
            ++emitted;
          }
        }
      }
    }
  }
}

void WheelDebris::reset() {
  store.clear();
  accumulators.clear();
}

// Systems, kicks, limit and sprites are not saved, so a state reproduces the same debris only in
// an instance with the same tables and limit.
Saved WheelDebris::save() const { return Saved{store, accumulators, seed, viewer, seen_generation, emitted}; }

void WheelDebris::restore(const Saved& saved) {
  store = saved.store;
  accumulators = saved.accumulators;
  seed = saved.seed;
  viewer = saved.viewer;
  seen_generation = saved.seen_generation;
  emitted = saved.emitted;
}

}  // namespace quor_app::wheel_debris
