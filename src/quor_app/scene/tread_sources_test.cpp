/*
 * Covers the path from a car list to uploaded tread normal maps: how keys are formed, how parts
 * are counted per car, which sources get an image, and which errors stop the start-up. The helpers
 * build the smallest inputs that the code accepts, such as a one-block texture and a mesh holding
 * nothing but tangents. The upload tests write their sources by hand, so they don't depend on the
 * counting. Trace lines are compared as whole text from stdout, so any change of wording there
 * must be repeated here.
 */
#include "quor_app/scene/tread_sources.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quor_app/cars/mesh_attributes.hpp"
#include "quor_app/graphics/graphics.hpp"
#include "quor_app/scene/scene_resources.hpp"
#include "quor_base/result.hpp"
#include "quor_fixtures/render/dds_writer.hpp"

namespace quor_app {
namespace {

using quor_engine::assets::Assets;
using quor_engine::image::Image;
using quor_tools::car::Car;
namespace mesh = quor_engine::render::mesh;

// One 4×4 block is the smallest DXT1 image, and it takes 8 bytes. Its content doesn't matter, as
// the tests look only at format and sampler.
std::vector<std::uint8_t> dxt1() { return quor_fixtures::dds::file({4, 4, 1, "DXT1"}, std::vector<std::uint8_t>(8)); }

std::vector<Car> two_cars() { return {quor_base::must(Car::make("alpha")), quor_base::must(Car::make("beta"))}; }

// Without tangents the mesh stays empty, which is enough because the counting only asks whether
// the attribute exists.
Part tread(std::string shader, bool tangents) {
  Part p;
  p.shader = std::move(shader);
  if (tangents) {
    mesh_attributes::write<4>(p.mesh, mesh::attribute::tangent,
                           std::span<const std::array<float, 4>>(std::vector<std::array<float, 4>>(3, {1, 0, 0, 1})));
  }
  return p;
}

// Both settings are needed: tread_normals_on is false if either one differs.
graphics::Settings tread_detail() {
  graphics::Settings s;
  s.normal_detail = graphics::NormalDetail::tread;
  s.car_materials = graphics::CarMaterials::layered;
  return s;
}

TEST(TreadSources, KeysFollowThePackagesNamespaces) {
  quor_app::Car package;
  package.texture_banks.push_back({{"alpha_tread_tm_nm.tga", dxt1()}, {"car1/beta_tread_tm_nm.tga", dxt1()}});
  const auto cars = two_cars();
  // The player's key is bare and the opponent's is prefixed, although the package's keys count as
  // unprefixed. Both counts are 0 since nothing has been counted yet.
  EXPECT_THAT(tread_sources(cars, package),
              ::testing::ElementsAre(TreadSource{"alpha_tread_tm_nm.tga", 0, 0, true},
                                     TreadSource{"car1/beta_tread_tm_nm.tga", 0, 0, true}));
  package.prefixed_keys = true;
  // Only the flag has changed, not the banks. The player's key now becomes
  // "car0/alpha_tread_tm_nm.tga", which no bank holds, so its texture is reported as absent.
  EXPECT_THAT(tread_sources(cars, package),
              ::testing::ElementsAre(TreadSource{"car0/alpha_tread_tm_nm.tga", 0, 0, false},
                                     TreadSource{"car1/beta_tread_tm_nm.tga", 0, 0, true}));
}

TEST(TreadSources, TreadPartsCountIntoTheirCarsSourceAndAnAbsentCarEndsTheStartUp) {
  quor_app::Car package;
  package.prefixed_keys = true;
  package.parts.push_back(tread("car0/Tyre Tread", true));
  package.parts.push_back(tread("car1/Tyre Tread", false));
  package.parts.push_back(tread("car1/Tyre Tread", true));
  package.parts.push_back(tread("car0/Tyre Wall", false));
  const auto cars = two_cars();
  auto sources = tread_sources(cars, package);
  ASSERT_TRUE(count_tread_parts(sources, package, cars));
  EXPECT_EQ(sources[0].parts, 1u);
  // The package also has a "car0/Tyre Wall" part without tangents; the 0 here and the 1 above show
  // that it is not counted.
  EXPECT_EQ(sources[0].missing_tangents, 0u);
  EXPECT_EQ(sources[1].parts, 2u);
  EXPECT_EQ(sources[1].missing_tangents, 1u);

  package.parts.push_back(tread("car2/Tyre Tread", true));
  // Fresh sources, because counting adds to the numbers already in them.
  auto again = tread_sources(cars, package);
  const auto r = count_tread_parts(again, package, cars);
  ASSERT_FALSE(r);
  // Index 2 is the first one past a field of two cars; the message lists the cars that do exist.
  EXPECT_EQ(r.error(), "Tyre Tread model index 2 absent from Field: [\"alpha\", \"beta\"]");
}

TEST(TreadSources, OnlyAReadySourceBecomesALinearNormalMap) {
  quor_app::Car package;
  package.texture_banks.push_back({{"car0/alpha_tread_tm_nm.tga", dxt1()}, {"car1/beta_tread_tm_nm.tga", dxt1()}});
  // Each of the last two sources fails for its own reason. The second has its texture but no
  // parts, so a texture alone must not lead to an upload.
  const std::vector<TreadSource> sources{
      {"car0/alpha_tread_tm_nm.tga", 2, 0, true},   // ready
      {"car1/beta_tread_tm_nm.tga", 0, 0, true},    // no parts, though its texture is there
      {"car2/gamma_tread_tm_nm.tga", 1, 1, false},  // a part without tangents, no texture
  };
  Assets<Image> images;
  testing::internal::CaptureStdout();
  const auto uploaded = upload_tread_normals(sources, tread_detail(), package, images);
  // The capture ends before the first ASSERT, so a failing check can't leave stdout redirected.
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(uploaded) << uploaded.error();
  ASSERT_EQ(uploaded->size(), 3u);
  EXPECT_FALSE((*uploaded)[1]);
  EXPECT_FALSE((*uploaded)[2]);
  // Checked before the handle is dereferenced below.
  ASSERT_TRUE((*uploaded)[0]);
  const Image* image = images.get(*(*uploaded)[0]);
  ASSERT_NE(image, nullptr);
  // The plain Unorm format, not the sRGB one, shows that the texture was taken as linear data.
  EXPECT_EQ(image->format, quor_engine::image::TextureFormat::Bc1RgbaUnorm);
  EXPECT_EQ(image->sampler.anisotropy, 16.0f);
  EXPECT_EQ(image->sampler.lod_min, 0.0f);
  EXPECT_EQ(image->sampler.lod_max, 32.0f);
  EXPECT_EQ(out,
            "tread_normal active=true srgb=false format=Bc1RgbaUnorm frame=orthonormalized-source approximate=true "
            "model=0 key=\"car0/alpha_tread_tm_nm.tga\"\n"
            "tread_normal active=false model=1 key=\"car1/beta_tread_tm_nm.tga\" parts=0 missing_tangents=0 "
            "texture_present=true reason=source-not-ready\n"
            "tread_normal active=false model=2 key=\"car2/gamma_tread_tm_nm.tga\" parts=1 missing_tangents=1 "
            "texture_present=false reason=source-not-ready\n");

  // Without tread normal detail (or with the legacy car materials) nothing is uploaded or said.
  for (auto settings : {graphics::Settings{}, tread_detail()}) {
    // The second pass keeps tread detail but takes away the layered materials, so each of the two
    // settings is shown to switch the upload off.
    if (settings.normal_detail == graphics::NormalDetail::tread) settings.car_materials = graphics::CarMaterials::legacy;
    testing::internal::CaptureStdout();
    const auto off = upload_tread_normals(sources, settings, package, images);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(off);
    // Three empty entries rather than an empty list: callers can index by car even when the
    // feature is off.
    EXPECT_EQ(*off, (std::vector<std::optional<quor_engine::assets::Handle<Image>>>(3)));
  }
}

TEST(TreadSources, AReadySourceWhoseTextureIsGoneOrUnreadableEndsTheStartUp) {
  const std::vector<TreadSource> ready{{"car0/alpha_tread_tm_nm.tga", 1, 0, true}};
  Assets<Image> images;
  // The source says that its texture is present while this package has no banks at all, so the
  // second lookup inside the upload has to fail.
  quor_app::Car gone;
  EXPECT_EQ(upload_tread_normals(ready, tread_detail(), gone, images).error(), "prepared tread texture remains present");
  quor_app::Car broken;
  // Three bytes can't hold even a DDS header, so the lookup succeeds and the decoding fails, with
  // a different message.
  broken.texture_banks.push_back({{"car0/alpha_tread_tm_nm.tga", {1, 2, 3}}});
  EXPECT_EQ(upload_tread_normals(ready, tread_detail(), broken, images).error(), "validated linear tread normal DDS");
}

}  // namespace
}  // namespace quor_app
