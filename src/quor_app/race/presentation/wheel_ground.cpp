/*
 * Works out, for each car's four wheels, where the tyre meets the ground, how it moves there and
 * how much load it carries. The update system calls refresh, which compares the drive's segment,
 * tick and world with the last ones seen and samples the cars again only when one has changed. The
 * results go into the shared WheelGround resource, whose generation rises with each new set. Both
 * systems added here run after the drive's present step.
 */
#include "quor_app/race/presentation/wheel_ground.hpp"

#include <cmath>

#include "quor_app/assembly.hpp"
#include "quor_app/effects/ground_effect_assets.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_app::wheel_ground {

namespace si = quor_world::standard_image;
namespace math = quor_engine::math;
using math::Vec3;

namespace {

Vec3 vec(const std::array<float, 4>& v) { return {v[0], v[1], v[2]}; }
Vec3 vec(const std::array<float, 3>& v) { return {v[0], v[1], v[2]}; }
Vec3 vec(const quor_world::Vec4& v) { return {v.x, v.y, v.z}; }
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }
bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

Vec3 ground_normal(bool in_contact, Vec3 n) {
  const float length = math::length(n);
  // Straight up stands in for a wheel off the ground or a normal too short or broken to scale. The
  // negated comparison also catches NaN.
  if (!in_contact || !finite(n) || !std::isfinite(length) || !(length > 1e-6f)) return {0.0f, 1.0f, 0.0f};
  return n * (1.0f / length);
}

// Measures how far the motion over the ground points away from the rolling direction: 0 along it,
// forwards or backwards, and 1 straight across. Moving (3, 0, 4) with rolling along z has
// direction (0.6, 0, 0.8), giving 1 - 0.8 = 0.2. Both up and rolling must have length 1.
float skid_measure(Vec3 contact_velocity, Vec3 up, Vec3 rolling) {
  const float speed = math::length(contact_velocity);
  // A nearly still contact has no dependable direction, so it counts as no skid.
  if (!(speed > 0.001f) || !std::isfinite(speed)) return 0.0f;
  const Vec3 ground = contact_velocity - up * math::dot(contact_velocity, up);
  const float ground_speed = math::length(ground);
  if (!(ground_speed > 0.0f) || !std::isfinite(ground_speed)) return 0.0f;
  return 1.0f - std::fabs(math::dot(ground * (1.0f / ground_speed), rolling));
}

float load_share(float load, float total) {
  // With no total, as when all wheels are in the air, the share is 0 instead of a division by
  // zero; otherwise 3000 of 12000 gives 0.25.
  if (!(total > 0.0f) || !std::isfinite(total) || !std::isfinite(load)) return 0.0f;
  return load / total;
}

std::array<Wheel, 4> sample(const quor_tools::source_vehicle::Runtime& runtime) {
  const auto pose = runtime.pose();
  const Vec3 right = vec(pose[0]);
  const Vec3 car_up = vec(pose[1]);
  const Vec3 forward = vec(pose[2]);
  const Vec3 origin = vec(pose[3]);
  const Vec3 velocity = vec(runtime.velocity());
  const Vec3 spin = vec(runtime.angular_velocity());
  const float car_speed = finite_or_zero(math::length(velocity));
  const si::ConstView image(runtime.world().outer.image);
  const auto poses = runtime.wheels();

  float total_load = 0.0f;
  // Each load is cleaned before adding, so one broken value cannot spoil the shares of the other
  // wheels.
  for (std::size_t i = 0; i < 4; ++i) total_load += finite_or_zero(get(image, si::wheel(i, si::wheel_field::load)));

  std::array<Wheel, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    Wheel& w = out[i];
    const auto& p = poses[i];
    // The wheel centre in the car's own axes: its pivot moved along the suspension by the current
    // travel.
    const Vec3 local = vec(p.pivot) + vec(p.suspension_axis) * p.travel;
    const float radius = finite_or_zero(get(image, si::wheel(i, si::wheel_field::radius)));
    const Vec3 centre = origin + right * local.x + car_up * local.y + forward * local.z;
    w.in_contact = get(image, si::wheel(i, si::wheel_field::mechanics_token)) != 0;
    w.front = i < 2;
    w.right = local.x < 0.0f;
    w.contact = centre - car_up * radius;
    w.up = ground_normal(w.in_contact, vec(get(image, si::suspension(i, si::suspension_field::contact_normal))));

    // The heading: the car's forward axis turned by the wheel's steer, laid onto the ground.
    const Vec3 heading = forward * p.steering[0] - right * p.steering[1];
    // Removing the part along the normal keeps the direction in the ground plane. If nothing is
    // left, the heading itself is used.
    const Vec3 in_plane = heading - w.up * math::dot(heading, w.up);
    const float in_plane_length = math::length(in_plane);
    w.rolling = in_plane_length > 0.0f && std::isfinite(in_plane_length) ? in_plane * (1.0f / in_plane_length)
                                                                          : math::normalize(heading);

    // A point on a turning body moves with the body's velocity plus the spin crossed with its
    // offset from the origin.
    w.contact_velocity = velocity + math::cross(spin, w.contact - origin);
    w.spin = finite_or_zero(get(image, si::wheel(i, si::wheel_field::spin_speed))) * radius;
    const float along = math::dot(w.contact_velocity, w.rolling);
    // Positive when the tyre surface runs faster than the ground passes, negative when it lags: a
    // locked wheel at 20 m/s gives -20.
    w.slip_speed = w.spin - along;
    w.lateral_speed = std::fabs(math::dot(w.contact_velocity, math::cross(w.up, w.rolling)));
    w.side_factor = skid_measure(w.contact_velocity, w.up, w.rolling);
    const float load = finite_or_zero(get(image, si::wheel(i, si::wheel_field::load)));
    w.extra = load;
    // Despite its name this holds the wheel's share of the car's load; the skid measure is in
    // side_factor, and extra keeps the load itself.
    w.skid_level = load_share(load, total_load);
    w.tyre_width = finite_or_zero(get(image, si::construction::outer_widths[i]));
    w.car_speed = car_speed;
    // A wheel in the air, or one with no surface found, keeps the default surface code.
    if (w.in_contact) {
      if (const auto surface = runtime.track_surface_at({w.contact.x, w.contact.y, w.contact.z},
                                                         {car_up.x * 2.0f, car_up.y * 2.0f, car_up.z * 2.0f})) {
        w.surface = surface->code;
      }
    }
  }
  return out;
}

Seen seen(const Driving& driving) {
  // The address serves only to tell one world from another and is never followed.
  const void* world = driving.world.get();
  return {driving.segment, driving.ticks(), world};
}

bool refresh(WheelGround& ground, const Driving& driving, std::optional<Seen>& last) {
  const Seen now = seen(driving);
  if (last && *last == now) return false;
  // Must be worked out before last is overwritten. It marks a break in the motion: the first
  // sample, a new segment or world, or tick 0.
  ground.reset = !last || last->segment != now.segment || last->world != now.world || now.tick == 0;
  last = now;
  ground.cars.clear();
  ground.cars.push_back(sample(driving.car()));
  if (driving.world) {
    const auto& world = *driving.world;
    // Starts at 1 because the drive's own car has already been added as entry 0.
    for (std::size_t car = 1; car < world.cars(); ++car) ground.cars.push_back(sample(world.runtime(car)));
  }
  ++ground.generation;
  return true;
}

std::string trace_line(std::uint64_t tick, std::size_t wheel, const Wheel& w) {
  using quor_base::text::plain;
  return "wheel_ground tick=" + std::to_string(tick) + " wheel=" + std::to_string(wheel) +
         " contact=" + (w.in_contact ? "true" : "false") + " surface=" + std::to_string(w.surface) +
         " slip=" + plain(w.slip_speed) + " lateral=" + plain(w.lateral_speed) + " skid=" + plain(w.side_factor) +
         " load=" + plain(w.skid_level);
}

Result<> install(quor_engine::App& app) {
  // A resource that is already there is kept.
  if (app.world().resource<WheelGround>() == nullptr) app.world().insert_resource(WheelGround{});
  app.add_system_fn(quor_engine::Stage::update, "quor_app::wheel_ground::update", update())
      .after(assembly::drive_present_label);
  app.add_system_fn(quor_engine::Stage::update, std::string(ground_effect_assets::validation_camera_label),
                    ground_effect_assets::validation_camera())
      .after(assembly::drive_present_label);
  ground_effect_assets::install_timing(app);
  return {};
}

quor_engine::SystemFn update() {
  // Shared so that copies of the system function keep one common record of the last sample.
  auto last = std::make_shared<std::optional<Seen>>();
  return [last](quor_engine::ecs::World& world) -> quor_engine::SystemResult {
    const ground_effect_assets::CostTimer cost(ground_effect_assets::Counter::tick);
    const auto* driving = world.resource<Driving>();
    auto* ground = world.resource_mut<WheelGround>();
    if (driving == nullptr || ground == nullptr) return {};
    if (!refresh(*ground, *driving, *last)) return {};
    // Holds a value here, since refresh has just stored one.
    const std::uint64_t tick = (*last)->tick;
    // Traces the drive's own car on every sixteenth tick; a tick that did not change has already
    // returned above, so it is not traced twice.
    if (settings::diagnostics().ground_trace && tick % 16 == 0 && !ground->cars.empty()) {
      for (std::size_t w = 0; w < 4; ++w) quor_base::trace::line(trace_line(tick, w, ground->cars[0][w]));
    }
    return {};
  };
}

}  // namespace quor_app::wheel_ground
