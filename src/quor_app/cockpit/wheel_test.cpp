#include "quor_app/cockpit/wheel.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

namespace quor_app::cockpit {
namespace {

using Words = std::vector<std::uint32_t>;

Words words(std::size_t size = 2300) { return Words(size, 0); }
void put(Words& w, std::size_t slot, float v) { w[slot] = std::bit_cast<std::uint32_t>(v); }

// Both front wheels pointing straight ahead (direction (1, 0)), each turned by `angle`.
Words front_wheels(float angle, float lock) {
  Words w = words();
  put(w, word::lock, lock);
  put(w, word::left_x, 1);
  put(w, word::right_x, 1);
  put(w, word::left_added, angle);
  put(w, word::right_added, angle);
  return w;
}

TEST(CockpitWheel, AppliedFollowsTheFrontWheelsOrTheSteeringInput) {
  Words plain = words();
  put(plain, word::steering, 0.4f);
  EXPECT_FLOAT_EQ(applied(plain), -0.4f);  // no lock: the steering input, negated
  put(plain, word::lock, 0.0001f);
  put(plain, word::left_added, 0.3f);
  EXPECT_FLOAT_EQ(applied(plain), -0.4f);  // a lock of 0.0001 is no lock
  EXPECT_FLOAT_EQ(applied(Words(908, 0)), 0.0f);  // the steering word is past the end: 0
  Words short_list(909, 0);
  put(short_list, word::steering, -0.25f);
  EXPECT_FLOAT_EQ(applied(short_list), 0.25f);  // the lock's word is missing

  EXPECT_NEAR(applied(front_wheels(0.2f, 0.5f)), -0.4f, 1e-5f);  // equal angles a: -a / L
  EXPECT_NEAR(applied(front_wheels(-0.1f, 0.5f)), 0.2f, 1e-5f);
  EXPECT_FLOAT_EQ(applied(front_wheels(0.9f, 0.5f)), -1.0f);  // clamped
  // Opposite angles (tL x tR < 0): the mean of the angles.
  Words opposite = front_wheels(0.2f, 0.5f);
  put(opposite, word::right_added, -0.1f);
  EXPECT_NEAR(applied(opposite), -0.1f, 1e-5f);
  // A side below 0 negates the signed angle.
  Words sided = front_wheels(0.0f, 0.5f);
  put(sided, word::left_signed, 0.2f);
  put(sided, word::right_signed, 0.2f);
  put(sided, word::left_side, -1);
  put(sided, word::right_side, -1);
  EXPECT_NEAR(applied(sided), 0.4f, 1e-5f);
}

TEST(CockpitWheel, TheRateFlagLimitsHowFastTheWheelTurns) {
  Words w = front_wheels(0.5f, 0.5f);  // applied -1
  w[word::rate_flag] = 0;
  std::uint8_t flag = 1;
  std::memcpy(&w[word::rate_flag], &flag, 1);  // the first byte in memory order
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
  put(w, word::steering, -0.5f);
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
    put(w, word::throttle, c.throttle);
    put(w, word::brake, c.brake);
    const auto played = plays(interior, c.shown, w);
    ASSERT_EQ(played.size(), 2u);
    EXPECT_EQ(played[0].clip, 0u);
    EXPECT_FLOAT_EQ(played[0].time, c.steering_time);
    EXPECT_EQ(played[1].clip, c.pedal_clip);
    EXPECT_FLOAT_EQ(played[1].time, c.pedal_time);
  }
  // "accel" without "brake": the pedals never move.
  put(w, word::throttle, 1.0f);
  EXPECT_EQ(plays(clips({"steering", "accel"}), 0, w).size(), 1u);
}

}  // namespace
}  // namespace quor_app::cockpit
