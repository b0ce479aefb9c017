/*
 * Runs real frames of the app and compares what small systems recorded with the exact order,
 * counts and times expected. Many tests set up a headless app, whose time step is a fixed number
 * of nanoseconds, so tick counts don't depend on the speed of the machine. The systems write into
 * locals captured by reference, or into a resource. A test then either calls update() for a set
 * number of frames or calls run(), which returns only once some system has sent AppExit.
 */
#include "quor_engine/app/app.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quor_engine/platform/input.hpp"
#include "quor_engine/app/plugins.hpp"
#include "quor_engine/app/time.hpp"

namespace {

using quor_engine::App;
using quor_engine::AppExit;
using quor_engine::NamedSystem;
using quor_engine::Plugin;
using quor_engine::PluginGroup;
using quor_engine::Stage;
using quor_engine::SystemError;
using quor_engine::SystemResult;
using quor_engine::ecs::World;
namespace time = quor_engine::time;
namespace run_config = quor_engine::run_config;

// The fixed clock of a driving run: 0.016 as a 32-bit float, widened.
time::FixedTime drive_clock() { return time::FixedTime::from_seconds(static_cast<double>(0.016f)); }

// Kept as a world resource, so the captureless systems of the headless test can share it and the
// test can still read it after run() returns.
struct Counts {
  int updates = 0;
  int ticks = 0;
};

// 0.016 has no exact 32-bit form. Widened it is about 0.01600000076 s, or 16,000,000.76 ns, which
// rounds to 16,000,001. The headless step must be the same count: one nanosecond less and the
// first update would not yet owe a tick.
TEST(App, FixedClockPeriodIsTheWidenedSinglePrecisionValue) {
  EXPECT_EQ(drive_clock().timestep.count(), 16'000'001);
  EXPECT_EQ(run_config::headless_step.count(), 16'000'001);
}

TEST(App, HeadlessRunMakesOneFixedTickPerUpdateAndExitsWithTheMessagesCode) {
  App app;
  run_config::headless(app);
  // headless() sets the time step but inserts no FixedTime. Without this line no tick would run,
  // the exit would never be sent and run() would not return.
  app.world().insert_resource(drive_clock());
  app.world().insert_resource(Counts{});
  app.add_system(Stage::update, "count_updates", [](World& w) { ++w.resource_mut<Counts>()->updates; });
  app.add_system(Stage::fixed_update, "count_ticks", [](World& w) { ++w.resource_mut<Counts>()->ticks; });
  // The fifth tick sends the request before that frame's update stage has run. The frame is still
  // completed, which is why updates ends at 5 and not at 4.
  app.add_system(Stage::fixed_last, "exit_after_ticks", [](World& w) {
    if (w.resource<Counts>()->ticks == 5) w.send(AppExit{0});
  });
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(app.world().resource<Counts>()->updates, 5);
  EXPECT_EQ(app.world().resource<Counts>()->ticks, 5);
  EXPECT_EQ(app.world().resource<time::FixedTime>()->ticks, 5u);
  EXPECT_EQ(app.frames(), 5u);
  EXPECT_FALSE(app.world().resource<quor_engine::RenderSettings>()->backend);
  // The headless set-up disables these two members before adding the group, and a disabled member
  // does not count as a plug-in of the app.
  EXPECT_FALSE(app.has_plugin("window"));
  EXPECT_FALSE(app.has_plugin("audio"));
  EXPECT_TRUE(app.has_plugin("time"));
}

// The count goes up only when a frame is complete, so three updates read 0, 1 and 2, and
// afterwards the resource and App::frames agree on 3. The app provides FrameCount by itself, with
// no plug-in added.
TEST(App, SystemsReadTheFramesDoneSoFar) {
  App app;
  std::vector<std::uint64_t> seen;
  app.add_system(Stage::update, "count", [&](World& w) { seen.push_back(w.resource<quor_engine::FrameCount>()->frames); });
  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(app.frames(), 3u);
  EXPECT_EQ(app.world().resource<quor_engine::FrameCount>()->frames, 3u);
}

// The codes are sent in the order 0, 21, 3. The zero asks for the exit but does not settle the
// code, 21 is the first non-zero one, and the 3 from the later stage does not replace it.
TEST(App, ExitCodeIsTheFirstNonZeroCodeOfTheFrame) {
  App app;
  run_config::headless(app);
  app.add_system(Stage::update, "a", [](World& w) { w.send(AppExit{0}); });
  app.add_system(Stage::update, "b", [](World& w) { w.send(AppExit{21}); });
  app.add_system(Stage::last, "c", [](World& w) { w.send(AppExit{3}); });
  EXPECT_EQ(app.run(), 21);
}

TEST(App, FailingSystemIsReportedOnceAndTheRunGoesOn) {
  App app;
  run_config::headless(app);
  std::vector<SystemError> errors;
  app.set_error_handler([&](const SystemError& error) { errors.push_back(error); });
  int failing_runs = 0;
  int others = 0;
  // Inserted ahead of the counter in the same stage, so the counter's four runs show that a
  // failure holds up neither the stage nor the next frames. The call is counted before the error
  // is returned, so a second run would show up even if it went unreported.
  app.add_system(Stage::update, "needs_score", [&](World&) -> SystemResult {
    ++failing_runs;
    return quor_engine::resource_missing();
  });
  app.add_system(Stage::update, "counter", [&](World& w) {
    if (++others == 4) w.send(AppExit{0});
  });
  EXPECT_EQ(app.run(), 0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].name, "needs_score");
  EXPECT_EQ(errors[0].error, "Resource does not exist");
  EXPECT_EQ(failing_runs, 1);
  EXPECT_EQ(others, 4);
}

TEST(App, StagesRunInTheirOrder) {
  App app;
  run_config::headless(app);
  app.world().insert_resource(drive_clock());
  std::vector<std::string> log;
  // Added from the last stage to the first, so the log can match only if the stage, and not the
  // insertion order, decides. The fixed-loop driver stage is left out here and covered by the two
  // systems below.
  for (Stage stage : {Stage::last, Stage::post_update, Stage::update, Stage::fixed_last, Stage::fixed_update,
                      Stage::pre_update, Stage::first, Stage::post_startup, Stage::startup, Stage::pre_startup}) {
    app.add_system(stage, std::string(quor_engine::stage_name(stage)),
                   [&log, stage](World&) { log.emplace_back(quor_engine::stage_name(stage)); });
  }
  // The engine's tick loop is itself a labelled system of this stage, so ordinary constraints
  // place other systems around it. before_ticks is added last and must still log ahead of the
  // ticks.
  app.add_system(Stage::fixed_loop_driver, "after_ticks", [&](World&) { log.emplace_back("after_ticks"); })
      .after(quor_engine::labels::fixed_main_loop);
  app.add_system(Stage::fixed_loop_driver, "before_ticks", [&](World&) { log.emplace_back("before_ticks"); })
      .before(quor_engine::labels::fixed_main_loop);
  app.update();
  app.update();
  const std::vector<std::string> frame{"first",      "pre_update", "before_ticks", "fixed_update", "fixed_last",
                                       "after_ticks", "update",     "post_update",  "last"};
  // Two updates give one start-up block followed by two equal frames. Each frame holds one
  // fixed_update and fixed_last pair because the headless step equals the clock's timestep.
  std::vector<std::string> expected{"pre_startup", "startup", "post_startup"};
  expected.insert(expected.end(), frame.begin(), frame.end());
  expected.insert(expected.end(), frame.begin(), frame.end());
  EXPECT_EQ(log, expected);
}

TEST(App, InsertionOrderRefinedByConstraints) {
  struct Entry {
    std::string name;
    std::vector<std::string> before;
    std::vector<std::string> after;
    std::vector<std::string> sets;
  };
  struct Case {
    const char* what;
    std::vector<Entry> systems;
    std::vector<std::string> order;
  };
  // For each place the sort takes the earliest-inserted system whose constraints are met. In
  // "after a later one", a waits for c, so b goes first, then c, and only then a. In "by set
  // label", a waits for every system that carries "late", so both b and c come before it.
  const std::vector<Case> cases{
      {"insertion order", {{"a", {}, {}, {}}, {"b", {}, {}, {}}, {"c", {}, {}, {}}}, {"a", "b", "c"}},
      {"after a later one", {{"a", {}, {"c"}, {}}, {"b", {}, {}, {}}, {"c", {}, {}, {}}}, {"b", "c", "a"}},
      // The earliest-inserted system that is free to run goes first.
      {"before an earlier one", {{"a", {}, {}, {}}, {"b", {}, {}, {}}, {"c", {"a"}, {}, {}}}, {"b", "c", "a"}},
      {"by set label", {{"a", {}, {"late"}, {}}, {"b", {}, {}, {"late"}}, {"c", {}, {}, {"late"}}}, {"b", "c", "a"}},
      {"unknown label ignored", {{"a", {"nothing"}, {"none"}, {}}, {"b", {}, {}, {}}}, {"a", "b"}},
      {"chain of constraints", {{"a", {}, {"b"}, {}}, {"b", {}, {"c"}, {}}, {"c", {}, {}, {}}}, {"c", "b", "a"}},
  };
  for (const Case& c : cases) {
    App app;
    for (const Entry& e : c.systems) {
      // The system is already in the schedule when its constraints are set through the returned
      // config, so the order has to be worked out later, when it is asked for.
      auto config = app.add_system(Stage::update, e.name, [](World&) {});
      for (const auto& l : e.before) config.before(l);
      for (const auto& l : e.after) config.after(l);
      for (const auto& l : e.sets) config.in_set(l);
    }
    EXPECT_EQ(app.schedule(Stage::update).order(), c.order) << c.what;
  }

  App app;
  std::vector<std::string> log;
  std::vector<NamedSystem> chain;
  for (const char* name : {"x", "y", "z"}) {
    chain.push_back({name, quor_engine::system_fn([&log, name](World&) { log.emplace_back(name); })});
  }
  // Names y before such a system exists: labels are matched when the order is worked out, not when
  // the constraint is given. Once x and y have run, w and z are both free, and w goes first as the
  // earlier insertion.
  app.add_system(Stage::update, "w", [&](World&) { log.emplace_back("w"); }).after("y");
  app.add_chain(Stage::update, std::move(chain));
  app.update();
  EXPECT_EQ(log, (std::vector<std::string>{"x", "y", "w", "z"}));
}

TEST(App, RunConditionsAndLocalState) {
  App app;
  run_config::headless(app);
  std::vector<int> seen;
  bool enabled = false;
  app.add_system(Stage::update, "gated", [&seen, runs = 0](World&) mutable { seen.push_back(++runs); })
      .run_if([&](World&) { return enabled; });
  // Runs after the gated system within a frame, so a change counts from the next frame on: frame 1
  // is closed and ends open, frame 2 runs and ends closed, and so on.
  app.add_system(Stage::last, "toggle", [&](World&) { enabled = !enabled; });
  for (int i = 0; i < 6; ++i) app.update();
  // Runs in frames 2, 4 and 6; its own counter only counts its runs.
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

struct Spawned {
  int value = 0;
};

TEST(App, CommandsLandAtTheEndOfTheStage) {
  App app;
  run_config::headless(app);
  std::vector<std::size_t> seen_in_update;
  std::vector<std::size_t> seen_in_post;
  // Inserted ahead of same_stage, so the zero seen in frame 1 comes from the command being held
  // back and not from the order of the systems. In frame 2 the update stage sees the first entity
  // while the second spawn waits, and post-update then counts 2.
  app.add_system(Stage::update, "spawner", [](World& w) { w.commands().spawn(Spawned{1}); });
  app.add_system(Stage::update, "same_stage", [&](World& w) {
    seen_in_update.push_back(w.query<const Spawned>().count());
  });
  app.add_system(Stage::post_update, "next_stage", [&](World& w) {
    seen_in_post.push_back(w.query<const Spawned>().count());
  });
  app.update();
  app.update();
  EXPECT_EQ(seen_in_update, (std::vector<std::size_t>{0, 1}));
  EXPECT_EQ(seen_in_post, (std::vector<std::size_t>{1, 2}));
}

struct Ping {
  int frame = 0;
};

TEST(App, MessagesAreVisibleInTheFrameSentAndTheNext) {
  App app;
  run_config::headless(app);
  int frame = 0;
  std::vector<std::pair<int, int>> early;  // (frame read, frame sent)
  std::vector<std::pair<int, int>> late;
  std::vector<std::pair<int, std::size_t>> held;
  // Frames are numbered from 1 here. early_reader is ordered after this system so that its pairs
  // carry the current frame's number.
  app.add_system(Stage::first, "count_frame", [&](World&) { ++frame; });
  // Its stage comes before the sender's, so the message sent in frame 1 reaches this reader in
  // frame 2. The cursor lives in the capture and keeps its place between runs.
  app.add_system(Stage::first, "early_reader", [&, cursor = quor_engine::ecs::MessageCursor{}](World& w) mutable {
    w.messages<Ping>().read(cursor, [&](const Ping& p) { early.emplace_back(frame, p.frame); });
  }).after("count_frame");
  app.add_system(Stage::update, "sender", [&](World& w) {
    if (frame == 1) w.send(Ping{frame});
  });
  // Reads the message in the frame it was sent. In frame 2 the message is still held, as size()
  // shows, but the cursor has passed it, so no second pair is added. By the end of frame 3 it has
  // been dropped.
  app.add_system(Stage::last, "late_reader", [&, cursor = quor_engine::ecs::MessageCursor{}](World& w) mutable {
    w.messages<Ping>().read(cursor, [&](const Ping& p) { late.emplace_back(frame, p.frame); });
    held.emplace_back(frame, w.messages<Ping>().size());
  });
  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_EQ(early, (std::vector<std::pair<int, int>>{{2, 1}}));
  EXPECT_EQ(late, (std::vector<std::pair<int, int>>{{1, 1}}));
  EXPECT_EQ(held, (std::vector<std::pair<int, std::size_t>>{{1, 1}, {2, 1}, {3, 0}}));
}

TEST(App, CatchUpCapBoundsTheTicksOfASlowFrame) {
  App app;
  run_config::headless(app);
  app.world().insert_resource(drive_clock());
  // Exactly four timesteps, 64,000,004 ns. A 500 ms step would owe 31 ticks; the virtual clock
  // takes in only the capped part and the rest is dropped, not carried over, so the count goes up
  // by four a frame. The real clock keeps the full 500 ms.
  app.world().resource_mut<time::VirtualTime>()->max_delta = time::Duration{4 * 16'000'001};
  app.world().insert_resource(time::TimeUpdateStrategy{time::ManualDuration{std::chrono::milliseconds(500)}});
  std::vector<std::uint64_t> ticks;
  app.add_system(Stage::last, "ticks", [&](World& w) { ticks.push_back(w.resource<time::FixedTime>()->ticks); });
  for (int i = 0; i < 3; ++i) app.update();
  // Four ticks a frame and never five, however much time the frame took.
  EXPECT_EQ(ticks, (std::vector<std::uint64_t>{4, 8, 12}));
  EXPECT_EQ(app.world().resource<time::VirtualTime>()->delta.count(), 64'000'004);
  EXPECT_EQ(app.world().resource<time::RealTime>()->delta, std::chrono::milliseconds(500));
}

TEST(App, ManualFrameStepOfAThirtiethOfASecond) {
  App app;
  // The wait of this set-up sits in its runner, so calling update() directly runs the thirty
  // frames without sleeping.
  run_config::offline_render(app);
  app.world().insert_resource(drive_clock());
  // 1/30 s becomes 33,333,333 ns, and thirty frames make 999,999,990 ns. That holds 62 whole ticks
  // of 16,000,001 ns (992,000,062 ns) and leaves 7,999,928 ns unspent, so 28 frames run two ticks
  // and two frames run three.
  app.world().insert_resource(time::TimeUpdateStrategy{time::ManualDuration{time::from_seconds(1.0 / 30.0)}});
  float frame_dt = 0.0f;
  float fixed_dt = 0.0f;
  // Both systems read the same Time resource. During the fixed stages it holds the timestep, and
  // by the update stage it must hold the frame's own delta again.
  app.add_system(Stage::update, "frame_dt", [&](World& w) { frame_dt = w.resource<time::Time>()->delta_secs(); });
  app.add_system(Stage::fixed_update, "fixed_dt", [&](World& w) { fixed_dt = w.resource<time::Time>()->delta_secs(); });
  for (int i = 0; i < 30; ++i) app.update();
  EXPECT_EQ(app.world().resource<time::FixedTime>()->ticks, 62u);
  EXPECT_EQ(app.world().resource<time::VirtualTime>()->elapsed.count(), 30 * 33'333'333);
  EXPECT_FLOAT_EQ(frame_dt, 1.0f / 30.0f);
  EXPECT_FLOAT_EQ(fixed_dt, 0.016f);
}

TEST(App, StrategyCanBeRewrittenBySystemEachFrame) {
  App app;
  run_config::headless(app);
  int frame = 0;
  // Must run before the time system of the same stage, so that the step it writes is used in this
  // very frame. After it, each step would come one frame late and the first frame would use the
  // headless step.
  app.add_system(Stage::first, "pace", [&](World& w) {
    ++frame;
    *w.resource_mut<time::TimeUpdateStrategy>() = time::ManualDuration{std::chrono::milliseconds(frame * 10)};
  }).before(quor_engine::labels::time_update);
  std::vector<std::int64_t> deltas;
  app.add_system(Stage::update, "read", [&](World& w) {
    deltas.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(w.resource<time::Time>()->delta).count());
  });
  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_EQ(deltas, (std::vector<std::int64_t>{10, 20, 30}));
}

TEST(App, NoFixedClockNoFixedTicks) {
  App app;
  run_config::headless(app);
  int ticks = 0;
  // The headless step is long enough for one tick per update, so the zero is due to the absent
  // FixedTime resource alone.
  app.add_system(Stage::fixed_update, "tick", [&](World&) { ++ticks; });
  for (int i = 0; i < 3; ++i) app.update();
  EXPECT_EQ(ticks, 0);
}

TEST(App, PluginGroupsDisableAndReplaceMembers) {
  std::vector<std::string> built;
  auto member = [&](const char* name) {
    return Plugin{name, [&built, name](App&) { built.emplace_back(name); }, {}, {}, {}};
  };
  PluginGroup group;
  group.add(member("one")).add(member("two")).add(member("three"));
  EXPECT_TRUE(group.disable("two"));
  EXPECT_FALSE(group.disable("four"));
  // A replacement takes over the place of the old member even under another name, and names()
  // leaves out disabled members, so "3" directly follows "one".
  EXPECT_TRUE(group.replace("three", member("3")));
  EXPECT_EQ(group.names(), (std::vector<std::string>{"one", "3"}));
  App app;
  app.add_plugins(group);
  EXPECT_EQ(built, (std::vector<std::string>{"one", "3"}));
  // Refused before its build step runs, so built keeps its two entries.
  EXPECT_FALSE(app.add_plugin(member("one")));
  EXPECT_EQ(built.size(), 2u);

  // The window plug-in is a member even when no primary window is given; leaving it out takes a
  // disable().
  auto standard = quor_engine::default_plugins(std::nullopt, quor_engine::window::ExitCondition::never);
  EXPECT_EQ(standard.names(), (std::vector<std::string>{"time", "input", "transform", "window", "audio"}));
}

TEST(App, PluginStepsRunBeforeStartUpOnceAllAreReady) {
  App app;
  std::vector<std::string> log;
  int polls = 0;
  // `ready` answers true on its third call. Each update asks once, so the first two end without a
  // frame, and the third runs both finish steps, then the clean-up, then start-up.
  Plugin slow{"slow", [&](App&) { log.emplace_back("build slow"); }, [&](App&) { log.emplace_back("finish slow"); },
              [&](App&) { log.emplace_back("cleanup slow"); }, [&](App&) { return ++polls >= 3; }};
  // Leaves cleanup and ready empty: an empty ready does not hold the app back, and an empty
  // cleanup is passed over.
  Plugin plain{"plain",
               [&](App& a) {
                 log.emplace_back("build plain");
                 a.add_system(Stage::startup, "s", [&](World&) { log.emplace_back("startup"); });
               },
               [&](App&) { log.emplace_back("finish plain"); }, {}, {}};
  app.add_plugin(slow);
  app.add_plugin(plain);
  app.update();
  app.update();
  EXPECT_EQ(app.frames(), 0u);
  app.update();
  EXPECT_EQ(app.frames(), 1u);
  EXPECT_EQ(log, (std::vector<std::string>{"build slow", "build plain", "finish slow", "finish plain", "cleanup slow",
                                           "startup"}));
}

TEST(App, ScriptedKeysReachTheKeyboard) {
  using quor_engine::input::KeyboardInput;
  using quor_engine::input::KeyCode;
  App app;
  run_config::headless(app);
  std::vector<std::pair<bool, bool>> seen;  // (held, just pressed) of W
  app.add_system(Stage::update, "read", [&](World& w) {
    const auto* k = w.resource<quor_engine::input::Keyboard>();
    seen.emplace_back(k->pressed(KeyCode::W), k->just_pressed(KeyCode::W));
  });
  // Sent between updates, so the message waits in the world until the input system reads it in the
  // next frame's first stage.
  app.world().send(KeyboardInput{KeyCode::W, true});
  app.update();
  app.world().send(KeyboardInput{KeyCode::W, true});  // a repeat is no new press
  app.update();
  app.world().send(KeyboardInput{KeyCode::W, false});
  app.update();
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{true, true}, {true, false}, {false, false}}));
  // Still true after the update, because the "just" flags are cleared when the input system next
  // runs and not at the end of the frame.
  EXPECT_TRUE(app.world().resource<quor_engine::input::Keyboard>()->just_released(KeyCode::W));
  // Text typed by a key the program does not name holds no key down.
  app.world().send(KeyboardInput{KeyCode::Unidentified, true, "&"});
  app.update();
  EXPECT_FALSE(app.world().resource<quor_engine::input::Keyboard>()->any_pressed());
}

}  // namespace

namespace {

using quor_engine::SystemId;

TEST(App, OneShotSystemsRunOnDemandFromOtherSystems) {
  App app;
  run_config::headless(app);
  int runs = 0;
  const SystemId replay = app.register_system("replay_tick", [&](World& w) {
    ++runs;
    w.commands().spawn(Spawned{runs});
  });
  std::vector<std::size_t> seen;
  app.add_system(Stage::update, "driver", [&, replay](World& w) -> SystemResult {
    for (int i = 0; i < 3; ++i) {
      // A failure becomes the driver's own result, so it would reach the app's error handler under
      // the driver's name.
      if (auto result = quor_engine::run_system(w, replay); !result) return result;
    }
    // Its commands wait for the end of the stage like any other.
    seen.push_back(w.query<const Spawned>().count());
    return {};
  });
  app.update();
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(seen, std::vector<std::size_t>{0});
  // The update stage has ended by now, so the three queued spawns have landed.
  EXPECT_EQ(app.world().query<const Spawned>().count(), 3u);

  auto unknown = quor_engine::run_system(app.world(), SystemId{99});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error(), "system is not registered");

  SystemId self{};
  // Captures self by reference, because the id exists only once register_system has returned; the
  // lambda reads it when it runs. The inner call is refused and the outer one hands that error
  // back.
  self = app.register_system("recursive", [&](World& w) -> SystemResult { return quor_engine::run_system(w, self); });
  auto recursive = quor_engine::run_system(app.world(), self);
  ASSERT_FALSE(recursive.has_value());
  EXPECT_EQ(recursive.error(), "system is already running");
}

struct Shot {
  int value = 0;
};

// Uses a World without an App, so there is no stage end to apply the commands and the test does it
// by hand. trigger() returns how many observers it ran.
TEST(App, ObserversFireOnceForTheirEntity) {
  World world;
  const auto camera = world.spawn();
  const auto other = world.spawn();
  std::vector<int> seen;
  world.commands().entity(camera).observe<Shot>([&](World&, quor_engine::ecs::Entity, const Shot& s) {
    seen.push_back(s.value);
  });
  EXPECT_EQ(world.trigger(camera, Shot{0}), 0u);  // not attached until the commands apply
  world.apply_commands();
  EXPECT_EQ(world.trigger(other, Shot{1}), 0u);
  EXPECT_EQ(world.trigger(camera, Shot{2}), 1u);
  // The observer was used up by the trigger before this one, so the same entity now has none.
  EXPECT_EQ(world.trigger(camera, Shot{3}), 0u);
  EXPECT_EQ(seen, std::vector<int>{2});

  // An observer of a despawned entity never reaches the slot's next occupant.
  world.observe<Shot>(other, [&](World&, quor_engine::ecs::Entity, const Shot&) { seen.push_back(-1); });
  world.despawn(other);
  const auto reused = world.spawn();
  // Without the same slot being handed out again, the check after this would prove nothing.
  ASSERT_EQ(reused.index, other.index);
  EXPECT_EQ(world.trigger(reused, Shot{4}), 0u);
  EXPECT_EQ(seen, std::vector<int>{2});
}

}  // namespace
