/*
 * Checks how textures are stored and bound, and when the loader's outcome may be taken, using a
 * real asset store and world but no renderer.
 */
#include "quor_app/osd/front_end_art/live_art.hpp"

#include <gtest/gtest.h>

namespace la = quor_app::live_art;
using quor_engine::image::Image;

namespace {

// The width serves as a mark that tells the images apart once they are in the store: 2 is the soft
// cube, 3 the sharp one, 4 the dirt.
Image sized(std::uint32_t width) {
  Image image;
  image.width = width;
  image.height = 1;
  return image;
}

// Has just the four members that the `bound` template reads.
struct Def {
  bool sharp = false;
  std::optional<std::string> dirt;
  std::optional<std::string> pattern;
  std::optional<std::string> diffuse;
};

}  // namespace

TEST(LiveArt, TexturesAreAddedInOrderAndAMissingNameIsTheWhitePixel) {
  quor_engine::assets::Assets<Image> images;
  std::map<std::string, Image, std::less<>> named;
  named.emplace("dirt", sized(4));
  const auto textures = la::Textures::add(images, {sized(2), sized(3)}, std::move(named));
  const Image* white = images.get(textures.fallback);
  ASSERT_NE(white, nullptr);
  EXPECT_EQ(white->width, 1u);
  EXPECT_EQ(white->data, (std::vector<std::uint8_t>{0xff, 0xff, 0xff, 0xff}));
  EXPECT_FALSE(white->keep_cpu_copy);
  EXPECT_EQ(images.get(textures.soft)->width, 2u);
  EXPECT_EQ(images.get(textures.sharp)->width, 3u);

  // Each name takes another path: the dirt is found, the pattern is named but absent, and the
  // diffuse has no name at all.
  const auto bound = textures.bound(Def{true, "dirt", "absent", std::nullopt});
  EXPECT_EQ(bound.reflection, textures.sharp);
  EXPECT_EQ(images.get(bound.dirt)->width, 4u);
  EXPECT_EQ(bound.pattern, textures.fallback);
  EXPECT_EQ(bound.diffuse, textures.fallback);
  EXPECT_EQ(textures.bound(Def{}).reflection, textures.soft);
}

TEST(LiveArt, TheOutcomeWaitsForAMainViewCamera) {
  quor_engine::ecs::World world;
  auto slot = std::make_shared<quor_app::art_loader::Slot<int>>();
  world.insert_resource(quor_app::art_loader::Loading<int>{slot});
  quor_app::art_loader::fill(*slot, quor_app::Result<int>(5));
  EXPECT_FALSE(la::take<int>(world).has_value());  // no camera yet
  // The early call must not empty the slot, or the outcome would be lost before a camera could use
  // it.
  EXPECT_TRUE(slot->outcome.has_value());

  const auto main = world.spawn_with(quor_app::ViewerCamera{});
  const auto taken = la::take<int>(world);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->main, main);
  EXPECT_EQ(taken->outcome, quor_app::Result<int>(5));
  EXPECT_FALSE(world.contains_resource<quor_app::art_loader::Loading<int>>());
  EXPECT_FALSE(la::take<int>(world).has_value());
}
