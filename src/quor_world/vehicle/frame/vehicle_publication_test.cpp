/*
 * Publishes a standard car through calculate and update_in and checks the effect's countdown, the
 * velocities handed to the body and the refusals. Each test starts from a car that passes the
 * branch check and changes only the words it is about. Refusals are told apart by message: one for
 * size and step length, one for the branch words and non-finite values.
 */
#include "quor_world/vehicle/frame/vehicle_publication.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "quor_world/testing/refusal.hpp"
#include "quor_world/testing/standard_car.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_world::vehicle_publication {
namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace body = body_record;
using word_record::get;

constexpr float delta = 0.016f;

// A car ready for publication. The velocities carry 9 and a NaN in their fourth components, which
// must be neither refused nor passed on.
std::vector<std::uint32_t> published_car() {
  std::vector<std::uint32_t> words = test::standard_image_words();
  const si::View image(words);
  set(image, f::publication_stage, si::PublicationStage::standard);
  set(image, f::publication_marker, std::uint8_t{1});
  set(image, f::velocity, Vec4{1.0f, 2.0f, 3.0f, 9.0f});
  set(image, f::angular_velocity, Vec4{0.1f, 0.2f, 0.3f, std::nanf("")});
  return words;
}

TEST(VehiclePublication, AnEffectTimerRunningOutWithinTheStep) {
  std::vector<std::uint32_t> words = published_car();
  const si::View image(words);
  set(image, f::effect_timer, 0.01f);
  set(image, f::effect_level, 0.0015f);
  set(image, f::effect_second_level, 0.3f);
  set(image, f::effect_marker, 0.7f);
  const auto out = calculate(words, body::Record{}, delta);
  ASSERT_TRUE(out) << out.error().text();
  const si::ConstView done(out->image);
  // The timer goes below 0 and stays there, about -0.006, rather than stopping at 0.
  EXPECT_EQ(get(done, f::effect_timer), 0.01f - delta);
  EXPECT_EQ(get(done, f::effect_level), 0.0f);  // halved to 0.00075, which is below 0.001
  EXPECT_EQ(get(done, f::effect_second_level), 0.0f);
  EXPECT_EQ(get(done, f::effect_marker), -1.0f);
  // The same number as published_event, 0x009A0C90, written in decimal so that a change of the
  // constant is noticed.
  EXPECT_EQ(get(done, f::effect_event), 10095760u);
  // The caller's image is untouched.
  EXPECT_EQ(get(image, f::effect_timer), 0.01f);
}

TEST(VehiclePublication, TheEffectLivesOnUntilItsTimerEnds) {
  struct Case {
    float timer, level, timer_after, level_after, marker_after;
  };
  // The first timer still runs after the step, so level and marker keep their values. The second
  // lands exactly on 0, which counts as run out and halves 0.5 to 0.25. The third was at 0 from
  // the start and nothing happens. In the fourth, half of 0.004 is 0.002, still above the smallest
  // level of 0.001, so it is kept.
  for (const Case& c : {Case{0.05f, 0.5f, 0.05f - delta, 0.5f, 0.7f}, Case{0.016f, 0.5f, 0.0f, 0.25f, -1.0f},
                        Case{0.0f, 0.5f, 0.0f, 0.5f, 0.7f}, Case{0.01f, 0.004f, 0.01f - delta, 0.002f, -1.0f}}) {
    std::vector<std::uint32_t> words = published_car();
    const si::View image(words);
    set(image, f::effect_timer, c.timer);
    set(image, f::effect_level, c.level);
    set(image, f::effect_marker, 0.7f);
    body::Record head{};
    ASSERT_TRUE(update_in(words, head, delta));
    EXPECT_EQ(get(image, f::effect_timer), c.timer_after) << c.timer;
    EXPECT_EQ(get(image, f::effect_level), c.level_after) << c.timer;
    EXPECT_EQ(get(image, f::effect_marker), c.marker_after) << c.timer;
    // The event word is written on every publication, even where no effect was running.
    EXPECT_EQ(get(image, f::effect_event), published_event);
  }
}

TEST(VehiclePublication, HandsTheVelocitiesToTheBody) {
  const auto out = calculate(published_car(), body::Record{}, delta);
  ASSERT_TRUE(out);
  // Compared by bits, so a 9, a NaN or a negative zero left in the fourth component would show.
  EXPECT_TRUE(bits_equal(get(out->head, body::linear_velocity), Vec4{1.0f, 2.0f, 3.0f, 0.0f}));
  EXPECT_TRUE(bits_equal(get(out->head, body::angular_velocity), Vec4{0.1f, 0.2f, 0.3f, 0.0f}));
  // The image gets the same cleaned vector as the body, so the two agree after the step.
  EXPECT_TRUE(bits_equal(get(si::ConstView(out->image), f::velocity), Vec4{1.0f, 2.0f, 3.0f, 0.0f}));
}

TEST(VehiclePublication, RefusesItsFramingAndForeignBranches) {
  constexpr std::string_view framing = "invalid vehicle publication framing";
  constexpr std::string_view branch = "unsupported vehicle publication branch";
  std::vector<std::uint32_t> short_image = published_car();
  // One word too few is enough: the size must match the whole image exactly.
  short_image.pop_back();
  EXPECT_EQ(test::refusal(calculate(short_image, body::Record{}, delta)), framing);
  // A step just below 0, one just above the longest allowed, and a NaN, which fails every ordered
  // comparison.
  for (const float d : {-0.001f, std::nextafter(0.1f, 1.0f), std::nanf("")}) {
    EXPECT_EQ(test::refusal(calculate(published_car(), body::Record{}, d)), framing) << d;
  }
  // Both ends of the range are allowed, a step of no time included.
  EXPECT_TRUE(calculate(published_car(), body::Record{}, 0.0f));
  EXPECT_TRUE(calculate(published_car(), body::Record{}, 0.1f));

  // One change to a good car and whether it may still be published. The lambdas capture nothing,
  // so they convert to plain function pointers.
  struct Case {
    void (*change)(si::View);
    bool valid;
  };
  // Only two rows stay valid: an impact record of -1, and the alternate mode with its stage and
  // marker changed along with it. The alternate mode alone is refused, because the stage and
  // marker are still those of the standard one.
  const Case cases[] = {
      {[](si::View i) { set(i, f::deforming_frame, 1u); }, false},
      {[](si::View i) { set(i, f::upper_references[2], 1u); }, false},
      {[](si::View i) { set(i, f::foreign_publication, 1u); }, false},
      {[](si::View i) { set(i, f::wheel_count, 3u); }, false},
      {[](si::View i) { set(i, f::publication_switch, std::uint8_t{1}); }, false},
      {[](si::View i) { set(i, f::impact_record, 1); }, false},
      {[](si::View i) { set(i, f::impact_record, -1); }, true},
      {[](si::View i) { set(i, f::rebuild_pending, std::uint8_t{1}); }, false},
      {[](si::View i) { set(i, f::publication_stage, si::PublicationStage::alternate); }, false},
      {[](si::View i) { set(i, f::publication_marker, std::uint8_t{0}); }, false},
      {[](si::View i) {
         set(i, f::publication_mode, si::PublicationMode::alternate);
         set(i, f::publication_stage, si::PublicationStage::alternate);
         set(i, f::publication_marker, std::uint8_t{0});
       },
       true},
      {[](si::View i) { set(i, f::publication_mode, si::PublicationMode::alternate); }, false},
      {[](si::View i) { set(i, f::effect_level, std::nanf("")); }, false},
      {[](si::View i) { set(i, f::effect_timer, INFINITY); }, false},
      {[](si::View i) { set(i, f::velocity, Vec4{0.0f, 0.0f, std::nanf(""), 0.0f}); }, false},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> words = published_car();
    c.change(si::View(words));
    // Taken after the change, so the comparison below shows what the refused update did and not
    // what the test did.
    const std::vector<std::uint32_t> before = words;
    body::Record head{};
    const auto out = update_in(words, head, delta);
    if (c.valid) {
      EXPECT_TRUE(out);
    } else {
      EXPECT_EQ(test::refusal(out), branch);
      EXPECT_EQ(words, before);
      EXPECT_EQ(head, body::Record{});
    }
  }
}

}  // namespace
}  // namespace quor_world::vehicle_publication
