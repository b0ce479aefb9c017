// The crowd preview's capture sweep on a device: the generated near actor stepped through its
// stored forearm interval from frame 179, each step checked again at extraction, and the three
// captures saved as "00.png", "15.png" and "30.png" beside the run's capture file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "quor_app/camera/orbit.hpp"
#include "quor_app/race/presentation/capture.hpp"
#include "quor_app/trials/crowd/crowd_preview_spawn.hpp"
#include "quor_app/trials/crowd/crowd_preview_sweep.hpp"
#include "quor_app/trials/crowd/crowd_preview_tint.hpp"
#include "quor_base/result.hpp"
#include "quor_base/file.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/render/capture.hpp"
#include "quor_engine/render/resources/shader.hpp"
#include "quor_engine/render/testing/render_harness.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/scene/crowd_preview_fixture.hpp"

namespace quor_app::crowd_preview {
namespace {

namespace rt = quor_engine::render::testing;
namespace render = quor_engine::render;

// Runs while the offscreen app is being built, as SweepRun::start passes it in as a callback.
void register_kinds(quor_engine::App& app) {
  auto& kinds = app.world().insert_resource_if_absent<render::material::Kinds>();
  quor_base::must(kinds.add(tint_extension()));
}

// Returns the lines that begin with the name and a space, in printed order. The space stops a name
// from matching a longer one that starts the same way: "crowd_sweep" does not pick up
// "crowd_sweep_extract". No match gives an empty list.
std::vector<std::string> records(const std::string& out, std::string_view name) {
  std::vector<std::string> found;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with(std::string(name) + " ")) found.push_back(line);
  }
  return found;
}

// An app with the sweep's actor spawned and its systems scheduled; the run's capture file is
// "local/crowd.png" in the folder.
struct SweepRun {
  // Null until start has built an app, so the tests touch it only after start has returned true.
  std::unique_ptr<quor_engine::App> owner;
  quor_fixtures::TempDir dir;

  // Builds the whole scene and returns true only when every step worked. With no app it returns
  // false quietly, and the caller skips. Each later failure is first recorded by an EXPECT, so the
  // test still counts as failed although the caller then skips.
  bool start() {
    auto app = rt::offscreen_app({}, true, register_kinds);
    if (!app) return false;
    owner = std::move(*app);
    quor_engine::App& a = *owner;
    rt::render(a).world().resource_mut<render::shader::Shaders>()->insert(
        tint_fragment_shader, {std::string(tint_shader_label), render::shader::Stage::fragment, tint_fragment_text()});
    quor_fixtures::crowd_preview::write(quor_fixtures::crowd_preview::detroit(), dir.path());
    testing::internal::CaptureStdout();
    auto prepared = prepare_with_request(dir.path(), detroit_route, Mode{Mode::Kind::one_key_sweep}, std::nullopt);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(prepared) << prepared.error();
    if (!prepared) return false;
    // The row's origin is copied out here because prepared is moved into the world further down.
    const auto row = prepared->rows[near_actor_row].origin;
    const auto target = rt::add_image(a, rt::target_image(64, 96));
    // The camera stands 3 units from the actor along +x and aims slightly down, from 0.9 to 0.8
    // above the row's origin.
    const auto camera = rt::spawn_scene_camera(a, target, {0.3f, 0.35f, 0.4f, 1.0f}, {row[0] + 3.0f, row[1] + 0.9f, row[2]},
                                               {row[0], row[1] + 0.8f, row[2]}, render::view::Projection{});
    a.world().insert(camera, ViewerCamera{});
    a.world().insert(camera, quor_engine::camera::Msaa::Sample4);
    a.world().insert_resource(quor_engine::camera::AmbientLight{{1.0f, 1.0f, 1.0f}, 1500.0f});
    std::filesystem::create_directories(dir.path() / "local");
    quor_app::capture::Capture run;
    run.output = dir.path() / "local" / "crowd.png";
    // The capture names the same image that the camera draws into, so the saved pictures show this
    // view.
    run.target = target;
    a.world().insert_resource(std::move(run));
    a.world().insert_resource(std::move(*prepared));
    testing::internal::CaptureStdout();
    // By now the camera, the capture settings and the prepared data are all in the world. The
    // sweep is installed after the spawn, when its actor already exists.
    const auto spawned = spawn(a.world());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(spawned) << spawned.error();
    const auto installed = install_sweep(a);
    EXPECT_TRUE(installed) << installed.error();
    return spawned && installed;
  }
  // Dereferences both the app and the resource without a check, so it is valid only after a
  // successful start.
  const Sweep& sweep() { return *owner->world().resource<Sweep>(); }
};

TEST(CrowdPreviewSweepGpu, ThirtyOneStepsAndThreeVerifiedCaptures) {
  SweepRun run;
  if (!run.start()) GTEST_SKIP() << "no device";
  testing::internal::CaptureStdout();
  bool finished_early = false;
  // The run also stops on failure, so that a failed sweep is reported with its output by the
  // assertion below and not as a run that hit the limit of 260.
  const bool done = rt::run_until(*run.owner, [&] {
    const auto* count = run.owner->world().resource<quor_engine::FrameCount>();
    // Step 0 is extracted at frame 180 and step 30 at frame 210, so a sweep that calls itself
    // finished while the count is below 211 has not waited for its last step.
    if (run.sweep().finished() && count && count->frames < 211) finished_early = true;
    return run.sweep().finished() || run.sweep().failed();
  }, 260);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(done);
  ASSERT_FALSE(run.sweep().failed()) << out;
  EXPECT_TRUE(run.sweep().finished());
  EXPECT_FALSE(finished_early) << "finished before the 31st step was extracted";

  const auto extracted = records(out, "crowd_sweep_extract");
  // Steps 0 to 30 inclusive make 31 records; a repeated or dropped step changes the count.
  ASSERT_EQ(extracted.size(), 31u);
  for (std::size_t s = 0; s < extracted.size(); ++s) {
    // The step number and the frame must advance together: step 15 has to be extracted at frame
    // 195. The closing space keeps 180 from matching a longer number such as 1800.
    EXPECT_TRUE(extracted[s].starts_with("crowd_sweep_extract step=" + std::to_string(s) +
                                         " actual_extract_frame=" + std::to_string(180 + s) + " "))
        << extracted[s];
  }
  EXPECT_EQ(records(out, "crowd_sweep_request").size(), 3u);
  EXPECT_EQ(records(out, "crowd_sweep_shot_extract").size(), 3u);
  EXPECT_EQ(records(out, "crowd_sweep_saved").size(), 3u);
  const auto folder = run.dir.path() / "local" / "crowd-sweep";
  for (const char* file : {"00.png", "15.png", "30.png"}) EXPECT_TRUE(std::filesystem::exists(folder / file)) << file;
  // Counting the entries shows that nothing besides the three expected pictures was left in the
  // folder.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++files;
  EXPECT_EQ(files, 3u);

  // The pictures show the actor, and its forearm moved between the first and the last step.
  const auto picture = [&](const char* file) {
    auto bytes = quor_base::file::read(folder / file, 1u << 20);
    EXPECT_TRUE(bytes);
    // If the read failed, an empty buffer is decoded in its place, so the lambda records the
    // failures and returns an empty picture without dereferencing an error.
    auto png = render::capture::decode_png(bytes ? *bytes : std::vector<std::uint8_t>{});
    EXPECT_TRUE(png) << file;
    return png ? *png : render::capture::Png{};
  };
  const auto first = picture("00.png");
  const auto last = picture("30.png");
  // The loop below uses one index for both pictures, so their sizes must agree, and it reads pixel
  // 0, so the first must not be empty.
  ASSERT_EQ(first.rgba.size(), last.rgba.size());
  ASSERT_FALSE(first.rgba.empty());
  std::size_t drawn = 0, moved = 0;
  for (std::size_t p = 0; p < first.rgba.size(); p += 4) {
    // The top left pixel stands for the background, which holds as long as the actor does not
    // reach that corner. Each comparison adds 0 or 1, and alpha is ignored.
    drawn += first.rgba[p] != first.rgba[0] || first.rgba[p + 1] != first.rgba[1] || first.rgba[p + 2] != first.rgba[2];
    moved += first.rgba[p] != last.rgba[p] || first.rgba[p + 1] != last.rgba[p + 1] || first.rgba[p + 2] != last.rgba[p + 2];
  }
  // The view has 64 x 96 = 6144 pixels, and a twentieth of that is 307, so at least 308 must
  // differ from the background.
  EXPECT_GT(drawn, first.rgba.size() / 4 / 20) << "the actor covers a part of the view";
  EXPECT_GT(moved, 0u) << "the forearm moved";
  EXPECT_LT(moved, drawn) << "only the forearm moved";
}

TEST(CrowdPreviewSweepGpu, ASecondSweepActorFailsTheSweepAndTheRun) {
  SweepRun run;
  if (!run.start()) GTEST_SKIP() << "no device";
  testing::internal::CaptureStdout();
  // Frame 185 is inside the sweep, which extracts from 180 to 210, so the second actor appears
  // after stepping has begun and before it could finish.
  rt::run_until(*run.owner, [&] { return run.owner->world().resource<quor_engine::FrameCount>()->frames >= 185; }, 200);
  // A bare entity with just the marker is enough to raise the number of sweep actors to two.
  run.owner->world().spawn_with(SweepActor{});
  testing::internal::CaptureStderr();
  // The short limit of 5 requires the extra actor to be noticed almost at once, not at the end of
  // the sweep.
  rt::run_until(*run.owner, [&] { return run.sweep().failed(); }, 5);
  const std::string err = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(run.sweep().failed());
  EXPECT_NE(err.find("crowd_sweep failure=sweep actor count differs preserved=true no_retry=true"), std::string::npos)
      << err;
  // The failure must also reach the app as a request to exit with status 1, so that the run does
  // not end as a success.
  EXPECT_EQ(run.owner->exit_requested(), 1);
}

}  // namespace
}  // namespace quor_app::crowd_preview
