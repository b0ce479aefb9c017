/*
 * Simulates the smoke from the wheels of a list of cars and turns it into sprites. tick is the
 * per-step entry: it derives a rate for each wheel, keeps that wheel's effect alive through hold
 * or ends it through release, then lets update move and spawn particles and rebuild_sprites write
 * the drawable list. Effects are found by a key made of car, wheel and rolling direction, so a car
 * must keep its index between ticks. live_, counted at the end of update, sets the emission budget
 * of the next tick.
 */
#include "quor_tools/tyre_smoke/smoke.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quor_base/assert.hpp"
#include "quor_base/text/convert.hpp"

namespace quor_tools::tyre_smoke {
namespace {

static_assert(sizeof(Particle) == 18 * 4, "particles hold four-byte fields only, without padding");

constexpr float degrees = std::numbers::pi_v<float> / 180.0f;
constexpr float reverse_rolling = -0.02f;

Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 scale(const Vec3& a, float s) { return {a[0] * s, a[1] * s, a[2] * s}; }
float dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec3 cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
float length(const Vec3& a) { return std::sqrt(dot(a, a)); }
Vec3 normalized(const Vec3& a, const Vec3& fallback) {
  const float l = length(a);
  return l > 1e-6f ? scale(a, 1.0f / l) : fallback;
}
// m holds the turned x, y and z axes as its three entries, so the result is their sum weighted by
// v.
Vec3 turn(const Mat3& m, const Vec3& v) { return add(add(scale(m[0], v[0]), scale(m[1], v[1])), scale(m[2], v[2])); }
Vec3 lerp(const Vec3& a, const Vec3& b, float t) { return add(a, scale(sub(b, a), t)); }
float lerp(float a, float b, float t) { return a + (b - a) * t; }

// The bounds of a value from the car's state; a NaN counts as the lower bound.
float bounded(float x, float lo, float hi) { return std::isnan(x) ? lo : std::clamp(x, lo, hi); }

// The direction (0, 1, 0) turned by the birth's orientation, in degrees about x, then z, then y.
Vec3 birth_up(const Vec3& orientation) {
  const float ax = orientation[0] * degrees, ay = orientation[1] * degrees, az = orientation[2] * degrees;
  Vec3 d{0.0f, 1.0f, 0.0f};
  // Each turn works on the result of the one before, so the order counts. From (0, 1, 0), 90
  // degrees about x alone gives (0, 0, 1) and 90 about z alone (-1, 0, 0); a turn about y alone
  // changes nothing.
  d = {d[0], d[1] * std::cos(ax) - d[2] * std::sin(ax), d[1] * std::sin(ax) + d[2] * std::cos(ax)};
  d = {d[0] * std::cos(az) - d[1] * std::sin(az), d[0] * std::sin(az) + d[1] * std::cos(az), d[2]};
  d = {d[0] * std::cos(ay) + d[2] * std::sin(ay), d[1], -d[0] * std::sin(ay) + d[2] * std::cos(ay)};
  return d;
}

// The speed factor from the car's speed through the static, low and medium speed ranges.
float speed_factor(float v, const std::array<float, 3>& s, const Kickup& k) {
  // The guard avoids dividing by a zero range. Below, a lerp is reached only when v lies between
  // two bounds that differ, so the divisors are above 0. With ranges 10, 30 and 50, static_ 0.2
  // and low 0.6, a speed of 5 gives 0.1 and 20 gives 0.4.
  if (v < s[0]) return s[0] > 0.0f ? k.static_ * v / s[0] : k.static_;
  if (v < s[1]) return lerp(k.static_, k.low, (v - s[0]) / (s[1] - s[0]));
  if (v < s[2]) return lerp(k.low, k.medium, (v - s[1]) / (s[2] - s[1]));
  return k.medium;
}

// Rises to 1 at 1000, stays there up to 2500, then climbs to 2 at 3000 and stops: 500 gives 0.5,
// 2750 gives 1.5.
float load_factor(float load) {
  if (load < 1000.0f) return load / 1000.0f;
  if (load <= 2500.0f) return 1.0f;
  return 1.0f + std::min(1.0f, (load - 2500.0f) * 0.002f);
}

// How far along its scale curve a particle is at life fraction t.
float scale_curve(ScaleType type, float t) {
  const float u = 1.0f - t;
  switch (type) {
    case ScaleType::linear: return t;
    case ScaleType::quadratic_accelerate: return t * t;
    case ScaleType::quadratic_decelerate: return 1.0f - u * u;
    case ScaleType::cubic_accelerate: return t * t * t;
    case ScaleType::cubic_decelerate: return 1.0f - u * u * u;
  }
  return t;
}

// Fades in from start to middle over the first inTime of the life, holds, and fades out to end
// over the last outTime.
float alpha_at(const Emitter& e, float t) {
  const float in = std::clamp(e.alpha_in_time, 0.0f, 1.0f);
  const float out = std::clamp(e.alpha_out_time, 0.0f, 1.0f);
  // The tests for 0 keep both divisions defined, and where the two fades overlap the fade-in wins.
  // With times 0.2 and 0.25 and alphas 0, 1, 0, the result is 0.5 at t 0.1 and again at t 0.875.
  if (in > 0.0f && t < in) return lerp(e.alpha_start, e.alpha_middle, t / in);
  if (out > 0.0f && t > 1.0f - out) return lerp(e.alpha_middle, e.alpha_end, (t - (1.0f - out)) / out);
  return e.alpha_middle;
}

}  // namespace

Smoke::Smoke(std::shared_ptr<const Library> library) : library_(std::move(library)) {
  QUOR_ASSERT(library_ != nullptr);
  // textures_ mirrors the library, one row per system and one entry per emitter, so emit can index
  // it with the same two numbers. A texture the library does not find becomes index 0.
  for (const System& system : library_->systems) {
    std::vector<std::uint32_t> row;
    for (const Emitter& e : system.emitters) {
      row.push_back(static_cast<std::uint32_t>(library_->texture_index(e.texture).value_or(0)));
    }
    textures_.push_back(std::move(row));
  }
}

// The result lies in [0, 1) in steps of 1/65536. All draws share one seed, so adding or dropping
// one shifts the values that later draws receive.
float Smoke::draw() {
  seed_ = seed_ * 1103515245u + 1079528463u;
  return static_cast<float>(seed_ % 65536u) / 65536.0f;
}

float Smoke::signed_draw() { return 2.0f * draw() - 1.0f; }

std::size_t Smoke::live_effects() const {
  return static_cast<std::size_t>(std::count_if(effects_.begin(), effects_.end(), [](const Pfx& e) { return e.live; }));
}

// Only marks the effect; the erasing is left to update, so callers may release while they loop
// over effects_.
void Smoke::release(Pfx& effect) {
  // Runs end now and no birth starts again; particles already in the air live on.
  effect.live = false;
  effect.runs.clear();
  std::fill(effect.started.begin(), effect.started.end(), true);
}

void Smoke::release_key(std::uint32_t key) {
  for (Pfx& e : effects_) {
    if (e.live && e.key == key) release(e);
  }
}

// Finds the key's live effect or makes one, then refreshes its frame and drive, so tick calls it
// again for each smoking wheel. A change of system ends the old effect, since its runs and started
// flags belong to the old system's births.
void Smoke::hold(std::uint32_t key, std::size_t system, const Frame& frame, const Drive& drive, const CarInput& car) {
  auto found = std::find_if(effects_.begin(), effects_.end(), [&](const Pfx& e) { return e.live && e.key == key; });
  if (found != effects_.end() && found->system != system) {
    release(*found);
    found = effects_.end();
  }
  if (found == effects_.end()) {
    if (live_effects() >= max_live_effects) {
      ++refused_;
      return;
    }
    Pfx effect;
    effect.key = key;
    effect.system = system;
    effect.started.assign(library_->systems[system].births.size(), false);
    effects_.push_back(std::move(effect));
    ++created_;
    // Set again because push_back may have moved the storage.
    found = effects_.end() - 1;
  }
  found->frame = frame;
  found->drive = drive;
  found->car_rotation = car.rotation;
  found->car_position = car.position;
  const auto& births = library_->systems[system].births;
  float earliest = births.empty() ? 0.0f : births.front().start;
  for (const Birth& b : births) earliest = std::min(earliest, b.start);
  // Holds the age back while the wheel hardly smokes, so the wait for a delayed birth does not run
  // down: with an earliest start of 0.5 that means an emission below 0.002.
  if (earliest * drive.emission < 0.001f) found->age = 0.0f;
}

void Smoke::tick(std::span<const CarInput> cars, Vec3 camera, float step) {
  const Library& lib = *library_;
  const Tune& tune = lib.tune;

  // A peak that is not a finite number above 0 cannot scale the budget.
  const float peak = tune.max_particle_peak;
  const float f = std::isfinite(peak) && peak > 0.0f ? static_cast<float>(live_) / peak : 0.0f;
  const float target = 1.0f - std::min(f, 1.0f);
  // The budget drops at once but recovers by half the gap per tick. With 250 live particles and a
  // peak of 1000 the target is 0.75; a budget of 0.25 goes to 0.5, then 0.625.
  if (target > budget_) {
    budget_ += (target - budget_) * 0.5f;
  } else {
    budget_ = target;
  }

  slots_.resize(cars.size());
  for (std::size_t c = 0; c < cars.size(); ++c) {
    const CarInput& car = cars[c];
    auto& slots = slots_[c];
    const float d = length(sub(car.position, camera));
    // Written as a negated comparison so that a NaN distance counts as out of range too. Below,
    // key / 256 is the car's index.
    if (!(d <= tune.ignore_dist * budget_)) {
      for (Pfx& e : effects_) {
        if (e.live && e.key / 256 == c) release(e);
      }
      for (WheelSlot& s : slots) s.emission = 0.0f;
      continue;
    }

    float q = tune.min;
    // The player's car ranges from 0.5 at an empty budget to 1 at a full one. Other cars fall from
    // tune.max at the camera to tune.min at distance r and keep tune.min beyond: with max 1, min
    // 0.25 and r 40, a distance of 20 gives 0.625.
    if (!car.not_player) {
      q = (budget_ + 1.0f) / 2.0f;
    } else if (const float r = tune.reduction_dist * budget_; r > 0.0f && d <= r) {
      q = tune.max - d * (tune.max - tune.min) / r;
    }

    const float s = car.slip_scale > 0.0f ? 1.0f / car.slip_scale : 1.0f / 1700.0f;
    const float heat = std::max(-0.17f + (car.heat - 0.12f) * 2.0833f, 0.0f);
    std::array<float, 4> rates{};
    for (std::size_t w = 0; w < 4; ++w) {
      const WheelInput& wheel = car.wheels[w];
      float rate = s * wheel.slip;
      if (car.double_slip && wheel.double_slip) rate *= 2.0f;
      if (!wheel.front) rate += heat * 2.2f * 0.2f * std::fabs(wheel.side);
      rates[w] = rate;
    }
    // The rear wheels smoke alike: a rear rate below the middle of their range gains half of it.
    float highest = -INFINITY, lowest = INFINITY;
    for (std::size_t w = 0; w < 4; ++w) {
      if (car.wheels[w].front) continue;
      highest = std::max(highest, rates[w]);
      lowest = std::min(lowest, rates[w]);
    }
    // Without a rear wheel the infinities are still in place and this is skipped. Rear rates of 4
    // and 1 have a spread of 1.5 and a middle of 2.5, so the 1 becomes 2.5 and the 4 stays.
    if (highest >= lowest) {
      const float spread = (highest - lowest) / 2.0f;
      for (std::size_t w = 0; w < 4; ++w) {
        if (!car.wheels[w].front && rates[w] < highest - spread) rates[w] += spread;
      }
    }

    for (std::size_t w = 0; w < 4; ++w) {
      const WheelInput& wheel = car.wheels[w];
      WheelSlot& slot = slots[w];
      slot.rate = rates[w];
      const bool reversing = wheel.rolling <= reverse_rolling;
      const std::uint32_t key = effect_key(c, w, reversing);
      const bool contact = wheel.surface > 0;
      // Surface numbers start at 1, and 0 means no contact. Off the ground the slot keeps the
      // kickup of its last surface, so its effect can still be held.
      if (contact) {
        std::optional<std::size_t> kickup;
        if (wheel.surface <= lib.surface_particles.size()) kickup = lib.surface_particles[wheel.surface - 1].kickup;
        // Both directions are released even if the new kickup leads to the same system, so a new
        // surface starts with a new effect.
        if (kickup != slot.kickup) {
          release_key(effect_key(c, w, false));
          release_key(effect_key(c, w, true));
        }
        slot.kickup = kickup;
      }
      release_key(effect_key(c, w, !reversing));

      std::optional<std::size_t> system;
      if (slot.kickup) {
        const Kickup& kick = lib.kickups[*slot.kickup].second;
        const VariantSystems& variants = lib.kickup_systems[*slot.kickup];
        // Later rules override earlier ones. A player's front wheel with a front_wheel_name takes
        // that variant even on an open-wheel car; another car's front wheel gets no system once
        // the kickup has a front_wheel_name or an ai_name.
        system = variants[static_cast<std::size_t>(Variant::default_)];
        if (car.open_wheel && kick.open_wheel_name) system = variants[static_cast<std::size_t>(Variant::open_wheel)];
        if (wheel.front && kick.front_wheel_name) {
          system = car.not_player ? std::nullopt : variants[static_cast<std::size_t>(Variant::front_wheel)];
        }
        if (car.not_player && kick.ai_name) {
          system = wheel.front ? std::nullopt : variants[static_cast<std::size_t>(Variant::ai)];
        }
      }
      if (!system) {
        release_key(key);
        slot.emission = 0.0f;
        continue;
      }

      Drive drive;
      drive.car_velocity = car.velocity;
      drive.drift = car.double_slip && wheel.double_slip;
      if (contact) {
        const Kickup& kick = lib.kickups[*slot.kickup].second;
        const float load = load_factor(wheel.load);
        const float h = speed_factor(car.speed, lib.speed_ranges, kick);
        const float weight = wheel.front ? (car.not_player ? tune.front_wheel_ai : tune.front_wheel) : 1.0f;
        // A front wheel's slip counts from a rate of 3.5 and fills its span at 9.0, a rear wheel's
        // from 1.7 to 9.5; a rear rate of 5.6 has an excess of 3.9, half the span.
        const float threshold = wheel.front ? 3.5f : 1.7f;
        const float span = wheel.front ? 5.5f : 7.8f;
        const float excess = rates[w] - threshold;
        const float slip = kick.tyre_slip * std::max(excess, 0.0f);
        const float emission = weight * kick.rate * (slip + load * h) * q;
        // NaN is tested by itself because std::min would pass it on. There is no lower bound here;
        // update cuts a negative amount to 0.
        drive.emission = std::isnan(emission) ? 0.0f : std::min(emission, max_emission);
        drive.speed_factor = bounded(kick.speed * (h + slip), 0.0f, 2.0f);
        drive.size_factor = bounded(h + bounded(excess / span, 0.0f, 1.0f), 0.0f, 1.0f);
      }
      slot.emission = drive.emission;

      const float gx = wheel.ground[0], gy = wheel.ground[1];
      const float theta = gx == 0.0f && gy == 0.0f ? 0.0f : -std::atan2(gy, gx);
      const float m = wheel.left ? -1.0f : 1.0f;
      const float b = reversing ? -1.0f : 1.0f;
      Frame frame;
      // At angle 0 the rows are (m, 0, 0), (0, 1, 0) and (0, 0, b). When just one of m and b is
      // -1, the frame is a mirror image and not a pure turn.
      frame.rotation = {Vec3{std::cos(theta) * m, 0.0f, -std::sin(theta) * m}, Vec3{0.0f, 1.0f, 0.0f},
                        Vec3{std::sin(theta) * b, 0.0f, std::cos(theta) * b}};
      frame.origin = wheel.contact;
      hold(key, *system, frame, drive, car);
    }
  }

  for (Pfx& e : effects_) {
    if (e.live && e.key / 256 >= cars.size()) release(e);
  }
  slots_.resize(cars.size());
  update(lib.total_particles, step);
  rebuild_sprites();
}

void Smoke::emit(const Pfx& effect, const Birth& birth, const Vec3& at, std::uint32_t total_particles) {
  // Comes before the first draw, so a refused particle leaves the random sequence as it was.
  // refused_ also counts effects turned away in hold.
  if (particles_.size() >= total_particles) {
    ++refused_;
    return;
  }
  const System& system = library_->systems[effect.system];
  const Emitter& e = system.emitters[birth.emitter];
  const Mat3& r = effect.frame.rotation;
  Particle p;
  p.system = static_cast<std::uint32_t>(effect.system);
  p.emitter = static_cast<std::uint32_t>(birth.emitter);
  p.texture = textures_[effect.system][birth.emitter];
  p.life = e.life * (1.0f + e.life_variance * signed_draw() / 100.0f);

  // Inside the emitter's box (width across, height up, length along the wheel) unless it emits
  // from its pivot.
  Vec3 offset{};
  if (e.location != Location::pivot) {
    offset = {e.shape[1] * 0.5f * signed_draw(), e.shape[2] * 0.5f * signed_draw(), e.shape[0] * 0.5f * signed_draw()};
  }
  p.position = add(at, turn(r, offset));

  // Within the divergence cone around the birth's up direction.
  const Vec3 up = turn(r, birth_up(birth.rel_orientation));
  // The cross product needs an axis that is not close to up; where up lies mostly along x, z takes
  // its place.
  const Vec3 across = normalized(cross(up, std::fabs(up[0]) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 0, 1}), Vec3{1, 0, 0});
  const Vec3 third = cross(up, across);
  const float tilt = e.divergence * degrees * signed_draw();
  const float around = std::numbers::pi_v<float> * signed_draw();
  const Vec3 side = add(scale(across, std::cos(around)), scale(third, std::sin(around)));
  const Vec3 direction = add(scale(up, std::cos(tilt)), scale(side, std::sin(tilt)));
  const float speed = effect.drive.speed_factor * e.speed + e.speed_variation * signed_draw();
  p.velocity = add(scale(direction, speed), scale(effect.drive.car_velocity, e.inherit_amount));

  p.rotation = e.initial_rotation_variance * degrees * signed_draw();
  p.spin = (e.spin_rate + e.spin_variance * signed_draw()) * degrees;
  // The inner bound matters for variances above 100 percent, which could make the size negative. A
  // growth of 50 with size_factor 0.5 multiplies by 1.25.
  p.size = std::max(0.0f, 1.0f + e.scale_variance * signed_draw() / 100.0f) *
           (1.0f + e.growth / 100.0f * effect.drive.size_factor);
  const auto influence = [&](const std::optional<Force>& force) {
    // Drawn before the test, so an absent force uses up a value as well and the later draws keep
    // their place.
    const float s = signed_draw();
    return force ? force->influence + force->range * s : 0.0f;
  };
  p.drag = influence(e.drag);
  p.angular_drag = influence(e.angular_drag);
  p.gravity = influence(e.gravity);

  // The atlas frame by the frame weights, else evenly.
  const float u = draw();
  if (!e.frequencies.empty()) {
    float sum = 0.0f;
    for (const float w : e.frequencies) sum += std::max(w, 0.0f);
    // Weights 1 and 3 with u 0.5 give a pick of 2, then 1, then -2, so frame 1. The strict
    // comparison passes over weights of 0; if no weight is above 0, the last index is left.
    float pick = u * sum;
    std::uint32_t frame = 0;
    for (std::size_t i = 0; i < e.frequencies.size(); ++i) {
      frame = static_cast<std::uint32_t>(i);
      pick -= std::max(e.frequencies[i], 0.0f);
      if (pick < 0.0f) break;
    }
    p.frame = std::min(frame, e.frames - 1);
  } else {
    p.frame = std::min(quor_base::saturating_cast<std::uint32_t>(u * static_cast<float>(e.frames)), e.frames - 1);
  }
  particles_.push_back(p);
}

void Smoke::update(std::uint32_t total_particles, float step) {
  std::erase_if(effects_, [](const Pfx& e) { return !e.live; });

  // Particles already in the air move first, so that new ones start where they are born.
  for (Particle& p : particles_) {
    p.age += step;
    // The factor stops at 0, so a strong drag or a long step halts the particle but cannot turn it
    // round.
    p.velocity = scale(p.velocity, std::max(0.0f, 1.0f - p.drag * step));
    p.velocity[1] -= 9.81f * p.gravity * step;
    p.position = add(p.position, scale(p.velocity, step));
    p.spin *= std::max(0.0f, 1.0f - p.angular_drag * step);
    p.rotation += p.spin * step;
  }
  // The negated test also removes a particle with a NaN life. Erasing before the births makes room
  // under total_particles.
  std::erase_if(particles_, [](const Particle& p) { return !(p.age < p.life); });

  for (Pfx& effect : effects_) {
    const System& system = library_->systems[effect.system];
    effect.age += step;
    const auto position_of = [&](const Birth& b) { return add(effect.frame.origin, turn(effect.frame.rotation, b.rel_position)); };
    for (std::size_t i = 0; i < system.births.size(); ++i) {
      const Birth& b = system.births[i];
      if (effect.started[i] || b.start > effect.age) continue;
      effect.started[i] = true;
      Run run;
      run.birth = i;
      // A negative end means the run goes on until the effect is released.
      run.ends = !(b.end < 0.0f);
      run.duration = b.end - b.start;
      run.last_position = position_of(b);
      effect.runs.push_back(run);
    }
    for (Run& run : effect.runs) {
      const Birth& b = system.births[run.birth];
      const Emitter& e = system.emitters[b.emitter];
      // An emitter with this name gets no steady rate, but its spawn_number burst below still
      // counts.
      const float rate = e.name == "Drift_effect" ? 0.0f : std::min(e.spawn_rate * effect.drive.emission, e.spawn_rate * max_emission);
      // The fraction is carried over, so slow rates are not lost to rounding: 2.5 owed per tick
      // gives 2, then 3, in turn.
      const float owed = std::max(step * rate + run.carry, 0.0f);
      const float whole = std::floor(owed);
      run.carry = owed - whole;
      std::uint32_t count = quor_base::saturating_cast<std::uint32_t>(whole);
      if (run.first) count += quor_base::saturating_cast<std::uint32_t>(e.spawn_number);
      run.first = false;
      // Spread the tick's particles evenly from the last emitter position to the present one.
      const Vec3 now = position_of(b);
      // Counting from k + 1 puts the last particle at the present position: four of them land at
      // 0.25, 0.5, 0.75 and 1 of the way.
      for (std::uint32_t k = 0; k < count; ++k) {
        emit(effect, b, lerp(run.last_position, now, static_cast<float>(k + 1) / static_cast<float>(count)), total_particles);
      }
      run.last_position = now;
      run.age += step;
    }
    // Checked after the spawning, so even a run of zero duration gets one turn.
    std::erase_if(effect.runs, [](const Run& r) { return r.ends && r.age >= r.duration; });
  }
  live_ = particles_.size();
}

void Smoke::rebuild_sprites() {
  sprites_.clear();
  sprites_.reserve(particles_.size());
  for (const Particle& p : particles_) {
    const Emitter& e = library_->systems[p.system].emitters[p.emitter];
    // A life of 0 or less counts as spent, which also avoids the division. Size follows the curve
    // value s, colour and alpha the plain fraction t.
    const float t = p.life > 0.0f ? std::clamp(p.age / p.life, 0.0f, 1.0f) : 1.0f;
    const float s = scale_curve(e.scale_type, t);
    Sprite sprite;
    sprite.position = p.position;
    sprite.half_width = lerp(e.initial_width, e.final_width, s) * p.size * 0.5f;
    sprite.half_height = lerp(e.initial_height, e.final_height, s) * p.size * 0.5f;
    sprite.rotation = p.rotation;
    const Vec3 colour = lerp(e.colour_start, e.colour_end, t);
    sprite.colour = {colour[0], colour[1], colour[2], alpha_at(e, t)};
    sprite.frame = p.frame;
    sprite.texture = p.texture;
    sprite.flat = e.horizon_aligned;
    sprites_.push_back(sprite);
  }
}

// seed_, created_ and refused_ are left as they are, so the random sequence goes on from where it
// was.
void Smoke::clear() {
  effects_.clear();
  particles_.clear();
  slots_.clear();
  sprites_.clear();
  live_ = 0;
  budget_ = 1.0f;
}

std::size_t Smoke::emitting_wheels() const {
  std::size_t n = 0;
  for (const auto& car : slots_) {
    for (const WheelSlot& s : car) n += s.emission > 0.0f ? 1 : 0;
  }
  return n;
}

// Gives rate and emission per wheel as tick left them. A car out of range reports emission 0 but
// still the rate from when it was last in range.
std::vector<std::array<std::pair<float, float>, 4>> Smoke::wheel_report() const {
  std::vector<std::array<std::pair<float, float>, 4>> out;
  for (const auto& car : slots_) {
    std::array<std::pair<float, float>, 4> row{};
    for (std::size_t w = 0; w < 4; ++w) row[w] = {car[w].rate, car[w].emission};
    out.push_back(row);
  }
  return out;
}

}  // namespace quor_tools::tyre_smoke
