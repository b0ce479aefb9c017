/*
 * Turns the cars' contacts, landings, scrapes and glass breaks, and the player's damage, into
 * messages that a decoder mixes as stereo sound. In the fixed step, tick passes the gate, collects
 * the sounds car by car, weighs them from one listening point and hands them to the Sink; it also
 * records the one-shots, which replayed later sends through the same path. The game side and the
 * decoder share a channel and a Flow: the Sink refuses messages until the decoder has made its
 * first sample, and the queued count then bounds the channel. install creates both ends, start
 * hands the source to the audio player once, and audibility silences the mixer on a pause, a
 * failure or the finish.
 */
#include "quor_app/audio/collision_sound.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <variant>

#include "quor_app/assembly.hpp"
#include "quor_app/audio/audio_mode.hpp"
#include "quor_app/audio/hud_sound.hpp"
#include "quor_app/camera/cameras.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/race/time_trial/time_trial.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/audio/output.hpp"
#include "quor_engine/audio/sink.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_tools/vehicle/body_impacts.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_world/body/body_record.hpp"

namespace quor_app::collision_sound {
namespace {

namespace audio = quor_engine::audio;
namespace mix = quor_tools::audio_mix;
namespace sv = quor_tools::source_vehicle;
namespace multi = quor_tools::source_vehicle::multi;
namespace damage_audio = quor_tools::damage_audio;
using Kind = Start::Kind;

// The time step given to the listener and the damage sounds on a tick that runs; it is a constant,
// not a measured time.
constexpr float dt = 0.016f;
// Stands in for the group's level when there is none, so a sound at level 0 dB within its near
// distance is then sent at -9 dB.
constexpr float unmixed_group_db = -9.0f;

ca::Vec3 add(const ca::Vec3& a, const ca::Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

// A point of car space placed by the car's pose.
ca::Vec3 placed(const std::array<ca::Vec3, 4>& pose, const ca::Vec3& p) {
  // Starts at the car's origin, the fourth row of the pose, and adds the three axes scaled by the
  // point. With unturned axes and the origin at (10, 0, 5), the point (0, 0, 2) lands at (10, 0,
  // 7).
  ca::Vec3 out = pose[3];
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t k = 0; k < 3; ++k) out[k] += pose[c][k] * p[c];
  }
  return out;
}

// The car's impacts in the listener's terms: the push on its own body and what it touched.
std::vector<ca::Impact> impacts_of(const std::vector<std::pair<quor_tools::body_impacts::Impact, sv::Contacted>>& contacts) {
  std::vector<ca::Impact> out;
  for (const auto& [impact, other] : contacts) {
    const quor_world::Vec4 push = quor_tools::body_impacts::push(impact);
    ca::Impact i;
    i.position = ca::Vec3{impact.point.x, impact.point.y, impact.point.z};
    i.direction = ca::Vec3{push.x, push.y, push.z};
    i.strength = impact.strength;
    // Whatever is neither a car nor the track counts as an object.
    i.touched = other.kind == multi::Contacted::Kind::car     ? ca::Impact::Touched::car
                : other.kind == multi::Contacted::Kind::track ? ca::Impact::Touched::track
                                                           : ca::Impact::Touched::object;
    out.push_back(std::move(i));
  }
  return out;
}

// Copies the pose row by row, three axes and then the position, leaving out any fourth component.
// The mass is read from the runtime's body record.
ca::Motion motion_of(const sv::Runtime& rt) {
  const auto pose = rt.pose();
  const auto v = rt.velocity();
  ca::Motion m;
  for (std::size_t c = 0; c < 4; ++c) m.pose[c] = ca::Vec3{pose[c][0], pose[c][1], pose[c][2]};
  m.mass = quor_world::word_record::get(rt.world().outer.head, quor_world::body_record::mass);
  m.velocity = ca::Vec3{v[0], v[1], v[2]};
  return m;
}

// Contact modes 3 and 4 count as off the ground; other values count as on it.
bool airborne(const sv::Runtime& rt) {
  const std::int32_t mode = rt.vehicle_state().contact_mode;
  return mode == 3 || mode == 4;
}

// What one tick's sends need of the race.
struct Hearing {
  // The pointers here are borrowed from the CollisionSound resource and from the caller's
  // Listening, so a Hearing must not outlive the system run that made it.
  const ca::Bank* bank = nullptr;
  const mix::Table* table = nullptr;
  mix::ModeMix modes;
  std::uint8_t mode = 2;
  float offset = 0.0f;
  ca::Vec3 point{};
  const engine_sound::Listening* listening = nullptr;

  // Without a table the group level stays empty and distance_gain falls back to its fixed level.
  // The result is a linear gain, or none when the sound is not to be heard.
  std::optional<float> gain(std::string_view name, const ca::Vec3& at, float level, unsigned group) const {
    std::optional<float> group_db;
    if (table != nullptr) group_db = modes.group_db(*table, mode, group, offset);
    return distance_gain(*bank, name, point, at, level, group_db);
  }
};

// Sends nothing when the sound is out of hearing or its name does not fit the inline buffer. A
// refusal by the Sink is ignored: the sound is simply lost, and the Sink has counted it if the
// bound or a silent decoder was the cause.
void send_play(const Sink& sink, const Hearing& h, std::string_view name, float value, const ca::Vec3& at, float level,
               unsigned group) {
  const auto gain = h.gain(name, at, level, group);
  const auto n = Name::of(name);
  if (!gain || !n) return;
  (void)sink.send(Start{Kind::play, *n, 0, h.listening->heard(h.point, at), value, *gain});
}

// The same rules as for a play, but the message names a slot, so that later messages can change or
// stop the loop. When there is no gain, nothing is sent for the slot.
void send_loop(const Sink& sink, const Hearing& h, std::string_view name, std::size_t slot, float value,
               const ca::Vec3& at, float level, unsigned group) {
  const auto gain = h.gain(name, at, level, group);
  const auto n = Name::of(name);
  if (!gain || !n) return;
  (void)sink.send(Start{Kind::loop, *n, slot, h.listening->heard(h.point, at), value, *gain});
}

// Leaves the listening point at the origin: the caller must set it before it asks for a gain. The
// Listening is kept by pointer and must live as long as the result.
Hearing hearing(const CollisionSound& state, const engine_sound::Listening& listening) {
  Hearing h;
  h.bank = state.bank.get();
  h.table = state.table.get();
  // A copy taken once, so a crash set later in the same run does not change the gains of the
  // sounds sent in that run.
  h.modes = listening.modes();
  std::optional<std::uint8_t> kind;
  if (const auto* cameras = listening.cameras()) kind = hud_sound::view_kind(cameras->current().kind());
  // Without a camera rig the kind is empty, and mix_camera picks the mode for that case.
  h.mode = hud_sound::mix_camera(kind);
  // The offset weighs only the mixed group levels.
  if (const auto* menu = listening.pause_menu(); menu != nullptr && h.table != nullptr) {
    h.offset = hud_sound::volume_offset(menu->options.effects);
  }
  h.listening = &listening;
  return h;
}

// None without exactly one viewer camera; the callers then fall back to a car's position.
std::optional<ca::Vec3> viewer_point(quor_engine::ecs::World& world) {
  auto viewer = world.query<const ViewerCamera, const quor_engine::transform::GlobalTransform>().single();
  if (!viewer) return std::nullopt;
  const auto t = std::get<2>(*viewer).translation();
  return ca::Vec3{t.x, t.y, t.z};
}

quor_engine::SystemResult start(quor_engine::ecs::World& world) {
  auto* pending = world.resource_mut<PendingSource>();
  if (pending == nullptr || !pending->source) return {};
  // Moved out and then reset, because an optional whose value was moved from still counts as full.
  // Without the reset, a second run would queue an emptied source.
  CollisionSource source = std::move(*pending->source);
  pending->source.reset();
  auto& store = world.insert_resource_if_absent<quor_engine::assets::Assets<CollisionSource>>();
  const auto handle = store.add(std::move(source));
  world.spawn_with(audio::sink::AudioPlayer<CollisionSource>{handle, {}});
  quor_base::trace::line(
      "collision_audio version=2 event=queued rate=48000 groups=PanelColl,AI impacts=front_back,sides,roof "
      "sweeteners=low,high scrapes=loop");
  return {};
}

quor_engine::SystemResult tick(quor_engine::ecs::World& world) {
  auto* state = world.resource_mut<CollisionSound>();
  const auto* d = world.resource<Driving>();
  if (state == nullptr || d == nullptr) return {};
  // The gate notes the segment and tick even when it refuses, and may send the stops of a restart,
  // so it must be asked on each step and before any sound is sent. A refused step leaves the
  // waiting glass breaks in their list.
  if (!gate(*state, d->segment, d->ticks(), d->paused, d->stop_message.has_value())) return {};
  // Lets audibility send a new hush the next time the race falls silent.
  state->hushed = false;
  // Once per tick and ahead of the cars, so that the listener's time does not run faster with more
  // cars.
  state->listener.tick(dt);

  engine_sound::Listening listening(world);
  Hearing h = hearing(*state, listening);
  const sv::Runtime& player = d->car();
  const auto pose = player.pose();
  // Without a single viewer camera the sounds are heard from the player's car.
  h.point = viewer_point(world).value_or(ca::Vec3{pose[3][0], pose[3][1], pose[3][2]});

  // The player first, then the shared world's other cars.
  const multi::MultiRuntime* shared = d->world.get();
  // Without a shared world the loop runs once, for the player's own runtime.
  const std::size_t count = shared != nullptr ? std::max<std::size_t>(shared->cars(), 1) : 1;
  auto* pending = world.resource_mut<replay::PendingShots>();
  auto* glass = world.resource_mut<GlassBreaks>();
  const Sink& sink = state->sink;

  for (std::size_t j = 0; j < count; ++j) {
    // A car beyond the map uses package car 0. A package car without heights is skipped
    // altogether, its scrape, glass and damage sounds included.
    const std::size_t package = j < state->car_map.size() ? state->car_map[j] : 0;
    if (package >= state->heights.size()) continue;
    const sv::Runtime& rt = shared != nullptr ? shared->runtime(j) : player;
    const std::vector<ca::Impact> impacts = impacts_of(shared != nullptr ? shared->contact_impacts(j) : rt.contact_impacts());
    const ca::Heights& heights = state->heights[package];
    const ca::Car car = ca::Car::of(motion_of(rt), j == 0, impacts, heights.bottom, heights.top);

    // The one-shots of the calls below gather here and are sent at the end of the car's turn, when
    // it is known which of them goes with a crash.
    std::vector<ca::Play> plays;
    std::optional<std::size_t> crash_at;
    // The listener calls this when it finds a crash. The first crash that the mix accepts marks
    // the index the next play will get: with two plays already gathered, crash_at becomes 2 and
    // the third play carries the flag. The mix refuses a crash while one is under way, and without
    // a table there is no crash at all.
    const ca::CrashHook hook = [&]() {
      if (h.table == nullptr) return false;
      const bool crashed = listening.crash(*h.table);
      if (crashed && !crash_at) crash_at = plays.size();
      return crashed;
    };
    if (!impacts.empty()) state->listener.contacts_crashing(j, car, ca::contacts_of(car, impacts), hook, plays);
    // Runs without impacts too, since a landing shows in the change from airborne to grounded and
    // the listener has to see both.
    state->listener.landing(j, car, airborne(rt), hook, plays, dt);
    if (j == 0) {
      const auto w = rt.angular_velocity();
      state->listener.displacement(car, ca::Vec3{w[0], w[1], w[2]}, plays);
    }
    if (glass != nullptr) {
      for (const GlassBreak& g : glass->breaks) {
        if (g.car == j) state->listener.glass(car, g.window, g.smashed, plays);
      }
    }
    // The car's index serves as the slot of its scrape loop; the damage loops are numbered from
    // damage_slot up.
    if (const auto scrape = state->listener.scrape_frame(j, car)) {
      send_loop(sink, h, scrape->variety, j, scrape->pitch, add(car.position(), scrape->offset), scrape->level,
                scrape->group);
    }

    if (j == 0) {
      const Emitters& emitters = package < state->emitters.size() ? state->emitters[package] : default_emitters;
      const auto wheels = rt.wheels();
      // Finds the point in the world for a damage sound. Wheel numbers above 3 are held to the
      // last wheel, and a tag outside the three cases falls back to the car's position.
      const auto place = [&](const damage_audio::Place& p) {
        switch (p.tag) {
          case damage_audio::Place::Tag::engine:
            return placed(car.pose, emitters[0]);
          case damage_audio::Place::Tag::steering:
            return placed(car.pose, emitters[1]);
          case damage_audio::Place::Tag::wheel:
            return placed(car.pose, wheels[std::min<std::size_t>(p.wheel, 3)].pivot);
        }
        return car.position();
      };
      const auto v = rt.velocity();
      const auto input = damage_audio::Input::vehicle(rt.world().outer.image, {v[0], v[1], v[2]});
      const damage_audio::Frame frame = state->damage.frame(*state->bank, state->listener, input, dt);
      // Stops go before the loops, as the decoder applies messages in the order sent; the other
      // way round, a slot stopped and started in one tick would lose its new loop.
      for (const unsigned stop : frame.stops) (void)sink.send(Start{Kind::stop, {}, damage_slot + stop, {}, 1.0f, 0.0f});
      for (const auto& loop : frame.loops) {
        send_loop(sink, h, loop.name, damage_slot + loop.slot, loop.pitch, place(loop.place), loop.level, loop.group);
      }
      for (const auto& shot : frame.shots) {
        send_play(sink, h, shot.variety, shot.pitch, place(shot.place), shot.level, shot.group);
      }
    }

    // Each play is offered to the replay's list whether or not it can be heard now, since a replay
    // weighs it again from its own viewpoint. An empty crash_at equals no index, so no play is
    // flagged then.
    for (std::size_t k = 0; k < plays.size(); ++k) {
      const ca::Play& p = plays[k];
      (void)keep_shot(pending, shot_of(p, crash_at == k, j));
      send_play(sink, h, p.variety, p.pitch, p.position, p.level, p.group);
    }
  }
  // Cleared only after the loop, because each car searches the whole list for its own breaks.
  if (glass != nullptr) glass->breaks.clear();
  return {};
}

// Runs in the update stage, apart from tick, because the gate stops tick during a pause or
// failure, just when the hush is needed. The hushed flag keeps it to one hush until tick runs
// again.
quor_engine::SystemResult audibility(quor_engine::ecs::World& world) {
  auto* state = world.resource_mut<CollisionSound>();
  const auto* d = world.resource<Driving>();
  if (state == nullptr || d == nullptr || state->hushed) return {};
  const bool paused = d->paused;
  const bool failure = d->stop_message.has_value();
  bool finished = false;
  if (const auto* trial = world.resource<time_trial::Trial>();
      trial != nullptr && std::holds_alternative<time_trial::Complete>(trial->phase())) {
    const bool single = !d->opponents.has_value();
    // Against opponents the player's own finish is not enough: the sounds go on until the
    // standings are over.
    finished = single || (d->opponents->standings && d->opponents->standings->over());
  }
  if (!paused && !failure && !finished) return {};
  (void)state->sink.send(Start{Kind::hush, {}, 0, {}, 1.0f, 0.0f});
  // Set even if the Sink refused the hush: before the decoder's first sample it refused the sounds
  // as well, so there is nothing to silence.
  state->hushed = true;
  quor_base::trace::line(std::string("collision_audio version=2 event=hush paused=") + (paused ? "true" : "false") +
                         " failure=" + (failure ? "true" : "false"));
  return {};
}

// A replay's shots sound again as it plays through their records, each where it was heard (its
// car's replayed place when it has no finite place of its own), weighed from the viewer or else
// the first replayed car.
quor_engine::SystemResult replayed(quor_engine::ecs::World& world) {
  auto* state = world.resource_mut<CollisionSound>();
  const auto* r = world.resource<replay::Replay>();
  if (state == nullptr || r == nullptr || !r->showing || r->showing->shots.empty()) return {};
  const replay::Session& s = *r->showing;
  // The position is held in words 9 to 11 of the car's body state; none for an index beyond the
  // recorded cars.
  const auto car_at = [&](std::size_t car) -> std::optional<ca::Vec3> {
    if (car >= s.snapshot.cars.size()) return std::nullopt;
    const auto& v = s.snapshot.cars[car].body.v;
    return ca::Vec3{v[9], v[10], v[11]};
  };
  engine_sound::Listening listening(world);
  Hearing h = hearing(*state, listening);
  const auto viewer = viewer_point(world);
  const auto first = car_at(0);
  // With neither a viewer nor a car there is no point to weigh distances from.
  if (!viewer && !first) return {};
  h.point = viewer.value_or(first.value_or(ca::Vec3{}));
  for (const replay::frame::Shot& shot : s.shots) {
    const Replayed play = replayed_of(shot);
    std::optional<ca::Vec3> at = play.position;
    // The shot's kind holds the index of its car, as shot_of stored it. A single NaN or infinite
    // coordinate is enough to use that car's place instead.
    if (!std::ranges::all_of(*at, [](float x) { return std::isfinite(x); })) at = car_at(shot.kind);
    if (!at) continue;
    if (play.crash && h.table != nullptr) (void)listening.crash(*h.table);
    send_play(state->sink, h, play.name, play.value, *at, play.level, play.group);
  }
  return {};
}

}  // namespace

// A name of 63 bytes fits and one of 64 gives none. The bytes have no closing zero, so the name
// must be read through its size.
std::optional<Name> Name::of(std::string_view text) noexcept {
  if (text.size() > capacity) return std::nullopt;
  Name n;
  std::copy(text.begin(), text.end(), n.bytes.begin());
  n.size = static_cast<std::uint8_t>(text.size());
  return n;
}

bool Sink::send(const Start& start) const {
  const bool control = start.kind == Kind::stop || start.kind == Kind::hush;
  // Pairs with the release store in Decoder::next. Without a running decoder nothing would drain
  // the channel, so even stops and hushes are dropped here, and counted.
  if (!flow->played.load(std::memory_order_acquire)) {
    auto& dropped = control ? flow->dropped_controls : start.kind == Kind::play ? flow->dropped_plays : flow->dropped_loops;
    dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (!control) {
    const std::size_t queued = flow->queued.load(std::memory_order_relaxed);
    const bool play = start.kind == Kind::play;
    // With 3600 messages waiting, a play is dropped, as its bound is 4096 - 512 = 3584, while a
    // loop still goes. Stops and hushes skip this check, since losing one could leave a loop
    // sounding.
    if (queued >= (play ? play_bound : channel_bound)) {
      (play ? flow->dropped_plays : flow->dropped_loops).fetch_add(1, std::memory_order_relaxed);
      return false;
    }
  }
  if (!sender.send(start)) return false;
  // Counted only once the channel has taken the message; the decoder takes one off for each
  // message it receives.
  flow->queued.fetch_add(1, std::memory_order_relaxed);
  return true;
}

bool gate(CollisionSound& state, std::uint64_t segment, std::uint64_t ticks, bool paused, bool failed) {
  // The first call is not a restart: no segment has been stored yet to compare with.
  const bool restarted = state.started && segment != state.segment;
  if (restarted) {
    state.damage = {};
    for (std::size_t k = 0; k < damage_loops; ++k) {
      (void)state.sink.send(Start{Kind::stop, {}, damage_slot + k, {}, 1.0f, 0.0f});
    }
  }
  // The tick is stored below even on a refused step, so a tick seen in a pause is not made up for
  // afterwards: paused at tick 120, the sounds resume at 121.
  const bool run = ticks != 0 && (!state.started || restarted || ticks != state.tick) && !paused && !failed;
  state.started = true;
  state.segment = segment;
  state.tick = ticks;
  return run;
}

std::optional<float> distance_gain(const ca::Bank& bank, std::string_view name, const ca::Vec3& listener,
                                   const ca::Vec3& emitter, float level_db, std::optional<float> group_db) {
  const ca::Variety* variety = bank.variety(name);
  if (variety == nullptr) return std::nullopt;
  const float dx = emitter[0] - listener[0];
  const float dy = emitter[1] - listener[1];
  const float dz = emitter[2] - listener[2];
  const float d = std::sqrt(dx * dx + dy * dy + dz * dz);
  const float near = variety->min_dist;
  const float far = variety->max_dist;
  // Written as a negation so that a NaN distance is refused as well.
  if (!(d < far)) return std::nullopt;
  float db = level_db + group_db.value_or(unmixed_group_db);
  if (d > near) {
    const float over = d - near;
    const float span = far - near;
    // The loss grows with the square of the way from near to far and reaches 48 dB at far. With
    // near 10, far 110 and a distance of 60 it is 48 * 50 * 50 / (100 * 100) = 12 dB. The span
    // cannot be zero here, as the distance lies between near and far.
    db += -48.0f * over * over / (span * span);
  }
  if (!std::isfinite(db) || db <= -48.0f) return std::nullopt;
  // Decibels to a linear factor: -20 dB gives 0.1.
  return std::pow(10.0f, db / 20.0f);
}

replay::frame::Shot shot_of(const ca::Play& play, bool crash, std::size_t car) {
  replay::frame::Shot s;
  // The car's index has to fit one byte, so indexes above 255 are stored as 255.
  s.kind = static_cast<std::uint8_t>(std::min<std::size_t>(car, 255));
  s.name = play.variety;
  // The floats are kept as their bit patterns, so they come back exactly. The order of pitch, x,
  // y, z and level must match replayed_of.
  s.values = {std::bit_cast<std::uint32_t>(play.pitch), std::bit_cast<std::uint32_t>(play.position[0]),
              std::bit_cast<std::uint32_t>(play.position[1]), std::bit_cast<std::uint32_t>(play.position[2]),
              std::bit_cast<std::uint32_t>(play.level)};
  s.flag = crash;
  // Group 12 stays 12, 200 is held to 127, and 300 becomes 0.
  s.value = play.group < 256 ? static_cast<std::uint8_t>(std::min(play.group, 127u)) : 0;
  return s;
}

bool keep_shot(replay::PendingShots* pending, replay::frame::Shot shot) {
  // Once the list is full the newest shot is refused and the earlier ones stay.
  if (pending == nullptr || pending->shots.size() >= max_pending_shots) return false;
  pending->shots.push_back(std::move(shot));
  return true;
}

// The name is a view taken from the shot, so the result must be used while the shot lives.
Replayed replayed_of(const replay::frame::Shot& shot) {
  return Replayed{shot.name,
                  std::bit_cast<float>(shot.values[0]),
                  {std::bit_cast<float>(shot.values[1]), std::bit_cast<float>(shot.values[2]),
                   std::bit_cast<float>(shot.values[3])},
                  shot.flag,
                  shot.value,
                  std::bit_cast<float>(shot.values[4])};
}

Decoder::Decoder(std::shared_ptr<const ca::Bank> bank, std::optional<channel::Receiver<Start>> receiver,
                 std::shared_ptr<Flow> flow)
    : receiver_(std::move(receiver)), mixer_(std::move(bank), audio::source::rate), flow_(std::move(flow)) {
  mixer_.prepare(loop_slots);
}

void Decoder::apply(const Start& start) {
  switch (start.kind) {
    case Kind::play:
      (void)mixer_.start(start.name.view(), start.gains, start.value, start.gain);
      break;
    case Kind::loop:
      // A slot beyond the prepared ones is ignored, so that the mixer need not grow its loops on
      // the audio thread.
      if (start.slot < loop_slots) mixer_.looped(start.slot, start.name.view(), start.gains, start.value, start.gain);
      break;
    case Kind::stop:
      if (start.slot < mixer_.loops().size()) mixer_.stop(start.slot);
      break;
    case Kind::hush:
      mixer_.hush();
      break;
  }
}

// Gives the stereo pair one value per call: the first call mixes a frame and returns its left
// value, the next returns the right one kept from it. Messages are therefore looked for only at
// the start of a frame.
float Decoder::next() {
  if (pending_) {
    pending_ = false;
    return right_;
  }
  // Opens the Sink at the very first sample; what was offered before then was dropped, not queued.
  if (frames_ == 0 && flow_) flow_->played.store(true, std::memory_order_release);
  // Frame 0 takes messages too, then every 64th, about 1.3 ms apart at 48000 frames per second.
  // try_receive returns at once when the channel is empty, so the audio thread does not wait.
  if (frames_ % 64 == 0 && receiver_) {
    while (const auto message = receiver_->try_receive()) {
      if (flow_) flow_->queued.fetch_sub(1, std::memory_order_relaxed);
      apply(*message);
    }
  }
  ++frames_;
  auto [left, right] = mixer_.sample();
  // A NaN or infinite sample becomes silence before it reaches the output.
  if (!std::isfinite(left)) left = 0.0f;
  if (!std::isfinite(right)) right = 0.0f;
  right_ = right;
  pending_ = true;
  return left;
}

// The receiver can be taken once, and all copies of the source share it. A later decoder gets none
// and so receives no messages.
std::unique_ptr<audio::source::Decoder> CollisionSource::decoder() const {
  std::optional<channel::Receiver<Start>> taken;
  if (receiver && *receiver) {
    taken = std::move(*receiver);
    // The moved-from optional would still count as full, and the next decoder would take an
    // emptied receiver.
    receiver->reset();
  }
  return audio::source::per_sample(Decoder(bank, std::move(taken), flow));
}

void install(quor_engine::App& app, std::shared_ptr<const ca::Bank> bank, std::shared_ptr<const mix::Table> table,
             std::vector<ca::Heights> heights, std::vector<Emitters> emitters, std::vector<std::size_t> car_map) {
  audio::output::register_source<CollisionSource>(app);
  // The channel itself has no limit; the bounds are kept by Sink::send through the queued count in
  // the shared Flow.
  auto [sender, receiver] = channel::unbounded<Start>();
  auto flow = std::make_shared<Flow>();
  auto& world = app.world();
  // The values follow the order in which CollisionSound declares its fields. The bank is copied,
  // not moved, because the source below needs it too.
  world.insert_resource(CollisionSound{false, 0, 0, Sink{sender, flow}, ca::Listener(bank), std::move(heights),
                                       std::move(emitters), std::move(car_map), bank, std::move(table), {}, false});
  world.insert_resource(PendingSource{CollisionSource{
      bank, std::make_shared<std::optional<channel::Receiver<Start>>>(std::move(receiver)), flow}});
  world.insert_resource_if_absent<GlassBreaks>();
  app.add_system(quor_engine::Stage::startup, "quor_app::collision_sound::start", start);
  // After the drive's tick, so that the contacts and the tick count are those of the current step.
  app.add_system(quor_engine::Stage::fixed_update, "quor_app::collision_sound::tick", tick)
      .after(assembly::drive_tick_label);
  app.add_system(quor_engine::Stage::update, "quor_app::collision_sound::audibility", audibility);
  app.add_system(quor_engine::Stage::update, "quor_app::collision_sound::replayed", replayed);
}

}  // namespace quor_app::collision_sound
