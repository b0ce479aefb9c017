/*
 * Turns the race's state into interface cues and a level on the game side, and plays them on the
 * audio side. `install` registers the source type, has `sink` make the cue channel and the shared
 * level, and adds the per-frame system. `start` hands the waiting source to the engine once; from
 * then on `update` stores the level and sends what `race_cues` finds. The two sides meet only in
 * the channel and the level cell, which `Decoder` reads at fixed frame steps. The screen and
 * loading detectors stand apart: they append to the caller's list and send nothing themselves.
 */
#include "quor_app/audio/hud_sound.hpp"

#include <cmath>
#include <variant>

#include "quor_app/audio/audio_mode.hpp"
#include "quor_app/camera/cameras.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/race/start/start_sequence.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/audio/output.hpp"
#include "quor_engine/audio/sink.hpp"

namespace quor_app::hud_sound {
namespace {

namespace audio = quor_engine::audio;
namespace mix = quor_tools::audio_mix;
using quor_tools::hud_audio::Kind;

// Emptying the resource makes a further run do nothing, so one pending source gives one player.
quor_engine::SystemResult start(quor_engine::ecs::World& world) {
  auto* pending = world.resource_mut<PendingSource>();
  if (pending == nullptr || !pending->source) return {};
  HudSource source = std::move(*pending->source);
  pending->source.reset();
  // The label is copied first because the trace line needs it after the source has moved into the
  // store.
  const std::string label = source.label;
  auto& store = world.insert_resource_if_absent<quor_engine::assets::Assets<HudSource>>();
  const auto handle = store.add(std::move(source));
  world.spawn_with(audio::sink::AudioPlayer<HudSource>{handle, {}});
  quor_base::trace::line("hud_audio version=1 event=queued rate=48000 group=HUD cues=" + label);
  return {};
}

quor_engine::SystemResult update(quor_engine::ecs::World& world) {
  auto* state = world.resource_mut<HudSound>();
  const auto* hud = world.resource<HudSink>();
  if (state == nullptr || hud == nullptr) return {};
  const engine_sound::Listening listening(world);

  const float offset = listening.pause_menu() != nullptr ? volume_offset(listening.pause_menu()->options.effects) : 0.0f;
  hud->level->store(race_level(state->table.get(), listening.modes(), listening_camera(listening), offset));

  RaceFrame frame;
  if (const auto* trial = listening.trial()) {
    // The phase is kept in a local because `countdown` points into it.
    const auto phase = trial->phase();
    if (const auto* countdown = std::get_if<time_trial::Countdown>(&phase)) frame.countdown = countdown->left;
    frame.running = std::holds_alternative<time_trial::Running>(phase);
  }
  if (const auto* sequence = world.resource<StartSequence>()) {
    // The empty check keeps the unsigned `size() - 1` from wrapping; five textures give 4 lights.
    // Without a sequence resource the frame keeps its defaults.
    frame.lights = sequence->textures.empty() ? 0 : static_cast<std::uint32_t>(sequence->textures.size() - 1);
    frame.sequence = static_cast<double>(sequence->time);
  }
  // The drift scorer's cue queue and the flashback's rewinding shot come with their modules.
  std::vector<Cue> cues;
  race_cues(*state, frame, cues);
  for (const Cue cue : cues) hud->send(cue);
  return {};
}

}  // namespace

Decoder::Decoder(std::shared_ptr<const quor_tools::hud_audio::Bank> bank,
                 std::optional<channel::Receiver<Cue>> receiver, std::shared_ptr<const cells::F32> level)
    : player_(std::move(bank), audio::source::rate), receiver_(std::move(receiver)), level_(std::move(level)) {}

float Decoder::next() {
  // A new frame is made only for the left sample, so `counter_` counts frames, not samples.
  if (index_ == 0) {
    if (counter_ % 64 == 0) {
      // The loop empties the queue, so cues sent together start in the same frame. At 48000 Hz the
      // 64-frame step is about 1.33 ms.
      if (receiver_) {
        while (const auto cue = receiver_->try_receive()) (void)player_.play(*cue);
      }
      player_.set_level(level_->load());
    }
    ++counter_;
    frame_ = player_.frame();
  }
  const float value = frame_[index_];
  index_ ^= 1;
  return value;
}

std::unique_ptr<audio::source::Decoder> HudSource::decoder() const {
  std::optional<channel::Receiver<Cue>> taken;
  // Copies of the source share this one optional. The reset is needed because a moved-from
  // receiver would still count as present for the next decoder.
  if (receiver && *receiver) {
    taken = std::move(*receiver);
    receiver->reset();
  }
  return audio::source::per_sample(Decoder(bank, std::move(taken), level));
}

void race_cues(HudSound& state, const RaceFrame& frame, std::vector<Cue>& out) {
  if (frame.countdown) {
    // A tick is 0.016 s. With a 4.0 s sequence and 187 ticks left, m = 4 - 2.992 = 1.008, so n =
    // 1. A countdown longer than the sequence is held at 0.
    const double m = std::max(frame.sequence - static_cast<double>(*frame.countdown) * 0.016, 0.0);
    const double n = std::floor(m);
    // Below 2 the unsigned subtraction would wrap to a huge limit. Four lights give 2, so the
    // whole parts 0 and 1 are lit.
    const double limit = frame.lights < 2 ? 0.0 : static_cast<double>(frame.lights - 2);
    const bool lit = n >= 0.0 && n < limit;
    if (lit && (!state.counting || std::floor(state.last_count) < n)) out.push_back({Kind::race_light_red, 0});
    state.counting = true;
    state.last_count = m;
    state.green_played = false;
  } else if (frame.running && state.counting && !state.green_played) {
    // Clearing `counting` closes this branch until another countdown frame opens it, which gives
    // one green per countdown.
    state.green_played = true;
    state.counting = false;
    out.push_back({Kind::race_light_green, 0});
  }
  out.insert(out.end(), frame.drift.begin(), frame.drift.end());
  if (frame.flashback_shot) {
    const std::uint32_t s = *frame.flashback_shot;
    // The number is compared, not the cue, so going from shot 2 to shot 5 plays the zoom again.
    if (!state.flashback_on || s != state.flashback_shot) {
      out.push_back({s == 0 ? Kind::flashback_shot_1 : s == 1 ? Kind::flashback_shot_2 : Kind::flashback_zoom_up, 0});
    }
    state.flashback_on = true;
    state.flashback_shot = s;
  } else {
    state.flashback_on = false;
  }
}

float volume_offset(std::uint8_t percent) noexcept {
  const float v = static_cast<float>(percent) / 100.0f;
  if (v <= 0.0f || v < 0.1f) return -48.0f;
  if (v >= 1.0f) return 0.0f;
  return (1.0f - v) * -24.0f;
}

std::uint8_t mix_camera(std::optional<std::uint8_t> view_kind) noexcept {
  if (!view_kind || *view_kind > 4) return 2;
  if (*view_kind <= 1) return 1;
  // Code 3 gives 1 and code 4 gives 0. Of the codes `view_kind` returns, 1 and 0 both end as mix
  // camera 1.
  return static_cast<std::uint8_t>(4 - *view_kind);
}

std::uint8_t listening_camera(const engine_sound::Listening& listening) {
  std::optional<std::uint8_t> kind;
  if (const auto* cameras = listening.cameras()) kind = view_kind(cameras->current().kind());
  return mix_camera(kind);
}

float race_level(const mix::Table* table, const mix::ModeMix& modes, std::uint8_t camera, float offset) {
  if (table == nullptr) return unmixed_level_db;
  return modes.group_db(*table, camera, mix::group::hud, offset);
}

void ScreenCues::step(std::optional<std::uint8_t> fade_phase, std::vector<Cue>& out) {
  // Arrival takes the whole first step, so a fade already running then is answered one step later.
  // The flags never go back: another showing needs a fresh object.
  if (!arrived) {
    arrived = true;
    out.push_back({Kind::screen_whoosh_in, 0});
  } else if (!left && fade_phase && *fade_phase != 2) {
    left = true;
    out.push_back({Kind::screen_whoosh_out, 0});
  }
}

void LoadingCues::step(bool loading_text, std::vector<Cue>& out) {
  // An empty `last` equals neither optional, so the first step falls through both branches.
  if (last == std::optional(false) && loading_text) {
    out.push_back({Kind::loading_text_in, 0});
    out.push_back({Kind::spinner, 0});
  } else if (last == std::optional(true) && !loading_text) {
    out.push_back({Kind::loading_text_out, 0});
  }
  last = loading_text;
}

void sink(quor_engine::App& app, std::shared_ptr<const quor_tools::hud_audio::Bank> bank, std::string label) {
  auto [sender, receiver] = channel::unbounded<Cue>();
  auto level = std::make_shared<cells::F32>(initial_level_db);
  auto& world = app.world();
  // Sender and level are copied here because the level also goes into the source below: `update`
  // writes the cell that the decoder reads.
  world.insert_resource(HudSink{sender, level});
  world.insert_resource(PendingSource{HudSource{
      std::move(label), std::move(bank),
      std::make_shared<std::optional<channel::Receiver<Cue>>>(std::move(receiver)), level}});
  app.add_system(quor_engine::Stage::startup, "quor_app::hud_sound::start", start);
}

void install(quor_engine::App& app, std::shared_ptr<const quor_tools::hud_audio::Bank> bank,
             std::shared_ptr<const mix::Table> table) {
  audio::output::register_source<HudSource>(app);
  sink(app, std::move(bank), std::string(race_label));
  // The values are positional and must follow the field order of `HudSound`.
  app.world().insert_resource(HudSound{false, 0.0, false, false, 0, std::move(table)});
  app.add_system(quor_engine::Stage::update, "quor_app::hud_sound::update", update);
}

bool has_output(quor_engine::App& app) {
  return !audio::output::switched_off() && app.world().contains_resource<audio::output::Output>();
}

std::uint8_t view_kind(camera::Rig rig) {
  switch (rig) {
    case camera::Rig::chase:
      return 2;
    case camera::Rig::mounted:
      return 1;
    case camera::Rig::head:
      return 0;
  }
  return 2;
}

}  // namespace quor_app::hud_sound
