#pragma once

// A car built by the standard car construction from its fixture files (a tuning row and a vehicle
// description), standing on a synthetic flat track that the wheels find through the packed-mesh
// query, with the rest of its state as a loader leaves it. `tick` runs the vehicle manager for one
// fixed tick and then moves the car's body as a world holding nothing else would: to where the
// vehicle model put it. Header-only, so the benchmarks build it too.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "quor_base/result.hpp"
#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_fixtures/vehicle/drivable_car.hpp"
#include "quor_fixtures/vehicle/tuning.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/vehicle/tuning.hpp"
#include "quor_formats/vehicle/vehicle.hpp"
#include "quor_formats/vehicle/vehicle_properties.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"
#include "quor_tools/testing/rear_driven_car.hpp"
#include "quor_tools/vehicle/standard_car.hpp"
#include "quor_world/testing/packed_test_util.hpp"
#include "quor_world/track/grid_population.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/frame/vehicle_manager.hpp"

namespace quor_tools::test {

namespace dc {
namespace qw = quor_world;
namespace si = qw::standard_image;
namespace body = qw::body_record;
}  // namespace dc

// The fixed tick of the runtimes.
inline constexpr float tick_length = 0.016f;
inline constexpr float gravity = 9.81f;
// The car's body starts this high above the track at y = 0.
inline constexpr float drop_height = 0.75f;

// The vehicle description: the drivable car's WHEELS element with both axles and the four
// widths, and its collision body.
inline std::vector<std::uint8_t> vehicle_description() {
  return quor_fixtures::binxml::write(quor_fixtures::drivable_car::description());
}

// The car's properties: the tuning fixture's standard row read by the properties reader, with the
// engine, gearbox, springs and aerodynamics a drivable rear-driven 1200 kg car has.
inline standard_car::Properties properties() {
  auto row = quor_fixtures::tuning::standard_row();
  row.at(12).assign(1, '2');  // a column the properties reader divides by
  const auto bytes = quor_fixtures::tuning::write({row});
  const auto table = quor_base::must(quor_formats::tuning::read(bytes));
  auto p = quor_base::must(quor_formats::vehicle_properties::read(table.rows.at(0), quor_formats::vehicle_properties::standard_stamp));
  set_rear_driven_drivetrain(p, 1, 60000.0f, 3000.0f);
  p.set_f32(1304, 0.5f);
  // Dampers of 4000 on every wheel, their extension and high-speed factors 1, no knee.
  for (const std::size_t at : {1088u, 1092u}) p.set_f32(at, 4000.0f);
  for (const std::size_t at : {1080u, 1084u, 1104u, 1108u}) p.set_f32(at, 1.0f);
  // The set-up ranges (upper ends from 64, lower ends 120 bytes on) pinned to the car's own values,
  // so that the default set-ups keep them.
  const auto pin = [&p](std::size_t range, float value) {
    p.set_f32(range, value);
    p.set_f32(range + 120, value);
  };
  pin(80, 55000.0f);
  pin(84, 60000.0f);
  pin(88, 4000.0f);
  pin(92, 4000.0f);
  pin(96, 4000.0f);
  pin(100, 4000.0f);
  pin(104, 4000.0f);
  // Travel from -0.2 to the upper stop, a stop travel of 0.2 and tyres whose load grips fully.
  for (const std::size_t at : {1052u, 1056u}) p.set_f32(at, 0.2f);
  for (const std::size_t at : {1028u, 1032u}) p.set_f32(at, 1.0f / 0.9f);
  p.set_f32(1020, -0.2f);
  p.set_f32(1024, -0.2f);
  // An inertia-by-speed table that leaves the inertia as it is.
  for (std::size_t j = 0; j < 7; ++j) p.set_f32(1376 + 4 * j, 1.0f);
  p.set_f32(1404, 10.0f);
  p.set_f32(1408, 20.0f);
  p.set_f32(1412, 30.0f);
  return p;
}

// A handling-damage record whose collisions and landings start damage only far beyond what a
// car dropped or driven on a plane meets (the acceleration thresholds at 328 to 340).
inline quor_formats::handling_damage::Configuration handling() {
  quor_formats::handling_damage::Configuration record;
  record.at(328) = 1000.0f;
  record.at(332) = 2000.0f;
  record.at(336) = 1000.0f;
  record.at(340) = 2000.0f;
  return record;
}

// One surface everywhere: plain tarmac that grips with a coefficient of 1.
inline quor_world::vehicle_contact_force::Entry tarmac() {
  quor_world::vehicle_contact_force::Entry e;
  e.base_grip = 1.0f;
  e.kind = quor_world::vehicle_contact_force::plain;
  return e;
}

class DrivenCar {
 public:
  DrivenCar() {
    // One flat chunk in each quarter of the grid, low x and low z first.
    shapes_.add(quor_world::test::flat_chunk(-200, -200, 0, 0), 7);
    shapes_.add(quor_world::test::flat_chunk(0, -200, 200, 0), 7);
    shapes_.add(quor_world::test::flat_chunk(-200, 0, 0, 200), 7);
    shapes_.add(quor_world::test::flat_chunk(0, 0, 200, 200), 7);
    const std::vector<quor_world::grid_population::Entry> entries{
        {1, {0, 0, 1}}, {2, {32768, 0, 1}}, {3, {0, 32768, 1}}, {4, {32768, 32768, 1}}};
    grid_ = quor_base::must(quor_world::grid_population::build({-200, -200, 200, 200}, entries));
  }

  // Builds the car and places it at `drop_height` with its wheels hanging free.
  [[nodiscard]] quor_world::Result<void> build() {
    const auto description = quor_base::must(quor_formats::binxml::read(vehicle_description_bytes_));
    const auto axles = quor_formats::vehicle::read_wheel_geometry(description);
    const auto widths = quor_formats::vehicle::read_outer_wheel_widths(description);
    if (!axles || !widths) return quor_world::fail("vehicle description unreadable");
    QUOR_TRY(auto car, standard_car::initialize_with_outer_wheels(properties(), *axles, *widths, 200679u, gravity));
    QUOR_TRY(car.configure_suspension(*axles));
    QUOR_TRY(car.configure_handling(handling(), true));
    car.reset_engine();
    standard_car::apply_default_downforce_setup(car.image);
    standard_car::apply_default_wheel_setup(car.image);
    QUOR_TRY(car.shift());

    state.image = std::move(car.image);
    state.record.driven_wheels = car.driven_wheels;
    // What the loader adjusts before the first tick.
    if (auto prepared = source_vehicle::prepare_image(state.image); !prepared) {
      return quor_world::fail(prepared.error() == "invalid source idle engine speed"
                                  ? "invalid source idle engine speed"
                                  : "invalid initialized suspension wheel identity");
    }
    const dc::si::View image(state.image);
    namespace f = dc::si::field;
    // The unassisted steering: the assisted one needs parameters the car does not carry.
    set(image, f::assisted_steering, std::uint8_t{0});
    set(image, f::position, quor_world::Vec4{0.0f, drop_height, 0.0f, 1.0f});
    using quor_world::word_record::set;
    quor_world::Mat4 start = quor_world::Mat4::identity();
    start[3] = quor_world::Vec4{0.0f, drop_height, 0.0f, 1.0f};
    set(state.head, dc::body::published_pose, start);
    set(state.head, dc::body::physical_pose, quor_world::word_record::get(state.head, dc::body::published_pose));
    set(state.head, dc::body::marker, 448u);
    // Hard landings damage the car, as in a race; the damage random state is the construction's.
    state.words = {1u, car.damage_seed};
    std::copy_n(state.image.begin(), dc::si::prefix_words, state.record.prefix.begin());
    return {};
  }

  // One fixed tick at the given pedals, published by `receiver` when one is given.
  [[nodiscard]] quor_world::Result<void> tick(float throttle, float brake,
                                              const quor_world::vehicle_job::Receiver* receiver = nullptr) {
    namespace f = dc::si::field;
    const dc::si::View image(state.image);
    set(image, f::throttle_pedal, throttle);
    set(image, f::raw_throttle, throttle);
    set(image, f::brake_pedal, brake);
    set(image, f::raw_brake, brake);
    std::copy_n(state.image.begin(), dc::si::prefix_words, state.record.prefix.begin());
    quor_world::wheel_cast::TrackCast cast(grid_, shapes_, {codes_, surfaces_}, hint_);
    const quor_world::vehicle_job::Services services{cast, controls, table_};
    QUOR_TRY(auto out, quor_world::vehicle_manager::contacts(state, pool, services, receiver, tick_length, gravity));
    state = std::move(out.state);
    // Nothing else in the world: the body goes where the vehicle model moved it.
    const dc::si::ConstView moved(state.image);
    using quor_world::word_record::set;
    const quor_world::Mat4 pose{{{get(moved, f::lateral_axis), get(moved, f::up_axis), get(moved, f::forward_axis),
                                  get(moved, f::position)}}};
    set(state.head, dc::body::published_pose, pose);
    set(state.head, dc::body::physical_pose, pose);
    return {};
  }

  quor_world::vehicle_outer::State state;
  // The four track chunks are the world's wheel contact shapes.
  quor_world::wheel_contacts::Pool pool{{}, 0, 4};
  quor_world::vehicle_controls::Input controls;

 private:
  std::vector<std::uint8_t> vehicle_description_bytes_ = vehicle_description();
  quor_world::test::ShapeList shapes_;
  quor_world::candidate_grid::Grid grid_;
  quor_world::rectangle_cull::Cache hint_;
  std::vector<std::uint32_t> codes_{7};
  std::vector<quor_world::contact_material::Mechanics> surfaces_{quor_world::contact_material::defaults};
  std::vector<quor_world::vehicle_contact_force::Entry> table_{tarmac()};
};

}  // namespace quor_tools::test
