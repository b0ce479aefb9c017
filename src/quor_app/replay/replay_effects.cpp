/*
 * Keeps skid marks, tyre smoke and wheel debris in step with a replay. While the race records,
 * `capture_system` saves their state at intervals; in playback, `run` rebuilds them for the shown
 * tick by restoring an earlier state and simulating forward from the recorded car samples. The
 * live state is saved on the first frame of playback and put back on the first frame after it.
 * `adopt` is the other way out: it keeps the rebuilt effects for the race and drops the saved live
 * state. Both take `ReplayEffects` out of the world while they work, so each path through them has
 * to insert it again.
 */
#include "quor_app/replay/replay_effects.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "quor_app/assembly.hpp"
#include "quor_app/camera/orbit.hpp"
#include "quor_app/race/tick/driving.hpp"
#include "quor_app/replay/replay.hpp"
#include "quor_base/text/text.hpp"
#include "quor_base/trace.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/ecs/world.hpp"
#include "quor_engine/scene/transform.hpp"
#include "quor_tools/vehicle/source_vehicle/multi_runtime.hpp"
#include "quor_tools/vehicle/source_vehicle/runtime.hpp"
#include "quor_world/vehicle/image/image_fields.hpp"

namespace quor_app::replay_effects {

namespace {

using quor_engine::ecs::World;
using quor_engine::math::Vec3;
namespace math = quor_engine::math;
namespace fr = replay::frame;
namespace si = quor_world::standard_image;

constexpr double tick_seconds = static_cast<double>(0.016f);
constexpr float smoke_step = 0.016f;

// Turns NaN and the infinities into zero, so that one bad recorded value does not spread through
// sums such as the total wheel load.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

// Like the two counts below, gives zero when the world has no such model, so the trace lines can
// be written in any setup.
std::size_t strips_in_use(const World& w) {
  const auto* marks = w.resource<skid_marks::SkidMarks>();
  if (marks == nullptr) return 0;
  return static_cast<std::size_t>(std::ranges::count_if(marks->strips, [](const skid_marks::Strip& s) { return s.used; }));
}

std::size_t smoke_live(const World& w) {
  const auto* smoke = w.resource<tyre_smoke::TyreSmoke>();
  return smoke == nullptr ? 0 : smoke->smoke.live();
}

std::size_t debris_live(const World& w) {
  const auto* debris = w.resource<wheel_debris::WheelDebris>();
  return debris == nullptr ? 0 : debris->store.size();
}

std::size_t bytes_of(const std::vector<State>& states) {
  std::size_t n = 0;
  for (const State& s : states) n += s.bytes();
  return n;
}

// The effect models of a world, as a seek moves them.
class WorldModels final : public Models {
 public:
  WorldModels(World& world, ReplayEffects& effects) : world_(world), effects_(effects) {}
  State save(std::uint64_t tick) override { return State::save(world_, tick); }
  void apply(const State& state) override { State::apply(state, world_); }
  // Empties the models for a seek that has no saved state to start from. The smoke's `last` is
  // left as it was.
  void reset() override {
    if (auto* marks = world_.resource_mut<skid_marks::SkidMarks>()) {
      marks->clear_pool();
      marks->slots.clear();
      marks->dirty = true;
    }
    if (auto* smoke = world_.resource_mut<tyre_smoke::TyreSmoke>()) smoke->smoke.clear();
    if (auto* debris = world_.resource_mut<wheel_debris::WheelDebris>()) debris->reset();
  }
  // Goes through the `ReplayEffects` passed in, whose window holds the decoded frames. A lookup in
  // the world would find none, since `run` and `adopt` have taken the resource out by then.
  void step(std::uint64_t tick) override { effects_.step(world_, tick); }

 private:
  World& world_;
  ReplayEffects& effects_;
};

// The ticks of the stream's readable entries, first and last; none without any.
std::optional<std::pair<std::uint64_t, std::uint64_t>> readable(const replay::Replay& r) {
  if (!r.stream) return std::nullopt;
  const auto& s = *r.stream;
  if (s.first_valid() >= s.size()) return std::nullopt;
  return std::pair{s.entries()[s.first_valid()].tick, s.entries().back().tick};
}

bool playing_back(const replay::Replay* r) { return r != nullptr && r->showing.has_value(); }

// Scans the whole list because the cache is not kept in tick order. Both bounds are inclusive, and
// the pointer is good only until `states` changes.
const State* newest_at_or_before(const std::vector<State>& states, std::uint64_t first, std::uint64_t target) {
  const State* best = nullptr;
  for (const State& s : states) {
    if (s.tick < first || s.tick > target) continue;
    if (best == nullptr || s.tick > best->tick) best = &s;
  }
  return best;
}

bool holds(const std::vector<State>& states, std::uint64_t tick) {
  return std::ranges::any_of(states, [&](const State& s) { return s.tick == tick; });
}

}  // namespace

// A model the world does not have leaves its part empty, and `apply` then passes over that part.
State State::save(const World& w, std::uint64_t tick) {
  State s;
  if (const auto* smoke = w.resource<tyre_smoke::TyreSmoke>()) s.smoke = SmokeSaved{smoke->last, smoke->smoke};
  if (const auto* marks = w.resource<skid_marks::SkidMarks>()) s.skid = skid_marks::save(*marks);
  if (const auto* debris = w.resource<wheel_debris::WheelDebris>()) s.debris = debris->save();
  s.tick = tick;
  return s;
}

// Touches a model only when the state has its part and the world has the model; anything else
// stays as it is. Smoke gets back its `last` along with its particles.
void State::apply(const State& s, World& w) {
  if (s.skid) {
    if (auto* marks = w.resource_mut<skid_marks::SkidMarks>()) skid_marks::restore(*marks, *s.skid);
  }
  if (s.smoke) {
    if (auto* smoke = w.resource_mut<tyre_smoke::TyreSmoke>()) {
      smoke->smoke = s.smoke->smoke;
      smoke->last = s.smoke->last;
    }
  }
  if (s.debris) {
    if (auto* debris = w.resource_mut<wheel_debris::WheelDebris>()) {
      // The live sample's gate stays: a restored state must not take the live wheels for a step.
      const std::uint64_t seen = debris->seen_generation;
      debris->restore(*s.debris);
      debris->seen_generation = seen;
    }
  }
}

// An estimate from element counts, for the trace: a strip with 10 points and 9 quads counts 600 +
// 576 + 96 = 1272.
std::size_t State::bytes() const {
  std::size_t n = 0;
  if (skid) {
    for (const skid_marks::Strip& strip : skid->strips) n += strip.points.size() * 60 + strip.quads.size() * 64 + 96;
    n += skid->slots.size() * 4 * 96;
  }
  if (smoke) n += smoke->smoke.particles().size() * 96;
  if (debris) n += debris->store.size() * sizeof(particles::Particle);
  return n;
}

// Keeps the checkpoints and the epoch, which belong to the drive and serve its next playback. The
// window must go, since it is keyed by stream entry: after a cut, the same index can name a new
// record.
void ReplayEffects::end_session() {
  live.reset();
  cache.clear();
  position.reset();
  window = Window{};
}

// Brings the models to `target`, either by stepping on from `position` or by restoring a saved
// state first. When the deadline passes, `position` stays at the last tick stepped, and the next
// call goes on from there, so a long seek spreads over several calls. Without a deadline it runs
// to the end.
void ReplayEffects::seek(Models& m, std::uint64_t first, std::uint64_t target,
                         std::optional<Clock::time_point> deadline) {
  if (position == target) return;
  const State* candidate = newest_at_or_before(checkpoints, first, target);
  // A cached state wins only when it is strictly later than the best checkpoint, as a later start
  // means fewer steps.
  if (const State* cached = newest_at_or_before(cache, first, target);
      cached != nullptr && (candidate == nullptr || cached->tick > candidate->tick)) {
    candidate = cached;
  }
  // Stepping on is chosen only when no saved state lies nearer the target. From 500 to 700 with a
  // state at 640, restoring leaves 60 steps instead of 200; with the newest state at 480, going on
  // from 500 is shorter. A target behind `position` always needs a restore, because the models
  // cannot be stepped backwards.
  const bool go_on = position && target >= *position && (candidate == nullptr || candidate->tick <= *position);
  if (!go_on) {
    ++restores;
    // With nothing saved in range, the models start empty at the first readable tick, so marks and
    // smoke made before it are absent.
    if (candidate == nullptr) {
      m.reset();
      m.step(first);
      ++stepped;
      position = first;
    } else {
      const State copy = *candidate;
      m.apply(copy);
      position = copy.tick;
    }
  }
  while (*position < target) {
    // Checked before each step but not before the restore above, so even a call with no time left
    // gets its starting point in place.
    if (deadline && m.now() >= *deadline) return;
    m.step(*position + 1);
    ++stepped;
    ++*position;
    const std::uint64_t at = *position;
    // A tick already saved in either list is not saved again, which keeps the cached ticks
    // distinct.
    if (at % cache_ticks != 0 || holds(checkpoints, at) || holds(cache, at)) continue;
    cache.push_back(m.save(at));
    if (cache.size() > cache_size) {
      // The state farthest from here goes (the later one on a tie), the last taking its place.
      std::size_t far = 0;
      std::uint64_t distance = 0;
      for (std::size_t i = 0; i < cache.size(); ++i) {
        // Subtracts the smaller tick from the larger, as the unsigned difference would wrap
        // otherwise. The state just pushed has distance 0, so any other entry is preferred for
        // removal.
        const std::uint64_t d = cache[i].tick > at ? cache[i].tick - at : at - cache[i].tick;
        if (d >= distance) {
          distance = d;
          far = i;
        }
      }
      cache[far] = std::move(cache.back());
      cache.pop_back();
    }
  }
}

// Without a replay or a readable entry the models stay untouched. The first readable tick is the
// lower bound because `step` has no car samples before it.
void ReplayEffects::seek(World& w, std::uint64_t target, std::optional<Clock::time_point> deadline) {
  const auto* r = w.resource<replay::Replay>();
  if (r == nullptr) return;
  const auto range = readable(*r);
  if (!range) return;
  WorldModels models(w, *this);
  seek(models, range->first, target, deadline);
}

// Advances the three models by one tick, with the cars placed from the recorded samples around `t`
// rather than from the live drive. It does not touch `position`; the seek keeps that count.
void ReplayEffects::step(World& w, std::uint64_t t) {
  auto* r = w.resource_mut<replay::Replay>();
  const auto* d = w.resource<Driving>();
  if (r == nullptr || !r->stream || d == nullptr) return;
  const auto found = r->stream->at_or_before(t);
  if (!found || *found < r->stream->first_valid()) return;
  const std::size_t i = *found;
  if (window.entry != i) {
    // Moving on to the next entry reuses the later frame as the earlier one, so steady playback
    // decodes one frame per entry instead of two.
    if (window.entry && *window.entry + 1 == i && window.b) {
      window.a = std::move(window.b);
    } else {
      window.a = r->snapshot(i);
    }
    window.b.reset();
    // Cleared until the decode succeeds, so that after a failure the next step tries again instead
    // of trusting a half-filled window.
    window.entry.reset();
    if (!window.a) return;  // an undecodable frame leaves the models as they are
    if (i + 1 < r->stream->size()) window.b = r->snapshot(i + 1);
    window.entry = i;
  }
  if (!window.a) return;
  fr::Snapshot cars = *window.a;
  // At the last entry there is no later frame, and the cars hold the pose of the earlier one.
  if (window.b) {
    const std::uint64_t ta = window.a->tick;
    const std::uint64_t tb = window.b->tick;
    // With samples at ticks 100 and 102, tick 101 gives 1 / 2 = 0.5. A gap of one tick or less
    // divides by 1, which avoids a zero divisor and an unsigned wrap should the later tick not be
    // greater.
    const float divisor = tb > ta + 1 ? static_cast<float>(tb - ta) : 1.0f;
    const float fraction = std::min(static_cast<float>(t >= ta ? t - ta : 0) / divisor, 1.0f);
    cars = fr::interpolate(*window.a, *window.b, fraction);
  }
  // Gives the stepped tick to the smoke input built from `cars` below, in place of a sample's own
  // tick.
  cars.tick = t;

  std::vector<std::array<wheel_ground::Wheel, 4>> wheels;
  for (std::size_t c = 0; c < cars.cars.size(); ++c) {
    const quor_tools::source_vehicle::Runtime* runtime = nullptr;
    if (c == 0) {
      runtime = &d->car();
    } else if (d->world && c < d->world->cars()) {
      runtime = &d->world->runtime(c);
    }
    // Stops rather than skips, so that an index in `wheels` stays the index of the car.
    if (runtime == nullptr) break;
    wheels.push_back(replayed_wheels(cars.cars[c], *runtime));
  }
  std::optional<Vec3> viewer;
  // The first viewer camera found is used; without one the marks and debris get no viewer, and the
  // smoke falls back to its first input's position.
  for (const auto e : w.query<const ViewerCamera, const quor_engine::transform::GlobalTransform>().entities()) {
    viewer = w.get<quor_engine::transform::GlobalTransform>(e)->translation();
    break;
  }
  if (auto* marks = w.resource_mut<skid_marks::SkidMarks>()) marks->step(wheels, viewer);
  if (auto* debris = w.resource_mut<wheel_debris::WheelDebris>()) debris->step(wheels, viewer);
  if (auto* smoke = w.resource_mut<tyre_smoke::TyreSmoke>(); smoke != nullptr && !cars.cars.empty()) {
    const auto inputs = tyre_smoke::replayed_input(cars, *smoke->library, d->car().surface_table());
    if (!inputs.empty()) {
      quor_tools::tyre_smoke::Vec3 camera = inputs.front().position;
      if (viewer) camera = {viewer->x, viewer->y, viewer->z};
      smoke->smoke.tick(inputs, camera, smoke_step);
    }
  }
}

// Rebuilds what the effects need to know of each wheel from a recorded car. The runtime supplies
// just the tyre widths and the track surface; pose, speeds and loads come from the sample.
std::array<wheel_ground::Wheel, 4> replayed_wheels(const fr::Car& car, const quor_tools::source_vehicle::Runtime& runtime) {
  const auto& p = car.body.v;
  const Vec3 right{p[0], p[1], p[2]};
  const Vec3 car_up{p[3], p[4], p[5]};
  const Vec3 forward{p[6], p[7], p[8]};
  const Vec3 origin{p[9], p[10], p[11]};
  const Vec3 velocity{car.velocity[0], car.velocity[1], car.velocity[2]};
  const auto& a = car.effects.angular_velocity;
  const Vec3 spin{a[0], a[1], a[2]};
  const float car_speed = finite_or_zero(math::length(velocity));
  const std::span<const std::uint32_t> image(runtime.world().outer.image);
  const bool has_image = image.size() >= si::image_words;

  // Summed over all wheels before the loop, since each wheel's `skid_level` is its share of this
  // total.
  float total_load = 0.0f;
  for (const auto& wheel : car.effects.wheels) total_load += finite_or_zero(wheel.values[fr::wheel_effect::load]);
  std::array<wheel_ground::Wheel, 4> out{};
  for (std::size_t k = 0; k < 4; ++k) {
    wheel_ground::Wheel& w = out[k];
    const auto& block = car.wheel_blocks[k];
    const auto& sample = car.wheels[k];
    const auto& effect = car.effects.wheels[k];
    const Vec3 pivot{block[16], block[17], block[18]};
    const Vec3 axis{block[19], block[20], block[21]};
    // The hub is the pivot moved along its axis by the travel: pivot (0.8, 0.5, 1.2), axis (0, -1,
    // 0) and travel 0.1 give (0.8, 0.4, 1.2). With a radius of 0.3 on a level car, the contact
    // then lies 0.1 above the car's origin.
    const Vec3 local = pivot + axis * sample[fr::wheel_sample::travel];
    const float radius = finite_or_zero(effect.values[fr::wheel_effect::radius]);
    const Vec3 centre = origin + right * local.x + car_up * local.y + forward * local.z;
    w.in_contact = effect.flag;
    w.front = k < 2;
    w.right = local.x < 0.0f;
    w.contact = centre - car_up * radius;
    w.up = wheel_ground::ground_normal(w.in_contact, car_up);
    const Vec3 heading = forward * sample[fr::wheel_sample::steer_cos] - right * sample[fr::wheel_sample::steer_sin];
    // Removes the part of the heading along the ground normal, so rolling lies in the ground
    // plane: up (0, 1, 0) and heading (0, 0.6, 0.8) leave (0, 0, 0.8), scaled to (0, 0, 1). A zero
    // or non-finite length cannot be scaled, so the heading itself is used.
    const Vec3 in_plane = heading - w.up * math::dot(heading, w.up);
    const float in_plane_length = math::length(in_plane);
    w.rolling = in_plane_length > 0.0f && std::isfinite(in_plane_length) ? in_plane * (1.0f / in_plane_length)
                                                                          : math::normalize(heading);
    // Adds the car's rotation about its origin, so the wheels of a spinning car get different
    // velocities. It needs `w.contact` from above.
    w.contact_velocity = velocity + math::cross(spin, w.contact - origin);
    w.spin = finite_or_zero(effect.values[fr::wheel_effect::rim_speed]);
    // Positive when the rim outruns the ground, negative when it lags: a rim at 30 over ground at
    // 25 slips by 5, and a locked wheel there by -25.
    w.slip_speed = w.spin - math::dot(w.contact_velocity, w.rolling);
    w.lateral_speed = std::fabs(math::dot(w.contact_velocity, math::cross(w.up, w.rolling)));
    w.side_factor = wheel_ground::skid_measure(w.contact_velocity, w.up, w.rolling);
    const float load = finite_or_zero(effect.values[fr::wheel_effect::load]);
    w.extra = load;
    w.skid_level = wheel_ground::load_share(load, total_load);
    // An image too short to hold the fields leaves the default width instead of being read past
    // its end.
    if (has_image) w.tyre_width = finite_or_zero(get(si::ConstView(image), si::construction::outer_widths[k]));
    w.car_speed = car_speed;
    if (w.in_contact) {
      if (const auto surface = runtime.track_surface_at({w.contact.x, w.contact.y, w.contact.z},
                                                         {car_up.x * 2.0f, car_up.y * 2.0f, car_up.z * 2.0f})) {
        w.surface = surface->code;
      }
    }
  }
  return out;
}

// Adds a checkpoint when the tick is due, and prunes the list. `save` runs only after every guard
// has passed, so the other ticks pay for no copy.
void capture(ReplayEffects& e, const Tick& t, const std::function<State(std::uint64_t)>& save) {
  // A new epoch means a different drive segment, where the old states' ticks no longer describe
  // the same race.
  if (e.epoch != t.epoch) {
    e.epoch = t.epoch;
    e.checkpoints.clear();
  }
  // A seek never starts from a state before the stream's first readable entry.
  if (t.first_readable) std::erase_if(e.checkpoints, [&](const State& s) { return s.tick < *t.first_readable; });
  if (t.tick == 0 || t.tick % capture_ticks != 0 || t.paused || t.ended) return;
  // Keeps the list in ascending order and ignores a repeated call at the same tick.
  if (!e.checkpoints.empty() && e.checkpoints.back().tick >= t.tick) return;
  e.checkpoints.push_back(save(t.tick));
  // Past the recent span, only ticks that are multiples of `sparse_ticks` stay, so old history
  // costs less memory but needs more steps to seek into. The sum on the left avoids the unsigned
  // wrap that subtracting from an early tick would cause.
  std::erase_if(e.checkpoints,
                [&](const State& s) { return s.tick + recent_ticks < t.tick && s.tick % sparse_ticks != 0; });
}

std::string start_line(std::uint64_t tick, std::size_t checkpoints, std::size_t bytes, std::size_t strips,
                       std::size_t debris, std::size_t smoke) {
  return fmt::format(
      "replay_effects version=1 event=start tick={} checkpoints={} checkpoint_bytes={} skid_strips={} debris={} "
      "smoke={}",
      tick, checkpoints, bytes, strips, debris, smoke);
}

std::string exit_line(std::uint64_t tick, std::uint64_t stepped, std::uint64_t restores, Clock::duration longest) {
  const double ms = std::chrono::duration<double, std::milli>(longest).count();
  return fmt::format("replay_effects version=1 event=exit tick={} stepped={} restores={} longest_ms={}", tick, stepped,
                     restores, quor_base::text::fixed(ms, 2));
}

std::string adopt_line(std::uint64_t segment, std::uint64_t tick, std::optional<std::uint64_t> shown,
                       std::size_t strips, std::size_t debris, std::size_t smoke, std::uint64_t stepped,
                       std::uint64_t restores) {
  return fmt::format(
      "replay_effects version=1 event=adopt segment={} tick={} shown={} skid_strips={} debris={} smoke={} stepped={} "
      "restores={}",
      segment, tick, shown ? "Some(" + std::to_string(*shown) + ")" : std::string("None"), strips, debris, smoke,
      stepped, restores);
}

quor_engine::SystemResult capture_system(World& w) {
  auto* e = w.resource_mut<ReplayEffects>();
  if (e == nullptr) return quor_engine::resource_missing();
  const auto* r = w.resource<replay::Replay>();
  // While a replay is starting, playing or leaving, the models may show replayed effects, which
  // must not be saved as the race's own.
  if (r != nullptr && (r->mode != replay::Mode::recording || r->playback != replay::Playback::idle)) return {};
  const auto* d = w.resource<Driving>();
  if (d == nullptr) return quor_engine::resource_missing();
  Tick t;
  t.tick = d->ticks();
  t.epoch = d->segment;
  t.paused = d->paused;
  t.ended = d->stop_message.has_value() || (d->opponents && d->opponents->standings && d->opponents->standings->over());
  if (r != nullptr) {
    if (const auto range = readable(*r)) t.first_readable = range->first;
  }
  capture(*e, t, [&](std::uint64_t tick) { return State::save(w, tick); });
  return {};
}

// Runs once a frame. The resource is taken out so that the seek can change the world's models
// while `e` is in use.
void run(World& w) {
  auto taken = w.remove_resource<ReplayEffects>();
  if (!taken) return;
  ReplayEffects& e = *taken;
  const auto* r = w.resource<replay::Replay>();
  const auto* d = w.resource<Driving>();
  if (playing_back(r)) {
    if (d == nullptr) {
      w.insert_resource(std::move(e));
      return;
    }
    if (!e.live) {
      // Checkpoints of another segment would put that segment's marks and smoke into this
      // playback.
      if (e.epoch != d->segment) {
        e.epoch = d->segment;
        e.checkpoints.clear();
      }
      State live = State::save(w, d->ticks());
      quor_base::trace::line(start_line(live.tick, e.checkpoints.size(), bytes_of(e.checkpoints) + live.bytes(),
                                        strips_in_use(w), debris_live(w), smoke_live(w)));
      e.live = std::move(live);
      // With no position, the first seek has to restore or reset instead of stepping on from the
      // live models.
      e.position.reset();
      e.longest = {};
      e.stepped = 0;
      e.restores = 0;
    }
    const auto began = Clock::now();
    if (const auto range = readable(*r)) {
      // Negative times are raised to zero before the cast, as a negative double has no valid
      // unsigned value. The clamp then holds the target within the recorded ticks.
      const double ticks = std::floor(std::max(r->showing->player.time / tick_seconds, 0.0));
      const auto target = std::clamp(static_cast<std::uint64_t>(ticks), range->first, range->second);
      e.seek(w, target, began + frame_budget);
    }
    e.longest = std::max(e.longest, Clock::now() - began);
  } else if (e.live) {
    const State live = std::move(*e.live);
    State::apply(live, w);
    quor_base::trace::line(exit_line(live.tick, e.stepped, e.restores, e.longest));
    e.end_session();
  }
  w.insert_resource(std::move(e));
}

// Turns the rebuilt effects into the live ones at the drive's current tick, so the drive must
// already stand at the tick it resumes from.
void adopt(World& w) {
  auto taken = w.remove_resource<ReplayEffects>();
  if (!taken) return;
  ReplayEffects& e = *taken;
  if (const auto* d = w.resource<Driving>()) {
    const std::uint64_t tick = d->ticks();
    const std::uint64_t epoch = d->segment;
    // No deadline here: the race goes on from these models, so they have to reach the tick within
    // this call, however long it takes.
    if (e.live) e.seek(w, tick, std::nullopt);
    // Later checkpoints belong to the discarded stretch, and would also make `capture` refuse new
    // ones until the race had passed them.
    std::erase_if(e.checkpoints, [&](const State& s) { return s.tick > tick; });
    // The live smoke tick takes the adopted model as its own rather than clearing it.
    if (auto* smoke = w.resource_mut<tyre_smoke::TyreSmoke>()) smoke->last = tyre_smoke::LastSeen{true, epoch, tick};
    // Written before `end_session`, which clears the position reported as `shown`.
    quor_base::trace::line(
        adopt_line(epoch, tick, e.position, strips_in_use(w), debris_live(w), smoke_live(w), e.stepped, e.restores));
  }
  e.end_session();
  w.insert_resource(std::move(e));
}

void install(quor_engine::App& app) {
  if (app.world().resource<ReplayEffects>() == nullptr) app.world().insert_resource(ReplayEffects{});
  // Runs after the drive and smoke ticks, so a checkpoint labelled with the drive's tick holds
  // smoke that has already had its turn.
  app.add_system_fn(quor_engine::Stage::fixed_update, "quor_app::replay_effects::capture",
                    [](World& w) { return capture_system(w); })
      .after(assembly::drive_tick_label)
      .after("quor_app::tyre_smoke::tick");
  // Follows the replay's control system, so `run` sees the session and player time as they stand
  // after it in the same frame.
  app.add_system(quor_engine::Stage::update, "quor_app::replay_effects::run", run).after("quor_app::replay::control");
}

}  // namespace quor_app::replay_effects
