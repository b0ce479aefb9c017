#include "quor_app/effects/smoke_boundary.hpp"

#include <gtest/gtest.h>

#include "quor_app/effects/smoke_boundary/native_diagnostic.hpp"
#include "quor_app/effects/smoke_pilot.hpp"

namespace quor_app::smoke_boundary {
namespace {

namespace nd = native_diagnostic;

constexpr std::string_view istanbul = "tracks/europe/istanbul_park/route_0";
constexpr std::string_view donington = "tracks/europe/donington/route_0";

TEST(NativeSmokeRoute, OnlyRouteZeroOfTheTwoRoutesWithSubrouteZeroIsAdmitted) {
  using K = nd::DiagnosticRoute::Kind;
  EXPECT_EQ(nd::DiagnosticRoute::from_selected(istanbul, 0).kind, K::istanbul0);
  EXPECT_EQ(nd::DiagnosticRoute::from_selected(donington, 0).kind, K::donington0);
  EXPECT_EQ(static_cast<int>(nd::DiagnosticRoute::from_selected(istanbul, 1).kind), 2);
  EXPECT_EQ(nd::DiagnosticRoute::from_selected("tracks/europe/istanbul_park/route_1", 0).kind, K::none);
  EXPECT_EQ(nd::DiagnosticRoute::from_selected("TRACKS/europe/istanbul_park/route_0", 0).kind, K::none);

  const nd::Validated validated{nd::DiagnosticRoute{K::istanbul0}, {}, {}};
  EXPECT_TRUE(validated.matches_route(istanbul, 0));
  EXPECT_FALSE(validated.matches_route(istanbul, 1));
  EXPECT_FALSE(validated.matches_route(donington, 0));
  EXPECT_FALSE(nd::Validated{}.matches_route("", 0)) << "no admitted route matches nothing";
}

// Facts that pass every check once the capability is there: the Image450 capture of the BMW on
// Istanbul Park.
nd::Admission admitted() {
  nd::Admission f;
  f.dlaa = true;
  f.native_graphics = true;
  f.route = std::string(istanbul);
  f.car_explicit = true;
  f.car = "bmw";
  f.solo_practice = f.undamaged = f.keyboard = f.track_scene = true;
  f.lod = "LOD0_";
  f.clean_data_dir = f.default_diagnostics = true;
  f.render_png = f.motion_capture = f.motion_190_90 = true;
  f.drive_ticks = 450;
  f.render_fps = 30;
  f.handbrake_tick = 190;
  f.throttle = f.steering = 1.0f;
  f.legacy_car = f.source_wheel_motion = f.surface_specular_off_explicit = f.surface_neutral = true;
  f.groups_ready = f.effect_pilots_off = true;
  return f;
}

TEST(NativeSmokeAdmission, EachCheckRefusesWithItsOwnMessage) {
  const nd::Arm late{nd::Arm::Kind::late};
  const auto validated = late.validate(admitted());
  ASSERT_TRUE(validated.has_value()) << validated.error();
  EXPECT_EQ(validated->route.kind, nd::DiagnosticRoute::Kind::istanbul0);
  EXPECT_EQ(validated->profile.kind, nd::CaptureProfile::Kind::image450);
  EXPECT_EQ(validated->arm, late);

  struct Case {
    const char* change;
    void (*apply)(nd::Admission&);
    std::string_view message;
  };
  constexpr std::string_view manual =
      "native smoke Manual rejects all explicit scripted/capture/clock flags, even neutral values";
  const Case cases[] = {
      {"no capability", [](nd::Admission& f) { f.dlaa = false; },
       "native smoke requires feature=dlaa/enhanced forward AA3/probe3/source IBL+sky+track/native1080"},
      {"graphics not native", [](nd::Admission& f) { f.native_graphics = false; },
       "native smoke requires feature=dlaa/enhanced forward AA3/probe3/source IBL+sky+track/native1080"},
      {"subroute 1", [](nd::Admission& f) { f.subroute = 1; }, "native smoke admits only BMW Donington0 or Istanbul0/sub0"},
      {"car by default", [](nd::Admission& f) { f.car_explicit = false; },
       "native smoke admits only explicitly selected BMW on the validated route"},
      {"another car", [](nd::Admission& f) { f.car = "BMW"; },
       "native smoke admits only explicitly selected BMW on the validated route"},
      {"level 1", [](nd::Admission& f) { f.lod = "LOD1_"; },
       "native smoke requires solo undamaged LOD0 keyboard track driving, no menu/headless/collision/event"},
      {"headless", [](nd::Admission& f) { f.headless = true; },
       "native smoke requires solo undamaged LOD0 keyboard track driving, no menu/headless/collision/event"},
      {"a file loaded", [](nd::Admission& f) { f.loaded_files = 1; },
       "native smoke needs explicit clean --data-dir/loaded_file_count0, no diagnostics except ground trace and no "
       "PERF/TIMING"},
      {"perf environment", [](nd::Admission& f) { f.perf_environment = true; },
       "native smoke needs explicit clean --data-dir/loaded_file_count0, no diagnostics except ground trace and no "
       "PERF/TIMING"},
      {"Image450 at 449 ticks", [](nd::Admission& f) { f.drive_ticks = 449; },
       "native smoke Image450 requires Image450/fps30/motion190,90/HB190/throttle1/steering1"},
      {"manual with a neutral flag",
       [](nd::Admission& f) {
         f.profile.kind = nd::CaptureProfile::Kind::manual;
         f.render_png = f.motion_capture = f.motion_190_90 = false;
         f.drive_ticks.reset();
         f.render_fps.reset();
         f.handbrake_tick.reset();
         f.throttle = f.steering = 0.0f;
         f.script.note_arg("--throttle");
       },
       manual},
      {"a body pilot", [](nd::Admission& f) { f.legacy_car = false; },
       "native smoke requires legacy car/off normals/source tyres/stock prepass and no body "
       "masks/numbers/paint/lamps/windows pilots"},
      {"a wheel pilot", [](nd::Admission& f) { f.source_wheel_motion = false; },
       "native smoke requires source wheel motion and all wheel/temporal/shutter pilots off"},
      {"surface specular by default", [](nd::Admission& f) { f.surface_specular_off_explicit = false; },
       "native smoke requires explicit surface-specular off/land off/trees off and no surface/grade/probe-update/"
       "benchmark pilots"},
      {"groups not ready", [](nd::Admission& f) { f.groups_ready = false; },
       "native smoke requires Groups/ground, early ground/skid/compositor/mapped/audit/scene/camera/override pilots off"},
  };
  for (const Case& c : cases) {
    nd::Admission f = admitted();
    c.apply(f);
    const auto refused = late.validate(f);
    ASSERT_FALSE(refused.has_value()) << c.change;
    EXPECT_EQ(refused.error(), c.message) << c.change;
  }
  // A manual run with nothing scripted passes.
  nd::Admission plain = admitted();
  plain.profile.kind = nd::CaptureProfile::Kind::manual;
  plain.render_png = plain.motion_capture = plain.motion_190_90 = false;
  plain.drive_ticks.reset();
  plain.render_fps.reset();
  plain.handbrake_tick.reset();
  plain.throttle = plain.steering = 0.0f;
  EXPECT_TRUE(nd::Arm{nd::Arm::Kind::control}.validate(plain).has_value());
}

TEST(NativeSmokeAdmission, ScriptFlagsTakeOneBitPerOption) {
  nd::ScriptFlags flags;
  for (const char* arg : {"--drive-ticks", "--render-fps", "--motion-capture", "--render", "--throttle", "--steering",
                          "--handbrake", "--capture-timeout", "--render-fixed-step", "--motion-orbit-rate",
                          "--benchmark-frames", "--view", "--camera", "--look-at", "--drive", "--RENDER", "--render=x"}) {
    flags.note_arg(arg);
  }
  EXPECT_EQ(flags.bits, 0x3FFF);
}

TEST(SmokePilotFixture, TheBmwFixtureNeedsEveryFact) {
  using smoke_pilot::Profile;
  Profile::BmwFacts f;
  f.handbrake_tick = 190;
  f.route = std::string(istanbul);
  f.car = "bmw";
  f.solo = f.practice = true;
  f.throttle = f.steering = 1.0f;
  EXPECT_TRUE(Profile::bmw_fixture(true, f));
  EXPECT_FALSE(Profile::bmw_fixture(false, f)) << "the Derby profile";
  struct Case {
    const char* change;
    void (*apply)(Profile::BmwFacts&);
  };
  const Case cases[] = {
      {"handbrake 191", [](Profile::BmwFacts& c) { c.handbrake_tick = 191; }},
      {"no handbrake", [](Profile::BmwFacts& c) { c.handbrake_tick.reset(); }},
      {"Donington", [](Profile::BmwFacts& c) { c.route = std::string(donington); }},
      {"subroute 1", [](Profile::BmwFacts& c) { c.subroute = 1; }},
      {"car stk", [](Profile::BmwFacts& c) { c.car = "stk"; }},
      {"not solo", [](Profile::BmwFacts& c) { c.solo = false; }},
      {"not practice", [](Profile::BmwFacts& c) { c.practice = false; }},
      {"half throttle", [](Profile::BmwFacts& c) { c.throttle = 0.5f; }},
      {"no steering", [](Profile::BmwFacts& c) { c.steering = 0.0f; }},
  };
  for (const Case& c : cases) {
    Profile::BmwFacts changed = f;
    c.apply(changed);
    EXPECT_FALSE(Profile::bmw_fixture(true, changed)) << c.change;
  }
}

DerbyFixture derby_window() {
  DerbyFixture f;
  f.route = "tracks/usa/detroit/route_8";
  f.car = "stk";
  f.ai = 11;
  f.damage = f.derby_event = f.keyboard = f.from_back = true;
  f.laps = 6;
  return f;
}

TEST(DerbySmokeFixture, TheBoundedImageAndTheUnforcedWindowAreAdmitted) {
  EXPECT_TRUE(derby_window().admitted());
  DerbyFixture image = derby_window();
  image.drive_ticks = 900;
  image.render_fps = 30;
  image.motion_capture = motion_capture::Config{350, 120};
  image.handbrake_tick = 500;
  image.throttle = image.steering = 1.0f;
  EXPECT_TRUE(image.admitted());

  struct Case {
    const char* change;
    DerbyFixture facts;
  };
  std::vector<Case> cases;
  const auto with = [&](const char* change, auto apply, const DerbyFixture& from) {
    DerbyFixture f = from;
    apply(f);
    cases.push_back({change, f});
  };
  with("10 AI", [](DerbyFixture& f) { f.ai = 10; }, derby_window());
  with("no AI count", [](DerbyFixture& f) { f.ai.reset(); }, derby_window());
  with("subroute 1", [](DerbyFixture& f) { f.subroute = 1; }, derby_window());
  with("car bmw", [](DerbyFixture& f) { f.car = "bmw"; }, derby_window());
  with("no damage", [](DerbyFixture& f) { f.damage = false; }, derby_window());
  with("a race", [](DerbyFixture& f) { f.derby_event = false; }, derby_window());
  with("five laps", [](DerbyFixture& f) { f.laps = 5; }, derby_window());
  with("a pad", [](DerbyFixture& f) { f.keyboard = false; }, derby_window());
  with("from the front", [](DerbyFixture& f) { f.from_back = false; }, derby_window());
  with("a window with throttle", [](DerbyFixture& f) { f.throttle = 1.0f; }, derby_window());
  with("a window with drive ticks", [](DerbyFixture& f) { f.drive_ticks = 900; }, derby_window());
  with("an image with the handbrake at 499", [](DerbyFixture& f) { f.handbrake_tick = 499; }, image);
  with("an image at 60 frames a second", [](DerbyFixture& f) { f.render_fps = 60; }, image);
  with("an image without a capture", [](DerbyFixture& f) { f.motion_capture.reset(); }, image);
  for (const Case& c : cases) EXPECT_FALSE(c.facts.admitted()) << c.change;
}

}  // namespace
}  // namespace quor_app::smoke_boundary
