/*
 * Checks when the smoke boundary diagnostics may run and how they record what they did. The first
 * tests start from facts that are admitted, spoil them, and expect a refusal: route, native smoke
 * admission, script flags and the two smoke pilot fixtures. The next builds a small world, marks
 * its smoke groups and checks their ownership. The rest drive the ledger: it is created, rows are
 * opened and taken through four stages in order, and the result is published, or marked failed
 * when the run stops early. The last test covers the install step that refuses a bad capture path
 * before a ledger exists.
 */
#include "quor_app/effects/smoke_boundary.hpp"

#include <gtest/gtest.h>

#include "quor_app/effects/smoke_boundary/frame_steps.hpp"
#include "quor_app/effects/smoke_boundary/native_diagnostic.hpp"
#include "quor_app/effects/tyre_smoke.hpp"
#include "quor_app/effects/smoke_pilot.hpp"
#include "quor_base/file.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_fixtures/core/temp_dir.hpp"

namespace quor_app::smoke_boundary {
namespace {

namespace nd = native_diagnostic;

constexpr std::string_view istanbul = "tracks/europe/istanbul_park/route_0";
constexpr std::string_view donington = "tracks/europe/donington/route_0";

TEST(NativeSmokeRoute, OnlyRouteZeroOfTheTwoRoutesWithSubrouteZeroIsAdmitted) {
  using K = nd::DiagnosticRoute::Kind;
  // The route path and the subroute number are both part of the match, so either route with
  // subroute 0 gets its own kind.
  EXPECT_EQ(nd::DiagnosticRoute::from_selected(istanbul, 0).kind, K::istanbul0);
  EXPECT_EQ(nd::DiagnosticRoute::from_selected(donington, 0).kind, K::donington0);
  // The kind is compared as a number here, so this line also pins the underlying value of the
  // enumerator; reordering the enum can break it.
  EXPECT_EQ(static_cast<int>(nd::DiagnosticRoute::from_selected(istanbul, 1).kind), 2);
  EXPECT_EQ(nd::DiagnosticRoute::from_selected("tracks/europe/istanbul_park/route_1", 0).kind, K::none);
  // Matching is case sensitive: only the capital letters differ from the Istanbul path above.
  EXPECT_EQ(nd::DiagnosticRoute::from_selected("TRACKS/europe/istanbul_park/route_0", 0).kind, K::none);

  // The route is set by hand instead of through validate, which keeps this to matches_route alone.
  // It has to agree on both path and subroute, as the two refusals below differ from the match in
  // just one of them.
  const nd::Validated validated{nd::DiagnosticRoute{K::istanbul0}, {}, {}};
  EXPECT_TRUE(validated.matches_route(istanbul, 0));
  EXPECT_FALSE(validated.matches_route(istanbul, 1));
  EXPECT_FALSE(validated.matches_route(donington, 0));
  EXPECT_FALSE(nd::Validated{}.matches_route("", 0)) << "no admitted route matches nothing";
}

// Facts that pass every check once the capability is there: the Image450 capture of the BMW on
// Istanbul Park.
nd::Admission admitted() {
  // Facts not set here, among them subroute, headless, loaded_files, perf_environment and the
  // profile kind, stay at their defaults, and those defaults have to pass too. A new required fact
  // whose default is refused must be set here, or the first assertion of the admission test fails.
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
  // The capture profile wants exact values: 450 ticks pass, and the table below shows 449 refused.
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
  // The starting facts must pass first. Otherwise a refusal in the table below could come from the
  // shared facts and not from the change under test.
  ASSERT_TRUE(validated.has_value()) << validated.error();
  EXPECT_EQ(validated->route.kind, nd::DiagnosticRoute::Kind::istanbul0);
  // The helper sets no profile kind, so image450 is what an untouched profile comes back as.
  EXPECT_EQ(validated->profile.kind, nd::CaptureProfile::Kind::image450);
  EXPECT_EQ(validated->arm, late);

  struct Case {
    const char* change;
    void (*apply)(nd::Admission&);
    std::string_view message;
  };
  constexpr std::string_view manual =
      "native smoke Manual rejects all explicit scripted/capture/clock flags, even neutral values";
  // A row changes one fact, or switches to the manual profile and adds one flag, so the message
  // shows which check refused. Rows that share a message belong to one check that covers several
  // facts, such as LOD1_ and headless. The car named in capitals is refused because the name is
  // compared exactly.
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
         // The scripted values of the image capture are cleared first, because the manual profile
         // allows none of them. That leaves the noted flag as the only reason to refuse.
         f.profile.kind = nd::CaptureProfile::Kind::manual;
         f.render_png = f.motion_capture = f.motion_190_90 = false;
         f.drive_ticks.reset();
         f.render_fps.reset();
         f.handbrake_tick.reset();
         f.throttle = f.steering = 0.0f;
         // The flag counts as given whatever its value: throttle is 0 here, the same as in the
         // manual run that passes below, and only this call makes the difference.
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
    // A fresh copy per row keeps one change from leaking into the next.
    nd::Admission f = admitted();
    c.apply(f);
    const auto refused = late.validate(f);
    // This has to stop the test, since the next line reads the error, which exists only on a
    // refusal.
    ASSERT_FALSE(refused.has_value()) << c.change;
    EXPECT_EQ(refused.error(), c.message) << c.change;
  }
  // A manual run with nothing scripted passes.
  nd::Admission plain = admitted();
  // The same clearing as in the manual row of the table, without the noted flag. It goes through
  // the control arm, so passing is not tied to the late arm used above.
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
  // The first fourteen names are options that count. The last three are near misses: a shorter
  // name, one in capitals, and one with its value joined by an equals sign.
  for (const char* arg : {"--drive-ticks", "--render-fps", "--motion-capture", "--render", "--throttle", "--steering",
                          "--handbrake", "--capture-timeout", "--render-fixed-step", "--motion-orbit-rate",
                          "--benchmark-frames", "--view", "--camera", "--look-at", "--drive", "--RENDER", "--render=x"}) {
    flags.note_arg(arg);
  }
  // Fourteen options at one bit each give 2^14 - 1 = 0x3FFF. A near miss that set a fifteenth bit,
  // or two options sharing a bit, would change the value.
  EXPECT_EQ(flags.bits, 0x3FFF);
}

TEST(SmokePilotFixture, TheBmwFixtureNeedsEveryFact) {
  using smoke_pilot::Profile;
  // Subroute is left at its default, which has to be the admitted one; a row below sets it to 1
  // and is refused.
  Profile::BmwFacts f;
  f.handbrake_tick = 190;
  f.route = std::string(istanbul);
  f.car = "bmw";
  f.solo = f.practice = true;
  f.throttle = f.steering = 1.0f;
  EXPECT_TRUE(Profile::bmw_fixture(true, f));
  // The facts are the same as in the line above, so the first argument alone can turn the fixture
  // off.
  EXPECT_FALSE(Profile::bmw_fixture(false, f)) << "the Derby profile";
  struct Case {
    const char* change;
    void (*apply)(Profile::BmwFacts&);
  };
  // Values must match exactly, not just reach a limit: a handbrake at tick 191 is refused as well
  // as none at all, and half throttle is refused although some throttle is given.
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
  // The plain window form: no drive ticks, frame rate, capture or handbrake is set, and throttle
  // and steering stay at their defaults. The image form in the test below is built on top of it.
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
  // The image form keeps the window's event facts and adds the full script: 900 ticks at 30 frames
  // a second, a capture, the handbrake at tick 500 and full controls.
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
  // Takes the admitted form to start from as its last argument, since a change means something
  // different for a window and an image. It edits a copy, so image stays intact for later rows.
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
  // A single scripted value fits neither form: it is too much for the window and too little for
  // the image. The next row shows the same with drive ticks alone.
  with("a window with throttle", [](DerbyFixture& f) { f.throttle = 1.0f; }, derby_window());
  with("a window with drive ticks", [](DerbyFixture& f) { f.drive_ticks = 900; }, derby_window());
  with("an image with the handbrake at 499", [](DerbyFixture& f) { f.handbrake_tick = 499; }, image);
  with("an image at 60 frames a second", [](DerbyFixture& f) { f.render_fps = 60; }, image);
  // Losing one part of the script does not turn an image back into a window, because the ticks,
  // frame rate and handbrake are still set.
  with("an image without a capture", [](DerbyFixture& f) { f.motion_capture.reset(); }, image);
  for (const Case& c : cases) EXPECT_FALSE(c.facts.admitted()) << c.change;
}


// The boundary's groups are the tyre smoke's, marked: five entities of their own with five
// meshes, or the shot's ledger fails.
TEST(SmokeBoundaryGroups, TheSmokesFiveGroupsAreMarkedAndCheckedAtEachShot) {
  using quor_engine::ecs::Entity;
  // The handle depends on i alone, so different numbers give different meshes, and calling it
  // again with 0 gives the first group's mesh, which the shared mesh case relies on.
  const auto mesh_of = [](std::uint32_t i) {
    mesh_stream::MeshHandle h;
    h.address = mesh_stream::MeshHandle::Index{i, 0};
    return h;
  };
  // `groups` groups; `edit` changes the world after marking.
  const auto check = [&](std::size_t groups, const std::function<void(quor_engine::ecs::World&, tyre_smoke::TyreSmoke&)>& edit) {
    quor_engine::ecs::World world;
    tyre_smoke::TyreSmoke smoke(std::make_shared<const quor_tools::tyre_smoke::Library>());
    for (std::uint32_t i = 0; i < groups; ++i) {
      tyre_smoke::Group g;
      g.texture = i;
      g.mesh = mesh_of(i);
      g.entity = world.spawn();
      smoke.groups.push_back(std::move(g));
    }
    // The smoke is moved into the world, so the local object must not be used after this; the edit
    // gets it back through the resource.
    world.insert_resource(std::move(smoke));
    // Marking comes before the edit on purpose. The marks then describe the groups as they were,
    // and a later change to the smoke or its entities shows up as a mismatch.
    mark_groups(world);
    // The case that removes the resource leaves its second parameter unnamed, as that reference is
    // no longer valid once the resource is gone.
    edit(world, *world.resource_mut<tyre_smoke::TyreSmoke>());
    // The marks are gathered from the world rather than from the smoke's list, so owned_groups can
    // compare two separate views.
    std::vector<Entity> marked;
    world.query<const SmokeGroup>().for_each([&](Entity e, const SmokeGroup&) { marked.push_back(e); });
    return owned_groups(quor_engine::render::app::MainWorld(world), marked);
  };
  const auto nothing = [](quor_engine::ecs::World&, tyre_smoke::TyreSmoke&) {};
  EXPECT_TRUE(check(5, nothing));
  struct Case {
    const char* name;
    std::size_t groups;
    std::function<void(quor_engine::ecs::World&, tyre_smoke::TyreSmoke&)> edit;
    const char* message;
  };
  // The entity cases break the match between marks and groups: a despawned entity leaves four
  // marks for five groups, a reused one leaves five marks for four distinct entities, and a
  // stranger makes six marks. With two or six groups the marks do match, so the count is what
  // fails, and a shared mesh leaves four distinct meshes for five groups.
  const Case cases[] = {
      {"no smoke", 5, [](quor_engine::ecs::World& w, tyre_smoke::TyreSmoke&) { (void)w.remove_resource<tyre_smoke::TyreSmoke>(); },
       "boundary selected smoke owner missing"},
      {"a group gone", 5, [](quor_engine::ecs::World& w, tyre_smoke::TyreSmoke& s) { w.despawn(s.groups[2].entity); },
       "boundary selected source group entities missing/aliased"},
      {"two groups one entity", 5, [](quor_engine::ecs::World&, tyre_smoke::TyreSmoke& s) { s.groups[3].entity = s.groups[1].entity; },
       "boundary selected source group entities missing/aliased"},
      {"a marked stranger", 5,
       [](quor_engine::ecs::World& w, tyre_smoke::TyreSmoke&) { w.insert(w.spawn(), SmokeGroup{}); },
       "boundary selected source group entities missing/aliased"},
      {"the sample's two textures", 2, nothing, "boundary ownership not five unique Groups mesh handles"},
      {"six textures", 6, nothing, "boundary ownership not five unique Groups mesh handles"},
      {"a shared mesh", 5, [&](quor_engine::ecs::World&, tyre_smoke::TyreSmoke& s) { s.groups[4].mesh = mesh_of(0); },
       "boundary ownership not five unique Groups mesh handles"},
  };
  for (const Case& c : cases) {
    const auto owned = check(c.groups, c.edit);
    ASSERT_FALSE(owned) << c.name;
    EXPECT_EQ(owned.error(), c.message) << c.name;
  }
}

}  // namespace
}  // namespace quor_app::smoke_boundary

namespace quor_app::smoke_boundary {
namespace {

std::string text_of(const std::filesystem::path& path) {
  const auto bytes = quor_base::file::read(path, 1 << 20);
  // A failed read becomes a visible text, so the comparison in the test fails and shows it,
  // instead of the helper needing its own error path.
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("(unreadable)");
}

Row row(std::size_t i) {
  // The numbers are offset differently so that a mixed-up field is noticed: row 0 has entity 40,
  // frame 3 and tick 190, as the ledger text below shows. The row starts at stage 0.
  return Row{"local/shot-" + std::to_string(i), i, 40 + i, static_cast<std::uint32_t>(i + 3), 190 + i, 0, ""};
}
// Must use the same formulas as row, because a stage is accepted only when the shot agrees with
// the expected row.
Shot shot(std::size_t i) { return Shot{i, 40 + i, static_cast<std::uint32_t>(i + 3), 190 + i}; }

// Shots `first` to `last` (not included), each taken through the four stages.
void finish_rows(const Audit& audit, std::size_t first, std::size_t last) {
  // One row is finished before the next is opened, since a shot is refused while an earlier one is
  // incomplete.
  for (std::size_t i = first; i < last; ++i) {
    audit.expect(row(i));
    for (std::uint8_t stage = 0; stage < 4; ++stage) {
      // Moves from stage 0 to 1 and on up to 4, adding one detail text per move. A failed
      // assertion leaves only this helper, which has to return void for that; the calling test
      // goes on.
      ASSERT_TRUE(audit.advance(shot(i), stage, static_cast<std::uint8_t>(stage + 1), "step=" + std::to_string(stage)).has_value())
          << audit.state().value_or("");
    }
  }
}

TEST(SmokeBoundaryLedger, ABmwLedgerIsCreatedNewAndWrittenWhenComplete) {
  quor_fixtures::TempDir dir;
  const auto path = dir.path() / "shot.smoke-boundary.txt";
  auto audit = Audit::create(path, true);
  ASSERT_TRUE(audit.has_value()) << audit.error();
  // The flag passed to create picks the length of the ledger: 90 rows for true, and 120 for false
  // in the tests below.
  EXPECT_EQ(audit->expected(), 90u);
  EXPECT_EQ(text_of(path), "smoke_boundary version=1 status=pending expected=90 mode=grouped-direct\n");
  // Create-new: an existing ledger is refused.
  const auto again = Audit::create(path, true);
  ASSERT_FALSE(again.has_value());
  // Searching only at position 0 makes this a prefix check, so the rest of the message, which may
  // depend on the system, is left open.
  EXPECT_EQ(again.error().rfind("boundary sidecar write: ", 0), 0u) << again.error();

  finish_rows(*audit, 0, 89);
  EXPECT_FALSE(audit->ready()) << "89 of 90 rows";
  // Publishing too early is not an error: the call succeeds with false, and the ledger can still
  // be completed afterwards.
  EXPECT_EQ(audit->publish(), Result<bool>(false));
  finish_rows(*audit, 89, 90);
  // All 90 rows are done, yet ready also waits for the publish that writes them.
  EXPECT_FALSE(audit->ready()) << "not published yet";
  EXPECT_EQ(audit->publish(), Result<bool>(true));
  EXPECT_TRUE(audit->ready());
  EXPECT_EQ(audit->state(), std::nullopt);
  const std::string text = text_of(path);
  // The pending line stays at the top even after success, so the outcome has to be read from the
  // closing status line, not from the first one. The four step texts appear in the order of the
  // moves.
  EXPECT_EQ(text.rfind("smoke_boundary version=1 status=pending expected=90 mode=grouped-direct\nshot index=0 png=0000.png "
                       "entity_bits=40 extract_frame=3 tick=190 stage=4 step=0 step=1 step=2 step=3\n", 0),
            0u)
      << text;
  EXPECT_NE(text.find("\nsmoke_boundary status=complete expected=90 rows=90 error=\n"), std::string::npos);
  // A stop after publishing changes nothing.
  EXPECT_TRUE(audit->stop().has_value());
  EXPECT_EQ(text_of(path), text);
}

TEST(SmokeBoundaryLedger, StagesMoveOneAtATimeInOrder) {
  struct Case {
    const char* name;
    void (*run)(const Audit&);
    const char* message;
  };
  // The results of advance are dropped because the outcome is read from state afterwards. The
  // first three rows ask for moves that are not one step up within 0 to 4; the later ones make a
  // valid 0 to 1 move that does not fit the expected rows.
  const Case cases[] = {
      {"0 to 2", [](const Audit& a) { a.expect(row(0)); (void)a.advance(shot(0), 0, 2, ""); }, "boundary invalid stage transition"},
      {"4 to 5", [](const Audit& a) { a.expect(row(0)); (void)a.advance(shot(0), 4, 5, ""); }, "boundary invalid stage transition"},
      {"back to 0", [](const Audit& a) { a.expect(row(0)); (void)a.advance(shot(0), 1, 0, ""); }, "boundary invalid stage transition"},
      {"a second shot while the first is open",
       [](const Audit& a) {
         a.expect(row(0));
         // Row 0 is still at stage 0, so the shot for row 1 is refused although its own row is
         // expected.
         a.expect(row(1));
         (void)a.advance(shot(1), 0, 1, "");
       },
       "boundary earlier captured frame incomplete"},
      {"no expected shot", [](const Audit& a) { (void)a.advance(shot(0), 0, 1, ""); }, "boundary stage without expected screenshot"},
      {"another tick",
       [](const Audit& a) {
         a.expect(row(0));
         Shot other = shot(0);
         // Row 0 expects tick 190; the other fields still agree, so one differing field is enough
         // to refuse the shot.
         other.tick = 7;
         (void)a.advance(other, 0, 1, "");
       },
       "boundary wrong/duplicate/missing stage association"},
      {"the same stage twice",
       [](const Audit& a) {
         // The first call takes the row to stage 1, so the second, which claims to start from 0
         // again, no longer matches.
         a.expect(row(0));
         (void)a.advance(shot(0), 0, 1, "");
         (void)a.advance(shot(0), 0, 1, "");
       },
       "boundary wrong/duplicate/missing stage association"},
  };
  for (const Case& c : cases) {
    // Made without a path, as these cases look only at the recorded state. The methods are const
    // although they change that state, which is why a const object works here.
    const Audit audit(false);
    EXPECT_EQ(audit.expected(), 120u);
    c.run(audit);
    EXPECT_EQ(audit.state(), std::optional<std::string>(c.message)) << c.name;
    EXPECT_FALSE(audit.ready()) << c.name;
  }
  // The first message wins.
  const Audit audit(false);
  audit.fail("first");
  audit.fail("second");
  EXPECT_EQ(audit.state(), std::optional<std::string>("first"));
}

TEST(SmokeBoundaryLedger, AStopBeforeTheLedgerIsCompleteWritesAFailedStatus) {
  quor_fixtures::TempDir dir;
  const auto path = dir.path() / "shot.smoke-boundary.txt";
  auto audit = Audit::create(path, false);
  ASSERT_TRUE(audit.has_value()) << audit.error();
  finish_rows(*audit, 0, 2);
  ::testing::internal::CaptureStdout();
  // Success here means the stop was recorded, not that the ledger is good: the failure shows in
  // state, in the printed line and in the file.
  EXPECT_TRUE(audit->stop().has_value());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  constexpr std::string_view message = "boundary incomplete expected ledger at stopped/failed/script-limit checkpoint";
  EXPECT_EQ(printed, "smoke_boundary failed: " + std::string(message) + "\n");
  const std::string text = text_of(path);
  // Two of 120 rows were finished, and the failed status still reports how many were reached.
  EXPECT_NE(text.find("\nsmoke_boundary status=failed expected=120 rows=2 error=" + std::string(message) + "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(audit->state(), std::optional<std::string>(message));
  EXPECT_FALSE(audit->ready());
}

// The run's end stops an incomplete ledger: nothing while the run goes on, the failed status in
// the frame the run asks to end in.
TEST(SmokeBoundaryLedger, TheRunsEndStopsAnIncompleteLedger) {
  quor_fixtures::TempDir dir;
  const auto path = dir.path() / "shot.smoke-boundary.txt";
  auto audit = Audit::create(path, true);
  ASSERT_TRUE(audit.has_value()) << audit.error();
  // One row short, so the ledger is neither complete nor failed when the system first runs.
  finish_rows(*audit, 0, 89);
  quor_engine::ecs::World world;
  world.insert_resource(*audit);
  // One system object is used for all three runs, so anything it keeps between frames carries
  // over.
  auto publish = publish_system();
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(publish(world));
  // An incomplete ledger alone is silent; the system waits for the exit event before it calls this
  // a failure.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(audit->state(), std::nullopt);
  world.send(quor_engine::AppExit{1});
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(publish(world));
  // Runs a second time after the exit event, to show that the failure is printed once and not per
  // frame.
  ASSERT_TRUE(publish(world));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "smoke_boundary failed: boundary incomplete expected ledger at stopped/failed/script-limit checkpoint\n")
      << "stopped once";
  const std::string text = text_of(path);
  EXPECT_TRUE(text.starts_with("smoke_boundary version=1 status=pending expected=90 mode=grouped-direct\n")) << text;
  EXPECT_NE(text.find("\nsmoke_boundary status=failed expected=90 rows=89 error=boundary incomplete"), std::string::npos)
      << text;
}

TEST(SmokeBoundaryInstall, TheCapturePathIsCheckedBeforeAnythingIsWritten) {
  quor_fixtures::TempDir dir;
  const auto local = dir.path() / "local";
  std::filesystem::create_directories(local / "shots");
  // This folder has to exist, or the cases that point outside local would stop at the missing
  // parent instead of at the location check.
  std::filesystem::create_directories(dir.path() / "elsewhere");
  const Mode direct{Mode::Kind::grouped_direct};
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> capture;
    const char* message;
  };
  // The path with .. starts with local when read as text but leads out of it, so a plain prefix
  // comparison would not be enough. The last row has a good path and gets as far as the missing
  // renderer.
  const Case cases[] = {
      {"no render path", std::nullopt, "boundary needs bounded capture"},
      {"no parent", local / "missing" / "shot.png", "boundary capture parent absent"},
      {"outside local", dir.path() / "elsewhere" / "shot.png", "boundary capture must remain under ignored local/"},
      {"out through ..", local / ".." / "elsewhere" / "shot.png", "boundary capture must remain under ignored local/"},
      {"no file name", local / "shots" / "", "boundary output name absent"},
      {"no renderer", local / "shots" / "shot.png", "boundary renderer absent"},
  };
  for (const Case& c : cases) {
    quor_engine::App app;
    const auto installed = install_under(app, direct, c.capture, true, local);
    ASSERT_FALSE(installed.has_value()) << c.name;
    EXPECT_EQ(installed.error(), c.message) << c.name;
  }
  // Even the row with a good path leaves no ledger behind, because the renderer is checked before
  // the file is created. The ledger takes the capture's name with a new ending: shot.png gives
  // shot.smoke-boundary.txt.
  EXPECT_FALSE(std::filesystem::exists(local / "shots" / "shot.smoke-boundary.txt"));
  quor_engine::App off;
  // With the mode off, install succeeds without a capture path and adds no audit to the world.
  EXPECT_TRUE(install_under(off, Mode{}, std::nullopt, false, local).has_value());
  EXPECT_FALSE(off.world().contains_resource<Audit>());
  quor_engine::App twice;
  // An audit already in the world counts as an earlier install. This app has no renderer either,
  // so the message also shows that the duplicate check comes before the renderer check.
  twice.world().insert_resource(Audit(true));
  EXPECT_EQ(install_under(twice, direct, local / "shots" / "shot.png", true, local).error(), "duplicate boundary install");
}

}  // namespace
}  // namespace quor_app::smoke_boundary
