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
  if (!finite_input(input)) return fail("nonfinite force view input");
  const Body& b = input.body;
  std::array<Vectors, 4> out{};
  for (std::size_t i = 0; i < 4; ++i) {
    const Wheel& w = input.wheels[i];
    Vectors& v = out[i];
    v.longitudinal = b.lateral * w.sin + b.forward * w.cos;
    v.lateral = b.lateral * w.cos - b.forward * w.sin;
    // The hub sits at its travel along the suspension axis; the tyre touches one radius below it.
    const Vec4 local = w.mount + w.axis * w.travel;
    const Vec4 arm = b.lateral * local.x + b.up * local.y + b.forward * local.z - b.up * w.radius;
    v.point = b.position + arm;
    v.velocity = b.velocity + cross(b.angular_velocity, arm);
    if (!finite(v.longitudinal) || !finite(v.lateral) || !finite(v.point) || !finite(v.velocity)) {
      return fail("force view exceeds finite range");
    }
  }
  return out;
}

Input read(si::ConstView image) {
  Input in;
  in.body = Body{image.get(f::lateral_axis), image.get(f::forward_axis), image.get(f::up_axis),
                 image.get(f::position),     image.get(f::velocity),     image.get(f::angular_velocity)};
  for (std::size_t i = 0; i < 4; ++i) {
    Wheel& w = in.wheels[i];
    w.mount = image.get(si::wheel(i, wf::rest_position));
    w.axis = image.get(si::suspension(i, sf::axis));
    w.travel = image.get(si::wheel(i, wf::travel));
    w.radius = image.get(si::wheel(i, wf::radius));
    w.cos = image.get(si::wheel(i, wf::heading_cos));
    w.sin = image.get(si::wheel(i, wf::heading_sin));
  }
  return in;
}

void write(si::ScratchView step, const std::array<Vectors, 4>& vectors) {
  for (std::size_t i = 0; i < 4; ++i) {
    step.set(sc::contact_velocity[i], vectors[i].velocity);
    step.set(sc::longitudinal_axis[i], vectors[i].longitudinal);
    step.set(sc::lateral_axis[i], vectors[i].lateral);
    step.set(sc::application_point[i], vectors[i].point);
  }
}

}  // namespace quor_world::force_view
