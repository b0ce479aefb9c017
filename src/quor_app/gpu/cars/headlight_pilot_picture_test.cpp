// The headlight pilot on a device: one pilot light at a forced night on a grey plate, whose lit
// patch stays inside the light's outer cone, and the sample's race on its forced-night route
// with the pilot, each of the three cars throwing its beam on the road (reviewed goldens).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "quor_app/lamps/headlight_pilot.hpp"
#include "quor_app/lamps/vehicle_lights.hpp"
#include "quor_app/testing/pictures.hpp"
#include "quor_app/testing/process_run.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_engine/render/resources/mesh.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_fixtures/container/xml_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/track/track_environment_writer.hpp"
#include "quor_tools/lighting/environment.hpp"

namespace {

using ::testing::HasSubstr;
using quor_app::test::Outcome;
using quor_app::test::slurp;
namespace rt = quor_engine::render::testing;
namespace math = quor_engine::math;
namespace hf = quor_app::headlight_frame;
namespace pilot = quor_app::headlight_pilot;
using quor_tools::time_of_day::Mode;

std::filesystem::path golden(const std::string& name) {
  return std::filesystem::path(QUOR_APP_GPU_TESTDATA) / (name + ".png");
}

// One car's pilot light shining straight at a grey plate from 1.2 units: the plate at z = 0 seen
// straight on by an orthographic camera 8 units across, with no other light. The outer cone's
// half-angle (atan 2) bounds the lit disc at 2.4 units from its centre.
TEST(HeadlightPilotPicture, ASpotOnAGreyPlateAtAForcedNightStaysInsideItsOuterCone) {
  QUOR_OFFSCREEN_APP(app);
  constexpr int size = 64;
  constexpr float across = 8.0f;
  const auto target = rt::add_image(app, rt::target_image(size, size));
  const auto camera = rt::spawn_front_camera(app, target, across);
  app.world().insert(camera, quor_engine::camera::Exposure{0.0f});
  app.world().insert_resource(quor_engine::camera::AmbientLight{{0, 0, 0}, 0.0f});

  quor_tools::environment::Environment night;
  night.headlights_on = true;
  app.world().insert_resource(std::move(night));
  quor_app::vehicle_lights::install(app, Mode::forced_night, 1);
  auto request = hf::Preparation::make({{std::string(hf::glass_pair), {0.0f, 0.0f, 0.0f}}}, {0});
  ASSERT_TRUE(request.has_value()) << request.error();
  ASSERT_TRUE(request->retain_anchor(0, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  testing::internal::CaptureStdout();
  const auto installed = pilot::install(app, *request, 1, 24.0f, Mode::forced_night);
  const std::string lines = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(installed.has_value()) << installed.error();
  EXPECT_THAT(lines, HasSubstr("headlight_pilot model=0 point=0,0,0 selection=canonical-LOD0-glass-pair "));

  // The car turned so that its beam points straight at the plate (-z) with its up along +y, its
  // lamp point 1.2 in front of the plate.
  const auto& frames = app.world().resource<pilot::Pilot>()->frames;
  const auto beam = [&](const hf::Matrix& car) {
    return frames.frame(0, car, static_cast<std::uint8_t>(Mode::forced_night));
  };
  const auto level = beam({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  ASSERT_TRUE(level.has_value() && level->has_value());
  const math::Vec3 d{(**level).direction[0], (**level).direction[1], (**level).direction[2]};
  const math::Vec3 u{(**level).up[0], (**level).up[1], (**level).up[2]};
  const math::Vec3 a = math::cross(u, d);
  // Rows -a, u, -d: a to -x, u to +y, d to -z.
  const hf::Matrix car{-a.x, u.x, -d.x, 0, -a.y, u.y, -d.y, 0, -a.z, u.z, -d.z, 0, 0, 0, 1.2f, 1};
  const auto frame = beam(car);
  ASSERT_TRUE(frame.has_value() && frame->has_value());
  const hf::Frame f = **frame;
  EXPECT_NEAR(f.direction[2], -1.0f, 1e-5f);
  ASSERT_TRUE(pilot::present(app.world(), 0, car).has_value());

  quor_engine::render::material::StandardMaterial grey;
  grey.base_colour = {0.5f, 0.5f, 0.5f, 1.0f};
  grey.perceptual_roughness = 1.0f;
  rt::spawn_drawn(app, rt::add_mesh(app, quor_engine::render::mesh::quad(across, across)), rt::add_material(app, grey),
                  math::Affine{});
  const auto shot = rt::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());

  // Every pixel whose centre lies outside the outer cone, by more than a pixel's width seen from
  // the light, stays black; the patch round the beam's axis is lit.
  const float pixel = across / static_cast<float>(size);
  int lit = 0, outside = 0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const math::Vec3 p{(static_cast<float>(x) + 0.5f) * pixel - across / 2, across / 2 - (static_cast<float>(y) + 0.5f) * pixel,
                         0.0f};
      const math::Vec3 to = p - math::Vec3{f.origin[0], f.origin[1], f.origin[2]};
      const float distance = math::length(to);
      const float cosine = math::dot(to, math::Vec3{f.direction[0], f.direction[1], f.direction[2]}) / distance;
      const float angle = std::acos(std::clamp(cosine, -1.0f, 1.0f));
      const auto t = rt::texel(*shot, x, y);
      const int luma = t[0] + t[1] + t[2];
      if (angle > pilot::outer_cone + pixel / distance) {
        ++outside;
        EXPECT_EQ(luma, 0) << "lit outside the outer cone at " << x << "," << y;
      } else if (angle < pilot::inner_cone && luma > 0) {
        ++lit;
      }
    }
  }
  EXPECT_GT(outside, size * size / 10) << "the cone's edge lies on the plate";
  EXPECT_GT(lit, size * size / 10);

  const auto compared = quor_engine::ui::render::testing::compare_with_golden(*shot, golden("headlight_pilot_plate"));
  EXPECT_TRUE(compared.passed) << compared.report;
}

// The sample with its forced-night route darkened to a moonless night (the test's own lighting
// file: the sun below the horizon, faint fill and fog), so that only the pilot's beams light the
// road.
struct NightRace {
  quor_fixtures::TempDir dir;
  std::filesystem::path sample = dir.path() / "sample";
  std::filesystem::path work = dir.folder("work");

  ::testing::AssertionResult write() {
    const auto written = quor_fixtures::sample_install::write(sample);
    if (!written) return ::testing::AssertionFailure() << written.error();
    const std::string lighting = quor_fixtures::xml::write(quor_fixtures::track_environment::lighting({
        {"heightangle", "-30"},
        {"rotationangle", "-120"},
        {"backlight_suncolour", "0.02 0.02 0.03"},
        {"backlight_backcolour", "0.01 0.01 0.02"},
        {"backlight_ambientcolour", "0.02 0.02 0.03"},
        {"sao_scale", "0.05"},
        {"fogColour", "0.02 0.02 0.04"},
        {"fogBaseLevel", "0"},
        {"fogTopLevel", "120"},
        {"fogDistance", "1800"},
        {"fogDensityCap", "0.6"},
        {"fogColourBrightness", "1"},
        {"pfx_suncolour", "0.02 0.02 0.02"},
        {"pfx_ambient", "0.02 0.02 0.02"},
        {"pfx_unlitambient", "0.02 0.02 0.02"},
        {"skyscale", "0.05"},
        {"skygamma", "1"},
    }));
    std::ofstream out(sample / "tracks/europe/donington" / quor_fixtures::sample_install::night_route / "lighting.xml",
                      std::ios::binary | std::ios::trunc);
    out << lighting;
    return out ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << "cannot write the night lighting";
  }

  Outcome render(const std::string& lumens, const std::string& ticks, const std::vector<std::string>& more,
                 std::map<std::string, std::string> env) {
    std::filesystem::create_directories(work / "local");
    std::filesystem::remove(work / "local" / "pilot.png");
    std::vector<std::string> args{"--game-root", sample.string(), "--scene", "reference", "--route",
                                  "tracks/europe/donington/" + std::string(quor_fixtures::sample_install::night_route),
                                  "--render", "local/pilot.png", "--resolution", "640x360", "--drive", "--drive-ticks",
                                  ticks, "--opponents", "2", "--render-fixed-step", "--body-contacts",
                                  (sample / quor_fixtures::sample_install::body_contacts_file).string()};
    args.insert(args.end(), more.begin(), more.end());
    env["QUOR_HEADLIGHT_PILOT_LUMENS"] = lumens;
    return quor_app::test::run_picture(QUOR_APP_EXE, args, env, {work, work / "home", std::nullopt, work});
  }
};

// The reference drive the pilot asks for, with the lumens the pilot is usually tried at: the
// sample car's model takes its point from the glass pair of its high-detail scene.
TEST(HeadlightPilotPicture, TheSampleRaceNamesTheSampleCarsGlassPair) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  NightRace r;
  ASSERT_TRUE(r.write());
  const Outcome o = r.render("1500", "60", {}, {});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("\ndrive_environment version=1 lighting=tracks/europe/donington/route_1/lighting.xml "
                               "mode=ForcedNight "));
  EXPECT_THAT(o.out, HasSubstr("\nheadlight_pilot model=0 point=0,0.75,2.1 selection=canonical-LOD0-glass-pair "
                               "scope=canonical-LOD0 runtime8slot_parity=false\n"));
  EXPECT_THAT(o.out, HasSubstr("\nheadlight_pilot enabled=true lumens=1500 adapter=AUTHORED-neutral-PBR "
                               "source_photometry=false live_only=true shadows=false cookie=false "
                               "range=source-number-engine-units cone=authored-circular-atan2-inner0.8\n"));
  EXPECT_EQ(o.err.find("finite consumed headlight input"), std::string::npos) << o.err;
}

// The three cars still on the grid after ten ticks (the player's car scripted to stand), seen by
// a fixed camera on the road ahead of them looking back: each car's beam lies on the road in
// front of it. The lumens are raised far above 1500, which under the engine's default exposure
// lights a road too faintly to see.
TEST(HeadlightPilotPicture, TheSampleRaceAtAForcedNightShowsThreeCarsBeamsOnTheRoad) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  NightRace r;
  ASSERT_TRUE(r.write());
  const Outcome o = r.render("300000", "10", {"--throttle", "0"}, {{"QUOR_EFFECTS_CAMERA", "28,9,-50,6,0,-50"}});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("\nheadlight_pilot enabled=true lumens=300000 "));
  const auto shot = quor_app::test::read_png(r.work / "local" / "pilot.png");
  ASSERT_TRUE(shot.has_value());
  const auto compared = quor_engine::ui::render::testing::compare_with_golden(*shot, golden("sample_headlight_pilot"));
  EXPECT_TRUE(compared.passed) << compared.report;
}

}  // namespace
