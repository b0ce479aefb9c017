// Capture, diagnostic and audit options: their values, their checks and where the checks stand
// in the resolution order.
#include <gtest/gtest.h>

#include "quor_app/trials/motion_capture.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_app/trials/window_phase/window_phase_audit.hpp"
#include "quor_app/trials/window_phase/window_transitions.hpp"

namespace quor_app::options {
namespace {

using test::outcome;
using test::read_only;
using test::render_path;
using Args = std::vector<std::string>;

// Reduces a reading of the options to one string, so that a table row can expect either "ok" or an
// exact message. Only the values are judged at this stage: --temporal-audit 1000000 reads as "ok"
// although the later checks would refuse it without a drive.
std::string read_error(Args args) {
  auto options = read_only(std::move(args));
  return options ? "ok" : options.error();
}

// The option stands alone in the argument list, so there is no next argument to take as its value.
// The expected text is the second field of the option's row in the table; a new row there needs a
// line here.
TEST(CaptureOptions, EachOptionAtTheEndOfTheListNamesItsMissingValue) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"--graphics-audit", "--graphics-audit needs local/DIR"},
      {"--graphics-audit-points", "--graphics-audit-points needs N"},
      {"--float-audit", "--float-audit needs local/OUT.tsv"},
      {"--geometry-ray", "--geometry-ray needs X,Y"},
      {"--temporal-audit", "--temporal-audit needs a positive tick"},
      {"--temporal-colour-audit", "--temporal-colour-audit needs a positive tick"},
      {"--temporal-centre", "--temporal-centre needs X,Y"},
      {"--motion-capture", "missing motion capture window"},
      {"--motion-orbit-rate", "missing motion orbit rate"},
      {"--window-transitions", "--window-transitions needs FRAME:C,FRAME:R,..."},
      {"--window-phase-audit", "--window-phase-audit needs tick:N or frame:N"},
      {"--oit-capacity-audit", "--oit-capacity-audit needs tick:N or frame:N"},
  };
  for (const auto& [name, message] : cases) {
    EXPECT_EQ(read_error({std::string(name)}), message) << name;
  }
}

TEST(CaptureOptions, ValuesAtTheirEdges) {
  // The rows sit on both sides of each limit, such as 200 and 201 points. Texts like "invalid
  // digit found in string" come from the shared number parsers and name no option. "step:0" breaks
  // two rules and shows that the index is judged before the word in front of it.
  const std::pair<Args, std::string_view> cases[] = {
      {{"--graphics-audit-points", "200"}, "ok"},
      {{"--graphics-audit-points", "0"}, "ok"},
      {{"--graphics-audit-points", "201"}, "--graphics-audit-points must be 0..200 (0: materials only)"},
      {{"--graphics-audit-points", "many"}, "invalid digit found in string"},
      {{"--geometry-ray", "12"}, "--geometry-ray needs X,Y"},
      {{"--geometry-ray", "x,1"}, "invalid float literal"},
      {{"--geometry-ray", "1,"}, "cannot parse float from empty string"},
      {{"--geometry-ray", "-1,2"}, "invalid geometry pixel"},
      {{"--geometry-ray", "inf,2"}, "invalid geometry pixel"},
      {{"--geometry-ray", "0,0"}, "ok"},
      {{"--temporal-audit", "0"}, "temporal audit tick must be 1..1000000"},
      {{"--temporal-audit", "1000001"}, "temporal audit tick must be 1..1000000"},
      {{"--temporal-audit", "soon"}, "temporal audit tick must be 1..1000000"},
      {{"--temporal-audit", "1000000"}, "ok"},
      {{"--temporal-colour-audit", "0"}, "temporal colour tick must be 1..1000000"},
      {{"--temporal-centre", "4;5"}, "--temporal-centre needs X,Y"},
      {{"--temporal-centre", "4,-5"}, "invalid temporal centre"},
      {{"--motion-orbit-rate", "-3"}, "ok"},
      {{"--motion-orbit-rate", "3.01"}, "motion orbit rate must be finite, -3..3 rad/s"},
      {{"--motion-orbit-rate", "nan"}, "motion orbit rate must be finite, -3..3 rad/s"},
      {{"--motion-orbit-rate", "fast"}, "motion orbit rate must be finite, -3..3 rad/s"},
      {{"--oit-capacity-audit", "step:3"}, "--oit-capacity-audit needs tick:N or frame:N"},
      {{"--oit-capacity-audit", "tick:0"}, "phase audit index must be1..1000000"},
      {{"--oit-capacity-audit", "step:0"}, "phase audit index must be1..1000000"},
      // A value is the next argument whatever it looks like.
      {{"--float-audit", "--drive"}, "ok"},
      {{"--window-phase-audit", "--drive"}, "--window-phase-audit needs tick:N or frame:N"},
  };
  for (const auto& [args, message] : cases) {
    // The failure text reads the first two arguments, so each row must hold at least an option and
    // a value.
    EXPECT_EQ(read_error(args), message) << args[0] << " " << args[1];
  }
}

TEST(CaptureOptions, ValuesLandInTheRunOptions) {
  // One list sets several options, to show that the handlers do not disturb each other. The plus
  // sign in "+350" is accepted and dropped.
  auto o = read_only({"--motion-capture", "+350,120", "--window-transitions", "10:C,12:R", "--window-phase-audit",
                      "frame:7", "--oit-capacity-audit", "tick:9", "--temporal-centre", "3.5,4"});
  ASSERT_TRUE(o) << o.error();
  // Not given in the list above, so the default must remain.
  EXPECT_EQ(o->graphics_audit_points, 24u);
  EXPECT_EQ(o->motion_capture, (MotionCapture{350, 120}));
  EXPECT_EQ(o->window_transitions, (std::vector<WindowTransition>{{10, 'C'}, {12, 'R'}}));
  // The first member is true for a tick target and false for a frame target; the two audits here
  // take one of each.
  EXPECT_EQ(o->window_phase_audit, (AuditTarget{false, 7}));
  EXPECT_EQ(o->oit_capacity_audit, (AuditTarget{true, 9}));
  EXPECT_EQ(o->temporal_centre, (Pixel{3.5f, 4.0f}));
  // The last occurrence wins.
  auto twice = read_only({"--graphics-audit-points", "5", "--graphics-audit-points", "6"});
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->graphics_audit_points, 6u);
}

TEST(CaptureParsers, MotionCapture) {
  using motion_capture::Config;
  // The shortest window, 2 frames, at the lowest start tick, 1. The next line takes the longest
  // window, 300.
  EXPECT_EQ(Config::parse("1,2"), (Config{1, 2}));
  EXPECT_EQ(Config::parse("7,300"), (Config{7, 300}));
  // The text is split at the first comma, so "5,6,7" leaves "6,7" as the frame count and fails as
  // a number. The last three rows are well-formed numbers outside the range and share one message.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"350", "--motion-capture needs START_TICK,FRAMES"},
      {"", "--motion-capture needs START_TICK,FRAMES"},
      {"x,5", "invalid motion start tick"},
      {",5", "invalid motion start tick"},
      {"5,x", "invalid motion frame count"},
      {"5,6,7", "invalid motion frame count"},
      {"0,5", "motion capture requires start>0 and2..300frames"},
      {"5,1", "motion capture requires start>0 and2..300frames"},
      {"5,301", "motion capture requires start>0 and2..300frames"},
  };
  // The rows hold only failing text, because error() is read without testing for success first.
  for (const auto& [text, message] : bad) EXPECT_EQ(Config::parse(text).error(), message) << text;
}

TEST(CaptureParsers, WindowTransitionScripts) {
  using window_transitions::Script;
  // Frames 2 and 5000 are the ends of the range and both are allowed. Frames 2 and 4 are as close
  // as two events may be, since frame 3 between them is the release frame.
  const auto ok = Script::parse("2:C,4:R,5000:C");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->events, (std::vector<window_transitions::Event>{{2, 'C'}, {4, 'R'}, {5000, 'C'}}));
  // Eight events, the largest number allowed, each at the smallest gap. The table below adds a
  // ninth and expects a refusal.
  EXPECT_TRUE(Script::parse("2:C,4:C,6:C,8:C,10:C,12:C,14:C,16:C"));
  // 4294967296 is one more than a 32-bit unsigned number can hold, so it fails as a number and not
  // as a frame out of range. A trailing comma leaves an empty last event, which is reported as one
  // without its colon. Equal and falling frames get the same message as frames that are too close.
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"", "empty window transition script"},
      {"10", "window transitions need FRAME:C or FRAME:R"},
      {"10:C,", "window transitions need FRAME:C or FRAME:R"},
      {"10:c", "window transitions accept only C or R"},
      {"10:CR", "window transitions accept only C or R"},
      {"1:C", "transition frame must be2..5000"},
      {"5001:C", "transition frame must be2..5000"},
      {"x:C", "invalid transition frame"},
      {":C", "invalid transition frame"},
      {"-3:C", "invalid transition frame"},
      {"+:C", "invalid transition frame"},
      {"4294967296:C", "invalid transition frame"},
      // The frame is judged before the key, the gap before the key, the count before all.
      {"1:X", "transition frame must be2..5000"},
      {"10:C,11:X", "transition frames must increase with at least one release frame"},
      {"2:C,4:C,6:C,8:C,10:C,12:C,14:C,16:C,x", "window transitions allow at most8events"},
      {"10:R,20:X", "window transitions accept only C or R"},
      {"2:C,4:C,6:C,8:C,10:C,12:C,14:C,16:C,18:C", "window transitions allow at most8events"},
      {"10:R,20:R", "window transitions allow at most one reset"},
      {"10:C,11:C", "transition frames must increase with at least one release frame"},
      {"10:C,10:R", "transition frames must increase with at least one release frame"},
      {"20:C,10:C", "transition frames must increase with at least one release frame"},
  };
  for (const auto& [text, message] : bad) EXPECT_EQ(Script::parse(text).error(), message) << text;

  // Frame 60 at 60 frames a second is one second in: 62.5 ticks, rounded up to 63, and eight more
  // must still lie inside the run.
  const Script one_second = *Script::parse("60:C");
  // 63 and eight make 71, and the run must be longer than that: 71 ticks are refused, 72 are
  // enough.
  EXPECT_FALSE(one_second.fits(71, 60));
  EXPECT_TRUE(one_second.fits(72, 60));
  // Only the last event counts; 48 frames at 30 a second are exactly 100 ticks.
  const Script two = *Script::parse("10:C,48:R");
  EXPECT_FALSE(two.fits(108, 30));
  EXPECT_TRUE(two.fits(109, 30));
  // Render rates outside 30 to 300 are refused however long the run is. Zero is among them,
  // although a frame's time cannot be worked out from it. The run at 30 above and the one at 300
  // below show that both ends are accepted.
  for (const std::uint32_t rate : {0u, 29u, 301u}) EXPECT_FALSE(one_second.fits(100000, rate)) << rate;
  EXPECT_TRUE(one_second.fits(100000, 300));
}

TEST(CaptureParsers, PhaseAuditTargets) {
  using window_phase_audit::Target;
  // The ends of the index range, one for each kind of target; a leading plus is accepted.
  EXPECT_EQ(Target::parse("tick:1"), (Target{Target::Kind::tick, 1}));
  EXPECT_EQ(Target::parse("frame:+1000000"), (Target{Target::Kind::frame, 1000000}));
  // Text without a colon is refused first, as "tick5" shows. The word before the colon must match
  // in case, so "Tick" is unknown. The split is at the first colon, which leaves "3:4" as the
  // index of "tick:3:4".
  const std::pair<std::string_view, std::string_view> bad[] = {
      {"step:3", "--window-phase-audit needs tick:N or frame:N"},
      {"Tick:3", "--window-phase-audit needs tick:N or frame:N"},
      {"3", "--window-phase-audit needs tick:N or frame:N"},
      {"tick:", "invalid phase audit index"},
      {"tick:-3", "invalid phase audit index"},
      {"frame:0", "phase audit index must be1..1000000"},
      {"frame:1000001", "phase audit index must be1..1000000"},
      {"tick:0", "phase audit index must be1..1000000"},
      {"tick5", "--window-phase-audit needs tick:N or frame:N"},
      // The number is judged first: an unknown word is reported only for a number in range.
      {"x:0", "phase audit index must be1..1000000"},
      {"step:x", "invalid phase audit index"},
      {"tick:3:4", "invalid phase audit index"},
  };
  for (const auto& [text, message] : bad) EXPECT_EQ(Target::parse(text).error(), message) << text;
}

// A bounded rendered drive on the default route, which the capture checks start from.
Args bounded(std::uint64_t ticks, Args more = {}) {
  // The extra arguments go last, so where a later occurrence of an option wins, a test can
  // override one given here. The list has neither a render rate nor an input device, so a test
  // that needs them must add them.
  Args args = {"--drive", "--drive-ticks", std::to_string(ticks), "--render", render_path()};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(CaptureChecks, GeometryRayPixelMustLieInsideTheImage) {
  // No resolution is given, so the default image of 1280 by 800 applies. Its last whole pixel is
  // 1279,799, and each of these two lines steps over one edge.
  EXPECT_EQ(outcome({"--geometry-ray", "1280,10"}), "geometry pixel exceeds resolution");
  EXPECT_EQ(outcome({"--geometry-ray", "10,800"}), "geometry pixel exceeds resolution");
  // The second ray replaces the first and is compared with 640x360. Fractions count: 359.5 is
  // still below 360.
  EXPECT_EQ(outcome({"--geometry-ray", "10,10", "--resolution", "640x360", "--geometry-ray", "639,359.5"}), "ok");
  // 640 would lie inside the default width. The refusal shows that the check uses the final
  // resolution, even when that option follows the ray.
  EXPECT_EQ(outcome({"--geometry-ray", "640,10", "--resolution", "640x360"}), "geometry pixel exceeds resolution");
  // 1279 is inside: the run goes on to the assembly, which runs the audit on the loaded scene.
  EXPECT_EQ(outcome({"--geometry-ray", "1279,799"}), "ok");
}

TEST(CaptureChecks, CaptureClock) {
  // Each clock is accepted alone on a rendered drive; only the pair is refused.
  EXPECT_EQ(outcome(bounded(100, {"--render-fps", "60"})), "ok");
  EXPECT_EQ(outcome(bounded(100, {"--render-fixed-step"})), "ok");
  EXPECT_EQ(outcome(bounded(100, {"--render-fps", "60", "--render-fixed-step"})),
            "choose --render-fixed-step or --render-fps, not both");
  // Each list leaves out either the drive or the render, and covers one of the four options that
  // need both.
  for (Args args : {Args{"--render-fps", "60", "--drive"}, Args{"--render-fixed-step", "--render", render_path()},
                    Args{"--motion-orbit-rate", "1", "--drive"}, Args{"--motion-capture", "5,10", "--drive"}}) {
    EXPECT_EQ(outcome(args), "fixed-step/motion-orbit diagnostics require --drive and --render") << args[0];
  }
  EXPECT_EQ(outcome({"--capture-timeout", "60"}), "--capture-timeout requires --render");
  // The timeout needs only a render: a still scene without a drive will do.
  EXPECT_EQ(outcome({"--capture-timeout", "60", "--scene", "reference", "--render", render_path()}), "ok");
}

TEST(CaptureChecks, TemporalAudits) {
  // Everything the audit needs except the drive and its tick limit, which bounded adds, so that
  // the limit can vary around the edge. An audit at tick 100 with eight ticks of headroom needs
  // 108; 107 is one short.
  const Args enhanced = {"--graphics", "enhanced", "--render-fps", "60", "--temporal-audit", "100"};
  EXPECT_EQ(outcome(bounded(107, enhanced)),
            "temporal audit needs enhanced live --drive, --render-fps, --render and eight ticks of headroom");
  EXPECT_EQ(outcome(bounded(108, enhanced)), "ok");
  // Long enough, but without the enhanced preset.
  EXPECT_EQ(outcome(bounded(108, {"--render-fps", "60", "--temporal-audit", "100"})),
            "temporal audit needs enhanced live --drive, --render-fps, --render and eight ticks of headroom");

  Args centred = enhanced;
  // The coordinate must stay the last argument, because the next case replaces it through back().
  centred.insert(centred.end(), {"--temporal-centre", "1279,799"});
  EXPECT_EQ(outcome(bounded(108, centred)), "ok");
  centred.back() = "1280,799";
  EXPECT_EQ(outcome(bounded(108, centred)),
            "--temporal-centre requires an audit and a pixel inside the render resolution");
  // The pixel is inside the image, so it is the missing audit that is refused here, under the same
  // message.
  EXPECT_EQ(outcome({"--temporal-centre", "1,1"}),
            "--temporal-centre requires an audit and a pixel inside the render resolution");

  // Colour audits are refused whatever else is given. The tick itself is valid, so the refusal
  // comes from the checks and not from reading the value.
  EXPECT_EQ(outcome(bounded(108, {"--temporal-colour-audit", "100"})),
            "temporal colour audit needs enhanced native DLAA live --drive, --render-fps, --render and eight ticks of "
            "headroom");
}

TEST(CaptureChecks, ThePairedTemporalAuditIsRefused) {
  // The variable stays set until the end of the scope, so it also holds while the second value is
  // tried.
  const test::ScopedEnv paired("QUOR_TEMPORAL_CONSECUTIVE", "1");
  // The setting alone is enough for a refusal; no audit option has to be given.
  EXPECT_EQ(outcome({}),
            "consecutive audit needs same raw/HDR tick, explicit ROI centre, normal-history native DLAA and no "
            "conservative replay");
  // Sets the same variable again, over the first value. Destructors run in reverse order, so this
  // guard is undone before the one above it.
  const test::ScopedEnv bad("QUOR_TEMPORAL_CONSECUTIVE", "yes");
  // A value other than 0 or 1 is reported even when the run only asks for help.
  EXPECT_EQ(outcome({"--help"}), "QUOR_TEMPORAL_CONSECUTIVE requires 0 or 1");
}

TEST(CaptureChecks, SceneAuditsNeedATrackScene) {
  // Neither a render nor a track scene is given. The next two cases add a render but fail on the
  // drive and on the collision scene.
  EXPECT_EQ(outcome({"--graphics-audit", "local/audit"}),
            "--graphics-audit requires an offscreen --render of a track scene without driving");
  EXPECT_EQ(outcome({"--graphics-audit", "local/audit", "--scene", "donington", "--render", render_path(), "--drive"}),
            "--graphics-audit requires an offscreen --render of a track scene without driving");
  EXPECT_EQ(outcome({"--graphics-audit", "local/audit", "--scene", "collision", "--render", render_path()}),
            "--graphics-audit requires an offscreen --render of a track scene without driving");
  // The report folder is new and inside the data folder; the reports are written in the assembly.
  const std::string fresh = (test::data_folder() / ("audit-" + std::to_string(::getpid())) / "sweep").string();
  EXPECT_EQ(outcome({"--graphics-audit", fresh, "--scene", "donington", "--render", render_path()}), "ok");
  EXPECT_EQ(outcome({"--graphics-audit", "local/audit", "--scene", "donington", "--render", render_path()}),
            "--graphics-audit needs local/DIR");
  // The data folder lies inside itself but already exists, and an existing folder is refused so
  // that nothing in it is overwritten.
  EXPECT_EQ(outcome({"--graphics-audit", test::data_folder().string(), "--scene", "donington", "--render", render_path()}),
            "--graphics-audit needs local/DIR");
  // As text, the path begins with the data folder. Once ".." is resolved, the nearest existing
  // ancestor is the folder above it, so the path counts as outside.
  EXPECT_EQ(outcome({"--graphics-audit", (test::data_folder() / ".." / "outside").string(), "--scene", "donington",
                     "--render", render_path()}),
            "--graphics-audit needs local/DIR");

  // Unlike the graphics audit, this one needs no render, so the scene is the only reason for the
  // refusal.
  EXPECT_EQ(outcome({"--float-audit", "local/out.tsv"}), "--float-audit requires a track scene");
  EXPECT_EQ(outcome({"--float-audit", "local/out.tsv", "--scene", "collision"}), "--float-audit requires a track scene");
  // Driving forces the track scene before the audits are checked; the audit itself runs in the
  // assembly.
  EXPECT_EQ(outcome({"--float-audit", "local/out.tsv", "--drive", "--scene", "collision"}), "ok");
}

TEST(CaptureChecks, SceneAuditsComeBeforeTheCameraDistanceAndTheGeometryRay) {
  // The camera stands 0.05 from its target, which is too close as the case below shows. The
  // audit's message comes out instead, so the scene audits are judged first.
  EXPECT_EQ(outcome({"--float-audit", "o.tsv", "--camera", "0,0,0", "--look-at", "0,0,0.05"}),
            "--float-audit requires a track scene");
  // Pixel 5000 lies outside the default image, yet the camera distance is what gets reported, so
  // the ray is checked after it.
  EXPECT_EQ(outcome({"--geometry-ray", "5000,1", "--camera", "0,0,0", "--look-at", "0,0,0.05"}),
            "camera and target too close");
  // The capture clock is checked after the geometry ray, which ends the run in the assembly.
  EXPECT_EQ(outcome({"--geometry-ray", "1,1", "--render-fps", "60"}), "ok");
}

TEST(CaptureChecks, WindowTransitions) {
  // A script with what the rule asks beyond a bounded drive: a render rate and the keyboard named
  // outright. The cases below spoil one condition at a time.
  const Args script = {"--render-fps", "60", "--input", "device=keyboard", "--window-transitions", "10:C,20:R"};
  EXPECT_EQ(outcome(bounded(600, script)), "ok");
  constexpr std::string_view refused =
      "--window-transitions requires bounded rendered Donington Lacetti drive, explicit keyboard/render FPS and "
      "events before the first tick limit";
  // Frame 20 at 60 frames a second is 1/3 s in, tick 21 rounded up; eight ticks more must lie
  // inside the run.
  EXPECT_EQ(outcome(bounded(29, script)), refused);
  EXPECT_EQ(outcome(bounded(30, script)), "ok");
  // The keyboard is not named, and the default input does not count as a choice of it.
  EXPECT_EQ(outcome(bounded(600, {"--render-fps", "60", "--window-transitions", "10:C"})), refused);
  // The rule admits only the default car, lac.
  Args other_car = script;
  other_car.insert(other_car.end(), {"--car", "bmw"});
  EXPECT_EQ(outcome(bounded(600, other_car)), refused);
  // The rule also holds the drive to the default route, which means subroute 0.
  Args subroute = script;
  subroute.insert(subroute.end(), {"--subroute", "1"});
  EXPECT_EQ(outcome(bounded(600, subroute)), refused);
  // Has neither a tick limit nor a render.
  EXPECT_EQ(outcome({"--drive", "--render-fps", "60", "--input", "device=keyboard", "--window-transitions", "10:C"}),
            refused);
}

TEST(CaptureChecks, WindowPhaseAudit) {
  constexpr std::string_view refused =
      "--window-phase-audit requires rendered LOD0 reference with --benchmark-frames or bounded --drive-ticks; tick "
      "targets require a drive and must not exceed its limit";
  // The last tick of the drive may be audited; one tick past it may not.
  EXPECT_EQ(outcome(bounded(100, {"--window-phase-audit", "tick:100"})), "ok");
  EXPECT_EQ(outcome(bounded(100, {"--window-phase-audit", "tick:101"})), refused);
  // A frame index is not compared with the tick limit, so 5000 passes on a drive of 100 ticks.
  EXPECT_EQ(outcome(bounded(100, {"--window-phase-audit", "frame:5000"})), "ok");
  EXPECT_EQ(outcome(bounded(100, {"--window-phase-audit", "frame:5", "--lod", "LOD1_"})), refused);
  // Without a drive, the reference scene is admitted as long as --benchmark-frames bounds it. The
  // next case drops that bound and is refused.
  EXPECT_EQ(outcome({"--scene", "reference", "--render", render_path(), "--benchmark-frames", "10",
                     "--window-phase-audit", "frame:5"}),
            "ok");
  EXPECT_EQ(outcome({"--scene", "reference", "--render", render_path(), "--window-phase-audit", "frame:5"}), refused);
  // Tick 5 is less than the 10 frames, but a tick target needs a drive, and benchmark frames do
  // not replace one.
  EXPECT_EQ(outcome({"--scene", "reference", "--render", render_path(), "--benchmark-frames", "10",
                     "--window-phase-audit", "tick:5"}),
            refused);
  // Rendered and bounded like the accepted case, but the scene is not the reference one and there
  // is no drive.
  EXPECT_EQ(outcome({"--scene", "donington", "--render", render_path(), "--benchmark-frames", "10",
                     "--window-phase-audit", "frame:5"}),
            refused);
  // The audit is checked before the level of detail of the resolution's own checks.
  EXPECT_EQ(outcome({"--lod", "LOD2_", "--window-phase-audit", "frame:5"}), refused);
}

}  // namespace
}  // namespace quor_app::options
