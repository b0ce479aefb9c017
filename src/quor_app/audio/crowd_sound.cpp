/*
 * Steps the crowd model once for each new race tick and sends the resulting starts, stops and
 * levels over a channel to a decoder, which applies them to its mixer. Installing builds both ends
 * of the channel; at startup the receiving end is handed to the audio output as a source to play.
 * The tick step runs after the drive tick because it reads that tick's pose and contacts. A second
 * step on every update sends a single hush when the race is paused, stopped or finished, and the
 * silenced flag shared by the two lets a later running tick arm it again.
 */
#include "quor_app/audio/crowd_sound.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quor_app/assembly.hpp"
#include "quor_app/audio/audio_mode.hpp"
#include "quor_app/audio/hud_sound.hpp"
#include "quor_app/audio/speech_sound.hpp"
#include "quor_app/menus/pause_menu/pause_menu.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/audio/output.hpp"
#include "quor_engine/audio/sink.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app::crowd_sound {
namespace {

namespace audio = quor_engine::audio;
namespace sv = quor_tools::source_vehicle;

// The step in seconds given to both the recoils and the crowd, so their timers advance by ticks
// and not by real time.
constexpr float dt = 0.016f;

crowd::Vec3 vec3(const std::array<float, 4>& v) { return {v[0], v[1], v[2]}; }
crowd::Vec3 vec3(const quor_world::Vec4& v) { return {v.x, v.y, v.z}; }

float distance(const crowd::Vec3& a, const crowd::Vec3& b) noexcept {
  const float x = a[0] - b[0], y = a[1] - b[1], z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}

// The flag handed to the recoils is true when the car touched anything other than another car.
void add_impacts(crowd::Recoils& recoils, std::size_t car,
                 const std::vector<std::pair<quor_tools::body_impacts::Impact, sv::Contacted>>& impacts) {
  for (const auto& [impact, other] : impacts) {
    recoils.add(car, vec3(impact.point), vec3(impact.normal), other.kind != sv::Contacted::Kind::car, impact.strength);
  }
}

// Without a mix table the crowd plays at a fixed level. With one, the level depends on the current
// camera, if there is one, and on the effects volume from the pause menu; with no menu the volume
// takes nothing off.
float group_level(const CrowdSound& state, const engine_sound::Listening& listening) {
  if (state.table == nullptr) return unmixed_level_db;
  std::optional<std::uint8_t> kind;
  if (const auto* cameras = listening.cameras()) kind = hud_sound::view_kind(cameras->current().kind());
  const float offset = listening.pause_menu() != nullptr ? volume_offset(listening.pause_menu()->options.effects) : 0.0f;
  return listening.modes().group_db(*state.table, hud_sound::mix_camera(kind), crowd_group, offset);
}

quor_engine::SystemResult start(quor_engine::ecs::World& world) {
  auto* pending = world.resource_mut<PendingSource>();
  if (pending == nullptr || !pending->source) return {};
  CrowdSource source = std::move(*pending->source);
  // A moved-from optional still holds a value, so without this reset a second run would find a
  // source again and spawn another player.
  pending->source.reset();
  auto& store = world.insert_resource_if_absent<quor_engine::assets::Assets<CrowdSource>>();
  const auto handle = store.add(std::move(source));
  world.spawn_with(audio::sink::AudioPlayer<CrowdSource>{handle, {}});
  quor_base::trace::line("crowd_audio version=1 event=queued rate=" + std::to_string(output_rate) + " group=Crowd\n");
  return {};
}

// Speech requests are taken before the check for a new tick, so they are used up even while paused
// and cannot pile up.
quor_engine::SystemResult tick(quor_engine::ecs::World& world) {
  auto* state = world.resource_mut<CrowdSound>();
  const auto* d = world.resource<Driving>();
  if (state == nullptr || d == nullptr) return {};
  crowd::Crowd& c = state->crowd;
  // The speech's excitement requests, in order.
  if (auto* speech = world.resource_mut<speech_sound::SpeechSound>()) {
    for (const auto& [level, seconds] : speech->crowd_requests) {
      // The limit follows each request, even one whose level is then passed over because an
      // earlier request still holds.
      c.limit = level > 1.0f ? 25 : crowd::default_limit;
      // A request takes effect only once the current one has been held longer than its time.
      // Accepting it zeroes the clock, so a second request in the same batch is refused if the
      // first asked for 2 seconds: 0 is not above 2.
      if (c.clock > c.hold) {
        c.target = level;
        c.hold = seconds;
        c.clock = 0.0f;
      }
    }
    speech->crowd_requests.clear();
  }
  // The segment is part of the key so that a restart reaching the same tick count is still seen as
  // new. The pair is stored before the pause check, so a tick first met while paused is not run
  // after resuming.
  const std::pair<std::uint64_t, std::uint64_t> now{d->segment, d->ticks()};
  const bool fresh = now.second != 0 && state->seen != now;
  state->seen = now;
  if (!fresh || d->paused || d->stop_message) return {};
  state->silenced = false;

  const sv::Runtime& player = d->car();
  const auto pose = player.pose();
  const auto velocity = player.velocity();
  crowd::CarState car;
  car.position = vec3(pose[3]);
  car.heading = vec3(pose[2]);
  car.speed = std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1] + velocity[2] * velocity[2]);
  engine_sound::Listening listening(world);
  const std::size_t mode = listening.modes().mode;
  // Distances are measured from the listener, or from the player's car when the listener has no
  // position.
  const crowd::Vec3 ear = listening.position().value_or(car.position);

  std::vector<crowd::Recoil> recoils;
  // Recoils are stepped before this tick's impacts are added below, so a new impact can bring a
  // gasp on the next tick at the earliest.
  state->recoils.frame(recoils, dt);
  for (const crowd::Recoil& r : recoils) {
    // One gasp runs at a time: the first side recoil starts it, and others are passed over while
    // it is active.
    if (r.side && !c.gasp.active) c.gasp = crowd::Gasp{true, 0, r.strength, r.point};
  }
  // In a shared world every car's contacts count. A car driven alone has its own runtime, and its
  // contacts go in as car 0.
  const auto* shared = d->world.get();
  if (shared != nullptr) {
    for (std::size_t i = 0; i < shared->cars(); ++i) add_impacts(state->recoils, i, shared->contact_impacts(i));
  } else {
    add_impacts(state->recoils, 0, player.contact_impacts());
  }

  // The list keeps the last run tick's events for others to read, so it is emptied here and not
  // after sending.
  state->events.clear();
  crowd::Vec3 point = ear;
  c.tick(state->cells, car, mode, point, state->events, dt);
  for (const crowd::Event& e : state->events) {
    // A start is sent only if its slot still holds a voice, as the sound to play is read from
    // there.
    if (e.kind == 1) {
      state->sender.send(Stop{e.slot});
    } else if (const auto& voice = c.voices[e.slot]) {
      state->sender.send(Start{e.slot, voice->sound, voice->looped, voice->rate});
    }
  }
  const float group_db = group_level(*state, listening);
  const crowd::Vec3 w = listening.motion() != nullptr ? listening.motion()->velocity : crowd::Vec3{};
  // Levels go out after the starts, so the mixer has begun a new voice by the time its first level
  // arrives. Each sounding voice is sent again every tick, because both the listener and the group
  // level can change.
  for (std::size_t i = 0; i < c.voices.size(); ++i) {
    const auto& voice = c.voices[i];
    if (!voice) continue;
    const float gain = quor_tools::ambience_audio::heard_gain(distance(ear, voice->centre), voice->near, voice->far, voice->volume + group_db);
    state->sender.send(Update{i, gain, pitch_factor(voice->centre, ear, w, voice->doppler), listening.heard(ear, voice->centre)});
  }
  return {};
}

// This runs on updates rather than in the tick step, which returns early while paused and so could
// not send the hush itself.
quor_engine::SystemResult audibility(quor_engine::ecs::World& world) {
  auto* state = world.resource_mut<CrowdSound>();
  const auto* d = world.resource<Driving>();
  if (state == nullptr || d == nullptr || state->silenced) return {};
  bool silent = d->paused || d->stop_message.has_value();
  // A completed trial goes silent at once when there are no opponents; with opponents the crowd
  // plays on until the standings are over.
  if (const auto* trial = world.resource<time_trial::Trial>();
      trial != nullptr && std::holds_alternative<time_trial::Complete>(trial->phase())) {
    silent = silent || !d->opponents.has_value() || (d->opponents->standings && d->opponents->standings->over());
  }
  if (!silent) return {};
  state->sender.send(Hush{});
  state->silenced = true;
  return {};
}

}  // namespace

// Below 10 percent the crowd is dropped by a flat 48 dB. From 10 up the loss is linear in
// decibels: 10 gives -21.6, 50 gives -12 and 100 gives 0.
float volume_offset(std::uint8_t percent) noexcept {
  if (percent < 10) return -48.0f;
  if (percent >= 100) return 0.0f;
  return -24.0f * (1.0f - static_cast<float>(percent) / 100.0f);
}

// Moving towards the source makes r negative and raises the pitch. With the source 100 away, w at
// 34.3 straight towards it and doppler 1, r is about -34.3 and the factor is 343 / 308.7, about
// 1.11.
float pitch_factor(const crowd::Vec3& centre, const crowd::Vec3& listener, const crowd::Vec3& w, float doppler) noexcept {
  const float d = distance(centre, listener);
  float dot = 0.0f;
  for (std::size_t k = 0; k < 3; ++k) dot += (centre[k] - listener[k]) * (-w[k] * doppler);
  // The added 0.01 keeps the division finite when the listener is at the source.
  const float r = dot / (d + 0.01f);
  // At or below -343 the divisor would be zero or negative, so the factor becomes 0.
  return r > -343.0f ? 343.0f / (343.0f + r) : 0.0f;
}

// The last branch takes whatever the others did not, so a new kind of message needs its own branch
// or it will hush the crowd.
void Apply::operator()(quor_tools::ambience_audio::Mixer& mixer, const Message& message) const {
  if (const auto* s = std::get_if<Start>(&message)) {
    mixer.start_pitched(s->slot, s->sound, s->looped, s->rate);
  } else if (const auto* u = std::get_if<Update>(&message)) {
    mixer.level(u->slot, u->placement, u->gain);
    mixer.doppler(u->slot, u->pitch);
  } else if (const auto* stop = std::get_if<Stop>(&message)) {
    mixer.stop(stop->slot);
  } else {
    mixer.hush();
  }
}

// The receiver can be given away only once, so the first decoder made gets the messages and a
// later one is built without any. The lock keeps two callers from both taking it.
std::unique_ptr<audio::source::Decoder> CrowdSource::decoder() const {
  std::optional<channel::Receiver<Message>> taken;
  if (receiver) {
    const std::lock_guard hold(receiver->first);
    if (receiver->second) {
      taken = std::move(receiver->second);
      receiver->second.reset();
    }
  }
  return audio::source::per_sample(Decoder(sounds, std::move(taken)));
}

void install(quor_engine::App& app, std::shared_ptr<const crowd::Bank> bank, crowd::Cells cells,
             std::shared_ptr<const quor_tools::audio_mix::Table> table) {
  audio::output::register_source<CrowdSource>(app);
  auto [sender, receiver] = channel::unbounded<Message>();
  auto shared = std::make_shared<std::pair<std::mutex, std::optional<channel::Receiver<Message>>>>();
  shared->second = std::move(receiver);
  // Copied before the bank is moved into the crowd below; read afterwards, the pointer would be
  // null.
  auto sounds = bank->sounds;
  auto& world = app.world();
  // The audio mode is shared with the engine sound, so one already present is left as it is.
  world.insert_resource_if_absent<engine_sound::AudioMode>();
  world.insert_resource(CrowdSound{crowd::Crowd(std::move(bank), crowd_seed), std::move(cells), std::move(table), sender,
                                   {}, {}, std::nullopt, false});
  world.insert_resource(PendingSource{CrowdSource{std::move(sounds), std::move(shared)}});
  app.add_system(quor_engine::Stage::startup, "quor_app::crowd_sound::start", start);
  app.add_system(quor_engine::Stage::fixed_update, "quor_app::crowd_sound::tick", tick).after(assembly::drive_tick_label);
  app.add_system(quor_engine::Stage::update, "quor_app::crowd_sound::audibility", audibility);
}

}  // namespace quor_app::crowd_sound
