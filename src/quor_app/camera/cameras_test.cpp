/*
 * Pins the camera code's behaviour through its public calls, in three groups. Definition tests
 * build an element tree, write it to bytes and parse it back, so they cover defaults, type
 * mismatches and errors as the reader meets them. Pure helpers (the field-of-view text, the lift,
 * the sample between ticks) are checked against hand-worked numbers. The frame tests drive a
 * `Cameras` object step by step; it keeps rig state between calls, so the order of `frame` and
 * `select` decides the result.
 */
#include "quor_app/camera/cameras.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "quor_fixtures/vehicle/camera_views.hpp"

namespace quor_app::camera {
namespace {

namespace views_file = quor_fixtures::camera_views;

// Goes through real file bytes rather than handing over the tree, so the reader and
// `View::resolve` are both exercised. The path matters only to the text of a reader error.
Result<std::vector<View>> parsed(const quor_fixtures::binxml::Element& root) {
  return definition(views_file::write(root), "cars/x/cameras.xml");
}

TEST(Cameras, TheFallbackViewsAndTheChoiceOfView) {
  const auto views = Views::fallback();
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(views[0].name, "chase_close");
  EXPECT_EQ(views[0].reverse, 1u);
  EXPECT_FALSE(views[0].hidden);
  EXPECT_EQ(views[1].name, "chase_close_reverse");
  EXPECT_TRUE(views[1].hidden);
  const auto& back = std::get<Chase>(views[1].rig);
  EXPECT_FLOAT_EQ(back.position[2], 9.0f);
  EXPECT_EQ(back.target, (Vector{0.0f, 1.0f, 0.0f}));
  EXPECT_EQ(back.lag_maximum, 0.0f);
  EXPECT_EQ(back.maximum_roll_speed, 0.0f);
  // The look-back view changes only some fields; this one still holds the default of `Chase`.
  EXPECT_EQ(back.angular_limit, 10.0f);
  EXPECT_FLOAT_EQ(views[0].fov(), 45.0f);

  // Indices in this list: 0 is the visible chase view, 1 its hidden look-back, 2 the bonnet. The
  // cases below rely on this order.
  std::vector<View> list = views;
  View bonnet;
  bonnet.name = "bonnet";
  bonnet.rig = Mounted{};
  list.push_back(bonnet);
  struct Case {
    const char* wanted;
    std::size_t selected;
  };
  // "bonnet" is found at 2. "chase_close_reverse" exists but is hidden, so the choice moves on to
  // the first visible view, 0. A name that matches nothing, such as "roof", ends there too.
  for (const Case& c : {Case{"bonnet", 2}, Case{"chase_close_reverse", 0}, Case{"", 0}, Case{"roof", 0}}) {
    EXPECT_EQ(Cameras::make(list, c.wanted, std::nullopt).selected(), c.selected) << c.wanted;
  }
  // With no visible view left, the choice is index 0 even though that view is hidden, so
  // `selected` still points into the list.
  std::vector<View> hidden = {views[1]};
  EXPECT_EQ(Cameras::make(hidden, "x", std::nullopt).selected(), 0u);
  EXPECT_EQ(Cameras::make({}, "x", std::nullopt).views().size(), 2u);
  // Making the cameras sets `selected` at once, but `shown` stays empty until a frame has been
  // drawn.
  const Cameras fresh = Cameras::make(list, "bonnet", std::nullopt);
  EXPECT_FALSE(fresh.shown());
  EXPECT_FALSE(fresh.transition());
  EXPECT_FALSE(fresh.clock);
  EXPECT_EQ(fresh.fov, Fov{});
}

TEST(Cameras, AViewWithoutParametersTakesEveryDefault) {
  // One entry of each rig kind with a name and no parameters, so each value below must come from
  // the defaults. Exact float comparison works because both sides start from the same literal.
  const auto views = parsed(views_file::document(
      {views_file::view("Chase", "c"), views_file::view("Mounted", "m"), views_file::view("Head", "h")}));
  ASSERT_TRUE(views) << views.error();
  ASSERT_EQ(views->size(), 3u);
  const Chase& c = std::get<Chase>((*views)[0].rig);
  const Chase d;
  EXPECT_EQ(c.fov, 47.74f);
  EXPECT_EQ(c.position, (Vector{0.0f, 1.86f, -5.63f}));
  EXPECT_EQ(c.target, (Vector{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(c.lag_minimum, 3.0f);
  EXPECT_EQ(c.lag_maximum, 7.0f);
  EXPECT_EQ(c.angular_limit_damping, 1.0f);
  EXPECT_EQ(c.close_follow_forwards_roll_damp, 0.08f);
  EXPECT_EQ(c.close_follow_y_scale, 5.0f);
  EXPECT_EQ(c.close_follow_y_clamp, 0.22f);
  EXPECT_EQ(c.roll_angle, 9.49f);
  EXPECT_EQ(c.maximum_roll_speed, 50.0f);
  EXPECT_EQ(c.max_roll_per_second, 30.0f);
  EXPECT_FALSE(c.invert_roll);
  EXPECT_EQ(c.maximum_tilt_speed, 20.0f);
  EXPECT_EQ(c.gear_up_drop_back, 0.117f);
  EXPECT_EQ(c.gear_up_drop_back_overall_time, 1.4f);
  EXPECT_EQ(c.gear_up_drop_back_initial_time, 0.4f);
  EXPECT_EQ(c.susp_scale, 3.0f);
  EXPECT_EQ(c.susp_mix_scale, 0.8f);
  EXPECT_EQ(c.susp_dead_zone, 0.1f);
  EXPECT_EQ(c.tilt_fallback + c.minimum_tilt_speed + c.minimum_roll_speed + d.tilt_fallback, 0.0f);
  EXPECT_FALSE((*views)[0].near_plane());

  const Mounted& m = std::get<Mounted>((*views)[1].rig);
  EXPECT_EQ(m.mount, Mount::other);
  EXPECT_EQ(m.fov, 60.0f);
  EXPECT_EQ(m.near_plane, 0.2f);
  EXPECT_EQ(m.offset, (Vector{0.0f, 2.0f, -5.0f}));
  EXPECT_EQ(m.axis_scale, (Vector{0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(m.maximum_shift, 0.05f);
  EXPECT_EQ(m.movement_speed, 15.0f);
  EXPECT_EQ(m.axis_scale_for_tilt, (Vector{0.2f, 0.2f, 0.2f}));
  EXPECT_EQ(m.tilt_distance, 5.0f);
  // Eleven fields whose default is zero, tested as one sum; giving one of them another default
  // means taking it out of here.
  EXPECT_EQ(m.yaw + m.pitch + m.roll + m.final_movement_scale + m.shake_angle + m.shake_damping + m.shake_min_speed +
                m.shake_max_speed + m.shake_scale_x + m.shake_scale_y + m.shake_rotation_speed,
            0.0f);
  EXPECT_FALSE(m.offset_only);
  EXPECT_FALSE(m.high_res_interior);
  EXPECT_EQ(m.twist_scale, (Vector{0.0f, 0.0f, 0.0f}));

  const Head& h = std::get<Head>((*views)[2].rig);
  EXPECT_EQ(h.fov, 60.0f);
  EXPECT_EQ(h.near_plane, 0.2f);
  EXPECT_EQ(h.position, (Vector{1.0f, 0.61f, -0.12f}));
  EXPECT_EQ(h.tilt, 0.0f);
  EXPECT_EQ(h.body_length, 0.01f);
  EXPECT_EQ(h.max_body_offset_scale_side, 1.0f);
  EXPECT_EQ(h.max_body_offset_scale_up, 0.0f);
  EXPECT_EQ(h.body_damping, 0.7f);
  EXPECT_EQ(h.body_inertia, 0.1f);
  EXPECT_EQ(h.body_centering_force, 0.6f);
  EXPECT_EQ(h.max_body_offset, 0.1f);
  EXPECT_EQ(h.head_damping, 0.7f);
  EXPECT_EQ(h.head_inertia, 0.2f);
  EXPECT_EQ(h.head_centering_force, 0.6f);
  EXPECT_EQ(h.max_head_offset, 0.1f);
  EXPECT_EQ(h.max_head_look, 90.0f);
  for (const View& v : *views) EXPECT_FALSE(v.disable_driver_head) << v.name;
}

TEST(Cameras, ParametersAreReadByNameAndType) {
  using namespace views_file;
  // The views land in the order written: 0 chase, 1 "bumper", 2 "Bumper", 3 "bonnet", 4 head. Two
  // of the chase parameters deliberately carry the wrong type.
  const auto views = parsed(document({
      view("Chase", "c",
           {scalar("fov", "30"), scalar("position", "4"), vector("target", "1", "2", "3"), flag("lagMinimum", true),
            flag("invertRoll", true)}),
      view("Mounted", "bumper", {flag("highResInterior", true), vector("offset", "1", "1", "1"), scalar("yaw", "5")}),
      view("Mounted", "Bumper"),
      view("Mounted", "bonnet"),
      view("Head", "h", {flag("DisableDriverHead", true), scalar("maxHeadLook", "45")}, {{"hidden", "true"}}),
  }));
  ASSERT_TRUE(views) << views.error();
  const Chase& c = std::get<Chase>((*views)[0].rig);
  EXPECT_EQ(c.fov, 30.0f);
  EXPECT_EQ(c.position, Chase{}.position);  // a scalar where a vector belongs
  EXPECT_EQ(c.target, (Vector{1, 2, 3}));
  EXPECT_EQ(c.lag_minimum, 3.0f);  // a flag where a number belongs
  EXPECT_TRUE(c.invert_roll);
  const Mounted& m = std::get<Mounted>((*views)[1].rig);
  EXPECT_EQ(m.mount, Mount::bumper);
  EXPECT_TRUE(m.high_res_interior);
  EXPECT_EQ(m.offset, (Vector{1, 1, 1}));
  EXPECT_EQ(m.yaw, 5.0f);
  // The mount name is matched case-sensitively: "Bumper" is still a valid mounted view, but of the
  // kind `other`.
  EXPECT_EQ(std::get<Mounted>((*views)[2].rig).mount, Mount::other);
  EXPECT_EQ(std::get<Mounted>((*views)[3].rig).mount, Mount::bonnet);
  // These two come from different places in the entry: `DisableDriverHead` is a typed parameter,
  // `hidden` an attribute of the view itself.
  EXPECT_TRUE((*views)[4].disable_driver_head);
  EXPECT_TRUE((*views)[4].hidden);
  EXPECT_EQ(std::get<Head>((*views)[4].rig).max_head_look, 45.0f);
}

TEST(Cameras, DefinitionsThatCannotBeUsed) {
  using namespace views_file;
  const auto all_hidden = parsed(document({view("Chase", "a", {}, {{"hidden", "true"}})}));
  ASSERT_FALSE(all_hidden);
  EXPECT_EQ(all_hidden.error(), "camera definition has no visible view");
  const auto unknown = parsed(document({view("Chase", "a", {}, {{"reverseCamera", "behind"}})}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "reverse camera behind is not defined");
  const auto bad = definition(std::vector<std::uint8_t>{1, 2, 3}, "cars/x/cameras.xml");
  ASSERT_FALSE(bad);
  // Only the start of the message is fixed: the path that was passed in, then a hexadecimal
  // position.
  EXPECT_TRUE(bad.error().starts_with("cars/x/cameras.xml: at 0x")) << bad.error();
  // A look-back names the first view of that name.
  const auto linked = parsed(document({view("Chase", "a", {}, {{"reverseCamera", "b"}}), view("Chase", "b"),
                                         view("Chase", "b")}));
  ASSERT_TRUE(linked);
  // Two views are called "b", at 1 and 2; the link must take 1.
  EXPECT_EQ((*linked)[0].reverse, 1u);
  EXPECT_FALSE((*linked)[1].reverse);
}

TEST(Cameras, TheFovTextIsTheStructureForm) {
  EXPECT_EQ(text(Fov{}), "Fov{cockpit: 0, bonnet: 0, chase: 0}");
  EXPECT_EQ(text(Fov{-20.0f, 5.5f, 40.0f}), "Fov{cockpit: -20, bonnet: 5.5, chase: 40}");
  // 0.1f is not exactly a tenth; the text must be the short form, not the digits of the widened
  // value.
  EXPECT_EQ(text(Fov{0.1f, 0.0f, 0.0f}), "Fov{cockpit: 0.1, bonnet: 0, chase: 0}");
}

TEST(Cameras, TheLiftClearsTheCarsBox) {
  quor_tools::body_geometry::CarBox box;
  // Unturned axes and these extents make a box from -1 to 1 in x, 0 to 1.5 in y and -2 to 2 in z.
  box.axes = {quor_world::Vec4{1, 0, 0, 0}, quor_world::Vec4{0, 1, 0, 0}, quor_world::Vec4{0, 0, 1, 0}};
  box.half_extents = {1.0f, 0.75f, 2.0f, 0.0f};
  box.centre = {0.0f, 0.75f, 0.0f, 1.0f};
  struct Case {
    std::array<float, 3> from;
    std::array<float, 3> to;
    float half_width;
    float lift;
  };
  // A path at height 0.5 through the box must rise 1.5 - 0.5 = 1. At x = 1.5 the side lies at 1 +
  // 0.6 = 1.6, so the path counts as inside and needs the same rise; with a half width of 0.1 the
  // side would be at 1.1 and the path would clear it.
  for (const Case& c : {Case{{0, 0.5f, -6}, {0, 0.5f, 6}, 0.1f, 1.0f},  // straight through
                        Case{{0, 2.0f, -6}, {0, 2.0f, 6}, 0.1f, 0.0f},  // over the roof
                        Case{{3, 0.5f, -6}, {3, 0.5f, 6}, 0.1f, 0.0f},  // beside it
                        Case{{1.5f, 0.5f, -6}, {1.5f, 0.5f, 6}, 0.6f, 1.0f}}) {  // beside, within the half width
    EXPECT_FLOAT_EQ(transition_lift(c.from, c.to, box, c.half_width), c.lift);
  }
  EXPECT_EQ(transition_lift({0, 0, -6}, {0, 0, 6}, std::nullopt, 0.1f), 0.0f);
}

// A car at `z` on the road, unturned, moving along its own forward axis. `velocity` and `speed`
// are set together so that they agree; gear and box stay empty.
Sample at(float z, float speed) {
  Sample s;
  s.pose[3] = {0.0f, 0.0f, z, 1.0f};
  s.velocity = {0.0f, 0.0f, speed, 0.0f};
  s.speed = speed;
  return s;
}

TEST(Cameras, AChaseViewLooksAtItsTargetFromBehind) {
  Cameras cameras = Cameras::make(Views::fallback(), "", std::nullopt);
  FrameEvents events;
  Sample sample;
  sample.pose[3] = {10.0f, 0.0f, 20.0f, 1.0f};
  const Shot shot = cameras.frame(sample, events, 1.0f / 60.0f);
  EXPECT_FLOAT_EQ(shot.translation.x, 10.0f);
  EXPECT_FLOAT_EQ(shot.translation.y, 3.0f);
  // The first frame starts at the rest position with no trailing: 20 - 9 = 11.
  EXPECT_FLOAT_EQ(shot.translation.z, 11.0f);
  // The camera looks down its own -z: towards the car's forward +z, slightly down.
  const auto forward = shot.rotation * quor_engine::math::Vec3{0.0f, 0.0f, -1.0f};
  EXPECT_GT(forward.z, 0.9f);
  EXPECT_LT(forward.y, 0.0f);
  EXPECT_FALSE(shot.near_plane.has_value());
  EXPECT_FLOAT_EQ(shot.fov, 45.0f * 0.017453292f);
  // The first view ever shown reports a start but no change, as there is no earlier view to blend
  // from.
  EXPECT_EQ(events.start, 0u);
  EXPECT_FALSE(events.change);
}

TEST(Cameras, TheChaseEyeTrailsWhileTheCarGathersSpeedAndSettlesOnceItStops) {
  View view;
  view.name = "chase";
  view.rig = Chase{};  // closing at 7 per second, at most 3 metres behind
  Cameras cameras = Cameras::make({view}, "chase", std::nullopt);
  const float dt = 1.0f / 60.0f;
  float z = 0.0f, speed = 0.0f, behind = 0.0f;
  FrameEvents events;
  for (int i = 0; i < 120; ++i) {  // two seconds at 10 m/s/s
    speed += 10.0f * dt;
    z += speed * dt;
    // The rest eye sits 5.63 behind the car, so this is how much further back the real eye is. The
    // maximum is kept because the bound must hold over the whole run, not just at its end.
    behind = std::max(behind, z - 5.63f - cameras.frame(at(z, speed), events, dt).translation.z);
  }
  EXPECT_GT(behind, 0.5f);
  EXPECT_LE(behind, 3.0f + 1e-4f);
  float last = 0.0f;
  // Ten more seconds with the car held still, on the same `cameras`, so the eye closes in from
  // where the acceleration left it.
  for (int i = 0; i < 600; ++i) last = cameras.frame(at(z, 0.0f), events, dt).translation.z;
  EXPECT_NEAR(last, z - 5.63f, 0.05f);
}

TEST(Cameras, AViewChangeBlendsOverItsDuration) {
  std::vector<View> views = Views::fallback();
  View bonnet;
  bonnet.name = "bonnet";
  bonnet.rig = Mounted{};
  views.push_back(bonnet);
  Cameras cameras = Cameras::make(views, "chase_close", std::nullopt);
  const float dt = 0.1f;
  FrameEvents first;
  // This frame has to come before `select`: it makes the chase view the shown one and leaves the
  // shot that the blend starts from.
  const Shot chase = cameras.frame(at(0, 0), first, dt);
  cameras.select(2);
  int changes = 0, commits = 0, starts = 0;
  std::vector<float> zs;
  for (int frame = 0; frame < 8; ++frame) {
    // Fresh events for each frame, so that one report is not counted again in later frames.
    FrameEvents events;
    zs.push_back(cameras.frame(at(0, 0), events, dt).translation.z);
    changes += events.change ? 1 : 0;
    commits += events.commit ? 1 : 0;
    starts += events.start ? 1 : 0;
    if (events.change) {
      EXPECT_EQ(events.change->target, 2u);
      EXPECT_EQ(events.change->previous, 0u);
      EXPECT_FLOAT_EQ(events.change->duration, change_seconds);
    }
    if (events.commit) {
      EXPECT_EQ(frame, 3) << "the blend ends after its 0.4 s";
    }
  }
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(commits, 1);
  EXPECT_EQ(starts, 1);
  // From the chase eye at -9 towards the bonnet's offset at -5, never past it.
  EXPECT_GT(zs[0], chase.translation.z);
  EXPECT_LT(zs[0], zs[1]);
  EXPECT_LT(zs[1], zs[2]);
  // At the fourth frame 4 x 0.1 s reaches the 0.4 s duration, and the shot is the bonnet's own.
  // The later frames show that it stays there and that nothing is reported twice.
  EXPECT_FLOAT_EQ(zs[3], -5.0f);
  EXPECT_FLOAT_EQ(zs[7], -5.0f);
  EXPECT_FALSE(cameras.transition());
}

TEST(Cameras, AFixedCameraRateCutsTheFrameIntoItsSubSteps) {
  View view;
  view.name = "chase";
  view.rig = Chase{};
  Cameras cameras = Cameras::make({view}, "chase", std::nullopt);
  cameras.clock = 50.0f;
  FrameEvents events;
  // 0.1 s at 50 steps per second gives five steps of 0.02 s.
  cameras.frame(at(0, 0), events, 0.1f);
  // Five 1/50 s steps of the shake clock, and the remainder carried to the next frame.
  EXPECT_NEAR(cameras.rig_state(0).time, 0.1f, 1e-6f);
  // 0.01 s is less than one step, so the rig does not move and its time stands still; the next
  // 0.01 s completes a step and brings it to 0.12.
  cameras.frame(at(0, 0), events, 0.01f);
  EXPECT_NEAR(cameras.rig_state(0).time, 0.1f, 1e-6f);
  cameras.frame(at(0, 0), events, 0.01f);
  EXPECT_NEAR(cameras.rig_state(0).time, 0.12f, 1e-6f);
}

TEST(Cameras, ASampleBetweenTwoTicks) {
  Sample a = at(0.0f, 0.0f);
  Sample b = at(2.0f, 4.0f);
  // b turned a quarter about up: its x axis is the old -z.
  b.pose[0] = {0, 0, -1, 0};
  b.pose[2] = {1, 0, 0, 0};
  b.gear = 3;
  const Sample half = Sample::from(a, b, 0.5f);
  EXPECT_FLOAT_EQ(half.pose[3].z, 1.0f);
  EXPECT_FLOAT_EQ(half.speed, 2.0f);
  // `a` has no gear, so the 3 can only come from the later tick.
  EXPECT_EQ(half.gear, 3);
  // Halfway through a quarter turn is 45 degrees, giving 0.7071 on both axes. Blending the rows
  // linearly would give 0.5 and a shortened axis.
  EXPECT_NEAR(half.pose[0].x, std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(half.pose[0].z, -std::sqrt(0.5f), 1e-5f);
  EXPECT_NEAR(half.pose[1].y, 1.0f, 1e-5f);
  // Equal poses are the edge case of a slerp, whose usual formula divides by the sine of an angle
  // that is zero here; the axis must come out unchanged.
  const Sample same = Sample::from(a, a, 0.3f);
  EXPECT_NEAR(same.pose[0].x, 1.0f, 1e-6f);
}

}  // namespace
}  // namespace quor_app::camera
