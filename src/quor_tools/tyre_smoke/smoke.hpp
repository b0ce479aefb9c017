#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "quor_tools/tyre_smoke/library.hpp"

// The per-race tyre smoke model. Once a simulation tick it takes every car's wheel state (the
// player's car first), decides per wheel which kick-up effect runs and how strongly it emits,
// keeps one live effect per wheel and rolling direction, advances births and particles, and
// rebuilds the sprites that the presentation draws. Its random numbers come from its own
// generator, so a copy of the model re-runs to the same particles: replays and rewinds save and
// restore it whole.
namespace quor_tools::tyre_smoke {

using Mat3 = std::array<Vec3, 3>;  // columns

struct WheelInput {
  std::array<float, 2> ground{};  // the rolling direction on the ground
  std::uint32_t surface = 0;      // 0: no contact; else the surface's index in the library + 1
  Vec3 contact{};
  float rolling = 0.0f;  // signed; at or below -0.02 the wheel rolls backwards
  float load = 0.0f;
  float slip = 0.0f;
  float side = 0.0f;
  bool double_slip = false;
  bool front = false;  // ahead of the car's centre
  bool left = false;   // left of the car's centre
};

struct CarInput {
  Mat3 rotation{};
  Vec3 position{};
  Vec3 velocity{};
  float speed = 0.0f;
  float slip_scale = 0.0f;
  float heat = 0.0f;
  bool double_slip = false;
  bool open_wheel = false;
  bool not_player = false;
  std::array<WheelInput, 4> wheels{};
};

struct Sprite {
  Vec3 position{};
  float half_width = 0.0f;
  float half_height = 0.0f;
  float rotation = 0.0f;  // radians
  std::array<float, 4> colour{};  // with alpha
  std::uint32_t frame = 0;
  std::uint32_t texture = 0;  // index into the library's texture names
  bool flat = false;          // lies on the ground instead of facing the camera

  bool operator==(const Sprite&) const = default;
};

struct WheelSlot {
  std::optional<std::size_t> kickup;
  float rate = 0.0f;
  float emission = 0.0f;

  bool operator==(const WheelSlot&) const = default;
};

// Only four-byte fields: models that ran alike hold byte-equal particles.
struct Particle {
  Vec3 position{};
  Vec3 velocity{};
  float age = 0.0f;
  float life = 0.0f;
  float rotation = 0.0f;  // radians
  float spin = 0.0f;      // radians per second
  float size = 1.0f;      // scale of the emitter's width and height
  float drag = 0.0f;
  float angular_drag = 0.0f;
  float gravity = 0.0f;
  std::uint32_t system = 0;
  std::uint32_t emitter = 0;
  std::uint32_t frame = 0;
  std::uint32_t texture = 0;

  bool operator==(const Particle&) const = default;
};

struct Frame {
  Mat3 rotation{};
  Vec3 origin{};

  bool operator==(const Frame&) const = default;
};

struct Drive {
  float emission = 0.0f;
  float speed_factor = 0.0f;
  float size_factor = 0.0f;
  Vec3 car_velocity{};
  bool drift = false;

  bool operator==(const Drive&) const = default;
};

// One birth of an effect that is emitting.
struct Run {
  std::size_t birth = 0;
  bool ends = false;
  float duration = 0.0f;
  float age = 0.0f;
  float carry = 0.0f;  // the fraction of a particle owed to the next tick
  bool first = true;
  Vec3 last_position{};

  bool operator==(const Run&) const = default;
};

// One effect: a wheel's kick-up system running in one rolling direction.
struct Pfx {
  std::uint32_t key = 0;  // car x 256 + wheel x 2 + 1 when reversing
  bool live = true;
  std::size_t system = 0;
  float age = 0.0f;
  std::vector<bool> started;  // per birth
  std::vector<Run> runs;
  Frame frame;
  Mat3 car_rotation{};
  Vec3 car_position{};
  Drive drive;

  bool operator==(const Pfx&) const = default;
};

inline constexpr std::size_t max_live_effects = 80;
inline constexpr float max_emission = 5.0f;
inline constexpr std::uint32_t initial_seed = 0x1234'5678;

// car x 256 + wheel x 2 + reversing.
constexpr std::uint32_t effect_key(std::size_t car, std::size_t wheel, bool reversing) {
  return static_cast<std::uint32_t>(car * 256 + wheel * 2 + (reversing ? 1 : 0));
}

class Smoke {
 public:
  explicit Smoke(std::shared_ptr<const Library> library);

  void tick(std::span<const CarInput> cars, Vec3 camera, float step);
  // Empties effects, particles, slots and sprites; the budget returns to 1.
  void clear();

  // Wheel slots with an emission above 0.
  std::size_t emitting_wheels() const;
  // Per car, the four wheels' (rate, emission).
  std::vector<std::array<std::pair<float, float>, 4>> wheel_report() const;

  const Library& library() const { return *library_; }
  const std::vector<Pfx>& effects() const { return effects_; }
  const std::vector<Particle>& particles() const { return particles_; }
  const std::vector<Sprite>& sprites() const { return sprites_; }
  const std::vector<std::array<WheelSlot, 4>>& slots() const { return slots_; }
  std::uint64_t created() const { return created_; }
  std::size_t live() const { return live_; }
  std::uint64_t refused() const { return refused_; }
  std::uint32_t seed() const { return seed_; }
  float budget() const { return budget_; }
  std::size_t live_effects() const;

 private:
  float draw();         // 0 <= u < 1
  float signed_draw();  // -1 <= s < 1

  void release(Pfx& effect);
  void release_key(std::uint32_t key);
  void hold(std::uint32_t key, std::size_t system, const Frame& frame, const Drive& drive, const CarInput& car);
  void update(std::uint32_t total_particles, float step);
  void emit(const Pfx& effect, const Birth& birth, const Vec3& at, std::uint32_t total_particles);
  void rebuild_sprites();

  std::shared_ptr<const Library> library_;
  std::vector<std::vector<std::uint32_t>> textures_;  // per system and emitter: the texture index
  std::vector<Pfx> effects_;
  std::vector<Particle> particles_;
  std::vector<std::array<WheelSlot, 4>> slots_;
  std::vector<Sprite> sprites_;
  std::uint64_t created_ = 0;
  std::size_t live_ = 0;
  std::uint64_t refused_ = 0;
  std::uint32_t seed_ = initial_seed;
  float budget_ = 1.0f;
};

}  // namespace quor_tools::tyre_smoke
