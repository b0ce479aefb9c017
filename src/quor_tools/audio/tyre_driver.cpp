/*
 * Turns the car's motion into tyre voices, one step per simulation tick. `tick` works out what the
 * wheels share, the sideways factor and the pitch correction from load changes, then `wheel_tick`
 * looks up the material's mode set and updates each voice in turn. Most levels and inputs are
 * eased from their values of the tick before, so ticks must come in order and at a steady rate.
 * Each wheel has its own random state, and the order of the draws from it decides the later ones.
 * `voices` hands out a copy of the result.
 */
#include "quor_tools/audio/tyre_driver.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "quor_tools/audio/audio_mix.hpp"

namespace quor_tools::tyre_audio {
namespace {

// These index both a mode set and a wheel's voices. They must stay contiguous from 0, because the
// reset on a new mode set loops from rolling to scrubbing and leaves the kick slot alone.
constexpr std::size_t rolling = 0, peeling = 1, sliding = 2, skidding = 3, scrubbing = 4;

float length(const Vec3& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Position of x in the info's velocity range, 0 to 1: with a range of 0 to 10, x = 2.5 gives 0.25.
// A range of no width becomes a step at max_vel, which avoids a division by zero.
float t_along(const ColInfo& c, float x) {
  if (c.max_vel == c.min_vel) return x >= c.max_vel ? 1.0f : 0.0f;
  return std::clamp((x - c.min_vel) / (c.max_vel - c.min_vel), 0.0f, 1.0f);
}
float level_of(const ColInfo& c, float t) { return c.min_vol + t * (c.max_vol - c.min_vol); }
float pitch_of(const ColInfo& c, float t) { return c.min_pitch + t * (c.max_pitch - c.min_pitch); }

// A level in dB of a gain, at least -48.
float db(float gain) { return gain > 0.0f ? std::max(20.0f * std::log10(gain), -48.0f) : -48.0f; }

// Moves a jitter a tenth of the way to a random offset within +-span / 2.
void jitter(float& value, std::uint32_t& seed, float span) {
  // The draw becomes -0.5 to 0.5. With a span of 0 the jitter only decays toward 0, a tenth per
  // call.
  const float unit = static_cast<float>(next_random(seed)) / 32767.0f - 0.5f;
  value += (unit * span - value) * 0.1f;
}

// The scrub's four-point envelope: (0, -48 dB), (min, min_vol), (max, max_vol), (max + min, -48).
std::pair<float, float> scrub_envelope(const ColInfo& c, float x) {
  // With velocities 2 and 8 and volumes -20 and 0, an input of 1 lies halfway up the first leg and
  // gives -34 dB, while 9 lies halfway down the last and gives -24 dB. The pitch runs a tenth
  // beyond its range at both ends.
  const std::array<float, 4> at = {0.0f, c.min_vel, c.max_vel, c.max_vel + c.min_vel};
  const std::array<float, 4> level = {-48.0f, c.min_vol, c.max_vol, -48.0f};
  const std::array<float, 4> pitch = {0.9f * c.min_pitch, c.min_pitch, c.max_pitch, 1.1f * c.max_pitch};
  if (x <= at[0]) return {level[0], pitch[0]};
  for (std::size_t k = 1; k < 4; ++k) {
    if (x <= at[k]) {
      const float span = at[k] - at[k - 1];
      const float t = span > 0.0f ? (x - at[k - 1]) / span : 1.0f;
      return {level[k - 1] + t * (level[k] - level[k - 1]), pitch[k - 1] + t * (pitch[k] - pitch[k - 1])};
    }
  }
  return {level[3], pitch[3]};
}

}  // namespace

std::uint32_t next_random(std::uint32_t& state) {
  // Unsigned arithmetic wraps, so the state is taken modulo 2^32. From state 0 the first step
  // stores 2531011 and returns 38.
  state = state * 214013u + 2531011u;
  return (state >> 16) & 0x7FFFu;
}

Driver::Driver(std::shared_ptr<const Bank> bank, bool player) : bank_(std::move(bank)), player_(player) {
  // Fixed seeds make a run repeatable, and a different one per wheel keeps the four from drawing
  // the same sequence.
  for (std::uint32_t w = 0; w < 4; ++w) wheels_[w].seed = 0x5EED0000u + w;
}
Driver Driver::player(std::shared_ptr<const Bank> bank) { return Driver(std::move(bank), true); }
Driver Driver::opponent(std::shared_ptr<const Bank> bank) { return Driver(std::move(bank), false); }

Voices Driver::voices() const {
  Voices out;
  for (std::size_t w = 0; w < 4; ++w) out[w] = wheels_[w].voices;
  return out;
}

void Driver::start(const Bank& bank, Wheel& wheel, std::size_t slot, std::size_t info) {
  const auto& samples = bank.infos[info].samples;
  Voice& voice = wheel.voices[slot];
  const std::size_t n = samples.size();
  const auto last = wheel.last[slot];
  // An info without samples still counts as started, so the callers do not start it again on each
  // tick; its state of 0 keeps it silent.
  if (n == 0) {
    voice.state = 0;
  } else {
    std::size_t choice = samples[0];
    if (n == 2) {
      choice = last && *last == samples[0] ? samples[1] : samples[0];
    } else if (n >= 3) {
      std::size_t k = next_random(wheel.seed) % n;
      // Stepping to the next entry avoids a repeat without a second draw: with samples 4, 5, 6 and
      // 5 played last, a draw of index 1 becomes index 2, sample 6.
      if (last && samples[k] == *last) k = (k + 1) % n;
      choice = samples[k];
    }
    voice.state = 1;
    voice.sample = choice;
    wheel.last[slot] = choice;
  }
  ++voice.starts;
  wheel.started[slot] = true;
}

void Driver::tick(const TickInput& in) {
  const float s = length(in.velocity);
  const float axis = length(in.heading);
  float sideways = 0.0f;
  // Both lengths are divisors below, so a standing car or an empty heading leaves the factor at 0.
  if (s > 0.0001f && axis >= 0.000001f) {
    const float cosine = (in.velocity[0] * in.heading[0] + in.velocity[1] * in.heading[1] +
                          in.velocity[2] * in.heading[2]) / (s * axis);
    // 0 when the car moves along its axis, forward or backward, and 1 when it moves straight
    // across; at 30 degrees it is about 0.134. The min stops rounding from making it negative.
    sideways = 1.0f - std::min(std::abs(cosine), 1.0f);
  }
  // The first tick adopts the load as it is, so the correction starts at 0. If the load then steps
  // from 0 to 1, the follower reaches 0.2 and the correction is 0.8 x 0.125 = 0.1, which lowers
  // the rolling pitch until the follower catches up.
  load_ = load_ ? *load_ + (in.load - *load_) * 0.2f : in.load;
  const float correction = (in.load - *load_) * 0.125f;
  const std::size_t count = player_ ? 4 : 1;
  for (std::size_t w = 0; w < count; ++w) wheel_tick(w, in, sideways, correction);
}

void Driver::wheel_tick(std::size_t w, const TickInput& in, float sideways, float correction) {
  const Bank& bank = *bank_;
  Wheel& wheel = wheels_[w];
  const WheelInput& input = in.wheels[w];
  const float s = length(in.velocity);
  const float dt = in.dt;
  auto& v = wheel.voices;

  // The material under the wheel; a new mode set starts the five tyre modes afresh.
  bool material = false;
  if (input.material != 0 && input.material < in.materials.size()) {
    const std::string& name = in.materials[input.material];
    if (const auto set = bank.materials.find(name); set != bank.materials.end()) {
      material = true;
      // Sets are compared by content, so moving between two materials with equal sets does not
      // restart the modes. Over no known material the old set is kept, and coming back to it
      // carries on where it was.
      if (wheel.set != set->second) {
        for (std::size_t k = rolling; k <= scrubbing; ++k) {
          v[k].state = 0;
          v[k].level = -48.0f;
          wheel.started[k] = false;
        }
        wheel.set = set->second;
      }
    }
    // The kick is looked up apart from the mode set and stays in force until another material
    // brings its own.
    if (const auto kick = bank.kicks.find(name); kick != bank.kicks.end()) wheel.kick = kick->second;
  }
  const auto info = [&](std::size_t mode) -> const ColInfo* {
    if (!material || !wheel.set || !(*wheel.set)[mode]) return nullptr;
    return &bank.infos[*(*wheel.set)[mode]];
  };
  const float angle_change = wheel.previous_angle ? input.angle - *wheel.previous_angle : 0.0f;
  wheel.previous_angle = input.angle;

  // Rolling.
  if (const ColInfo* c = player_ ? info(rolling) : nullptr) {
    if (!wheel.started[rolling]) {
      start(bank, wheel, rolling, *(*wheel.set)[rolling]);
      wheel.roll_memory = -24.0f;
    }
    const float speed = angle_change + input.ground_speed;
    const float t = t_along(*c, speed);
    // Below the info's lowest speed the level drops by the ratio: half of min_vel costs about 6
    // dB, and standing still the full 48.
    const float drop = c->min_vel > 0.0f && speed < c->min_vel ? (speed > 0.0f ? db(speed / c->min_vel) : -48.0f) : 0.0f;
    wheel.roll_memory += (level_of(*c, t) - wheel.roll_memory) * 0.2f;
    // The drop is added to the voice only, never to the memory, so it does not build up from tick
    // to tick.
    v[rolling].level = drop + wheel.roll_memory;
    v[rolling].pitch = input.slip_sign / 6.0f + pitch_of(*c, t) - correction;
  } else {
    wheel.roll_memory -= 32.0f * dt;
    v[rolling].level = wheel.roll_memory;
  }

  // The floor of 0.01 keeps the ratio below from dividing by zero when the wheel stands still.
  wheel.speed_memory = std::max(wheel.speed_memory + (std::abs(input.rim_speed) - wheel.speed_memory) / 3.0f, 0.01f);
  const float ratio = std::max(s, 0.0f) / wheel.speed_memory;

  // Sliding.
  if (const ColInfo* c = info(sliding)) {
    if (!wheel.started[sliding]) {
      start(bank, wheel, sliding, *(*wheel.set)[sliding]);
      v[sliding].level = -24.0f;
    }
    jitter(wheel.slide_jitter, wheel.seed, wheel.previous_sideways * 166.0f / 30.0f);
    // Below 10 m/s the excess ratio is scaled down, as the ratio is jumpy there: a ratio of 1.5 at
    // 5 m/s counts 0.25. Sideways motion of the last tick is taken off.
    const float x = std::max(ratio - 1.0f, 0.0f) * (s < 10.0f ? s * 0.1f : 1.0f) + wheel.previous_sideways * -25.0f;
    const float t = t_along(*c, x);
    v[sliding].level = level_of(*c, t) - wheel.slide_jitter;
    v[sliding].pitch = input.slip_sign / 6.0f + pitch_of(*c, t);
  } else {
    // At a dt of 0.016 this is 19.2 dB a tick, so even a full voice is silent after three.
    v[sliding].level -= 1200.0f * dt;
  }
  // The order matters: sliding above uses the sideways factor of the tick before, the skid jitter
  // below that of this tick.
  wheel.previous_sideways = sideways;

  // Peeling: the wheel spinning faster than the car goes.
  const float spin = std::max(ratio - 1.0f, 0.0f) * input.load * input.axle_share * 4.905f;
  if (const ColInfo* c = info(peeling)) {
    if (c->min_vel < spin) {
      const float a = input.angle;
      const float x = spin + std::cos(0.1f * a) * (1.0f + std::sin(a)) * 0.5f * 0.125f;
      if (!wheel.started[peeling]) start(bank, wheel, peeling, *(*wheel.set)[peeling]);
      const float t = t_along(*c, x);
      // A fiftieth of the gap per tick gives a slow swell; from -48 dB toward 0 the first tick
      // reaches -47.04.
      v[peeling].level += (level_of(*c, t) - v[peeling].level) * 0.02f;
      v[peeling].pitch = pitch_of(*c, t);
      wheel.spin_energy += 20.0f * spin * spin;
    } else if (wheel.started[peeling]) {
      v[peeling].level -= 120.0f * dt;
      // Only a voice that has faded out is released, so a short gap in the spin carries on the
      // same sample, and a later start chooses anew.
      if (v[peeling].level <= -48.0f) {
        v[peeling].state = 0;
        wheel.started[peeling] = false;
      }
    }
  } else {
    v[peeling].level -= 1.0f;
  }

  // The scrub and skid inputs follow their targets.
  const float rim_scale = std::abs(input.rim_speed) < 10.0f ? 0.1f * std::abs(input.rim_speed) : 1.0f;
  const float scrub_target = (sideways * (s < 5.0f ? s * 0.2f : 1.0f) + std::abs(angle_change)) * rim_scale;
  float skid_target = (sideways * (s < 30.0f ? s / 30.0f : 1.0f) + std::abs(angle_change)) * rim_scale;
  wheel.scrub_input += (scrub_target - wheel.scrub_input) / 13.0f;
  // Above 20 m/s the skid follows the scrub input instead, so that one has to be updated first.
  // The factor is 1.2 at 24 m/s and stays at 1.8 from 36 m/s.
  if (s > 20.0f) skid_target = std::min(wheel.scrub_input * std::min((s - 20.0f) * 0.05f + 1.0f, 1.8f), 1.0f);
  // In about 7 of 100 ticks the target falls to 0, which breaks up a steady skid. The draw is made
  // on each tick.
  if (next_random(wheel.seed) % 100 < 7) skid_target = 0.0f;
  wheel.skid_input += (skid_target - wheel.skid_input) / 3.0f;

  // Scrubbing.
  if (const ColInfo* c = player_ ? info(scrubbing) : nullptr) {
    if (wheel.scrub_input < c->min_vel) {
      v[scrubbing].level = -47.0f;
    } else {
      if (!wheel.started[scrubbing]) start(bank, wheel, scrubbing, *(*wheel.set)[scrubbing]);
      const auto [level, pitch] = scrub_envelope(*c, wheel.scrub_input);
      const float a = input.angle;
      // The wobble lies between 0.5 and 1, so it takes off at most about 6 dB. Below 8 m/s it
      // shrinks further with the speed, down to silence at rest.
      float wobble = (std::cos(0.01f * a) + 1.0f) / 2.0f * (std::sin(0.1f * a) + 1.0f) / 2.0f * 0.5f + 0.5f;
      if (s < 8.0f) wobble *= s * 0.125f;
      v[scrubbing].level = level + db(wobble);
      v[scrubbing].pitch = pitch;
    }
  } else {
    v[scrubbing].level -= 12.0f * dt;
  }

  // Skidding.
  if (const ColInfo* c = info(skidding)) {
    if (wheel.skid_input >= c->min_vel) {
      if (!wheel.started[skidding]) start(bank, wheel, skidding, *(*wheel.set)[skidding]);
      jitter(wheel.skid_jitter, wheel.seed, wheel.previous_sideways * 66.0f / 30.0f);
      wheel.dip_timer -= dt;
      const float fast = std::min(s, 100.0f);
      if (wheel.dip_timer <= 0.0f) {
        // At 10 m/s the next dip comes after 0.015 to 0.095 s; from 12 m/s on the wait is always
        // 0.015 s. The depth grows with the speed too, to about 8.8 dB at 10 m/s.
        wheel.dip_timer = std::max(static_cast<float>(next_random(wheel.seed) % 100) * 0.005f - 0.04f * fast, 0.015f);
        wheel.dip = -static_cast<float>(next_random(wheel.seed) % 2200) * 0.001f * 0.4f * fast;
      }
      const float t = t_along(*c, wheel.skid_input - 5.0f * angle_change);
      const float slow = s < 8.0f ? (s > 0.0f ? db(s * 0.125f) : -48.0f) : 0.0f;
      v[skidding].level = wheel.dip + level_of(*c, t) + slow;
      v[skidding].pitch = wheel.skid_jitter + pitch_of(*c, t);
    } else {
      v[skidding].level = -47.0f;
    }
  }

  // Kick-up knocks of loose surfaces, driven by the spin the wheel put down.
  if (player_ && wheel.kick) {
    // The timer counts ticks, not seconds: a chance is drawn and holds for 60 to 239 of them.
    if (wheel.kick_timer <= 0.0f) {
      wheel.kick_timer = static_cast<float>(next_random(wheel.seed) % 180 + 60);
      wheel.kick_chance = static_cast<float>(next_random(wheel.seed) % 200) * 0.005f;
    }
    wheel.kick_timer -= 1.0f;
    const float weight = material ? 10.0f * input.load : 1.0f;
    // With a chance of 0.5, energy 10, load 0.25 and 20 m/s the right side is 12.5, so the draws 0
    // to 12 pass, 13 in 100. Without spin energy or speed it is 0 and no draw passes.
    if (static_cast<float>(next_random(wheel.seed) % 100) < wheel.kick_chance * wheel.spin_energy * weight * s * 0.05f) {
      const float k = static_cast<float>(next_random(wheel.seed) % 10) * 0.1f;
      std::optional<std::size_t> chosen;
      for (std::size_t i = 0; i < 3 && !chosen; ++i) {
        const auto& impact = wheel.kick->impacts[i];
        if (impact && bank.infos[*impact].min_vel <= k && k <= bank.infos[*impact].max_vel) chosen = impact;
      }
      // If no range holds the drawn strength, the second impact is used, or else the third; both
      // may be empty, and then nothing plays.
      if (!chosen) chosen = wheel.kick->impacts[1] ? wheel.kick->impacts[1] : wheel.kick->impacts[2];
      if (chosen) {
        const ColInfo& c = bank.infos[*chosen];
        const float t = t_along(c, k);
        if (level_of(c, t) >= -42.0f) {
          start(bank, wheel, kick_slot, *chosen);
          v[kick_slot].level = level_of(c, t);
          v[kick_slot].pitch = pitch_of(c, t);
        }
      }
      // The energy that threw the stone is spent.
      wheel.spin_energy = 0.0f;
    }
  }

  // The levels carry over to the next tick, so this clamp also bounds the fades above. The finite
  // test comes first because std::clamp passes NaN through.
  for (Voice& voice : v) {
    voice.level = std::isfinite(voice.level) ? std::clamp(voice.level, -48.0f, 0.0f) : -48.0f;
    voice.pitch = std::isfinite(voice.pitch) ? std::clamp(voice.pitch, 0.5f, 2.0f) : 1.0f;
  }
  if (!std::isfinite(wheel.roll_memory)) wheel.roll_memory = -48.0f;
  wheel.roll_memory = std::max(wheel.roll_memory, -96.0f);
}

std::array<float, 4> bus_levels(const audio_mix::Table* table, const audio_mix::ModeMix& modes, std::uint8_t camera,
                                bool player, const std::array<float, 4>& distances, float offset) {
  constexpr std::size_t wheels_group = 6, ai_group = 17;
  const float group = table != nullptr ? modes.group_db(*table, camera, player ? wheels_group : ai_group, offset)
                                       : offset - 9.0f;
  std::array<float, 4> out{};
  for (std::size_t w = 0; w < 4; ++w) {
    const float d = distances[w];
    // Written as a negation so that a NaN distance is silent too. The mixer turns minus infinity
    // into a gain of 0.
    if (!(d < 175.0f)) {
      out[w] = -std::numeric_limits<float>::infinity();
      continue;
    }
    const float far = d > 10.0f ? (d - 10.0f) / 165.0f : 0.0f;
    out[w] = group - 48.0f * far * far;
  }
  return out;
}

std::array<Vec3, 4> wheel_positions(const std::array<Vec3, 4>& pose, const std::array<Vec3, 4>& wheels) {
  std::array<Vec3, 4> out{};
  for (std::size_t w = 0; w < 4; ++w) {
    for (std::size_t k = 0; k < 3; ++k) {
      out[w][k] = pose[3][k] + pose[0][k] * wheels[w][0] + pose[1][k] * wheels[w][1] + pose[2][k] * wheels[w][2];
    }
  }
  return out;
}

}  // namespace quor_tools::tyre_audio
