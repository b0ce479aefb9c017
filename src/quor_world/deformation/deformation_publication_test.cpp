/*
 * Runs the publication on a small synthetic image and reads the outcome back field by field. The
 * image is a flat vector of words; a View writes straight into it, so a test edits `words` through
 * the view and then hands the vector on. `calculate_owned` takes its vector by value, so passing
 * `words` leaves the test's copy as it was, ready to be changed further and published again.
 * Refusals are compared by their exact text, and the last test holds `check` to the same verdicts
 * as `calculate_owned`.
 */
#include "quor_world/deformation/deformation_publication.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "quor_world/deformation/publication_fields.hpp"
#include "quor_world/testing/lattice_fixture.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"
#include "quor_world/vehicle/frame/vehicle_publication.hpp"

namespace quor_world {
namespace {

namespace si = standard_image;
namespace f = standard_image::field;
namespace pf = deformation_publication::field;

// A Standard image with publication on, at rest, and a one-cell lattice of spacing 1 in use, its
// nodes at rest; wheel damage starts 0.01 beyond the threshold and spans 0.1.
std::vector<std::uint32_t> image() {
  std::vector<std::uint32_t> words = test::publishable_image(Vec4{0, 0, 0, 1}, 1.0f);
  const si::View v(words);
  // Bit 0 of the wheel number picks x and bit 1 picks z, so the four anchors differ: wheel 2 sits
  // at (0.25, 0.2, 0.75).
  for (std::size_t w = 0; w < 4; ++w) set(v, pf::wheel_anchors[w], Vec4{0.25f + 0.5f * float(w & 1), 0.2f, 0.25f + 0.5f * float(w >> 1), 1.0f});
  return words;
}

// Adds the same vector to all eight corners of the cell and leaves the rest positions alone, so
// the whole cell is displaced by `by`. Shifts add up over calls on the same words. The fourth lane
// of `by` is added too, hence the 0 the callers pass there.
void shift_lattice(std::vector<std::uint32_t>& words, Vec4 by) {
  const si::View v(words);
  for (std::size_t k = 0; k < 8; ++k) set(v, si::lattice_position(k), get(v, si::lattice_position(k)) + by);
}

// Folds success and failure into one string, so that a single comparison prints the actual error
// when a case goes wrong.
std::string error_of(const Result<std::vector<std::uint32_t>>& r) { return r ? "accepted" : r.error().text(); }

TEST(DeformationPublication, UnmovedWheelAnchorsAreIntact) {
  const auto out = deformation_publication::calculate_owned(image(), 0.016f);
  ASSERT_TRUE(out) << out.error().text();
  const si::ConstView v(*out);
  for (std::size_t w = 0; w < 4; ++w) EXPECT_EQ(get(v, pf::wheel_health[w]), 255u) << w;
  // The vehicle publication update ran.
  EXPECT_EQ(get(v, f::effect_event), vehicle_publication::published_event);
}

TEST(DeformationPublication, DisplacedAnchorsLoseHealth) {
  auto words = image();
  shift_lattice(words, Vec4{0, 0.05f, 0, 0});
  const auto out = deformation_publication::calculate_owned(words, 0.016f);
  ASSERT_TRUE(out) << out.error().text();
  const si::ConstView v(*out);
  // (0.05 − 0.01) × 255 / 0.1 = 102 below intact.
  for (std::size_t w = 0; w < 4; ++w) EXPECT_NEAR(get(v, pf::wheel_health[w]), 153, 1) << w;
  // This comes on top of the first shift, 1.05 in all. By the same formula the loss would be (1.05
  // − 0.01) × 255 / 0.1 = 2652, far more than 255, so health must stop at 0 and not wrap around.
  shift_lattice(words, Vec4{0, 1, 0, 0});
  const auto crushed = deformation_publication::calculate_owned(words, 0.016f);
  ASSERT_TRUE(crushed);
  EXPECT_EQ(get(si::ConstView(*crushed), pf::wheel_health[0]), 0u);
}

TEST(DeformationPublication, AttachmentsMovedPastTheTearDistanceAreTornAway) {
  auto words = image();
  const si::View v(words);
  set(v, pf::attachment_flag(0), 1u);
  set(v, pf::attachment_position(0), Vec4{0.5f, 0.5f, 0.5f, 1});
  set(v, pf::attachment_flag(5), 1u);
  set(v, pf::attachment_position(5), Vec4{0.5f, 0.5f, 0.5f, 1});
  set(v, pf::attachment_position(11), Vec4{0.5f, 0.5f, 0.5f, 1});  // flag 0: not an attachment
  // A step of 0 is allowed, and tearing does not depend on time passing.
  auto out = deformation_publication::calculate_owned(words, 0.0f);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(get(si::ConstView(*out), pf::attachment_flag(0)), 1u);  // unmoved
  shift_lattice(words, Vec4{0.6f, 0, 0, 0});
  // Starts again from `words`, where both flags are still 1, and not from the first result; the
  // change to 2 is therefore the work of this run alone.
  out = deformation_publication::calculate_owned(words, 0.0f);
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(get(si::ConstView(*out), pf::attachment_flag(0)), 2u);
  EXPECT_EQ(get(si::ConstView(*out), pf::attachment_flag(5)), 2u);
  // Entry 11 has the same position and the same displacement as the two torn ones, so its zero
  // flag alone keeps it out.
  EXPECT_EQ(get(si::ConstView(*out), pf::attachment_flag(11)), 0u);
}

TEST(DeformationPublication, AnUnusedLatticeLeavesAllWheelsIntact) {
  auto words = image();
  const si::View v(words);
  set(v, f::lattice_in_use, std::uint8_t{0});
  set(v, pf::attachment_flag(0), 1u);
  // A stale value other than 255, so that the expected 255 can only come from the publication
  // writing it.
  for (std::size_t w = 0; w < 4; ++w) set(v, pf::wheel_health[w], std::uint8_t{9});
  // Were the lattice still read, a shift this large would bring the wheels to 0 and tear the
  // attachment; both stay whole below.
  shift_lattice(words, Vec4{5, 5, 5, 0});
  const auto out = deformation_publication::calculate_owned(words, 0.016f);
  ASSERT_TRUE(out) << out.error().text();
  for (std::size_t w = 0; w < 4; ++w) EXPECT_EQ(get(si::ConstView(*out), pf::wheel_health[w]), 255u);
  EXPECT_EQ(get(si::ConstView(*out), pf::attachment_flag(0)), 1u);
}

TEST(DeformationPublication, WithPublicationOffOnlyTheUpdateAndImpactLevelsRun) {
  auto words = image();
  const si::View v(words);
  set(v, f::publication_switch, std::uint8_t{0});
  set(v, f::impact_record, 1);
  set(v, si::construction::rest_marker, 0);  // not checked when publication is off
  // Here the marker value has to survive: 9 afterwards shows that the wheel damage was skipped,
  // where an unused lattice would have reset it to 255.
  for (std::size_t w = 0; w < 4; ++w) set(v, pf::wheel_health[w], std::uint8_t{9});
  const auto out = deformation_publication::calculate_owned(words, 0.016f);
  ASSERT_TRUE(out) << out.error().text();
  const si::ConstView o(*out);
  EXPECT_EQ(get(o, pf::impact_level), 1.0f);
  EXPECT_EQ(get(o, pf::impact_second_level), 1.0f);
  EXPECT_EQ(get(o, pf::wheel_health[0]), 9u);
}

TEST(DeformationPublication, Refusals) {
  // Builds a fresh image for each case, so changes never pile up, and uses a valid step, so the
  // refusal comes from the change alone.
  const auto with = [](auto change) {
    auto words = image();
    change(si::View(words));
    return error_of(deformation_publication::calculate_owned(words, 0.016f));
  };
  const std::string framing = "invalid deformation publication framing";
  // The step is above the limit of 0.1, while the image itself is good.
  EXPECT_EQ(error_of(deformation_publication::calculate_owned(image(), 0.2f)), framing);
  EXPECT_EQ(error_of(deformation_publication::calculate_owned(std::vector<std::uint32_t>(100), 0.0f)), framing);
  EXPECT_EQ(with([](si::View v) { set(v, f::deforming_frame, 1u); }), framing);
  EXPECT_EQ(with([](si::View v) { set(v, f::wheel_count, 3u); }), framing);
  EXPECT_EQ(with([](si::View v) { set(v, pf::pending_rebuild, std::uint8_t{1}); }),
            "unsupported deformation publication ownership or pending rebuild");
  EXPECT_EQ(with([](si::View v) { set(v, si::construction::rest_marker, 0); }), "invalid owned deformation view");
  EXPECT_EQ(with([](si::View v) { set(v, pf::tear_distance, 1001.0f); }), "invalid owned deformation view");
  EXPECT_EQ(with([](si::View v) { set(v, f::lattice_dimensions[1], 17u); }), "invalid published deformation grid");
  // The range is the divisor when displacement is turned into health, so zero leaves no result
  // that fits the integer.
  EXPECT_EQ(with([](si::View v) { set(v, pf::wheel_damage_range, 0.0f); }),
            "published wheel damage conversion exceeds i32");

  auto words = image();
  set(si::View(words), f::rebuild_pending, std::uint8_t{2});
  EXPECT_EQ(error_of(deformation_publication::after_geometry_rebuild_owned(words, 0.0f)),
            "invalid completed deformation rebuild boundary");
  // With no rebuild pending, the same call accepts the plain fixture.
  EXPECT_EQ(error_of(deformation_publication::after_geometry_rebuild_owned(image(), 0.0f)), "accepted");

  const auto v = deformation_publication::vector(image(), 52642);  // taken down to 52640
  ASSERT_TRUE(v);
  EXPECT_EQ(v->x, 0.25f);
  EXPECT_FALSE(deformation_publication::vector(image(), 135160));
}

// The check gives the publication's verdict, its error word for word, on images it accepts and
// on every refusal, both before the update the publication writes and after it.
TEST(DeformationPublication, ACheckGivesThePublicationsVerdict) {
  using Change = void (*)(si::View);
  // The first entries are accepted variants and the later ones refusals. The lambdas capture
  // nothing, which lets them convert to the plain function pointer type.
  const Change changes[] = {
      [](si::View) {},
      [](si::View v) { set(v, f::publication_switch, std::uint8_t{0}); },
      [](si::View v) { set(v, f::lattice_in_use, std::uint8_t{0}); },
      [](si::View v) { set(v, f::impact_record, 1); },
      [](si::View v) { set(v, f::effect_timer, 0.01f); },
      [](si::View v) {
        // The same 0.05 lift that costs the wheels part of their health above, so the verdicts are
        // also compared on a lattice that has really moved.
        for (std::size_t k = 0; k < 8; ++k) set(v, si::lattice_position(k), get(v, si::lattice_position(k)) + Vec4{0, 0.05f, 0, 0});
      },
      [](si::View v) {
        set(v, pf::attachment_flag(3), 1u);
        set(v, pf::attachment_position(3), Vec4{0.5f, 0.5f, 0.5f, 1.0f});
      },
      [](si::View v) { set(v, f::deforming_frame, 1u); },
      [](si::View v) { set(v, f::wheel_count, 3u); },
      [](si::View v) { set(v, f::upper_references[2], 1u); },
      [](si::View v) { set(v, pf::pending_rebuild, std::uint8_t{1}); },
      [](si::View v) { set(v, f::rebuild_pending, std::uint8_t{1}); },
      [](si::View v) { set(v, si::construction::rest_marker, 0); },
      [](si::View v) { set(v, pf::tear_distance, 1001.0f); },
      [](si::View v) { set(v, f::lattice_dimensions[1], 17u); },
      [](si::View v) { set(v, pf::wheel_damage_range, 0.0f); },
  };
  const auto verdict = [](const Result<void>& r) { return r ? std::string("accepted") : r.error().text(); };
  for (std::size_t c = 0; c < std::size(changes); ++c) {
    auto words = image();
    changes[c](si::View(words));
    // Kept to show that neither call altered the caller's image.
    const auto before = words;
    // Zero, an ordinary step and one past the limit: with 0.2 even the otherwise accepted images
    // are refused, and an image with a fault of its own must still yield the same error from both
    // functions.
    for (const float step : {0.0f, 0.016f, 0.2f}) {
      EXPECT_EQ(verdict(deformation_publication::check(words, step)),
                error_of(deformation_publication::calculate_owned(words, step)))
          << c << " " << step;
    }
    EXPECT_EQ(words, before) << c;
  }
  // An image far too short to be whole has to be refused by its size, before a field is read from
  // it.
  EXPECT_EQ(verdict(deformation_publication::check(std::vector<std::uint32_t>(100), 0.0f)),
            "invalid deformation publication framing");
}

}  // namespace
}  // namespace quor_world
