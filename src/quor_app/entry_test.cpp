// The process entry run as a process: the built executable for every mode this build reaches,
// and the entry with test-double modes for the exit-code rules that need a running application.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "quor_app/menus/event_menu/launcher_flags.hpp"
#include "quor_app/effects/smoke_boundary/native_diagnostic.hpp"
#include "quor_app/testing/process_run.hpp"
#include "quor_app/testing/trace_lines.hpp"
#include "quor_fixtures/core/temp_dir.hpp"
#include "quor_fixtures/install/sample_install.hpp"

namespace {

using quor_app::test::Outcome;
using quor_app::test::slurp;

// Runs `exe` with `args` in a fresh working folder, with HOME and XDG_DATA_HOME inside it, no
// QUOR_ variables but those given, and standard output and error kept.
Outcome run(const char* exe, const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {}) {
  quor_fixtures::TempDir dir;
  return quor_app::test::run_process(exe, args, env,
                                     {dir.folder("work"), dir.path() / "home", dir.path() / "data", dir.path()});
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The built executable.

TEST(EntryProcess, ModesOfThisBuild) {
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string err;
  } cases[] = {
      // The supervisor runs the menu screen as its child, which is not built: the child's refusal
      // and its exit code are the run's.
      {{"--menu", "--game-root", "/nowhere"}, {{"QUOR_FRONT_END", "processes"}}, 1,
       "quor-app: game root /nowhere: No such file or directory\n"},
      // The supervisor runs the career screen with the passed-on arguments, which refuses the
      // settings file; its code ends the career.
      {{"--career", "x", "--settings", "/nowhere.ini"}, {}, 1,
       "quor-app: settings file /nowhere.ini: No such file or directory\n"},
      {{"--speech-files", "--game-root", "/nowhere"}, {}, 1, "quor-app: game root /nowhere: No such file or directory\n"},
      {{"--game-root", "/nowhere", "--menu-screen"}, {}, 1, "quor-app: game root /nowhere: No such file or directory\n"},
      {{"--menu", "--coverage-sample-probe"}, {}, 1,
       "quor-app coverage probe: usage: --coverage-sample-probe local/.../fresh-result.json (no other args)\n"},
      {{"--native-smoke-profile", "x", "--career-screen"}, {}, 1,
       "quor-app: native smoke requires direct --drive; menu/career/screen/probe supervisor entry is not admitted\n"},
      {{"--drive", "--native-smoke-boundary", "off", "--menu"}, {}, 1,
       "quor-app: native smoke requires direct --drive; menu/career/screen/probe supervisor entry is not admitted\n"},
      {{"--native-smoke-profile", "manual", "--coverage-sample-probe", "local/p.json"}, {}, 1,
       "quor-app: native smoke requires direct --drive; menu/career/screen/probe supervisor entry is not admitted\n"},
      // Spelled otherwise, the option is no native option: the guard lets it through.
      {{"--NATIVE-smoke-boundary", "--menu"}, {}, 1, "quor-app: unknown argument --NATIVE-smoke-boundary\n"},
      // "--menu" counts only as the first argument: elsewhere it is a race option it is not.
      {{"--car", "lac", "--menu"}, {}, 1, "quor-app: unknown argument --menu\n"},
      {{"--bogus"}, {}, 1, "quor-app: unknown argument --bogus\n"},
      {{"--game-root", "/", "--headless"}, {}, 1,
       "quor-app: --headless requires --drive and --drive-ticks, and no --render\n"},
      {{"--game-root", "/nowhere", "--headless", "--drive", "--drive-ticks", "1"}, {}, 1,
       "quor-app: game root /nowhere: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(QUOR_APP_EXE, c.args, c.env);
    EXPECT_EQ(o.status, c.status) << c.args.back();
    EXPECT_EQ(o.err, c.err) << c.args.back();
  }
}

// "--menu" runs the one-window front end unless QUOR_FRONT_END asks for processes: loop mode
// without its tick count is refused before any window, a menu that cannot be built ends it.
TEST(EntryProcess, MenuRunsTheOneWindowFrontEnd) {
  const Outcome loops = run(QUOR_APP_EXE, {"--menu"}, {{"QUOR_MENU_LOOPS", "3"}});
  EXPECT_EQ(loops.status, 1);
  EXPECT_EQ(loops.err, "quor-app: QUOR_MENU_LOOPS needs QUOR_MENU_AUTO=TICKS\n");
  EXPECT_EQ(loops.out, "");
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display";
  for (const char* front_end : {"", "process"}) {
    std::map<std::string, std::string> env{{"QUOR_AUDIO", "off"}};
    if (*front_end != 0) env["QUOR_FRONT_END"] = front_end;
    const Outcome o = run(QUOR_APP_EXE, {"--menu", "--game-root", "/nowhere"}, env);
    EXPECT_EQ(o.status, 1) << front_end;
    EXPECT_TRUE(contains(o.err, "quor-app: the Menu build failed: game root /nowhere: No such file or directory\n")) << o.err;
    EXPECT_EQ(o.out.rfind("front_end version=1 event=build screen=Menu\nfront_end version=1 event=open window=one\n", 0), 0u)
        << o.out;
  }
}

TEST(EntryProcess, HelpPrintsTheUsageAndExitsWithZero) {
  const Outcome o = run(QUOR_APP_EXE, {"--help"});
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(contains(o.out, "quor-app [--game-root PATH]")) << o.out;
  EXPECT_EQ(o.err, "");
}

TEST(EntryProcess, NoArgumentsBuildTheRaceApplicationFromItsDefaults) {
  const Outcome o = run(QUOR_APP_EXE, {});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(contains(o.out, "prototype_build revision=")) << o.out;
  // Nothing says where the game is, and the Steam libraries of the empty home have none.
  EXPECT_EQ(o.err.rfind("quor-app: Quor was not found in the Steam libraries (", 0), 0u) << o.err;
}

// The README's demo: the player's car driven for a bounded number of ticks at half throttle on the
// generated sample, with the keyboard's aids, to the tick limit and status 0.
TEST(EntryProcess, TheHeadlessDemoDrivesTheSampleCarToItsTickLimit) {
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  const Outcome installed = run(QUOR_SAMPLE_INSTALL_EXE, {sample.string()});
  ASSERT_EQ(installed.status, 0) << installed.err;

  const Outcome o = run(QUOR_APP_EXE, {"--game-root", sample.string(), "--headless", "--drive", "--drive-ticks", "60",
                                       "--throttle", "0.5"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(contains(o.out, "prototype_build revision=")) << o.out;
  EXPECT_TRUE(contains(o.out, "game_root path=" + sample.string() + "\n")) << o.out;
  EXPECT_TRUE(contains(o.out, "baseline_sun angles=Some((35.0, -120.0)) ")) << o.out;
  EXPECT_TRUE(contains(o.out, "\nbaseline_sun_level level=")) << o.out;
  EXPECT_TRUE(contains(o.out, "\ndrive_input device=auto pad_preset=actionMapPreset4\n")) << o.out;
  // The player's car loads on its slot with its aids and lap timing.
  EXPECT_TRUE(contains(o.out, "\ndrive_car car=lac label=\"Lacetti\"\n")) << o.out;
  EXPECT_TRUE(contains(o.out, "\ndrive_assists tcs=on,stability=on,braking=on,gearbox=automatic,input=keyboard,")) << o.out;
  EXPECT_TRUE(contains(o.out, "\ndrive_lap_timing enabled=true gates=32 required_gates=3 ")) << o.out;
  // The race package and its scene load; the steps that only show pass, each with its line.
  EXPECT_TRUE(contains(o.out, "\ndrive_environment version=1 lighting=tracks/europe/donington/route_0/lighting.xml ")) << o.out;
  // The tyre smoke loads the sample's effects and reports every 25 ticks.
  EXPECT_TRUE(contains(o.out, "\ntyre_smoke version=1 event=loaded systems=1 textures=1 particle_limit=4000 "
                              "fidelity=experimental light=per-particle pfx_sun=[1.0, 0.95, 0.9] "
                              "pfx_ambient=[0.5, 0.55, 0.6] pfx_unlit=[0.4, 0.4, 0.45]\n"))
      << o.out;
  for (const char* tick : {"\ntyre_smoke event=tick tick=25 particles=", "\ntyre_smoke event=tick tick=50 particles="}) {
    EXPECT_TRUE(contains(o.out, tick)) << tick << "\n" << o.out;
  }
  EXPECT_FALSE(contains(o.out, "tyre_smoke event=tick tick=26 ")) << o.out;
  EXPECT_FALSE(contains(o.err, "(tyre_smoke) is not built yet")) << o.err;
  // The scene set-up needs a render device, which a window-less run has not: skipped once.
  EXPECT_TRUE(contains(o.out, "\ndrive_headless version=1 event=skipped_system error=\"quor_app::setup ")) << o.out;
  EXPECT_TRUE(contains(o.out, "\ndrive_sample version=1 event=tick segment=0 tick=60 seconds=0.960000 ")) << o.out;
  EXPECT_TRUE(contains(o.out, "\ndrive_headless version=1 event=exit reason=tick_limit tick=60\n")) << o.out;
  EXPECT_FALSE(contains(o.out, " tick=61 ")) << o.out;
}

// The sample car's bonnet swings loose when its nose is driven hard into something: a scripted
// race that steers off the grid into the straight's wall and keeps its foot down there has the
// damage parts report it once, as its runtime decided it, and the race goes on to its bound.
TEST(EntryProcess, TheSampleCarsBonnetComesLooseWhenDrivenIntoTheWall) {
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_EQ(run(QUOR_SAMPLE_INSTALL_EXE, {sample.string()}).status, 0);
  const Outcome o = run(QUOR_APP_EXE, {"--game-root", sample.string(), "--headless", "--drive", "--drive-ticks", "400",
                                       "--opponents", "1", "--grid-position", "2", "--throttle", "1", "--steering",
                                       "-0.6", "--body-contacts", (sample / "private" / "cd01.bin").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(contains(o.out, "\ndrive_damage_parts enabled=true scalar=4 ")) << o.out;
  const auto loose = o.out.find("\ndrive_damage_part car=0 tick=");
  ASSERT_NE(loose, std::string::npos) << o.out;
  const std::string line = o.out.substr(loose + 1, o.out.find('\n', loose + 1) - loose - 1);
  EXPECT_NE(line.find(" part=bonnet state=Loose zone="), std::string::npos) << line;
  // A loose bonnet stays loose: the runtime decides it once.
  EXPECT_EQ(o.out.find("\ndrive_damage_part car=0 ", loose + 1), std::string::npos) << o.out;
  EXPECT_TRUE(contains(o.out, "\ndrive_headless version=1 event=exit reason=tick_limit tick=400\n")) << o.out;
}

// The sample's night route, a forced night: the night lights install (the window-less run draws
// none of them) and the drive ticks to its limit.
TEST(EntryProcess, TheSamplesNightRouteDrivesWithItsNightLights) {
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  const Outcome installed = run(QUOR_SAMPLE_INSTALL_EXE, {sample.string()});
  ASSERT_EQ(installed.status, 0) << installed.err;

  const Outcome o = run(QUOR_APP_EXE, {"--game-root", sample.string(), "--route", "tracks/europe/donington/route_1",
                                       "--headless", "--drive", "--drive-ticks", "30"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(contains(o.out, "\ndrive_environment version=1 lighting=tracks/europe/donington/route_1/lighting.xml "
                              "mode=ForcedNight night=true ")) << o.out;
  // One street light of the track has no name: the other is left out.
  EXPECT_TRUE(contains(o.out, "\nnight_lights version=1 mode=ForcedNight street=1 headlights=1 cookie=true unit=")) << o.out;
  EXPECT_TRUE(contains(o.out, "\nnight_lights cookie_decals=false\n")) << o.out;
  EXPECT_FALSE(contains(o.err, "night_lights")) << o.err;
  EXPECT_TRUE(contains(o.out, "\ndrive_headless version=1 event=exit reason=tick_limit tick=30\n")) << o.out;
}

// A scripted run into one prop finds it in the catalog that came with the body contacts, and
// the pursuit drives the car from the first tick.
TEST(EntryProcess, APropScriptPursuesItsPropFromTheBodyContactsCatalog) {
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_EQ(run(QUOR_SAMPLE_INSTALL_EXE, {sample.string()}).status, 0);
  const std::vector<std::string> args = {"--game-root", sample.string(), "--headless", "--drive", "--drive-ticks",
                                         "20", "--body-contacts",
                                         (sample / "private" / "cd01.bin").string()};
  const Outcome o = run(QUOR_APP_EXE, args, {{"QUOR_PROP_SCRIPT", "cone:0"}});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(contains(o.out, "\ndrive_prop_script target=cone:0 goal=[")) << o.out;
  EXPECT_TRUE(contains(o.out, "\ndrive_headless version=1 event=exit reason=tick_limit tick=20\n")) << o.out;

  // Without the body contacts there is no catalog to pursue a prop in.
  const Outcome without = run(QUOR_APP_EXE, std::vector<std::string>(args.begin(), args.end() - 2),
                              {{"QUOR_PROP_SCRIPT", "cone:0"}});
  EXPECT_NE(without.status, 0);
  EXPECT_TRUE(contains(without.err, "prop_script needs --body-contacts")) << without.err;
}

// A scripted run into the first opponent: from the pole the pursuit turns the player back at the
// car behind it and meets it nose to nose as the field comes off the grid. The player's bonnet
// comes loose in a tick whose hits press into other cars' zones as well (a car's, not a wall's),
// and the second car of a pair takes a hit on its nose as the first does: car 2, the later car
// of its every pair, loosens its bonnet on the player and the first opponent. The pursuit then
// stops the player. Without opponents there is no car to run into.
TEST(EntryProcess, ACarScriptRunsThePlayerIntoTheFirstOpponentUntilABonnetComesLoose) {
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_EQ(run(QUOR_SAMPLE_INSTALL_EXE, {sample.string()}).status, 0);
  const std::vector<std::string> args = {"--game-root", sample.string(), "--headless", "--drive", "--drive-ticks",
                                         "600", "--body-contacts", (sample / "private" / "cd01.bin").string(),
                                         "--grid-position", "1", "--opponents", "5"};
  const std::map<std::string, std::string> env{{"QUOR_CAR_SCRIPT", "1"}, {"QUOR_DAMAGE_ZONES", "1"}};
  const Outcome o = run(QUOR_APP_EXE, args, env);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(contains(o.out, "\ndrive_car_script car=1 goal=[")) << o.out;
  std::map<std::string, std::set<std::string>> hit;  // tick to the cars whose zones rose in it
  std::map<std::string, std::string> loosened;       // car to the tick its bonnet came loose in
  std::istringstream lines(o.out);
  const auto field = [](const std::string& line, std::string_view key) {
    const std::size_t at = line.find(key) + key.size();
    return line.substr(at, line.find(' ', at) - at);
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("drive_damage_zones car=")) hit[field(line, " tick=")].insert(field(line, "car="));
    if (line.starts_with("drive_damage_part car=") && line.find(" part=bonnet state=Loose ") != std::string::npos) {
      loosened.emplace(field(line, "car="), field(line, " tick="));
    }
  }
  ASSERT_TRUE(loosened.contains("0")) << o.out;
  const std::set<std::string>& struck = hit[loosened["0"]];
  EXPECT_TRUE(struck.contains("0")) << o.out;
  EXPECT_GT(struck.size(), 1u) << o.out;
  EXPECT_TRUE(loosened.contains("2")) << o.out;
  // Thirty ticks after the bonnet came loose the pursuit lets go of the throttle.
  const std::string stop = std::to_string(std::stoul(loosened["0"]) + 32);
  EXPECT_TRUE(contains(o.out, "\ndrive_input version=1 segment=0 tick=" + stop + " throttle=0 ")) << o.out;
  EXPECT_TRUE(contains(o.out, "\ndrive_headless version=1 event=exit reason=tick_limit tick=600\n")) << o.out;

  const Outcome alone = run(QUOR_APP_EXE, std::vector<std::string>(args.begin(), args.end() - 4), env);
  EXPECT_NE(alone.status, 0);
  EXPECT_TRUE(contains(alone.err, "car_script needs --opponents")) << alone.err;
}

// The scripted run at 8 m/s meets the sample's cone head on: its contact held at the cone's
// threshold breaks it into its two pieces, and the window-less run prints the break once.
TEST(EntryProcess, AScriptedRunBreaksTheSamplesConeAndPrintsTheBreak) {
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_EQ(run(QUOR_SAMPLE_INSTALL_EXE, {sample.string()}).status, 0);
  const Outcome o = run(QUOR_APP_EXE,
                        {"--game-root", sample.string(), "--headless", "--drive", "--drive-ticks", "240",
                         "--body-contacts", (sample / "private" / "cd01.bin").string()},
                        {{"QUOR_PROP_SCRIPT", "cone:0"}, {"QUOR_PROP_SCRIPT_SPEED", "8"}});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string line = "\ndynamic_props event=break tick=192 breakable=0 template=cone force=250 pieces=2 bodies=3\n";
  const auto at = o.out.find(line);
  ASSERT_NE(at, std::string::npos) << o.out;
  EXPECT_EQ(o.out.find("dynamic_props event=break", at + line.size()), std::string::npos) << o.out;
}

// The scene audits as processes on the sample: each runs once the scene is loaded and ends the
// start with status 0, no window opened.
TEST(EntryProcess, TheSceneAuditsRunOnTheLoadedSample) {
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_EQ(run(QUOR_SAMPLE_INSTALL_EXE, {sample.string()}).status, 0);
  const auto report = dir.path() / "float.tsv";
  const Outcome audit = run(QUOR_APP_EXE, {"--game-root", sample.string(), "--scene", "donington", "--float-audit",
                                           report.string()});
  EXPECT_EQ(audit.status, 0) << audit.err;
  // The three cones stand on the ground, the cone entity and the two close-drift flags too; the
  // pit sign's board hangs 0.5 m above its placement.
  EXPECT_TRUE(contains(audit.out,
                       "\nfloat_audit route=tracks/europe/donington/route_0 instances=11 held=10 floating=1 sunk=0 "
                       "no_ground=0 "))
      << audit.out;
  EXPECT_EQ(slurp(report),
            "kind\tpart\tmaterial\tdrawn_gap\tx\ty\tz\tgap\tsize\n"
            "floating\tornament/0/sign_draw\tobjects/pit_board\t0.500\t21.00\t0.500\t-56.00\t0.500\t2.0\n");

  // Along the start straight from above: the road, 29.8 m ahead.
  const Outcome ray = run(QUOR_APP_EXE, {"--game-root", sample.string(), "--scene", "donington", "--camera",
                                         "0,2,-20", "--look-at", "0,0,-50", "--geometry-ray", "640,400"});
  EXPECT_EQ(ray.status, 0) << ray.err;
  EXPECT_TRUE(contains(ray.out, "\ngeometry_ray pixel=Vec2(640.0, 400.0) size=Vec2(1280.0, 800.0) ")) << ray.out;
  EXPECT_TRUE(contains(ray.out, " hits=1 scope=selected-CPU-triangles-not-GPU-visibility\n")) << ray.out;
  EXPECT_TRUE(contains(ray.out, "\ngeometry_hit distance=29.834877 draw=\"road\" material=\"road\" ")) << ray.out;
  EXPECT_FALSE(contains(ray.out, "\nrenderer ")) << ray.out;
}

// A tick delay that is no finite number of milliseconds is no delay: the run goes on at once.
TEST(EntryProcess, AnInfiniteTickDelayIsNone) {
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_EQ(run(QUOR_SAMPLE_INSTALL_EXE, {sample.string()}).status, 0);
  for (const std::string delay : {"inf", "-inf", "nan"}) {
    const Outcome o = run(QUOR_APP_EXE,
                          {"--game-root", sample.string(), "--headless", "--drive", "--drive-ticks", "3"},
                          {{"QUOR_TICK_DELAY_MS", delay}});
    EXPECT_EQ(o.status, 0) << delay << o.err;
    EXPECT_TRUE(contains(o.out, "\ndrive_headless version=1 event=exit reason=tick_limit tick=3\n")) << delay;
  }
}

// With the keyboard's aids the car's first tick needs the assisted steering's parameters, which
// are not built: the drive pauses with the reason and the run ends with status 1.
TEST(EntryProcess, AKeyboardDriveRunsToItsTickLimit) {
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_EQ(run(QUOR_SAMPLE_INSTALL_EXE, {sample.string()}).status, 0);
  const Outcome o = run(QUOR_APP_EXE, {"--game-root", sample.string(), "--headless", "--drive", "--drive-ticks", "500",
                                       "--throttle", "0.5"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(contains(o.out, "\ndrive_headless version=1 event=exit reason=tick_limit tick=500\n")) << o.out;
  EXPECT_FALSE(contains(o.err, "driving paused")) << o.err;
}

// The autopilot drives a car alone as it drives the player in a race: a solo time trial counts
// down, laps and ends with its result.
TEST(EntryProcess, TheAutopilotDrivesASoloTimeTrialToItsFinish) {
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_EQ(run(QUOR_SAMPLE_INSTALL_EXE, {sample.string()}).status, 0);
  const Outcome o = run(QUOR_APP_EXE,
                        {"--game-root", sample.string(), "--headless", "--drive", "--drive-ticks", "7500",
                         "--time-trial-laps", "1", "--data-dir", (dir.path() / "data").string()},
                        {{"QUOR_AUTOPILOT", "1"}});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(contains(o.out, "\ndrive_autopilot enabled=true scope=scripted-validation\n"));
  EXPECT_TRUE(contains(o.out, "\ndrive_trial_event version=1 type=countdown remaining=GO\n"));
  EXPECT_TRUE(contains(o.out, "\ndrive_trial_event version=1 type=finish tick=")) << o.out.substr(o.out.size() - 3000);
  EXPECT_TRUE(contains(o.out, "\ndrive_headless version=1 event=exit reason=race_over tick="));
}

// The discipline events as processes on the sample, under the autopilot: a freestyle drift over
// one lap reports its set-up and banks the player once the lap is done; a drift grand prix
// banks the sample pool's two simulated rivals with it; a derby of three runs to its end.
TEST(EntryProcess, TheSamplesDriftEventsBankTheirEntrantsAndADerbyEnds) {
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_EQ(run(QUOR_SAMPLE_INSTALL_EXE, {sample.string()}).status, 0);
  const std::vector<std::string> base{"--game-root", sample.string(), "--headless", "--drive", "--drive-ticks",
                                      "7500", "--data-dir", (dir.path() / "data").string()};
  const auto drive = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    return run(QUOR_APP_EXE, args, {{"QUOR_AUTOPILOT", "1"}});
  };
  const auto banked = [](const std::string& out) {
    std::vector<std::string> lines;
    for (const auto& line : quor_app::test::starting(quor_app::test::lines(out), "drive_drift_event version=2 segment=")) {
      lines.push_back(line.substr(line.find(" car=")));
    }
    return lines;
  };

  const Outcome freestyle = drive({"--discipline", "drift_freestyle"});
  ASSERT_EQ(freestyle.status, 0) << freestyle.err;
  EXPECT_TRUE(contains(freestyle.out, "\ndrive_drift_event version=2 discipline=drift_freestyle "
                                      "route=tracks/europe/donington/route_0 cars=1 rivals=0 laps=1 "
                                      "close_drift_flags=2 ai_level=1 base_result=None\n"))
      << freestyle.out.substr(0, 3000);
  const auto player = banked(freestyle.out);
  ASSERT_EQ(player.size(), 1u) << freestyle.out.substr(freestyle.out.size() - 3000);
  EXPECT_TRUE(player[0].starts_with(" car=0 banked score=")) << player[0];
  EXPECT_TRUE(player[0].ends_with(" estimated=false status=Finished")) << player[0];
  EXPECT_TRUE(contains(freestyle.out, "\ndrive_headless version=1 event=exit reason=race_over tick="));

  const Outcome prix = drive({"--discipline", "drift_grand_prix", "--time-trial-laps", "1"});
  ASSERT_EQ(prix.status, 0) << prix.err;
  EXPECT_TRUE(contains(prix.out, " cars=1 rivals=2 laps=1 close_drift_flags=2 ai_level=1 base_result=Some(12000.0)\n"));
  const auto field = banked(prix.out);
  ASSERT_EQ(field.size(), 3u);
  EXPECT_TRUE(field[0].ends_with(" status=Finished"));
  EXPECT_TRUE(field[1].starts_with(" car=1 ") && field[1].ends_with(" estimated=true status=Virtual")) << field[1];
  EXPECT_TRUE(field[2].starts_with(" car=2 ") && field[2].ends_with(" estimated=true status=Virtual")) << field[2];

  const Outcome derby = drive({"--discipline", "demolition_derby", "--opponents", "2", "--body-contacts",
                               (sample / "private" / "cd01.bin").string(), "--time-trial-laps", "1"});
  ASSERT_EQ(derby.status, 0) << derby.err;
  EXPECT_TRUE(contains(derby.out, "\ndrive_race_result 1. ")) << derby.out.substr(derby.out.size() - 3000);
  EXPECT_TRUE(contains(derby.out, "\ndrive_headless version=1 event=exit reason=race_over tick="));
}

// A touge duel as a process on the sample, under the autopilot: the first run ends, the second
// starts on the swapped slots as a new segment, and both runs are classified at its end.
TEST(EntryProcess, TheSamplesTougeDuelDrivesBothRuns) {
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_EQ(run(QUOR_SAMPLE_INSTALL_EXE, {sample.string()}).status, 0);
  const Outcome o = run(QUOR_APP_EXE,
                        {"--game-root", sample.string(), "--headless", "--drive", "--drive-ticks", "7500",
                         "--time-trial-laps", "1", "--data-dir", (dir.path() / "data").string(), "--discipline",
                         "pro_touge", "--opponents", "1", "--body-contacts", (sample / "private" / "cd01.bin").string()},
                        {{"QUOR_AUTOPILOT", "1"}});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto all = quor_app::test::lines(o.out);
  const auto touge = quor_app::test::starting(all, "drive_touge version=1 ");
  ASSERT_EQ(touge.size(), 4u) << o.out.substr(o.out.size() - 3000);
  EXPECT_TRUE(touge[0].starts_with("drive_touge version=1 event=run_end run=1 times=[Some(")) << touge[0];
  EXPECT_EQ(touge[1], "drive_touge version=1 event=run_start run=2 subroute=1 slots=swapped");
  EXPECT_TRUE(touge[2].starts_with("drive_touge version=1 event=result place=1 car=")) << touge[2];
  EXPECT_TRUE(touge[3].starts_with("drive_touge version=1 event=result place=2 car=")) << touge[3];
  // The second run is a new segment, and the run ends with the second run's race.
  EXPECT_TRUE(contains(o.out, "\ndrive_lap_event version=1 segment=1 ")) << o.out.substr(o.out.size() - 3000);
  const auto start = quor_app::test::index_of(all, "drive_touge version=1 event=run_start");
  const auto finish = quor_app::test::index_of(all, "drive_headless version=1 event=exit reason=race_over tick=");
  EXPECT_LT(start, finish);
  EXPECT_LT(finish, all.size());
}

// The 24-hour race as a process on the sample, under the autopilot, its day squeezed into 30
// seconds: the clock runs from 15:00 round the day, the race ends at the limit, not at a lap
// count, and every car gets its result by class.
TEST(EntryProcess, TheSamplesTwentyFourHourRaceRunsItsDayToTheLimit) {
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_EQ(run(QUOR_SAMPLE_INSTALL_EXE, {sample.string()}).status, 0);
  const auto settings = dir.write("day.ini", "[drive]\ntime_limit = 30\n");
  const Outcome o = run(QUOR_APP_EXE,
                        {"--game-root", sample.string(), "--headless", "--drive", "--drive-ticks", "7500",
                         "--settings", settings.string(), "--data-dir", (dir.path() / "data").string(), "--series",
                         "le_mans", "--body-contacts", (sample / "private" / "cd01.bin").string()},
                        {{"QUOR_AUTOPILOT", "1"}});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto all = quor_app::test::lines(o.out);
  EXPECT_TRUE(contains(o.out, "\ndrive_le_mans version=1 time_limit=30 clock_scale=2880 laps=8\n"));
  EXPECT_TRUE(contains(o.out, "\ndrive_time_of_day version=1 event=setup mode=None curves=0 "
                              "classes=class_b,class_b,class_b\n"))
      << o.out.substr(0, 3000);
  const auto clock = quor_app::test::starting(all, "drive_time_of_day version=1 segment=0 ");
  ASSERT_GE(clock.size(), 20u);  // one at the start, then one an hour
  EXPECT_TRUE(contains(clock.front(), " clock=15:00:00 day=true headlights=off ")) << clock.front();
  const auto results = quor_app::test::starting(all, "drive_lemans_result version=1 ");
  ASSERT_EQ(results.size(), 3u) << o.out.substr(o.out.size() - 3000);
  for (std::size_t k = 0; k < results.size(); ++k) {
    EXPECT_TRUE(results[k].starts_with("drive_lemans_result version=1 place=" + std::to_string(k + 1) + " car="))
        << results[k];
    // Thirty race seconds at 2,880 clock seconds each: the whole day.
    EXPECT_TRUE(contains(results[k], " class=class_b class_place=" + std::to_string(k + 1) + " progress=0.")) << results[k];
    EXPECT_TRUE(results[k].ends_with(" time=1440:00.00 status=Finished")) << results[k];
  }
  // The limit ends the race: 30 s after the lights, well before the tick bound.
  EXPECT_TRUE(contains(o.out, "\ndrive_headless version=1 event=exit reason=race_over tick="));
}

// The coverage probe's output rules as a user meets them: each refusal one line, exit 1 and no
// file left; a linked "local" is refused like any linked folder on the way.
TEST(EntryProcess, TheCoverageProbeRefusesOutputsOutsideAFreshLocalJson) {
  quor_fixtures::TempDir dir;
  const auto work = dir.folder("work");
  std::filesystem::create_directories(work / "local");
  std::filesystem::create_directories(dir.path() / "elsewhere");
  const auto probe = [&](const std::filesystem::path& folder, const std::string& output) {
    return quor_app::test::run_process(QUOR_APP_EXE, {"--coverage-sample-probe", output}, {},
                                       {folder, dir.path() / "home", dir.path() / "data", dir.path()});
  };
  const std::pair<std::string, std::string> refused[] = {
      {"local/x/../y.json", "probe output rejects parent components/Steam alias"},
      {"local/Assets-Clear/y.json", "probe output rejects parent components/Steam alias"},
      {"local/y.JSON", "probe output must be a fresh JSON inside this checkout ignored local"},
  };
  for (const auto& [output, message] : refused) {
    const Outcome o = probe(work, output);
    EXPECT_EQ(o.status, 1) << output;
    EXPECT_EQ(o.err, "quor-app coverage probe: " + message + "\n") << output;
  }
  const auto linked = dir.folder("linked");
  std::filesystem::create_directory_symlink(dir.path() / "elsewhere", linked / "local");
  const Outcome o = probe(linked, "local/y.json");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "quor-app coverage probe: symlink output ancestor rejected\n");
  // Nothing was written anywhere the outputs point.
  EXPECT_TRUE(std::filesystem::is_empty(work / "local"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "elsewhere"));
}

TEST(EntryProcess, MenuRoutesListsTheSampleInstallation) {
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  const Outcome installed = run(QUOR_SAMPLE_INSTALL_EXE, {sample.string()});
  ASSERT_EQ(installed.status, 0) << installed.err;

  const Outcome o = run(QUOR_APP_EXE, {"--menu-routes", "--game-root", sample.string()});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(contains(o.out, "menu_route route=tracks/europe/donington/route_0 venue=\"Donington Park GP Circuit\" "
                              "events=race:lac,time_trial:lac,gt1:lac\n")) << o.out;
  EXPECT_EQ(o.err, "");
}

// The profiles the listing writes on the sample name the sample's own contact directions and no
// derivation (the sample has no executable to derive from), and nothing is left beside them.
// A folder that is not an installation offers no event, and says so.
TEST(EntryProcess, MenuProfilesOnTheSampleNameItsPrivateFileAndLeaveNothingBeside) {
  quor_fixtures::TempDir dir;
  const auto sample = dir.path() / "sample";
  ASSERT_EQ(run(QUOR_SAMPLE_INSTALL_EXE, {sample.string()}).status, 0);
  const auto profiles = dir.path() / "profiles";
  const Outcome o = run(QUOR_APP_EXE, {"--menu-routes", profiles.string(), "--game-root", sample.string(),
                                       "--data-dir", (dir.path() / "data").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(profiles)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"europe-donington-route_0-gt1.ini", "europe-donington-route_0-race.ini",
                                             "europe-donington-route_0-time_trial.ini"}));
  const std::string race = slurp(profiles / "europe-donington-route_0-race.ini");
  const std::string cd01 = std::filesystem::absolute(sample / quor_fixtures::sample_install::body_contacts_file).string();
  const std::string df01 = std::filesystem::absolute(sample / quor_fixtures::sample_install::deformation_file).string();
  EXPECT_TRUE(race.ends_with("[private]\nbody_contacts = " + cd01 + "\ndeformation = " + df01 + "\n")) << race;
  EXPECT_FALSE(contains(race, "derive")) << race;

  const Outcome none = run(QUOR_APP_EXE, {"--menu-routes", "--game-root", dir.path().string(), "--data-dir",
                                          (dir.path() / "data").string()});
  EXPECT_EQ(none.status, 1);
  EXPECT_TRUE(contains(none.err, "quor-app: no event can run with the game data in " + dir.path().string() +
                                     " (docs/EVENT_MENU): it is not an installation of the game (no cars/lac/lac.ned); "
                                     "pass the installation's folder with --game-root\n"))
      << none.err;
}

TEST(EntryProcess, TheSampleInstallerLeavesAFolderWithUserFilesAsItWas) {
  quor_fixtures::TempDir dir;
  const auto mine = dir.write("mine/notes.txt", "my notes");
  const Outcome o = run(QUOR_SAMPLE_INSTALL_EXE, {mine.parent_path().string()});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "quor-sample-install: " + mine.parent_path().string() +
                       " holds files that this tool did not write; give a new or empty folder\n");
  EXPECT_EQ(slurp(mine), "my notes");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mine.parent_path()), std::filesystem::directory_iterator()), 1);
}

// An option word is never a folder to write: --help prints the usage, other option words and a
// wrong count of arguments are refused with it.
TEST(EntryProcess, TheSampleInstallerTakesNoOptionForAFolder) {
  const Outcome help = run(QUOR_SAMPLE_INSTALL_EXE, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, "usage: quor-sample-install DIR\n");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-x"}, std::vector<std::string>{}, std::vector<std::string>{""},
        std::vector<std::string>{"a", "b"}}) {
    const Outcome o = run(QUOR_SAMPLE_INSTALL_EXE, args);
    EXPECT_EQ(o.status, 2) << args.size();
    EXPECT_EQ(o.err, "usage: quor-sample-install DIR\n");
    EXPECT_EQ(o.out, "");
  }
}

TEST(EntryProcess, CareerScreenReadsTheSettingsAndTheRootFirst) {
  quor_fixtures::TempDir dir;
  const auto root = dir.folder("somewhere");
  const auto settings = dir.write("career.ini", "[game]\nroot = " + root.string() + "\n");
  const Outcome o = run(QUOR_APP_EXE, {"--settings", settings.string(), "--career-screen"});
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(contains(o.out, "game_root path=" + root.string() + "\n")) << o.out;
  // An empty folder has no record database: the screen stops there, naming the file.
  EXPECT_NE(o.err.find("quor-app: database/schema.bin: "), std::string::npos) << o.err;
  // The root handed on with the arguments wins over the settings' (a supervisor passes it on).
  const auto other = dir.folder("elsewhere");
  const Outcome given =
      run(QUOR_APP_EXE, {"--game-root", other.string(), "--settings", settings.string(), "--career-screen"});
  EXPECT_TRUE(contains(given.out, "game_root path=" + other.string() + "\n")) << given.out;
}

// The entry with test-double modes.

TEST(EntryProcess, DispatchTable) {
  const struct {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::string out;
  } cases[] = {
      {{"--menu", "a", "b"}, {}, 5, "front_end_host [a b]\n"},
      {{"--menu", "a"}, {{"QUOR_FRONT_END", "processes"}}, 4, "menu_supervisor [a]\n"},
      {{"--career", "c"}, {}, 6, "career_supervisor [c]\n"},
      {{"--menu-routes", "r"}, {}, 0, "list_routes [r]\n"},
      {{"x", "--menu-screen", "y", "--menu-screen"}, {}, 0, "menu_screen [x y]\n"},
      {{"--career-screen", "z", "--career-screen"}, {}, 0, "career_screen [z]\n"},
      {{"--menu", "--coverage-sample-probe", "p"}, {}, 0, "coverage_probe [--menu --coverage-sample-probe p]\n"},
      {{"x", "--menu"}, {}, 0, "race_app [x --menu]\n"},
      {{}, {}, 0, "race_app []\n"},
  };
  for (const auto& c : cases) {
    const Outcome o = run(QUOR_ENTRY_DOUBLE_EXE, c.args, c.env);
    EXPECT_EQ(o.status, c.status) << o.out;
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
  }
  const Outcome speech = run(QUOR_ENTRY_DOUBLE_EXE, {"--speech-files"});
  EXPECT_EQ(speech.status, 1);
  EXPECT_EQ(speech.err, "quor-app: no speech here\n");
  const Outcome failed = run(QUOR_ENTRY_DOUBLE_EXE, {"fail"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "quor-app: assembly failed\n");
}

// A menu started after a race marks the race's ready file even when it fails, so the race does not
// wait for a window that never comes.
TEST(EntryProcess, AFailingMenuMarksTheReadyFileOfTheRaceThatStartedIt) {
  quor_fixtures::TempDir dir;
  const auto marker = dir.path() / "menu.ready";
  const Outcome o = run(QUOR_APP_EXE, {"--menu"}, {{"QUOR_HANDOFF_OUTER_READY", marker.string()}});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(slurp(marker), "ready\n");
}

TEST(EntryProcess, ExitCodesOfTheRaceApplication) {
  const Outcome clean = run(QUOR_ENTRY_DOUBLE_EXE, {"exit=0"});
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(clean.out, "race_app [exit=0]\napplication dropped\n");

  // 21 without the menu return: the process ends with 21 at once, the application not dropped.
  const Outcome back = run(QUOR_ENTRY_DOUBLE_EXE, {"exit=21", "x", "--game-root", "/g"});
  EXPECT_EQ(back.status, 21);
  EXPECT_EQ(back.out, "race_app [exit=21 x --game-root /g]\n");
  EXPECT_EQ(back.err, "");

  // 21 with it: the application is dropped, then the menu opens with the launcher flags.
  const Outcome menu = run(QUOR_ENTRY_DOUBLE_EXE, {"exit=21", "launcher", "--game-root", "/g", "--settings", "s.ini"});
  EXPECT_EQ(menu.status, 7);
  EXPECT_EQ(menu.out,
            "race_app [exit=21 launcher --game-root /g --settings s.ini]\napplication dropped\n"
            "menu_after [--game-root /g]\n");

  for (const char* code : {"exit=1", "exit=3", "exit=20"}) {
    const Outcome failed = run(QUOR_ENTRY_DOUBLE_EXE, {code, "launcher"});
    EXPECT_EQ(failed.status, 1) << code;
    EXPECT_EQ(failed.err, "quor-app: renderer exited with an error\n") << code;
    EXPECT_TRUE(contains(failed.out, "application dropped")) << code;
    EXPECT_FALSE(contains(failed.out, "menu_after")) << code;
  }
}

// The README's demo (scripts/dev demo): the player and two AI opponents on the sample's course,
// the player driven by its autopilot, bounded by the tick count.
constexpr std::uint64_t demo_ticks = 7500;

class DemoRace : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new quor_fixtures::TempDir();
    ASSERT_EQ(run(QUOR_SAMPLE_INSTALL_EXE, {sample().string()}).status, 0);
    demo_ = new Outcome(race(demo_ticks));
  }
  static void TearDownTestSuite() {
    delete demo_;
    delete dir_;
  }
  static std::filesystem::path sample() { return dir_->path() / "sample"; }
  static Outcome race(std::uint64_t ticks, std::map<std::string, std::string> env = {},
                      const std::vector<std::string>& more = {}) {
    env["QUOR_AUTOPILOT"] = "1";
    std::vector<std::string> args{"--game-root", sample().string(), "--headless", "--drive", "--drive-ticks",
                                  std::to_string(ticks), "--opponents", "2",
                                  "--body-contacts", (sample() / quor_fixtures::sample_install::body_contacts_file).string(),
                                  "--deformation", (sample() / quor_fixtures::sample_install::deformation_file).string()};
    args.insert(args.end(), more.begin(), more.end());
    return run(QUOR_APP_EXE, args, env);
  }
  // Standard output from the game_root line on, the game root's path and every wall_seconds,
  // read_ms and total_ms value masked: what two runs of the same race share.
  static std::string masked(const std::string& out) {
    std::string text = out.substr(std::min(out.find("game_root path="), out.size()));
    const std::string root = sample().string();
    for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
      text.replace(at, root.size(), "{game_root}");
    }
    text = quor_app::test::masked_field(std::move(text), "read_ms", "*");
    text = quor_app::test::masked_field(std::move(text), "total_ms", "*");
    return quor_app::test::masked_field(std::move(text), "wall_seconds", "*");
  }
  // The masked output through the fifth tick: up to the first line of the sixth.
  static std::string head(const std::string& out) {
    const std::string text = masked(out);
    const auto sixth = text.find(" tick=6 ");
    if (sixth == std::string::npos) return text;
    return text.substr(0, text.rfind('\n', sixth) + 1);
  }
  static std::vector<std::string> lines_of(const std::string& text, std::string_view topic) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind(topic, 0) == 0) out.push_back(line);
    }
    return out;
  }
  static quor_fixtures::TempDir* dir_;
  static Outcome* demo_;
};
quor_fixtures::TempDir* DemoRace::dir_ = nullptr;
Outcome* DemoRace::demo_ = nullptr;

TEST_F(DemoRace, StartsAsTheGoldenTraceSays) {
  ASSERT_EQ(demo_->status, 0) << demo_->err;
  const auto golden_path = std::filesystem::path(QUOR_APP_TESTDATA) / "demo_race_head.txt";
  if (std::getenv("QUOR_UPDATE_GOLDEN") != nullptr) std::ofstream(golden_path, std::ios::binary) << head(demo_->out);
  const std::string golden = slurp(golden_path);
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(head(demo_->out), golden);
}

// The README's series race: "gt1" draws the field of the sample route's three places. One seed
// draws one field, whose race runs to its classification; another seed draws again.
TEST_F(DemoRace, ASeriesRaceDrawsItsFieldFromItsSeed) {
  const auto seeded = [&](std::string_view seed) {
    const auto settings = dir_->write("series-" + std::string(seed) + ".ini", "[game]\nseries_seed = " + std::string(seed) + "\n");
    return race(demo_ticks, {}, {"--series", "gt1", "--settings", settings.string()});
  };
  const Outcome first = seeded("7");
  const Outcome again = seeded("7");
  const Outcome other = seeded("5");
  for (const Outcome* o : {&first, &again, &other}) ASSERT_EQ(o->status, 0) << o->err;
  const auto series = lines_of(first.out, "drive_series ");
  ASSERT_EQ(series.size(), 1u) << first.out;
  EXPECT_EQ(series[0],
            "drive_series series=gt1 layout=donington_gp pool_id=1 max_cars=3 player=lac opponents=2 field=lac,lac "
            "player_slot=caller seed=7 fill=original-free-race seeding=authored");
  for (const std::string_view topic : {"drive_series ", "drive_opponent_liveries ", "drive_race_result "}) {
    EXPECT_EQ(lines_of(again.out, topic), lines_of(first.out, topic)) << topic;
  }
  EXPECT_EQ(lines_of(first.out, "drive_race_result ").size(), 3u);
  EXPECT_EQ(lines_of(first.out, "drive_headless version=1 event=exit reason=race_over").size(), 1u);
  const auto drawn_again = lines_of(other.out, "drive_series ");
  ASSERT_EQ(drawn_again.size(), 1u);
  EXPECT_NE(drawn_again[0].find(" seed=5 "), std::string::npos) << drawn_again[0];
}

// The view in use is written back once, as the run ends.
TEST_F(DemoRace, SavesTheDrivingViewAtExit) {
  ASSERT_EQ(demo_->status, 0) << demo_->err;
  EXPECT_EQ(lines_of(demo_->out, "drive_camera event=save"),
            std::vector<std::string>{"drive_camera event=save view=chase_close"});
}

// A team livery and a teammate in the settings: the player's car and its teammate's (place 1)
// are painted from their user liveries, and car 2, which drives the player's car, shows the
// player's paint; the painted bodies then take their race numbers.
TEST_F(DemoRace, ATeamLiveryPaintsThePlayerTheTeammateAndTheCarsOfItsModel) {
  const auto settings = dir_->write("team.ini", "[game]\nteam_livery = stripes.pssg,1040c0,f0c000,ffffff\nteammate = 1\n");
  const Outcome o = race(3, {}, {"--settings", settings.string(), "--graphics", "enhanced", "--numbers", "source"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string painted = "team_livery car=lac pattern=stripes.pssg colours=1040c0,f0c000,ffffff sources=1 "
                              "covered=1024 size=32x32";
  EXPECT_EQ(lines_of(o.out, "team_livery"),
            (std::vector<std::string>{painted, painted, "team_livery_applied cars=3"}));
  EXPECT_EQ(lines_of(o.out, "car_race_number").size(), 3u);
}

// With the ground trace on, the wheel debris reports what it threw and holds every 16th tick,
// after its install line; the cars roll off the grid on the road, so the counts rise.
TEST_F(DemoRace, TheDebrisTraceCountsEverySixteenTicks) {
  const Outcome o = race(160, {{"QUOR_GROUND_TRACE", "1"}});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto install = o.out.find(
      "\nwheel_debris enabled=true surfaces=1 systems=1 textures=1 limit=12000 smoke=excluded fidelity=experimental\n");
  ASSERT_NE(install, std::string::npos) << o.out;
  const auto traces = lines_of(o.out, "debris_trace ");
  ASSERT_EQ(traces.size(), 10u);
  EXPECT_LT(install, o.out.find("debris_trace "));
  std::uint64_t emitted = 0;
  for (std::size_t i = 0; i < traces.size(); ++i) {
    const std::string tick = "debris_trace tick=" + std::to_string(16 * (i + 1)) + " emitted=";
    ASSERT_EQ(traces[i].rfind(tick, 0), 0u) << traces[i];
    const std::uint64_t now = std::stoull(traces[i].substr(tick.size()));
    EXPECT_GE(now, emitted) << traces[i];
    emitted = now;
    EXPECT_NE(traces[i].find(" live="), std::string::npos);
  }
  EXPECT_GT(emitted, 0u);
}

// Race numbers from the database, the player's given on the command line: each car's line
// names its own body, the player's with the given number and the opponents' with their livery's.
TEST_F(DemoRace, SourceNumbersGoOnEveryCarsOwnBody) {
  const Outcome o = race(3, {}, {"--graphics", "enhanced", "--numbers", "source", "--race-number", "42"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto line = [](int car, std::string_view value, std::string_view livery) {
    return "car_race_number car=" + std::to_string(car) + " value=" + std::string(value) + " livery=" +
           std::string(livery) + " key=\"car" + std::to_string(car) +
           "/lac_main.tga\" bytes=5588 selection=source-database layout=authored-equal-width "
           "source_uv=true upload=shared-helper";
  };
  // The opponents wear the sample car's liveries 1 and 2, numbered 3 and 5.
  EXPECT_EQ(lines_of(o.out, "car_race_number"),
            (std::vector<std::string>{line(0, "42", "lac_00"), line(1, "3", "lac_01"), line(2, "5", "lac_02")}));
}

TEST_F(DemoRace, RunsToAClassifiedFinishBeforeItsBound) {
  ASSERT_EQ(demo_->status, 0) << demo_->err;
  const auto exits = lines_of(demo_->out, "drive_headless version=1 event=exit ");
  ASSERT_EQ(exits.size(), 1u) << demo_->out.substr(demo_->out.size() - std::min<std::size_t>(demo_->out.size(), 4000));
  constexpr std::string_view race_over = "drive_headless version=1 event=exit reason=race_over tick=";
  ASSERT_TRUE(exits[0].starts_with(race_over)) << exits[0];
  const std::string digits = exits[0].substr(race_over.size());
  ASSERT_FALSE(digits.empty());
  ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << exits[0];
  const std::uint64_t tick = std::stoull(digits);
  EXPECT_LT(tick, demo_ticks);
  // The classification: one line per car, written before the race's end.
  const auto results = lines_of(demo_->out, "drive_race_result");
  ASSERT_EQ(results.size(), 3u) << demo_->out.substr(demo_->out.size() - std::min<std::size_t>(demo_->out.size(), 4000));
  EXPECT_LT(demo_->out.find(results.back()), demo_->out.find(exits[0]));
  // The exit sample of the last tick follows, and no tick after it was run.
  const auto after = demo_->out.substr(demo_->out.find(exits[0]));
  EXPECT_TRUE(contains(after, "\ndrive_sample version=1 event=exit segment=0 tick=" + std::to_string(tick) + " ")) << after;
  EXPECT_FALSE(contains(demo_->out, " event=tick segment=0 tick=" + std::to_string(tick + 1) + " "));
}

// The player starting last, behind both opponents, races through the field to a classified
// finish: no car of the start loses its race to a touch.
TEST_F(DemoRace, FromTheLastSlotTheRaceFinishesClassified) {
  const Outcome o = race(demo_ticks, {}, {"--grid-position", "3"});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto exits = lines_of(o.out, "drive_headless version=1 event=exit ");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_TRUE(exits[0].starts_with("drive_headless version=1 event=exit reason=race_over tick=")) << exits[0];
  EXPECT_TRUE(contains(o.out, "drive_replay version=1 route=tracks/europe/donington/route_0 opponents=2 grid_position=3\n"));
  const auto results = lines_of(o.out, "drive_race_result");
  ASSERT_EQ(results.size(), 3u) << o.out.substr(o.out.size() - std::min<std::size_t>(o.out.size(), 4000));
  EXPECT_TRUE(lines_of(o.out, "drive_car_retired").empty());
  EXPECT_EQ(std::count_if(results.begin(), results.end(), [](const std::string& l) { return contains(l, " You "); }), 1);
}

// A replay capture time makes the scripted race play its instant replay by itself: it starts once
// five seconds are recorded, plays four, and the race goes on to its classified finish. The
// director cut to the straight's zoom camera as the leader entered the start straight's zone.
TEST_F(DemoRace, AScriptedInstantReplayPlaysAndTheRaceStillEnds) {
  const Outcome o = race(demo_ticks, {{"QUOR_REPLAY_CAPTURE", "4"}});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto replay = lines_of(o.out, "drive_race_replay ");
  ASSERT_GE(replay.size(), 4u) << o.out.substr(0, 4000);
  EXPECT_EQ(replay[0],
            "drive_race_replay version=1 event=install sample_hz=30 memory_bytes=3670016 spool=true "
            "director_cameras=2 zones=1");
  EXPECT_TRUE(replay[1].starts_with("drive_race_replay version=1 event=cut tick=")) << replay[1];
  EXPECT_TRUE(replay[1].ends_with(" zone=0 camera=straight_zoom")) << replay[1];
  const std::uint64_t cut = std::stoull(replay[1].substr(replay[1].find("tick=") + 5));
  EXPECT_GT(cut, 1u);  // the car starts short of the zone and drives into it
  EXPECT_TRUE(replay[2].starts_with("drive_race_replay version=1 event=start kind=Instant origin=Race segment=0 "
                                    "tick=313 from=0.016 start=0.016 end=5.008 slow=false terminal=false frames="))
      << replay[2];
  EXPECT_TRUE(replay[3].starts_with("drive_race_replay version=1 event=exit origin=Race time=4.0")) << replay[3];
  EXPECT_FALSE(contains(o.err, "Replay director unavailable"));
  const auto exits = lines_of(o.out, "drive_headless version=1 event=exit ");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_TRUE(exits[0].starts_with("drive_headless version=1 event=exit reason=race_over tick=")) << exits[0];
  EXPECT_EQ(lines_of(o.out, "drive_race_result").size(), 3u);
  // The race stood still while the replay played: its ticks go on from where the replay began.
  EXPECT_LT(o.out.find(replay[3]), o.out.find(" event=tick segment=0 tick=314 "));
}

// With a flashback capture time as well, the scripted replay rewinds by itself two seconds into
// its playback: the race is put back to the frame under the cursor, driven on to it from the
// checkpoint before, shown through the white-out and resumed in the same segment; the race that
// goes on from there is the race that was run, to the same classification.
TEST_F(DemoRace, AScriptedFlashbackRewindsAndTheRaceStillEndsAsItWould) {
  const Outcome o = race(demo_ticks, {{"QUOR_REPLAY_CAPTURE", "4"}, {"QUOR_FLASHBACK_CAPTURE", "2"}});
  ASSERT_EQ(o.status, 0) << o.err;
  const auto flashback = lines_of(o.out, "drive_flashback version=1 event=");
  const auto find = [&](std::string_view event) -> std::string {
    for (const auto& line : flashback)
      if (line.starts_with("drive_flashback version=1 event=" + std::string(event) + " ")) return line;
    return {};
  };
  EXPECT_EQ(find("install"), "drive_flashback version=1 event=install maximum=4 max_award=0 checkpoint_ticks=250");
  EXPECT_EQ(find("jump_in"),
            "drive_flashback version=1 event=jump_in segment=0 from=313 target=125 checkpoint=1 cut=90 remaining=3");
  EXPECT_TRUE(find("restored").starts_with(
      "drive_flashback version=1 event=restored segment=0 from=313 target=125 checkpoint=1 ran=124 ms="))
      << find("restored");
  EXPECT_EQ(find("resume"), "drive_flashback version=1 event=resume segment=0 tick=125 origin=Race");
  EXPECT_TRUE(find("failed").empty());
  const auto adopt = lines_of(o.out, "replay_effects version=1 event=adopt ");
  ASSERT_EQ(adopt.size(), 1u);
  EXPECT_TRUE(adopt[0].starts_with("replay_effects version=1 event=adopt segment=0 tick=125 shown=Some(125) "))
      << adopt[0];
  EXPECT_LT(o.out.find(find("jump_in")), o.out.find(find("restored")));
  EXPECT_LT(o.out.find(find("restored")), o.out.find(adopt[0]));
  EXPECT_LT(o.out.find(adopt[0]), o.out.find(find("resume")));
  // The segment is kept (a rewind is no restart), and the race ends with its classification.
  EXPECT_FALSE(contains(o.out, " event=tick segment=1 "));
  const auto exits = lines_of(o.out, "drive_headless version=1 event=exit ");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_TRUE(exits[0].starts_with("drive_headless version=1 event=exit reason=race_over tick=")) << exits[0];
  ASSERT_EQ(demo_->status, 0);
  EXPECT_EQ(lines_of(o.out, "drive_race_result"), lines_of(demo_->out, "drive_race_result"));
  // The director's cuts are those of the race never rewound: the way back from the undone race's
  // last sample is no crossing.
  EXPECT_EQ(lines_of(o.out, "drive_race_replay version=1 event=cut "),
            lines_of(demo_->out, "drive_race_replay version=1 event=cut "));
  // The player's car at tick 700, long after the resume, stands where it stood in the race that
  // was never rewound (the wall clock aside).
  const auto at_700 = [](const std::vector<std::string>& lines) {
    for (const auto& line : lines)
      if (line.starts_with("drive_sample version=1 event=tick segment=0 tick=700 ")) {
        return line.substr(0, line.find(" wall_seconds=")) + line.substr(line.find(" throttle="));
      }
    return std::string();
  };
  const std::string rewound = at_700(lines_of(o.out, "drive_sample "));
  EXPECT_FALSE(rewound.empty());
  EXPECT_EQ(rewound, at_700(lines_of(demo_->out, "drive_sample ")));
}

TEST_F(DemoRace, IsTheSameRaceRunAfterRunOnAnyNumberOfThreads) {
  ASSERT_EQ(demo_->status, 0) << demo_->err;
  const std::string expected = masked(demo_->out);
  const struct {
    const char* what;
    std::map<std::string, std::string> env;
  } runs[] = {{"again", {}}, {"one thread", {{"QUOR_THREADS", "1"}}}, {"four threads", {{"QUOR_THREADS", "4"}}}};
  for (const auto& r : runs) {
    const Outcome o = race(demo_ticks, r.env);
    EXPECT_EQ(o.status, 0) << r.what << ": " << o.err;
    EXPECT_TRUE(masked(o.out) == expected) << r.what;
  }
}

// Five opponents side by side with the player in third place take the first bend together: the
// cars dent each other, the player's car among them, cars that lose a wheel leave the race as
// wrecked, and the race still finishes classified, the same on one thread and on eight.
TEST_F(DemoRace, AFieldOfSixThatTouchesDentsAndFinishesClassified) {
  const auto field = [&](const char* threads) {
    const std::vector<std::string> args{
        "--game-root", sample().string(), "--headless", "--drive", "--drive-ticks", std::to_string(demo_ticks),
        "--opponents", "5", "--grid-position", "3", "--body-contacts",
        (sample() / quor_fixtures::sample_install::body_contacts_file).string(), "--deformation",
        (sample() / quor_fixtures::sample_install::deformation_file).string()};
    return run(QUOR_APP_EXE, args, {{"QUOR_AUTOPILOT", "1"}, {"QUOR_THREADS", threads}});
  };
  const Outcome one = field("1");
  ASSERT_EQ(one.status, 0) << one.err;
  const auto exits = lines_of(one.out, "drive_headless version=1 event=exit ");
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_TRUE(exits[0].starts_with("drive_headless version=1 event=exit reason=race_over tick=")) << exits[0];
  EXPECT_EQ(lines_of(one.out, "drive_race_result").size(), 6u);
  EXPECT_TRUE(lines_of(one.out, "drive_car_retired").empty());
  // The player's car dents: its lattice stands away from rest.
  const auto samples = lines_of(one.out, "drive_deformation_sample ");
  EXPECT_TRUE(std::any_of(samples.begin(), samples.end(),
                          [](const std::string& l) { return !contains(l, " moved_positions=0 "); }));
  const Outcome eight = field("8");
  ASSERT_EQ(eight.status, 0) << eight.err;
  EXPECT_TRUE(masked(eight.out) == masked(one.out));
}

TEST_F(DemoRace, ATickBoundBeforeTheFinishEndsTheRunThere) {
  const Outcome o = race(200);
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(lines_of(o.out, "drive_headless version=1 event=exit "),
            std::vector<std::string>{"drive_headless version=1 event=exit reason=tick_limit tick=200"});
  EXPECT_TRUE(lines_of(o.out, "drive_race_result").empty());
  EXPECT_TRUE(contains(o.out, "\ndrive_sample version=1 event=exit segment=0 tick=200 ")) << o.out;
  EXPECT_FALSE(contains(o.out, " tick=201 "));
  // Up to the bound, the same race as the demo's.
  const std::string bounded = masked(o.out);
  const std::string demo = masked(demo_->out);
  const std::string tick_200 = "\ndrive_sample version=1 event=tick segment=0 tick=200 ";
  ASSERT_NE(bounded.find(tick_200), std::string::npos);
  EXPECT_EQ(bounded.substr(0, bounded.find(tick_200)), demo.substr(0, demo.find(tick_200)));
}

// The pieces of the entry that are plain functions.

TEST(Entry, LauncherFlagsKeepTheMenuPairsWithoutSettings) {
  using quor_app::event_menu::launcher_menu_flags;
  using quor_app::event_menu::passed_on;
  const std::vector<std::string> args{"--drive", "--aa", "smaa", "--settings", "a.ini", "--car",
                                      "lac",     "--game-root", "/g", "--data-dir", "d", "--tone-map"};
  EXPECT_EQ(passed_on(args), (std::vector<std::string>{"--aa", "smaa", "--settings", "a.ini", "--game-root", "/g",
                                                       "--data-dir", "d"}));
  EXPECT_EQ(launcher_menu_flags(args),
            (std::vector<std::string>{"--aa", "smaa", "--game-root", "/g", "--data-dir", "d"}));
}

TEST(Entry, NativeSmokeOnlyInADirectDrive) {
  using quor_app::smoke_boundary::native_diagnostic::validate_entry_args;
  EXPECT_EQ(validate_entry_args({"--native-smoke-profile", "a", "--drive"}), std::nullopt);
  EXPECT_EQ(validate_entry_args({"--from-menu"}), std::nullopt);
  for (const char* entry :
       {"--menu", "--career", "--from-menu", "--menu-screen", "--career-screen", "--coverage-sample-probe"}) {
    EXPECT_TRUE(validate_entry_args({entry, "--native-smoke-profile"}).has_value()) << entry;
  }
  EXPECT_EQ(validate_entry_args({"--native-smoke-profile", "--menu-screens"}), std::nullopt);
  // Either native option brings the guard in, wherever the supervisor entry stands; only exact
  // arguments count.
  constexpr std::string_view refused =
      "native smoke requires direct --drive; menu/career/screen/probe supervisor entry is not admitted";
  EXPECT_EQ(validate_entry_args({"--drive", "--native-smoke-boundary", "late", "--menu"}), refused);
  EXPECT_EQ(validate_entry_args({"--coverage-sample-probe", "--native-smoke-profile", "manual"}), refused);
  EXPECT_EQ(validate_entry_args({"--native-smoke-boundary", "off", "--drive", "--laps", "2"}), std::nullopt);
  EXPECT_EQ(validate_entry_args({"--native-smoke-boundary=late", "--menu"}), std::nullopt);
  EXPECT_EQ(validate_entry_args({"--NATIVE-SMOKE-BOUNDARY", "--menu"}), std::nullopt);
}

}  // namespace
