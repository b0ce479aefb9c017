/*
 * Drives the control stage with one altered standard car record per case and reads the result back
 * from the image and the step scratch. Tests that need only the controls call `control`, which
 * works on the frame in place; those about refusal, rollback or motion go through `apply`, which
 * also runs the propulsion and needs the roughness values. A counting stub stands in for the
 * steering stage wherever steering is not the subject, so changes in the record come from the
 * controls themselves. Expected numbers such as ratios, shift speeds and brake capacities belong
 * to the standard car, so altering that car means altering them here too.
 */
#include "quor_world/vehicle/steering/vehicle_controls.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string_view>
#include <vector>

#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/steering/driver_aids.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::vehicle_controls {
namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace wf = standard_image::wheel_field;
namespace sc = standard_image::scratch;
using vehicle_force::Frame;

// Only calls through `apply` take this; `control` has no roughness argument.
const vehicle_propulsion::Roughness on_ground{1.0f, 1.0f, 1.0f, 1.0f};

// A steering stage that only counts its calls.
struct Steering {
  int calls = 0;
  float delta = 0.0f;
  // The returned stage holds a pointer to this object, so the object must outlive each call that
  // uses the input.
  Input input() {
    // Succeeds without touching the record, which leaves the pedals, gear and wheel cells exactly
    // as the test set them.
    return Input{[this](Frame&, float d) -> Result<void> {
      ++calls;
      delta = d;
      return {};
    }};
  }
};

// The standard car starts in gear 1 with a manual gearbox, so tests of self-made shifts and of
// driving on the brake pedal in reverse start from here.
Frame automatic_car() {
  Frame frame = test::standard_frame();
  set(frame.image(), f::automatic_gearbox, std::uint8_t{1});
  return frame;
}

// A graded code is 0x80 plus a percentage strictly between 0 and 100: 0xB2 is 128 + 50 and gives
// 0.5. Both ends, 0x80 and 0xE4, and plain codes below 0x80 give no grade.
TEST(DriverAids, GradedLevels) {
  EXPECT_EQ(driver_aids::graded(0x80), std::nullopt);  // level 0
  EXPECT_EQ(driver_aids::graded(0xE4), std::nullopt);  // level 100
  EXPECT_EQ(driver_aids::graded(0x01), std::nullopt);  // plainly on
  EXPECT_EQ(driver_aids::graded(0x00), std::nullopt);
  EXPECT_EQ(driver_aids::graded(0x81), 0.01f);
  EXPECT_EQ(driver_aids::graded(0xB2), 0.5f);  // the braking code of a 50% aid
  EXPECT_EQ(driver_aids::graded(0xE3), 0.99f);
}

TEST(VehicleControls, RunsTheSteeringStageFirstAndPassesItsFailureOn) {
  Frame frame = test::standard_frame();
  Steering steering;
  // The first call must succeed, because the frame it leaves is the starting point for the failure
  // case below.
  ASSERT_TRUE(apply(frame, steering.input(), on_ground, 0.002f));
  EXPECT_EQ(steering.calls, 1);
  EXPECT_EQ(steering.delta, 0.002f);

  // Taken after the successful step, since that step has already changed the record.
  const Frame before = frame;
  // Writes to the record before failing, so the comparison below would notice if the stage had
  // been given the caller's record and not a copy.
  const Input failing{[](Frame& record, float) -> Result<void> {
    set(record.image(), f::throttle, 0.5f);
    return fail("steering says no");
  }};
  EXPECT_EQ(apply(frame, failing, on_ground, 0.002f).error().message, "steering says no");
  EXPECT_EQ(frame.prefix, before.prefix);
  // Without a steering of its own, the car's steering runs: it needs the steering geometry.
  EXPECT_EQ(apply(frame, Input{}, on_ground, 0.002f).error().message, "invalid steering coefficient input");
  // Supplies the geometry whose absence made the previous call fail; the same input then steers.
  test::steer(frame.image());
  set(frame.image(), f::steering_input, 0.5f);
  ASSERT_TRUE(apply(frame, Input{}, on_ground, 0.002f));
  EXPECT_GT(get(frame.image(), si::wheel(0, wf::steering_sin)), 0.0f);
  EXPECT_GT(get(frame.image(), si::wheel(1, wf::heading_sin)), 0.0f);
  // A car that asks for the assisted steering and gives no set of its own steers with the
  // keyboard's; a set of its own wins, and is checked like any other.
  set(frame.image(), f::assisted_steering, std::uint8_t{1});
  // The input still carries no parameter set here, so success shows that the assisted branch falls
  // back to its default.
  ASSERT_TRUE(apply(frame, Input{}, on_ground, 0.002f));
  EXPECT_GT(get(frame.image(), si::wheel(1, wf::heading_sin)), 0.0f);
  Input own;
  own.assisted = quor_world::assisted_steering::Parameters{};
  (*own.assisted)[0] = 2.0f;
  // Getting this error proves that the car's own set is the one in use, since the default set
  // passed just above.
  EXPECT_EQ(apply(frame, own, on_ground, 0.002f).error().message, "invalid assisted steering parameters");
}

TEST(VehicleControls, RefusesBadRecords) {
  // Each entry spoils one thing in an otherwise good record. The index cases sit just past the
  // last legal value: gear 10 follows reverse at 9, and direct request 11 follows the "no request"
  // value 10. The brake pair is finite but adds up to zero.
  const std::vector<std::function<void(si::View)>> changes{
      [](si::View i) { set(i, f::gear_index, 10u); },
      [](si::View i) { set(i, f::select_gear_request, 11); },
      [](si::View i) { set(i, f::select_gear_request, -11); },
      [](si::View i) { set(i, f::direct_gear_request, 11u); },
      [](si::View i) { set(i, f::foreign_engine, 5u); },
      [](si::View i) { set(i, f::foreign_shift, 1u); },
      [](si::View i) { set(i, f::event_count, 5u); },
      [](si::View i) { set(i, f::engine_speed_limit, 0.0f); },
      [](si::View i) { set(i, f::wheel_count, 5u); },
      [](si::View i) {
        set(i, f::rear_brake_capacity, 1.0f);
        set(i, f::front_brake_capacity, -1.0f);
      },
      [](si::View i) { set(i, f::raw_brake, std::numeric_limits<float>::quiet_NaN()); },
      [](si::View i) { set(i, f::missed_shift_chance, std::numeric_limits<float>::infinity()); },
      [](si::View i) { set(i, f::brake_balance[3], std::numeric_limits<float>::infinity()); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    Frame frame = test::standard_frame();
    changes[i](frame.image());
    Steering steering;
    auto result = apply(frame, steering.input(), on_ground, 0.001f);
    // Stops here if a bad record is accepted, because the next line reads the error, which only a
    // failed result has.
    ASSERT_FALSE(result) << i;
    EXPECT_EQ(result.error().message, "invalid selected control input") << i;
    // No call to the stub means that the record is checked before the steering stage runs.
    EXPECT_EQ(steering.calls, 0);
  }
  Frame frame = test::standard_frame();
  Steering steering;
  // The record is good this time; only the step length, just above a tenth of a second, causes the
  // refusal.
  EXPECT_EQ(apply(frame, steering.input(), on_ground, 0.1000001f).error().message, "invalid selected control input");
}

// The raw pedals are throttle at 3644 and brake at 3648, as the tick writes them.
TEST(VehicleControls, TheAutomaticGearboxReversesOnTheRawBrakePedal) {
  struct Case {
    float raw_throttle, raw_brake;
    std::uint32_t from, to;
  };
  // A brake pedal barely ahead of the throttle, 0.52 against 0.5, must not select reverse. From
  // reverse, full throttle returns to gear 1 and full brake stays in reverse.
  for (const Case c : {Case{0.0f, 1.0f, 1, reverse}, Case{1.0f, 0.0f, 1, 1}, Case{0.5f, 0.52f, 1, 1},
                       Case{1.0f, 0.0f, reverse, 1}, Case{0.0f, 1.0f, reverse, reverse}}) {
    Frame frame = automatic_car();
    set(frame.image(), f::gear_index, c.from);
    set(frame.image(), f::raw_throttle, c.raw_throttle);
    set(frame.image(), f::raw_brake, c.raw_brake);
    Steering steering;
    ASSERT_TRUE(control(frame, steering.input(), 0.001f));
    EXPECT_EQ(get(frame.image(), f::gear_index), c.to) << c.raw_throttle << " " << c.raw_brake;
  }
  // Not with the standstill hold, and not at speed.
  Frame held = automatic_car();
  set(held.image(), f::raw_brake, 1.0f);
  set(held.image(), f::standstill_hold, std::uint8_t{1});
  Steering steering;
  // The same full brake that reversed the car in the first case leaves it in gear 1 once the hold
  // byte is set.
  ASSERT_TRUE(control(held, steering.input(), 0.001f));
  EXPECT_EQ(get(held.image(), f::gear_index), 1u);
}

// Gear index 9 is reverse: there the automatic gearbox drives with the brake pedal.
TEST(VehicleControls, InReverseTheBrakePedalDrives) {
  Frame frame = automatic_car();
  set(frame.image(), f::gear_index, reverse);
  set(frame.image(), f::brake_pedal, 1.0f);
  set(frame.image(), f::raw_brake, 1.0f);
  Steering steering;
  ASSERT_TRUE(control(frame, steering.input(), 0.001f));
  EXPECT_EQ(get(frame.image(), f::gear_index), reverse);
  // The pedals swap roles: the full brake pedal arrives as full throttle, and the wheel's brake
  // limit must stay zero or the car would brake against its own drive.
  EXPECT_EQ(get(frame.image(), f::throttle), 1.0f);
  EXPECT_EQ(get(frame.step(), sc::brake_limit[0]), 0.0f);

  Frame manual = test::standard_frame();
  set(manual.image(), f::gear_index, reverse);
  set(manual.image(), f::brake_pedal, 1.0f);
  // With a manual gearbox the same gear and pedal brake as usual, so the swap depends on the
  // automatic byte and not on reverse alone.
  ASSERT_TRUE(control(manual, steering.input(), 0.001f));
  EXPECT_EQ(get(manual.image(), f::throttle), 0.0f);
  EXPECT_GT(get(manual.step(), sc::brake_limit[0]), 0.0f);

  Frame parked = automatic_car();
  set(parked.image(), f::gear_index, neutral);
  // No pedal and no request is set, so leaving neutral for gear 1 is the automatic gearbox's own
  // doing.
  ASSERT_TRUE(control(parked, steering.input(), 0.001f));
  EXPECT_EQ(get(parked.image(), f::gear_index), 1u);
}

// Covers a request that meets no usable ratio. A plain shift tries only the next gear, while a
// high aggressiveness searches on past empty gears until the table ends, which gives different
// errors.
TEST(VehicleControls, AChangeIntoAGearWithoutRatioIsRefused) {
  Frame frame = test::standard_frame();
  set(frame.image(), f::gear_index, 6u);
  set(frame.image(), f::shift_up_request, 0xFFFFFFFFu);
  Steering steering;
  const Frame before = frame;
  EXPECT_EQ(apply(frame, steering.input(), on_ground, 0.001f).error().message,
            "selected gear transition divides by zero");
  // The request was in the record when the step failed and must still be there, unconsumed.
  EXPECT_EQ(frame.prefix, before.prefix);

  // An aggressive driver skips the empty gears, and past the table there is nothing.
  Frame skipping = test::standard_frame();
  set(skipping.image(), f::gear_index, 6u);
  set(skipping.image(), f::shift_up_request, 1u);
  set(skipping.image(), f::shift_aggressiveness, 0.9f);
  set(skipping.image(), f::gear_ratios[9], 0.0f);
  // Every entry the search could land on above gear 6 is empty, so it runs off the upper end and
  // must fail without reading beyond the table.
  EXPECT_EQ(control(skipping, steering.input(), 0.001f).error().message, "gear selection exceeds supported table");

  Frame below = test::standard_frame();
  set(below.image(), f::shift_down_request, 1u);
  set(below.image(), f::shift_aggressiveness, 0.9f);
  set(below.image(), f::gear_ratios[0], 0.0f);
  // The same search downward: from gear 1 with entry 0 emptied there is nothing left to land on.
  EXPECT_EQ(control(below, steering.input(), 0.001f).error().message, "gear selection underflows supported table");

  Frame request = test::standard_frame();
  set(request.image(), f::select_gear_request, 10);
  // Request 10 passes the input check, which refuses only from 11 on, and is then stopped by the
  // selection itself.
  EXPECT_EQ(control(request, steering.input(), 0.001f).error().message, "gear selection exceeds supported table");
}

TEST(VehicleControls, ManualDirectAndSelectedGearRequests) {
  struct Case {
    std::uint32_t gear;
    std::function<void(si::View)> request;
    std::uint32_t to;
  };
  // Downward the order is 1, neutral, reverse, and upward from reverse comes neutral, although
  // reverse has the highest index. A selected gear of -1 means reverse. In the last case the
  // starter byte makes the controls drop the request.
  const std::vector<Case> cases{
      {3, [](si::View i) { set(i, f::shift_up_request, 1u); }, 4},
      {3, [](si::View i) { set(i, f::shift_down_request, 1u); }, 2},
      {1, [](si::View i) { set(i, f::shift_down_request, 1u); }, neutral},
      {neutral, [](si::View i) { set(i, f::shift_down_request, 1u); }, reverse},
      {reverse, [](si::View i) { set(i, f::shift_up_request, 1u); }, neutral},
      {1, [](si::View i) { set(i, f::direct_gear_request, 5u); }, 5},
      {1, [](si::View i) { set(i, f::direct_gear_request, no_direct_request); }, 1},
      {2, [](si::View i) { set(i, f::select_gear_request, -1); }, reverse},
      {2, [](si::View i) { set(i, f::select_gear_request, 4); }, 4},
      {2, [](si::View i) { set(i, f::select_gear_request, 7); }, 2},  // no ratio: no change
      {2,
       [](si::View i) {
         set(i, f::shift_up_request, 1u);
         set(i, f::starter_turning, std::uint8_t{1});
       },
       2},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    Frame frame = test::standard_frame();
    set(frame.image(), f::gear_index, cases[k].gear);
    cases[k].request(frame.image());
    Steering steering;
    ASSERT_TRUE(control(frame, steering.input(), 0.001f)) << k;
    const si::ConstView image = frame.image();
    EXPECT_EQ(get(image, f::gear_index), cases[k].to) << k;
    // The direct request is cleared to 10 and not to 0, because 0 would be a request for neutral.
    EXPECT_EQ(get(image, f::direct_gear_request), no_direct_request) << k;
    // Here 0 does mean no request, since reverse is asked for with a negative number.
    EXPECT_EQ(get(image, f::select_gear_request), 0) << k;
    EXPECT_EQ(get(image, f::shift_up_request), 0u) << k;  // a request is taken once
  }
}

TEST(VehicleControls, AGearChangeAdaptsTheEngineAndRecordsItsOutcome) {
  Frame frame = test::standard_frame();
  set(frame.image(), f::gear_index, 2u);
  set(frame.image(), f::engine_speed, 300.0f);
  set(frame.image(), f::shift_up_request, 1u);
  Steering steering;
  ASSERT_TRUE(control(frame, steering.input(), 0.001f));
  const si::ConstView image = frame.image();
  EXPECT_EQ(get(image, f::gear_index), 3u);
  // The engine speed is scaled by old ratio over new so that the wheel speed it stands for is
  // kept: 300 × 0.12 / 0.16 = 225.
  EXPECT_FLOAT_EQ(get(image, f::engine_speed), 300.0f * 0.12f / 0.16f);
  EXPECT_EQ(get(image, f::shift_remaining), 0.2f);
  EXPECT_EQ(get(image, f::event_count), 1u);
  EXPECT_EQ(get(image, f::events[0]), shift_made);

  // A certain miss keeps the gear and says so; a full event list keeps what it has.
  Frame missed = test::standard_frame();
  set(missed.image(), f::gear_index, 2u);
  set(missed.image(), f::shift_up_request, 1u);
  set(missed.image(), f::missed_shift_chance, 1.0f);
  // A chance of 1 makes the random outcome certain, so the test does not depend on the generator's
  // sequence.
  ASSERT_TRUE(control(missed, steering.input(), 0.001f));
  EXPECT_EQ(get(missed.image(), f::gear_index), 2u);
  EXPECT_EQ(get(missed.image(), f::events[0]), shift_missed);
  // The miss is drawn from the generator state kept in the record, so the state must have moved
  // on.
  EXPECT_NE(get(missed.image(), f::random_state), 12345u);

  Frame full = test::standard_frame();
  set(full.image(), f::event_count, 4u);
  set(full.image(), f::shift_up_request, 1u);
  // Four events is the full list; a count of 5 would already be refused as bad input. The gear
  // change still goes through and only its event is dropped.
  ASSERT_TRUE(control(full, steering.input(), 0.001f));
  EXPECT_EQ(get(full.image(), f::gear_index), 2u);
  EXPECT_EQ(get(full.image(), f::event_count), 4u);
}

// The up-shift speed of gear k is at 6428 + 4k and the down-shift speed at 6468 + 4k.
TEST(VehicleControls, TheAutomaticShiftsAtTheGearsThresholds) {
  // `requested` tells a gear that was kept from a change that was asked for, which restarts the
  // time since the last shift.
  struct Case {
    float speed;
    std::uint32_t to;
    bool requested;
  };
  // Gear 2 shifts up at 22.68 and down below 14.364.
  for (const Case c : {Case{25.0f, 3, true}, Case{18.0f, 2, false}, Case{12.0f, 1, true}}) {
    // 25 lies above the up-shift speed and 12 below the down-shift speed; 18 lies between them,
    // where the gear must hold so that the gearbox does not hunt.
    Frame frame = automatic_car();
    set(frame.image(), f::gear_index, 2u);
    set(frame.image(), f::velocity, Vec4{0.0f, 0.0f, c.speed, 0.0f});
    set(frame.image(), f::speed, c.speed);
    Steering steering;
    ASSERT_TRUE(control(frame, steering.input(), 0.001f));
    EXPECT_EQ(get(frame.image(), f::gear_index), c.to) << c.speed;
    // Exact equality with zero is intended: a change resets the timer within this step, while a
    // kept gear leaves some time on it.
    EXPECT_EQ(get(frame.image(), f::time_since_shift) == 0.0f, c.requested) << c.speed;
  }
}

TEST(VehicleControls, TheGearboxAsTheDriverAidsSetItEitherShiftsItselfOrTakesTheDriversRequests) {
  // The aids write byte 6512 beside the automatic gearbox byte, both with the automatic flag: an
  // automatic gearbox drops the driver's shift requests and shifts by its own thresholds, a manual
  // one takes them and never shifts by itself.
  struct Case {
    std::uint8_t automatic;
    std::uint32_t to;
  };
  // At 25 m/s gear 2 is past its up-shift speed; the driver asks for one gear down.
  for (const Case c : {Case{1, 3}, Case{0, 1}}) {
    // The shift timer is set to a full second so that the minimum wait between automatic changes
    // cannot mask the result.
    Frame frame = test::standard_frame();
    set(frame.image(), f::starter_turning, c.automatic);
    set(frame.image(), f::automatic_gearbox, c.automatic);
    set(frame.image(), f::gear_index, 2u);
    set(frame.image(), f::time_since_shift, 1.0f);
    set(frame.image(), f::velocity, Vec4{0.0f, 0.0f, 25.0f, 0.0f});
    set(frame.image(), f::speed, 25.0f);
    set(frame.image(), f::shift_down_request, 0xFFFFFFFFu);
    Steering steering;
    ASSERT_TRUE(control(frame, steering.input(), 0.001f));
    // Up to 3 is the gearbox's own choice and down to 1 is the driver's, so the final gear shows
    // which of the two was obeyed.
    EXPECT_EQ(get(frame.image(), f::gear_index), c.to) << int{c.automatic};
    // The automatic gearbox clears the request as well, so it cannot take effect later if the car
    // goes back to manual.
    EXPECT_EQ(get(frame.image(), f::shift_down_request), 0u) << int{c.automatic};
  }
}

TEST(VehicleControls, AutomaticChangesAreAtLeastAFifthOfASecondApart) {
  Frame frame = automatic_car();
  set(frame.image(), f::velocity, Vec4{0.0f, 0.0f, 60.0f, 0.0f});
  set(frame.image(), f::speed, 60.0f);
  Steering steering;
  std::vector<int> changes;
  std::uint32_t gear = get(frame.image(), f::gear_index);
  // At 60 m/s the lower gears are all past their up-shift speeds, so only the wait holds the
  // gearbox back. Steps last one millisecond, and going from gear 1 to 5 takes four changes.
  for (int step = 0; step < 1000 && gear < 5; ++step) {
    ASSERT_TRUE(control(frame, steering.input(), 0.001f));
    if (get(frame.image(), f::gear_index) != gear) changes.push_back(step);
    gear = get(frame.image(), f::gear_index);
  }
  ASSERT_EQ(changes.size(), 4u);
  // 200 steps of 0.001 s are the fifth of a second; the first change has no predecessor and is
  // left out.
  for (std::size_t i = 1; i < changes.size(); ++i) EXPECT_GE(changes[i] - changes[i - 1], 200);
}

TEST(VehicleControls, BrakeLimitsFollowThePedalTheAidsAndTheHandbrake) {
  Steering steering;
  // The full pedal is set before `change` runs, so a case can replace it, as the graded one does
  // with 0.1.
  auto limits = [&](std::function<void(si::View)> change) {
    Frame frame = test::standard_frame();
    set(frame.image(), f::brake_pedal, 1.0f);
    change(frame.image());
    EXPECT_TRUE(control(frame, steering.input(), 0.001f));
    return frame;
  };
  // Full assistance: the anti-lock limit 0.95 × grip × radius holds every wheel back.
  Frame assisted = limits([](si::View) {});
  // Grip times radius is the torque the tyre can hold, and the limit stays five percent under it,
  // below the 3000 that the pedal asks for.
  EXPECT_FLOAT_EQ(get(assisted.step(), sc::brake_limit[0]), 0.95f * test::car_grip * test::wheel_radius);
  EXPECT_EQ(get(assisted.image(), f::anti_lock_active), 1);
  EXPECT_FLOAT_EQ(get(assisted.image(), f::anti_lock_time), 0.001f);
  // No assistance (code 1): the full capacity, and no anti-lock.
  Frame plain = limits([](si::View i) { set(i, f::braking_aid, std::uint8_t{1}); });
  EXPECT_EQ(get(plain.step(), sc::brake_limit[0]), 3000.0f);
  EXPECT_EQ(get(plain.step(), sc::brake_limit[2]), 2000.0f);
  EXPECT_EQ(get(plain.image(), f::anti_lock_active), 0);
  // The handbrake adds to the rear wheels only.
  Frame handbrake = limits([](si::View i) {
    set(i, f::braking_aid, std::uint8_t{1});
    set(i, f::hold_request, std::uint8_t{1});
  });
  EXPECT_EQ(get(handbrake.step(), sc::brake_limit[0]), 3000.0f);
  // The pedal's 2000 plus another 2000 from the handbrake, while the front wheel above stays at
  // 3000.
  EXPECT_EQ(get(handbrake.step(), sc::brake_limit[2]), 4000.0f);
  // A graded aid raises a light pedal; a detached wheel has no anti-lock limit.
  Frame graded = limits([](si::View i) {
    set(i, f::braking_aid, std::uint8_t{0xB2});
    set(i, f::brake_pedal, 0.1f);
    set(i, f::detached[1], std::uint8_t{1});
  });
  // The aid scales the pedal: 0.1 × (0.5 × 0.11111116 + 1) is about 0.10556, which gives about 317
  // of the front wheel's 3000.
  EXPECT_FLOAT_EQ(get(graded.step(), sc::brake_limit[1]), 0.1f * (0.5f * 0.11111116f + 1.0f) * 3000.0f);
  EXPECT_FLOAT_EQ(get(graded.step(), sc::brake_limit[2]), 0.1f * (0.5f * 0.11111116f + 1.0f) * 2000.0f);
  // The traction excess of the last substep brakes a wheel that spins away.
  Frame excess = test::standard_frame();
  set(excess.step(), sc::traction_excess[2], 500.0f);
  ASSERT_TRUE(control(excess, steering.input(), 0.001f));
  // No pedal is pressed, so the whole 500 comes from the excess, and wheel 3, which has none,
  // stays free.
  EXPECT_EQ(get(excess.step(), sc::brake_limit[2]), 500.0f);
  EXPECT_EQ(get(excess.step(), sc::brake_limit[3]), 0.0f);
}

TEST(VehicleControls, AResetStopsEverything) {
  Frame frame = test::standard_frame();
  // A view into `frame`. `control` works in place, so the checks below read its results through
  // the same view.
  si::View image = frame.image();
  set(image, f::reset, 1.0f);
  set(image, f::gear_index, 4u);
  set(image, f::throttle_pedal, 1.0f);
  set(image, f::raw_throttle, 1.0f);
  Steering steering;
  ASSERT_TRUE(control(frame, steering.input(), 0.001f));
  // Gear 4 and full throttle were set so that each reset value differs from what the record held
  // before.
  EXPECT_EQ(get(image, f::gear_index), 1u);
  EXPECT_EQ(get(image, f::throttle_pedal), 0.0f);
  // The reset presses the brake fully, both as pedal and as raw input, so the car is held and not
  // merely left to coast.
  EXPECT_EQ(get(image, f::brake_pedal), 1.0f);
  EXPECT_EQ(get(image, f::raw_throttle), 0.0f);
  EXPECT_EQ(get(image, f::raw_brake), 1.0f);
  EXPECT_EQ(get(image, f::throttle), 0.0f);
  EXPECT_EQ(get(image, f::ignition_request), 0);
  EXPECT_EQ(get(image, f::starter), 0);
  EXPECT_EQ(get(image, f::clutch), 0.0f);
}

TEST(VehicleControls, FullThrottleDrivesTheCar) {
  Frame frame = test::standard_frame();
  set(frame.image(), f::throttle_pedal, 1.0f);
  set(frame.image(), f::engine_speed, 200.0f);
  Steering steering;
  // Twenty substeps of a millisecond through the whole chain, since only the propulsion and force
  // work behind `apply` can move the car.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(apply(frame, steering.input(), on_ground, 0.001f));
  EXPECT_EQ(get(frame.image(), f::throttle), 1.0f);
  EXPECT_GT(get(frame.image(), f::velocity).z, 0.0f);
  // Full throttle must not carry the engine past its limit within these steps.
  EXPECT_LE(get(frame.image(), f::engine_speed), get(frame.image(), f::engine_speed_limit));
}

}  // namespace
}  // namespace quor_world::vehicle_controls
