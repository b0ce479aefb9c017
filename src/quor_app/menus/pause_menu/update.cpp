/*
 * Runs the pause menu for one frame. pages() turns the frame's presses into changes of the
 * PauseMenu and returns one Act; perform() then carries that act out on Driving and the other
 * resources, so the page logic needs no world. choose_cues() compares a copy taken before pages()
 * with the menu after it, which ties the order of the calls. The menu's open flag and the drive's
 * paused flag are separate and are kept in step here. A confirmed restart lasts several frames,
 * carried by darken and darken_timer, and during them no presses are read.
 */
#include "quor_app/menus/pause_menu/update.hpp"

#include <algorithm>
#include <string>

#include "quor_app/audio/hud_sound.hpp"
#include "quor_app/input/actions.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/menus/event_menu/launcher_flags.hpp"
#include "quor_app/menus/event_menu/leave.hpp"
#include "quor_app/menus/pause_menu/drive_actions.hpp"
#include "quor_app/menus/pause_menu/navigation.hpp"
#include "quor_app/menus/pause_menu/pause_menu.hpp"
#include "quor_app/menus/post_race/post_race.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/settings/writers.hpp"
#include "quor_base/env.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/system_params.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app::pause_menu {

// Begins with off, so a missing or unreadable text ends as off and never as unread; update_with()
// would otherwise read the variable again in the next frame. "2.5" gives on with at = 2.5, "soon"
// gives off.
RestartScript RestartScript::from(std::optional<std::string_view> text) {
  RestartScript script;
  script.state = State::off;
  if (!text) return script;
  if (const auto at = quor_base::parse::f64(*text)) {
    script.state = State::on;
    script.at = static_cast<float>(*at);
  }
  return script;
}

namespace {

using quor_base::text::plain;
using CueKind = quor_tools::hud_audio::Kind;
using Page = Screen::Page;

// The action of a frame.
enum class Act : std::uint8_t {
  // restart_darken only starts the fade. The restart itself has no act: update_with() performs it
  // when the fade is over.
  none, open, resume, instant_replay, restart_darken, retire_race, finish_test_drive, reset_car, apply, save, unavailable,
};

// The actions that print the word record, by their word.
std::string_view word(Act act) {
  switch (act) {
    case Act::open: return "open";
    case Act::resume: return "resume";
    case Act::instant_replay: return "instant-replay";
    case Act::restart_darken: return "restart_darken";
    case Act::retire_race: return "retire-race";
    case Act::finish_test_drive: return "finish-test-drive";
    case Act::reset_car: return "reset-car";
    // The empty word tells perform() to print no word record. That covers none as well as apply,
    // save and unavailable, which print lines of their own.
    default: return {};
  }
}

// The part of the menu that choose_cues() compares, as it stood before the pages ran.
struct Before {
  bool open = false;
  Screen screen;
  std::uint32_t main = 0;
  std::uint32_t options = 0;
  std::uint32_t setup = 0;
  std::uint32_t confirm = 0;
  Options values;
};

Before before(const PauseMenu& m) {
  // Filled by position, so the order must match the members of Before; the four cursors share a
  // type and a swap would compile.
  return {m.open, m.screen, m.main_cursor, m.options_cursor, m.setup_cursor, m.confirm_cursor, m.options};
}

// (cursor + n - 1) mod n up, (cursor + 1) mod n down.
void move(std::uint32_t& cursor, std::size_t n, const Presses& p) {
  // An empty table would make count - 1 wrap around and the remainder divide by zero.
  if (n == 0) return;
  const auto count = static_cast<std::uint32_t>(n);
  // Pulls in a cursor left over from a longer table: 5 with five rows becomes 4.
  cursor = std::min(cursor, count - 1);
  if (p.up()) {
    // Adding count before taking 1 off keeps the unsigned value from going below zero: from 0 of
    // 5, (0 + 5 - 1) % 5 is 4.
    cursor = (cursor + count - 1) % count;
  } else if (p.down()) {
    cursor = (cursor + 1) % count;
  }
}

// What pages() hands to perform(). tunes has a meaning only with save, and label only with
// unavailable.
struct Frame {
  Act act = Act::none;
  bool tunes = false;            // a save of the advanced page
  std::string_view label;        // the unavailable button's
};

// Handles the page that was showing when the frame began. A page opened here sees its first press
// in the next frame, so one press cannot both open a confirmation and accept it.
Frame pages(PauseMenu& m, const Presses& p) {
  Frame f;
  // In an open menu the pause key works as back; in a closed one only the pause key does anything.
  const bool back = p.back || p.pause;
  if (!m.open) {
    if (p.pause) {
      m.open = true;
      m.screen = Screen::main();
      m.main_cursor = 0;
      f.act = Act::open;
    }
    return f;
  }
  switch (m.screen.page) {
    case Page::Main: {
      const auto table = buttons(m.test_drive);
      if (back) {
        m.open = false;
        f.act = Act::resume;
        break;
      }
      // The cursor moves before select is looked at, so a direction and select in the same frame
      // choose the button moved onto.
      move(m.main_cursor, table.size(), p);
      if (p.extra && m.reset_allowed) {
        m.screen = Screen::confirming(Confirm::ResetCar);
        // Row 1 accepts and row 0 declines. Every confirmation opens on accept.
        m.confirm_cursor = 1;
      } else if (p.select) {
        const Button& button = table[m.main_cursor];
        switch (button.action) {
          case ButtonAction::Continue:
            m.open = false;
            f.act = Act::resume;
            break;
          // The menu stays open and the drive paused; perform() only files the request.
          case ButtonAction::InstantReplay: f.act = Act::instant_replay; break;
          case ButtonAction::Restart:
            m.screen = Screen::confirming(Confirm::Restart);
            m.confirm_cursor = 1;
            break;
          case ButtonAction::Retire:
            m.screen = Screen::confirming(Confirm::RetireRace);
            m.confirm_cursor = 1;
            break;
          case ButtonAction::FinishTestDrive:
            m.screen = Screen::confirming(Confirm::FinishTestDrive);
            m.confirm_cursor = 1;
            break;
          case ButtonAction::Options:
            m.screen = Screen::options();
            m.options_cursor = 0;
            break;
          case ButtonAction::GhostCar:
            f.act = Act::unavailable;
            f.label = button.label;
            break;
        }
      }
      break;
    }
    case Page::Confirm: {
      // With two rows any direction is a flip. The minimum brings a stray value down to 1 first,
      // so the subtraction cannot go below zero: 7 becomes 1, then 0.
      if (p.direction) m.confirm_cursor = 1 - std::min<std::uint32_t>(m.confirm_cursor, 1);
      if (back || (p.select && m.confirm_cursor == 0)) {
        m.screen = Screen::main();
      } else if (p.select) {
        if (m.screen.confirm == Confirm::Restart) {
          // The menu stays open on the confirmation while the screen darkens, so the break skips
          // the closing below. This is why the restart_darken record names the confirmation as its
          // screen.
          m.darken = 1;
          m.darken_timer = 0.0f;
          f.act = Act::restart_darken;
          break;
        }
        switch (m.screen.confirm) {
          case Confirm::RetireRace: f.act = Act::retire_race; break;
          case Confirm::FinishTestDrive: f.act = Act::finish_test_drive; break;
          case Confirm::ResetCar: f.act = Act::reset_car; break;
          default: break;  // the menu never asks the others
        }
        // Done before perform() prints, so the records of these acts read screen=Main.
        m.open = false;
        m.screen = Screen::main();
      }
      break;
    }
    case Page::Options: {
      const auto offered = setup_pages(m.advanced);
      if (back) {
        m.screen = Screen::main();
        break;
      }
      move(m.options_cursor, offered.size(), p);
      if (p.select) {
        m.screen = Screen::setup_page(offered[m.options_cursor]);
        m.setup_cursor = 0;
        // The values that undo puts back. They are taken on each entry to a page, so undo reaches
        // back to that entry and no further.
        m.snapshot = m.options;
      }
      break;
    }
    case Page::Setup: {
      const auto rows = setup_rows(m.screen.setup);
      if (back) {
        f.act = Act::save;
        // Read before the screen is replaced on the next line. Only the advanced page asks for the
        // tunes to be saved as well.
        f.tunes = m.screen.setup == Setup::Advanced;
        m.screen = Screen::options();
        break;
      }
      // Without a change, undo falls through to the ordinary handling and applies nothing.
      if (p.extra && m.options != m.snapshot) {
        m.options = m.snapshot;
        f.act = Act::apply;
        break;
      }
      const Options was = m.options;
      move(m.setup_cursor, rows.size(), p);
      if (p.left() || p.right()) m.options = change(m.options, rows[m.setup_cursor].field, p.right());
      // A value already at its limit comes back unchanged, so there is no apply, and choose_cues()
      // answers the press with dead_end.
      if (m.options != was) f.act = Act::apply;
      break;
    }
  }
  return f;
}

bool is_confirm(const Screen& s) { return s.page == Page::Confirm; }

// The option fields 0..8: everything but the tunes.
bool values_changed(const Options& a, const Options& b) {
  // Giving the copy b's tunes leaves the comparison to the remaining fields.
  Options x = a;
  x.tunes = b.tunes;
  return x != b;
}

// Queues the cues in the order they are sent. Accepting a restart, for example, gives select,
// overlay_off and screen_whoosh_out.
void choose_cues(PauseMenu& m, const Before& b, const Presses& p) {
  const auto cue = [&](CueKind kind) { m.cues.push_back(Cue{kind, 0}); };
  if (!b.open && !m.open) return;
  if (!b.open) {
    cue(CueKind::screen_whoosh_in);
    return;
  }
  // A confirmed restart counts as closing although the menu is still open. The frame that really
  // closes it returns before reaching this function, so the sounds have to come now.
  const bool closing = !m.open || m.darken != 0;
  const bool back = p.back || p.pause;
  const bool moved = b.main != m.main_cursor || b.options != m.options_cursor || b.setup != m.setup_cursor ||
                     b.confirm != m.confirm_cursor;
  if (b.screen != m.screen || closing) {
    // Judged by the key and not by the result: declining with select sounds as select, leaving
    // with the back key as back.
    cue(back ? CueKind::back : CueKind::select);
  } else if (values_changed(b.values, m.options) || moved || b.values.tunes != m.options.tunes) {
    // A moved cursor, including the flip of a confirmation, takes precedence over a changed value.
    cue(moved ? CueKind::move : CueKind::item);
  } else if (m.screen.page == Page::Setup && (p.left() || p.right())) {
    cue(CueKind::dead_end);
  }
  if (closing) {
    if (is_confirm(b.screen)) cue(CueKind::overlay_off);
  } else if (is_confirm(m.screen) && !is_confirm(b.screen)) {
    cue(CueKind::overlay_on);
  } else if (is_confirm(b.screen) && !is_confirm(m.screen)) {
    cue(CueKind::overlay_off);
  }
  if (closing) cue(CueKind::screen_whoosh_out);
}

void leave(quor_engine::ecs::World& world) {
  event_menu::leave(world, world.contains_resource<event_menu::FromMenu>());
}

// The steering response the menu's linearity gives, handed to the car that drives when it
// differs from what the car has.
void steer_response(Driving& d, const Options& options) {
  // Maps 0..100 onto -1..1: 50 gives 0, 0 gives -1 and 70 gives about 0.4.
  const float response = (static_cast<float>(options.linearity) / 100.0f - 0.5f) * 2.0f;
  auto aids = d.car().assists();
  // An exact comparison will do, since the same linearity computes the same float. Changing
  // another option therefore does not touch the car.
  if (aids.response == response) return;
  aids.response = response;
  if (!d.world) return;
  auto set = d.set_assists(aids);
  if (!set) quor_base::trace::warning("steering response not applied: " + set.error());
}

void perform(quor_engine::ecs::World& world, PauseMenu& m, Driving& d, const Frame& f) {
  // Printed before the act is carried out, so the tick and segment are those of the press, and
  // lines printed by the act itself follow this one.
  if (const auto w = word(f.act); !w.empty()) {
    quor_base::trace::line("drive_menu version=1 segment=" + plain(d.segment) + " tick=" + plain(d.ticks()) +
                           " action=" + std::string(w) + " screen=" + screen_text(m.screen));
  }
  auto* trial = world.resource_mut<time_trial::Trial>();
  switch (f.act) {
    case Act::none:
    case Act::restart_darken:
      break;
    case Act::open:
      d.paused = true;
      d.report("pause", d.last_controls);
      break;
    case Act::resume:
      d.paused = false;
      d.report("resume", d.last_controls);
      break;
    // The player is retired before the screen changes. With a PostRace resource its return page is
    // shown; without one there is no screen to go to and the race is left.
    case Act::retire_race:
      retire_player(d, trial);
      d.paused = false;
      if (auto* post = world.resource_mut<post_race::PostRace>()) {
        post->stage = post_race::stage_of(post->return_page);
        post->stat_timer = 0.0f;
      } else {
        leave(world);
      }
      break;
    case Act::finish_test_drive:
      leave(world);
      break;
    // The result is dropped because reset_car() prints whether it was accepted. The menu closes
    // and the drive goes on either way.
    case Act::reset_car:
      d.paused = false;
      (void)reset_car(d);
      break;
    case Act::instant_replay:
      if (auto* replay = world.resource_mut<replay::Replay>()) {
        // The drive's position in seconds, counted in fixed steps, so time spent paused is not
        // part of it.
        replay->request = replay::Request{replay::Kind::instant, replay::Origin::pause_menu,
                                          static_cast<double>(d.ticks()) * fixed_step_seconds};
      }
      break;
    // Runs for every changed option and for undo, and reaches the drive at once. Nothing goes to
    // disk until the page is left.
    case Act::apply: {
      const Options& o = m.options;
      quor_base::trace::line("drive_menu version=1 action=apply effects=" + plain(o.effects) +
                             " speech=" + plain(o.speech) + " music=" + plain(o.music) +
                             " linearity=" + plain(o.linearity) + " lap_timer=" + plain(o.lap_timer) +
                             " position=" + plain(o.position) + " mph=" + plain(o.mph) +
                             " minimap=" + plain(o.minimap) + " dials=" + plain(o.dials) +
                             " tunes=" + tunes_text(o));
      if (auto* actions = world.resource_mut<input::Actions>()) apply_tunes(actions->map, o);
      steer_response(d, o);
      m.miles = o.mph;
      break;
    }
    case Act::save:
      // Without a path the options live in memory only, and no record is printed.
      if (m.settings_path) {
        if (auto saved = settings::save_options(*m.settings_path, m.options, f.tunes); saved) {
          quor_base::trace::line("drive_menu version=1 action=save tunes=" + plain(f.tunes) +
                                 " path=" + m.settings_path->string());
        } else {
          // A failed write costs only the file: m.options keeps its values, and pages() has
          // already gone back to the options page.
          quor_base::trace::line("drive_menu version=1 action=save_failed error=" + saved.error());
        }
      }
      break;
    case Act::unavailable:
      quor_base::trace::line("drive_menu version=1 action=unavailable button=" + std::string(f.label));
      break;
  }
}

void discard(input::ShiftQueue& shifts) {
  // Taking removes a request, so the empty body is enough to drain the queue.
  while (shifts.take()) {
  }
}

}  // namespace

namespace {

quor_engine::SystemResult update_with(quor_engine::ecs::World& world, PauseMenu& m, Driving& d,
                                      const input::Actions& actions, input::ShiftQueue& shifts, RestartScript& script) {

  // 1. Another screen or a replay has the input. (The screen fade of the transitions, which
  // would hold it too, is not in the program yet.)
  if (const auto* replay = world.resource<replay::Replay>(); replay != nullptr && !replay->idle()) return {};
  // While one of these gates holds, the key repeat and the script stand still too. A script whose
  // time passes meanwhile starts in the first free frame.
  if (const auto* front = world.resource<front_end::FrontEnd>(); front != nullptr && front->withhold_keys) return {};
  if (const auto* post = world.resource<post_race::PostRace>();
      post != nullptr && post->stage.kind != post_race::Stage::Kind::Hidden) {
    return {};
  }

  // 2. Something else resumed the drive.
  if (m.open && !d.paused) {
    // Closes without cue or record, and clearing darken drops a restart that was still waiting for
    // its fade.
    m.open = false;
    m.screen = Screen::main();
    m.darken = 0;
  }

  // 3. Real time, unscaled.
  float dt = 0.0f;
  // Without the clock resource both stay 0, so the fade and the key repeat do not advance.
  double elapsed = 0.0;
  if (const auto* real = world.resource<quor_engine::time::RealTime>()) {
    dt = static_cast<float>(quor_engine::time::seconds(real->delta));
    elapsed = quor_engine::time::seconds(real->elapsed);
  }

  // 4. The darkening before a confirmed restart.
  if (m.darken == 1) {
    // The confirming frame left the timer at 0, so counting starts one frame later. At 0.016 s a
    // frame the limit is passed in the seventh, at 0.112 s.
    m.darken_timer += dt;
    if (m.darken_timer >= 0.1f) {
      m.open = false;
      m.screen = Screen::main();
      m.darken = 0;
      // Must come before restart(), so that it names the run being given up.
      quor_base::trace::line("drive_menu version=1 segment=" + plain(d.segment) + " tick=" + plain(d.ticks()) +
                             " action=restart");
      restart(d, world.resource_mut<time_trial::Trial>());
      // The new run starts driving: the pause belonged to the menu that is now closed.
      d.paused = false;
    }
    // Gear requests made during the fade, or in the frame of the restart, must not reach the new
    // run.
    discard(shifts);
    return {};
  }

  // 5. The directions and presses of the frame.
  Presses presses = pressed(actions);
  // The repeat state lives in the menu and is handed over by reference, so a held key keeps its
  // timing from frame to frame.
  presses.direction = fire(Repeat{m.repeat_active, m.repeat_direction, m.repeat_timer}, held_direction(actions), dt);

  // 6. The scripted restart.
  if (script.state == RestartScript::State::unread) {
    const auto text = quor_base::env::var("QUOR_PAUSE_RESTART_AT");
    // The result is on or off, so this block runs once. Only the number is kept, and the view may
    // end with the local text.
    script = RestartScript::from(text ? std::optional<std::string_view>(*text) : std::nullopt);
  }
  if (script.state == RestartScript::State::on && elapsed >= static_cast<double>(script.at)) {
    // One made-up press per frame: pause, then down until the restart row, then select. On any
    // other page the script waits. It is set after fire(), so no repeat delay applies and the
    // cursor moves a row every frame.
    if (script.step == 0) {
      if (!m.open) {
        presses.pause = true;
      } else if (m.screen == Screen::main() && m.main_cursor == restart_row) {
        presses.select = true;
      } else if (m.screen == Screen::main()) {
        presses.direction = Direction::down;
      } else if (m.screen == Screen::confirming(Confirm::Restart)) {
        script.step = 1;
        quor_base::trace::line("drive_menu version=1 action=script_confirm t=" + quor_base::text::fixed(elapsed, 2));
      }
    } else if (script.step == 1 && elapsed >= static_cast<double>(script.at) + 0.5) {
      // Step 2 matches no branch, so the script accepts once and then rests. The half second
      // counts from at and not from the confirmation's appearance.
      script.step = 2;
      presses.select = true;
    }
  }

  // 7. The pages.
  const Before was = before(m);
  const Frame frame = pages(m, presses);

  // 8, 9. The interface cues, sent in order.
  choose_cues(m, was, presses);
  if (const auto* sink = world.resource<hud_sound::HudSink>()) {
    for (const Cue cue : m.cues) sink->send(cue);
  }
  // Cleared even without a sink, so cues do not pile up and sound later.
  m.cues.clear();

  // 10. The action.
  perform(world, m, d, frame);

  // 11. The keys used in the menu shift no gears.
  if (frame.act != Act::none) discard(*world.resource_mut<input::ShiftQueue>());
  return {};
}

}  // namespace

quor_engine::SystemResult update(quor_engine::ecs::World& world, RestartScript& script) {
  return quor_engine::with_resources([&](quor_engine::ecs::World& w, PauseMenu& m, Driving& d,
                                         const input::Actions& actions, input::ShiftQueue& shifts) {
    return update_with(w, m, d, actions, shifts, script);
  })(world);
}

quor_engine::SystemFn update_system(RestartScript script) {
  // The script is copied into the closure, which is mutable so that the state read and the step
  // reached last from run to run. Two systems made here do not share a script.
  return [script](quor_engine::ecs::World& world) mutable { return update(world, script); };
}

}  // namespace quor_app::pause_menu
