/*
 * Checks the loading screen on two levels. The first tests run the fade formula and the two
 * systems on a bare world, with resources inserted by hand and the clock set directly. The
 * `LoadingScreenApp` tests build the whole application from a sample installation on disk and
 * judge it by its resources and by the exact text on the output streams. They swap single builders
 * for lambdas to count calls or supply a camera, and steer the build through environment
 * variables, which must be cleared again because they belong to the whole process.
 */
#include "quor_app/loading/loading_screen.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "quor_app/input/actions.hpp"
#include "quor_app/loading/overlay.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_engine/ui/text.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace quor_app::loading_screen {
namespace {

namespace node = quor_engine::ui::node;
namespace view = quor_engine::render::view;
using quor_engine::ecs::Entity;

TEST(LoadingScreen, TheCoverFadesOverHalfASecond) {
  // The last case lies before the start: 1 - 2 * -1 is 3 and must be held at 1.
  const std::pair<double, float> cases[] = {{0.0, 1.0f}, {0.1, 0.8f}, {0.25, 0.5f}, {0.5, 0.0f}, {0.75, 0.0f}, {-1.0, 1.0f}};
  for (const auto& [t, alpha] : cases) EXPECT_FLOAT_EQ(cover_alpha(t), alpha) << t;
}

// Pins the file, node and group names the loading scene is looked up by, so a change to the shared
// description shows up here.
TEST(LoadingScreen, TheLoadingWorld) {
  const WorldDescription w = loading_world();
  EXPECT_EQ(w.scene_file, "frontend/fePersistentDatabase.pssg");
  EXPECT_EQ(w.texture_file, "frontend/b_persistent.pssg");
  EXPECT_EQ(w.root, "loading_root");
  EXPECT_EQ(w.camera, "load_cam");
  EXPECT_EQ(w.param_group, "loading");
  EXPECT_EQ(w.tweak_group, "loading");
  EXPECT_EQ(w.reflection, "reflection_load.dds");
  EXPECT_EQ(w.zone, "zone_09");
}

// The screen's own systems on a bare world: without a world camera a 2-D one, the row and the
// cover over everything, which clears as the clock runs.
TEST(LoadingScreen, SpawnAndAnimateWithoutAWorld) {
  quor_engine::ecs::World world;
  world.insert_resource(quor_engine::assets::Assets<quor_engine::image::Image>{});
  world.insert_resource(Text2Show{"Loading"});
  // Left empty on purpose: the resource must exist for the system to run, and its missing camera
  // selects the 2-D branch.
  world.insert_resource(WorldCamera{});
  quor_engine::time::Time time;
  world.insert_resource(time);
  auto spawn = spawn_system();
  auto animate = animate_system();
  ASSERT_TRUE(spawn(world));
  std::vector<Entity> cameras = world.query<const quor_engine::camera::Camera>().entities();
  ASSERT_EQ(cameras.size(), 1u);
  const Entity camera = cameras[0];
  ASSERT_NE(world.get<view::Projection>(camera), nullptr);
  EXPECT_TRUE(std::holds_alternative<view::Orthographic>(world.get<view::Projection>(camera)->kind));
  // `RenderLayers` takes a mask, not a layer number, so 0 means that the camera draws no layer at
  // all.
  EXPECT_EQ(world.get<view::RenderLayers>(camera)->mask, 0u);
  EXPECT_EQ(world.get<view::ClearColour>(camera)->linear, node::Colour::srgb(0.055f, 0.07f, 0.095f).linear);
  const auto covers = world.query<const Fade>().entities();
  ASSERT_EQ(covers.size(), 1u);
  const Entity cover = covers[0];
  // Being on top of everything is what lets the cover hide the row during the fade.
  EXPECT_EQ(world.get<node::GlobalZIndex>(cover)->value, node::highest_z);
  // The cover has to aim at the camera that was just spawned, or it would not be drawn over this
  // screen.
  EXPECT_EQ(world.get<node::TargetCamera>(cover)->camera, camera);
  bool labelled = false;
  world.query<const quor_engine::ui::text::Text>().for_each(
      [&](Entity, const quor_engine::ui::text::Text& t) { labelled = labelled || t.text == "Loading"; });
  EXPECT_TRUE(labelled);

  // The steps run on one world, so each starts from the alpha the last one left. At 0 s the cover
  // already has 1 from spawning and at 1 s it already has 0, so only the two middle steps write.
  for (const auto& [t, alpha] : std::initializer_list<std::pair<double, float>>{{0.0, 1.0f}, {0.25, 0.5f}, {0.5, 0.0f}, {1.0, 0.0f}}) {
    // The clock is set outright instead of advanced. The call after it moves the change marker, so
    // that `is_changed` speaks of this step and not of the spawning or an earlier step.
    world.resource_mut<quor_engine::time::Time>()->elapsed = quor_engine::time::from_seconds(t);
    (void)world.begin_system(world.change_tick());
    ASSERT_TRUE(animate(world));
    EXPECT_FLOAT_EQ(world.get<node::BackgroundColour>(cover)->colour.linear[3], alpha) << t;
    // Written only when it moves.
    EXPECT_EQ(world.is_changed<node::BackgroundColour>(cover), t == 0.25 || t == 0.5) << t;
  }
}

// The given camera has a red clear colour, which differs from the screen's own, so an overwrite
// would be noticed. A camera count of 1 shows that no second one was spawned.
TEST(LoadingScreen, AWorldCameraIsTheScreensCamera) {
  quor_engine::ecs::World world;
  world.insert_resource(quor_engine::assets::Assets<quor_engine::image::Image>{});
  world.insert_resource(Text2Show{"Loading"});
  const Entity camera = world.spawn_with(quor_engine::camera::Camera{}, view::ClearColour{{1, 0, 0, 1}});
  world.insert_resource(WorldCamera{camera});
  ASSERT_TRUE(spawn_system()(world));
  EXPECT_EQ(world.query<const quor_engine::camera::Camera>().entities().size(), 1u);
  EXPECT_EQ(world.get<view::ClearColour>(camera)->linear, (std::array<float, 4>{1, 0, 0, 1}));
  EXPECT_EQ(world.get<node::TargetCamera>(world.query<const Fade>().entities()[0])->camera, camera);
}

// The sample installation is written once and shared by the tests of this suite, which only read
// it through `--game-root`.
class LoadingScreenApp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new quor_fixtures::TempDir();
    ASSERT_TRUE(quor_fixtures::sample_install::write(sample()));
  }
  // The folder is held by a raw pointer so that it is deleted here, at the end of the suite, and
  // not during the program's static destruction.
  static void TearDownTestSuite() { delete dir_; }
  static std::filesystem::path sample() { return dir_->path() / "sample"; }
  // Runs even after a failed assertion, so the switch cannot leak into the next test.
  void TearDown() override { ::unsetenv("QUOR_LOADING_WORLD"); }

  // The application, or the error that stopped it, with what the build wrote to the two streams.
  struct Built {
    Result<std::unique_ptr<quor_engine::App>> app;
    std::string out;
    std::string err;
  };
  // Both captures start before the build and are ended before returning. GoogleTest allows one
  // capture per stream at a time, so one left open would break the next test that captures.
  Built build(const Builders& with) {
    const auto data = dir_->folder("data");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The initialiser runs the build at once; the two strings are filled afterwards, when the
    // output is complete.
    Built b{app_with({"--game-root", sample().string(), "--data-dir", data.string()}, with), "", ""};
    b.out = testing::internal::GetCapturedStdout();
    b.err = testing::internal::GetCapturedStderr();
    return b;
  }

  static quor_fixtures::TempDir* dir_;
};
quor_fixtures::TempDir* LoadingScreenApp::dir_ = nullptr;

TEST_F(LoadingScreenApp, WorldOffRunsOnItsOwnCameraWithoutInput) {
  ::setenv("QUOR_LOADING_WORLD", "off", 1);
  int asked = 0;
  Builders with = builders();
  // Counts its calls and would return no camera. The count must stay 0, because the variable is
  // looked at before the builder is called.
  with.world = [&](quor_engine::App&, const std::filesystem::path&, const WorldDescription&) -> Result<std::optional<Entity>> {
    ++asked;
    return std::optional<Entity>{};
  };
  const Built b = build(with);
  ASSERT_TRUE(b.app) << b.app.error();
  EXPECT_EQ(asked, 0);
  // The whole stream is compared, so any further message, such as one about the panel, fails the
  // test.
  EXPECT_EQ(b.err, "loading screen: no 3D world (QUOR_LOADING_WORLD=off)\n");
  auto& world = (*b.app)->world();
  EXPECT_EQ(world.resource<Text2Show>()->text, "Loading");
  EXPECT_FALSE(world.resource<WorldCamera>()->camera);
  // Input is installed only along with a world camera, so neither the resource nor the trace line
  // may appear.
  EXPECT_FALSE(world.contains_resource<input::Actions>());
  EXPECT_THAT(b.out, testing::Not(testing::HasSubstr("loading_input")));
}

TEST_F(LoadingScreenApp, OnlyTheExactWordTurnsTheWorldOff) {
  for (const char* value : {"OFF", "off ", ""}) {
    ::setenv("QUOR_LOADING_WORLD", value, 1);
    // Uses the program's real builders, so this also proves that the sample's scene can be built
    // and yields a camera.
    const Built b = build(builders());
    ASSERT_TRUE(b.app) << b.app.error();
    // Anything but the exact word builds the sample's world, whose camera the screen takes.
    EXPECT_EQ(b.err, "") << value;
    EXPECT_THAT(b.out, testing::HasSubstr("fe_world root=loading_root ")) << value;
    EXPECT_TRUE((*b.app)->world().resource<WorldCamera>()->camera) << value;
  }
}

TEST_F(LoadingScreenApp, AWorldBringsThePanelAndInput) {
  std::optional<Entity> spawned;
  Builders with = builders();
  // Stands in for the scene with a bare camera and remembers its entity. The panel builder is left
  // as it is and receives that camera.
  with.world = [&](quor_engine::App& app, const std::filesystem::path& root,
                   const WorldDescription& description) -> Result<std::optional<Entity>> {
    EXPECT_EQ(root, sample());
    EXPECT_EQ(description.camera, "load_cam");
    spawned = app.world().spawn_with(quor_engine::camera::Camera{});
    return spawned;
  };
  // The program's own panel, drawn with the front-end material.
  const Built b = build(with);
  ASSERT_TRUE(b.app) << b.app.error();
  EXPECT_EQ(b.err, "");
  // `Live` is the sign that the real panel was installed; the empty error stream above shows that
  // it did not fail.
  EXPECT_TRUE((*b.app)->world().contains_resource<loading_stats::Live>());
  EXPECT_THAT(b.out, testing::HasSubstr("loading_input device=auto pad_preset=actionMapPreset4\n"));
  auto& world = (*b.app)->world();
  // Has to be compared before the second build, which runs the same lambda and overwrites
  // `spawned`.
  EXPECT_EQ(world.resource<WorldCamera>()->camera, spawned);
  EXPECT_TRUE(world.contains_resource<input::Actions>());

  ::setenv("QUOR_LOADING_STATS", "off", 1);
  int panels = 0;
  // Replaces the panel by a counter. The world builder still supplies a camera, so a count of 0
  // can only come from the switch.
  with.panel = [&](quor_engine::App&, const std::filesystem::path&, std::optional<Entity>) -> Result<> {
    ++panels;
    return {};
  };
  // The variable is read during the build, so it is cleared straight after it. `TearDown` clears
  // only the world's variable, and a failing assertion below would otherwise leave this one set.
  const Built quiet = build(with);
  ::unsetenv("QUOR_LOADING_STATS");
  ASSERT_TRUE(quiet.app) << quiet.app.error();
  EXPECT_EQ(panels, 0);
  // Switching the panel off is silent, whereas switching the world off is reported.
  EXPECT_EQ(quiet.err, "");
}

TEST_F(LoadingScreenApp, WithoutALabelTheKeyShows) {
  ::setenv("QUOR_LOADING_WORLD", "off", 1);
  // An existing folder without any installation is accepted as game root. The world is switched
  // off, so the absent scene files play no part.
  const auto bare = dir_->folder("bare");
  testing::internal::CaptureStderr();
  const auto built = app_with({"--game-root", bare.string(), "--data-dir", dir_->folder("data").string()}, builders());
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(built) << built.error();
  // The lookup falls back to its key, hence the small letter; the sample's label is "Loading".
  EXPECT_EQ((*built)->world().resource<Text2Show>()->text, "loading");
}

TEST_F(LoadingScreenApp, SettingsAndGameRootErrorsEndIt) {
  testing::internal::CaptureStderr();
  // The folder does not exist, and the error has to name it so that the user can see which path
  // was wrong.
  const auto missing = app_with({"--game-root", (dir_->path() / "nowhere").string()}, builders());
  (void)testing::internal::GetCapturedStderr();
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), testing::HasSubstr("nowhere"));
  // The option stands last with no path after it. This fails while the settings are loaded, before
  // a game root is looked for.
  const auto bad = app_with({"--settings"}, builders());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "--settings and --data-dir need a path");
}

}  // namespace
}  // namespace quor_app::loading_screen
