/*
 * Works out where each wheel's tyre meets the ground, how fast that point of the body moves, and
 * the body's lateral and forward axes turned by the wheel's heading. `read` gathers the input from
 * the image, `prepare` computes from that input alone, and `write` puts the four results into the
 * step scratch block. `prepare` hands back four finite results or an error, so its result has to
 * be checked before `write`.
 */
#include "quor_world/vehicle/force/force_view.hpp"

#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::force_view {

namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace sf = standard_image::suspension_field;
namespace sc = standard_image::scratch;

bool finite_input(const Input& in) {
  const Body& b = in.body;
  bool ok = finite(b.lateral) && finite(b.forward) && finite(b.up) && finite(b.position) && finite(b.velocity) &&
            finite(b.angular_velocity);
  for (const Wheel& w : in.wheels) {
    ok = ok && finite(w.mount) && finite(w.axis) && finite(w.travel) && finite(w.radius) && finite(w.cos) &&
         finite(w.sin);
  }
  return ok;
}

}  // namespace

Result<std::array<Vectors, 4>> prepare(const Input& input) {
  // Checked first, so that a later non-finite result can only mean the arithmetic overflowed.
  if (!finite_input(input)) return fail("nonfinite force view input");
  const Body& b = input.body;
  std::array<Vectors, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const Wheel& w = input.wheels[i];
    Vectors& v = out[i];
    // Nothing normalises cos and sin: the turned axes keep the body axes' length only while cos² +
    // sin² = 1.
    v.longitudinal = b.lateral * w.sin + b.forward * w.cos;
    v.lateral = b.lateral * w.cos - b.forward * w.sin;
    // The hub sits at its travel along the suspension axis; the tyre touches one radius below it.
    const Vec4 local = w.mount + w.axis * w.travel;
    // World-space offset from the body's position. With 0.1 travel, a 0.3 radius and a mount at
    // height 0, the up part is -0.2. The mount's w is not used.
    const Vec4 arm = b.lateral * local.x + b.up * local.y + b.forward * local.z - b.up * w.radius;
    v.point = b.position + arm;
    // Rigid-body velocity needs the offset `arm`; the world point would make the result depend on
    // the distance from the origin.
    v.velocity = b.velocity + cross(b.angular_velocity, arm);
    if (!finite(v.longitudinal) || !finite(v.lateral) || !finite(v.point) || !finite(v.velocity)) {
      return fail("force view exceeds finite range");
    }
  }
  return out;
}

Input read(si::ConstView image) {
  Input in;
  in.body = Body{get(image, f::lateral_axis), get(image, f::forward_axis), get(image, f::up_axis),
                 get(image, f::position),     get(image, f::velocity),     get(image, f::angular_velocity)};
  for (std::size_t i = 0; i < 4; ++i) {
    Wheel& w = in.wheels[i];
    w.mount = get(image, si::wheel(i, wf::rest_position));
    w.axis = get(image, si::suspension(i, sf::axis));
    w.travel = get(image, si::wheel(i, wf::travel));
    w.radius = get(image, si::wheel(i, wf::radius));
    w.cos = get(image, si::wheel(i, wf::heading_cos));
    w.sin = get(image, si::wheel(i, wf::heading_sin));
  }
  return in;
}

void write(si::ScratchView step, const std::array<Vectors, 4>& vectors) {
  for (std::size_t i = 0; i < 4; ++i) {
    set(step, sc::contact_velocity[i], vectors[i].velocity);
    set(step, sc::longitudinal_axis[i], vectors[i].longitudinal);
    set(step, sc::lateral_axis[i], vectors[i].lateral);
    set(step, sc::application_point[i], vectors[i].point);
  }
}

}  // namespace quor_world::force_view
