/*
 * Checks which bytes of the physical image are marked, that the body starts at the given position,
 * how the header follows the fill byte, and which images are refused. Each test builds its own
 * image and calls initialize directly.
 */
#include "quor_tools/vehicle/source_physical.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "quor_formats/core/bytes.hpp"
#include "quor_world/body/body_record.hpp"

namespace quor_tools::source_physical {
namespace {

TEST(SourcePhysical, MarksTheImageAndBuildsTheBodyAtThePosition) {
  // The filler is not zero, so a cleared byte can be told from a copied one.
  std::vector<std::uint8_t> image(image_bytes, 0xAB);
  // Both owner words must be zero to pass the check.
  for (const std::size_t owner : {3504u, 3544u}) std::fill_n(image.begin() + owner, 4, std::uint8_t{0});
  const auto made = initialize(image, {1.0f, 2.0f, 3.0f, 1.0f}, 0, 0);
  ASSERT_TRUE(made.has_value()) << made.error().text();
  EXPECT_EQ(made->image.size(), image_bytes);
  EXPECT_EQ(quor_formats::load_u32_le(made->image, 3504).value(), 1u);
  for (std::size_t b = 3508; b < 3532; ++b) EXPECT_EQ(made->image[b], 0u) << b;
  EXPECT_EQ(made->image[225'424], 0u);
  EXPECT_EQ(made->image[3532], 0xABu);  // the rest is copied unchanged
  // The position travels through the initial pose's fourth row into the pose the constructor
  // publishes.
  const auto pose = quor_world::word_record::get(made->body.words, quor_world::body_record::published_pose);
  EXPECT_EQ(pose[3].x, 1.0f);
  EXPECT_EQ(pose[3].y, 2.0f);
  EXPECT_EQ(pose[3].z, 3.0f);
  EXPECT_EQ(made->header, (std::array<std::uint32_t, 4>{536'870'912u, 13'833'444u, 1u, 0u}));
}

TEST(SourcePhysical, TheLastHeaderWordRepeatsTheFillByte) {
  std::vector<std::uint8_t> image(image_bytes, 0);
  // 0xCD times 0x01010101 is 0xCDCDCDCD. The third case changes just the chain from the first,
  // which shows that the header does not depend on it.
  for (const auto& [chain, fill, word] : {std::tuple{1u, std::uint8_t{0xCD}, 0xCDCDCDCDu},
                                          std::tuple{1u, std::uint8_t{0}, 0u},
                                          std::tuple{0u, std::uint8_t{0xCD}, 0xCDCDCDCDu}}) {
    const auto made = initialize(image, {}, chain, fill);
    ASSERT_TRUE(made.has_value()) << made.error().text();
    EXPECT_EQ(made->header, (std::array<std::uint32_t, 4>{536'870'912u, 13'833'444u, 1u, word})) << chain << " " << +fill;
  }
}

// Each fault is undone before the next, so one condition at a time causes the refusal.
TEST(SourcePhysical, RefusesAnImageOfAnotherOwnerOrSize) {
  std::vector<std::uint8_t> image(image_bytes, 0);
  image[3504] = 1;
  EXPECT_EQ(initialize(image, {}, 0, 0).error().text(), "invalid source physical factory car owner");
  image[3504] = 0;
  // The last byte of the second owner word, 3544 to 3547: the check has to look at all four bytes,
  // not just the lowest.
  image[3547] = 1;
  EXPECT_EQ(initialize(image, {}, 0, 0).error().text(), "invalid source physical factory car owner");
  image[3547] = 0;
  image.pop_back();
  EXPECT_EQ(initialize(image, {}, 0, 0).error().text(), "invalid source physical factory car owner");
}

}  // namespace
}  // namespace quor_tools::source_physical
