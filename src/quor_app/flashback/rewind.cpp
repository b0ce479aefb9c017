/*
 * Turns an instant replay into a flashback: it takes the live race back to the tick under the
 * replay's cursor and lets the player drive on from there. In the idle phase update asks refusal
 * whether a jump is possible. On a request, accept restores the nearest earlier checkpoint, cuts
 * the replay and drops the checkpoints that were undone. Then advance re-runs the drive's tick
 * with the recorded inputs until the target is reached, over several frames if need be. The
 * white-out fades only once that is done, and finish then leaves the replay and unpauses the race.
 * The Flashback resource carries the phase, stage and pending jump between frames, while grade
 * keeps the cameras' own grading until it is put back.
 */
#include "quor_app/flashback/rewind.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "quor_app/assembly.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/input/actions.hpp"
#include "quor_app/input/sample.hpp"
#include "quor_app/menus/pause_menu/pause_menu.hpp"
#include "quor_app/menus/post_race/post_race.hpp"
#include "quor_app/race/presentation/race_hud.hpp"
#include "quor_app/race/tick/drive_tick.hpp"
#include "quor_app/replay/playback.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_app/replay/replay_effects.hpp"
#include "quor_app/settings/diagnostics.hpp"
#include "quor_base/file.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/scene/camera.hpp"
#include "quor_engine/ui/node.hpp"
#include "quor_tools/core/text_error.hpp"
#include "quor_tools/flashback/flashback.hpp"

namespace quor_app::flashback {

namespace {

using quor_engine::ecs::World;
using Clock = std::chrono::steady_clock;
namespace ui = quor_engine::ui::node;
namespace cam = quor_engine::camera;

// The float 0.016 widened to double, so it is slightly above 0.016. This shows at exact multiples:
// 4.0 s divided by it is just under 250, so tick_at gives 249.
constexpr double tick_seconds = static_cast<double>(0.016f);
// Seconds before the live race's time in which a jump is refused. With the race at 16 s, a cursor
// past 15.75 s is too close.
constexpr double event_margin = 0.25;

// The viewer cameras' own grading while a flashback grade stands in its place.
struct KeptGrading {
  // An empty optional means the camera had no ColorGrading at all, so giving it back means
  // removing the component.
  std::vector<std::pair<quor_engine::ecs::Entity, std::optional<cam::ColorGrading>>> cameras;
};

// Missing opponents or standings count as a race still running; a stop message alone is enough to
// end it.
bool race_over(const Driving& d) {
  return d.stop_message.has_value() || (d.opponents && d.opponents->standings && d.opponents->standings->over());
}

// Rounds down to a whole tick, and negative times give tick 0: 1.0 s is 62.49 ticks and becomes
// 62.
std::uint64_t tick_at(double seconds) {
  const double t = std::floor(std::max(seconds, 0.0) / tick_seconds);
  return static_cast<std::uint64_t>(t);
}

// One contrast value goes to shadows, midtones and highlights alike, since the balance does not
// tell them apart.
cam::ColorGrading grading_of(const Balance& b) {
  cam::ColorGrading g;
  g.exposure = b.brightness;
  g.post_saturation = b.colour;
  g.midtones.contrast = b.contrast;
  g.shadows.contrast = b.contrast;
  g.highlights.contrast = b.contrast;
  // The tint's strength warms or cools the picture; its hue (degrees) turns the colours.
  g.tint = b.tint_amount * (b.tint_rgb[1] - (b.tint_rgb[0] + b.tint_rgb[2]) * 0.5f);
  // Red against blue sets the temperature, and green against their mean sets the tint. With an
  // amount of 0.2 and the colour (1, 0.5, 0) the temperature is 0.2 and the tint 0; a grey colour
  // gives 0 for both.
  g.temperature = b.tint_amount * (b.tint_rgb[0] - b.tint_rgb[2]);
  g.hue = 0.0f;
  return g;
}

std::string balance_text(const Balance& b) {
  using quor_base::text::debug;
  return "Balance { contrast: " + debug(b.contrast) + ", brightness: " + debug(b.brightness) +
         ", colour: " + debug(b.colour) + ", tint_amount: " + debug(b.tint_amount) + " }";
}

}  // namespace

// Inserts the colour only where it differs, so an unchanged alpha does not write the component
// again.
void set_whiteout(World& w, float alpha) {
  for (const auto e : w.query<const Whiteout>().entities()) {
    const ui::BackgroundColour colour{ui::Colour::from_linear(1.0f, 1.0f, 1.0f, alpha)};
    if (const auto* was = w.get<ui::BackgroundColour>(e); was == nullptr || !(*was == colour)) w.insert(e, colour);
  }
}

// The overlay used when no Effects are loaded. It starts at its strongest alpha and is tied to the
// first viewer camera if there is one; finish despawns it.
void spawn_whiteout(World& w) {
  ui::Node node;
  node.position = ui::Position::absolute;
  node.width = ui::Val::percent(100.0f);
  node.height = ui::Val::percent(100.0f);
  const auto e = w.spawn_with(node, Whiteout{}, ui::GlobalZIndex{20},
                              ui::BackgroundColour{ui::Colour::from_linear(1.0f, 1.0f, 1.0f, whiteout_alpha(0.0f))});
  if (const auto cameras = w.query<const ViewerCamera>().entities(); !cameras.empty()) {
    w.insert(e, ui::TargetCamera{cameras.front()});
  }
}

namespace {

// The player's recorded controls as the drive's tick reads them from the actions.
input::Actions recorded_actions(const input::Actions& live, const Input& in) {
  using input::Action;
  // Copies the live actions for their other fields, then clears each state, so that no key held or
  // pressed now leaks into the re-run tick. Steering is split by sign: -0.4 becomes steer_left 0.4
  // and steer_right 0.
  input::Actions a = live;
  for (auto& state : a.states) state = input::ActionState{};
  const auto set = [&](Action action, float value) {
    auto& s = a.states[static_cast<std::size_t>(action)];
    s.value = value;
    s.held = value > 0.0f;
  };
  set(Action::accelerate, in.controls.throttle);
  set(Action::brake, in.controls.brake);
  set(Action::steer_right, std::max(in.controls.steering, 0.0f));
  set(Action::steer_left, std::max(-in.controls.steering, 0.0f));
  set(Action::hand_brake, in.controls.handbrake ? 1.0f : 0.0f);
  return a;
}

// Needs a target that refusal has just accepted: the base checkpoint and the replay are used here
// without a null check.
void accept(World& w, Flashback& f, replay::Replay& r, Driving& d, std::uint64_t target) {
  f.used = std::min(f.used + 1, f.allowed);
  const Checkpoint* base = f.base(target);
  // Read before restore, which takes the race's tick back to the checkpoint.
  const std::uint64_t from = d.ticks();
  const std::uint64_t checkpoint = base->tick;
  auto* inputs = w.resource_mut<Inputs>();
  Inputs none;
  restore(*base, d, w.resource_mut<time_trial::Trial>(), inputs != nullptr ? *inputs : none,
          w.resource_mut<damage_parts::DamageParts>(), w.resource_mut<drift_event::DriftEvent>());
  // The checkpoints after the one restored belong to the race being undone.
  while (!f.checkpoints.empty() && f.checkpoints.back().tick > checkpoint) f.checkpoints.pop_back();
  // The size before and after the cut gives the number of dropped replay entries for the trace.
  const std::size_t before = r.stream ? r.stream->size() : 0;
  (void)r.cut(target);
  const std::size_t cut = before - (r.stream ? r.stream->size() : 0);
  quor_base::trace::line(jump_in_line(d.segment, from, target, checkpoint, cut, f.allowed - f.used));
  // The flashback ends the playback itself, after its white-out.
  if (r.showing) r.showing->scripted = false;
  // Holds what advance needs to go on in later frames. The start time lets the restored line
  // report the whole wait and not just the last frame's share.
  f.pending = Flashback::Resume{checkpoint, target, from, Clock::now()};
  f.resume_pending = true;
  f.phase = Flashback::Phase::whiteout;
  f.stage = 0;
  f.progress = 0.0f;
  // With Effects the white-out is a camera grade, otherwise a white overlay; update makes the same
  // choice each frame of the fade.
  if (const auto* effects = w.resource<Effects>()) {
    grade(w, whiteout_grade(*effects, 0, 0.0f));
  } else {
    spawn_whiteout(w);
  }
}

// The origin's name is read before the playback is left, because it comes from the replay being
// shown. The race is unpaused only here, after the whole white-out.
void finish(World& w, Flashback& f) {
  f.phase = Flashback::Phase::idle;
  f.finishing_frames = 0;
  replay_effects::adopt(w);
  std::string origin = "Race";
  auto* r = w.resource_mut<replay::Replay>();
  auto* d = w.resource_mut<Driving>();
  if (r != nullptr && r->showing) origin = std::string(replay::player::origin_name(r->showing->origin));
  if (r != nullptr && d != nullptr) replay::playback::exit(*r, *d);
  if (r != nullptr) r->whiteout_stage.reset();
  grade(w, std::nullopt);
  if (d != nullptr) d->paused = false;
  // The race drives on: a menu the replay came from closes, its repeating keys let go.
  if (auto* menu = w.resource_mut<pause_menu::PauseMenu>()) {
    menu->open = false;
    menu->repeat_active = false;
    menu->repeat_timer = 0.0f;
    menu->cues.clear();
  }
  if (auto* hud = w.resource_mut<race_hud::HudState>()) hud->clear_marks();
  for (const auto e : w.query<const Whiteout>().entities()) w.despawn(e);
  if (d != nullptr) quor_base::trace::line(resume_line(d->segment, d->ticks(), origin));
}

}  // namespace

// Gives the first reason that applies, or nothing if the jump can go ahead. An empty result
// promises that the replay, its stream, the shown playback, an entry at the cursor and a base
// checkpoint all exist; update and accept rely on this.
std::optional<std::string_view> refusal(const replay::Replay* r, const Flashback& f, const Driving& d) {
  if (r == nullptr || !r->stream || !r->showing) return "no replay";
  if (r->showing->kind != replay::Kind::instant) return "not an instant replay";
  if (f.used >= f.allowed) return "no flashbacks left";
  if (race_over(d)) return "race finished";
  const double live = static_cast<double>(d.ticks()) * tick_seconds;
  const double cursor = r->showing->player.time;
  // A race still at tick 0 skips this check and is judged by the later ones.
  if (live > 0.0 && cursor > live - event_margin) return "at the event time";
  const auto entry = r->stream->at_or_before(tick_at(cursor));
  if (!entry) return "no frame";
  if (*entry < std::max(r->stream->memory_start(), r->stream->first_valid())) return "before the memory window";
  // The jump goes to the tick of the entry found, which can be earlier than the cursor's own tick
  // when the stream holds no entry for it.
  const std::uint64_t tick = r->stream->entries()[*entry].tick;
  if (tick > d.ticks()) return "after the live race";
  if (f.base(tick) == nullptr) return "no checkpoint";
  return std::nullopt;
}

// Fades from overlay_alpha to nothing as progress goes from 0 to 1: at 0.25 it is three quarters
// of overlay_alpha. Progress outside that range is clamped.
float whiteout_alpha(float progress) { return std::clamp(1.0f - progress, 0.0f, 1.0f) * overlay_alpha; }

// Every stage starts again from the full white-out. Stages 0 and 1 fade to the flashback balance,
// stage 2 to the default balance, which leads back to the normal picture.
Balance whiteout_grade(const Effects& e, std::uint64_t stage, float progress) {
  return Balance::lerp(e.whiteout, stage < 2 ? e.flashback : Balance{}, progress);
}

std::string refused_line(std::string_view reason) {
  return "drive_flashback version=1 event=refused reason=" + quor_base::text::quoted(reason);
}

std::string jump_in_line(std::uint64_t segment, std::uint64_t from, std::uint64_t target, std::uint64_t checkpoint,
                         std::size_t cut, std::uint32_t remaining) {
  return fmt::format("drive_flashback version=1 event=jump_in segment={} from={} target={} checkpoint={} cut={} remaining={}",
                     segment, from, target, checkpoint, cut, remaining);
}

std::string restored_line(std::uint64_t segment, std::uint64_t from, std::uint64_t target, std::uint64_t checkpoint,
                          std::uint64_t ran, double ms) {
  return fmt::format("drive_flashback version=1 event=restored segment={} from={} target={} checkpoint={} ran={} ms={}",
                     segment, from, target, checkpoint, ran, quor_base::text::fixed(ms, 1));
}

std::string failed_line(std::uint64_t segment, std::uint64_t target, std::uint64_t reached, std::string_view error) {
  return fmt::format("drive_flashback version=1 event=failed segment={} target={} reached={} error={}", segment, target,
                     reached, quor_base::text::quoted(error));
}

std::string resume_line(std::uint64_t segment, std::uint64_t tick, std::string_view origin) {
  return fmt::format("drive_flashback version=1 event=resume segment={} tick={} origin={}", segment, tick, origin);
}

std::string install_line(std::uint32_t maximum, std::uint32_t max_award) {
  return fmt::format("drive_flashback version=1 event=install maximum={} max_award={} checkpoint_ticks={}", maximum,
                     max_award, checkpoint_ticks);
}

// A part is restored only where both the checkpoint and the running game have it. The world is
// assigned into the existing object, so d.world itself is not replaced.
void restore(const Checkpoint& c, Driving& d, time_trial::Trial* trial, Inputs& inputs,
             damage_parts::DamageParts* damage, drift_event::DriftEvent* drift) {
  const State& s = c.state;
  if (s.world && d.world) *d.world = *s.world;
  d.body_geometry = s.body_geometry;
  d.stop_message = s.stop_message;
  d.messages = s.messages;
  if (d.opponents) {
    Opponents& o = *d.opponents;
    o.drivers = s.drivers;
    o.autopilot = s.autopilot;
    o.standings = s.standings;
    o.pacing = s.pacing;
    o.flags = s.flags;
  }
  if (trial != nullptr && s.trial) trial->restore(*s.trial);
  if (damage != nullptr && s.damage) damage->restore(*s.damage);
  if (drift != nullptr && s.drift) drift->restore(*s.drift);
  // Only inputs after the checkpoint stay, since advance needs them. With a checkpoint at 500 and
  // a target of 620, those of 501 to 620 are replayed, and later ones are dropped when advance
  // ends.
  std::erase_if(inputs.entries, [&](const Input& in) { return in.tick <= c.tick; });
}

// Runs ticks until the target, an error or the frame's time budget, and is called again each frame
// while a jump is pending. The clock is passed in for the budget.
void advance(World& w, Flashback& f, quor_engine::SystemId tick, const std::function<Clock::time_point()>& now) {
  auto* d = w.resource_mut<Driving>();
  if (!f.pending || d == nullptr) return;
  const Flashback::Resume p = *f.pending;
  const auto began = now();
  std::optional<std::string> error;
  // The race is unpaused only for the ticks run here and paused again below, so it stands still
  // between frames.
  d->paused = false;
  while (d->ticks() < p.target) {
    const std::uint64_t at = d->ticks();
    // The player's own controls of the tick come from the inputs recorded when it first ran.
    std::optional<input::Actions> live;
    // Its gear request too: the player's requests of the moment wait in their own queue.
    std::optional<input::ShiftQueue> live_shifts;
    // The tick that starts at `at` produces tick at + 1, so that is the input to look up. Without
    // a recorded one the tick runs on the current actions.
    if (const auto* inputs = w.resource<Inputs>(); inputs != nullptr && w.resource<input::Actions>() != nullptr) {
      if (const auto recorded = player(*inputs, at + 1)) {
        live = *w.resource<input::Actions>();
        *w.resource_mut<input::Actions>() = recorded_actions(*live, *recorded);
        if (auto* shifts = w.resource_mut<input::ShiftQueue>()) {
          live_shifts = std::exchange(*shifts, input::ShiftQueue{});
          if (recorded->shift) shifts->push(*recorded->shift);
        }
      }
    }
    auto ran = quor_engine::run_system(w, tick);
    // Put back before any error is looked at, so a failed tick does not leave the recorded
    // controls in place of the player's.
    if (live) *w.resource_mut<input::Actions>() = std::move(*live);
    if (live_shifts) {
      if (auto* shifts = w.resource_mut<input::ShiftQueue>()) *shifts = std::move(*live_shifts);
    }
    // What follows the drive's tick in a live tick and changes the race's outcome runs after it
    // here too, in the same order: the damage parts, then the drift scoring.
    if (ran && w.resource<damage_parts::DamageParts>() != nullptr) damage_parts::run_tick(w);
    if (ran && w.resource<drift_event::DriftEvent>() != nullptr) ran = drift_event::tick_system(w);
    // Fetched again because the systems just run had the whole world at hand and the old pointer
    // may no longer hold.
    d = w.resource_mut<Driving>();
    if (!ran) {
      error = ran.error();
      break;
    }
    if (d == nullptr) {
      error = "Resource does not exist";
      break;
    }
    // Without this a tick that does nothing would keep the loop, and the pending jump, from ever
    // ending.
    if (d->ticks() == at) {
      error = fmt::format("the race did not tick at {}", at);
      break;
    }
    // Checked after the tick, so each call makes at least one tick of progress however small the
    // budget.
    if (now() - began > advance_budget) break;
  }
  if (d == nullptr) return;
  d->paused = true;
  const std::uint64_t reached = d->ticks();
  if (!error && reached < p.target) return;  // on with it next frame
  if (auto* inputs = w.resource_mut<Inputs>()) {
    // Inputs past the reached tick belong to the race that was undone; the player will drive those
    // ticks anew.
    std::erase_if(inputs->entries, [&](const Input& in) { return in.tick > reached; });
  }
  while (!f.checkpoints.empty() && f.checkpoints.back().tick > reached) f.checkpoints.pop_back();
  f.pending.reset();
  f.resume_pending = false;
  f.last = watched(*d);
  if (error) {
    quor_base::trace::line(failed_line(d->segment, p.target, reached, *error));
  } else {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - p.started).count();
    quor_base::trace::line(restored_line(d->segment, p.request, p.target, p.checkpoint, reached - p.checkpoint, ms));
  }
}

// A balance grades all viewer cameras; none gives them back their own grading. A second call with
// none finds an empty list and changes nothing.
void grade(World& w, const std::optional<Balance>& balance) {
  auto& kept = w.insert_resource_if_absent<KeptGrading>();
  const auto cameras = w.query<const ViewerCamera>().entities();
  if (balance) {
    const cam::ColorGrading g = grading_of(*balance);
    for (const auto e : cameras) {
      auto& list = w.resource_mut<KeptGrading>()->cameras;
      // Kept only the first time a camera is graded. On later frames its component already holds
      // the flashback's grade, and keeping that would lose the camera's own.
      if (std::ranges::none_of(list, [&](const auto& k) { return k.first == e; })) {
        const auto* own = w.get<cam::ColorGrading>(e);
        list.emplace_back(e, own ? std::optional<cam::ColorGrading>(*own) : std::nullopt);
      }
      w.insert(e, g);
    }
    return;
  }
  (void)kept;
  for (const auto& [e, own] : w.resource<KeptGrading>()->cameras) {
    if (!w.alive(e)) continue;
    if (own) {
      w.insert(e, *own);
    } else {
      w.remove<cam::ColorGrading>(e);
    }
  }
  w.resource_mut<KeptGrading>()->cameras.clear();
}

void update(World& w) {
  // The resource is out of the world while this runs, so systems run by advance do not find it.
  // Every path below must reach the insert at the end, or the flashback state is lost.
  auto taken = w.remove_resource<Flashback>();
  if (!taken) return;
  Flashback& f = *taken;
  auto* r = w.resource_mut<replay::Replay>();
  auto* d = w.resource_mut<Driving>();
  const auto* time = w.resource<quor_engine::time::Time>();
  // Limited to 0.1 s a frame, so a long frame cannot skip a stage: each takes at least ten frames.
  const float dt = time != nullptr ? static_cast<float>(std::clamp(time->delta_secs_f64(), 0.0, 0.1)) : 0.0f;
  const auto* tick = w.resource<RewindTick>();

  if (f.phase == Flashback::Phase::idle && d != nullptr) {
    const auto reason = refusal(r, f, *d);
    if (r != nullptr) {
      r->flashbacks_left = f.used >= f.allowed ? 0 : f.allowed - f.used;
      r->flashback_possible = !reason;
    }
    bool request = false;
    if (const auto* a = w.resource<input::Actions>()) request = a->state(input::Action::replay_jump_in).just_pressed;
    const auto& diagnostics = settings::diagnostics();
    // The diagnostics setting requests one jump by itself once the replay has advanced far enough;
    // auto_done keeps it from asking again.
    if (!f.auto_done && diagnostics.flashback_capture && r != nullptr && r->showing &&
        r->advanced() >= *diagnostics.flashback_capture) {
      f.auto_done = true;
      request = true;
    }
    if (request) {
      if (reason) {
        // Repeated requests refused for the same reason are traced once.
        if (f.last_refusal != *reason) {
          quor_base::trace::line(refused_line(*reason));
          f.last_refusal = std::string(*reason);
        }
      } else if (tick != nullptr) {
        // The same lookup as in refusal, on the same cursor, so the entry is known to exist.
        const auto entry = r->stream->at_or_before(tick_at(r->showing->player.time));
        accept(w, f, *r, *d, r->stream->entries()[*entry].tick);
        advance(w, f, tick->id);
      }
    }
  } else if (f.phase == Flashback::Phase::whiteout) {
    // The fade waits at full white until the race has been re-run. Then each stage lasts about a
    // second, and any excess is dropped: 0.95 plus 0.1 starts the next stage at 0.
    if (f.pending) {
      if (tick != nullptr) advance(w, f, tick->id);
    } else {
      f.progress += dt;
      if (f.progress >= 1.0f) {
        f.progress = 0.0f;
        ++f.stage;
      }
      if (f.stage > 2) {
        f.phase = Flashback::Phase::finishing;
        f.finishing_frames = 0;
      }
    }
    if (r != nullptr) r->whiteout_stage = f.stage;
    if (f.phase == Flashback::Phase::whiteout) {
      if (const auto* effects = w.resource<Effects>()) {
        grade(w, whiteout_grade(*effects, f.stage, f.progress));
      } else {
        set_whiteout(w, whiteout_alpha(f.progress));
      }
    }
  } else if (f.phase == Flashback::Phase::finishing) {
    // The first frame of this phase only counts; the second one finishes.
    if (f.finishing_frames++ > 0) finish(w, f);
  }
  w.insert_resource(std::move(f));
}

// `applied` is the caller's memory between frames that a wreck grade is on the cameras, so it is
// taken off once and not every frame.
void wreck_grade(World& w, bool& applied) {
  const auto* f = w.resource<Flashback>();
  // A running flashback owns the grade and finish removes it, so the wreck's claim is given up
  // here.
  if (f != nullptr && f->phase != Flashback::Phase::idle) {
    applied = false;
    return;
  }
  const auto* effects = w.resource<Effects>();
  const auto* post = w.resource<post_race::PostRace>();
  const bool wreck = effects != nullptr && post != nullptr && post->stage.kind == post_race::Stage::Kind::Wreck &&
                     post->wreck_timer >= 0.0f && post->wreck_timer < 2.0f;
  if (wreck) {
    const float t = post->wreck_timer;
    // The first second goes from the terminal to the flashback balance, the next to the default
    // one. At 1.5 s the picture is halfway through the second fade.
    grade(w, t < 1.0f ? Balance::lerp(effects->terminal, effects->flashback, t)
                      : Balance::lerp(effects->flashback, Balance{}, t - 1.0f));
    applied = true;
  } else if (applied) {
    grade(w, std::nullopt);
    applied = false;
  }
}

void install(quor_engine::App& app, const std::filesystem::path& game_root, float difficulty) {
  auto& world = app.world();
  // All three balances must be read; one failure gives up the whole set, and the overlay is used
  // instead.
  const auto read = [&]() -> std::expected<Effects, std::string> {
    const auto bytes = quor_base::file::read(game_root / effects_file, quor_formats::graphics_grade::max_bytes);
    if (!bytes) return std::unexpected(bytes.error().message());
    Effects e;
    for (const auto& [name, into] : {std::pair<std::string_view, Balance*>{"IG_whiteout", &e.whiteout},
                                     {"FlashbackFX_01", &e.flashback}, {"TerminalFX_01", &e.terminal}}) {
      QUOR_TRY(auto balance, quor_tools::text_error(quor_formats::graphics_grade::read_balance(*bytes, name)));
      *into = balance;
    }
    return e;
  };
  if (auto effects = read()) {
    quor_base::trace::line("drive_flashback version=1 event=effects source=" + std::string(effects_file) +
                           " whiteout=" + balance_text(effects->whiteout) +
                           " flashback=" + balance_text(effects->flashback) +
                           " terminal=" + balance_text(effects->terminal));
    world.insert_resource(std::move(*effects));
  } else {
    quor_base::trace::line("drive_flashback version=1 event=effects_unavailable path=" +
                           (game_root / effects_file).string() + " error=" + effects.error() + " fallback=overlay");
    quor_base::file::warn_unless_absent(game_root / effects_file, (game_root / effects_file).string() + ": " +
                                                                      effects.error() + "; the white-out is the overlay");
  }
  const auto allowance = quor_tools::flashback::Manager::make(quor_tools::flashback::star_level(difficulty), 0, false);
  quor_base::trace::line(install_line(allowance.allowed, 0));
  install(app, allowance.allowed);
  // The drive's tick is registered as a system of its own, so that advance can run it by id as
  // often as it needs within one frame.
  world.insert_resource(RewindTick{app.register_system("quor_app::flashback::rewind_tick", drive_tick_system())});
  app.add_system(quor_engine::Stage::update, "quor_app::flashback::update", update)
      .after("quor_app::replay::control");
  app.add_system_fn(quor_engine::Stage::update, "quor_app::flashback::wreck_grade",
                    [applied = false](World& w) mutable -> quor_engine::SystemResult {
                      wreck_grade(w, applied);
                      return {};
                    })
      .after("quor_app::flashback::update");
}

}  // namespace quor_app::flashback
