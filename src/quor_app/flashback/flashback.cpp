/*
 * Keeps a rolling set of race snapshots that a rewind can start from, together with the player's
 * inputs since the oldest one. In each fixed step the watch runs before the drive's tick and the
 * capture after it, so the watch compares the car with what the capture stored one step earlier.
 * Both build a Live view of the drive and hand over a callback that copies the race only when a
 * checkpoint is really made. They share the Flashback resource, whose checkpoints are packed
 * against its per-car bases, and both stand still while resume_pending is set.
 */
#include "quor_app/flashback/flashback.hpp"

#include <algorithm>
#include <bit>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "quor_app/assembly.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"

namespace quor_app::flashback {

namespace {

namespace sv = quor_tools::source_vehicle;

// Zero and minus zero compare equal as floats but differ here, so a flip of sign alone counts as a
// change.
template <std::size_t N>
bool same_bits(const std::array<float, N>& a, const std::array<float, N>& b) {
  for (std::size_t i = 0; i < N; ++i)
    if (std::bit_cast<std::uint32_t>(a[i]) != std::bit_cast<std::uint32_t>(b[i])) return false;
  return true;
}

// Rough byte counts of a checkpoint, from what it holds rather than from how its types are laid
// out: the changed words and runs of the first and second vectors, the per-car fixed parts (the
// watched pose and motion of each car), the per-element state (the first vectors whole), the
// contact and wheel lists (the shared world's contact shapes), and the cloned runtimes' images.
std::array<std::size_t, 6> approx_bytes(const Checkpoint& c) {
  constexpr std::size_t shape_bytes = 32;
  std::array<std::size_t, 6> out{};
  for (const auto& car : c.packed) {
    // Only the first two slots are counted. A first vector of 1000 words with 10 changed words in
    // 2 runs adds 10 * 4 + 2 * 8 = 56 bytes to out[0] and 4000 to out[3].
    for (std::size_t slot = 0; slot < 2; ++slot) {
      if (car[slot]) out[slot] += car[slot]->words.size() * 4 + car[slot]->runs.size() * 8;
    }
    if (car[0]) out[3] += car[0]->len * 4;
  }
  out[2] = c.packed.size() * sizeof(Watched);
  if (c.state.world) out[4] = c.state.world->shapes().size() * shape_bytes;
  if (c.state.world) {
    for (std::size_t i = 0; i < c.state.world->cars(); ++i) out[5] += c.state.world->runtime(i).world().outer.image.size() * 4;
  }
  return out;
}

void append(Flashback& f, const Live& live, const Take& take, bool after_change) {
  auto [state, vectors] = take();
  Checkpoint c;
  c.state = std::move(state);
  c.tick = live.car.tick;
  c.after_change = after_change;
  c.pack(std::move(vectors), f.bases);
  // Decided before the push, so the size is still that of the earlier checkpoints; the line itself
  // waits until packing is done, because approx_bytes reads the packed vectors.
  const bool announce = !after_change && f.checkpoints.size() < 2;
  if (announce) quor_base::trace::line(checkpoint_line(f.segment, c.tick, approx_bytes(c)));
  f.checkpoints.push_back(std::move(c));
}

}  // namespace

bool Watched::same_car(const Watched& o) const {
  return same_bits(pose, o.pose) && same_bits(velocity, o.velocity) && same_bits(angular, o.angular);
}

void Checkpoint::pack(std::vector<CarVectors> cars, std::vector<std::array<Base, 3>>& bases) {
  // Bases only grow here, so a take with fewer cars leaves the bases of the others in place. A
  // slot without a vector stays empty in packed and its base is not touched.
  if (bases.size() < cars.size()) bases.resize(cars.size());
  packed.assign(cars.size(), {});
  for (std::size_t car = 0; car < cars.size(); ++car) {
    for (std::size_t slot = 0; slot < 3; ++slot) {
      if (cars[car][slot]) packed[car][slot] = Packed::pack(*cars[car][slot], bases[car][slot]);
    }
  }
}

// With checkpoints at 250, 500 and 500 after a change, base(500) gives the plain one at 500 and
// base(501) the changed one, since the change came after tick 500 had run. The result is null when
// nothing is old enough, and the pointer lasts only until that checkpoint is dropped.
const Checkpoint* Flashback::base(std::uint64_t tick) const {
  for (auto it = checkpoints.rbegin(); it != checkpoints.rend(); ++it) {
    if (it->tick < tick || (it->tick == tick && !it->after_change)) return &*it;
  }
  return nullptr;
}

// Searches from the newest entry, so the later of two entries for one tick would win; a tick with
// no entry gives nullopt.
std::optional<Input> player(const Inputs& inputs, std::uint64_t tick) {
  for (auto it = inputs.entries.rbegin(); it != inputs.entries.rend(); ++it)
    if (it->tick == tick) return *it;
  return std::nullopt;
}

std::string checkpoint_line(std::uint64_t segment, std::uint64_t tick, const std::array<std::size_t, 6>& bytes) {
  return fmt::format("drive_flashback version=1 event=checkpoint segment={} tick={} approx_bytes={}", segment, tick,
                     bytes);
}

std::string after_change_line(std::uint64_t segment, std::uint64_t tick) {
  return fmt::format("drive_flashback version=1 event=checkpoint_after_change segment={} tick={}", segment, tick);
}

void capture(Flashback& f, Inputs& inputs, const Live& live, const Take& take) {
  if (f.resume_pending) return;
  const std::uint64_t tick = live.car.tick;
  // A new segment or a tick that runs backwards means another run, so nothing kept so far can
  // serve it.
  if (!f.armed || live.segment != f.segment || (f.last && tick < f.last->tick)) {
    // The first arming keeps the allowance as install set it; only later restarts refill it.
    if (f.armed) {
      f.allowed = f.allowed_at_install;
      f.used = 0;
    }
    f.armed = true;
    f.segment = live.segment;
    f.checkpoints.clear();
    // Bases go together with the checkpoints packed against them, and the next append starts from
    // fresh ones.
    f.bases.clear();
    f.last.reset();
    inputs.entries.clear();
    inputs.held.reset();
  }
  // A held tick keeps the stored car, so that a change made meanwhile is still there for the watch
  // to find. Tick 0 is never stored, which keeps the watch quiet until the drive has moved.
  if (tick > 0 && (!f.last || f.last->tick != tick)) f.last = live.car;
  // Once the replay's stream is full its window stands still: nothing after its last frame is
  // kept, or the checkpoints would grow by a copy of the race every 4 s.
  const bool past_recording = live.recording_end && tick > *live.recording_end;
  // A tick seen again (the drive held) takes no second checkpoint.
  const bool taken = !f.checkpoints.empty() && f.checkpoints.back().tick == tick;
  // The first checkpoint is taken at whatever tick the run starts, the others on multiples:
  // starting at 1 gives 1, 250, 500.
  if (f.checkpoints.empty() || (tick % checkpoint_ticks == 0 && !past_recording && !taken)) append(f, live, take, false);
  // One checkpoint at or before the window's start must stay, or its first frames could not be
  // reached. With a start of 600 and checkpoints at 250, 500 and 750, 250 goes and 500 stays.
  if (live.window_start) {
    while (f.checkpoints.size() > 1 && f.checkpoints[1].tick <= *live.window_start) f.checkpoints.pop_front();
  }
  if (live.recording_end) {
    std::erase_if(inputs.entries, [&](const Input& in) { return in.tick > *live.recording_end; });
  }
  // A checkpoint already holds the effect of its own tick's input, so driving on from the oldest
  // needs only later entries.
  if (!f.checkpoints.empty()) {
    const std::uint64_t oldest = f.checkpoints.front().tick;
    while (!inputs.entries.empty() && inputs.entries.front().tick <= oldest) inputs.entries.pop_front();
  }
}

void watch(Flashback& f, const Live& live, const Take& take) {
  // The ticks must match, as a car that has been driven on differs anyway and would look like a
  // sudden change.
  if (!f.armed || f.resume_pending || live.segment != f.segment || !f.last || live.car.tick != f.last->tick) return;
  if (live.car.same_car(*f.last)) return;
  // Stored before the append, so one move yields one checkpoint even if the tick is held.
  f.last = live.car;
  quor_base::trace::line(after_change_line(f.segment, live.car.tick));
  append(f, live, take, true);
}

Watched watched(const Driving& d) {
  const sv::Runtime& car = d.car();
  Watched w;
  w.tick = d.ticks();
  w.pose = flat_pose(car.pose());
  const auto v = car.velocity();
  w.velocity = {v[0], v[1], v[2]};
  const auto a = car.angular_velocity();
  w.angular = {a[0], a[1], a[2]};
  return w;
}

std::pair<State, std::vector<CarVectors>> take(const Driving& d, const time_trial::Trial* trial,
                                               const damage_parts::DamageParts* damage,
                                               const drift_event::DriftEvent* drift) {
  State s;
  std::vector<CarVectors> vectors;
  s.body_geometry = d.body_geometry;
  s.stop_message = d.stop_message;
  s.messages = d.messages;
  // Each car's word image goes into the packed vectors, shared with the checkpoints before.
  const auto image = [](const sv::Runtime& r) { return CarVectors{r.world().outer.image, std::nullopt, std::nullopt}; };
  if (d.world) {
    s.world = *d.world;
    for (std::size_t i = 0; i < d.world->cars(); ++i) vectors.push_back(image(d.world->runtime(i)));
  }
  if (d.opponents) {
    const Opponents& o = *d.opponents;
    s.drivers = o.drivers;
    s.autopilot = o.autopilot;
    s.standings = o.standings;
    s.pacing = o.pacing;
    s.flags = o.flags;
  }
  // A null pointer leaves its field empty, which marks that part as absent from the race.
  if (trial != nullptr) s.trial = trial->checkpoint();
  if (damage != nullptr) s.damage = damage->save();
  if (drift != nullptr) s.drift = drift->save();
  return {std::move(s), std::move(vectors)};
}

namespace {

Live live_of(const quor_engine::ecs::World& w, const Driving& d) {
  Live live;
  live.segment = d.segment;
  live.car = watched(d);
  if (const auto* r = w.resource<replay::Replay>(); r != nullptr && r->stream) {
    const auto& stream = *r->stream;
    // The later of the two limits counts. If it lies past the last entry, window_start stays empty
    // and capture trims no checkpoints.
    const std::size_t first = std::max(stream.memory_start(), stream.first_valid());
    if (first < stream.size()) live.window_start = stream.entries()[first].tick;
    if (stream.full() && !stream.entries().empty()) live.recording_end = stream.entries().back().tick;
  }
  return live;
}

}  // namespace

void install(quor_engine::App& app, std::uint32_t allowed) {
  auto& world = app.world();
  Flashback f;
  f.allowed = f.allowed_at_install = allowed;
  world.insert_resource(std::move(f));
  if (world.resource<Inputs>() == nullptr) world.insert_resource(Inputs{});
  app.add_system(quor_engine::Stage::fixed_update, "quor_app::flashback::capture", [](quor_engine::ecs::World& w) {
       auto* f = w.resource_mut<Flashback>();
       auto* inputs = w.resource_mut<Inputs>();
       const auto* d = w.resource<Driving>();
       if (f == nullptr || inputs == nullptr || d == nullptr) return;
       const Live live = live_of(w, *d);
       // One entry a tick: a held drive shows the same tick again.
       if (d->ticks() > 0 && !f->resume_pending && (inputs->entries.empty() || inputs->entries.back().tick != d->ticks())) {
         // Recorded before capture runs, which then trims the list; on a restart this entry is
         // cleared too, harmlessly, since the new checkpoint covers its tick.
         inputs->entries.push_back(Input{d->ticks(), d->last_controls, d->last_shift});
       }
       const auto* trial = w.resource<time_trial::Trial>();
       const auto* damage = w.resource<damage_parts::DamageParts>();
       const auto* drift = w.resource<drift_event::DriftEvent>();
       capture(*f, *inputs, live, [&] { return take(*d, trial, damage, drift); });
     }).after(assembly::drive_tick_label);
  // Before the next tick: a car moved by anything between two ticks (a reset) is seen here.
  app.add_system(quor_engine::Stage::fixed_update, "quor_app::flashback::watch", [](quor_engine::ecs::World& w) {
       auto* f = w.resource_mut<Flashback>();
       const auto* d = w.resource<Driving>();
       if (f == nullptr || d == nullptr) return;
       const auto* trial = w.resource<time_trial::Trial>();
       const auto* damage = w.resource<damage_parts::DamageParts>();
       const auto* drift = w.resource<drift_event::DriftEvent>();
       watch(*f, live_of(w, *d), [&] { return take(*d, trial, damage, drift); });
     }).before(assembly::drive_tick_label);
}

}  // namespace quor_app::flashback
