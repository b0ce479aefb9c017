/*
 * Turns the cars' simulated engine state into sound, split between a game side and an audio thread
 * that share mailboxes and atomic cells. At startup a voice is spawned for the player and for the
 * AI cars that have a bank. After a drive tick, publish() works out the gear whines and pushes one
 * control per car into its mailbox, which that car's Decoder polls while it produces samples. Once
 * per frame the listener's velocity, the mix mode and then the levels, pan, lowpass and Doppler
 * cells are refreshed, in that order, since each step reads what the earlier ones left. Failures
 * travel back through a flag that update() clears and answers by silencing the voice.
 */
#include "quor_app/audio/engine_sound.hpp"
#include "quor_app/audio/hud_sound.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "quor_app/assembly.hpp"
#include "quor_app/audio/audio_mode.hpp"
#include "quor_app/audio/stereo.hpp"
#include "quor_base/result.hpp"
#include "quor_app/camera/cameras.hpp"
#include "quor_app/menus/pause_menu/pause_menu.hpp"
#include "quor_app/menus/post_race/post_race.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_base/trace.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/app/time.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/audio/output.hpp"
#include "quor_engine/audio/sink.hpp"
#include "quor_engine/platform/input.hpp"
#include "quor_world/vehicle/image/state_record.hpp"

namespace quor_app::engine_sound {
namespace {

namespace audio = quor_engine::audio;
namespace mix = quor_tools::audio_mix;
namespace sr = quor_world::state_record;
using quor_engine::ecs::World;

// The bus level in decibels of an AI voice that must not be heard: before its first placement,
// without a runtime, or after its decoder failed.
constexpr float minus_infinity = -std::numeric_limits<float>::infinity();

// The mix camera of the current view: 2 without cameras, 1 for kinds up to 1, else 4 - kind.
std::uint8_t view_mode(const camera::Cameras* cameras) {
  if (cameras == nullptr) return 2;
  const std::uint8_t k = hud_sound::view_kind(cameras->current().kind());
  // Kinds 2 and 3 give 2 and 1. The subtraction is cast to an unsigned byte, so it relies on kinds
  // of at most 4.
  return k <= 1 ? 1 : static_cast<std::uint8_t>(4 - k);
}

// Row 3 of the pose matrix holds the translation.
std::array<float, 3> position_of(const quor_tools::source_vehicle::Pose& pose) {
  return {pose[3][0], pose[3][1], pose[3][2]};
}

float distance(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  const float x = a[0] - b[0];
  const float y = a[1] - b[1];
  const float z = a[2] - b[2];
  return std::sqrt(x * x + y * y + z * z);
}

// The pitch factor of a source at `at` moving at `velocity` heard by a listener at `from` moving
// at `motion`: (c + the listener's speed towards the source) / (c + the source's speed away),
// with sound at 343 m/s; 1 when the two are together or a speed is not finite.
float doppler_factor(const std::array<float, 3>& from, const std::array<float, 3>& motion, const std::array<float, 3>& at,
                     const quor_tools::source_vehicle::Vec4& velocity) {
  constexpr float c = 343.0f;
  const float d = distance(from, at);
  // Written as a negated test so that a NaN distance also returns 1, and the division below never
  // sees a distance near zero.
  if (!(d > 1e-3f)) return 1.0f;
  // The unit vector points from the listener to the source, so a positive `towards` means the
  // listener closes in and a positive `away` means the source recedes. A still listener and a
  // source receding at 34.3 m/s give 343 / 377.3, about 0.91; a listener closing in at 34.3 m/s on
  // a still source gives 1.1.
  const std::array<float, 3> u{(at[0] - from[0]) / d, (at[1] - from[1]) / d, (at[2] - from[2]) / d};
  const float towards = motion[0] * u[0] + motion[1] * u[1] + motion[2] * u[2];
  const float away = velocity[0] * u[0] + velocity[1] * u[1] + velocity[2] * u[2];
  const float factor = (c + towards) / (c + away);
  // A zero or negative factor, possible when a speed along the line reaches that of sound, falls
  // back to 1 as well.
  return std::isfinite(factor) && factor > 0.0f ? factor : 1.0f;
}

// The span owns nothing: it views the runtime's image and must not be kept beyond it.
std::span<const std::uint32_t> record_of(const quor_tools::source_vehicle::Runtime& runtime) {
  return runtime.world().outer.image;
}

// The runtime of car `car` (0 the player): none past the cars.
const quor_tools::source_vehicle::Runtime* runtime_of(const Driving& d, std::size_t car) {
  // The player is answered before the opponents are looked at, so car 0 has a runtime in a drive
  // alone too. Callers must test the result for null for the other cars.
  if (car == 0) return &d.car();
  if (!d.opponents || !d.world || car >= d.world->cars()) return nullptr;
  return &d.world->runtime(car);
}

// A drive with neither a world nor opponents is not counted as single.
bool single_car(const Driving& d) { return d.world && !d.opponents; }

// The race is finished for the engines: in the trial's last phase, a drive alone at once, a race
// once its standings say so.
bool finished(const World& world, const Driving& d) {
  const auto* trial = world.resource<time_trial::Trial>();
  if (trial == nullptr || !std::holds_alternative<time_trial::Complete>(trial->phase())) return false;
  if (single_car(d)) return true;
  // Opponents without standings count as still racing, so their engines stay on.
  return d.opponents && d.opponents->standings && d.opponents->standings->over();
}

bool replay_active(const replay::Replay* replay) {
  return replay != nullptr && (replay->mode == replay::Mode::playback || replay->playback != replay::Playback::idle);
}

}  // namespace

// --- The shared data.

std::shared_ptr<Mailbox> mailbox() { return std::make_shared<Mailbox>(); }

// An entry is the packed control followed by a word that carries the gear whine and, for the
// player, the handbrake bit. The game side takes the mailbox with `with`, while the audio thread
// uses `try_with` and comes back later if it is busy.
void send(Mailbox& mailbox, const ea::Control& control, std::uint64_t word) {
  mailbox.with([&](Queue& queue) { (void)queue.entries.push({control.pack(), word}); });
}

// The words are stored one by one with relaxed order, so a load on the audio thread may combine
// words of two stores, though each word is whole. That suits levels which are refreshed again and
// again; the cells must not be used to signal that other data is ready.
void MechCells::store(const quor_tools::mech_audio::Levels& levels) noexcept {
  const auto bits = levels.to_bits();
  for (std::size_t i = 0; i < bits.size(); ++i) bits_[i].store(bits[i], std::memory_order_relaxed);
}

quor_tools::mech_audio::Levels MechCells::load() const noexcept {
  std::array<std::uint32_t, 9> bits{};
  for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = bits_[i].load(std::memory_order_relaxed);
  return quor_tools::mech_audio::Levels::from_bits(bits);
}

// Makes the cells that both threads share, which is why update() gives up on an EngineSound built
// any other way. The player's voice has levels of -14 and -7 dB until the first update() replaces
// them.
EngineSound EngineSound::with_models(std::vector<std::shared_ptr<const eac::Bank>> banks) {
  EngineSound out;
  out.banks = std::move(banks);
  out.mailbox = engine_sound::mailbox();
  out.levels = std::make_shared<cells::F32Pair>(-14.0f, -7.0f);
  out.mech_levels = std::make_shared<MechCells>();
  out.failed = std::make_shared<Flag>(0);
  // The player drives the first bank. If that one is missing, player_bank stays null and start()
  // spawns no player voice, but the mailbox still exists, so publish() goes on working for the AI
  // cars.
  if (!out.banks.empty() && out.banks.front()) out.player_bank = out.banks.front();
  return out;
}

// --- The audio thread's side.

Decoder::Decoder(std::shared_ptr<const eac::Bank> bank, Shared shared, std::unique_ptr<eac::Model> model)
    : mixer_(std::move(bank), nullptr, std::move(model)), shared_(std::move(shared)) {}

// Makes an entry the current control, which next() then holds for every sample until another is
// decoded.
void Decoder::decode(const Entry& entry) {
  const ea::Control next = ea::Control::unpack(entry[0]);
  // A new generation is a restart, so a failure in the new run may be reported again.
  if (has_control_ && next.generation != control_.generation) error_reported_ = false;
  control_ = next;
  handbrake_ = (entry[1] & handbrake_bit) != 0;
  has_control_ = true;
}

// Picks the entry to play from the queue, called with the mailbox held. A control is normally
// consumed in the order it was sent, one per control step, so that the voice follows the
// simulation's ticks instead of jumping to the newest state.
void Decoder::poll(Queue& queue) {
  auto& entries = queue.entries;
  // With nothing queued the current control is held. A decoder that has none yet, or that is on
  // another run, adopts the entry last taken from this mailbox, which may have been taken by
  // another decoder.
  if (entries.empty()) {
    if (!has_control_ || ea::Control::generation_of(queue.last[0]) != control_.generation) decode(queue.last);
    return;
  }
  const Entry& newest = entries.newest();
  const bool same_run = has_control_ && ea::Control::generation_of(newest[0]) == control_.generation;
  // Within a run the voice takes one control per control step; a new run's at once.
  if (same_run && counter_ % eac::frame_samples != 0) {
    // Between control steps the speed and throttle wait their turn, but the active flag is copied
    // from the newest entry, so a pause or mute is heard at the next poll rather than after the
    // backlog.
    control_.active = ea::Control::active_of(newest[0]);
    return;
  }
  // The loop needs no test for an empty queue: the newest entry belongs to the run sought, so it
  // stops there at the latest.
  if (has_control_ && !same_run) {
    // A restart: what is left of the old run is stale.
    const std::uint32_t run = ea::Control::generation_of(newest[0]);
    while (ea::Control::generation_of(entries.oldest()[0]) != run) entries.drop_oldest(1);
  }
  Entry taken{};
  // A short queue gives up its oldest entry. A long one is cut to bound the delay: with five
  // entries a b c d e, and skip_ahead at five or less, d is taken and a to d are dropped, leaving
  // e for the next step. This indexing needs skip_ahead to be at least 2.
  if (entries.size() < skip_ahead) {
    taken = *entries.pop();
  } else {
    taken = entries[entries.size() - 2];
    entries.drop_oldest(entries.size() - 1);
  }
  // Kept in the mailbox, not in the decoder, so that a decoder made later can start from it.
  queue.last = taken;
  decode(taken);
}

// Produces one mono sample. Polling happens every poll_samples samples, and on every sample until
// a first control arrives. If the mailbox is busy the poll is dropped, not waited for; a control
// step missed that way leaves its entry queued, and the skip in poll() keeps the backlog from
// growing.
float Decoder::next() {
  const bool every = counter_ % poll_samples == 0;
  if (!has_control_ || every) {
    ++polls_;
    (void)shared_.mailbox->try_with([&](Queue& queue) { poll(queue); });
  }
  if (every) {
    const auto levels = shared_.levels->load();
    mixer_.set_bus(levels[0], levels[1]);
    // The AI cars are started without these cells, so the pointer is tested.
    if (shared_.mech_levels) mixer_.set_levels(shared_.mech_levels->load());
    mixer_.lowpass().set(shared_.lowpass->load(), static_cast<float>(eac::output_rate));
  }
  // Counted after the poll and the cell reads, because both the poll interval and the control step
  // in poll() are measured with this counter.
  ++counter_;
  const float out = mixer_.sample(
      {control_.normalized_rpm, control_.throttle, control_.generation, control_.gear, control_.active, handbrake_});
  if (mixer_.error() && !error_reported_) {
    // The one record the audio thread formats, once per run.
    quor_base::trace::error_line(fmt::format(
        "engine_audio version=2 event=decoder_error error=\"{}\" normalized_rpm={} throttle={} generation={}",
        *mixer_.error(), control_.normalized_rpm, control_.throttle, control_.generation));
    // update() takes this flag with an exchange, which resets it, and silences the voice from the
    // game thread.
    shared_.failed->store(1, std::memory_order_relaxed);
    error_reported_ = true;
  }
  return out;
}

// Pan and Doppler are applied by the Stereo wrapper around the mono decoder. A new decoder shares
// the source's mailbox, so two playing at once would each miss the entries the other takes.
std::unique_ptr<audio::source::Decoder> EngineSource::decoder() const {
  Decoder mono(bank, {mailbox, levels, failed, lowpass, mech_levels});
  return audio::source::per_sample(stereo::Stereo<Decoder>(std::move(mono), pan, doppler));
}

// The race test looks for this exact text directly followed by queued_line, so both the wording
// and the order of the two trace lines in start() matter.
std::string opponents_line(std::size_t count) {
  return "engine_audio version=3 event=opponents count=" + std::to_string(count) +
         " group=AI distance_m=10..175 law=floor*((d-min)/(max-min))^2";
}

// --- The game side.

ea::Control car_control(std::span<const std::uint32_t> record, std::uint32_t generation, bool heard, bool finished) {
  // Reads a car's state record into a control. A speed of 4500 with a maximum of 9000 gives 0.5; a
  // maximum that is not positive, or a value that is not finite, gives NaN instead of an invented
  // speed.
  const float speed = sr::read_float(record, sr::engine_speed);
  const float top = sr::read_float(record, sr::max_engine_speed);
  const std::uint32_t state = sr::read(record, sr::mechanical_state);
  ea::Control c;
  c.normalized_rpm = std::isfinite(top) && top > 0.0f && std::isfinite(speed) ? speed / top
                                                                              : std::numeric_limits<float>::quiet_NaN();
  // In mechanical states 3 and 4 the engine sounds with the throttle closed, whatever the record's
  // throttle says.
  c.throttle = state == 3 || state == 4 ? 0.0f : ea::Control::applied_throttle(record);
  c.generation = generation;
  c.gear = sr::read(record, sr::gear);
  // A NaN speed fails the comparison, so such a car is inactive too.
  c.active = heard && speed > 0.0f && !finished;
  return c;
}

// The steps are uneven: 5 gives -48 dB, 10 gives -21.6, 50 gives -12, and 100 or more gives 0.
float volume_db(std::uint8_t percent) noexcept {
  const float v = static_cast<float>(percent) / 100.0f;
  if (v <= 0.0f || v < 0.1f) return -48.0f;
  if (v >= 1.0f) return 0.0f;
  return -24.0f * (1.0f - v);
}

// Picks the mode by priority: a pause beats a playing replay, then the intro, then the end of the
// race. The countdown's memory is updated before those tests, so that a pause is noted even though
// it returns early. Example: a countdown of generation 7 is paused, and after the pause the mode
// is normal, not start_line; a restart to generation 8 clears the memory and gives start_line
// again.
mix::Mode ModeChoice::choose(const ModeInputs& in) {
  std::optional<mix::Mode> candidate;
  if (in.countdown && in.paused) {
    paused_countdown_ = in.generation;
  } else if (paused_countdown_ && in.countdown && *paused_countdown_ == in.generation) {
    // The rest of a countdown that was paused stays out of StartLine.
  } else {
    paused_countdown_.reset();
    candidate = in.countdown ? mix::Mode::start_line : mix::Mode::normal;
  }
  if (in.paused) return mix::Mode::paused;
  if (in.replay_playing) return mix::Mode::normal;
  if (in.intro) return mix::Mode::intro;
  if (in.end_of_race) return mix::Mode::end_of_race;
  return candidate.value_or(mix::Mode::normal);
}

void start(World& world) {
  auto* sound = world.resource_mut<EngineSound>();
  if (sound == nullptr || !sound->mailbox) return;
  auto& store = world.insert_resource_if_absent<quor_engine::assets::Assets<EngineSource>>();
  if (sound->player_bank) {
    // The player's pan and lowpass start at the neutral 1 and update() does not write them. There
    // is no Doppler cell.
    EngineSource player{sound->player_bank, sound->mailbox, sound->levels, sound->failed,
                        std::make_shared<cells::F32Pair>(1.0f, 1.0f), std::make_shared<cells::F32>(1.0f), nullptr,
                        sound->mech_levels, true};
    const auto handle = store.add(std::move(player));
    world.spawn_with(audio::sink::AudioPlayer<EngineSource>{handle, {}});
  }
  const auto* d = world.resource<Driving>();
  if (d != nullptr && !single_car(*d) && d->cars() >= 2) {
    const auto* field = d->opponents ? &d->opponents->unique : nullptr;
    for (std::size_t i = 1; i < d->cars(); ++i) {
      // A car without an index, or with one past the banks, uses bank 0. If the chosen bank is
      // null the car gets no entity and stays silent.
      std::size_t bank = 0;
      if (field != nullptr && i < field->index.size() && field->index[i] < sound->banks.size()) bank = field->index[i];
      if (bank >= sound->banks.size() || !sound->banks[bank]) continue;
      OpponentEngine car{mailbox(),
                         std::make_shared<cells::F32Pair>(minus_infinity, minus_infinity),
                         nullptr,
                         std::make_shared<cells::F32Pair>(1.0f, 1.0f),
                         std::make_shared<cells::F32>(1.0f),
                         std::make_shared<Flag>(0),
                         std::make_shared<cells::F32>(1.0f),
                         i,
                         bank};
      // The source is built before `car` is moved into the entity. Both then point at the same
      // cells, which is how update() reaches the decoder through the component.
      EngineSource source{sound->banks[bank], car.mailbox, car.levels, car.failed, car.pan,
                          car.lowpass, car.doppler, car.mech_levels, false};
      const auto handle = store.add(std::move(source));
      world.spawn_with(audio::sink::AudioPlayer<EngineSource>{handle, {1.0f}}, std::move(car));
    }
    quor_base::trace::line(opponents_line(d->cars() - 1));
  }
  quor_base::trace::line(queued_line);
}

namespace {

// Every car's control, with its whine word, into its mailbox.
void push_controls(World& world, EngineSound& sound, const Driving& d, bool done) {
  const auto generation = static_cast<std::uint32_t>(d.segment);
  // While the drive is paused or a reset is pending, the controls still go out with their engine
  // speeds, but inactive.
  const bool held = d.paused || d.reset.requested();
  const auto record = record_of(d.car());
  // Muting is part of the player's control alone; the AI cars below depend only on `held`.
  const ea::Control player = car_control(record, generation, !sound.muted && !held, done);
  std::uint64_t word = sound.whines.empty() ? 0 : sound.whines.front().word;
  // The size is tested first because a shorter record has no such word to read. The bit is laid
  // over the whine word, so the whine must leave it unused.
  if (record.size() > sr::hold_request.word() && sr::read(record, sr::hold_request) != 0) word |= handbrake_bit;
  send(*sound.mailbox, player, word);
  sound.last_player_control = player.pack();
  if (single_car(d)) return;
  for (const auto entity : world.query<const OpponentEngine>().entities()) {
    const auto* car = world.get<OpponentEngine>(entity);
    // A component can name a car beyond those now in the drive; nothing is sent for it and its
    // decoder holds the last control.
    if (car->car >= d.cars()) continue;
    const auto* runtime = runtime_of(d, car->car);
    if (runtime == nullptr) continue;
    const std::uint64_t whine = car->car < sound.whines.size() ? sound.whines[car->car].word : 0;
    send(*car->mailbox, car_control(record_of(*runtime), generation, !held, done), whine);
  }
}

}  // namespace

// Sends one round of controls per simulation tick. The whines must be computed first, since
// push_controls() reads their words.
void publish(World& world) {
  auto* sound = world.resource_mut<EngineSound>();
  const auto* d = world.resource<Driving>();
  if (sound == nullptr || d == nullptr || !sound->mailbox) return;
  // While a replay is active nothing is sent from here, and the tick is not marked as published
  // either.
  if (replay_active(world.resource<replay::Replay>())) return;
  const std::pair<std::uint64_t, std::uint64_t> now{d->segment, d->ticks()};
  // Seeing the same restart and tick counts again sends nothing, so a tick puts at most one entry
  // in each mailbox and the decoders' one-per-step pace holds.
  if (sound->published == now) return;
  sound->published = now;
  // At least one, so that the player always has a whine slot. The resize keeps the states of the
  // cars that remain, which the whine needs from tick to tick.
  const std::size_t count = single_car(*d) ? 1 : std::max<std::size_t>(d->cars(), 1);
  sound->whines.resize(count);
  // Each car's gear whine, from its bank's settings: seeded 24301 for the player, car XOR 24301
  // for an AI car, and made again on a restart.
  const auto generation = static_cast<std::uint32_t>(d->segment);
  for (std::size_t car = 0; car < count; ++car) {
    const quor_tools::engine_audio_continuous::Bank* bank = car == 0 ? sound->player_bank.get() : nullptr;
    if (car != 0) {
      const auto* field = d->opponents ? &d->opponents->unique : nullptr;
      std::size_t index = 0;
      if (field != nullptr && car < field->index.size()) index = field->index[car];
      if (index < sound->banks.size()) bank = sound->banks[index].get();
    }
    const auto* runtime = runtime_of(*d, car);
    CarWhine& whine = sound->whines[car];
    // A car with no bank or no runtime gets the word 0. The seeds differ per car: car 1 gets 1 XOR
    // 24301 = 24300 and car 2 gets 24303.
    whine.word = bank == nullptr || runtime == nullptr
                     ? 0
                     : quor_tools::engine_audio::whine::CarWhine::tick(whine.state, bank->whine, generation,
                                                                     car == 0 ? 24301u : static_cast<std::uint32_t>(car) ^ 24301u,
                                                                     record_of(*runtime));
  }
  push_controls(world, *sound, *d, finished(world, *d));
}

// Derives the listener's velocity from its movement since the last frame and the real time passed,
// for the Doppler factor in update(). Without a position, the earlier velocity and place are kept.
void listener_motion(World& world) {
  auto* motion = world.resource_mut<ListenerMotion>();
  if (motion == nullptr) return;
  const Listening listening(world);
  const auto& p = listening.position();
  if (!p) return;
  float dt = 0.0f;
  if (const auto* real = world.resource<quor_engine::time::RealTime>()) {
    dt = static_cast<float>(quor_engine::time::seconds(real->delta));
  }
  std::array<float, 3> step{};
  if (motion->has_last) step = {(*p)[0] - motion->last[0], (*p)[1] - motion->last[1], (*p)[2] - motion->last[2]};
  const float moved = std::sqrt(step[0] * step[0] + step[1] * step[1] + step[2] * step[2]);
  // A move of 8 or more in one frame is taken as a jump, such as a camera cut, not as speed: over
  // 0.02 s it would mean 400 m/s and a wild pitch. A zero frame time gives no velocity, and
  // neither does the first frame, whose step is zero.
  motion->velocity = dt > 0.0f && moved < 8.0f ? std::array<float, 3>{step[0] / dt, step[1] / dt, step[2] / dt}
                                               : std::array<float, 3>{};
  // Stored after a jump as well, so the next frame is measured from the new place.
  motion->last = *p;
  motion->has_last = true;
}

namespace {

struct ModeState {
  ModeChoice choice;
  std::optional<mix::Mode> last;
};

}  // namespace

// Gathers the frame's race, menu and replay state, lets ModeChoice pick a mode and moves the mix
// on by the real frame time.
void mix_mode(World& world) {
  auto& state = world.insert_resource_if_absent<ModeState>();
  const Listening listening(world);
  ModeInputs in;
  const auto* replay = listening.replay();
  in.paused = (listening.pause_menu() != nullptr && listening.pause_menu()->open) ||
              (replay != nullptr && replay->paused && replay->playback == replay::Playback::playing);
  if (const auto* trial = listening.trial()) in.countdown = std::holds_alternative<time_trial::Countdown>(trial->phase());
  in.replay_playing = replay != nullptr && !replay->paused && replay->playback == replay::Playback::playing;
  // The post-race pages are the end of the race; the race has no pre-race page of its own yet.
  if (const auto* post = world.resource<post_race::PostRace>()) {
    in.end_of_race = post->stage.kind != post_race::Stage::Kind::Hidden;
  }
  if (const auto* d = world.resource<Driving>()) in.generation = d->segment;
  const mix::Mode mode = state.choice.choose(in);
  if (auto* audio_mode = world.resource_mut<AudioMode>()) {
    audio_mode->with([&](mix::ModeMix& modes) {
      // The mode is set only when the choice has changed since the last frame and the mix is not
      // already there. A mode set elsewhere therefore stays until the choice here changes.
      if (mode != state.last && static_cast<std::uint32_t>(mode) != modes.mode) {
        modes.set(static_cast<std::uint32_t>(mode));
        quor_base::trace::line("audio_mode version=1 event=set mode=" + std::string(mix::mode_name(mode)));
      }
    });
    const auto* sound = world.resource<EngineSound>();
    if (sound != nullptr && sound->mix_table) {
      float dt = 0.0f;
      if (const auto* real = world.resource<quor_engine::time::RealTime>()) {
        dt = static_cast<float>(quor_engine::time::seconds(real->delta));
      }
      // Runs in every frame with a table, not just on a change, because the mix moves by elapsed
      // time.
      audio_mode->with([&](mix::ModeMix& modes) { modes.advance(*sound->mix_table, dt); });
    }
  }
  state.last = mode;
}

namespace {

struct UpdateState {
  bool output_started = false;
  std::vector<std::size_t> failed_cars;  // AI cars whose voice failed: kept silent
};

}  // namespace

// Writes the cells that the decoders read. It must follow listener_motion and mix_mode, or it
// would use the previous frame's velocity and mode.
void update(World& world) {
  auto* sound = world.resource_mut<EngineSound>();
  // Only `with_models` makes the shared cells.
  if (sound == nullptr || !sound->levels || !sound->failed) return;
  auto& state = world.insert_resource_if_absent<UpdateState>();
  const Listening listening(world);
  const float base = listening.pause_menu() != nullptr ? volume_db(listening.pause_menu()->options.effects) : 0.0f;
  const std::uint8_t view = view_mode(listening.cameras());
  const auto modes = listening.modes();
  const auto* table = sound->mix_table.get();

  // The player's engine is where the player sits; an AI car's distance is from the viewer
  // camera, or from the player's car without one.
  const auto levels = ea::bus_levels(table, modes, view, mix::group::engine, mix::group::exhaust, {0.0f, 0.0f}, base);
  // Stored even when the player is muted, because muting works through the control's active flag
  // and not through these levels.
  sound->levels->store(levels[0], levels[1]);
  const auto* d = world.resource<Driving>();
  if (d != nullptr) {
    const auto listener = listening.position().value_or(position_of(d->car().pose()));
    const std::array<float, 3> motion = listening.motion() != nullptr ? listening.motion()->velocity : std::array<float, 3>{};
    for (const auto entity : world.query<const OpponentEngine>().entities()) {
      const auto* car = world.get<OpponentEngine>(entity);
      const auto* runtime = runtime_of(*d, car->car);
      const bool silenced =
          std::find(state.failed_cars.begin(), state.failed_cars.end(), car->car) != state.failed_cars.end();
      if (runtime == nullptr || silenced) {
        car->levels->store(minus_infinity, minus_infinity);
      } else {
        const auto at = position_of(runtime->pose());
        const float far = distance(listener, at);
        // An AI car uses one group and one distance for both buses, unlike the player's separate
        // engine and exhaust.
        const auto ai = ea::bus_levels(table, modes, view, mix::group::ai, mix::group::ai, {far, far}, base);
        car->levels->store(ai[0], ai[1]);
        const auto pan = listening.heard(listener, at);
        car->pan->store(pan[0], pan[1]);
        // The treble level is converted from decibels to a linear factor: -6 dB becomes about 0.5.
        car->lowpass->store(std::pow(10.0f, mix::ai_engine_treble_db(view, far) / 20.0f));
        car->doppler->store(doppler_factor(listener, motion, at, runtime->velocity()));
      }
      // Comes after the levels were stored above, so the silence written here stands. The car
      // stays in failed_cars across restarts; if its decoder reports again in a new run, the
      // exchange clears the flag but no second entry or message is made.
      if (car->failed->exchange(0) != 0 && !silenced) {
        state.failed_cars.push_back(car->car);
        car->levels->store(minus_infinity, minus_infinity);
        quor_base::trace::error_line("engine_audio version=2 event=decoder_failed car=" + std::to_string(car->car) +
                                     " muted=car_only");
      }
    }
  }
  // The exchange comes first in the condition so that the flag is cleared even when the player is
  // already muted.
  if (sound->failed->exchange(0) != 0 && !sound->muted) {
    sound->muted = true;
    quor_base::trace::error_line("engine_audio version=2 event=decoder_failed muted=true reset_key=R");
  }
  if (const auto* keys = world.resource<quor_engine::input::Keyboard>();
      keys != nullptr && keys->just_pressed(quor_engine::input::KeyCode::M)) {
    // Reaches the decoder with the next control that publish() sends.
    sound->muted = !sound->muted;
    quor_base::trace::line(std::string("engine_audio version=2 event=mute muted=") + (sound->muted ? "true" : "false"));
  }
  if (!state.output_started) {
    // start() spawns the players without a Sink, so finding both together shows that the output
    // has taken up a voice.
    const auto players = world.query<const audio::sink::AudioPlayer<EngineSource>, const audio::sink::Sink>().entities();
    if (!players.empty()) {
      state.output_started = true;
      quor_base::trace::line("engine_audio version=2 event=output_started");
    }
  }
}

// The resources go in before the systems that look them up. The `after` links fix the frame order,
// and publish() follows the drive tick so that it sends the state just simulated.
void install(quor_engine::App& app, std::vector<std::shared_ptr<const eac::Bank>> banks,
             std::shared_ptr<const mix::Table> mix_table) {
  audio::output::register_source<EngineSource>(app);
  EngineSound sound = EngineSound::with_models(std::move(banks));
  sound.mix_table = std::move(mix_table);
  auto& world = app.world();
  world.insert_resource(std::move(sound));
  world.insert_resource_if_absent<AudioMode>();
  world.insert_resource_if_absent<ListenerMotion>();
  app.add_system(quor_engine::Stage::startup, "quor_app::engine_sound::start", start);
  app.add_system(quor_engine::Stage::fixed_update, "quor_app::engine_sound::publish", publish)
      .after(assembly::drive_tick_label);
  app.add_system(quor_engine::Stage::update, "quor_app::engine_sound::listener_motion", listener_motion)
      .after(assembly::drive_present_label);
  app.add_system(quor_engine::Stage::update, "quor_app::engine_sound::mix_mode", mix_mode)
      .after("quor_app::engine_sound::listener_motion");
  app.add_system(quor_engine::Stage::update, "quor_app::engine_sound::update", update)
      .after("quor_app::engine_sound::mix_mode");
}

// Plays a steady engine note through the given output and reports whether it was heard to run. No
// Driving resource or publish() system is set up, so the single control sent below is the one the
// decoder holds.
Result<> check_with(const std::filesystem::path& game_root, quor_engine::Plugin output) {
  QUOR_TRY(auto bank, eac::Bank::default_engine(game_root));
  EngineSound sound = EngineSound::with_models({bank});
  // A second handle to the mailbox, needed because `sound` is moved into the world before the last
  // send.
  auto box = sound.mailbox;
  send(*box, {0.5f, 0.3f, 0, 0, true}, 0);
  quor_engine::App app;
  app.add_plugin(std::move(output));
  audio::output::register_source<EngineSource>(app);
  app.world().insert_resource(std::move(sound));
  app.add_system(quor_engine::Stage::startup, "quor_app::engine_sound::start", start);
  using Clock = std::chrono::steady_clock;
  const auto began = Clock::now();
  std::optional<Clock::time_point> playing;
  while (Clock::now() - began < std::chrono::seconds(4)) {
    app.update();
    if (!playing) {
      for (const auto entity : app.world().query<const audio::sink::Sink>().entities()) {
        const auto* sink = app.world().get<audio::sink::Sink>(entity);
        // Started is not enough: its samples must have reached the output.
        if (sink->has_played() && !sink->is_paused() && !sink->empty()) playing = Clock::now();
      }
    }
    // Leaves the loop once the note has been playing for more than a second; otherwise the
    // four-second limit ends it.
    if (playing && Clock::now() - *playing > std::chrono::seconds(1)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
  // Replaces the note with a default control, and the pause gives the audio thread time to take it
  // before the app is destroyed.
  send(*box, {}, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  if (!playing) return fail("engine audio output did not start within four seconds");
  quor_base::trace::line("engine_audio version=2 event=device_check_passed playing_seconds=1 decoder_rate=48000");
  return {};
}

// Uses the real audio output; check_with() accepts another plugin in its place.
Result<> check(const std::filesystem::path& game_root) { return check_with(game_root, audio::output::plugin()); }

}  // namespace quor_app::engine_sound
