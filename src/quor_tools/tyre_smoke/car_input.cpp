/*
 * Builds the smoke model's view of one car from its runtime. read_car_input takes the wheel values
 * out of the car's image, passes them with pose, velocity and wheel poses to car_input for the
 * geometry and slip, then asks the runtime for the track surface under each wheel. That lookup
 * uses the contact points car_input has just filled in, so it has to come last. car_input itself
 * works on plain values and needs no runtime.
 */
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
// A single NaN or infinity would otherwise spread: one bad tyre heat would spoil the average for
// the whole car.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

// The first match wins. Entries without a mechanics name are passed over but still count, so a
// match at index 2 gives 3 whatever stands before it.
std::uint32_t surface_number(const Library& library, std::string_view mechanics) {
  for (std::size_t i = 0; i < library.surface_particles.size(); ++i) {
    const auto& name = library.surface_particles[i].mechanics;
    if (name && *name == mechanics) return static_cast<std::uint32_t>(i + 1);
  }
  return 0;
}

std::array<WheelImage, 4> wheel_images(const source_vehicle::Runtime& car) {
  const si::ConstView image(car.world().outer.image);
  std::array<WheelImage, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    WheelImage& w = out[i];
    w.spin_speed = finite_or_zero(get(image, si::wheel(i, si::wheel_field::spin_speed)));
    w.radius = finite_or_zero(get(image, si::wheel(i, si::wheel_field::radius)));
    w.load = finite_or_zero(get(image, si::wheel(i, si::wheel_field::load)));
    w.heat = finite_or_zero(get(image, si::wheel(i, si::wheel_field::tyre_heat)));
    w.grounded = get(image, si::wheel(i, si::wheel_field::mechanics_token)) != 0;
  }
  return out;
}

CarInput car_input(const source_vehicle::Pose& pose, const Vec3& velocity,
                   const std::array<source_vehicle::WheelPose, 4>& poses, const std::array<WheelImage, 4>& images,
                   bool not_player) {
  CarInput in;
  for (std::size_t c = 0; c < 3; ++c) in.rotation[c] = {pose[c][0], pose[c][1], pose[c][2]};
  in.position = {pose[3][0], pose[3][1], pose[3][2]};
  in.velocity = velocity;
  in.speed = std::sqrt(dot(in.velocity, in.velocity));
  // The slip values below are slip speeds in metres a second, taken as they are.
  in.slip_scale = 1.0f;
  in.not_player = not_player;

  const Vec3& right = in.rotation[0];
  const Vec3& up = in.rotation[1];
  const Vec3& forward = in.rotation[2];
  float heat = 0.0f;
  for (std::size_t i = 0; i < 4; ++i) {
    WheelInput& w = in.wheels[i];
    const auto& p = poses[i];
    const WheelImage& image = images[i];
    // The wheel centre in the body frame: the pivot moved along the suspension axis by the current
    // travel.
    const Vec3 local = add(p.pivot, scale(p.suspension_axis, p.travel));
    const Sides s = sides(local);
    w.front = s.front;
    w.left = s.left;
    const float radius = image.radius;
    const Vec3 centre = add(in.position, add(scale(right, local[0]), add(scale(up, local[1]), scale(forward, local[2]))));
    // One radius down the body's own up axis, not the world's, so the contact point tilts with the
    // car.
    w.contact = add(centre, scale(up, -radius));
    // The rolling direction: the car's forward axis turned by the wheel's steer.
    const float steer_cos = p.steering[0];
    const float steer_sin = p.steering[1];
    // With cosine 1 and sine 0 these are plain forward and right; both turn together and so stay
    // at right angles to each other.
    const Vec3 rolling = add(scale(forward, steer_cos), scale(right, -steer_sin));
    const Vec3 across = add(scale(right, steer_cos), scale(forward, steer_sin));
    w.ground = {rolling[0], rolling[2]};
    const float along = dot(in.velocity, rolling);
    const float lateral = dot(in.velocity, across);
    w.rolling = along;
    w.side = lateral;
    // Magnitudes are compared, so the sign of the spin does not matter. Spin 50 at radius 0.3 with
    // 10 along gives 15 - 10 = 5; with 12 sideways the slip is 13. A locked wheel gives -10, which
    // counts through its square.
    const float longitudinal = std::fabs(image.spin_speed) * radius - std::fabs(along);
    w.slip = std::sqrt(longitudinal * longitudinal + lateral * lateral);
    w.load = image.load;
    heat += image.heat;
  }
  in.heat = heat / 4.0f;
  return in;
}

std::optional<source_vehicle::Runtime::TrackSurface> wheel_surface(const source_vehicle::Runtime& car,
                                                                   const CarInput& in, const WheelImage& image,
                                                                   std::size_t wheel) {
  if (!image.grounded || wheel >= in.wheels.size()) return std::nullopt;
  return car.track_surface_at(in.wheels[wheel].contact, scale(in.rotation[1], 2.0f));
}

CarInput read_car_input(const source_vehicle::Runtime& car, const Library& library, bool not_player) {
  const auto v = car.velocity();
  const auto images = wheel_images(car);
  CarInput in = car_input(car.pose(), Vec3{v[0], v[1], v[2]}, car.wheels(), images, not_player);
  // A wheel with no surface found keeps the number car_input left in place.
  for (std::size_t i = 0; i < 4; ++i) {
    if (const auto surface = wheel_surface(car, in, images[i], i)) in.wheels[i].surface = surface_number(library, surface->name);
  }
  return in;
}

}  // namespace quor_tools::tyre_smoke
