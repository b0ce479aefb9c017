#include "quor_tools/tyre_smoke/car_input.hpp"

#include <cmath>

#include "quor_tools/vehicle/source_vehicle/runtime.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_tools::tyre_smoke {
namespace {

namespace si = quor_world::standard_image;

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 scale(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

std::uint32_t surface_number(const Library& library, std::string_view mechanics) {
  for (std::size_t i = 0; i < library.surface_particles.size(); ++i) {
    const auto& name = library.surface_particles[i].mechanics;
    if (name && *name == mechanics) return static_cast<std::uint32_t>(i + 1);
  }
  return 0;
}

CarInput read_car_input(const source_vehicle::Runtime& car, const Library& library, bool not_player) {
  CarInput in;
  const source_vehicle::Pose pose = car.pose();
  for (std::size_t c = 0; c < 3; ++c) in.rotation[c] = {pose[c][0], pose[c][1], pose[c][2]};
  in.position = {pose[3][0], pose[3][1], pose[3][2]};
  const auto v = car.velocity();
  in.velocity = {v[0], v[1], v[2]};
  in.speed = std::sqrt(dot(in.velocity, in.velocity));
  // The slip values below are slip speeds in metres a second, taken as they are.
  in.slip_scale = 1.0f;
  in.not_player = not_player;

  const si::ConstView image(car.world().outer.image);
  const auto poses = car.wheels();
  const Vec3& right = in.rotation[0];
  const Vec3& up = in.rotation[1];
  const Vec3& forward = in.rotation[2];
  float heat = 0.0f;
  for (std::size_t i = 0; i < 4; ++i) {
    WheelInput& w = in.wheels[i];
    const auto& p = poses[i];
    const Vec3 local = add(p.pivot, scale(p.suspension_axis, p.travel));
    const Sides s = sides(local);
    w.front = s.front;
    w.left = s.left;
    const float radius = finite_or_zero(image.get(si::wheel(i, si::wheel_field::radius)));
    const Vec3 centre = add(in.position, add(scale(right, local[0]), add(scale(up, local[1]), scale(forward, local[2]))));
    w.contact = add(centre, scale(up, -radius));
    // The rolling direction: the car's forward axis turned by the wheel's steer.
    const float steer_cos = p.steering[0];
    const float steer_sin = p.steering[1];
    const Vec3 rolling = add(scale(forward, steer_cos), scale(right, -steer_sin));
    const Vec3 across = add(scale(right, steer_cos), scale(forward, steer_sin));
    w.ground = {rolling[0], rolling[2]};
    const float along = dot(in.velocity, rolling);
    const float lateral = dot(in.velocity, across);
    w.rolling = along;
    w.side = lateral;
    const float spin = finite_or_zero(image.get(si::wheel(i, si::wheel_field::spin_speed)));
    const float longitudinal = std::fabs(spin) * radius - std::fabs(along);
    w.slip = std::sqrt(longitudinal * longitudinal + lateral * lateral);
    w.load = finite_or_zero(image.get(si::wheel(i, si::wheel_field::load)));
    heat += finite_or_zero(image.get(si::wheel(i, si::wheel_field::tyre_heat)));
    const bool grounded = image.get(si::wheel(i, si::wheel_field::mechanics_token)) != 0;
    if (grounded) {
      if (const auto surface = car.track_surface_at(w.contact, scale(up, 2.0f))) {
        w.surface = surface_number(library, surface->name);
      }
    }
  }
  in.heat = heat / 4.0f;
  return in;
}

}  // namespace quor_tools::tyre_smoke
