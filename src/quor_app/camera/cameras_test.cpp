#include "quor_app/camera/cameras.hpp"

#include <gtest/gtest.h>

namespace quor_app::camera {
namespace {

TEST(Cameras, TheFallbackViewsAndTheChoiceOfView) {
  const auto views = Views::fallback();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].name, "chase_close");
  EXPECT_EQ(views[0].reverse, 1u);
  EXPECT_FALSE(views[0].hidden);
  EXPECT_EQ(views[1].name, "chase_close_reverse");
  EXPECT_TRUE(views[1].hidden);
  EXPECT_FLOAT_EQ(views[1].position[2], 9.0f);
  EXPECT_FLOAT_EQ(views[0].fov, 45.0f);

  std::vector<View> list = views;
  View bonnet;
  bonnet.name = "bonnet";
  bonnet.rig = Rig::mounted;
  list.push_back(bonnet);
  struct Case {
    const char* wanted;
    std::size_t selected;
  };
  for (const Case& c : {Case{"bonnet", 2}, Case{"chase_close_reverse", 0}, Case{"", 0}, Case{"roof", 0}}) {
    EXPECT_EQ(Cameras::make(list, c.wanted, std::nullopt).selected(), c.selected) << c.wanted;
  }
  std::vector<View> hidden = {views[1]};
  EXPECT_EQ(Cameras::make(hidden, "x", std::nullopt).selected(), 0u);
  EXPECT_EQ(Cameras::make({}, "x", std::nullopt).views().size(), 2u);
}

TEST(Cameras, TheLiftClearsTheCarsBox) {
  quor_tools::body_geometry::CarBox box;
  box.axes = {quor_world::Vec4{1, 0, 0, 0}, quor_world::Vec4{0, 1, 0, 0}, quor_world::Vec4{0, 0, 1, 0}};
  box.half_extents = {1.0f, 0.75f, 2.0f, 0.0f};
  box.centre = {0.0f, 0.75f, 0.0f, 1.0f};
  struct Case {
    std::array<float, 3> from;
    std::array<float, 3> to;
    float half_width;
    float lift;
  };
  for (const Case& c : {Case{{0, 0.5f, -6}, {0, 0.5f, 6}, 0.1f, 1.0f},  // straight through
                        Case{{0, 2.0f, -6}, {0, 2.0f, 6}, 0.1f, 0.0f},  // over the roof
                        Case{{3, 0.5f, -6}, {3, 0.5f, 6}, 0.1f, 0.0f},  // beside it
                        Case{{1.5f, 0.5f, -6}, {1.5f, 0.5f, 6}, 0.6f, 1.0f}}) {  // beside, within the half width
    EXPECT_FLOAT_EQ(transition_lift(c.from, c.to, box, c.half_width), c.lift);
  }
  EXPECT_EQ(transition_lift({0, 0, -6}, {0, 0, 6}, std::nullopt, 0.1f), 0.0f);
}

TEST(Cameras, AChaseViewLooksAtItsTargetFromBehind) {
  Sample sample;
  sample.pose[3] = {10.0f, 0.0f, 20.0f, 1.0f};
  const Shot shot = advance(Views::fallback()[0], sample);
  EXPECT_FLOAT_EQ(shot.translation.x, 10.0f);
  EXPECT_FLOAT_EQ(shot.translation.y, 3.0f);
  EXPECT_FLOAT_EQ(shot.translation.z, 11.0f);
  // The camera looks down its own -z: towards the car's forward +z, slightly down.
  const auto forward = shot.rotation * quor_engine::math::Vec3{0.0f, 0.0f, -1.0f};
  EXPECT_GT(forward.z, 0.9f);
  EXPECT_LT(forward.y, 0.0f);
  EXPECT_FALSE(shot.near_plane.has_value());
}

}  // namespace
}  // namespace quor_app::camera
