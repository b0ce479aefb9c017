/*
 * Turns the steering state held in a car's image into new wheel headings. `apply` gathers the
 * input, picks the assisted or the unassisted calculation and stores two cosine and sine pairs per
 * wheel; `feedback` is needed for the assisted one alone. The stored pairs are read back as input
 * on the next call, so the image carries the steering from step to step. Storing comes after the
 * calculation has succeeded, so a refusal leaves the headings as they were.
 */
#include "quor_world/vehicle/steering/vehicle_steering.hpp"

#include "quor_base/result.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::vehicle_steering {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace sc = standard_image::scratch;

// The wheel whose record starts at `offset`, or 4 for none.
std::uint64_t wheel_at(std::int32_t offset) {
  // The comparison is exact: an offset that points inside a wheel record gives 4 as well.
  for (std::size_t w = 0; w < 4; ++w) {
    if (offset == static_cast<std::int32_t>(si::wheel_record(w))) return w;
  }
  return 4;
}

}  // namespace

steering_coefficients::Input input(si::ConstView image, float delta) {
  steering_coefficients::Input in;
  in.steering = get(image, f::steering_input);
  in.shake = get(image, f::steering_shake);
  in.speed = get(image, f::speed);
  in.distance = get(image, f::travelled_distance);
  in.a = wheel_at(get(image, f::steered_a));
  in.b = wheel_at(get(image, f::steered_b));
  in.lock = get(image, f::steering_lock);
  in.track = get(image, f::steering_track);
  in.wheelbase = get(image, f::wheelbase);
  in.limit_b = get(image, f::steering_limit_b);
  in.limit_a = get(image, f::steering_limit_a);
  in.delta = delta;
  for (std::size_t w = 0; w < 4; ++w) {
    steering_coefficients::Wheel& wheel = in.wheels[w];
    wheel.side = get(image, si::wheel(w, wf::rest_position)).x;
    wheel.toe = get(image, si::wheel(w, wf::toe));
    wheel.offset = get(image, f::steering_offsets[w]);
    // The names cross over here: the calculation's heading is the image's `steering_` pair, and
    // its applied heading the image's `heading_` pair. `apply` writes back with the same crossing,
    // so a change to one side alone would swap the pairs from one step to the next.
    wheel.heading_cos = get(image, si::wheel(w, wf::steering_cos));
    wheel.heading_sin = get(image, si::wheel(w, wf::steering_sin));
    wheel.applied_cos = get(image, si::wheel(w, wf::heading_cos));
    wheel.applied_sin = get(image, si::wheel(w, wf::heading_sin));
    wheel.limit = get(image, si::wheel(w, wf::heading_limit));
    wheel.second_toe = get(image, si::wheel(w, wf::second_toe));
    wheel.hold = get(image, f::steering_hold[w]);
  }
  // Just the value 1 switches this on, whereas `apply` takes any nonzero `assisted_steering` as
  // on.
  in.counter_steer = get(image, f::counter_steer) == 1;
  return in;
}

steering_feedback::Record feedback(const vehicle_force::Frame& record, const steering_coefficients::Input& in) {
  const si::ConstView image = record.image();
  const si::ConstScratchView step = record.step();
  steering_feedback::Record r;
  r.steering = in.steering;
  r.lock = in.lock;
  r.speed = in.speed;
  r.lateral = get(image, f::lateral_axis);
  r.up = get(image, f::up_axis);
  r.forward = get(image, f::forward_axis);
  r.position = get(image, f::position);
  r.velocity = get(image, f::velocity);
  r.angular_velocity = get(image, f::angular_velocity);
  // Index 4 would read past the four application points. Without a valid pair the contact points
  // keep the values that the record starts with.
  if (in.a < 4 && in.b < 4) {
    r.contact_a = get(step, sc::application_point[in.a]);
    r.contact_b = get(step, sc::application_point[in.b]);
  }
  // The velocity goes in as it is, not scaled to unit length, so `direction` can be zero when the
  // car stands still.
  r.direction = r.velocity;
  r.reference = r.forward;
  return r;
}

Result<void> apply(vehicle_force::Frame& record, const std::optional<assisted_steering::Parameters>& assisted,
                   float delta) {
  const si::View image = record.image();
  const steering_coefficients::Input in = input(image, delta);
  steering_coefficients::Output out{};
  if (get(image, f::assisted_steering) != 0) {
    // A car whose own data gives no set steers with the keyboard's, which follows from its lock.
    const assisted_steering::Parameters parameters = assisted ? *assisted : assisted_steering::keyboard_parameters(in.lock);
    // The applied sines from before this step, in wheel order, passed separately from the input
    // that also holds them.
    std::array<float, 4> previous{};
    for (std::size_t w = 0; w < 4; ++w) previous[w] = in.wheels[w].applied_sin;
    QUOR_TRY(out, assisted_steering::calculate(in, parameters, feedback(record, in), previous));
  } else {
    QUOR_TRY(out, steering_coefficients::unassisted(in));
  }
  // Both branches fill `out` for all four wheels before this loop starts, so the image never holds
  // a mix of new and old wheels.
  for (std::size_t w = 0; w < 4; ++w) {
    set(image, si::wheel(w, wf::steering_cos), out[w].heading_cos);
    set(image, si::wheel(w, wf::steering_sin), out[w].heading_sin);
    set(image, si::wheel(w, wf::heading_cos), out[w].applied_cos);
    set(image, si::wheel(w, wf::heading_sin), out[w].applied_sin);
  }
  return {};
}

}  // namespace quor_world::vehicle_steering
