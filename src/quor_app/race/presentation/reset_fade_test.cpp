/*
 * Runs the overlay in a headless app: first without a camera, then with one, then by calling apply
 * directly. The last part uses the world's change tracking to show that repeating a darkness
 * writes nothing.
 */
#include "quor_app/race/presentation/reset_fade.hpp"

#include <gtest/gtest.h>

#include "quor_app/camera/orbit.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"

namespace quor_app::reset_fade {
namespace {

namespace ui = quor_engine::ui::node;

TEST(ResetFade, FollowsTheDarkness) {
  quor_engine::App app;
  quor_engine::run_config::headless(app);
  install(app);
  app.update();
  auto& w = app.world();
  EXPECT_EQ(w.query<const ResetFade>().count(), 0u);  // no viewer camera yet
  w.spawn_with(ViewerCamera{}, quor_engine::camera::Camera{});
  app.update();
  // The second update would reveal a node spawned twice.
  app.update();
  ASSERT_EQ(w.query<const ResetFade>().count(), 1u);
  const auto fade = w.query<const ResetFade>().entities()[0];
  // Without a drive it stays hidden.
  EXPECT_EQ(*w.get<ui::Visibility>(fade), ui::Visibility::hidden);
  const auto* n = w.get<ui::Node>(fade);
  EXPECT_EQ(n->width, ui::Val::percent(100.0f));
  EXPECT_EQ(n->height, ui::Val::percent(100.0f));

  apply(w, 0.5f);
  EXPECT_EQ(*w.get<ui::Visibility>(fade), ui::Visibility::visible);
  EXPECT_EQ(w.get<ui::BackgroundColour>(fade)->colour, ui::Colour::from_linear(0, 0, 0, 0.5f));
  apply(w, 0.0f);
  EXPECT_EQ(*w.get<ui::Visibility>(fade), ui::Visibility::hidden);

  // An unchanged darkness writes nothing.
  apply(w, 0.25f);
  // The app has no drive, so its update system sets the darkness to 0 again.
  app.update();  // the frame's own update puts it back to the drive's 0
  // Moves the point that changes are measured from to now, so the writes just made no longer
  // count.
  app.world().begin_system(app.world().change_tick());
  apply(w, 0.0f);
  EXPECT_FALSE(w.is_changed<ui::BackgroundColour>(fade));
  EXPECT_FALSE(w.is_changed<ui::Visibility>(fade));
}

}  // namespace
}  // namespace quor_app::reset_fade
