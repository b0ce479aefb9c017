/*
 * Runs the tyre sound of the cars in a drive, from simulation state to stereo samples. On the game
 * side, fixed ticks turn car state into voices through one driver per car and push them into that
 * car's Frame, while a per-frame system writes levels and pan there. On the audio side, a Decoder
 * per player takes voices from the same Frame and mixes them. Drivers, frames and cars are matched
 * by index, so their order has to agree. A replay drives a second set of drivers into the same
 * frames, and the live tick stands still during playback.
 */
#include "quor_app/audio/tyre_sound.hpp"

#include <cmath>

#include "quor_app/assembly.hpp"
#include "quor_app/audio/audio_mode.hpp"
#include "quor_app/audio/hud_sound.hpp"
#include "quor_app/camera/cameras.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/race/presentation/present_resources.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/replay/frame.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/assets/assets.hpp"
#include "quor_engine/audio/output.hpp"
#include "quor_engine/audio/sink.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"

namespace quor_app::tyre_sound {
namespace {

namespace audio = quor_engine::audio;
namespace sv = quor_tools::source_vehicle;
namespace multi = quor_tools::source_vehicle::multi;

// One tick in seconds. It equals frames_per_tick / rate, 768 / 48000 = 0.016, so a queued frame
// plays for as long as its driver step simulated. Changing one alone would make the queue steadily
// fill or run dry.
constexpr float dt = 0.016f;
using frame_pose = sv::Pose;

// The drive's cars in order: the player's, then the shared world's others.
std::vector<const sv::Runtime*> cars_of(const Driving& d) {
  // The pointers are borrowed from the drive, so the list is built anew in each system run and not
  // kept. An index here picks the driver and the shared frame of the same car.
  std::vector<const sv::Runtime*> out;
  if (d.opponents && d.opponents->world) {
    const multi::MultiRuntime& w = *d.opponents->world;
    for (std::size_t j = 0; j < w.cars(); ++j) out.push_back(&w.runtime(j));
  } else {
    out.push_back(&d.car());
  }
  return out;
}

// Goes by the replay's mode, while `replayed` goes by whether a session is showing. Without a
// replay resource the drive counts as live.
bool replaying(const quor_engine::ecs::World& world) {
  const auto* r = world.resource<replay::Replay>();
  return r != nullptr && r->mode == replay::Mode::playback;
}

// Makes one driver, one shared frame and one audio player per car. Existing frames end it early,
// since a second run would spawn a second player for each car. Without a drive or a shared world
// it still sets up one car.
quor_engine::SystemResult start(quor_engine::ecs::World& world) {
  auto* state = world.resource_mut<TyreSound>();
  const auto* d = world.resource<Driving>();
  if (state == nullptr || !state->frames.empty()) return {};
  std::size_t count = 1;
  if (d != nullptr && d->opponents && d->opponents->world) count = std::max<std::size_t>(d->opponents->world->cars(), 1);
  state->drivers = drivers(state->bank, count);
  auto& store = world.insert_resource_if_absent<quor_engine::assets::Assets<TyreSource>>();
  for (std::size_t j = 0; j < count; ++j) {
    // Seeded with the driver's initial voices, so the decoder has something to play before the
    // first push. The state and the audio source then share ownership of this frame.
    auto frame = std::make_shared<Frame>(state->drivers[j].voices());
    state->frames.push_back(frame);
    const auto handle = store.add(TyreSource{state->bank, std::move(frame)});
    world.spawn_with(audio::sink::AudioPlayer<TyreSource>{handle, {}});
  }
  quor_base::trace::line("tyre_audio version=2 event=queued rate=48000 cars=" + std::to_string(count) +
                         " player=4_wheels,roll,peel,slide,skid,scrub opponents=wheel0,peel,slide,skid "
                         "groups=Wheels,Skids,AI distance=presets fidelity=experimental");
  return {};
}

// Live path: `step` decides whether this tick counts, then each car's input goes through its
// driver into its queue. The rebuild comes before the run check, so a restart at tick 0 renews the
// drivers though nothing is pushed yet.
quor_engine::SystemResult tick(quor_engine::ecs::World& world) {
  auto* state = world.resource_mut<TyreSound>();
  const auto* d = world.resource<Driving>();
  if (state == nullptr || d == nullptr) return {};
  const Step s = step(*state, replaying(world), d->segment, d->ticks());
  if (s.rebuild) state->drivers = drivers(state->bank, state->drivers.size());
  if (!s.run) return {};
  const auto cars = cars_of(*d);
  // The drivers and frames were counted at startup and the cars are counted now; the smallest
  // count keeps every index valid if they differ.
  const std::size_t n = std::min({state->drivers.size(), state->frames.size(), cars.size()});
  // Shared by all cars in the loop, which works because `car_input` rewrites all four wheel names,
  // with an empty one where no surface is found.
  CarInput input;
  for (std::size_t j = 0; j < n; ++j) {
    car_input(*cars[j], input);
    state->drivers[j].tick(input.tick);
    state->frames[j]->push(state->drivers[j].voices());
  }
  return {};
}

// Works out, once per rendered frame, how loud each wheel is and how the car is panned. Levels use
// a distance per wheel, the pan uses the body's position alone.
quor_engine::SystemResult audibility(quor_engine::ecs::World& world) {
  auto* state = world.resource_mut<TyreSound>();
  const auto* d = world.resource<Driving>();
  if (state == nullptr || d == nullptr) return {};
  const engine_sound::Listening listening(world);
  const auto modes = listening.modes();
  std::optional<std::uint8_t> kind;
  if (const auto* cameras = listening.cameras()) kind = hud_sound::view_kind(cameras->current().kind());
  const std::uint8_t mode = hud_sound::mix_camera(kind);
  const float offset = listening.pause_menu() != nullptr ? hud_sound::volume_offset(listening.pause_menu()->options.effects)
                                                         : 0.0f;
  std::optional<ta::Vec3> viewer;
  if (auto camera = world.query<const ViewerCamera, const quor_engine::transform::GlobalTransform>().single()) {
    const auto t = std::get<2>(*camera).translation();
    viewer = ta::Vec3{t.x, t.y, t.z};
  }
  const auto cars = cars_of(*d);
  const std::size_t n = std::min(cars.size(), state->frames.size());
  for (std::size_t j = 0; j < n; ++j) {
    const sv::Runtime& rt = *cars[j];
    const auto p = rt.pose();
    std::array<ta::Vec3, 4> pose{};
    for (std::size_t c = 0; c < 4; ++c) pose[c] = {p[c][0], p[c][1], p[c][2]};
    const auto state_wheels = rt.vehicle_state().wheels;
    std::array<ta::Vec3, 4> local{};
    for (std::size_t w = 0; w < 4; ++w) local[w] = state_wheels[w].position;
    const auto wheels = ta::wheel_positions(pose, local);
    // With no single viewer camera the car's own origin stands in for the listener, so the
    // distances shrink to the wheels' offsets from the body.
    const ta::Vec3 from = viewer.value_or(pose[3]);
    std::array<float, 4> distances{};
    for (std::size_t w = 0; w < 4; ++w) {
      const float dx = wheels[w][0] - from[0];
      const float dy = wheels[w][1] - from[1];
      const float dz = wheels[w][2] - from[2];
      distances[w] = std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    Heard heard;
    heard.bus = ta::bus_levels(state->table.get(), modes, mode, j == 0, distances, offset);
    heard.pan = listening.heard(from, pose[3]);
    state->frames[j]->hear(heard);
  }
  return {};
}

// A replay's tyres follow its recorded cars: drivers of their own, made when a replay starts
// showing, driven once for each replay tick the frame advanced, into the cars' shared frames.
quor_engine::SystemResult replayed(quor_engine::ecs::World& world) {
  auto* state = world.resource_mut<TyreSound>();
  const auto* r = world.resource<replay::Replay>();
  const auto* d = world.resource<Driving>();
  if (state == nullptr) return {};
  if (r == nullptr || !r->showing || d == nullptr) {
    // Dropping the drivers here makes the next replay start from fresh ones, not from the state
    // the last one ended in.
    state->replay_drivers.clear();
    return {};
  }
  const replay::Session& s = *r->showing;
  if (state->replay_drivers.empty()) state->replay_drivers = drivers(state->bank, state->frames.size());
  const std::size_t n = std::min({state->replay_drivers.size(), state->frames.size(), s.snapshot.cars.size()});
  const auto& table = d->car().surface_table();
  CarInput input;
  // The snapshot is the same for every pass, but the drivers carry state on. With 3 advanced ticks
  // and 2 cars each car gets 3 frames, and with 0 nothing is queued.
  for (std::uint32_t t = 0; t < s.advanced_ticks; ++t) {
    for (std::size_t j = 0; j < n; ++j) {
      replayed_input(s.snapshot.cars[j], table, input);
      state->replay_drivers[j].tick(input.tick);
      state->frames[j]->push(state->replay_drivers[j].voices());
    }
  }
  return {};
}

}  // namespace

void Frame::push(const ta::Voices& voices) {
  const std::lock_guard hold(lock);
  // True only when all 8 slots are in use. Moving the head gives up the oldest, and the new frame
  // lands in the slot that frees.
  if (count_ > max_waiting) {
    head_ = (head_ + 1) % queue_room;
    --count_;
  }
  at(count_) = voices;
  ++count_;
}

// Replaces the previous values instead of queueing them: the decoder wants only the latest levels
// and pan.
void Frame::hear(const Heard& heard) {
  const std::lock_guard hold(lock);
  heard_ = heard;
}

const ta::Voices& Frame::take() {
  if (count_ >= 5) {
    // Catches up when the game has run ahead. With head 2 and 6 waiting, slot 6 is played, the
    // head moves to slot 7 and 1 frame is left, so the next take still finds one.
    current_ = at(count_ - 2);
    head_ = (head_ + count_ - 1) % queue_room;
    count_ = 1;
  } else if (count_ >= 1) {
    current_ = at(0);
    head_ = (head_ + 1) % queue_room;
    --count_;
  }
  return current_;
}

// The voices are read through the member `frame_`, as the parameter has been moved from by then.
// This relies on `frame_` being declared before `voices_`.
Decoder::Decoder(std::shared_ptr<const ta::Bank> bank, std::shared_ptr<Frame> frame)
    : mixer_(std::move(bank), audio::source::rate), frame_(std::move(frame)), voices_(frame_->current()) {}

// Returns left and right on alternate calls; the mixer runs only on the left one, and `frames_`
// counts such pairs.
float Decoder::next() {
  if (pending_) {
    pending_ = false;
    return right_;
  }
  if (frames_ % frames_per_try == 0) {
    // Only tries the lock, so the game can't stall the output thread. A failed try leaves the old
    // voices and levels playing.
    std::unique_lock hold(frame_->lock, std::try_to_lock);
    if (hold.owns_lock()) {
      // 768 is 12 times 64, so each tick boundary is also a try. If the lock is missed there, the
      // frame stays queued and `take` skips ahead once 5 are waiting.
      if (frames_ % frames_per_tick == 0) voices_ = frame_->take();
      heard_ = frame_->heard();
    }
  }
  ++frames_;
  float mono = mixer_.sample(voices_, heard_.bus, true);
  if (!std::isfinite(mono)) mono = 0.0f;
  float left = mono * heard_.pan[0];
  float right = mono * heard_.pan[1];
  // Checked again after the pan, since a non-finite gain times a zeroed sample is still NaN.
  if (!std::isfinite(left)) left = 0.0f;
  if (!std::isfinite(right)) right = 0.0f;
  right_ = right;
  pending_ = true;
  return left;
}

// Decoders made from one source share its queue, and a frame taken by one is gone for the others.
std::unique_ptr<audio::source::Decoder> TyreSource::decoder() const {
  return audio::source::per_sample(Decoder(bank, frame));
}

std::vector<ta::Driver> drivers(const std::shared_ptr<const ta::Bank>& bank, std::size_t count) {
  std::vector<ta::Driver> out;
  out.reserve(count);
  for (std::size_t j = 0; j < count; ++j) out.push_back(j == 0 ? ta::Driver::player(bank) : ta::Driver::opponent(bank));
  return out;
}

namespace {

// The driver's input from the body's pose and velocity and each wheel's angle and rim speed;
// `out.materials` names the wheels' surfaces already (empty for none).
void fill_input(const frame_pose& pose, const std::array<float, 3>& velocity, const std::array<float, 4>& angles,
                const std::array<float, 4>& rims, CarInput& out) {
  ta::TickInput& in = out.tick;
  in.velocity = {velocity[0], velocity[1], velocity[2]};
  in.heading = {pose[2][0], pose[2][1], pose[2][2]};
  in.dt = dt;
  // Speed along the car's heading, by dot product; sideways motion drops out. All four wheels use
  // it as their ground speed.
  const float forward = in.velocity[0] * in.heading[0] + in.velocity[1] * in.heading[1] + in.velocity[2] * in.heading[2];
  out.materials[0].clear();
  for (std::size_t w = 0; w < 4; ++w) {
    ta::WheelInput& wheel = in.wheels[w];
    wheel.angle = angles[w];
    wheel.ground_speed = forward;
    wheel.rim_speed = rims[w];
    const float slip = wheel.rim_speed - forward;
    // A rim at 21 over ground at 20 gives 1, a rim at 19 gives -1, and equal speeds give 0.
    wheel.slip_sign = slip > 0.0f ? 1.0f : slip < 0.0f ? -1.0f : 0.0f;
    wheel.load = 0.25f;
    wheel.axle_share = 0.5f;
    // An index into `materials`, where slot 0 is kept empty for no surface: wheel 2 on a named
    // surface gets 3, otherwise 0.
    wheel.material = out.materials[w + 1].empty() ? 0u : static_cast<std::uint32_t>(w + 1);
  }
  in.materials = out.materials;
}

std::optional<sv::Runtime::TrackSurface> surface_under(const sv::Runtime& runtime, std::size_t w) {
  if (w >= 4) return std::nullopt;
  const auto pose = runtime.pose();
  const auto state = runtime.vehicle_state();
  const auto& s = state.wheels[w];
  // Half a metre either side of the wheel's rest centre along the car's down axis.
  const std::array<float, 3> down{-2.0f * pose[1][0], -2.0f * pose[1][1], -2.0f * pose[1][2]};
  // Takes the wheel's position from car space to world space: axes in pose[0] to pose[2], origin
  // in pose[3]. With unit axes and origin (10, 0, 5), a wheel at (1, 0, 2) lands at (11, 0, 7).
  std::array<float, 3> at{pose[3][0], pose[3][1], pose[3][2]};
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t k = 0; k < 3; ++k) at[k] += pose[c][k] * s.position[c];
  }
  return runtime.track_surface_at(at, down);
}

}  // namespace

std::array<float, 4> rim_speeds(const sv::Runtime& runtime) {
  const auto state = runtime.vehicle_state();
  std::array<float, 4> out{};
  for (std::size_t w = 0; w < 4; ++w) out[w] = state.wheels[w].spin_rate * state.wheels[w].rolling_radius;
  return out;
}

std::optional<std::size_t> surface_entry(const sv::Runtime& runtime, std::size_t wheel) {
  const auto surface = surface_under(runtime, wheel);
  if (!surface) return std::nullopt;
  return surface->entry;
}

void car_input(const sv::Runtime& runtime, CarInput& out) {
  const auto v = runtime.velocity();
  const auto wheels = runtime.wheels();
  std::array<float, 4> angles{};
  for (std::size_t w = 0; w < 4; ++w) {
    angles[w] = wheels[w].spin;
    const auto surface = surface_under(runtime, w);
    out.materials[w + 1] = surface ? surface->name : std::string();
  }
  // Comes after the names are set, because `fill_input` picks each wheel's material by whether its
  // name is empty.
  fill_input(runtime.pose(), {v[0], v[1], v[2]}, angles, rim_speeds(runtime), out);
}

void replayed_input(const replay::frame::Car& car, const quor_tools::contact_surfaces::Surfaces& table,
                    CarInput& out) {
  namespace fr = replay::frame;
  frame_pose pose{};
  // The recorded body is 12 floats in a row, three per column, so its position is at 9 to 11.
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t r = 0; r < 3; ++r) pose[c][r] = car.body.v[c * 3 + r];
  std::array<float, 4> angles{};
  std::array<float, 4> rims{};
  const auto& entries = table.entries();
  for (std::size_t w = 0; w < 4; ++w) {
    const auto& effect = car.effects.wheels[w];
    angles[w] = car.wheels[w][fr::wheel_sample::spin];
    rims[w] = effect.values[fr::wheel_effect::rim_speed];
    const auto entry = fr::unpack_surfaces(effect.values[fr::wheel_effect::surfaces]).sound;
    // A recorded index may be absent, outside this drive's table or point to an unnamed entry.
    // Each case leaves the name empty, which becomes material 0.
    out.materials[w + 1] = entry && *entry < entries.size() && entries[*entry].name ? *entries[*entry].name : std::string();
  }
  fill_input(pose, car.velocity, angles, rims, out);
}

// Compares the drive with the last tick seen. In one segment, 10 then 11 just runs, 10 again does
// nothing, and 10 then 14 rebuilds and runs.
Step step(TyreSound& state, bool replaying, std::uint64_t segment, std::uint64_t ticks) {
  if (replaying) {
    // Forgetting the start makes the first live tick after playback rebuild the drivers.
    state.started = false;
    return {};
  }
  Step out;
  if (state.started && segment == state.segment) {
    if (ticks == state.tick) return {};
    out.rebuild = ticks != state.tick + 1;
  } else {
    out.rebuild = true;
  }
  state.started = true;
  state.segment = segment;
  state.tick = ticks;
  out.run = ticks != 0;
  return out;
}

void install(quor_engine::App& app, std::shared_ptr<const ta::Bank> bank,
             std::shared_ptr<const quor_tools::audio_mix::Table> table) {
  audio::output::register_source<TyreSource>(app);
  // The fields are filled by position, so this list has to follow the member order of TyreSound.
  app.world().insert_resource(TyreSound{false, 0, 0, {}, {}, std::move(bank), std::move(table), {}});
  app.add_system(quor_engine::Stage::startup, "quor_app::tyre_sound::start", start);
  // Placed after the drive's tick so that `step` sees the new tick count and the cars' new state.
  app.add_system(quor_engine::Stage::fixed_update, "quor_app::tyre_sound::tick", tick).after(assembly::drive_tick_label);
  app.add_system(quor_engine::Stage::update, "quor_app::tyre_sound::audibility", audibility);
  app.add_system(quor_engine::Stage::update, "quor_app::tyre_sound::replayed", replayed)
      .after("quor_app::tyre_sound::audibility");
}

}  // namespace quor_app::tyre_sound
