#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "quor_app/graphics/mesh_stream.hpp"
#include "quor_engine/scene/math.hpp"

// Simple ballistic sprite particles: a fixed-step motion rule with an optional ground bounce,
// size, colour and alpha envelopes over the life, atlas frames, and camera-facing quads of one
// group at a time for drawing.
namespace quor_app::particles {

using Vec3 = quor_engine::math::Vec3;

// How the size runs from `size_start` to `size_end` over the life (see `size`).
enum class SizeCurve : std::uint8_t {
  exponential = 0,  // size_start x size_scale x growth ^ floor(age x 25); size_end unused
  linear = 1,
  quadratic = 2,
  quadratic_ease_out = 3,
  cubic = 4,
  cubic_ease_out = 5,
};

struct Particle {
  // What the emitter gives every particle it throws.
  std::uint32_t bounces = 0;  // 1: bounces on `ground`
  float restitution = 0.0f;   // vertical speed factor kept at a bounce
  std::uint64_t group = 0;    // which mesh draws it
  float size_start = 0.0f;    // half size
  float size_end = 0.0f;
  Vec3 colour_start{1.0f, 1.0f, 1.0f};
  Vec3 colour_end{1.0f, 1.0f, 1.0f};
  std::uint32_t columns = 1;  // atlas cells across and down; below 2 count as 1
  std::uint32_t rows = 1;
  float growth = 1.0f;  // per 1/25 s, for the exponential curve
  float alpha_start = 1.0f;
  float alpha_mid = 1.0f;
  float alpha_end = 1.0f;
  float fade_in = 0.0f;  // seconds
  float fade_out = 0.0f;
  float gravity = 0.0f;  // downward acceleration
  float drag = 0.0f;     // fraction of speed lost per second
  std::uint8_t size_curve = 1;  // a `SizeCurve`; other values are linear
  // Its own state.
  Vec3 position;  // world, y up
  Vec3 velocity;
  float ground = 0.0f;
  float age = 0.0f;
  float lifetime = 0.0f;
  float size_scale = 1.0f;
  float angle = 0.0f;
  float spin = 0.0f;
  std::uint32_t frame = 0;

  bool operator==(const Particle&) const = default;
};

// The two triangles of a quad, by corner.
inline constexpr std::array<std::uint32_t, 6> quad_corners{0, 1, 2, 0, 2, 3};

// The half size at life fraction g (0..1).
float half_size(const Particle& p, float g);
// The alpha at the particle's age.
float alpha(const Particle& p);

class Store {
 public:
  Store() = default;
  explicit Store(std::size_t capacity) { particles_.reserve(capacity); }

  // Advances every particle by `dt` seconds, then removes those whose age reached their lifetime;
  // the others keep their order.
  void step(float dt);
  // The quads of every particle of `group` in list order, facing a camera with these world axes:
  // corners position -R -U, +R -U, +R +U, -R +U; normals straight up.
  std::vector<mesh_stream::Quad> build(std::uint64_t group, Vec3 right, Vec3 up) const;

  void push(const Particle& p) { particles_.push_back(p); }
  void clear() noexcept { particles_.clear(); }
  std::size_t size() const noexcept { return particles_.size(); }
  const std::vector<Particle>& particles() const noexcept { return particles_; }

  bool operator==(const Store&) const = default;

 private:
  std::vector<Particle> particles_;
};

}  // namespace quor_app::particles
