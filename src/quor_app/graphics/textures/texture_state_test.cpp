/*
 * Fills an asset store with mixed formats, checks the count directly, then runs the report system
 * in an app.
 */
#include "quor_app/graphics/textures/texture_state.hpp"

#include <gtest/gtest.h>

namespace {

using quor_engine::assets::Assets;
using quor_engine::image::Image;
using quor_engine::image::TextureFormat;

Image of(TextureFormat format) {
  Image image;
  image.format = format;
  return image;
}

TEST(TextureState, CountsBc1AndBc3InBothEncodingsOnceAndPrintsOnce) {
  Assets<Image> images;
  for (TextureFormat f : {TextureFormat::Bc1RgbaUnorm, TextureFormat::Bc1RgbaUnormSrgb, TextureFormat::Bc2RgbaUnorm,
                          TextureFormat::Bc2RgbaUnormSrgb, TextureFormat::Bc3RgbaUnormSrgb, TextureFormat::Rgba8Unorm}) {
    images.add(of(f));
  }
  // Adds an image by id beside those added by index. The four counted are both BC1 encodings, the
  // sRGB BC3 and this linear BC3.
  images.insert(9, of(TextureFormat::Bc3RgbaUnorm));
  images.insert(10, of(TextureFormat::Etc2Rgba8Unorm));
  EXPECT_EQ(quor_app::count_bc1_bc3(images), 4u);

  quor_engine::App app;
  app.world().insert_resource(std::move(images));
  app.add_system_fn(quor_engine::Stage::last, "graphics_texture_state",
                    quor_app::graphics_texture_state([] { return std::string("uploads=none"); }));
  testing::internal::CaptureStdout();
  // Three updates must still print a single line.
  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "graphics_texture_state poststartup=true bc1_bc3_assets=4 uploads=none\n");
}

}  // namespace
