/*
 * Runs the screen a drive ends on, from the hidden state through statistics, results, scoreboard
 * or wreck page to the confirmations. Each frame update() fetches the resources and update_with()
 * works through numbered steps: it picks the stage from the trial and the car's state, advances
 * timers, gathers input and hands it to pages(). That function changes only the PostRace state and
 * returns at most one command, which update_with() carries out last, after the sound cues. A
 * second system reads the wreck timer to slow the virtual clock. The order of the steps matters,
 * since later ones rely on the stage and flags set earlier in the same frame.
 */
#include "quor_app/menus/post_race/post_race.hpp"

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "quor_app/audio/hud_sound.hpp"
#include "quor_app/input/actions.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/menus/event_menu/launcher_flags.hpp"
#include "quor_app/menus/event_menu/leave.hpp"
#include "quor_app/menus/pause_menu/drive_actions.hpp"
#include "quor_app/menus/pause_menu/navigation.hpp"
#include "quor_app/menus/pause_menu/update.hpp"
#include "quor_app/menus/post_race/present.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/app/time.hpp"

namespace quor_app::post_race {

namespace {

using quor_base::text::plain;
using CueKind = quor_tools::hud_audio::Kind;
using Kind = Stage::Kind;

// The cursor is an index into these tables, so their order is the order on screen, and the first
// row is the one selected when a page opens.
constexpr std::array<PillRow, 4> result_rows{{
    {"post_race_menu_continue_button_header", Pill::Continue},
    {"post_race_menu_replay_button_header", Pill::Replay},
    {"post_race_menu_quit", Pill::Quit},
    {"terminal_damage_restart_button_header", Pill::Restart},
}};
constexpr std::array<PillRow, 3> wreck_rows{{
    {"terminal_damage_restart_button_header", Pill::Restart},
    {"terminal_damage_retire_button_header", Pill::Retire},
    {"terminal_damage_replay_button_header", Pill::Replay},
}};
constexpr std::array<PillRow, 3> test_drive_wreck_rows{{
    {"pause_mainmenu_button_restart_test_drive", Pill::Restart},
    {"pause_mainmenu_button_finish_test_drive", Pill::Retire},
    {"terminal_damage_replay_button_header", Pill::Replay},
}};
// The wreck page's retire row, where the unattended continue goes.
constexpr std::uint32_t retire_row = 1;
// The unattended continue presses whatever stands at retire_row. If a reordering moved Retire, a
// scripted drive would restart or replay instead of ending, so the build stops here.
static_assert(wreck_rows[retire_row].pill == Pill::Retire && test_drive_wreck_rows[retire_row].pill == Pill::Retire);

// Empty for the hidden, statistics and confirmation stages, which are not pages to return to.
// pages() dereferences the result unchecked, but only under the three kinds that have one.
std::optional<Return> page_of(Kind kind) {
  switch (kind) {
    case Kind::Results: return Return::Results;
    case Kind::Scoreboard: return Return::Scoreboard;
    case Kind::Wreck: return Return::Wreck;
    default: return std::nullopt;
  }
}

std::string record_head(const PostRace& p, const Driving& d) {
  return "drive_post_race version=1 segment=" + plain(p.segment) + " tick=" + plain(d.ticks());
}

void leave(quor_engine::ecs::World& world) {
  event_menu::leave(world, world.contains_resource<event_menu::FromMenu>());
}

// An instant replay asked for by the screen, centred on the wreck when one was seen.
void terminal_replay(quor_engine::ecs::World& world, const PostRace& p) {
  auto* replay = world.resource_mut<replay::Replay>();
  if (replay == nullptr) return;
  std::optional<double> at;
  // Ticks become seconds by the fixed step, the length of one simulation tick. Without a seen
  // wreck the time stays empty.
  if (p.wreck_seen) at = static_cast<double>(p.wreck_tick) * fixed_step_seconds;
  replay->request = replay::Request{replay::Kind::instant, replay::Origin::results, at};
}

// Finalizes an open race as the pause menu's retire does, leaving the player's status alone.
void finalize(Driving& d, const time_trial::Trial* trial) {
  // Without standings there is no race to settle, and one that is already over keeps its result
  // and is not printed again here.
  if (!d.opponents || !d.opponents->standings || d.opponents->standings->over()) return;
  Opponents& o = *d.opponents;
  const std::vector<float> speeds = o.speeds();
  // The speeds are floats, and finalize() takes doubles.
  const std::vector<double> widened(speeds.begin(), speeds.end());
  const std::array<std::size_t, 1> retired{0};
  o.standings->finalize(widened, retired, pause_menu::race_seconds(d, trial));
  // Printed after finalize(), so the lines show the settled order.
  for (const std::string& line : o.standings->classification(o.names)) {
    quor_base::trace::line("drive_race_result " + line);
  }
  o.classified = true;
}

struct PageResult {
  std::optional<Command> command;
};

// Applies one frame of input to the stage and cursors. Anything that touches the run itself is
// returned as a command, so this function needs no world.
PageResult pages(PostRace& p, const pause_menu::Presses& in) {
  PageResult r;
  const auto asking = [&](Confirm kind, Return from) {
    p.stage = Stage::confirming(kind, from);
    // A confirmation opens on accept. Declining moves this cursor to 0, so it is set again each
    // time one is asked for.
    p.confirm_cursor = 1;
  };
  switch (p.stage.kind) {
    case Kind::Hidden: break;
    case Kind::Stats:
      // Selecting is the only way off the statistics, and it also asks for the race to be
      // finalized before the results are read.
      if (in.select) {
        p.stage = stage_of(p.return_page);
        p.cursor = 0;
        r.command = Command{Command::Kind::Finalize};
      }
      break;
    case Kind::Results:
    case Kind::Scoreboard:
    case Kind::Wreck: {
      const Return page = *page_of(p.stage.kind);
      const auto table = rows(page, p.test_drive);
      const auto n = static_cast<std::uint32_t>(table.size());
      // Pages have four or three rows, so the cursor is clamped before it is used as an index. No
      // table is empty, so n - 1 cannot wrap.
      p.cursor = std::min(p.cursor, n - 1);
      if (in.up() || in.left()) {
        // Adding n first keeps the unsigned value from wrapping below zero. With n = 3 and cursor
        // 0 this gives (0 + 2) % 3 = 2, the last row; a plain 0 - 1 would wrap to 4294967295,
        // which is 0 modulo 3, and the cursor would not move.
        p.cursor = (p.cursor + n - 1) % n;
      } else if (in.down() || in.right()) {
        p.cursor = (p.cursor + 1) % n;
      }
      if (!in.select) break;
      // The row is read after the move above, so a direction and a select in one frame act on the
      // new row.
      switch (table[p.cursor].pill) {
        case Pill::Continue:
          // The scoreboard is followed by the results; from there, continuing leaves the run.
          if (page == Return::Scoreboard) {
            p.stage = Stage::of(Kind::Results);
            p.cursor = 0;
          } else {
            r.command = Command{Command::Kind::Exit};
          }
          break;
        case Pill::Replay:
          r.command = page == Return::Wreck ? Command{Command::Kind::TerminalReplay} : Command{Command::Kind::Replay, true};
          break;
        case Pill::Quit: asking(Confirm::Exit, page); break;
        case Pill::Restart: asking(Confirm::Restart, page); break;
        case Pill::Retire: asking(p.test_drive ? Confirm::FinishTestDrive : Confirm::RetireRace, page); break;
      }
      break;
    }
    case Kind::Confirm: {
      // Any direction swaps the two choices: 1 - 1 = 0 and 1 - 0 = 1. The min keeps a larger value
      // from wrapping below zero.
      if (in.direction) p.confirm_cursor = 1 - std::min<std::uint32_t>(p.confirm_cursor, 1);
      // Back declines whatever the cursor says, and is tested before accepting. The page cursor is
      // left alone, so the player returns to the row that asked.
      if (in.back || (in.select && p.confirm_cursor == 0)) {
        p.stage = stage_of(p.stage.from);
      } else if (in.select) {
        if (p.stage.confirm == Confirm::Restart) {
          // The screen is hidden at once, before the restart command runs. The other accepted
          // choices leave the run and keep the confirmation as the stage.
          p.stage = Stage::hidden();
          r.command = Command{Command::Kind::Restart};
        } else if (p.stage.confirm == Confirm::RetireRace) {
          r.command = Command{Command::Kind::RetireAndExit};
        } else {
          r.command = Command{Command::Kind::Exit};
        }
      }
      break;
    }
  }
  return r;
}

}  // namespace

Stage stage_of(Return page) noexcept {
  switch (page) {
    case Return::Results: return Stage::of(Kind::Results);
    case Return::Scoreboard: return Stage::of(Kind::Scoreboard);
    case Return::Wreck: return Stage::of(Kind::Wreck);
  }
  // Reached only by a value outside the enumeration.
  return Stage::of(Kind::Results);
}

std::string_view name(Return page) noexcept {
  switch (page) {
    case Return::Results: return "Results";
    case Return::Scoreboard: return "Scoreboard";
    case Return::Wreck: return "Wreck";
  }
  return "Results";
}

std::string stage_text(const Stage& stage) {
  switch (stage.kind) {
    case Kind::Hidden: return "Hidden";
    case Kind::Stats: return "Stats";
    case Kind::Results: return "Results";
    case Kind::Scoreboard: return "Scoreboard";
    case Kind::Wreck: return "Wreck";
    case Kind::Confirm:
      return "Confirm(" + std::string(pause_menu::name(stage.confirm)) + ", " + std::string(name(stage.from)) + ")";
  }
  return "Hidden";
}

std::string command_text(const Command& command) {
  switch (command.kind) {
    case Command::Kind::Replay: return command.full ? "Replay(Full)" : "Replay(Instant)";
    case Command::Kind::Finalize: return "Finalize";
    case Command::Kind::Restart: return "Restart";
    case Command::Kind::Exit: return "Exit";
    case Command::Kind::RetireAndExit: return "RetireAndExit";
    case Command::Kind::TerminalReplay: return "TerminalReplay";
  }
  return "Finalize";
}

std::span<const PillRow> rows(Return page, bool test_drive) noexcept {
  // The test-drive flag matters on the wreck page alone. The returned span views a constant table,
  // so it stays valid for the whole program.
  if (page != Return::Wreck) return result_rows;
  if (test_drive) return test_drive_wreck_rows;
  return wreck_rows;
}

// Starts from a default state and copies over what should survive. A field added to PostRace is
// therefore cleared on a restart unless it is also copied here.
void PostRace::reset(std::uint64_t new_segment) {
  PostRace fresh;
  fresh.test_drive = test_drive;
  fresh.return_page = return_page;
  fresh.repeat_active = repeat_active;
  fresh.repeat_direction = repeat_direction;
  fresh.repeat_timer = repeat_timer;
  fresh.segment = new_segment;
  *this = std::move(fresh);
}

Terminal terminal_state(std::uint32_t status) noexcept {
  if (status == disqualified_status) return Terminal::disqualified;
  if (status == wheel_damaged_status || status == wheel_off_status) return Terminal::wrecked;
  // Any other status counts as still driving.
  return Terminal::none;
}

CarState car_state(const Driving& d) {
  const auto& car = d.car();
  const auto v = car.velocity();
  const auto w = car.angular_velocity();
  CarState s;
  s.terminal = terminal_state(car_sample(car).status);
  // Lengths of the velocity vectors, so the direction of travel or spin does not matter.
  s.speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  s.angular_speed = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  return s;
}

double slow_motion_speed(float wreck_timer) noexcept {
  if (wreck_timer < 1.0f) return 0.1;
  // The curve starts at 0.1, so there is no jump at one second. At 1.25 s, t = 0.5 and the speed
  // is 0.25 + 0.1 = 0.35; at 1.5 s, t = 1 and 1.1 is capped to 1.
  const double t = 2.0 * (static_cast<double>(wreck_timer) - 1.0);
  return std::min(t * t + 0.1, 1.0);
}

namespace {

quor_engine::SystemResult update_with(quor_engine::ecs::World& world, PostRace& p, Driving& d,
                                      const input::Actions& actions, input::ShiftQueue& shifts, Unattended& unattended,
                                      const CarProbe& probe) {

  // 1. A replay has the screen.
  if (const auto* replay = world.resource<replay::Replay>(); replay != nullptr && !replay->idle()) return {};
  // Real time, not virtual time, so the slow motion does not stretch this screen's own timers.
  // Without the clock dt stays 0 and the timers stand still.
  float dt = 0.0f;
  if (const auto* real = world.resource<quor_engine::time::RealTime>()) {
    dt = static_cast<float>(quor_engine::time::seconds(real->delta));
  }

  // 2. A restarted run starts hidden.
  if (p.segment != d.segment) p.reset(d.segment);

  // 3. A completed timed run shows its statistics.
  auto* trial = world.resource_mut<time_trial::Trial>();
  // True only in the frame that opens the statistics. The wreck steps below then treat the car as
  // not wrecked.
  bool stats = false;
  if (trial != nullptr && std::holds_alternative<time_trial::Complete>(trial->phase()) && p.stage.kind == Kind::Hidden) {
    quor_base::trace::line(record_head(p, d) + " stage=stats");
    p.stage = Stage::of(Kind::Stats);
    p.stat_page = 0;
    p.stat_timer = 0.0f;
    stats = true;
  }

  // 4. A disqualified car goes straight to the return page.
  const CarState car = probe(d);
  // The stage is tested again because step 3 may just have changed it: a completed run shows its
  // statistics even if the car is disqualified.
  if (car.terminal == Terminal::disqualified && p.stage.kind == Kind::Hidden) {
    quor_base::trace::line(record_head(p, d) + " stage=results reason=disqualified");
    p.stage = stage_of(p.return_page);
    p.cursor = 0;
  }

  // 5, 6. The wreck and whether the car has come to rest.
  const bool wrecked = car.terminal == Terminal::wrecked && !stats;
  if (wrecked) {
    // The tick is taken once per wreck, so the replay centres on the moment it was first seen.
    // Clearing the flag when the car is no longer wrecked lets a later wreck take its own tick.
    if (!p.wreck_seen) {
      p.wreck_seen = true;
      p.wreck_tick = d.ticks();
    }
  } else {
    p.wreck_seen = false;
  }
  const bool settled = car.angular_speed <= 0.1f && car.speed <= 0.5f;
  // Pausing freezes the wreck countdown; the statistics pages and the unattended timer use dt and
  // run on.
  const float game_dt = d.paused ? 0.0f : dt;

  // 7. The wreck page once the car has rested a second, at least 2 s after the wreck (a car that
  // keeps rolling counts as at rest after 4 s).
  if (p.stage.kind == Kind::Hidden && wrecked) {
    p.wreck_timer += game_dt;
    if (p.wreck_timer >= 2.0f) {
      // Once set, settling holds even if the car moves again. A car at rest by 2 s gets the page
      // at about 3 s, one that keeps rolling at about 5 s.
      if (p.settling) {
        p.settle_timer += game_dt;
        if (p.settle_timer >= 1.0f) {
          p.stage = Stage::of(Kind::Wreck);
          p.cursor = 0;
          p.terminal_request = true;
          quor_base::trace::line(record_head(p, d) + " stage=wreck");
        }
      } else if (settled || p.wreck_timer > 4.0f) {
        p.settling = true;
      }
    }
  } else {
    // Also reached once a page is open, so the slow motion has no running timer to follow.
    p.wreck_timer = 0.0f;
    p.settling = false;
  }

  // 8. The wreck's own replay, unless the run continues by itself.
  if (!unattended.read) {
    unattended.seconds = settings::diagnostics().results_continue;
    unattended.read = true;
  }
  // Both the setting and a script are needed; a person driving is never moved on by the timer.
  const bool by_itself = unattended.seconds.has_value() && d.script.has_value();
  if (p.terminal_request) {
    // Cleared before use, so one wreck page asks for one replay even when the unattended run skips
    // it.
    p.terminal_request = false;
    if (!by_itself) terminal_replay(world, p);
  }

  // 9. The statistics pages: two for a race's results, one before a scoreboard.
  if (p.stage.kind == Kind::Stats) {
    p.stat_timer += dt;
    const std::uint32_t count = p.return_page == Return::Results ? 2 : 1;
    // Subtracting the 2 s instead of zeroing keeps the remainder: 1.9 s plus a frame of 0.3 s
    // turns the page with 0.2 s already counted. The last page stays until it is selected away.
    while (p.stat_timer >= 2.0f && p.stat_page + 1 < count) {
      p.stat_timer -= 2.0f;
      ++p.stat_page;
    }
  }

  // 10. The directions.
  pause_menu::Presses in = pause_menu::pressed(actions);
  // Computed before the hidden check, so the auto-repeat keeps track of the held direction while
  // no page is shown.
  in.direction = pause_menu::fire(pause_menu::Repeat{p.repeat_active, p.repeat_direction, p.repeat_timer},
                                  pause_menu::held_direction(actions), dt);

  // 11. Nothing more while hidden.
  if (p.stage.kind == Kind::Hidden) return {};

  // 12. The unattended continue: every page goes on after its time, the wreck page by retiring,
  // and a confirmation it led to is accepted.
  if (by_itself) {
    unattended.timer += dt;
    if (unattended.timer >= *unattended.seconds) {
      // The timer starts again for the next stage. With a setting of 3 s, the wreck page picks its
      // retire row after 3 s and the confirmation is accepted 3 s later.
      unattended.timer = 0.0;
      if (p.stage.kind == Kind::Confirm) {
        p.confirm_cursor = 1;
      } else {
        p.cursor = p.stage.kind == Kind::Wreck ? retire_row : 0;
      }
      in.select = true;
    }
  }

  // 13. The keys used here shift no gears.
  while (shifts.take()) {
  }

  // 14. The pages.
  const Stage was = p.stage;
  // Copied after the unattended continue has placed the cursors, so those jumps are not heard as
  // moves.
  const std::uint32_t cursor_was = p.cursor;
  const std::uint32_t confirm_was = p.confirm_cursor;
  const PageResult result = pages(p, in);

  // 15. The cues.
  const auto cue = [&](CueKind kind) { p.cues.push_back(Cue{kind, 0}); };
  // A change of the confirm cursor counts only if the confirmation was already open, since opening
  // one may set it from 0 to 1.
  if (cursor_was != p.cursor || (was.kind == Kind::Confirm && confirm_was != p.confirm_cursor)) cue(CueKind::move);
  // Opening or closing a confirmation gives this cue and an overlay cue.
  if (was != p.stage || result.command) cue(in.back ? CueKind::back : CueKind::select);
  if (p.stage.kind == Kind::Confirm && was.kind != Kind::Confirm) cue(CueKind::overlay_on);
  if (was.kind == Kind::Confirm && p.stage.kind != Kind::Confirm) cue(CueKind::overlay_off);
  if (const auto* sink = world.resource<hud_sound::HudSink>()) {
    for (const Cue c : p.cues) sink->send(c);
  }
  // Cleared with or without a sink, so cues do not pile up where nothing plays them.
  p.cues.clear();

  // 16. The command.
  if (!result.command) return {};
  const Command command = *result.command;
  quor_base::trace::line(record_head(p, d) + " command=" + command_text(command) + " stage=" + stage_text(p.stage));
  switch (command.kind) {
    case Command::Kind::Finalize: finalize(d, trial); break;
    case Command::Kind::Restart: restart(d, trial); break;
    case Command::Kind::Exit: leave(world); break;
    case Command::Kind::RetireAndExit:
      // The player is retired while the drive is still there, and only then is it left.
      pause_menu::retire_player(d, trial);
      leave(world);
      break;
    case Command::Kind::Replay:
      if (auto* replay = world.resource_mut<replay::Replay>()) {
        // Only the request is stored. The stage stays as it is, so the same page is back once the
        // replay is idle again.
        replay->request = replay::Request{command.full ? replay::Kind::full : replay::Kind::instant,
                                          replay::Origin::results, std::nullopt};
      }
      break;
    case Command::Kind::TerminalReplay: terminal_replay(world, *world.resource<PostRace>()); break;
  }
  return {};
}

}  // namespace

quor_engine::SystemResult update(quor_engine::ecs::World& world, Unattended& unattended, const CarProbe& probe) {
  return quor_engine::with_resources([&](quor_engine::ecs::World& w, PostRace& p, Driving& d,
                                         const input::Actions& actions, input::ShiftQueue& shifts) {
    return update_with(w, p, d, actions, shifts, unattended, probe);
  })(world);
}

quor_engine::SystemFn wreck_slow_motion_system() {
  // The flag belongs to the system and remembers that it changed the clock. Full speed is written
  // back once, and frames without a wreck leave the clock's speed alone.
  return [slowed = false](quor_engine::ecs::World& world) mutable -> quor_engine::SystemResult {
    const auto* p = world.resource<PostRace>();
    auto* clock = world.resource_mut<quor_engine::time::VirtualTime>();
    if (p == nullptr || clock == nullptr) return {};
    if (p->stage.kind == Kind::Hidden && p->wreck_timer > 0.0f && p->wreck_timer < 2.0f) {
      clock->relative_speed = slow_motion_speed(p->wreck_timer);
      slowed = true;
    } else if (slowed) {
      clock->relative_speed = 1.0;
      slowed = false;
    }
    return {};
  };
}

void install(quor_engine::App& app, bool test_drive) {
  PostRace post;
  post.test_drive = test_drive;
  app.world().insert_resource(std::move(post));
  // The unattended state lives in the lambda, which is why it is mutable. Running before the
  // driving keys lets an open page empty the shift queue first.
  app.add_system_fn(quor_engine::Stage::update, std::string(update_label),
                    [unattended = Unattended{}](quor_engine::ecs::World& world) mutable {
                      return update(world, unattended);
                    })
      .before(pause_menu::update_label)
      .before("quor_app::drive_actions");
  // Placed after the update so that it reads this frame's wreck timer.
  app.add_system_fn(quor_engine::Stage::update, std::string(slow_motion_label), wreck_slow_motion_system())
      .after(update_label);
  app.add_system_fn(quor_engine::Stage::update, std::string(spawn_label), spawn_system()).after(update_label);
  // Presenting comes after spawning, and its state is kept between frames in the lambda.
  app.add_system_fn(quor_engine::Stage::update, std::string(present_label),
                    [state = Presented{}](quor_engine::ecs::World& world) mutable { return present(world, state); })
      .after(spawn_label);
}

}  // namespace quor_app::post_race
