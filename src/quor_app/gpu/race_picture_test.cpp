// A race on screen: the program renders the sample's race offline and the picture is compared
// with a reviewed golden, natively and through the CPU decode of the block-compressed textures.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quor_base/save.hpp"
#include "quor_app/testing/pictures.hpp"
#include "quor_app/testing/process_run.hpp"
#include "quor_engine/gpu/testing/gpu_harness.hpp"
#include "quor_engine/render/png/png.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_car_model.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace {

using ::testing::HasSubstr;

using quor_app::test::Outcome;
using quor_app::test::slurp;

// Runs the program in `work` (whose local/ is the data folder), with no QUOR_ variables but
// those given.
Outcome run(const std::filesystem::path& work, const std::vector<std::string>& args,
            const std::map<std::string, std::string>& env) {
  return quor_app::test::run_picture(QUOR_APP_EXE, args, env, {work, work / "home", std::nullopt, work});
}

// The sample's race, two opponents, 120 ticks, drawn at 640 x 360 on the fixed step, so that
// every run draws the same frame, with the race HUD's panels over it.
struct RaceRender {
  quor_fixtures::TempDir dir;
  std::filesystem::path sample = dir.path() / "sample";
  std::filesystem::path work = dir.folder("work");

  Outcome render(const std::map<std::string, std::string>& env, const std::vector<std::string>& more = {}) {
    std::filesystem::create_directories(work / "local");
    std::filesystem::remove(work / "local" / "race.png");
    std::vector<std::string> args{"--game-root", sample.string(), "--render", "local/race.png", "--resolution",
                                  "640x360", "--drive", "--drive-ticks", "120", "--opponents", "2",
                                  "--render-fixed-step", "--body-contacts", (sample / "private" / "cd01.bin").string()};
    args.insert(args.end(), more.begin(), more.end());
    return run(work, args, env);
  }
};

// The sample's night route: the night lights install, the lighting library is patched and, once
// the race's frames are drawn, the street light and the three cars' headlights are shown.
TEST(RacePicture, TheNightRouteShowsItsStreetLightAndHeadlights) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  RaceRender r;
  ASSERT_TRUE(quor_fixtures::sample_install::write(r.sample));
  std::filesystem::create_directories(r.work / "local");
  const Outcome o = run(r.work,
                        {"--game-root", r.sample.string(), "--route", "tracks/europe/donington/route_1", "--render",
                         "local/night.png", "--resolution", "320x200", "--drive", "--drive-ticks", "30", "--opponents",
                         "2", "--render-fixed-step", "--body-contacts", (r.sample / "private" / "cd01.bin").string()},
                        {});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("\nnight_lights version=1 mode=ForcedNight street=1 headlights=3 cookie=true unit="));
  EXPECT_THAT(o.out, HasSubstr("\nnight_lights cookie_decals=false\n"));
  EXPECT_THAT(o.out, HasSubstr("\nnight_lights shader=patched\n"));
  const std::string shown = "\nnight_lights shown street=1 headlights=3 driving=true\n";
  const auto first = o.out.find(shown);
  ASSERT_NE(first, std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("night_lights shown", first + shown.size()), std::string::npos);
  EXPECT_EQ(o.err.find("night_lights"), std::string::npos) << o.err;
}

TEST(RacePicture, TheSampleRaceIsDrawnAsTheReviewedGoldenAndTheCpuDecodeAgreesWithIt) {
  {
    QUOR_TEST_DEVICE(device);  // only to know that the program will find one
    (void)device;
  }
  RaceRender r;
  ASSERT_TRUE(quor_fixtures::sample_install::write(r.sample));

  const Outcome native = r.render({});
  ASSERT_EQ(native.status, 0) << native.err;
  EXPECT_THAT(native.out, HasSubstr("\ntexture upload: gpu_bc=true gpu_etc2=false path=bc\n"));
  // The sun casts with the layout's car map and the rewritten lookup.
  EXPECT_THAT(native.out,
              HasSubstr("\nshadow_layout patched=true quor_engine=1 maps=3 car_map=cascade0 filter=2 soft=1 car_soft=1 bias=1\n"));
  EXPECT_THAT(native.out, HasSubstr("\nrenderer adapter="));
  // The capture compiles its pipelines synchronously and waits for the warm-up, whose phases
  // come in order.
  EXPECT_THAT(native.out, HasSubstr("\ncapture_pipeline_compilation synchronous=true scope=offscreen-only\n"));
  std::size_t warmed = 0;
  for (const char* phase : {"Plain frame=1 ", "Dither ", "Restore ", "Done "}) {
    warmed = native.out.find(std::string("\npipeline_warmup phase=") + phase, warmed);
    EXPECT_NE(warmed, std::string::npos) << phase << native.out;
  }
  // Both opponents are batched, each drawn at its coarse level.
  EXPECT_THAT(native.out, HasSubstr("\ncar_batch version=2 frame=1 cars=2 groups=10 parts=18 "));
  EXPECT_THAT(native.out, HasSubstr("\nsaved local/race.png\ntexture upload summary: path=bc images="));
  // Each step passed is named once.
  const std::string passed = "the light clusters (light_clusters) is not built yet; the run goes on without it\n";
  EXPECT_THAT(native.out, HasSubstr("\ntyre_smoke version=1 event=loaded "));
  // The automatic smoke boundary stays off: the drive says it draws its smoke the ordinary way.
  EXPECT_THAT(native.out, HasSubstr("\nsmoke_boundary mode=ordinary_existing explicit_policy=false ground_effects=true "
                                    "groups=true rendered=true automatic_not_installed=true\n"));
  const auto first = native.err.find(passed);
  ASSERT_NE(first, std::string::npos) << native.err;
  EXPECT_EQ(native.err.find(passed, first + 1), std::string::npos);
  // The road and the kerb are drawn with their layered surface materials.
  EXPECT_THAT(native.out, HasSubstr("\ntrack_surface attached draws=2 of=2 mismatched=0 materials=2 specular=Off "
                                    "source_phong=false uv1=true masks=linear-ARGB-to-RGBA\n"));
  const auto drawn = quor_app::test::read_png(r.work / "local" / "race.png");
  ASSERT_TRUE(drawn.has_value());
  ASSERT_EQ(drawn->width, 640u);
  ASSERT_EQ(drawn->height, 360u);
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *drawn, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "sample_race.png");
  EXPECT_TRUE(golden.passed) << golden.report;

  const Outcome decoded = r.render({{"QUOR_TEXTURE_FALLBACK", "rgba8"}});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  EXPECT_THAT(decoded.out,
              HasSubstr("\ntexture upload: gpu_bc=false gpu_etc2=false path=rgba8-cpu-decode (forced by texture_fallback)\n"));
  EXPECT_THAT(decoded.out, HasSubstr("\ntexture upload summary: path=rgba8 images="));
  const auto cpu = quor_app::test::read_png(r.work / "local" / "race.png");
  ASSERT_TRUE(cpu.has_value());
  ASSERT_EQ(cpu->data.size(), drawn->data.size());
  int worst = 0;
  for (std::size_t i = 0; i < cpu->data.size(); ++i) worst = std::max(worst, std::abs(cpu->data[i] - drawn->data[i]));
  EXPECT_LE(worst, 1) << "the CPU decode differs from the native upload";
}

// The sample race with the reflective car at the high level: the live cube follows the player's
// car, its overlays draw the reflection and the sun's highlight over the paint and the glass (a
// reviewed golden), and the same frame without car reflections shows the car plain.
TEST(RacePicture, AtTheHighLevelTheReflectiveCarShowsItsSurroundings) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  RaceRender r;
  ASSERT_TRUE(quor_fixtures::sample_install::write(r.sample));
  for (const auto& [path, bytes] : quor_fixtures::sample_install::reflective_car_files()) {
    ASSERT_TRUE(quor_base::save::file(r.sample / path, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                                         bytes.size())));
  }
  const Outcome high = r.render({}, {"--car-reflections", "high"});
  ASSERT_EQ(high.status, 0) << high.err;
  EXPECT_THAT(high.out, HasSubstr("\ncar_reflections level=high size=512 faces=6 per_frame=6 far=400 "
                                  "min_object_size=0.025 layer=27 centre=focused-car+0.5\n"));
  const auto drawn = quor_app::test::read_png(r.work / "local" / "race.png");
  ASSERT_TRUE(drawn.has_value());
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *drawn, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "sample_race_reflections_high.png");
  EXPECT_TRUE(golden.passed) << golden.report;

  const Outcome off = r.render({}, {"--car-reflections", "off"});
  ASSERT_EQ(off.status, 0) << off.err;
  const auto plain = quor_app::test::read_png(r.work / "local" / "race.png");
  ASSERT_TRUE(plain.has_value());
  ASSERT_EQ(plain->data.size(), drawn->data.size());
  // The car's body, below the middle of the picture: the reflection changes it.
  std::size_t changed = 0;
  for (std::uint32_t y = 190; y < 250; ++y) {
    for (std::uint32_t x = 240; x < 400; ++x) {
      const std::size_t at = (std::size_t{y} * drawn->width + x) * 4;
      for (std::size_t c = 0; c < 3; ++c) changed += drawn->data[at + c] != plain->data[at + c];
    }
  }
  EXPECT_GT(changed, 1000u);
}

// The same frame with one standard material per track draw, beside the layered one above: the
// road's masks then tint it as plain vertex colours.
TEST(RacePicture, WithSingleTrackMaterialsTheRoadKeepsItsStandardMaterial) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  RaceRender r;
  ASSERT_TRUE(quor_fixtures::sample_install::write(r.sample));
  const Outcome single = r.render({}, {"--track-materials", "single"});
  ASSERT_EQ(single.status, 0) << single.err;
  EXPECT_EQ(single.out.find("track_surface"), std::string::npos);
  const auto drawn = quor_app::test::read_png(r.work / "local" / "race.png");
  ASSERT_TRUE(drawn.has_value());
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *drawn, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "sample_race_single.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

// A timed race in its countdown: the HUD's centre shows the countdown's second, its position
// panel the player on pole of three, and its timing panel the lap of the lap target.
TEST(RacePicture, ATimedRaceInItsCountdownShowsTheSecondAndThePositionOverTheRace) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  RaceRender r;
  ASSERT_TRUE(quor_fixtures::sample_install::write(r.sample));
  const Outcome o = r.render({}, {"--time-trial-laps", "1"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("\ndrive_trial_event version=1 type=countdown laps=1 "));
  const auto drawn = quor_app::test::read_png(r.work / "local" / "race.png");
  ASSERT_TRUE(drawn.has_value());
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *drawn, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "sample_race_countdown.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

// The race from the bumper view in the enhanced look with the wheel blur: the camera sits in the
// player's car, which the viewer's list leaves out with its wheel hulls.
TEST(RacePicture, FromTheBumperViewThePlayersCarIsNotDrawn) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  RaceRender r;
  ASSERT_TRUE(quor_fixtures::sample_install::write(r.sample));
  std::filesystem::create_directories(r.work / "local");
  ASSERT_TRUE(quor_base::save::file(r.work / "local" / "camera.ini", "current_camera=bumper\n").has_value());
  const Outcome o = r.render({}, {"--graphics", "enhanced", "--wheel-geometry-shutter", "10"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("\ndrive_camera event=restore view=bumper "));
  EXPECT_THAT(o.out, HasSubstr("\nwheel_exposure hulls=4 scope=player-main-view approximation=opaque-scene-radial "
                               "depth_write=false\n"));
  const auto drawn = quor_app::test::read_png(r.work / "local" / "race.png");
  ASSERT_TRUE(drawn.has_value());
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *drawn, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "sample_race_bumper.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

// Batching changes how the opponents are drawn, not what they look like: at their full level the
// race drawn through the merged batches agrees with the race drawn part by part.
TEST(RacePicture, BatchedOpponentsLookAsTheyDoDrawnPartByPart) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  RaceRender r;
  ASSERT_TRUE(quor_fixtures::sample_install::write(r.sample));
  const Outcome alone = r.render({{"QUOR_CAR_BATCH", "0"}});
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_THAT(alone.out, HasSubstr("\ncar_batch version=1 enabled=false\n"));
  const auto reference = r.dir.path() / "part_by_part.png";
  std::filesystem::rename(r.work / "local" / "race.png", reference);
  const Outcome batched = r.render({{"QUOR_CAR_LOD", "0"}});
  ASSERT_EQ(batched.status, 0) << batched.err;
  EXPECT_THAT(batched.out, HasSubstr("\ncar_lod version=1 enabled=false\n"));
  const auto drawn = quor_app::test::read_png(r.work / "local" / "race.png");
  ASSERT_TRUE(drawn.has_value());
  const auto same = quor_engine::ui::render::testing::compare_with_golden(*drawn, reference);
  EXPECT_TRUE(same.passed) << same.report;
}

}  // namespace

// The field of six with the player in third place dents its cars in the first bend: the player's
// windscreen and a side window crack as its body dents, and the damage camera, above the player's
// car, shows them in the glass damage texture (a reviewed golden).
TEST(RacePicture, TheDentedPlayersGlassCracksInADrawnRace) {
#if defined(__SANITIZE_ADDRESS__)
  // 900 drawn frames of six cars on the software device take far longer than a test may under
  // the sanitizers; the shorter render tests check the same paths there.
  GTEST_SKIP() << "too slow under the sanitizers";
#endif
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  RaceRender r;
  ASSERT_TRUE(quor_fixtures::sample_install::write(r.sample));
  std::filesystem::create_directories(r.work / "local");
  const Outcome o =
      run(r.work,
          {"--game-root", r.sample.string(), "--render", "local/race.png", "--resolution", "640x360", "--drive",
           "--drive-ticks", "900", "--opponents", "5", "--grid-position", "3", "--render-fixed-step",
           // 900 drawn ticks: more than the default budget allows on a slow device.
           "--capture-timeout", "600", "--body-contacts",
           (r.sample / quor_fixtures::sample_install::body_contacts_file).string(), "--deformation",
           (r.sample / quor_fixtures::sample_install::deformation_file).string()},
          {{"QUOR_AUTOPILOT", "1"}, {"QUOR_DAMAGE_CAMERA", "0,1.5,2.2,3.5"}});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> glass;
  std::istringstream in(o.out);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("drive_damage_glass ")) glass.push_back(line);
  }
  ASSERT_FALSE(glass.empty()) << o.out.substr(0, 2000);
  // The sample's windows only crack (its loose-parts settings let none break), each once.
  for (const std::string& line : glass) {
    EXPECT_TRUE(line.starts_with("drive_damage_glass car=")) << line;
    EXPECT_TRUE(line.ends_with(" state=Cracked")) << line;
  }
  EXPECT_THAT(glass, ::testing::Contains(::testing::AllOf(::testing::StartsWith("drive_damage_glass car=0 tick="),
                                                          ::testing::EndsWith(" window=window_f state=Cracked"))));
  std::vector<std::string> sorted = glass;
  for (std::string& line : sorted) line = line.substr(0, line.find(" tick=")) + line.substr(line.find(" window="));
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a window cracked twice";
  const auto shot = quor_app::test::read_png(r.work / "local" / "race.png");
  ASSERT_TRUE(shot.has_value());
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *shot, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "dented_glass.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

// A drive with body contacts, drawn offline at 640x360 from the damage camera `camera` into
// local/{name}.png, which must have loosened the player's bonnet and match the golden {name}.
void expect_bonnet_loose_picture(const std::string& name, std::vector<std::string> args,
                                 const std::map<std::string, std::string>& env) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  RaceRender r;
  ASSERT_TRUE(quor_fixtures::sample_install::write(r.sample));
  std::filesystem::create_directories(r.work / "local");
  const std::string file = "local/" + name + ".png";
  std::vector<std::string> all{"--game-root", r.sample.string(), "--render", file, "--resolution", "640x360"};
  all.insert(all.end(), args.begin(), args.end());
  for (const char* arg : {"--render-fixed-step", "--capture-timeout", "600", "--body-contacts"}) all.emplace_back(arg);
  all.push_back((r.sample / quor_fixtures::sample_install::body_contacts_file).string());
  const Outcome o = run(r.work, all, env);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, ::testing::ContainsRegex("\ndrive_damage_part car=0 tick=[0-9]+ part=bonnet state=Loose "));
  const auto shot = quor_app::test::read_png(r.work / file);
  ASSERT_TRUE(shot.has_value());
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *shot, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / (name + ".png"));
  EXPECT_TRUE(golden.passed) << golden.report;
}

// The sample car driven off the grid into the straight's wall, seen by the damage camera from
// ahead: the hit has loosened its bonnet, which stands open on its hinge at the windscreen. A
// light throttle keeps the wheels from spinning the picture full of smoke.
TEST(RacePicture, TheSampleCarsBonnetStandsOpenAfterItsRunIntoTheWall) {
  expect_bonnet_loose_picture("sample_bonnet_loose",
                              {"--drive", "--drive-ticks", "420", "--opponents", "1", "--grid-position", "2",
                               "--throttle", "0.3", "--steering", "-0.6"},
                              {{"QUOR_DAMAGE_CAMERA", "0,1.5,2.2,3.5"}});
}

// The scripted run into the first opponent, seen by the damage camera from the left of the
// player's car: turned back from the pole at the car behind it, the player has met it nose to
// nose; the hit has loosened the player's bonnet on its hinge and taken off its front right
// wheel, and the glass it smashed flies round the two cars.
TEST(RacePicture, ThePlayersBonnetStandsOpenAfterItsRunIntoTheFirstOpponent) {
  expect_bonnet_loose_picture("sample_bonnet_loose_on_opponent",
                              {"--drive", "--drive-ticks", "560", "--opponents", "5", "--grid-position", "1"},
                              {{"QUOR_CAR_SCRIPT", "1"}, {"QUOR_DAMAGE_CAMERA", "0,3.5,1.4,0.8"}});
}

// The sample's freestyle drift under the autopilot, drawn offline: the drift event's text panel
// across the top shows the player's score over the run.
TEST(RacePicture, TheFreestyleDriftShowsItsScorePanelOverTheRace) {
  {
    QUOR_TEST_DEVICE(device);
    (void)device;
  }
  RaceRender r;
  ASSERT_TRUE(quor_fixtures::sample_install::write(r.sample));
  std::filesystem::create_directories(r.work / "local");
  const Outcome o = run(r.work,
                        {"--game-root", r.sample.string(), "--render", "local/drift.png", "--resolution", "640x360",
                         "--drive", "--drive-ticks", "300", "--discipline", "drift_freestyle", "--render-fixed-step"},
                        {{"QUOR_AUTOPILOT", "1"}});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_THAT(o.out, HasSubstr("\ndrive_drift_event version=2 discipline=drift_freestyle "));
  const auto drawn = quor_app::test::read_png(r.work / "local" / "drift.png");
  ASSERT_TRUE(drawn.has_value());
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *drawn, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "sample_drift_panel.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}
