/*
 * Moves the particles and turns them into textured quads. `Store::step` ages and moves the whole
 * list and drops what has expired; `Store::build` then reads one group without changing it, taking
 * size from `half_size` and opacity from `alpha`. Size and colour follow the fraction of life
 * passed, except on the exponential curve, while opacity follows the age in seconds.
 */
#include "quor_app/effects/debris/particles.hpp"

#include <algorithm>
#include <cmath>

namespace quor_app::particles {

namespace math = quor_engine::math;

float half_size(const Particle& p, float g) {
  if (p.size_curve == static_cast<std::uint8_t>(SizeCurve::exponential)) {
    // Grows in steps of 1/25 s and ignores g: at age 0.1 with growth 1.1 two steps have passed, a
    // factor of 1.21.
    return p.size_start * p.size_scale * std::pow(p.growth, std::floor(p.age * 25.0f));
  }
  float f = g;
  switch (static_cast<SizeCurve>(p.size_curve)) {
    case SizeCurve::quadratic: f = g * g; break;
    case SizeCurve::quadratic_ease_out: f = 1.0f - (1.0f - g) * (1.0f - g); break;
    case SizeCurve::cubic: f = g * g * g; break;
    case SizeCurve::cubic_ease_out: f = 1.0f - (1.0f - g) * (1.0f - g) * (1.0f - g); break;
    default: break;
  }
  return p.size_start + (p.size_end - p.size_start) * f;
}

float alpha(const Particle& p) {
  // Tested first, so it wins where the two fades overlap. With `fade_in` 0 and an age from 0 up it
  // is not taken, and the division never meets zero.
  if (p.age < p.fade_in) return p.alpha_start + p.age * (p.alpha_mid - p.alpha_start) / p.fade_in;
  const float fading = p.lifetime - p.fade_out;
  if (p.age <= fading) return p.alpha_mid;
  if (!(p.fade_out > 0.0f)) return p.alpha_end;  // only past the end of its life
  return p.alpha_mid + (p.alpha_end - p.alpha_mid) * std::min((p.age - fading) / p.fade_out, 1.0f);
}

void Store::step(float dt) {
  for (Particle& p : particles_) {
    p.age += dt;
    // Velocity changes before position, so the move below already uses this step's gravity and
    // drag.
    p.velocity.y -= dt * p.gravity;
    if (math::length(p.velocity) > 0.01f) {
      // Capped at 1 so that a long step stops the particle instead of reversing it.
      const float e = std::min(dt * p.drag, 1.0f);
      p.velocity -= p.velocity * e;
    }
    p.position += dt * p.velocity;
    p.angle += dt * p.spin;
    if (p.bounces != 0 && p.position.y < p.ground) {
      // Put back on the ground before the speed is turned, or it could still be below next step
      // and be turned again.
      p.position.y = p.ground;
      p.velocity.x *= 0.6f;
      p.velocity.z *= 0.6f;
      p.velocity.y = -p.velocity.y * p.restitution;
    }
  }
  // Written as a negation so that a particle whose age or lifetime is not a number goes too.
  std::erase_if(particles_, [](const Particle& p) { return !(p.age < p.lifetime); });
}

std::vector<mesh_stream::Quad> Store::build(std::uint64_t group, Vec3 right, Vec3 up) const {
  std::vector<mesh_stream::Quad> out;
  out.reserve(particles_.size());
  for (const Particle& p : particles_) {
    if (p.group != group) continue;
    const float g = p.lifetime > 0.0f ? std::clamp(p.age / p.lifetime, 0.0f, 1.0f) : 1.0f;
    const float s = half_size(p, g);
    const float sin = std::sin(p.angle);
    const float cos = std::cos(p.angle);
    const Vec3 r = s * (right * cos + up * sin);
    const Vec3 u = s * (up * cos - right * sin);
    mesh_stream::Quad q;
    q.positions = {p.position - r - u, p.position + r - u, p.position + r + u, p.position - r + u};
    q.normals.fill(Vec3{0.0f, 1.0f, 0.0f});
    // A count of 0 would otherwise divide by zero here and in the remainders below.
    const std::uint32_t columns = std::max(p.columns, 1u);
    const std::uint32_t rows = std::max(p.rows, 1u);
    const float cw = 1.0f / static_cast<float>(columns);
    const float rh = 1.0f / static_cast<float>(rows);
    // Frames run along a row, then down, and wrap: in a 4 by 2 atlas frame 5 is at (0.25, 0.5) and
    // frame 8 is back at (0, 0).
    const float u0 = static_cast<float>(p.frame % columns) * cw;
    const float v0 = static_cast<float>((p.frame / columns) % rows) * rh;
    q.uvs = {{{u0, v0 + rh}, {u0 + cw, v0 + rh}, {u0 + cw, v0}, {u0, v0}}};
    const Vec3 c = p.colour_start + (p.colour_end - p.colour_start) * g;
    q.colour = {c.x, c.y, c.z, alpha(p)};
    out.push_back(q);
  }
  return out;
}

}  // namespace quor_app::particles
