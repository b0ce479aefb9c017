/*
 * Turns the field's emitter events into messages for a mixer that plays on the audio thread. One
 * world resource holds the field, the channel's sending end and the hushed flag; a start-up system
 * hands over the source with the receiving end, and two more systems send the field's events or a
 * hush. The flag couples those two: one sets it when play halts, the other clears it on the next
 * tick that runs. The decoder drains the channel between frames.
 */
#include "quor_app/audio/ambience_sound.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quor_app/assembly.hpp"
#include "quor_app/audio/audio_mode.hpp"
#include "quor_app/audio/hud_sound.hpp"
#include "quor_app/menus/pause_menu/pause_menu.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/audio/output.hpp"
#include "quor_engine/audio/sink.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app::ambience_sound {
namespace {

namespace audio = quor_engine::audio;
namespace mix = quor_tools::audio_mix;

constexpr float dt = 0.016f;

// Whether the race is over for the ears: a stopped drive, a field whose standings are over, or a
// finished time trial.
bool race_over(quor_engine::ecs::World& world, const Driving& d) {
  if (d.stop_message) return true;
  if (d.opponents && d.opponents->standings && d.opponents->standings->over()) return true;
  if (const auto* trial = world.resource<time_trial::Trial>();
      trial != nullptr && std::holds_alternative<time_trial::Complete>(trial->phase())) {
    // A completed trial is enough by itself just when there are no opponents; otherwise the
    // standings decide.
    return !d.opponents.has_value() || (d.opponents->standings && d.opponents->standings->over());
  }
  return false;
}

// Without a mix table the level is the fixed fallback, whatever the view or volume option. With
// one, missing cameras leave the view kind empty and a missing pause menu gives offset 0.
float group_level(const AmbienceSound& state, const engine_sound::Listening& listening) {
  if (state.table == nullptr) return unmixed_level_db;
  std::optional<std::uint8_t> kind;
  if (const auto* cameras = listening.cameras()) kind = hud_sound::view_kind(cameras->current().kind());
  const float offset =
      listening.pause_menu() != nullptr ? hud_sound::volume_offset(listening.pause_menu()->options.effects) : 0.0f;
  return listening.modes().group_db(*state.table, hud_sound::mix_camera(kind), ambience_group, offset);
}

float distance(const ambience::Vec3& a, const ambience::Vec3& b) noexcept {
  const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}

quor_engine::SystemResult start(quor_engine::ecs::World& world) {
  auto* pending = world.resource_mut<PendingSource>();
  const auto* state = world.resource<AmbienceSound>();
  if (pending == nullptr || !pending->source || state == nullptr) return {};
  AmbienceSource source = std::move(*pending->source);
  // A moved-from optional stays engaged, so this reset is what keeps another run from queuing the
  // emptied source.
  pending->source.reset();
  auto& store = world.insert_resource_if_absent<quor_engine::assets::Assets<AmbienceSource>>();
  const auto handle = store.add(std::move(source));
  world.spawn_with(audio::sink::AudioPlayer<AmbienceSource>{handle, {}});
  quor_base::trace::line("ambience_audio version=1 event=queued rate=" + std::to_string(output_rate) +
                         " autoplay=" + state->field.autoplay().name + " group=Ambience");
  return {};
}

quor_engine::SystemResult tick(quor_engine::ecs::World& world) {
  auto* state = world.resource_mut<AmbienceSound>();
  const auto* d = world.resource<Driving>();
  if (state == nullptr || d == nullptr) return {};
  // The restart count is part of the key: (1, 50) after (0, 50) is a new tick although the counts
  // match.
  const std::pair<std::uint64_t, std::uint64_t> now{d->segment, d->ticks()};
  if (now.second == 0 || state->seen == now) return {};
  // Stored ahead of the pause check, so a tick first seen while paused is not played later.
  state->seen = now;
  if (d->paused || race_over(world, *d)) return {};
  state->hushed = false;

  const auto& car = d->car();
  const ambience::Listener listener = ambience::Listener::of(car.pose(), car.velocity());
  state->events.clear();
  state->field.tick(listener, state->events, dt);

  engine_sound::Listening listening(world);
  const float group_db = group_level(*state, listening);
  // The field runs around the car, but distance and panning are taken from the viewer camera when
  // there is one.
  const std::array<float, 3> ear = listening.position().value_or(listener.position);
  for (const ambience::Event& event : state->events) {
    if (const auto* s = std::get_if<ambience::Start>(&event)) {
      state->sender.send(Start{s->slot, s->sound, s->looped});
    } else if (const auto* l = std::get_if<ambience::Level>(&event)) {
      const float linear = heard_level(distance(l->position, ear), l->min_distance, l->max_distance, l->db, group_db);
      state->sender.send(Level{l->slot, listening.heard(ear, l->position), linear});
    } else if (const auto* stop = std::get_if<ambience::Stop>(&event)) {
      state->sender.send(Stop{stop->slot});
    }
  }
  return {};
}

// Runs on frames, so a pause is heard even while no new tick comes; the flag limits a held pause
// to one message.
quor_engine::SystemResult audibility(quor_engine::ecs::World& world) {
  auto* state = world.resource_mut<AmbienceSound>();
  const auto* d = world.resource<Driving>();
  if (state == nullptr || d == nullptr || state->hushed) return {};
  if (!d->paused && !race_over(world, *d)) return {};
  state->sender.send(Hush{});
  state->hushed = true;
  return {};
}

}  // namespace

float heard_level(float distance, float near, float far, float event_db, float group_db) noexcept {
  // Written as a negation so that a NaN distance also gives 0.
  if (!(distance < far)) return 0.0f;
  float attenuation = 0.0f;
  if (distance > near) {
    // The divisor is positive here, since near < distance < far. With near 5, far 45 and distance
    // 15, t is 0.25 and the fall 3 dB.
    const float t = (distance - near) / (far - near);
    attenuation = -48.0f * t * t;
  }
  const float db = group_db + event_db + attenuation;
  if (!std::isfinite(db) || db <= -48.0f) return 0.0f;
  return std::pow(10.0f, db / 20.0f);
}

Decoder::Decoder(std::shared_ptr<const std::vector<ambience::Sound>> sounds,
                 std::optional<channel::Receiver<Message>> receiver)
    : mixer_(std::move(sounds), output_rate), receiver_(std::move(receiver)) {}

void Decoder::take_messages() {
  if (!receiver_) return;
  while (auto message = receiver_->try_receive()) {
    if (const auto* s = std::get_if<Start>(&*message)) {
      mixer_.start(s->slot, s->sound, s->looped);
    } else if (const auto* l = std::get_if<Level>(&*message)) {
      mixer_.level(l->slot, l->gains, l->linear);
    } else if (const auto* stop = std::get_if<Stop>(&*message)) {
      mixer_.stop(stop->slot);
    } else {
      // Hush is the one alternative left; a new message type would land here until it gets its own
      // branch.
      mixer_.hush();
    }
  }
}

float Decoder::next() {
  if (right_due_) {
    right_due_ = false;
    return right_;
  }
  // The count is in frames, not calls: 64 frames are about 1.3 ms, and frame 0 already takes what
  // was sent before playback.
  if (frames_ % 64 == 0) take_messages();
  ++frames_;
  const auto frame = mixer_.sample();
  right_ = std::isfinite(frame[1]) ? frame[1] : 0.0f;
  right_due_ = true;
  return std::isfinite(frame[0]) ? frame[0] : 0.0f;
}

std::unique_ptr<audio::source::Decoder> AmbienceSource::decoder() const {
  std::optional<channel::Receiver<Message>> taken;
  if (receiver && *receiver) {
    taken = std::move(*receiver);
    // Copies of the source share this optional; once it is empty, a later decoder gets no receiver
    // and no messages.
    receiver->reset();
  }
  return audio::source::per_sample(Decoder(sounds, std::move(taken)));
}

void install(quor_engine::App& app, std::shared_ptr<const ambience::AutoPlay> autoplay,
             std::shared_ptr<const mix::Table> table) {
  audio::output::register_source<AmbienceSource>(app);
  auto [sender, receiver] = channel::unbounded<Message>();
  // Copied before autoplay is moved into the field below; autoplay must not be null, but table may
  // be.
  auto sounds = autoplay->sounds;
  auto& world = app.world();
  world.insert_resource_if_absent<engine_sound::AudioMode>();
  world.insert_resource(AmbienceSound{ambience::Field(std::move(autoplay), field_seed), sender, std::nullopt, {},
                                      std::move(table), false});
  world.insert_resource(PendingSource{AmbienceSource{
      std::move(sounds), std::make_shared<std::optional<channel::Receiver<Message>>>(std::move(receiver))}});
  app.add_system(quor_engine::Stage::startup, "quor_app::ambience_sound::start", start);
  // Placed after the drive tick so that it reads the pose and tick count of the step just run.
  app.add_system(quor_engine::Stage::fixed_update, "quor_app::ambience_sound::tick", tick)
      .after(assembly::drive_tick_label);
  app.add_system(quor_engine::Stage::update, "quor_app::ambience_sound::audibility", audibility);
}

}  // namespace quor_app::ambience_sound
