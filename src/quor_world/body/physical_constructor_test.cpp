#include "quor_world/body/physical_constructor.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "quor_world/core/vector.hpp"

namespace quor_world::physical_constructor {
namespace {

constexpr float never = 3.4028235e38f;

void put(Settings& s, std::size_t at, float value) { s[at] = bits(value); }
float get(const Words& w, std::size_t at) { return from_bits(w[at]); }

// A 2 kg body with moments 1, 2, 4, its centre of mass at (0, 0, 0.5) and limits switched off.
Settings sample() {
  Settings s{};
  put(s, 0, 2.0f);
  put(s, 1, 11.0f);
  put(s, 4, 1.0f);
  put(s, 9, 2.0f);
  put(s, 14, 4.0f);
  put(s, 19, 1.0f);
  put(s, 22, 0.5f);
  s[24] = 1;
  put(s, 36, 3.0f);  // force threshold
  put(s, 37, 4.0f);  // torque threshold
  put(s, 38, 0.5f);  // linear speed threshold
  put(s, 39, 0.25f); // angular speed threshold
  for (std::size_t i = 40; i <= 44; ++i) put(s, i, never);
  for (std::size_t i = 45; i <= 58; ++i) put(s, i, static_cast<float>(i) / 100.0f);
  put(s, 59, 10.0f);
  put(s, 80, 0.125f);  // angular velocity x
  put(s, 86, -1.5f);   // linear velocity z
  return s;
}

TEST(PhysicalConstructor, BuildsTheState) {
  Settings s = sample();
  s[76] = 0x01000100;  // start awake; flag byte 3 set
  const auto state = initialize(s, 1, 0);
  ASSERT_TRUE(state.has_value());
  const Words& w = state->words;
  EXPECT_EQ(w[256], 1u);
  EXPECT_EQ(get(w, 252), 2.0f);
  EXPECT_EQ(get(w, 253), 0.5f);
  EXPECT_EQ(get(w, 255), 100.0f);
  // Squared thresholds in the order linear, angular, force, torque.
  EXPECT_EQ(get(w, 233), 0.25f);
  EXPECT_EQ(get(w, 234), 0.0625f);
  EXPECT_EQ(get(w, 235), 9.0f);
  EXPECT_EQ(get(w, 236), 16.0f);
  // Copied limits: linear damping (settings 54) goes to 245, gravity scale (55) to 254.
  EXPECT_EQ(w[245], s[54]);
  EXPECT_EQ(w[254], s[55]);
  EXPECT_EQ(w[246], s[48]);
  EXPECT_EQ(w[251], s[53]);
  EXPECT_EQ(w[229], s[56]);
  EXPECT_EQ(w[237], bits(never));
  EXPECT_EQ(get(w, 132), 0.125f);
  EXPECT_EQ(get(w, 138), -1.5f);
  // The inverse tensor from one table estimate and a Newton step.
  EXPECT_FLOAT_EQ(get(w, 84), 1.0f);
  EXPECT_FLOAT_EQ(get(w, 89), 0.5f);
  EXPECT_FLOAT_EQ(get(w, 94), 0.25f);
  EXPECT_FLOAT_EQ(get(w, 99), 1.0f);
  EXPECT_EQ(w[85], 0u);
  // No initial pose: published at the origin, physical at the centre of mass.
  EXPECT_EQ(get(w, 130), 0.0f);
  EXPECT_EQ(get(w, 114), 0.5f);
  EXPECT_EQ(get(w, 115), 1.0f);
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(w[156 + i], w[100 + i]);
  EXPECT_EQ(w[259], 0u);
  EXPECT_EQ(w[260], 0x101u);
  EXPECT_EQ(w[261], 0x10000u);
  EXPECT_EQ(state->settings, s);
}

TEST(PhysicalConstructor, InitialPoseAndSleep) {
  Settings s = sample();
  s[76] = 0x00010001;  // use the pose; starts asleep; flag byte 2 set
  // A quarter turn about z at (1, 2, 3); the w words of the pose are replaced.
  put(s, 61, 1.0f);
  put(s, 64, -1.0f);
  put(s, 68 + 2, 1.0f);
  put(s, 67, 7.0f);
  put(s, 72, 1.0f);
  put(s, 73, 2.0f);
  put(s, 74, 3.0f);
  put(s, 75, 9.0f);
  put(s, 20, 1.0f);  // centre of mass offset (1, 0, 0.5)
  const auto state = initialize(s, 0, 0);
  ASSERT_TRUE(state.has_value());
  const Words& w = state->words;
  EXPECT_EQ(w[256], 0xFFFFFFFFu);
  EXPECT_EQ(w[259], 0x01000000u);
  EXPECT_EQ(get(w, 119), 0.0f);
  EXPECT_EQ(get(w, 131), 1.0f);
  // The body's x offset is world y.
  EXPECT_EQ(get(w, 112), 1.0f);
  EXPECT_EQ(get(w, 113), 3.0f);
  EXPECT_EQ(get(w, 114), 3.5f);
  // World inertia: the body's Ixx = 1 lies along world y.
  EXPECT_FLOAT_EQ(get(w, 52), 2.0f);
  EXPECT_FLOAT_EQ(get(w, 57), 1.0f);
}

TEST(PhysicalConstructor, FillShowsInEveryWordNotSet) {
  // The words the constructor writes, listed from the body-record layout.
  std::set<std::size_t> set{0, 1, 2, 3, 6, 8, 11, 188, 189, 192, 193, 194, 195, 232, 252, 253, 255, 256, 257,
                            259, 260, 261};
  for (std::size_t i = 32; i <= 187; ++i) set.insert(i);
  for (std::size_t i = 203; i <= 208; ++i) set.insert(i);
  for (std::size_t i = 229; i <= 251; ++i) set.insert(i);
  set.insert(254);
  for (std::size_t i = 262; i < state_words; ++i) set.insert(i);

  for (const std::uint8_t fill : {std::uint8_t{0xCD}, std::uint8_t{0}}) {
    SCOPED_TRACE(int{fill});
    const auto state = initialize(sample(), 0, fill);
    ASSERT_TRUE(state.has_value());
    const std::uint32_t pattern = std::uint32_t{fill} * 0x01010101u;
    for (std::size_t i = 0; i < state_words; ++i) {
      if (!set.contains(i)) {
        EXPECT_EQ(state->words[i], pattern) << "word " << i;
      }
    }
    EXPECT_EQ(state->words[261], (std::uint32_t{fill} << 24) | 0x10000u | fill);
    EXPECT_EQ(state->words[203], 0x10000000u);
    EXPECT_EQ(state->words[208], 0x1B1u);
  }
}

TEST(PhysicalConstructor, SettingsRefusals) {
  const std::string message = "invalid physical constructor settings";
  EXPECT_EQ(initialize(sample(), 2, 0).error().text(), message);
  EXPECT_EQ(initialize(sample(), 0, 0xCC).error().text(), message);
  const auto refused = [](auto&& spoil) {
    Settings s = sample();
    spoil(s);
    return initialize(s, 0, 0).error().text();
  };
  EXPECT_EQ(refused([](Settings& s) { s[24] = 0; }), message);
  EXPECT_EQ(refused([](Settings& s) { s[30] = 1; }), message);
  EXPECT_EQ(refused([](Settings& s) { s[76] = 0x00000200; }), message);
  EXPECT_EQ(refused([](Settings& s) { s[77] = 1; }), message);
  EXPECT_EQ(refused([](Settings& s) { put(s, 0, 0.0f); }), message);
  EXPECT_EQ(refused([](Settings& s) { put(s, 0, -0.0f); }), message);
  EXPECT_EQ(refused([](Settings& s) { put(s, 0, -2.0f); }), message);
  EXPECT_EQ(refused([](Settings& s) { put(s, 45, 1000001.0f); }), message);
  EXPECT_EQ(refused([](Settings& s) { put(s, 63, -1000001.0f); }), message);
  EXPECT_EQ(refused([](Settings& s) { put(s, 87, std::numeric_limits<float>::quiet_NaN()); }), message);
  EXPECT_EQ(refused([](Settings& s) { put(s, 41, std::numeric_limits<float>::infinity()); }), message);
  // The limit words may be large but not infinite.
  Settings s = sample();
  put(s, 44, 1e30f);
  EXPECT_TRUE(initialize(s, 0, 0).has_value());
}

TEST(PhysicalConstructor, TensorAndDeterminantRefusals) {
  const auto refused = [](auto&& spoil) {
    Settings s = sample();
    spoil(s);
    return initialize(s, 0, 0).error().text();
  };
  const std::string tensor = "unsupported physical constructor tensor";
  EXPECT_EQ(refused([](Settings& s) { put(s, 5, -0.0f); }), tensor);  // -0 off the diagonal
  EXPECT_EQ(refused([](Settings& s) { put(s, 16, 1e-30f); }), tensor);
  EXPECT_EQ(refused([](Settings& s) { put(s, 9, 0.0f); }), tensor);
  EXPECT_EQ(refused([](Settings& s) { put(s, 14, -4.0f); }), tensor);
  EXPECT_EQ(refused([](Settings& s) { put(s, 19, 2.0f); }), tensor);
  // Each moment passes, but their product 1e-39 is subnormal.
  EXPECT_EQ(refused([](Settings& s) {
              put(s, 4, 1e-13f);
              put(s, 9, 1e-13f);
              put(s, 14, 1e-13f);
            }),
            "invalid physical constructor determinant");
}

TEST(PhysicalConstructor, OutputRefusalsAndTheWakeDistance) {
  Settings s = sample();
  put(s, 59, never);
  auto state = initialize(s, 0, 0);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->words[255], bits(never));  // kept, not squared to infinity

  put(s, 59, 1e20f);  // exempt from the magnitude bound, but its square overflows
  EXPECT_EQ(initialize(s, 0, 0).error().text(), "nonfinite physical constructor output");

  s = sample();
  put(s, 0, 1e-39f);  // a subnormal mass: the inverse overflows
  EXPECT_EQ(initialize(s, 0, 0).error().text(), "nonfinite physical constructor output");
}

}  // namespace
}  // namespace quor_world::physical_constructor
