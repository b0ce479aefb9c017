// The car's look on a real device: the sample's tyre close up as loaded and refined, a car body
// without and with the occlusion map its paint mask gives, and the lamp glass with its lens
// mode off and pbr, against reviewed goldens.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "quor_app/cars/body_occlusion.hpp"
#include "quor_app/cars/car_materials.hpp"
#include "quor_app/lamps/lamp_materials.hpp"
#include "quor_app/testing/pictures.hpp"
#include "quor_app/testing/process_run.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/lighting/light.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/render/car_package.hpp"
#include "quor_fixtures/render/dds_writer.hpp"
#include "quor_formats/container/pssg.hpp"
#include "quor_formats/render/texture.hpp"

namespace {

using ::testing::HasSubstr;
using quor_app::test::Outcome;
using quor_app::test::slurp;
namespace rt = quor_engine::render::testing;
namespace math = quor_engine::math;
using quor_engine::image::Image;
using quor_engine::render::material::StandardMaterial;

std::optional<Image> picture(const std::filesystem::path& path) {
  const std::string bytes = slurp(path);
  auto png = quor_engine::render::png::decode(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  if (!png) return std::nullopt;
  Image image;
  image.width = png->width;
  image.height = png->height;
  image.data = std::move(png->rgba);
  return image;
}

std::filesystem::path golden(const std::string& name) {
  return std::filesystem::path(QUOR_APP_GPU_TESTDATA) / (name + ".png");
}

// The sample's car on the grid's first slot, shot from its left beside the front-left tyre, with
// the tyres as loaded or refined, the body occlusion on.
TEST(CarLook, TheSamplesTyreAsLoadedAndRefinedMatchesItsGoldens) {
  {
    QUOR_TEST_DEVICE(device);  // only to know that the program will find one
    (void)device;
  }
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  const auto work = dir.folder("work");
  ASSERT_TRUE(quor_fixtures::sample_install::write(sample));
  std::filesystem::create_directories(work / "local");
  for (const std::string detail : {"source", "smooth"}) {
    std::filesystem::remove(work / "local" / "tyre.png");
    const Outcome run = quor_app::test::run_picture(
        QUOR_APP_EXE,
        {"--game-root", sample.string(), "--render", "local/tyre.png", "--resolution", "320x200", "--scene", "reference",
         "--camera", "1.35,0.55,-49.0", "--look-at", "1.35,0.35,-47.75", "--graphics", "enhanced", "--body-occlusion",
         "source-ambient", "--tyre-detail", detail},
        {}, {work, work / "home", std::nullopt, work});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("\nbody_occlusion car=0 channel=green srgb=false format=Rgba8Unorm mips=7 "
                                   "scope=authored-ambient-only source_shader_parity=false\n"));
    if (detail == "smooth") {
      EXPECT_THAT(run.out, HasSubstr("\ntyre_visual part=\"car0/Tyre Tread\" triangles=24->384 physics=unchanged\n"));
      EXPECT_THAT(run.out, HasSubstr("\ntyre_visual part=\"car0/Tyre Wall\" triangles=48->768 physics=unchanged\n"));
      EXPECT_THAT(run.out, HasSubstr("\ntyre_visual part=\"car0/Tyre Wall\" triangles=72->1152 physics=unchanged\n"));
      EXPECT_EQ(run.err.find("tyre_visual skipped"), std::string::npos) << run.err;
    } else {
      EXPECT_EQ(run.out.find("tyre_visual"), std::string::npos);
    }
    const auto drawn = picture(work / "local" / "tyre.png");
    ASSERT_TRUE(drawn.has_value());
    const auto compared = quor_engine::ui::render::testing::compare_with_golden(*drawn, golden("tyre_" + detail));
    EXPECT_TRUE(compared.passed) << detail << ": " << compared.report;
  }
}

// The sample's car in its reference view, enhanced, with a manifest in the data directory that
// replaces the body's diffuse by an opaque magenta envelope: the two override records, the
// set-up's use of the image, and a magenta body in the picture.
TEST(CarLook, APrivateTextureOverridePaintsTheBodyMagenta) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  const auto work = dir.folder("work");
  ASSERT_TRUE(quor_fixtures::sample_install::write(sample));
  // The body's texture as the package gives it, which the manifest's source must equal.
  const std::string livery = slurp(sample / "cars/lac/livery_00/textures_high/lac_tex_high_00.pssg");
  const auto tree = quor_formats::pssg::read_tree(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(livery.data()), livery.size()));
  ASSERT_TRUE(tree.has_value());
  const auto textures = quor_formats::texture::read_textures(*tree);
  ASSERT_TRUE(textures.has_value());
  const auto body = std::find_if(textures->begin(), textures->end(), [](const auto& t) { return t.id == "lac_main.tga"; });
  ASSERT_NE(body, textures->end());
  const auto source = body->validated_dds().bytes;
  const auto magenta = quor_fixtures::dds::override_envelope(16, 16, {255, 0, 255, 255});
  const auto write = [&](const std::filesystem::path& relative, std::span<const std::uint8_t> bytes) {
    std::filesystem::create_directories((work / relative).parent_path());
    std::ofstream(work / relative, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                           static_cast<std::streamsize>(bytes.size()));
  };
  write("local/overrides/body-source.dds", source);
  write("local/overrides/body.dds", magenta);
  const std::string manifest = "QUOR_TEXTURE_OVERRIDES_V1\ncar0/lac_main.tga\tbody-source.dds\tbody.dds\n";
  write("local/overrides/manifest.txt",
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(manifest.data()), manifest.size()));

  const Outcome run = quor_app::test::run_picture(
      QUOR_APP_EXE,
      {"--game-root", sample.string(), "--render", "local/override.png", "--resolution", "320x200", "--scene",
       "reference", "--graphics", "enhanced", "--texture-overrides", "local/overrides/manifest.txt"},
      {}, {work, work / "home", std::nullopt, work});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("\ntexture_override key=\"car0/lac_main.tga\" source_match=exact-bytes format=BGRA8srgb "
                                 "width=16 height=16 mips=5 bytes=1492 upload=shared "
                                 "contract=QUOR_TEXTURE_OVERRIDES_V1\n"
                                 "texture_overrides active=1 bytes=1492 manifest=\"local/overrides/manifest.txt\" "
                                 "Steam_writes=false\n"));
  EXPECT_THAT(run.out, HasSubstr("\ntexture_override_image key=car0/lac_main.tga format=Rgba8UnormSrgb size=16x16 "
                                 "mip_levels=5 scope=after-device-selection-shared-helper\n"));
  const auto drawn = picture(work / "local" / "override.png");
  ASSERT_TRUE(drawn.has_value());
  std::size_t magenta_pixels = 0;
  for (std::size_t i = 0; i + 3 < drawn->data.size(); i += 4) {
    const auto r = drawn->data[i];
    const auto g = drawn->data[i + 1];
    const auto b = drawn->data[i + 2];
    // Lit and with the sky's reflection the magenta pales, but red and blue stay level above
    // green: the sample's own body is red, with little blue.
    if (r >= g + 15 && b >= g + 15 && std::abs(int{r} - int{b}) <= 12) ++magenta_pixels;
  }
  EXPECT_GT(magenta_pixels, 300u) << "the body is magenta";
  const auto compared = quor_engine::ui::render::testing::compare_with_golden(*drawn, golden("texture_override_body"));
  EXPECT_TRUE(compared.passed) << compared.report;
}

// A flat body as the sample's is mapped (u across it from -0.85 to 0.85), under an ambient light
// alone.
quor_engine::render::mesh::Mesh body() {
  namespace mesh = quor_engine::render::mesh;
  mesh::Mesh m = mesh::quad(0.85f, 1.2f);
  const std::vector<std::array<float, 2>> uv{{-0.85f, 0.0f}, {0.85f, 0.0f}, {0.85f, 0.0f}, {-0.85f, 0.0f}};
  m.set_f32x2(mesh::attribute::uv0, uv);
  return m;
}

// The same red body twice, the left one plain and the right one with the occlusion map of the
// sample's paint mask: the map darkens the ambient light towards the sides, where the mask's
// green falls, and leaves the middle nearly as bright as the plain body.
TEST(CarLook, TheBodyWithoutAndWithItsOcclusionMapMatchesItsGolden) {
  QUOR_OFFSCREEN_APP(app);
  const auto mask = quor_fixtures::car_package::gradient_dxt5_texture("lac_main_m1.tga", 64);
  const auto dds = quor_fixtures::dds::file({64, 64, mask.mip_levels + 1, "DXT5"}, mask.payload);
  auto derived = quor_app::body_occlusion::derive(dds);
  ASSERT_TRUE(derived) << derived.error();
  auto& images = *app.world().resource_mut<quor_engine::assets::Assets<Image>>();
  testing::internal::CaptureStdout();
  const auto uploaded = quor_app::body_occlusion::upload({{0, std::move(*derived)}}, images, {});
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(uploaded) << uploaded.error();

  const auto target = rt::add_image(app, rt::target_image(256, 128));
  const auto camera = rt::spawn_front_camera(app, target, 2.8f);
  app.world().insert(camera, quor_engine::camera::Exposure{10.0f});
  app.world().insert_resource(quor_engine::camera::AmbientLight{{1.0f, 1.0f, 1.0f}, 1200.0f});
  const auto plate = rt::add_mesh(app, body());
  StandardMaterial paint;
  paint.base_colour = {0.578f, 0.009f, 0.009f, 1.0f};  // the sample's red, linear
  paint.perceptual_roughness = 0.3f;
  StandardMaterial masked = paint;
  masked.occlusion_texture = uploaded->at(0);
  const auto left = quor_engine::transform::Transform::from_translation({-1.2f, 0.0f, 0.0f}).affine();
  const auto right = quor_engine::transform::Transform::from_translation({1.2f, 0.0f, 0.0f}).affine();
  rt::spawn_drawn(app, plate, rt::add_material(app, paint), left);
  rt::spawn_drawn(app, plate, rt::add_material(app, masked), right);
  const auto shot = rt::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());

  const auto red = [&](math::Vec3 at) {
    const auto [x, y] = rt::pixel_of(app, camera, at);
    return static_cast<int>(rt::texel(*shot, x, y)[0]);
  };
  const int plain_middle = red({-1.2f, 0.0f, 0.0f});
  EXPECT_NEAR(red({-1.2f - 0.5f, 0.0f, 0.0f}), plain_middle, 1) << "the plain body is lit evenly";
  EXPECT_NEAR(red({1.2f, 0.0f, 0.0f}), plain_middle, 12) << "the mask is bright along the middle";
  EXPECT_LT(red({1.2f - 0.5f, 0.0f, 0.0f}), plain_middle - 60) << "and dark half way to the sides";
  EXPECT_LT(red({1.2f + 0.5f, 0.0f, 0.0f}), plain_middle - 60);

  const auto compared = quor_engine::ui::render::testing::compare_with_golden(*shot, golden("body_occlusion"));
  EXPECT_TRUE(compared.passed) << compared.report;
}

// The sample's lamp glass twice under one light from behind the camera, each pane turned so
// that the light's mirror image falls on its middle: the left with its lens mode off (the car's
// glass look), the right given its lens material by the pbr mode, whose smoother, more
// reflective surface gathers the highlight into a smaller, brighter spot.
TEST(CarLook, TheLampGlassWithItsLensModeOffAndPbrMatchesItsGolden) {
  namespace lm = quor_app::lamp_materials;
  QUOR_OFFSCREEN_APP(app);
  const math::Vec3 eye{0.0f, 0.0f, 5.0f};
  const auto target = rt::add_image(app, rt::target_image(256, 128));
  const auto camera = rt::spawn_scene_camera(app, target, {0, 0, 0, 1}, eye, {0.0f, 0.0f, 0.0f});
  app.world().insert(camera, quor_engine::camera::Exposure{11.0f});
  app.world().insert_resource(quor_engine::camera::AmbientLight{{1.0f, 1.0f, 1.0f}, 300.0f});
  // The light shines along -z, from the camera's side.
  app.world().spawn_with(quor_engine::render::light::DirectionalLight{{1.0f, 1.0f, 1.0f}, 40.0f},
                         quor_engine::transform::GlobalTransform{
                             quor_engine::transform::Transform{}.looking_at({0.0f, 0.0f, -1.0f}, {0, 1, 0}).affine()});
  StandardMaterial glass;
  glass.base_colour = {0.871f, 0.838f, 0.578f, 1.0f};  // the sample's lamp colour, linear
  quor_app::car_materials::apply("Head Lights Glass", glass);
  const auto source = rt::add_material(app, glass);
  const auto pane = rt::add_mesh(app, quor_engine::render::mesh::quad(0.8f, 0.8f));
  std::vector<quor_engine::ecs::Entity> panes;
  for (const float x : {-1.1f, 1.1f}) {
    const math::Vec3 at{x, 0.0f, 0.0f};
    const math::Vec3 normal = math::normalize(math::normalize(eye - at) + math::Vec3{0.0f, 0.0f, 1.0f});
    const auto placed = quor_engine::transform::Transform::from_translation(at).looking_at(at - normal, {0, 1, 0});
    panes.push_back(rt::spawn_drawn(app, pane, source, placed.affine()));
  }
  app.world().insert(panes[1], lm::LampPart{"car0/Head Lights Glass"});
  testing::internal::CaptureStdout();
  lm::attach(app.world(), lm::Mode::off, lm::Mode::pbr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "lamp_reflector_materials attached_parts=1 standard=true opponents=unchanged matt=unchanged lens_mode=pbr\n");
  const auto shot = rt::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());

  const auto luma = [&](float x) {
    const auto [px, py] = rt::pixel_of(app, camera, {x, 0.0f, 0.0f});
    const auto t = rt::texel(*shot, px, py);
    return t[0] + t[1] + t[2];
  };
  EXPECT_GT(luma(1.1f), luma(-1.1f)) << "the lens gathers a brighter highlight";

  const auto compared = quor_engine::ui::render::testing::compare_with_golden(*shot, golden("lamp_glass_off_pbr"));
  EXPECT_TRUE(compared.passed) << compared.report;
}

}  // namespace
