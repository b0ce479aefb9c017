#include <gtest/gtest.h>

#include <memory>

#include "quor_app/audio/tyre_sound.hpp"
#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/testing/race_field.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::tyre_sound {
namespace {

// A replay showing drives the cars' own replay drivers once for each replay tick the frame
// advanced, into each car's shared frame; with no replay showing they are let go, and the live
// tick adds nothing while the replay plays.
TEST(TyreSoundReplayed, EachAdvancedReplayTickQueuesAFramePerCar) {
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(test::write_field_install(dir, 6).has_value());
  ::testing::internal::CaptureStdout();
  auto made = test::race_field(dir.path(), 2, 400, 1.0f);
  (void)::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(made) << made.error();

  quor_engine::App app;
  app.world().insert_resource(std::move(*made));
  install(app, std::make_shared<const ta::Bank>(), nullptr);
  ::testing::internal::CaptureStdout();
  app.update();
  (void)::testing::internal::GetCapturedStdout();
  auto* state = app.world().resource_mut<TyreSound>();
  ASSERT_EQ(state->frames.size(), 3u);
  for (const auto& f : state->frames) ASSERT_EQ(f->waiting(), 0u);

  replay::Replay r;
  r.mode = replay::Mode::playback;
  replay::Replay recorded;
  recorded.stream.emplace(replay::limits);
  replay::record(recorded, *app.world().resource<Driving>(), nullptr);
  const auto snapshot = recorded.snapshot(0);
  ASSERT_TRUE(snapshot);
  r.showing.emplace();
  r.showing->snapshot = *snapshot;
  r.showing->advanced_ticks = 3;
  app.world().insert_resource(std::move(r));
  app.update();
  state = app.world().resource_mut<TyreSound>();
  EXPECT_EQ(state->replay_drivers.size(), 3u);
  for (const auto& f : state->frames) EXPECT_EQ(f->waiting(), 3u);

  // A frame that advanced no replay tick queues nothing.
  app.world().resource_mut<replay::Replay>()->showing->advanced_ticks = 0;
  app.update();
  for (const auto& f : state->frames) EXPECT_EQ(f->waiting(), 3u);

  app.world().resource_mut<replay::Replay>()->showing.reset();
  app.update();
  EXPECT_TRUE(app.world().resource<TyreSound>()->replay_drivers.empty());
}

}  // namespace
}  // namespace quor_app::tyre_sound
