/*
 * Checks the assembly's table from two sides. Plans made from options are compared with the names
 * of the steps that apply, and small or filtered tables are run to see what the steps leave in the
 * assembly, what they print and which error ends the run. A sample installation in a temporary
 * folder supplies the game's data, and two tests go on to run the assembled window-less drive for
 * three ticks. Steps are picked by name throughout, so a step renamed in the table has to be
 * renamed here too.
 */
#include "quor_app/assembly.hpp"

#include "quor_app/cars/body_occlusion.hpp"
#include "quor_app/graphics/shadow/shadow_layout.hpp"
#include "quor_app/package/car.hpp"
#include "quor_app/package/race_cars.hpp"
#include "quor_app/race/presentation/le_mans_event.hpp"
#include "quor_app/race/presentation/capture.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/settings/data_dir.hpp"
#include "quor_app/testing/test_run.hpp"
#include "quor_base/text/text.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_fixtures/container/database_writer.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"
#include "quor_fixtures/render/dds_writer.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quor_app::assembly {
namespace {

using ::testing::Contains;
using ::testing::Not;

// The base options of a window-less drive. Other tests make a windowed drive of them by clearing
// both `headless` and `drive_ticks`. The options are filled in directly and not resolved from
// arguments, so `track_scene` is set here beside `drive`.
RunOptions headless_drive() {
  RunOptions o;
  o.drive = true;
  o.headless = true;
  o.drive_ticks = 600;
  o.track_scene = true;
  return o;
}

// Makes the plan once, from the options as given, and lists the steps whose conditions hold;
// nothing is installed. This differs from `run`, which works the plan out again after each step,
// so a step that changes the options has no effect on this list.
std::vector<std::string> names(const RunOptions& o, bool hosted = false) {
  std::vector<std::string> out;
  for (auto name : applicable(steps(), Plan::from(o, hosted))) out.emplace_back(name);
  return out;
}

// The whole list is compared, order included. Adding a step that applies to a plain viewer run, or
// moving one in the table, needs the same change in the golden list.
TEST(Assembly, AViewerRunInstallsNoDrivingModule) {
  // The default run: the car alone, in a window.
  const std::vector<std::string> golden{
      "options::read",
      "options::resolve",
      "StartSequence::load",
      "scene_package",
      "night_headlights",
      "append_car",
      "initial_orbit",
      "application",
      "StartSequence",
      "texture_upload::render_creation",
      "run_configuration::windowed",
      "update_orbit",
      "render_scale",
      "frame_pacing::install_window_shots",
      "ui_font",
      "ornament_lod",
      "night_lights",
      "lamp_materials",
      "car_reflections",
      "perf_timing",
      "asset_counts",
      "pipeline_warmup",
      "gpu_passes",
      "mesh_stream",
      "shadow_cull",
      "light_clusters",
      "shadow_layout",
      "smoke_compositor",
      "ground_skid_pass::install_profile",
      "foundation_passes",
      "body_occlusion::Prepared",
      "car_reflection_overlay::Masks",
      "final_resources",
      "texture_upload::configure",
      "final_systems",
      "object_materials::update_night_emissive",
  };
  EXPECT_EQ(names(RunOptions{}), golden);
  // Guards the golden list itself: a step of the drive phase added to both the table and the list
  // would pass the comparison above but fail here.
  for (const Step& step : steps()) {
    if (step.phase == Phase::drive) {
      EXPECT_THAT(golden, Not(Contains(std::string(step.name))));
    }
  }
  // Race numbers are off by default; a run that shows them needs their step.
  RunOptions numbered;
  // Either setting is enough to bring the step in: a numbers mode here, or a race number on its
  // own below with the mode left at its default.
  numbered.graphics.numbers = graphics::Numbers::source;
  EXPECT_THAT(names(numbered), Contains(std::string("car_numbers::apply")));
  RunOptions named;
  named.graphics.race_number = "7";
  EXPECT_THAT(names(named), Contains(std::string("car_numbers::apply")));
}

// Conditions alone decide this list, so presentation steps such as race_hud are in it although the
// run has no window. Plan::from also reads the environment: with QUOR_NIGHT_LIGHTS set to "off"
// around the test, night_headlights and night_lights would drop out and the comparison would fail.
TEST(Assembly, AHeadlessDriveInstallsTheDriveWithoutWindowAudioOrPacing) {
  const std::vector<std::string> golden{
      "options::read",
      "options::resolve",
      "StartSequence::load",
      "baseline_sun",
      "input::load",
      "drive",
      "scene_package",
      "night_headlights",
      "scene_additions",
      "source_trees::append",
      "append_car",
      "suit::read",
      "cockpit::append",
      "exterior_driver::prepare",
      "car_reflection_overlay::Masks::prepare",
      "initial_orbit",
      "application",
      "StartSequence",
      "run_configuration::headless",
      "headless_exit",
      "ui_font",
      "tyre_smoke",
      "wheel_ground",
      "skid_marks",
      "wheel_debris",
      "pause_menu::initial_options",
      "input",
      "pause_menu",
      "perf_test",
      "mobile",
      "front_end",
      "osd_scene",
      "race_hud",
      "fps_counter",
      "post_race",
      "results_art",
      "time_of_day",
      "speed_advice::SpeedAdvice",
      "race_osd::MapView",
      "race_hud::WorldRecord",
      "name_tag",
      "Driving",
      "drive_tick",
      "damage_parts",
      "lean_pieces",
      "static_batch",
      "car_lod::load",
      "car_batch",
      "camera",
      "player_view_visibility",
      "cockpit",
      "exterior_driver",
      "track_environment",
      "vehicle_lights",
      "damage_hud",
      "reset_fade",
      "replay",
      "flashback",
      "replay_effects",
      "ornament_lod",
      "source_trees",
      "tree_cards",
      "ground_detail",
      "sky",
      "night_lights",
      "timeline_lighting",
      "lamp_materials",
      "car_reflections",
      "car_reflection_overlay",
      "perf_timing",
      "asset_counts",
      "pipeline_warmup",
      "gpu_passes",
      "mesh_stream",
      "shadow_cull",
      "light_clusters",
      "shadow_layout",
      "smoke_compositor",
      "ground_skid_pass::install_profile",
      "smoke_boundary_line",
      "track_surface",
      "water",
      "light_shafts",
      "foundation_passes",
      "cockpit::Cockpit",
      "exterior_driver::Pending",
      "body_occlusion::Prepared",
      "car_reflection_overlay::Masks",
      "final_resources",
      "final_systems",
      "object_materials::update_night_emissive",
  };
  EXPECT_EQ(names(headless_drive()), golden);
}

TEST(Assembly, AWindowedDriveAddsSoundTransitionPacingAndTheMenuReturn) {
  RunOptions o = headless_drive();
  o.headless = false;
  // The tick limit has to go together with `headless`: a drive with a limit counts as scripted and
  // leaves LauncherToMenu out, as the check with 100 ticks below shows.
  o.drive_ticks.reset();
  o.opponents = 3;
  const auto windowed = names(o);
  for (const char* step : {"engine_sound", "collision_sound", "speech_sound", "tyre_sound", "transition",
                           "cap_catch_up", "shown_alpha", "frame_pacing", "render_scale",
                           "smoke_boundary::live::install_kind", "event_menu::FromMenu", "transition::SelfHandoff",
                           "LauncherToMenu", "load_livery"}) {
    EXPECT_THAT(windowed, Contains(std::string(step)));
  }
  // Steps that belong to other runs stay out: the orbit update to the viewer, the exit at the tick
  // limit to the window-less run, and the plain smoke line to runs where the automatic boundary's
  // step does not stand.
  EXPECT_THAT(windowed, Not(Contains(std::string("update_orbit"))));
  EXPECT_THAT(windowed, Not(Contains(std::string("headless_exit"))));
  EXPECT_THAT(windowed, Not(Contains(std::string("smoke_boundary_line"))));
  const auto headless = names(headless_drive());
  for (const char* step : {"engine_sound", "transition", "cap_catch_up", "frame_pacing", "LauncherToMenu"}) {
    EXPECT_THAT(headless, Not(Contains(std::string(step))));
  }

  // A scripted drive returns to the menu only when menu automation says so; a run from the menu
  // is marked but does not open it again itself.
  o.drive_ticks = 100;
  // The limit alone takes the step out. It is cleared again before `from_menu` is set, so that the
  // next check shows the effect of `from_menu` by itself.
  EXPECT_THAT(names(o), Not(Contains(std::string("LauncherToMenu"))));
  o.drive_ticks.reset();
  o.from_menu = true;
  EXPECT_THAT(names(o), Not(Contains(std::string("LauncherToMenu"))));
  EXPECT_THAT(names(o), Contains(std::string("event_menu::FromMenu")));

  // The automatic smoke boundary's step stands in every windowed or rendered drive that meets
  // its conditions (it prints the ordinary record there); an explicit smoke order leaves the
  // ordinary line's own step.
  o.from_menu = false;
  // A render path turns the same options into an offline render run, the other kind in which the
  // automatic boundary's step stands.
  o.render = "local/shot.png";
  EXPECT_THAT(names(o), Contains(std::string("smoke_boundary::live::install_kind")));
  o.smoke_order_given = true;
  EXPECT_THAT(names(o), Contains(std::string("smoke_boundary_line")));
  EXPECT_THAT(names(o), Not(Contains(std::string("smoke_boundary::live::install_kind"))));
}

// QUOR_AUDIO exactly "off" leaves every sound step out of a windowed drive, as well as the
// engine's audio output.
TEST(Assembly, AudioOffLeavesTheSoundStepsOutOfAWindowedDrive) {
  RunOptions o = headless_drive();
  o.headless = false;
  o.drive_ticks.reset();
  o.opponents = 3;
  const char* sounds[] = {"audio_mix::Table::load", "engine_sound", "collision_sound", "ambience_sound",
                          "crowd_sound", "hud_sound", "speech_sound", "tyre_sound"};
  {
    // The braces end this override before the second value is set further down.
    options::test::ScopedEnv audio("QUOR_AUDIO", "off");
    EXPECT_FALSE(Plan::from(o, false).audio_output);
    const auto steps = names(o);
    for (const char* sound : sounds) EXPECT_THAT(steps, Not(Contains(std::string(sound)))) << sound;
    // A step that has nothing to do with sound stays, which shows that the switch removed the
    // sounds and did not change the kind of run.
    EXPECT_THAT(steps, Contains(std::string("frame_pacing")));
  }
  // The value is compared whole. With a trailing space it is no longer "off", so the audio output
  // and all the sound steps stay in.
  options::test::ScopedEnv almost("QUOR_AUDIO", "off ");
  EXPECT_TRUE(Plan::from(o, false).audio_output);
  const auto steps = names(o);
  for (const char* sound : sounds) EXPECT_THAT(steps, Contains(std::string(sound))) << sound;
}

TEST(Assembly, DisciplineStepsComeWithTheirDiscipline) {
  RunOptions o = headless_drive();
  for (const std::string_view name : {"demolition_derby", "pro_touge", "drift_battle"}) {
    o.discipline = discipline::named(name);
    const auto got = names(o);
    // The count is compared with a bool, so each event step must appear exactly once under its own
    // discipline and not at all under the other two.
    EXPECT_EQ(std::ranges::count(got, std::string("demolition_event")), name == "demolition_derby");
    EXPECT_EQ(std::ranges::count(got, std::string("touge_event")), name == "pro_touge");
    EXPECT_EQ(std::ranges::count(got, std::string("drift_event")), name == "drift_battle");
  }
}

// Records the systems as they run.
std::vector<std::string>& ran() {
  // One list for all recorders, kept for the life of the process; a test has to clear it before
  // the tick it wants to look at.
  static std::vector<std::string> names;
  return names;
}
// The name is captured by value because the system is called long after this function has
// returned. Each run of the system appends its name, so ran() holds the order of execution, not
// the order of registration.
quor_engine::SystemFn recorder(std::string name) {
  return [name](quor_engine::ecs::World&) -> quor_engine::SystemResult {
    ran().push_back(name);
    return {};
  };
}

TEST(Assembly, DisciplineTicksRunAfterTheDriveTick) {
  // The discipline steps come before the drive tick's in the table; the order holds anyway.
  quor_engine::App app;
  add_discipline_tick(app, "quor_app::demolition_event::tick", recorder("demolition"));
  add_discipline_tick(app, "quor_app::le_mans_event::tick", recorder("le_mans"));
  add_drive_tick(app, recorder("drive_tick"));
  add_discipline_tick(app, "quor_app::touge_event::tick", recorder("touge"));
  // No time plug-in was added to this application, so the length of the fixed step, 0.016 s, is
  // put into the world by hand.
  app.world().insert_resource(quor_engine::time::FixedTime::from_seconds(0.016f));
  ran().clear();
  app.run_fixed_tick();
  // The label constrains each discipline tick against the drive tick only. Among themselves the
  // discipline ticks come out in the order they were added, which is why touge, added after the
  // drive tick, is last.
  EXPECT_EQ(ran(), (std::vector<std::string>{"drive_tick", "demolition", "le_mans", "touge"}));

  const auto table = steps();
  const auto at = [&](std::string_view name) {
    // The index of the named step, or the table's size when the table has no such name.
    return std::ranges::find_if(table, [&](const Step& s) { return s.name == name; }) - table.begin();
  };
  EXPECT_LT(at("demolition_event"), at("drive_tick"));
  EXPECT_LT(at("touge_event"), at("drive_tick"));
}

// A small table of doubles: what ran, and how failures are taken.
std::vector<std::string> installed;
// The doubles write to one shared list that outlives a test, so each test that reads it clears it
// first.
Result<> ok_install(Assembly&) {
  installed.emplace_back("ok");
  return {};
}
// Notes its call before it fails, so `installed` shows that the step was reached even where the
// error is taken softly. The error text is what the tests expect to find again, either as the
// result of `run` or in the place of "{}" in a soft message.
Result<> failing_install(Assembly&) {
  installed.emplace_back("failing");
  return std::unexpected(std::string("bank missing"));
}
// Marks the assembly done and still returns success, because a one-shot mode that did its work is
// not a failure.
Result<> done_install(Assembly& a) {
  a.done = true;
  return {};
}
// Fixed conditions for the doubles. They are plain functions because Step holds function pointers,
// which could not take a lambda with captures.
bool yes(const Plan&) { return true; }
bool no(const Plan&) { return false; }

// Takes one table through the ways a step can turn out: installed, failed softly, not applying,
// soft but not built, and failed for good. One more step stands behind the last failure to show
// that nothing runs after it.
TEST(Assembly, OptionalPiecesFailSoftAndRequiredOnesEndTheAssembly) {
  const std::vector<Step> table{
      Step{"first", "the first piece", Phase::prepare, yes, ok_install},
      Step{"collision_sound", "the collision sound", Phase::drive, yes, failing_install, Soft::warning,
           "Collision audio unavailable; driving continues: {}"},
      Step{"skipped_piece", "a skipped piece", Phase::drive, no, failing_install},
      Step{"suit::read", "the drivers' suits", Phase::prepare, yes, nullptr, Soft::skipped, "driver suits skipped: {}"},
      Step{"after", "a later piece", Phase::scene, yes, ok_install},
      Step{"sky", "the sky", Phase::scene, yes, failing_install},
      Step{"never", "a piece after the failure", Phase::scene, yes, ok_install},
  };
  Assembly a;
  installed.clear();
  testing::internal::CaptureStderr();
  const Result<> result = run(table, a);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "bank missing");
  // The two "failing" entries are collision_sound and sky. skipped_piece has a false condition and
  // suit::read has no install function, so neither adds an entry, and the step named never is not
  // reached.
  EXPECT_EQ(installed, (std::vector<std::string>{"ok", "failing", "ok", "failing"}));
  // Soft::warning puts "warning: " in front of the message and Soft::skipped does not. Both fill
  // "{}" with the reason: the install's own error in the first line, the not-built text in the
  // second.
  EXPECT_EQ(err,
            "warning: Collision audio unavailable; driving continues: bank missing\n"
            "driver suits skipped: the drivers' suits (suit::read) is not built yet\n");
}

TEST(Assembly, EachRetiredCoverageOptionEndsTheStartAfterTheCoverageLineAndDefaultsRegisterTheMaterial) {
  std::vector<Step> table;
  for (const Step& step : steps()) {
    // The order of the table is kept: object_coverage prints its line first, and the error then
    // comes on top of that line.
    if (step.name == "object_coverage" || step.name == "foundation_passes") table.push_back(step);
  }
  ASSERT_EQ(table.size(), 2u);
  struct Case {
    const char* what;
    void (*set)(RunOptions&);
    // Whether the object_coverage line is expected before the error. It is true just for the case
    // that changes the coverage option; the other three leave coverage at its default.
    bool coverage_line;
  };
  for (const Case& c : {
           // The parse result is dereferenced at once, so the mode names used in these cases must
           // be ones the parser knows.
           Case{"--object-coverage control",
                [](RunOptions& o) { o.object_coverage = *object_materials::CoverageMode::parse("control"); }, true},
           Case{"--fence-wire-scale 2", [](RunOptions& o) { o.fence_wire_scale = 2; }, false},
           Case{"--foundation-front control",
                [](RunOptions& o) { o.foundation_front = *foundation_front::Mode::parse("control"); }, false},
           Case{"--foundation-backing raw-a2c",
                [](RunOptions& o) { o.foundation_backing = *foundation_backing::Mode::parse("raw-a2c"); }, false},
       }) {
    Assembly a;
    // The application step is not in this table, so the object is made by hand, fresh for each
    // case.
    a.app = std::make_unique<quor_engine::App>();
    c.set(a.options);
    testing::internal::CaptureStdout();
    const auto result = run(table, a);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(result) << c.what;
    // The four options end in the same error text, so the case's name is added to tell which of
    // them failed.
    EXPECT_EQ(result.error(), "normal source-coverage trial cannot combine with legacy panel/fence diagnostics") << c.what;
    // Comparing with the flag checks both directions: the line must be there for the first case
    // and must be absent for the others.
    EXPECT_EQ(out.starts_with("object_coverage mode=Control "), c.coverage_line) << c.what << ": " << out;
  }
  Assembly a;
  a.app = std::make_unique<quor_engine::App>();
  a.options.object_coverage = *object_materials::CoverageMode::parse("mask35");
  a.options.graphics.aa = graphics::Aa::taa;
  testing::internal::CaptureStdout();
  // mask35 ends the run as well, but its line is printed in full beforehand, with `aa` taken from
  // the graphics settings chosen above.
  EXPECT_FALSE(run(table, a));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "object_coverage mode=Mask35 target=objects/concrete_fence_white_end_01 mapping=texture_alpha_to_coverage "
            "source_parity=false samples_required=4 aa=taa\n");

  // All four at their defaults: no line, and a run without a renderer has nothing to register.
  Assembly plain;
  plain.app = std::make_unique<quor_engine::App>();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(run(table, plain));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(Assembly, ANotBuiltRequiredStepEndsTheAssemblyWithItsName) {
  const std::vector<Step> table{
      Step{"first", "the first piece", Phase::prepare, yes, ok_install},
      Step{"input", "the input devices and actions", Phase::configure, yes},
      Step{"never", "a piece after it", Phase::scene, yes, ok_install},
  };
  Assembly a;
  installed.clear();
  // The step named input has no install function and keeps the defaults Soft::no and
  // Passes::never, so the run can neither log it nor pass it and ends there with the not-built
  // text.
  const Result<> result = run(table, a);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "the input devices and actions (input) is not built yet");
  EXPECT_EQ(installed, (std::vector<std::string>{"ok"}));
}

TEST(Assembly, AOneShotModeEndsTheAssemblyWithNothing) {
  const std::vector<Step> table{
      Step{"help", "the usage text", Phase::prepare, yes, done_install},
      Step{"never", "a piece after it", Phase::scene, yes, failing_install},
  };
  Assembly a;
  installed.clear();
  EXPECT_TRUE(run(table, a));
  // The result is a success both here and after a complete assembly, so a caller has to look at
  // `done` to tell the two apart before it uses the application.
  EXPECT_TRUE(a.done);
  // The step behind would have left "failing" in the list and turned the result into an error.
  EXPECT_TRUE(installed.empty());
}

TEST(Assembly, EveryStepOfTheTableIsNamedOnceWithAConditionAndItsSoftText) {
  std::vector<std::string_view> seen;
  for (const Step& step : steps()) {
    EXPECT_NE(step.applies, nullptr) << step.name;
    EXPECT_FALSE(step.what.empty()) << step.name;
    // Softness and text must come together: a soft step without a message fails here, and so does
    // a message on a step whose failure ends the run.
    EXPECT_EQ(step.soft != Soft::no, !step.message.empty()) << step.name;
    if (step.soft != Soft::no) {
      // The error is put in place of "{}"; without the placeholder the cause would be missing from
      // the output.
      EXPECT_NE(step.message.find("{}"), std::string_view::npos) << step.name;
    }
    // Names have to be unique because steps are looked up by name, and a search such as step_named
    // stops at the first match.
    EXPECT_THAT(seen, Not(Contains(step.name)));
    seen.push_back(step.name);
  }
}

// Finds a step of the real table, so that a test can install it or ask its condition alone. The
// name must be in the table: the expectation reports a miss but does not stop the function. The
// reference points into the storage behind the span, not into the local span.
const Step& step_named(std::string_view name) {
  const auto table = steps();
  const auto found = std::ranges::find_if(table, [&](const Step& s) { return s.name == name; });
  EXPECT_NE(found, table.end()) << name;
  return *found;
}

// The sample installation, its route's lighting switches set as given.
struct Sample {
  // Must stay declared before `root`, which is initialised from it; members are initialised in the
  // order of their declaration.
  quor_fixtures::TempDir dir;
  std::filesystem::path root = dir.path() / "sample";

  // Writes the complete sample installation first and then a small database of its own into it,
  // with one route, one car and one class. The two arguments go straight into the route's row, so
  // a test picks a day, night or time-of-day route by numbers alone.
  Sample(std::int32_t headlights_on, std::int32_t supports_time_of_day) {
    EXPECT_TRUE(quor_fixtures::sample_install::write(root));
    // The rows are linked by value: lac has vehicle_class_id 4, which is the id of the gt2 row,
    // and that row has 3 as its lemans_sort_order. The tests below expect both gt2 and 3 for the
    // car.
    const std::vector<quor_fixtures::database::Table> tables{
        {"track_model",
         {{"folder_string", "string", 32},
          {"file_string", "string", 32},
          {"route_string", "string", 32},
          {"headlights_on", "int", 0},
          {"supports_time_of_day", "int", 0}},
         {{std::string("europe"), std::string("donington"), std::string("route_0"), headlights_on,
           supports_time_of_day}}},
        {"vehicle", {{"file_string", "string", 32}, {"vehicle_class_id", "int", 0}}, {{std::string("lac"), 4}}},
        {"vehicle_class",
         {{"id", "int", 0}, {"file_string", "string", 32}, {"lemans_sort_order", "int", 0}},
         {{4, std::string("gt2"), 3}}}};
    // Schema and data are written from the same list of tables, so the columns and the rows cannot
    // disagree.
    const auto schema = quor_fixtures::database::write_schema(tables);
    const auto data = quor_fixtures::database::write_data(tables);
    dir.write("sample/database/schema.bin", std::string(schema.begin(), schema.end()));
    dir.write("sample/database/database.bin", std::string(data.begin(), data.end()));
  }

  // Gives a new assembly on each call, with nothing read yet. What one assembly has already read
  // does not carry over to the next, which the read-once check below depends on.
  Assembly assembly() const {
    Assembly a;
    a.game_root = root;
    a.options.track_scene = true;
    return a;
  }
};

TEST(Assembly, TheBaselineSunComesFromTheRoutesLighting) {
  const Sample sample(0, 0);
  Assembly a = sample.assembly();
  testing::internal::CaptureStdout();
  // Calling `install` directly passes over the step's condition and the rest of the table, so the
  // assembly needs just what this one step reads.
  const Result<> result = step_named("baseline_sun").install(a);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(result) << result.error();
  // The first word of the output is checked by cutting at the first space. The other lines are
  // searched for with a newline in front, so each must begin a line of its own.
  EXPECT_EQ(out.substr(0, out.find(' ')), "baseline_sun");
  for (const char* line : {"\nbaseline_fill ", "\nsurface_ao_scale ", "\nbaseline_specular ", "\nbaseline_sun_level "}) {
    EXPECT_NE(out.find(line), std::string::npos) << line;
  }
  ASSERT_TRUE(a.environment);
  EXPECT_EQ(a.environment->lighting_path, "tracks/europe/donington/route_0/lighting.xml");
  EXPECT_TRUE(a.light_unit);
  // The sun's angles go into the run's graphics settings, beside the environment kept in the
  // assembly.
  EXPECT_EQ(a.options.graphics.sun_angles, (std::array<float, 2>{35.0f, -120.0f}));

  // The haze and the grade go into the graphics settings too.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(step_named("track_lighting::read_fog").install(a));
  EXPECT_TRUE(step_named("graphics_grade::read").install(a));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(a.options.graphics.source_haze);
  EXPECT_TRUE(a.options.graphics.grade_controls);
}

TEST(Assembly, TimeOfDayStepsNeedNothingOnADayRouteAndNameTheirSubsystemOtherwise) {
  // The order matters: `errors` in each case below lists its texts in the order of these names.
  const char* const mode_steps[] = {"night_headlights", "time_of_day", "night_lights", "timeline_lighting"};
  const struct {
    std::int32_t headlights_on;
    std::int32_t supports_time_of_day;
    std::vector<std::string> errors;  // per step, "" for none
  } cases[] = {
      {0, 0, {"", "", "", ""}},
      {2, 0, {"", "", "", ""}},  // only 1 counts
      {1, 0, {"", "", "", ""}},
      {0, 1,
       {"", "",  // the 24-hour event's clock is installed
        "",
        "the time-of-day lighting of a Timeline route (timeline_lighting, subsystem 27) is not built yet"}},
  };
  for (const auto& c : cases) {
    const Sample sample(c.headlights_on, c.supports_time_of_day);
    Assembly a = sample.assembly();
    a.app = std::make_unique<quor_engine::App>();  // window-less: the night lights install without the renderer
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<std::string> errors;
    // The steps share one assembly, and the loop goes on after a failure, so `errors` has an entry
    // for each step and can be compared with the expected list as a whole.
    for (const char* step : mode_steps) {
      const Result<> result = step_named(step).install(a);
      errors.push_back(result ? std::string() : result.error());
    }
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, c.errors);
    // A night installs its lights; a day route none.
    EXPECT_EQ(out.find("night_lights version=1 mode=") != std::string::npos,
              c.headlights_on == 1 || c.supports_time_of_day == 1)
        << out;
    // The event is expected for a route that supports a time of day and for no other, including
    // the night route with headlights_on 1.
    const auto* event = a.app->world().resource<le_mans_event::LeMansEvent>();
    EXPECT_EQ(event != nullptr, c.supports_time_of_day == 1);
    if (event != nullptr) {
      // The route's time of day without the 24-hour race: every car's class, no clock.
      EXPECT_NE(("\n" + out).find("\ndrive_time_of_day version=1 event=setup mode=Timeline curves=0 classes=gt2\n"),
                std::string::npos)
          << out;
      ASSERT_EQ(event->entrants.size(), 1u);
      EXPECT_EQ(event->entrants[0].class_text, "gt2");
      // This is the class's lemans_sort_order, 3, and not its id, which is 4 in the sample's
      // database.
      EXPECT_EQ(event->entrants[0].class_number, 3u);
      EXPECT_FALSE(event->time_limit);
      EXPECT_FALSE(event->time_scale);
    }
    // A night or a time of day loads the cars' headlight frame; a day route needs none.
    EXPECT_EQ(a.headlights != nullptr, c.headlights_on == 1 || c.supports_time_of_day == 1);
  }
  {
    // A night route needs the car's headlight frame, so a car file that is gone ends the step. The
    // error has the full path here, while the missing database further down is named relative to
    // the game root.
    const Sample night(1, 0);
    std::filesystem::remove(night.root / "cars/lac/lac.ned");
    Assembly a = night.assembly();
    EXPECT_EQ(step_named("night_headlights").install(a).error(),
              (night.root / "cars/lac/lac.ned").string() + ": No such file or directory");
  }
  // The mode is read once: a database gone afterwards is not read again.
  const Sample sample(0, 0);
  Assembly a = sample.assembly();
  EXPECT_TRUE(step_named("night_lights").install(a));
  std::filesystem::remove(sample.root / "database/database.bin");
  EXPECT_TRUE(step_named("timeline_lighting").install(a));
  // A new assembly has not kept a mode, so it has to read the database and fails. This shows that
  // the success just above came from the value kept in `a`.
  Assembly fresh = sample.assembly();
  EXPECT_EQ(step_named("night_lights").install(fresh).error(), "database/database.bin: No such file or directory");
}

TEST(Assembly, NightLightsStepOnlyWhenNeitherSwitchedOffNorLeftToTheHeadlightPilot) {
  // QUOR_NIGHT_LIGHTS=off leaves the night lights and their headlight frame out altogether.
  for (const char* name : {"night_headlights", "night_lights"}) {
    const struct {
      bool night_lights;
      bool headlight_pilot;
      bool applies;
    } cases[] = {{true, false, true}, {false, false, false}, {true, true, false}, {false, true, false}};
    for (const auto& c : cases) {
      // The two flags are set on a finished plan, so each combination can be tried without options
      // or environment. The steps apply in one of the four: night lights on and the pilot off.
      Plan plan = Plan::from(headless_drive(), false);
      plan.night_lights = c.night_lights;
      plan.headlight_pilot = c.headlight_pilot;
      EXPECT_EQ(step_named(name).applies(plan), c.applies) << name << " " << c.night_lights << c.headlight_pilot;
    }
  }
  // Only "off" exactly switches them off.
  for (const auto& [value, on] : {std::pair{"off", false}, {"OFF", true}, {"0", true}, {"", true}}) {
    options::test::ScopedEnv env("QUOR_NIGHT_LIGHTS", value);
    EXPECT_EQ(Plan::from(headless_drive(), false).night_lights, on) << value;
  }
}

TEST(Assembly, LeMansSetUp) {
  // Time limit times clock scale is 86400, the seconds of a day, in both lines: 720 times 120 and
  // 3600 times 24. The clock therefore goes through 24 hours within the limit, whatever its
  // length. With neither value given the limit is 720 s and the race has 8 laps.
  EXPECT_EQ(le_mans_line(le_mans(std::nullopt, std::nullopt)),
            "drive_le_mans version=1 time_limit=720 clock_scale=120 laps=8");
  EXPECT_EQ(le_mans_line(le_mans(3600.0, 3)), "drive_le_mans version=1 time_limit=3600 clock_scale=24 laps=3");
}

TEST(Assembly, DriveReplayLine) {
  RunOptions o;
  o.drive = true;
  // Options left empty print as opponents 0 and slot 1. The default car is lac and there is no
  // opponent list, so the line ends without the car fields.
  EXPECT_EQ(drive_replay_line(o), "drive_replay version=1 route=tracks/europe/donington/route_0 opponents=0 grid_position=1");
  o.car = *quor_tools::car::Car::make("bmw");
  EXPECT_EQ(drive_replay_line(o),
            "drive_replay version=1 route=tracks/europe/donington/route_0 opponents=0 grid_position=1 car=bmw "
            "opponent_cars=bmw");
  // Back to lac, but now with a list, so the car fields are printed. The count of 3 and the two
  // names of the list are written as given; the line does not match one against the other.
  o.car = quor_tools::car::Car::default_car();
  o.opponents = 3;
  o.grid_position = 2;
  o.opponent_cars = *quor_tools::car::Car::list("bmw,mini");
  EXPECT_EQ(drive_replay_line(o),
            "drive_replay version=1 route=tracks/europe/donington/route_0 opponents=3 grid_position=2 car=lac "
            "opponent_cars=bmw,mini");
}

TEST(Assembly, SmokeBoundaryLine) {
  // The flags appear in the order of the parameters; the mode at the front and the closing field
  // are fixed text.
  EXPECT_EQ(smoke_boundary_line(false, true, true, false),
            "smoke_boundary mode=ordinary_existing explicit_policy=false ground_effects=true groups=true "
            "rendered=false automatic_not_installed=true");
}

}  // namespace
}  // namespace quor_app::assembly

namespace quor_app::assembly {
namespace {

TEST(Assembly, AWindowLessRunPassesOnlyPresentationStepsThatAreNotBuilt) {
  std::vector<std::string_view> names;
  for (const Step& step : steps()) names.push_back(step.name);
  for (const std::string_view passed : window_less_passable_steps()) {
    // A passable name has to be a step of the table, so a name cannot stay behind after its step
    // was renamed or removed.
    EXPECT_THAT(names, Contains(passed)) << passed;
  }
  for (const Step& step : steps()) {
    if (window_less_passes(step.name)) {
      EXPECT_EQ(step.soft, Soft::no) << step.name;  // a soft step goes on by itself
    }
  }
  for (const char* passed : {"damage_parts", "race_hud", "ui_font",
                             "foundation_passes", "initial_orbit", "car_numbers::apply"}) {
    EXPECT_TRUE(window_less_passes(passed)) << passed;
  }
  // What changes the race, loads it or ticks it never passes.
  for (const char* held : {"le_mans", "time_trial::Trial::new", "dynamic_props::PropScript", "drift_event",
                           "demolition_event", "touge_event", "time_of_day", "drive", "scene_package",
                           "scene_additions", "append_car", "load_livery", "headless_exit", "Driving", "drive_tick",
                           "reset_fade", "track_environment", "final_resources", "final_systems", "tyre_smoke", ""}) {
    EXPECT_FALSE(window_less_passes(held)) << held;
  }

  // Neither step has an install function, and what sets them apart is `passed_by`. The first is
  // reported and passed, and the second, left at Passes::never, ends the run.
  const std::array table{
      Step{"damage_parts", "the damage parts", Phase::drive, [](const Plan&) { return true; }}.passed_by(Passes::every_run),
      Step{"drive_tick", "the simulation tick", Phase::drive, [](const Plan&) { return true; }},
  };
  Assembly headless;
  headless.options.headless = true;
  headless.options.drive = true;
  testing::internal::CaptureStderr();
  const auto stopped = run(table, headless);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "the simulation tick (drive_tick) is not built yet");
  // The passed step is named on standard error while the step that ends the run is not; its text
  // comes back as the result's error instead.
  EXPECT_EQ(err, "the damage parts (damage_parts) is not built yet; the window-less run goes on without it\n");

  // A windowed or render run goes on without a presentation step too, in its own words, and
  // stops where the race itself is not built.
  for (const bool render : {false, true}) {
    Assembly shown;
    // With neither `headless` nor `render` set the run is a windowed one, and the path added next
    // makes it an offline render. The bits of both kinds are in Passes::every_run, so the first
    // step is passed each time.
    shown.options.drive = true;
    if (render) shown.options.render = std::filesystem::path("local/race.png");
    testing::internal::CaptureStderr();
    const auto stops = run(table, shown);
    const std::string said = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(stops);
    EXPECT_EQ(stops.error(), "the simulation tick (drive_tick) is not built yet");
    EXPECT_EQ(said, "the damage parts (damage_parts) is not built yet; the run goes on without it\n");
  }
}

TEST(Assembly, WindowedAndRenderRunsPassThePresentationButNotWhatAnOptionAsksForByName) {
  std::vector<std::string_view> names;
  for (const Step& step : steps()) names.push_back(step.name);
  for (const std::string_view passed : shown_passable_steps()) {
    EXPECT_THAT(names, Contains(passed)) << passed;
  }
  for (const Step& step : steps()) {
    // The lookup by name has to agree with the step's own field, since the name-based questions
    // below are answered for the same table.
    EXPECT_EQ(step.passes, passes_of(step.name)) << step.name;
    if (shown_passes(step.name)) {
      // A step is either soft or passable, not both: a soft one already goes on by itself when it
      // is not built.
      EXPECT_EQ(step.soft, Soft::no) << step.name;
    }
  }
  for (const char* passed : {"damage_parts", "cine", "mesh_stream"}) {
    EXPECT_TRUE(shown_passes(passed)) << passed;
  }
  // Asked for by name, needed to draw at all, or part of the race: never passed.
  for (const char* held : {"oit_capacity_audit", "window_phase_audit", "object_coverage", "source_light_trial",
                           "skid_phase_ledger", "graphics_audit", "motion_capture", "temporal_audit",
                           "crowd_preview", "graphics_benchmark", "texture_upload::render_creation",
                           "final_systems", "input", "drive_tick", "time_trial::Trial::new", "render_scale",
                           "fps_counter", "frame_pacing", "perf_timing", "asset_counts", "transition",
                           "transition::SelfHandoff", "window_transitions", "tyre_smoke", "smoke_compositor",
                           "ground_skid_pass::install_profile", "smoke_boundary::live::install_kind"}) {
    EXPECT_FALSE(shown_passes(held)) << held;
  }
  // The engine sound is built: no run goes on without it.
  EXPECT_FALSE(shown_passes("engine_sound"));
  // The window-less run's list stays its own: the sounds and the window's steps are not in it.
  EXPECT_FALSE(window_less_passes("engine_sound"));
  EXPECT_FALSE(window_less_passes("oit_capacity_audit")) << "built: a window-less run does not go on without it";
}

// A drive on the sample loads the race package and its additions, and a window-less one goes on
// past the trees; the collision view loads the route's collision instead.
// The pilot prepares every car's map before the application exists, and the finish inserts them;
// a car without its mask stops the start with the pilot's own text.
TEST(Assembly, TheBodyOcclusionPilotPreparesEachCarsMapAndTheFinishInsertsThem) {
  // A small mask picture used for both cars: 8 by 8 texels with its 4 levels (8, 4, 2 and 1 texels
  // wide), filled with one colour.
  const auto bc3 = quor_fixtures::dds::file(
      {8, 8, 4, "DXT5"}, quor_fixtures::dds::bc3_levels(8, 8, 4, [](auto, auto, auto) { return std::array<std::uint8_t, 3>{0, 160, 0}; }));
  // Builds a window-less drive with the player's car and one opponent, told apart by the prefixes
  // car0/ and car1/ of their texture keys. The application is left out on purpose, since the maps
  // are prepared before it exists.
  const auto make = [&](bool opponent_mask) {
    Assembly a;
    a.options.headless = true;
    a.options.drive = true;
    a.scene = std::make_shared<Car>();
    a.scene->prefixed_keys = true;
    a.scene->texture_banks.push_back({{"car0/lac_main_m1.tga", bc3}, {"car1/lac_main.tga", {}}});
    a.field = std::make_shared<FieldPresentation>();
    a.field->opponents.push_back({quor_tools::car::Car::default_car(), 1, {}, 0});
    a.field->liveries.emplace_back();
    // The opponent's mask comes from its livery alone; the texture bank above holds just its main
    // texture. Without this line nothing supplies the key car1/lac_main_m1.tga.
    if (opponent_mask) a.field->liveries.back()["car1/lac_main_m1.tga"] = bc3;
    return a;
  };
  // No bit is shared with Passes::every_run, so there is no kind of run that goes on without
  // either step.
  EXPECT_FALSE(passes_in(step_named("body_occlusion::prepare_with").passes, Passes::every_run));
  EXPECT_FALSE(passes_in(step_named("body_occlusion::Prepared").passes, Passes::every_run));

  Assembly a = make(true);
  ASSERT_TRUE(step_named("body_occlusion::prepare_with").install(a));
  ASSERT_NE(a.occlusion, nullptr);
  ASSERT_EQ(a.occlusion->maps.size(), 2u);
  // A DDS header of 128 bytes, then the four levels of 64, 16, 4 and 1 texels at 4 bytes each: 128
  // + 85 * 4 = 468. The prepared map is therefore uncompressed, although the mask it comes from is
  // BC3.
  EXPECT_EQ(a.occlusion->maps.at(1).size(), 128u + (64 + 16 + 4 + 1) * 4);
  testing::internal::CaptureStdout();
  // The application step has to come between the two, because the finishing step inserts the maps
  // into the application's world.
  ASSERT_TRUE(step_named("application").install(a));
  ASSERT_TRUE(step_named("body_occlusion::Prepared").install(a));
  testing::internal::GetCapturedStdout();
  const auto* prepared = a.app->world().resource<body_occlusion::Prepared>();
  ASSERT_NE(prepared, nullptr);
  EXPECT_EQ(prepared->maps.size(), 2u);
  // The finish hands the maps over to the world, and the assembly keeps nothing of them
  // afterwards.
  EXPECT_EQ(a.occlusion, nullptr);

  Assembly missing = make(false);
  const auto r = step_named("body_occlusion::prepare_with").install(missing);
  ASSERT_FALSE(r);
  // The text names both the car's index and the full key, so it is clear that the opponent's mask
  // is absent and not the player's.
  EXPECT_EQ(r.error(), "source paint mask own mask absent: car=1 key=car1/lac_main_m1.tga");
}

// The scene audits run on the loaded scene: the float audit after the scene's additions and
// before its trees, the geometry ray once the orbit places the camera; each ends the start.
TEST(Assembly, TheSceneAuditsRunWhereTheSceneIsReadyAndEndTheStart) {
  RunOptions floats;
  floats.track_scene = true;
  floats.float_audit = std::filesystem::path("local/float.tsv");
  const auto audit = names(floats);
  const auto at = [&](const std::vector<std::string>& list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) - list.begin();
  };
  // Distances are checked, not just the order: no other step of this run may slip in between the
  // additions, the audit and the trees.
  EXPECT_EQ(at(audit, "float_audit::run"), at(audit, "scene_additions") + 1);
  EXPECT_EQ(at(audit, "source_trees::append"), at(audit, "float_audit::run") + 1);
  RunOptions ray;
  ray.geometry_ray = Pixel{10, 10};
  const auto rayed = names(ray);
  EXPECT_EQ(at(rayed, "geometry_ray::audit"), at(rayed, "initial_orbit") + 1);
  EXPECT_THAT(names(RunOptions{}), Not(Contains(std::string("geometry_ray::audit"))));
  EXPECT_THAT(names(RunOptions{}), Not(Contains(std::string("float_audit::run"))));

  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  std::vector<Step> table;
  for (const Step& step : steps()) {
    // The application step is taken in although it must not run; it stands behind the audit to
    // show that the audit ends the assembly.
    if (step.name == "scene_package" || step.name == "append_car" || step.name == "initial_orbit" ||
        step.name == "geometry_ray::audit" || step.name == "application") {
      table.push_back(step);
    }
  }
  Assembly a;
  a.game_root = root;
  a.options.geometry_ray = Pixel{640, 400};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto result = run(table, a);
  const std::string out = testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(a.done);
  // The audit marked the assembly done, so the run stopped with a success before the application
  // step, and no application was made.
  EXPECT_EQ(a.app, nullptr);
  // The pixel asked for, 640 and 400, is the middle of the 1280 by 800 picture.
  EXPECT_THAT(out, testing::HasSubstr("\ngeometry_ray pixel=Vec2(640.0, 400.0) size=Vec2(1280.0, 800.0) "));
}

TEST(Assembly, TheScenePackageAndItsAdditionsLoadTheSampleRoute) {
  quor_fixtures::TempDir dir;
  const auto root = dir.path() / "sample";
  ASSERT_TRUE(quor_fixtures::sample_install::write(root));
  std::vector<Step> table;
  for (const Step& step : steps()) {
    if (step.name == "scene_package" || step.name == "scene_additions" || step.name == "source_trees::append") {
      table.push_back(step);
    }
  }
  ASSERT_EQ(table.size(), 3u);
  Assembly drive;
  drive.game_root = root;
  // `track_scene` is left alone here: asking for a drive is enough for the route's package,
  // additions and trees to be loaded.
  drive.options.drive = true;
  drive.options.headless = true;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto result = run(table, drive);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(result) << result.error();
  // A step that is passed because it is not built puts its name on standard error, so the absence
  // of this name shows that the trees were really appended.
  EXPECT_THAT(err, testing::Not(testing::HasSubstr("source_trees")));
  EXPECT_THAT(out, testing::HasSubstr("source_trees enabled=true prototypes=1 "));
  EXPECT_THAT(out, testing::HasSubstr("source_route_split appended=true draws=1"));
  // The land holds only the pond, which the water draws.
  EXPECT_THAT(out, testing::HasSubstr("source_land appended=true draws=0"));
  ASSERT_NE(drive.scene, nullptr);
  EXPECT_TRUE(drive.scene->diffuse_bindings.contains("route/kerb"));

  Assembly collision;
  collision.game_root = root;
  collision.options.track_scene = true;
  // The same three steps and the same sample are used as above; the option alone makes the scene
  // package load the collision instead of the drawn route.
  collision.options.collision_scene = true;
  testing::internal::CaptureStdout();
  const auto viewed = run(table, collision);
  const std::string lines = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(viewed) << viewed.error();
  EXPECT_THAT(lines, testing::HasSubstr("collision chunks="));
  ASSERT_NE(collision.scene, nullptr);
  // The prefix is checked on each part, so no piece of the drawn route may be mixed into the
  // collision view.
  for (const auto& part : collision.scene->parts) EXPECT_TRUE(part.name.starts_with("collision/")) << part.name;
}

}  // namespace
}  // namespace quor_app::assembly

namespace quor_app::assembly {
namespace {

// The steps that are built on the sample: the table without the steps of pieces still to come
// that a window-less run cannot pass, and without the steps that build on them (the cars appended
// to the race package), so the run's own steps meet as they will in the program. The names of
// the steps left out go to `left`.
std::vector<Step> built_on_the_sample(std::vector<std::string_view>& left) {
  // Keeps the table's order. Names are added to `left` without clearing it, so the caller passes
  // an empty list.
  std::vector<Step> built;
  // These are left out by name, whether or not they have an install function.
  const std::vector<std::string_view> on_the_race_package{"append_car", "load_livery", "final_resources"};
  for (const Step& step : steps()) {
    const bool waits = std::find(on_the_race_package.begin(), on_the_race_package.end(), step.name) !=
                       on_the_race_package.end();
    // A step without an install function is kept where a window-less run gets past it: a soft one
    // reports and goes on, and a passable one is passed. The remaining ones would end the run with
    // the not-built text, so they are left out.
    if (!waits && (step.install || step.soft != Soft::no || window_less_passes(step.name))) {
      built.push_back(step);
    } else {
      left.push_back(step.name);
    }
  }
  return built;
}

// The car steers as with a wheel: the keyboard's assisted steering takes parameters the vehicle
// dynamics do not supply yet.
TEST(Assembly, TheBuiltStepsDriveTheSampleCarToItsLimitAndEndTheRun) {
  std::vector<std::string_view> left;
  const std::vector<Step> built = built_on_the_sample(left);
  // These steps make up the run that the test is about. Checking them first gives a clear message
  // if one of them was filtered out, instead of a failure further down in the output.
  for (const char* name : {"drive", "Driving", "drive_tick", "headless_exit", "input", "application"}) {
    EXPECT_THAT(left, Not(Contains(std::string_view(name)))) << name;
  }
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path() / "game"));
  Assembly a;
  // The options come in as arguments, so the table's own first steps read and resolve them as in a
  // real start; nothing is set in `a.options` by hand.
  a.args = {"--data-dir", options::test::data_folder().string(), "--game-root", (dir.path() / "game").string(),
            "--headless", "--drive", "--drive-ticks", "3"};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const Result<> assembled = run(built, a);
  // The capture is still open at this point, so a failure adds what was printed so far to its
  // message.
  ASSERT_TRUE(assembled) << assembled.error() << testing::internal::GetCapturedStdout();
  ASSERT_NE(a.app, nullptr);
  // Output is captured across both the assembly and the run, because the checks below look at
  // lines from either.
  const std::uint8_t code = a.app->run();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("driving paused"), std::string::npos) << err;
  EXPECT_EQ(code, 0);
  // Three ticks of 0.016 s make the 0.048 s in this line.
  EXPECT_NE(out.find("\ndrive_sample version=1 event=tick segment=0 tick=3 seconds=0.048000 "), std::string::npos) << out;
  EXPECT_NE(out.find("\ndrive_headless version=1 event=exit reason=tick_limit tick=3\n"), std::string::npos);
  EXPECT_NE(out.find("\ndrive_sample version=1 event=exit segment=0 tick=3 "), std::string::npos);
  // The car has its lap timing.
  EXPECT_NE(out.find("\ndrive_lap_sample version=1 event=tick segment=0 tick=1 lap=1 status=waiting elapsed=none "
                     "next_gate=0 passed_gates=0 total_gates=32 required_gates=3 valid_laps=0 attempts=0 best=none\n"),
            std::string::npos);
  // The limit is 3, so there must be no sign of a fourth tick. The space after the number keeps
  // longer numbers such as 40 from matching.
  EXPECT_EQ(out.find("tick=4 "), std::string::npos);
  // A window-less run has no render device: the scene spawn is reported once and skipped, and the
  // ticks go on.
  const std::string skipped = "drive_headless version=1 event=skipped_system error=\"quor_app::setup Resource does not exist\"\n";
  const auto at = out.find(skipped);
  EXPECT_NE(at, std::string::npos) << out;
  // The second search starts just past the first hit, so finding nothing proves that the line was
  // printed once and not at every frame.
  EXPECT_EQ(out.find(skipped, at + 1), std::string::npos);
  // The skipped spawn is reported before the first tick's sample, so the ticks that follow show
  // the drive going on without the scene.
  EXPECT_LT(at, out.find("\ndrive_sample version=1 event=tick segment=0 tick=1 "));
}

}  // namespace
}  // namespace quor_app::assembly

namespace quor_app::assembly {
namespace {

// A render run's capture: its resource with the picture's path, fresh, and its system in the
// per-frame update stage; runs without a picture have neither.
TEST(Assembly, TheCaptureStepInstallsTheCaptureOfARenderRunOnly) {
  std::vector<Step> table;
  for (const Step& step : steps()) {
    if (step.name == "application" || step.name == "capture") table.push_back(step);
  }
  ASSERT_EQ(table.size(), 2u);
  Assembly a;
  a.options.render = std::filesystem::path("local") / "shot.png";
  // Taken before the run, so that the capture's start can be shown to belong to this assembly. The
  // comparison below allows equal times, since two readings of the clock may give the same value.
  const auto before = std::chrono::steady_clock::now();
  ASSERT_TRUE(run(table, a));
  const auto* c = a.app->world().resource<capture::Capture>();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->output, std::filesystem::path("local") / "shot.png");
  EXPECT_GE(c->start, before);
  EXPECT_EQ(c->frames, 0u);
  EXPECT_FALSE(c->requested);
  EXPECT_FALSE(c->target.has_value());
  // The schedule's order lists its systems by label, so this checks the registration without
  // drawing a frame.
  EXPECT_THAT(a.app->schedule(quor_engine::Stage::update).order(), Contains(std::string("quor_app::capture")));

  Assembly headless;
  // This drive has no render path, so the capture step does not apply while the application step
  // still does; the application exists and simply has no capture in it.
  headless.options = headless_drive();
  ASSERT_TRUE(run(table, headless));
  EXPECT_EQ(headless.app->world().resource<capture::Capture>(), nullptr);
  EXPECT_THAT(headless.app->schedule(quor_engine::Stage::update).order(), Not(Contains(std::string("quor_app::capture"))));
}


// A lap-limited run on the sample: the reference car and route keep their records, the trial is
// in the application before the run is configured, and the countdown holds the car.
TEST(Assembly, ALapLimitedRunOnTheSampleHasItsTimeTrial) {
  std::vector<std::string_view> left;
  const std::vector<Step> built = built_on_the_sample(left);
  // The trial's step must be among the built ones; if it had been filtered out, the missing
  // resource below would look like a fault of the trial.
  EXPECT_THAT(left, Not(Contains(std::string_view("time_trial::Trial::new"))));
  quor_fixtures::TempDir dir;
  ASSERT_TRUE(quor_fixtures::sample_install::write(dir.path() / "game"));
  Assembly a;
  a.args = {"--data-dir", options::test::data_folder().string(), "--game-root", (dir.path() / "game").string(),
            "--headless", "--drive", "--drive-ticks", "3", "--time-trial-laps", "2"};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const Result<> assembled = run(built, a);
  ASSERT_TRUE(assembled) << assembled.error() << testing::internal::GetCapturedStdout();
  // Looked up before the application runs, so the values are those that the step gave the trial
  // and not what the ticks made of it.
  const auto* trial = a.app->world().resource<time_trial::Trial>();
  ASSERT_NE(trial, nullptr);
  EXPECT_EQ(trial->laps, 2u);
  EXPECT_EQ(trial->mode, time_trial::Mode::wheels);
  EXPECT_TRUE(trial->records.has_value());
  // The arguments ask for no opponents, so the trial is not a race, and it keeps records because
  // the default car and route are the reference ones.
  EXPECT_FALSE(trial->race);
  EXPECT_TRUE(std::filesystem::is_directory(options::test::data_folder() / "playtest"));
  const std::uint8_t code = a.app->run();
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.find("driving paused"), std::string::npos) << err;
  EXPECT_EQ(code, 0);
  const auto created = out.find("\ndrive_trial_event version=1 type=countdown laps=2 mode=wheels persistent=true\n");
  ASSERT_NE(created, std::string::npos) << out;
  // The trial's line must come before the line with the fixed step that the window-less run
  // prints, which shows that the trial was there when the run was configured.
  EXPECT_LT(created, out.find("\ndrive_headless version=1 dt="));
  // The countdown of a run without opponents lasts 188 ticks, as the next test shows, so a run of
  // three ticks ends well inside it: the handbrake is on, the car is held and no key has an effect
  // on the line.
  EXPECT_NE(out.find("\ndrive_input version=1 segment=0 tick=1 throttle=0 brake=0 steering=0 handbrake=true shift=- "
                     "hold=true\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\ndrive_headless version=1 event=exit reason=tick_limit tick=3\n"), std::string::npos);
}

// What the trial takes from the run: the body-physics level, whether the run is the reference one
// (no render, no opponents, the reference route and car), a race's start lights and a freestyle
// drift's time limit.
TEST(Assembly, TheTimeTrialStepReadsTheRun) {
  (void)settings::store_data_dir(options::test::data_folder());
  std::vector<Step> table;
  for (const Step& step : steps()) {
    if (step.name == "application" || step.name == "time_trial::Trial::new") table.push_back(step);
  }
  ASSERT_EQ(table.size(), 2u);
  struct Case {
    const char* what;
    // Changes the assembly after the common options were set, so a case can add to them or replace
    // them.
    void (*set)(Assembly&);
    time_trial::Mode mode;
    // Whether the trial is expected to have records.
    bool persistent;
    std::uint32_t countdown_ticks;
    std::optional<double> time_limit;
  };
  using Mode = time_trial::Mode;
  // The first case is the reference run. A render, another car, another route or opponents take
  // the records away, while the body options and a freestyle drift leave them in place.
  const Case cases[] = {
      {"reference", [](Assembly&) {}, Mode::wheels, true, 188, std::nullopt},
      {"body contacts", [](Assembly& a) { a.options.body_contacts = settings::Private::derive(); }, Mode::body, true, 188,
       std::nullopt},
      {"body events", [](Assembly& a) { a.options.body_events = settings::Private::derive(); }, Mode::events, true,
       188, std::nullopt},
      {"deformation",
       [](Assembly& a) {
         // Contacts and deformation are set together, and the mode expected is that of the
         // deformation.
         a.options.body_contacts = settings::Private::derive();
         a.options.deformation = settings::Private::derive();
       },
       Mode::deformation, true, 188, std::nullopt},
      {"render", [](Assembly& a) { a.options.render = std::filesystem::path("local") / "shot.png"; }, Mode::wheels,
       false, 188, std::nullopt},
      {"another car", [](Assembly& a) { a.options.car = *quor_tools::car::Car::make("vip"); }, Mode::wheels, false, 188,
       std::nullopt},
      {"another route",
       [](Assembly& a) { a.options.route = *quor_tools::route::Route::make("tracks/europe/donington/route_1"); },
       Mode::wheels, false, 188, std::nullopt},
      {"a race",
       [](Assembly& a) {
         // Opponents make the run a race, which takes its countdown from the start sequence: 4.0 s
         // at 0.016 s a tick gives 250 ticks in place of 188.
         a.options.opponents = 3;
         a.start_sequence = StartSequence{{}, 4.0f};
       },
       Mode::wheels, false, 250, std::nullopt},
      {"freestyle", [](Assembly& a) { a.options.discipline = discipline::Discipline::drift_freestyle; }, Mode::wheels,
       true, 188, 90.0},
      {"freestyle of 30 s",
       [](Assembly& a) {
         // The limit from the settings takes the place of the 90 s that a freestyle has when none
         // is given.
         a.options.discipline = discipline::Discipline::drift_freestyle;
         a.options.settings.time_limit = 30.0;
       },
       Mode::wheels, true, 188, 30.0},
      // The 24-hour race drives against its clock: its own lap state, of more laps than it can
      // drive, ended by the limit.
      {"the 24-hour race",
       [](Assembly& a) {
         // The limit of 600 s reaches the trial through `le_mans`, not through the settings, and
         // the countdown is the race's 250 ticks again.
         a.options.opponents = 2;
         a.options.series = "le_mans";
         a.options.le_mans = le_mans(600.0, std::nullopt);
         a.start_sequence = StartSequence{{}, 4.0f};
       },
       Mode::wheels, false, 250, 600.0},
  };
  for (const Case& c : cases) {
    Assembly a;
    a.options.drive = true;
    a.options.laps = 2;
    c.set(a);
    testing::internal::CaptureStdout();
    const Result<> assembled = run(table, a);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(assembled) << c.what << ": " << assembled.error();
    const auto* trial = a.app->world().resource<time_trial::Trial>();
    ASSERT_NE(trial, nullptr) << c.what;
    EXPECT_EQ(trial->mode, c.mode) << c.what;
    EXPECT_EQ(trial->records.has_value(), c.persistent) << c.what;
    EXPECT_EQ(trial->state.countdown_ticks, c.countdown_ticks) << c.what;
    // `race` follows whether the opponents option was given at all.
    EXPECT_EQ(trial->race, a.options.opponents.has_value()) << c.what;
    EXPECT_EQ(trial->state.time_limit, c.time_limit) << c.what;
    // Each case asks for 2 laps; where the 24-hour race is set, its own 99 take their place.
    EXPECT_EQ(trial->state.target_laps, a.options.le_mans ? 99u : 2u) << c.what;
    const bool freestyle = a.options.discipline == discipline::Discipline::drift_freestyle;
    // The comparison with `freestyle` also requires the line to be absent in the other cases. The
    // limit is put into the searched text where there is one, since most cases have none to print.
    EXPECT_EQ(out.find("drive_freestyle time_limit=" + (c.time_limit ? quor_base::text::plain(*c.time_limit) : "") +
                       " progress=ignored\n") != std::string::npos,
              freestyle)
        << c.what << ": " << out;
  }

  // A race needs its start lights.
  Assembly race;
  race.options.drive = true;
  race.options.laps = 2;
  // The start sequence stays empty, and the step that would load it is not in the table, so the
  // trial has no countdown to take and must stop with an error.
  race.options.opponents = 3;
  testing::internal::CaptureStdout();
  const Result<> no_lights = run(table, race);
  (void)testing::internal::GetCapturedStdout();
  ASSERT_FALSE(no_lights);
  EXPECT_EQ(no_lights.error(), "the start sequence (StartSequence::load) is not loaded");
}

// The shadow layout installs while the layout is on and the sun casts at all; the caster culling
// on every run.
TEST(Assembly, TheShadowLayoutInstallsOnlyWhileOnAndNotOff) {
  struct Case {
    shadow_layout::Quality::Level level;
    const char* layout;
    bool installs;
  };
  // The first case meets both conditions. Each of the others breaks one: the quality is off with
  // the layout on, or the layout is "engine" with the quality at its highest here.
  for (const Case& c : {Case{shadow_layout::Quality::Level::medium, "on", true}, Case{shadow_layout::Quality::Level::off, "on", false},
                        Case{shadow_layout::Quality::Level::ultra, "engine", false}}) {
    quor_app::options::test::ScopedEnv layout("QUOR_SHADOW_LAYOUT", c.layout);
    Assembly a;
    a.app = std::make_unique<quor_engine::App>();
    a.options.graphics.shadow_quality.level = c.level;
    // The step succeeds in all three cases; where the layout is not wanted it registers nothing
    // and the start goes on.
    ASSERT_TRUE(step_named("shadow_layout").install(a));
    ASSERT_TRUE(step_named("shadow_cull").install(a));
    EXPECT_EQ(a.app->world().contains_resource<shadow_layout::LayoutQuality>(), c.installs) << c.layout;
    const auto order = a.app->schedule(quor_engine::Stage::post_update).order();
    // Counting, instead of just looking for the label, would also catch a system registered twice.
    EXPECT_EQ(std::ranges::count(order, std::string("quor_app::shadow_layout::car_map")), c.installs ? 1 : 0);
    // The culling is expected once in each case, so it does not depend on the layout or on the
    // quality.
    EXPECT_EQ(std::ranges::count(order, std::string("quor_app::shadow_cull::cull")), 1);
  }
}

}  // namespace
}  // namespace quor_app::assembly
