/*
 * Builds a car image from property bytes, axle geometry, four wheel widths, an identity and
 * gravity, then compares its fields with values worked out from those inputs. `properties` and
 * `axles` supply front and rear values that differ, and `built` runs the construction with them,
 * so a swapped wheel or axle shows up. Wheels keep one order throughout: front right, front left,
 * rear right, rear left. The later tests change a built car in place through the configure calls,
 * `reset_engine` and the default set-ups, which work on the same image.
 */
#include "quor_tools/vehicle/standard_car.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "quor_fixtures/container/binxml_writer.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_tools/testing/rear_driven_car.hpp"
#include "quor_world/vehicle/image/damage_random.hpp"
#include "quor_world/vehicle/steering/steering_control.hpp"

namespace quor_tools::standard_car {
namespace {

namespace si = quor_world::standard_image;
namespace f = si::field;
namespace wf = si::wheel_field;
namespace hb = si::handling_block;
namespace k = si::construction;
using quor_formats::vehicle::AxleGeometry;
using quor_formats::vehicle::WheelGeometry;
using quor_world::Vec4;

std::string_view refusal(const Result<Car>& r) { return r ? "(no refusal)" : r.error().message; }

// A rear-driven 1200 kg car with a six-speed gearbox and a rising power curve; front and rear
// values of every pair differ (the front's offset first, as the wheel records take them).
Properties properties(std::int32_t layout = 1) {
  Properties p;
  test::set_rear_driven_drivetrain(p, layout, 2000.0f, 100.0f);
  p.set_f32(1060, 0.002f);
  p.set_f32(1064, 0.001f);
  p.set_f32(1304, 0.25f);
  p.set_f32(1320, -0.01f);
  p.set_f32(1328, -0.02f);
  p.set_f32(1460, 0.015f);
  p.set_f32(1464, 0.025f);
  return p;
}

// Front and rear axles of different placement and size.
WheelGeometry axles() { return {{0.78f, 0.32f, -1.2f, 0.33f}, {0.8f, 0.3f, 1.4f, 0.31f}}; }

// Every wheel a width of its own: front right, front left, rear right, rear left.
constexpr std::array<float, 4> widths{0.24f, 0.23f, 0.22f, 0.21f};

Car built(const Properties& p = properties(), std::uint32_t identity = 200679u) {
  auto car = initialize_with_outer_wheels(p, axles(), widths, identity, 9.81f);
  EXPECT_TRUE(car) << refusal(car);
  return car ? std::move(*car) : Car{};
}

TEST(StandardCar, WidthMassAndGravityLimits) {
  const auto with_widths = [](float w) {
    return refusal(initialize_with_outer_wheels(properties(), axles(), {w, 0.2f, 0.2f, 0.2f}, 1u, 9.81f));
  };
  EXPECT_EQ(with_widths(10.0f), "(no refusal)");
  // Near 10 neighbouring floats are about 0.00000095 apart, so this literal rounds to the first
  // float above 10: the upper limit is inclusive, with no tolerance.
  EXPECT_EQ(with_widths(10.000001f), "invalid outer wheel widths");
  EXPECT_EQ(with_widths(0.0f), "invalid outer wheel widths");
  // A NaN fails every ordered comparison, so a check of the form `w <= 0 || w > 10` would let it
  // through; the limits must be tested in a way that refuses it.
  EXPECT_EQ(with_widths(std::nanf("")), "invalid outer wheel widths");

  const auto with_mass = [](float m) {
    Properties p = properties();
    p.set_f32(304, m);
    return refusal(initialize_with_outer_wheels(p, axles(), widths, 1u, 9.81f));
  };
  EXPECT_EQ(with_mass(1000000.0f), "(no refusal)");
  // Floats are 0.0625 apart here, so the literal is stored as 1000000.125, two steps above the
  // limit.
  EXPECT_EQ(with_mass(1000000.1f), "unsupported cold Standard constructor input");
  // Positive but subnormal (the smallest normal float is about 1.18e-38). Its reciprocal, 1e40,
  // exceeds the float range, and the image stores an inverse mass.
  EXPECT_EQ(with_mass(1e-40f), "unsupported cold Standard constructor input");
  EXPECT_EQ(refusal(initialize_with_outer_wheels(properties(), axles(), widths, 1u, 0.0f)), "(no refusal)");
  EXPECT_EQ(refusal(initialize_with_outer_wheels(properties(), axles(), widths, 1u, -9.81f)),
            "unsupported cold Standard constructor input");
  EXPECT_EQ(refusal(initialize_with_outer_wheels(properties(4), axles(), widths, 1u, 9.81f)),
            "unsupported cold Standard constructor input");
  WheelGeometry big = axles();
  big.rear.radius = 10.5f;
  EXPECT_EQ(refusal(initialize_with_outer_wheels(properties(), big, widths, 1u, 9.81f)),
            "unsupported cold Standard constructor input");
}

TEST(StandardCar, AnAsymmetricCarKeepsItsWheelsInTheOneOrder) {
  const Car car = built();
  const si::ConstView image(car.image);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(get(image, k::outer_widths[i]), widths[i]) << i;
    EXPECT_EQ(get(image, si::in_image(hb::region_half_extents(i)[0])), widths[i]) << i;
  }
  // Wheels 0 and 1 take the front axle (z 1.4, radius 0.31), 0 and 2 the axle's +x.
  const auto rest = [&](std::size_t i) { return get(image, si::wheel(i, wf::rest_position)); };
  // The positions are centred between the axles, so the front has positive z and the rear
  // negative: about 1.3 and -1.3 from 1.4 and -1.2.
  EXPECT_GT(rest(0).z, 0.0f);
  EXPECT_EQ(rest(0).z, rest(1).z);
  EXPECT_LT(rest(2).z, 0.0f);
  EXPECT_GT(rest(0).x, rest(1).x);
  EXPECT_GT(rest(2).x, rest(3).x);
  EXPECT_EQ(get(image, si::wheel(0, wf::radius)), 0.31f);
  EXPECT_EQ(get(image, si::wheel(3, wf::radius)), 0.33f);
  EXPECT_FLOAT_EQ(get(image, si::wheel(1, wf::outer_radius)), 0.8f * 0.31f);
  EXPECT_EQ(get(image, si::wheel(0, wf::front)), 1);
  EXPECT_EQ(get(image, si::wheel(2, wf::front)), 0);
  // The wheel records take the front's property of each pair for wheels 0 and 1.
  EXPECT_EQ(get(image, si::wheel(0, wf::brake_capacity)), 3000.0f);
  EXPECT_EQ(get(image, si::wheel(3, wf::brake_capacity)), 2000.0f);
  EXPECT_EQ(get(image, si::wheel(1, wf::rolling_drag)), 0.015f);
  EXPECT_EQ(get(image, si::wheel(2, wf::rolling_drag)), 0.025f);
  // The steered pair is the front one: A at +x is wheel 0, B wheel 1.
  EXPECT_EQ(get(image, f::steered_a), 6544);
  EXPECT_EQ(get(image, f::steered_b), 6880);
  // The track is 0.8 - (-0.8) = 1.6, and the wheelbase below is 1.4 - (-1.2) = 2.6.
  EXPECT_FLOAT_EQ(get(image, f::steering_track), rest(0).x - rest(1).x);
  EXPECT_FLOAT_EQ(get(image, f::wheelbase), 2.6f);
  EXPECT_EQ(get(image, f::steering_lock), 0.6f);
}

TEST(StandardCar, TheWidthsOfTheFileFindTheirWheels) {
  // The attributes stand in another order than the wheels, rear left first, and each width is
  // different, so taking them by position would put them on the wrong wheels.
  const quor_fixtures::binxml::Element root{
      "CAR",
      {},
      std::nullopt,
      {{"WHEELS",
        {{"m_rear_l_width", "0.21"}, {"m_rear_r_width", "0.22"}, {"m_front_l_width", "0.23"}, {"m_front_r_width", "0.24"}},
        std::nullopt,
        {}}}};
  const auto bytes = quor_fixtures::binxml::write(root);
  const auto document = quor_formats::binxml::read(bytes);
  ASSERT_TRUE(document);
  const auto read = quor_formats::vehicle::read_outer_wheel_widths(*document);
  ASSERT_TRUE(read);
  const auto car = initialize_with_outer_wheels(properties(), axles(), *read, 1u, 9.81f);
  ASSERT_TRUE(car);
  const si::ConstView image(car->image);
  // The front right wheel (front axle, +x) has the front right width, and so on.
  EXPECT_EQ(get(image, k::outer_widths[quor_formats::vehicle::front_right]), 0.24f);
  EXPECT_EQ(get(image, k::outer_widths[0]), 0.24f);
  EXPECT_EQ(get(image, k::outer_widths[1]), 0.23f);
  EXPECT_EQ(get(image, k::outer_widths[2]), 0.22f);
  EXPECT_EQ(get(image, k::outer_widths[3]), 0.21f);
}

TEST(StandardCar, DriveLayouts) {
  const auto shares = [](const Car& car) {
    const si::ConstView image(car.image);
    std::array<float, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) out[i] = get(image, si::wheel(i, wf::drive_share));
    return out;
  };
  const Car rear = built(properties(1));
  EXPECT_EQ(rear.driven_wheels, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(shares(rear), (std::array<float, 4>{0.0f, 0.0f, 0.5f, 0.5f}));
  const Car all = built(properties(2));
  // The rear pair comes first in the list although wheels are numbered from the front. Its wheels
  // take 0.375 each, so the rear gets 0.75 of the drive and the front 0.25, and the shares add up
  // to 1.
  EXPECT_EQ(all.driven_wheels, (std::vector<std::uint64_t>{2, 3, 0, 1}));
  EXPECT_EQ(shares(all), (std::array<float, 4>{0.125f, 0.125f, 0.375f, 0.375f}));
  const si::ConstView image(all.image);
  EXPECT_EQ(get(image, k::driven_records[0]), 7216);
  EXPECT_EQ(get(image, k::driven_records[3]), 6880);
  EXPECT_EQ(get(image, k::driven_count), 4);
  const Car front = built(properties(3));
  EXPECT_EQ(front.driven_wheels, (std::vector<std::uint64_t>{0, 1}));
  EXPECT_EQ(shares(front), (std::array<float, 4>{0.5f, 0.5f, 0.0f, 0.0f}));
}

TEST(StandardCar, TheDamageSeedAndItsFirstDraws) {
  // Identity 0: 3180927174 before the construction, stepped once more before the draws.
  const std::uint32_t before_draws = 3180927174u * 3554433017u + 3180927174u;
  // Each step multiplies and adds in u32, wrapping modulo 2^32. From 0 the product vanishes and
  // the addend 3180927174 is left, which the second step multiplies before adding again.
  EXPECT_EQ(identity_step(identity_step(0u)), before_draws);
  const Car car = built(properties(), 0u);
  // A second generator with the same seed replays the construction's draws, so the loops below
  // must draw in the same order: four bytes, then two units.
  quor_world::damage_random::Generator g(before_draws);
  const si::ConstView image(car.image);
  // Each wheel uses up a byte even though its misalignment is 0 here; without these draws the lock
  // factors would be compared with the wrong numbers.
  for (std::size_t i = 0; i < 4; ++i) {
    (void)g.draw_byte();
    EXPECT_EQ(std::fabs(get(image, si::in_image(hb::misalignment[i]))), 0.0f);
  }
  for (std::size_t j = 0; j < 2; ++j) {
    const float drawn = get(image, si::in_image(hb::lock_factors[j]));
    EXPECT_EQ(drawn, 1.0f - g.draw_unit());
    EXPECT_GE(drawn, 0.0f);
    EXPECT_LE(drawn, 1.0f);
  }
  // The seed kept in the car is the state after the last draw, so a later redraw carries on the
  // sequence instead of repeating it.
  EXPECT_EQ(car.damage_seed, g.state());
}

TEST(StandardCar, SpotValues) {
  const Car car = built();
  const si::ConstView image(car.image);
  EXPECT_EQ(get(image, f::inverse_mass), 1.0f / 1200.0f);
  EXPECT_EQ(get(image, si::wheel(2, wf::brake_temperature)), 293.15f);
  EXPECT_EQ(get(image, si::wheel(1, wf::body_link)), 5536);
  EXPECT_EQ(get(image, si::wheel(0, wf::cast_top)), 0.3f);  // the larger of 0.3 and 0.2
  EXPECT_EQ(get(image, f::second_ramp), 2.0f);
  EXPECT_EQ(get(image, k::rest_marker), 53824);
  // This pattern is a NaN, which is unequal even to itself, so the bits are compared.
  EXPECT_EQ(quor_world::bits(get(image, si::in_image(hb::shake_output))), 0xFFC00000u);
  EXPECT_EQ(get(image, f::effect_event), 0x009A0C90u);
  EXPECT_EQ(get(image, f::effect_marker), -1.0f);
  EXPECT_EQ(get(image, f::power_mode), 3);
  EXPECT_EQ(get(image, f::gear_ratios[0]), 0.0f);  // the table as read, once the thresholds are set
  EXPECT_EQ(get(image, f::gear_ratios[2]), 0.12f);
  EXPECT_EQ(get(image, k::first_gear_limit), 0.95f * 0.08f);
  EXPECT_EQ(get(image, k::ratio_limit), 1.15f * 0.28f);
  EXPECT_EQ(get(image, k::half_settings[k::front_brake_share]), 2000.0f / 5000.0f);
  EXPECT_EQ(get(image, k::half_settings[0]), 0.5f);
  EXPECT_EQ(get(image, k::setup_camber[1]), (0.0f + -0.01f) / 2.0f);
  EXPECT_EQ(get(image, k::downforce_balance), 0.5f);
  EXPECT_EQ(get(image, k::gear_ratios_copy[3]), 0.16f);
  EXPECT_EQ(get(image, k::wheel_heights[2]), get(image, si::wheel(2, wf::rest_position)).y);
  // The curve's peak and its largest share of its engine speed (entry 1 at 54.05 rad/s).
  EXPECT_EQ(get(image, f::reverse_power), 2000.0f + 3100.0f);
  EXPECT_EQ(get(image, k::curve_peak_ratio), 2100.0f / 54.0489044f);
  // The region centres sit at w = 1; the outer-wheel boxes are the wheels, enabled as bytes.
  EXPECT_EQ(get(image, si::in_image(hb::region_centre(7))).w, 1.0f);
  EXPECT_EQ(get(image, si::in_image(hb::region_centre(1))).z, get(image, si::wheel(1, wf::rest_position)).z);
  // The enable of an outer-wheel box is a 1 in the low bits of its word. Read as a float that is a
  // subnormal number, not 1.0, so the bits are compared; a box read from a document carries 1.0f
  // instead.
  EXPECT_EQ(quor_world::bits(get(image, si::in_image(hb::region_enable(2)))), 1u);
  EXPECT_EQ(get(image, si::in_image(hb::wear_scales[0])), 1.0f);
  EXPECT_EQ(get(image, si::in_image(hb::event_code)), 7u);

  // Centred: the mean x and the balance point at 0, the ground under the tyres shifted by V.
  const auto rest = [&](std::size_t i) { return get(image, si::wheel(i, wf::rest_position)); };
  EXPECT_NEAR(rest(0).x + rest(1).x + rest(2).x + rest(3).x, 0.0f, 1e-6f);
  EXPECT_NEAR(rest(0).z, 1.3f, 1e-6f);  // the middle of 1.4 and -1.2
  const Vec4 shift = get(image, f::reference_shift);
  EXPECT_EQ(shift.w, 0.0f);
  // Taking the shift away gives back the axle geometry. In z the shift is about -0.1: 1.4 becomes
  // 1.3 and -1.2 becomes -1.3.
  EXPECT_NEAR(rest(0).x - shift.x, 0.8f, 1e-6f);
  EXPECT_NEAR(rest(2).y - shift.y, 0.32f - 0.05f, 1e-6f);
  EXPECT_NEAR(rest(2).z - shift.z, -1.2f, 1e-6f);
  // A unit push down at the balance point: both ends go down at the linear response.
  EXPECT_NEAR(get(image, k::pitch_response[0]), 1.0f / 1200.0f, 1e-7f);
  EXPECT_NEAR(get(image, k::pitch_response[1]), 1.0f / 1200.0f, 1e-7f);
  // Springs that carry the car: each axle half of its share.
  EXPECT_LT(get(image, si::wheel(0, wf::spring_rest)), 0.0f);
  EXPECT_GT(get(image, f::upshift_speeds[1]), 0.0f);
}

TEST(StandardCar, ConfigureSuspensionDamageRegionsHandlingAndEngine) {
  Car car = built();
  ASSERT_TRUE(car.configure_suspension(axles()));
  // This one view serves the whole test, so the configure calls must write into the buffer
  // `car.image` already has; a new buffer would leave the view reading old memory.
  const si::View image(car.image);
  // The mounts keep the unshifted geometry, z 1.4 and not 1.3, with w = 1. Wheel 1 takes the front
  // axle's x negated.
  EXPECT_TRUE(quor_world::bits_equal(get(image, f::suspension_mounts[1]), Vec4{-0.8f, 0.3f, 1.4f, 1.0f}));
  EXPECT_TRUE(quor_world::bits_equal(get(image, f::suspension_mounts[2]), Vec4{0.78f, 0.32f, -1.2f, 1.0f}));
  EXPECT_EQ(get(image, si::suspension(3, si::suspension_field::wheel_link)), 7552);

  const auto document = [](std::vector<quor_fixtures::binxml::Element> regions) {
    const quor_fixtures::binxml::Element root{
        "DAMAGE", {}, std::nullopt, {{"HANDLINGDAMAGE", {}, std::nullopt, std::move(regions)}}};
    return quor_fixtures::binxml::write(root);
  };
  const auto box = [](std::string name, std::string x) {
    return quor_fixtures::binxml::Element{name,
                                          {{"m_centre_x", x},
                                           {"m_centre_y", "0"},
                                           {"m_centre_z", "0.5"},
                                           {"m_size_x", "0.3"},
                                           {"m_size_y", "0.2"},
                                           {"m_size_z", "0.1"}},
                                          std::nullopt,
                                          {}};
  };
  // Gearbox and driveshaft, but no turbo: the radiator after it is not taken.
  const auto bytes = document({box("GEARBOX", "0.1"), box("DRIVESHAFT", "0.2"), box("RADIATOR", "0.4")});
  const auto read = quor_formats::binxml::read(bytes);
  ASSERT_TRUE(read);
  // Regions are taken in the order gearbox, driveshaft, turbo, radiator up to the first one
  // absent, so the missing turbo ends the reading and the radiator stays empty.
  ASSERT_TRUE(car.configure_damage_regions(*read));
  const Vec4 shift = get(image, f::reference_shift);
  const Vec4 gearbox = get(image, si::in_image(hb::region_centre(hb::gearbox_region)));
  // Box centres are moved by the same shift as the wheels. In these slots w = 1 goes with a filled
  // box and 0 with a cleared one.
  EXPECT_EQ(gearbox.x, 0.1f + shift.x);
  EXPECT_EQ(gearbox.w, 1.0f);
  EXPECT_EQ(get(image, si::in_image(hb::region_half_extents(hb::driveshaft_region)[0])), 0.3f);
  EXPECT_EQ(get(image, si::in_image(hb::region_enable(hb::driveshaft_region))), 1.0f);
  EXPECT_EQ(get(image, si::in_image(hb::region_centre(hb::radiator_region))).w, 0.0f);
  // Without a gearbox box every slot is cleared, whatever follows.
  const auto later = document({box("TURBO", "0.1")});
  ASSERT_TRUE(car.configure_damage_regions(*quor_formats::binxml::read(later)));
  EXPECT_EQ(get(image, si::in_image(hb::region_centre(hb::turbo_region))).w, 0.0f);
  // The first document had filled this slot, so the second call has to clear old boxes as well as
  // skip new ones.
  EXPECT_EQ(get(image, si::in_image(hb::region_shape(hb::gearbox_region))), 0.0f);

  quor_formats::handling_damage::Configuration record;
  record.at(84) = 0.02f;  // misalignment
  record.at(56) = 0.5f;   // wheel lock scale
  // Copied first, because `configure_handling` draws again and replaces `damage_seed`; the reset
  // below must start from the seed the call started from.
  const std::uint32_t seed = car.damage_seed;
  ASSERT_TRUE(car.configure_handling(record, true));
  EXPECT_EQ(get(image, si::in_image(hb::misalign_angle)), 0.02f);
  const auto redrawn = quor_world::steering_control::reset(seed, {0.02f, 0.5f});
  EXPECT_EQ(car.damage_seed, redrawn->seed);
  EXPECT_EQ(get(image, si::in_image(hb::misalignment[1])), redrawn->misalignment[1]);
  EXPECT_EQ(get(image, si::in_image(hb::last_gear)), 0xFFFFFFFFu);

  set(image, f::time_since_cut, 1.0f);
  set(image, f::starter, std::uint8_t{1});
  car.reset_engine();
  EXPECT_EQ(get(image, f::time_since_cut), 9999.0f);
  EXPECT_EQ(get(image, f::starter), 0);
  EXPECT_EQ(get(image, f::drag_relief), 1.0f);
}

TEST(StandardCar, TheDefaultSetUpsHoldValuesToTheirRanges) {
  Car car = built();
  const si::View image(car.image);
  Properties p = properties();
  // The front spring's range 50000..58000 (upper at 80, lower at 200): 55000 stays.
  p.set_f32(80, 58000.0f);
  p.set_f32(200, 50000.0f);
  // The rear spring's range 40000..50000: 60000 is held to 50000.
  p.set_f32(84, 50000.0f);
  p.set_f32(204, 40000.0f);
  // The downforce's range is empty: its lower end, 2.
  p.set_f32(172, 1.0f);
  p.set_f32(292, 2.0f);
  p.set_f32(344, 4.0f);
  p.set_f32(332, 0.5f);
  // The set-ups take only the image, so the changed properties must be copied into it before they
  // run. The image holds u32 words, hence the byte offset divided by 4.
  std::memcpy(car.image.data() + k::properties_base / 4, p.bytes.data(), k::properties_bytes);
  apply_default_wheel_setup(car.image);
  apply_default_downforce_setup(car.image);
  EXPECT_EQ(get(image, si::wheel(0, wf::spring_rate)), 55000.0f);
  EXPECT_EQ(get(image, si::wheel(1, wf::spring_rate)), 55000.0f);
  EXPECT_EQ(get(image, si::wheel(3, wf::spring_rate)), 50000.0f);
  EXPECT_EQ(get(image, k::downforce_coefficients[0]), 2.0f);
  // The drag follows the held downforce, 2: 0.2 * 2 / 4 + 0.8 = 0.9, times 0.5 gives 0.45. The 4
  // and the 0.5 are the properties set at 344 and 332.
  EXPECT_FLOAT_EQ(get(image, k::air_drag[2]), 0.5f * (0.2f * 2.0f / 4.0f + 0.8f));
  // An empty camber range gives its lower end, 0.
  EXPECT_EQ(get(image, si::wheel(2, wf::camber)), 0.0f);
}

}  // namespace
}  // namespace quor_tools::standard_car
