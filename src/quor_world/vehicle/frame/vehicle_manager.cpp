/*
 * Guards one car's vehicle stage. The contact pool is validated first, then the ownership and
 * activation cells and the ratio cell of the current gear are checked, and only after that are two
 * cells of the image set and the vehicle job run. The wheel contact records are made from the
 * image as the job leaves it, and the body axes are repaired last. One path works on the caller's
 * own state and pool; the other takes a state over, keeps the step record's prefix equal to the
 * image and gives back a new pool.
 */
#include "quor_world/vehicle/frame/vehicle_manager.hpp"

#include <algorithm>
#include <utility>
#include <cmath>

#include "quor_base/result.hpp"
#include "quor_world/vehicle/image/estimates.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::vehicle_manager {

namespace {

namespace si = standard_image;
namespace f = si::field;
namespace k = si::construction;

// The largest speed measure the factor check accepts.
inline constexpr float speed_bound = 1e10f;
inline constexpr std::uint32_t last_factor = 9;

bool valid_activation(si::ConstView image) {
  if (get(image, f::ownership_a) != 0 || get(image, f::ownership_b) != 0 || get(image, f::ownership_c) != 0 ||
      get(image, f::ownership_d) != 0) {
    return false;
  }
  std::uint8_t b[4];
  for (std::size_t i = 0; i < 4; ++i) {
    b[i] = get(image, f::activation[i]);
    if (b[i] > 1) return false;
  }
  // Byte 3 ties byte 1 to the others: it has to be 0 when byte 2 is set and equal to byte 0
  // otherwise. So 1,1,0,1 passes and 1,0,0,1 does not, while with byte 3 clear the first three may
  // be any mix of 0 and 1.
  if (b[3] != 0 && b[1] != (b[2] != 0 ? 0 : b[0])) return false;
  return get(image, f::wheel_contact_mode) <= 1 && get(image, f::wheel_contact_enable) <= 1;
}

// The factor table's entry i is the ratio cell of gear i + 1; its index is the gear index.
bool valid_factor(si::ConstView image) {
  const std::uint32_t index = get(image, f::gear_index);
  // The index is bounded before it is used, since it selects the ratio cell read below.
  if (index > last_factor) return false;
  const float speed = get(image, f::speed);
  if (!finite(speed) || std::fabs(speed) > speed_bound) return false;
  const float entry = get(image, vehicle_force::ratio_cell(index + 1));
  if (!finite(entry)) return false;
  // A zero ratio below the last index passes only when the engine speed over a positive limit is
  // finite; a nonzero ratio, or index 9, skips the division.
  if (index != last_factor && entry == 0.0f) {
    const float numerator = get(image, f::engine_speed);
    const float divisor = get(image, f::engine_speed_limit);
    if (!finite(numerator) || !positive(divisor) || !finite(numerator / divisor)) return false;
  }
  return true;
}

}  // namespace

Result<Vec4> norm(const Vec4& v) {
  const float s = length_squared(v);
  // The squared length is tested, not the length: a component of 3e38 overflows when squared and
  // one of 1e-30 underflows, so both are refused although the vector itself is finite.
  if (!normal(s) || !(s > 0.0f)) return fail("invalid manager basis");
  const Vec4 out = v * estimates::reciprocal_sqrt(s);
  if (!finite(out)) return fail("nonfinite manager basis");
  return out;
}

// The direction of the forward axis is kept, and up and lateral are rebuilt around it; the stored
// up axis is not read. A lateral axis parallel to forward gives a zero cross product and is
// refused.
Result<void> repair(std::span<std::uint32_t> words) {
  if (words.size() < si::prefix_words) return fail("invalid manager basis");
  const si::View image(words);
  const auto axis = [](Vec4 a) {
    a.w = 0.0f;
    return a;
  };
  // All three axes are computed before the first write, so a refusal leaves the image as it was.
  QUOR_TRY(const Vec4 forward, norm(axis(get(image, f::forward_axis))));
  QUOR_TRY(const Vec4 up, norm(axis(cross(forward, axis(get(image, f::lateral_axis))))));
  QUOR_TRY(const Vec4 lateral, norm(axis(cross(up, forward))));
  set(image, f::lateral_axis, axis(lateral));
  set(image, f::up_axis, axis(up));
  set(image, f::forward_axis, axis(forward));
  set(image, f::previous_basis[0], get(image, f::lateral_axis));
  set(image, f::previous_basis[1], get(image, f::up_axis));
  set(image, f::previous_basis[2], get(image, f::forward_axis));
  set(image, f::previous_basis[3], get(image, f::position));
  set(image, f::previous_velocity, get(image, f::velocity));
  set(image, f::previous_angular_velocity, get(image, f::angular_velocity));
  return {};
}

Result<ContactOutput> contacts(const vehicle_outer::State& state, const wheel_contacts::Pool& pool,
                               const vehicle_job::Services& services, const vehicle_job::Receiver* receiver, float delta,
                               float gravity) {
  // The copy is handed over in place of the caller's state, which therefore survives a failure at
  // any stage.
  return contacts(vehicle_outer::State(state), pool, services, receiver, delta, gravity);
}

Result<vehicle_step::Mechanics> contacts_in_place(vehicle_outer::State& state, wheel_contacts::Pool& pool,
                                                  const vehicle_job::Services& services, float delta, float gravity) {
  QUOR_TRY(wheel_contacts::validate(si::ConstView(state.image), pool));
  if (state.image.size() != si::image_words) return fail("inconsistent manager ownership");
  const si::ConstView image(state.image);
  if (!valid_activation(image)) return fail("unsupported manager ownership or activation");
  if (!valid_factor(image)) return fail("invalid single-car manager factor");
  // Everything is done to the image; the step record's own prefix is the caller's.
  const si::View writable(state.image);
  set(writable, k::air_density_scale, 1.0f);
  set(writable, f::activation[3], std::uint8_t{0});
  QUOR_TRY(const vehicle_step::Mechanics mechanics,
           vehicle_job::calculate_in_place(state, services, delta, gravity));
  // The records are appended before the repair, so a repair that fails leaves them in the pool.
  QUOR_TRY(wheel_contacts::append(si::ConstView(state.image), state.head, pool));
  QUOR_TRY(repair(state.image));
  return mechanics;
}

Result<ContactOutput> contacts(vehicle_outer::State&& state, const wheel_contacts::Pool& pool,
                               const vehicle_job::Services& services, const vehicle_job::Receiver* receiver, float delta,
                               float gravity) {
  QUOR_TRY(wheel_contacts::validate(si::ConstView(state.image), pool));
  if (!vehicle_job::owned(state)) return fail("inconsistent manager ownership");
  const si::ConstView image(state.image);
  if (!valid_activation(image)) return fail("unsupported manager ownership or activation");
  if (!valid_factor(image)) return fail("invalid single-car manager factor");

  // The state is moved only once the checks have passed: a refusal above leaves the caller's
  // object whole, a failure below does not.
  vehicle_outer::State work = std::move(state);
  {
    const si::View writable(work.image);
    set(writable, k::air_density_scale, 1.0f);
    set(writable, f::activation[3], std::uint8_t{0});
    // The job compares the record's prefix with the image before it runs, so the two cells just
    // set have to reach the record as well.
    std::copy_n(work.image.begin(), si::prefix_words, work.record.prefix.begin());
  }
  QUOR_TRY(auto job, vehicle_job::calculate_staged(std::move(work), services, receiver, delta, gravity));
  QUOR_TRY(auto emitted, wheel_contacts::calculate(si::ConstView(job.state.image), job.state.head, pool));
  QUOR_TRY(repair(job.state.image));
  // The repair has rewritten axes and previous values since the job last copied the prefix;
  // without this copy the ownership check would refuse the state on its next pass.
  std::copy_n(job.state.image.begin(), si::prefix_words, job.state.record.prefix.begin());
  return ContactOutput{std::move(job.state), job.mechanics, std::move(emitted)};
}

}  // namespace quor_world::vehicle_manager
