// The sample's livery carousel and front-end world on a device, each against a reviewed golden:
// the carousel showing the colour list at index 2, drawn off-screen at the main view's size,
// and the loading world seen from its camera at time 0.
#include <gtest/gtest.h>

#include <chrono>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/osd/fe_world/world.hpp"
#include "quor_app/osd/livery_carousel/live.hpp"
#include "quor_app/osd/livery_carousel/loading.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/render/view.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_engine/ui/plugin.hpp"
#include "quor_engine/ui/render/render.hpp"
#include "quor_engine/ui/render/testing/golden.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/display/osd_dial.hpp"
#include "quor_fixtures/install/sample_front_end.hpp"

namespace {

namespace rt = quor_engine::render::testing;
namespace lc = quor_app::livery_carousel;
namespace few = quor_app::fe_world;

struct SampleRoot {
  quor_fixtures::TempDir root;
  SampleRoot() {
    const auto write = [&](const auto& files) {
      for (const auto& [path, bytes] : files) {
        root.write(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      }
    };
    write(quor_fixtures::sample_front_end::files());
    write(quor_fixtures::osd_dial::files());
  }
};

TEST(FrontEndWorldGpu, TheSamplesCarouselAtIndexTwo) {
  SampleRoot sample;
  QUOR_OFFSCREEN_APP(app, {}, true, [&](quor_engine::App& a) {
    a.add_plugin(quor_engine::ui::plugin());
    a.add_plugin(quor_engine::ui::render::plugin());
    // The load runs at once here; the program runs it on its own thread.
    lc::install(a, sample.root.path(), {"stripes"}, false, [](std::function<void()> job) {
      job();
      return true;
    });
  });
  auto& world = app.world();
  const auto target = rt::add_image(app, rt::target_image(320, 180));
  const auto main = rt::spawn_camera(app, target, {0.2f, 0.2f, 0.2f, 1.0f});
  world.insert(main, quor_app::ViewerCamera{});
  world.insert(main, quor_engine::transform::Transform{});
  world.insert(main, quor_engine::transform::GlobalTransform{});

  lc::View view;
  view.kind = lc::Kind::Colour;
  const std::array<std::array<std::uint8_t, 3>, 5> colours{
      {{200, 16, 16}, {240, 240, 240}, {20, 90, 220}, {30, 180, 60}, {250, 200, 20}}};
  for (const auto& c : colours) view.contents.emplace_back(lc::Colour{c});
  view.index = 2;
  world.resource_mut<lc::Shown>()->view = view;

  (void)rt::screenshot(app, target, 6);
  const lc::Live* live = world.resource<lc::Live>();
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live->size, (std::array<std::uint32_t, 2>{320, 180}));
  const auto shot = rt::screenshot(app, live->target, 1);
  ASSERT_TRUE(shot.has_value());
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *shot, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "screens/livery_carousel_320x180.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

TEST(FrontEndWorldGpu, TheSamplesLoadingWorldAtTimeZero) {
  SampleRoot sample;
  std::optional<quor_engine::ecs::Entity> camera;
  QUOR_OFFSCREEN_APP(app, {}, true, [&](quor_engine::App& a) {
    testing::internal::CaptureStdout();
    auto built = few::install(a, sample.root.path(), few::Description::loading());
    (void)testing::internal::GetCapturedStdout();
    camera = quor_base::must(std::move(built));
  });
  ASSERT_TRUE(camera);
  const auto target = rt::add_image(app, rt::target_image(320, 180));
  app.world().insert(*camera, quor_engine::render::view::RenderTarget{quor_engine::render::view::ImageTarget{target}});
  app.world().insert(*camera, quor_engine::render::view::ClearColour{{0.05f, 0.05f, 0.08f, 1.0f}});
  // At time 0 the camera stands where its path starts; the drift is not run. The clock stands
  // still, so the frames that let uploads and pipelines finish on a loaded machine show time 0.
  app.world().get_mut<few::WorldCamera>(*camera)->noise_enabled = false;
  app.world().insert_resource(quor_engine::time::TimeUpdateStrategy{
      quor_engine::time::ManualDuration{std::chrono::milliseconds(0)}});
  const auto shot = rt::screenshot(app, target);
  ASSERT_TRUE(shot.has_value());
  const auto golden = quor_engine::ui::render::testing::compare_with_golden(
      *shot, std::filesystem::path(QUOR_APP_GPU_TESTDATA) / "screens/fe_world_320x180.png");
  EXPECT_TRUE(golden.passed) << golden.report;
}

}  // namespace
