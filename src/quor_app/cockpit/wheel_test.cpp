#include "quor_app/cockpit/wheel.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "quor_world/vehicle/image/state_record.hpp"

namespace quor_app::cockpit {
namespace {

using Words = std::vector<std::uint32_t>;

Words words(std::size_t size = 2300) { return Words(size, 0); }
namespace sr = quor_world::state_record;
void put(Words& w, sr::Float field, float v) { w[field.word()] = std::bit_cast<std::uint32_t>(v); }

// Both front wheels pointing straight ahead (direction (1, 0)), each turned by `angle`.
Words front_wheels(float angle, float lock) {
  Words w = words();
  put(w, sr::steering_lock, lock);
  put(w, sr::Float{{sr::left_front_direction.word()}}, 1);
  put(w, sr::Float{{sr::right_front_direction.word()}}, 1);
  put(w, sr::left_front_added_angle, angle);
  put(w, sr::right_front_added_angle, angle);
  return w;
}

TEST(CockpitWheel, AppliedFollowsTheFrontWheelsOrTheSteeringInput) {
  Words plain = words();
  put(plain, sr::steering_input, 0.4f);
  EXPECT_FLOAT_EQ(applied(plain), -0.4f);  // no lock: the steering input, negated
  put(plain, sr::steering_lock, 0.0001f);
  put(plain, sr::left_front_added_angle, 0.3f);
  EXPECT_FLOAT_EQ(applied(plain), -0.4f);  // a lock of 0.0001 is no lock
  EXPECT_FLOAT_EQ(applied(Words(908, 0)), 0.0f);  // the steering word is past the end: 0
  Words short_list(909, 0);
  put(short_list, sr::steering_input, -0.25f);
  EXPECT_FLOAT_EQ(applied(short_list), 0.25f);  // the lock's word is missing

  EXPECT_NEAR(applied(front_wheels(0.2f, 0.5f)), -0.4f, 1e-5f);  // equal angles a: -a / L
  EXPECT_NEAR(applied(front_wheels(-0.1f, 0.5f)), 0.2f, 1e-5f);
  EXPECT_FLOAT_EQ(applied(front_wheels(0.9f, 0.5f)), -1.0f);  // clamped
  // Opposite angles (tL x tR < 0): the mean of the angles.
  Words opposite = front_wheels(0.2f, 0.5f);
  put(opposite, sr::right_front_added_angle, -0.1f);
  EXPECT_NEAR(applied(opposite), -0.1f, 1e-5f);
  // A side below 0 negates the signed angle.
  Words sided = front_wheels(0.0f, 0.5f);
  put(sided, sr::left_front_signed_angle, 0.2f);
  put(sided, sr::right_front_signed_angle, 0.2f);
  put(sided, sr::left_front_side, -1);
  put(sided, sr::right_front_side, -1);
  EXPECT_NEAR(applied(sided), 0.4f, 1e-5f);
}

TEST(CockpitWheel, TheRateFlagLimitsHowFastTheWheelTurns) {
  Words w = front_wheels(0.5f, 0.5f);  // applied -1
  w[sr::steering_rate_limited.word()] = 1;  // its first byte
  const Wheel start{true, 3, 100, 0.0f};
  const WheelStep limited = smooth(start, w, 3, 105, false);
  EXPECT_NEAR(limited.wheel.shown, -0.16f, 1e-6f);  // 5 ticks: 0.08 s at 2 a second
  EXPECT_FLOAT_EQ(limited.applied, -1.0f);
  // Other runs, a rewind, a first frame or no flag show the applied value at once.
  EXPECT_FLOAT_EQ(smooth(start, w, 4, 105, false).wheel.shown, -1.0f);
  EXPECT_FLOAT_EQ(smooth(start, w, 3, 99, false).wheel.shown, -1.0f);
  EXPECT_FLOAT_EQ(smooth(Wheel{}, w, 3, 105, false).wheel.shown, -1.0f);
  Words unflagged = front_wheels(0.5f, 0.5f);
  EXPECT_FLOAT_EQ(smooth(start, unflagged, 3, 105, false).wheel.shown, -1.0f);
  // Settles on the applied value.
  Wheel wheel = start;
  for (std::uint64_t tick = 101; tick < 200; ++tick) wheel = smooth(wheel, w, 3, tick, false).wheel;
  EXPECT_FLOAT_EQ(wheel.shown, -1.0f);
}

TEST(CockpitWheel, TracesOncePerTickWithFourDecimals) {
  Words w = words();
  put(w, sr::steering_input, -0.5f);
  const WheelStep first = smooth(Wheel{}, w, 0, 7, true);
  ASSERT_TRUE(first.line);
  EXPECT_EQ(*first.line, "cockpit_wheel tick=7 applied=0.5000 shown=0.5000");
  EXPECT_FALSE(smooth(first.wheel, w, 0, 7, true).line);  // the same tick again
  EXPECT_TRUE(smooth(first.wheel, w, 0, 8, true).line);
  EXPECT_TRUE(smooth(first.wheel, w, 1, 7, true).line);   // a restarted run
  EXPECT_FALSE(smooth(Wheel{}, w, 0, 7, false).line);     // without the switch
  EXPECT_EQ(wheel_line(12, -0.123456f, 1.0f), "cockpit_wheel tick=12 applied=-0.1235 shown=1.0000");
}

interior_anim::Interior clips(std::vector<std::string> names) {
  interior_anim::Interior interior;
  for (auto& name : names) interior.clips.push_back({std::move(name), 2.0f});
  return interior;
}

TEST(CockpitWheel, PlaysSteeringAndPedals) {
  const auto interior = clips({"Steering", "ACCEL", "brake"});
  Words w = words();
  struct Case {
    float shown, throttle, brake;
    std::size_t pedal_clip;
    float steering_time, pedal_time;
  };
  for (const Case& c : {Case{0, 0.5f, 0.2f, 1, 1.0f, 1.0f}, Case{-1, 0.3f, 0.3f, 1, 0.0f, 0.6f},
                        Case{1, 0.1f, 0.5f, 2, 2.0f, 1.0f}}) {
    put(w, sr::throttle_pedal, c.throttle);
    put(w, sr::brake_pedal, c.brake);
    const auto played = plays(interior, c.shown, w);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].clip, 0u);
    EXPECT_FLOAT_EQ(played[0].time, c.steering_time);
    EXPECT_EQ(played[1].clip, c.pedal_clip);
    EXPECT_FLOAT_EQ(played[1].time, c.pedal_time);
  }
  // "accel" without "brake": the pedals never move.
  put(w, sr::throttle_pedal, 1.0f);
  EXPECT_EQ(plays(clips({"steering", "accel"}), 0, w).size(), 1u);
}

}  // namespace
}  // namespace quor_app::cockpit
