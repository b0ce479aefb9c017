/*
 * Builds the engine's standard plug-ins and the ready-made ways to run an app with them. In the
 * first stage the clocks advance, then keys and buttons are read, then the pointer and touches, so
 * later stages find the frame's time and input in place; transforms follow in post-update. The
 * run_config functions add the default group, with members switched off as needed, and set a
 * runner that calls update() until a system asks to exit.
 */
#include "quor_engine/app/plugins.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include "quor_engine/app/app.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/audio/output.hpp"
#include "quor_engine/platform/gamepad.hpp"
#include "quor_engine/platform/input.hpp"
#include "quor_engine/scene/transform.hpp"

namespace quor_engine {

Plugin time_plugin() {
  Plugin out;
  out.name = "time";
  out.build = [](App& app) {
    ecs::World& world = app.world();
    // Inserting only what is absent keeps a clock or strategy that the app put into the world
    // before adding the plug-in.
    world.insert_resource_if_absent<time::RealTime>();
    world.insert_resource_if_absent<time::VirtualTime>();
    world.insert_resource_if_absent<time::Time>();
    world.insert_resource_if_absent<time::TimeUpdateStrategy>(time::Automatic{});
    app.add_system(Stage::first, std::string(labels::time_update),
                   with_resources([](const time::TimeUpdateStrategy& strategy, time::RealTime& real,
                                     time::VirtualTime& clock, time::Time& view) {
                     time::advance(real, clock, strategy, std::chrono::steady_clock::now());
                     // Copied from the virtual clock, so its cap shows here too: with a cap of 64
                     // ms, a frame that took 500 ms gives systems a delta of 64 ms.
                     view = time::Time{clock.delta, clock.elapsed, false};
                   }));
  };
  return out;
}

Plugin input_plugin() {
  Plugin out;
  out.name = "input";
  out.build = [](App& app) {
    app.world().insert_resource_if_absent<input::Keyboard>();
    app.world().insert_resource_if_absent<input::MouseButtons>();
    app.world().insert_resource_if_absent<input::AccumulatedMouseMotion>();
    app.world().insert_resource_if_absent<input::Gamepads>();
    // One read position for each message type. They live in the system's capture, so a message
    // that is still held in the next frame is not applied twice.
    struct Cursors {
      ecs::MessageCursor keys, mouse_buttons, motion, connections, pad_buttons, pad_axes;
    };
    app.add_system(Stage::first, std::string(labels::input), with_resources([cursors = Cursors{}](ecs::World& w, input::Keyboard& keys) mutable -> SystemResult {
         input::Keyboard* keyboard = &keys;
         // Has to come before the messages are read; afterwards it would wipe the presses and
         // releases of this same frame.
         keyboard->clear_just();
         w.messages<input::KeyboardInput>().read(cursors.keys, [&](const input::KeyboardInput& key) {
           if (key.key == input::KeyCode::Unidentified) return;  // text only: nothing stays held
           if (key.pressed) {
             keyboard->press(key.key);
           } else {
             keyboard->release(key.key);
           }
         });
         if (auto* buttons = w.resource_mut<input::MouseButtons>()) {
           buttons->clear_just();
           w.messages<input::MouseButtonInput>().read(cursors.mouse_buttons, [&](const input::MouseButtonInput& b) {
             if (b.pressed) {
               buttons->press(b.button);
             } else {
               buttons->release(b.button);
             }
           });
         }
         // Holds the motion of one frame only, so it is reset and then summed: moves of (3, 1) and
         // (2, -4) give (5, -3), and a frame without moves gives zero.
         if (auto* motion = w.resource_mut<input::AccumulatedMouseMotion>()) {
           *motion = {};
           w.messages<input::MouseMotion>().read(cursors.motion, [&](const input::MouseMotion& m) {
             motion->x += m.x;
             motion->y += m.y;
           });
         }
         input::apply_gamepad_messages(w, cursors.connections, cursors.pad_buttons, cursors.pad_axes);
         return {};
       }))
        .after(labels::time_update);
    app.world().insert_resource_if_absent<input::Cursor>();
    app.world().insert_resource_if_absent<input::Touches>();
    app.add_system(Stage::first, "pointer_input",
                   with_resources([moves = ecs::MessageCursor{}, leaves = ecs::MessageCursor{},
                    touches = ecs::MessageCursor{}](ecs::World& w, input::Cursor& pointer,
                                                    input::Touches& touched) mutable -> SystemResult {
                     input::Cursor* cursor = &pointer;
                     input::Touches* fingers = &touched;
                     // Of several moves in one frame the last one's position stays.
                     w.messages<input::CursorMoved>().read(moves, [&](const input::CursorMoved& moved) {
                       cursor->position = std::array<float, 2>{moved.x, moved.y};
                     });
                     w.messages<input::CursorLeft>().read(leaves, [&](const input::CursorLeft&) { cursor->position.reset(); });
                     w.messages<input::TouchInput>().read(
                         touches, [&](const input::TouchInput& touch) { fingers->apply(touch); });
                     return {};
                   }))
        .after(labels::input);
  };
  return out;
}

Plugin transform_plugin() {
  Plugin out;
  out.name = "transform";
  out.build = [](App& app) {
    // Runs after the update stage, so it works on what that stage's systems changed, including the
    // commands they queued.
    app.add_system(Stage::post_update, std::string(labels::transform_propagation),
                   [](ecs::World& w) { transform::propagate(w); });
  };
  return out;
}

Plugin audio_plugin() { return audio::output::plugin(); }

// The order of the add() calls is the order in which the plug-ins are built. Callers get the group
// before it is added to an app, so they can still disable or replace members.
PluginGroup default_plugins(std::optional<window::WindowSettings> primary_window, window::ExitCondition exit_condition) {
  PluginGroup group;
  group.add(time_plugin());
  group.add(input_plugin());
  group.add(transform_plugin());
  group.add(window::plugin(std::move(primary_window), exit_condition));
  group.add(audio_plugin());
  return group;
}

std::function<std::uint8_t(App&)> schedule_runner(time::Duration wait) {
  return [wait](App& app) -> std::uint8_t {
    while (true) {
      const auto start = std::chrono::steady_clock::now();
      app.update();
      if (auto code = app.exit_requested()) return *code;
      // Measured from the start of the frame, so the time spent in update() counts: with a wait of
      // 16 ms, a 5 ms frame sleeps about 11 ms and a 20 ms frame does not sleep. The exit check
      // comes first, so the last frame is not followed by a wait.
      if (wait.count() > 0) std::this_thread::sleep_until(start + wait);
    }
  };
}

namespace run_config {

namespace {

void windowless(App& app, time::Duration wait) {
  PluginGroup group = default_plugins(std::nullopt, window::ExitCondition::never);
  // Members must be disabled before add_plugins(), which builds those still enabled.
  group.disable("window");
  group.disable("audio");
  app.add_plugins(group);
  app.set_runner(schedule_runner(wait));
}

}  // namespace

void headless(App& app) {
  app.world().insert_resource(RenderSettings{false, false});
  windowless(app, time::Duration{0});
  // Takes the place of the Automatic strategy that the time plug-in has just inserted, so each
  // update advances by the same step whatever the real time. Fixed ticks still need a FixedTime
  // from the caller.
  app.world().insert_resource(time::TimeUpdateStrategy{time::ManualDuration{headless_step}});
}

void offline_render(App& app) {
  app.world().insert_resource_if_absent<RenderSettings>();
  windowless(app, offline_frame_wait);
}

void windowed(App& app, window::WindowSettings primary, window::ExitCondition exit_condition, bool audio,
              const std::function<void(PluginGroup&)>& adjust) {
  app.world().insert_resource_if_absent<RenderSettings>();
  PluginGroup group = default_plugins(std::move(primary), exit_condition);
  if (adjust) adjust(group);
  // Comes after adjust, so an audio member that adjust put in as a replacement is switched off as
  // well.
  if (!audio) group.disable("audio");
  app.add_plugins(group);
  app.set_runner(schedule_runner(time::Duration{0}));
}

}  // namespace run_config

}  // namespace quor_engine
