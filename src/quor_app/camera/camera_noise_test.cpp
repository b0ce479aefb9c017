/*
 * Checks the noise signal, the tag reader and the orbit against worked values. The noise tests
 * start from CameraNoise::make and copy generators or octaves, so one check's steps do not disturb
 * the next. One tag text serves both the noise and the spring tweaks, since both readers go
 * through the same section and attribute functions.
 */
#include "quor_app/camera/camera_noise.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_app/camera/camera_spring.hpp"
#include "quor_engine/testing/allocation_count.hpp"

namespace quor_app::camera_noise {
namespace {

namespace math = quor_engine::math;

TEST(CameraNoise, TheSeedsAndTheLattice) {
  EXPECT_NEAR(lattice(0), 1.0 - 1376312589.0 / 1073741824.0, 1e-6);
  EXPECT_NEAR(lattice(0), -0.28179f, 1e-5f);
  const CameraNoise noise = CameraNoise::make(Tweaks{});
  // The lattice index each octave starts from, pitch first and then yaw, in the order make draws
  // them.
  const std::uint32_t starts[6] = {41, 67, 34, 0, 69, 24};
  const Octave* octaves[6] = {&noise.pitch_noise.octaves[0], &noise.pitch_noise.octaves[1],
                              &noise.pitch_noise.octaves[2], &noise.yaw_noise.octaves[0],
                              &noise.yaw_noise.octaves[1],   &noise.yaw_noise.octaves[2]};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(octaves[i]->next_index, starts[i] + 4) << i;
    EXPECT_EQ(octaves[i]->phase, 0.0f);
    for (std::uint32_t k = 0; k < 4; ++k) EXPECT_EQ(octaves[i]->samples[k], lattice(starts[i] + k)) << i;
  }
  // Every noise starts the same way.
  EXPECT_EQ(CameraNoise::make(Tweaks{}).yaw_noise.octaves[2].samples, noise.yaw_noise.octaves[2].samples);
}

TEST(CameraNoise, EvalStepsEachOctaveByItsFrequency) {
  CameraNoise noise = CameraNoise::make(Tweaks{});
  Generator g = noise.pitch_noise;
  // At phase 0 an octave's sample is its samples[1], so a zero step must give the weighted mean of
  // those.
  const float p1 = (g.octaves[0].samples[1] + 0.5f * g.octaves[1].samples[1] + 0.25f * g.octaves[2].samples[1]) / 1.75f;
  EXPECT_FLOAT_EQ(g.eval(0.0f), p1);

  Generator h = noise.pitch_noise;
  // The octaves move by 2.5, 5 and 10. A phase of exactly 1 is not stepped past, so they take 2, 4
  // and 9 lattice steps and end at 0.5, 1 and 1.
  h.eval(2.5f);
  EXPECT_EQ(h.octaves[0].next_index, 45u + 2u);
  EXPECT_FLOAT_EQ(h.octaves[0].phase, 0.5f);
  EXPECT_EQ(h.octaves[1].next_index, 71u + 4u);
  EXPECT_FLOAT_EQ(h.octaves[1].phase, 1.0f);
  EXPECT_EQ(h.octaves[2].next_index, 38u + 9u);
  EXPECT_FLOAT_EQ(h.octaves[2].phase, 1.0f);
  // The newest sample sits one below next_index (38 + 9) and the oldest four below it.
  EXPECT_EQ(h.octaves[2].samples[3], lattice(38 + 8));
  EXPECT_EQ(h.octaves[2].samples[0], lattice(38 + 5));

  // A long step lands where walking every lattice point would.
  Octave walked = noise.yaw_noise.octaves[0];
  Octave skipped = walked;
  // The first whole step only reaches phase 1, so these make 99 lattice steps; the half step after
  // them makes the hundredth.
  for (int i = 0; i < 100; ++i) walked.advance(1.0f);
  walked.advance(0.5f);
  // Here 95 lattice points are skipped and the last five walked.
  skipped.advance(100.5f);
  EXPECT_EQ(walked.next_index, skipped.next_index);
  EXPECT_EQ(walked.samples, skipped.samples);
  EXPECT_FLOAT_EQ(walked.phase, skipped.phase);
  Octave far = noise.yaw_noise.octaves[0];
  // Phase becomes exactly 5 after the skip, so only four steps are walked; the samples checked
  // below show that four are enough.
  far.advance(3e9f);
  EXPECT_EQ(far.samples[3], lattice(far.next_index - 1));
  EXPECT_EQ(far.samples[0], lattice(far.next_index - 4));
  // Steps that are not finite step nothing.
  Octave odd = noise.yaw_noise.octaves[1];
  // Phase is not a number from here on, so the next call also returns before it steps.
  odd.advance(std::nanf(""));
  odd.advance(INFINITY);
  EXPECT_EQ(odd.next_index, noise.yaw_noise.octaves[1].next_index);

  quor_engine::testing::allocation_count::begin(quor_engine::testing::allocation_count::Scope::all_threads);
  for (int i = 0; i < 100; ++i) noise.yaw_noise.eval(0.37f);
  EXPECT_EQ(quor_engine::testing::allocation_count::end().allocations, 0u);
}

TEST(CameraNoise, TheTagReader) {
  const std::string text =
      "<camera_tweaks><front><noise_tweaks>"
      "<noise_rotation_x scale=\" 0.5 \"/><noise_rotation_y scale='2'/><noise_rotation_zed scale=\"3\"/>"
      "</noise_tweaks><spring_tweaks><user_tension scale=\"4\"/><spring_limit_x normal=\"2\"/>"
      "<dampen_to_zero duration=\"x\"/></spring_tweaks></front>"
      "<attrs><noise_tweaks a=\"1\"><noise_rotation_x scale=\"9\"/></noise_tweaks></attrs></camera_tweaks>";
  const auto t = Tweaks::read(text, "front");
  // The value is read through t below, so a missing block must end the test here.
  ASSERT_TRUE(t);
  EXPECT_EQ(t->noise_rotation_x, 0.5f);   // blanks inside the quotes trimmed
  EXPECT_EQ(t->noise_rotation_y, 1.2f);   // single quotes are not found
  EXPECT_EQ(t->noise_rotation_z, 3.0f);   // a longer element name that begins with it matches
  EXPECT_EQ(t->rotation_rate, 1.066f);    // missing
  EXPECT_FALSE(Tweaks::read(text, "attrs"));  // an opening tag with attributes is not found
  EXPECT_FALSE(Tweaks::read(text, "rear"));
  // The outer "<camera_tweaks>" is required even when the inner tags are there.
  EXPECT_FALSE(Tweaks::read("<front><noise_tweaks></noise_tweaks></front>", "front"));
  EXPECT_EQ(attribute("<a scale=\"1", "a", "scale", 7.0f), 7.0f);  // no closing quote
  // Without the cut at "/>" the search would run on into b and answer 1.
  EXPECT_EQ(attribute("<a/><b scale=\"1\"/>", "a", "scale", 7.0f), 7.0f);  // only up to the element's "/>"

  const auto spring = camera_spring::Tweaks::read(text, "front");
  ASSERT_TRUE(spring);
  EXPECT_EQ(spring->user_tension, 4.0f);
  EXPECT_EQ(spring->spring_limit_x, 2.0f);
  // The duration "x" is not a number, so the default stands; the fields below have no tag in the
  // text.
  EXPECT_EQ(spring->dampen_to_zero, 1.0f);
  EXPECT_EQ(spring->centering_tension, 11.0f);
  EXPECT_EQ(spring->centering_damping, 12.0f);
  EXPECT_EQ(spring->user_damping, 11.0f);
  EXPECT_EQ(spring->spring_threshold_y, 10.1f);
  EXPECT_EQ(spring->final_scale_x, 1.0f);
  EXPECT_FALSE(camera_spring::Tweaks::read(text, "attrs"));
}

TEST(CameraNoise, OrbitKeepsTheDistance) {
  const math::Vec3 pivot{1, 2, 3};
  EXPECT_EQ(orbit({1, 7, 3}, pivot, 0.5f, 0.5f), (math::Vec3{1, 7, 3}));  // straight above
  EXPECT_EQ(orbit(pivot, pivot, 0.5f, 0.5f), pivot);
  for (const math::Vec3 p : {math::Vec3{5, 3, -1}, math::Vec3{-2, 1, 3}, math::Vec3{1, 2.5f, 9}}) {
    const math::Vec3 turned = orbit(p, pivot, 0.3f, -1.1f);
    // Both turns are rotations about the pivot, so the distance may differ only by rounding.
    EXPECT_NEAR(math::length(turned - pivot), math::length(p - pivot), 1e-5f);
    EXPECT_GT(math::length(turned - p), 0.1f);
  }
  // The second angle turns about the camera's up: level cameras stay level.
  const math::Vec3 level = orbit({5, 2, 3}, pivot, 0.0f, 1.0f);
  // The camera starts at the pivot's height, so its up is the world's up and the turn leaves y at
  // 2.
  EXPECT_NEAR(level.y, 2.0f, 1e-6f);
}

}  // namespace
}  // namespace quor_app::camera_noise
