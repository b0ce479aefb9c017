/*
 * Builds the test car in layers of plain words and floats. The base is a zero-filled image with
 * the car's constants written through typed field views; the vehicle step record copies the front
 * part of that image and adds scratch values, and the suspended prefix is in turn taken from that
 * record. The handled car starts again from the whole image and runs its handling block through
 * the reset with the handling record. Nothing is shared between calls, so a test may alter its
 * copy freely, but a change to the base image reaches each of these fixtures.
 */
#include "quor_world/testing/standard_car.hpp"

#include <algorithm>
#include <limits>

#include "quor_base/result.hpp"
#include "quor_world/core/word_record.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::test {

namespace {
namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace sc = standard_image::scratch;
namespace sf = standard_image::suspension_field;

// Even wheels sit at +x and odd ones at -x, wheels 0 and 1 at +z and 2 and 3 at -z, so wheel 3 is
// at (-0.8, 0, -1.3). The steering track and wheelbase below repeat these distances as 2 × 0.8 and
// 2 × 1.3 and must change with them.
Vec4 wheel_position(std::size_t w) { return {w % 2 == 0 ? 0.8f : -0.8f, 0.0f, w < 2 ? 1.3f : -1.3f, 1.0f}; }
}  // namespace

std::vector<std::uint32_t> standard_image_words() {
  // A field not set below reads as zero, which is why even neutral factors have to be written out.
  std::vector<std::uint32_t> words(si::image_words, 0u);
  // The view writes straight into `words`, so the vector must keep its size and storage while the
  // view is in use.
  const si::View image(words);

  set(image, f::suspension_wheels, 4);
  set(image, f::wheel_count, 4u);
  set(image, f::mass, car_mass);
  set(image, f::inverse_mass, 1.0f / car_mass);
  set(image, f::inertia[0], 1800.0f);
  set(image, f::inertia[1], 2000.0f);
  set(image, f::inertia[2], 500.0f);
  set(image, f::lateral_axis, Vec4{1.0f, 0.0f, 0.0f, 0.0f});
  set(image, f::up_axis, Vec4{0.0f, 1.0f, 0.0f, 0.0f});
  set(image, f::forward_axis, Vec4{0.0f, 0.0f, 1.0f, 0.0f});
  set(image, f::position, Vec4{0.0f, 0.5f, 0.0f, 1.0f});
  set(image, f::front_load_share, 0.5f);
  set(image, f::front_lateral_curve[1], 1.0f);
  set(image, f::rear_lateral_curve[1], 1.0f);
  // The mounts coincide with the wheels' rest positions, which are set from the same function
  // further down.
  for (std::size_t w = 0; w < 4; ++w) set(image, f::suspension_mounts[w], wheel_position(w));

  // Engine: running, coupled, in first; idle at 90 rad/s, cut at 700.
  set(image, f::engine_coupling, 1u);
  set(image, f::gear_index, 1u);
  set(image, f::clutch, 1.0f);
  set(image, f::ignition_request, std::uint8_t{1});
  set(image, f::starter, std::uint8_t{1});
  set(image, f::engine_running, std::uint8_t{1});
  set(image, f::engine_inertia, 0.2f);
  set(image, f::engine_speed_limit, 700.0f);
  set(image, f::reference_speed, 90.0f);
  set(image, f::engine_speed, 90.0f);
  // The curve climbs by 4000 an entry from 2000 at entry 0 to its peak of 102000 at entry 25, then
  // drops by 8000 an entry to 54000 at entry 31. Both branches give 102000 at 25, so there is no
  // jump at the peak.
  for (std::size_t k = 0; k < 32; ++k) {
    const float kf = static_cast<float>(k);
    set(image, f::power_curve[k], k <= 25 ? 4000.0f * kf + 2000.0f : 102000.0f - 8000.0f * (kf - 25.0f));
  }
  // One is the neutral value for a scale, multiplier or divisor; the zero fill would leave these
  // at 0 instead.
  for (const auto one : {f::power_scale, f::power_setup, f::power_damage, f::power_multiplier, f::power_divisor,
                         f::boost_power, f::drag_scale, f::drag_relief, f::stall_guard_scale, f::stall_guard_draw,
                         f::second_gear_downshift, f::brake_scale}) {
    set(image, one, 1.0f);
  }
  set(image, f::drag_factor, 0.0001f);
  set(image, f::fuel_weight, 60.0f);
  set(image, f::fuel, 60.0f);
  set(image, f::time_since_cut, 9999.0f);
  set(image, f::random_state, 12345u);

  // Gearbox: manual, ratios as listed, thresholds at 90% of the cut speed in each gear.
  for (std::size_t k = 0; k < 10; ++k) set(image, f::gear_ratios[k], car_ratios[k]);
  // A threshold is ratio × engine speed × wheel radius: first gear shifts up at 0.9 × 0.08 × 700 ×
  // 0.3 = 15.12. A gear's downshift speed is 95% of the upshift speed of the gear below, 14.364
  // for second, and that gap keeps the two from meeting. Sixth has no gear above it, so its
  // upshift speed is replaced after the loop by 10000; moving that line before the loop would
  // bring back 52.92.
  for (std::size_t k = 1; k <= 6; ++k) {
    set(image, f::upshift_speeds[k], 0.9f * car_ratios[k] * 700.0f * wheel_radius);
    set(image, f::downshift_speeds[k], k == 1 ? 0.0f : 0.95f * 0.9f * car_ratios[k - 1] * 700.0f * wheel_radius);
  }
  set(image, f::upshift_speeds[6], 10000.0f);
  set(image, f::direct_gear_request, 10u);
  set(image, f::shift_time, 0.2f);
  set(image, f::time_since_shift, 1.0f);
  set(image, f::reverse_exit_speed, 3.0f);

  // Brakes: front wheels 3000, rear 2000, even balance.
  set(image, f::rear_brake_capacity, 2000.0f);
  set(image, f::front_brake_capacity, 3000.0f);
  for (std::size_t w = 0; w < 4; ++w) set(image, f::brake_balance[w], 1.0f);

  // Radius, brake capacity and load repeat values held for the whole car, so both places must
  // agree. The load is a quarter of the weight, 1200 × 9.81 / 4 = 2943, and the drive shares of
  // the two rear wheels add up to 1.
  for (std::size_t w = 0; w < 4; ++w) {
    const bool front = w < 2;
    set(image, si::wheel(w, wf::rest_position), wheel_position(w));
    set(image, si::wheel(w, wf::radius), wheel_radius);
    set(image, si::wheel(w, wf::base_radius), wheel_radius);
    set(image, si::wheel(w, wf::outer_radius), 0.8f * wheel_radius);
    set(image, si::wheel(w, wf::front), static_cast<std::uint8_t>(front ? 1 : 0));
    set(image, si::wheel(w, wf::spin_inertia), wheel_spin_inertia);
    set(image, si::wheel(w, wf::brake_capacity), front ? 3000.0f : 2000.0f);
    set(image, si::wheel(w, wf::drive_share), front ? 0.0f : 0.5f);
    set(image, si::wheel(w, wf::final_grip), car_grip);
    set(image, si::wheel(w, wf::load), car_mass * 9.81f * 0.25f);
  }
  return words;
}

// Writes into the caller's image and leaves other fields alone. The steered fields take the value
// of `wheel_record` for wheels 0 and 1, not the bare wheel indices.
void steer(si::View image) {
  set(image, f::steering_lock, 0.6f);
  set(image, f::steered_a, static_cast<std::int32_t>(si::wheel_record(0)));
  set(image, f::steered_b, static_cast<std::int32_t>(si::wheel_record(1)));
  set(image, f::steering_track, 1.6f);
  set(image, f::wheelbase, 2.6f);
  set(image, f::steering_limit_a, 1.0f);
  set(image, f::steering_limit_b, 1.0f);
  set(image, f::assisted_steering, std::uint8_t{0});
  // A cosine of 1 is an angle of zero, so each wheel starts straight ahead.
  for (std::size_t w = 0; w < 4; ++w) {
    set(image, si::wheel(w, wf::heading_limit), 1.0f);
    set(image, si::wheel(w, wf::steering_cos), 1.0f);
    set(image, si::wheel(w, wf::heading_cos), 1.0f);
  }
}

vehicle_force::Frame standard_frame() {
  vehicle_force::Frame frame;
  frame.driven_wheels = {2, 3};
  const std::vector<std::uint32_t> words = standard_image_words();
  // Only the leading `prefix_words` of the image go into the frame; the scratch values are written
  // separately below.
  std::copy_n(words.begin(), si::prefix_words, frame.prefix.begin());

  // The largest float as traction bound means that the bound does not limit any ordinary force.
  const si::ScratchView step = frame.step();
  set(step, sc::traction_bound, std::numeric_limits<float>::max());
  for (std::size_t w = 0; w < 4; ++w) {
    set(step, sc::grip_limit[w], car_grip);
    set(step, sc::slide_factor[w], 1.0f);
    set(step, sc::grip_factor[w], 1.0f);
    set(step, sc::longitudinal_axis[w], Vec4{0.0f, 0.0f, 1.0f, 0.0f});
    set(step, sc::lateral_axis[w], Vec4{1.0f, 0.0f, 0.0f, 0.0f});
    const Vec4 rest = wheel_position(w);
    set(step, sc::application_point[w], Vec4{rest.x, 0.0f, rest.z, 1.0f});
  }
  set(step, sc::drive_split[2], 0.5f);
  set(step, sc::drive_split[3], 0.5f);
  return frame;
}

// Takes just the prefix of the standard frame; its scratch block is dropped. The previous basis is
// copied from the current axes and position, so the car shows no movement since the last step. A
// test that moves or turns the car afterwards has to update both to keep it at rest.
si::Prefix suspended_prefix() {
  si::Prefix prefix = standard_frame().prefix;
  const si::View image(prefix);
  set(image, f::suspension_scale, 1.0f);
  // e, f, g, h, f2, r2, h2 all 1, breakpoints 10, 20 and 30, final factor 1.
  for (std::size_t k = 0; k < 7; ++k) set(image, f::inertia_by_speed[k], 1.0f);
  set(image, f::inertia_by_speed[7], 10.0f);
  set(image, f::inertia_by_speed[8], 20.0f);
  set(image, f::inertia_by_speed[9], 30.0f);
  set(image, f::inertia_by_speed[10], 1.0f);
  set(image, f::previous_basis[0], get(image, f::lateral_axis));
  set(image, f::previous_basis[1], get(image, f::up_axis));
  set(image, f::previous_basis[2], get(image, f::forward_axis));
  set(image, f::previous_basis[3], get(image, f::position));
  // The spring rest is negative: -2943 / 60000 = -0.04905, the deflection at which the spring
  // carries one wheel's load at travel 0. It follows mass and spring rate, so changing either
  // constant keeps the balance.
  for (std::size_t w = 0; w < 4; ++w) {
    set(image, si::suspension(w, sf::axis), Vec4{0.0f, 1.0f, 0.0f, 0.0f});
    set(image, si::wheel(w, wf::lower_stop), -0.2f);
    set(image, si::wheel(w, wf::upper_stop), 0.2f);
    set(image, si::wheel(w, wf::cast_top), 0.3f);
    set(image, si::wheel(w, wf::spring_rate), car_spring_rate);
    set(image, si::wheel(w, wf::spring_rest), -(car_mass * 9.81f * 0.25f) / car_spring_rate);
    set(image, si::wheel(w, wf::stop_travel), 0.2f);
    set(image, si::wheel(w, wf::damping), 4000.0f);
    set(image, si::wheel(w, wf::extension_factor), 1.0f);
    set(image, si::wheel(w, wf::high_speed_factor), 1.0f);
    // Each wheel owns ten consecutive values, five pairs of 0 and the radius; wheel 2 fills
    // indices 20 to 29. The same radius in each pair is what makes the tyre round.
    for (std::size_t k = 0; k < 5; ++k) {
      set(image, f::radius_samples[10 * w + 2 * k], 0.0f);
      set(image, f::radius_samples[10 * w + 2 * k + 1], wheel_radius);
    }
  }
  return prefix;
}

std::array<float, 90> handling_record() {
  // Offsets that are not assigned below stay zero.
  std::array<float, 90> r{};
  // Offsets count bytes and must be multiples of 4: 188 lands in element 47. The highest one used,
  // 356, is element 89, the last of the 90, so a larger offset would write past the array.
  const auto at = [&r](std::size_t offset, float v) { r[offset / 4] = v; };
  // Damage scale 1 and no chances for every system.
  for (const std::size_t group : {0, 20, 40, 64, 116, 128, 140, 152, 164, 176, 236, 276, 296}) at(group, 1.0f);
  at(12, 0.5f), at(16, 0.2f);                                           // driveshaft
  at(32, 0.3f), at(36, 0.2f);                                           // turbo
  at(52, 0.5f), at(56, 0.5f), at(60, 0.2f);                             // suspension
  at(76, 0.2f), at(80, 0.05f), at(84, 0.02f), at(88, 1.0f), at(92, 0.2f), at(96, 0.8f), at(100, 0.1f);
  at(104, 10.0f), at(108, 0.1f), at(112, 50.0f);                        // wheel
  // Covers offsets 188 to 208, ending just before the brake values at 212.
  for (std::size_t k = 0; k < 6; ++k) at(188 + 4 * k, 1.0f);
  at(212, 0.5f), at(216, 1000.0f), at(220, 5000.0f), at(224, 0.2f);     // brakes
  at(228, 0.3f);                                                        // rear spoiler
  at(248, 0.8f), at(252, 0.0f);                                         // radiator
  at(256, 10.0f), at(260, 0.4f), at(264, 0.5f), at(268, 0.5f), at(272, 0.2f);  // engine
  at(288, 0.2f), at(292, 0.2f);                                         // exhaust
  at(308, 0.5f), at(312, 0.05f), at(316, 0.2f), at(320, 0.1f), at(324, 0.5f);  // gearbox
  at(328, 1.0f), at(332, 20.0f), at(336, 2.0f), at(340, 30.0f), at(344, 0.5f), at(348, 2.0f), at(352, 1.5f),
      at(356, 50.0f);
  return r;
}

vehicle_handling::State handled_car() {
  namespace hb = si::handling_block;
  vehicle_handling::State state;
  state.image = standard_image_words();
  state.words = {1u, 777u};
  const si::View image(state.image);
  set(image, f::collision_damage_enabled, std::uint8_t{1});
  set(image, f::collision_damage_applies, std::uint8_t{1});
  // Centres each box on its wheel. The enable field is addressed again as a single byte at the
  // same offset, so that the flag is written as a byte.
  for (std::size_t i = 0; i < 4; ++i) {
    set(image, si::in_image(hb::region_centre(i)), wheel_position(i));
    set(image, si::in_image(hb::region_half_extents(i)[0]), 0.2f);
    set(image, si::in_image(hb::region_half_extents(i)[1]), 0.3f);
    set(image, si::in_image(hb::region_half_extents(i)[2]), 0.3f);
    set(image, si::Field<std::uint8_t>{si::in_image(hb::region_enable(i)).offset}, std::uint8_t{1});
  }
  for (std::size_t k = 0; k < 3; ++k) set(image, si::in_image(hb::wear_scales[k]), 1.0f);
  set(image, si::in_image(hb::event_word), vehicle_handling::notifications_enabled);

  // The block is copied out only after the boxes, wear scales and event word are written, so the
  // reset works from the prepared image. Its result then replaces the same words; `handling_base`
  // is a byte offset, hence the division by 4.
  vehicle_handling::Block block{};
  std::copy_n(state.image.begin() + si::handling_base / 4, block.size(), block.begin());
  const auto reset = quor_base::must(vehicle_handling::reset(block, handling_record(), 1u, vehicle_handling::notifications_on));
  std::copy(reset.block.begin(), reset.block.end(), state.image.begin() + si::handling_base / 4);

  // The head repeats the image's position and mass, with no rotation, so that both describe the
  // same car.
  Pose pose = Pose::identity();
  pose[3] = get(image, f::position);
  word_record::set(state.head, body_record::published_pose, pose);
  word_record::set(state.head, body_record::mass, car_mass);
  return state;
}

}  // namespace quor_world::test
