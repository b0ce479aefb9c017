/*
 * Turns a car's damage and motion into sound requests for one tick: one-shots, loops with their
 * current level and pitch, and the slots whose loop has to stop. Input::vehicle gathers the values
 * from the car's state words, then Damage::frame runs suspension, engine, brakes and steering,
 * which all append to the same Frame. Slot 0 is the engine loop, 1 to 4 the brakes by wheel and 5
 * the steering. Latches, timers and smoothed values carry over between calls, so each car needs
 * its own Damage, called once a tick in order.
 */
#include "quor_tools/audio/damage_audio.hpp"

#include <algorithm>
#include <bit>
#include <cmath>

#include "quor_world/vehicle/image/state_record.hpp"

namespace quor_tools::damage_audio {
namespace {

namespace record = quor_world::state_record;
using collision_audio::Curve;

// A gain in 0..1 as a level in dB: -96 for silence, at most 0, at least -48.
float level_of(float a) {
  // Zero has no logarithm, so it takes a fixed -96, which the next line raises to -48, the lowest
  // result. A gain of 0.5 gives about -6 dB; 0.001 would be -60 and also ends at -48.
  const float db = a > 0.0f ? 20.0f * std::log10(a) : -96.0f;
  return db > 0.0f ? 0.0f : std::max(db, -48.0f);
}

// The longest sample of the variety, in seconds; 0 without one.
float longest_sample(const Bank& bank, std::string_view name) {
  const collision_audio::Variety* variety = bank.variety(name);
  if (variety == nullptr) return 0.0f;
  float longest = 0.0f;
  for (const std::size_t s : variety->samples) {
    if (s >= bank.sounds.size()) continue;
    const hud_audio::Sound& sound = bank.sounds[s];
    // The samples of all channels are counted together, so 96000 of them in stereo at 48000 Hz
    // last one second. The lower bounds of 1 cover a missing buffer and prevent a division by zero
    // channels.
    const std::size_t count = std::max<std::size_t>(sound.samples ? sound.samples->size() : 0, 1);
    const std::size_t frames = count / std::max<std::size_t>(sound.channels, 1);
    if (sound.rate > 0) longest = std::max(longest, static_cast<float>(frames) / static_cast<float>(sound.rate));
  }
  return longest;
}

// Both bounds belong to the range.
bool in_range(const Curve& c, float x) { return c.min_vel <= x && x <= c.max_vel; }

}  // namespace

Input Input::vehicle(std::span<const std::uint32_t> words, const std::array<float, 3>& velocity) {
  Input in;
  for (std::size_t w = 0; w < 4; ++w) {
    in.wheel_flags[w] = record::read(words, record::ground_flag(w)) != 0;
    in.suspension[w] = record::read(words, record::suspension_travel(w));
  }
  in.engine_damage = record::read(words, record::mechanical[3]);
  in.brake = record::read(words, record::brake_pedal);
  in.steering = -record::read(words, record::steering_input);
  // The state words hold the engine speeds as raw bits, which are reinterpreted as floats, not
  // converted.
  const float max_speed = std::bit_cast<float>(record::read(words, record::max_engine_speed));
  const float speed = std::bit_cast<float>(record::read(words, record::engine_speed));
  // A record too short to hold the maximum, or a maximum of zero, gives 0 instead of a division by
  // zero.
  in.rev_ratio = words.size() > record::max_engine_speed.word() && max_speed != 0.0f ? speed / max_speed : 0.0f;
  const auto first = record::read(words, record::wheel_damage);
  const auto suspension = record::read(words, record::suspension_damage);
  const auto brakes = record::read(words, record::brake_damage);
  // Layout that the Damage methods index into: 0 to 3 wheel damage, 4 to 7 suspension, 8 to 11
  // brakes.
  for (std::size_t k = 0; k < 4; ++k) {
    in.part_damage[k] = first[k];
    in.part_damage[4 + k] = suspension[k];
    in.part_damage[8 + k] = brakes[k];
  }
  in.speed = std::sqrt(velocity[0] * velocity[0] + velocity[1] * velocity[1] + velocity[2] * velocity[2]);
  return in;
}

std::optional<std::pair<std::string, Curve>> pick(const Bank& bank, std::string_view impact, float x) {
  const auto entry = bank.impacts.find(impact);
  if (entry == bank.impacts.end() || bank.infos.empty()) return std::nullopt;
  // The first two names are taken when x lies inside their curve's range, in that order. The third
  // is the fallback and has no range check. The curve is copied into the result.
  const auto& [a, b, c] = entry->second;
  if (const Curve* ca = bank.curve(a); ca != nullptr && in_range(*ca, x)) return std::pair{a, *ca};
  if (const Curve* cb = bank.curve(b); cb != nullptr && in_range(*cb, x)) return std::pair{b, *cb};
  if (const Curve* cc = bank.curve(c)) return std::pair{c, *cc};
  return std::nullopt;
}

Frame Damage::frame(const Bank& bank, Listener& listener, const Input& input, float dt) {
  Frame out;
  // Timers run down before the suspension step, so a knock whose rest ends in this tick can sound
  // at once.
  for (float& t : knock_timer) t = std::max(t - dt, 0.0f);
  suspension(bank, listener, input, out);
  engine(input, out);
  brakes(input, out);
  steering_loop(bank, input, out);
  return out;
}

void Damage::suspension(const Bank& bank, Listener& listener, const Input& input, Frame& out) {
  for (std::uint8_t w = 0; w < 4; ++w) {
    // The change of travel since the last tick, times 100; it is not divided by dt. A change of
    // 0.02 gives 2, and the sign tells up from down.
    const float v = (input.suspension[w] - previous[w]) * 100.0f;
    previous[w] = input.suspension[w];
    const Place place{Place::Tag::wheel, w};

    // A thump as the travel speed first passes the variety's threshold, then nothing until it
    // falls back to it.
    const std::string_view name = v > 0.0f ? "SuspensionUp" : "SuspensionDown";
    const float s = std::abs(v);
    const auto entry = bank.impacts.find(name);
    const Curve* a = entry == bank.impacts.end() ? nullptr : bank.curve(entry->second[0]);
    if (v != 0.0f && a != nullptr && s > a->min_vel) {
      if (!latched[w]) {
        // Latched before the lookup and the cooldown, so a thump they refuse is not tried again
        // until the speed drops. Both directions share the latch: a reversal that stays above the
        // threshold gives no second thump.
        latched[w] = true;
        if (const auto info = pick(bank, name, s)) {
          if (const auto play = listener.cooled(info->first, displacement_group, s)) {
            out.shots.push_back({place, play->variety, displacement_group, play->level, play->pitch});
          }
        }
      }
    } else {
      latched[w] = false;
    }

    // A damaged suspension knocks as the wheel moves, then rests for its longest sample.
    const float damage = input.part_damage[4 + w];
    const Curve* knock = bank.curve("DamageSuspension");
    if (damage >= 0.2f && knock_timer[w] <= 0.0f && knock != nullptr) {
      // The factor 0.01 undoes the scaling of v. A change of 0.02 at speed 30 with damage 0.5
      // gives 0.3.
      const float x = std::abs(v * 0.01f) * input.speed * damage;
      const float t = collision_audio::along(*knock, x);
      knock_timer[w] = longest_sample(bank, knock->variety);
      out.shots.push_back({place, knock->variety, displacement_group, collision_audio::level_at(*knock, t),
                           collision_audio::pitch_at(*knock, t)});
    }
  }
}

void Damage::engine(const Input& input, Frame& out) {
  if (input.engine_damage <= 0.1f) {
    // The stop is sent once, on the tick the loop goes from on to off.
    if (engine_on) out.stops.push_back(0);
    engine_on = false;
    return;
  }
  const Place place{Place::Tag::engine, 0};
  if (!engine_on) {
    engine_on = true;
    // The loop starts at the lowest level and normal pitch; the real values follow from the next
    // tick on.
    out.loops.push_back({place, "damageEngineLoop", 0, engine_group, -48.0f, 1.0f});
    return;
  }
  const float r = input.rev_ratio;
  // Full gain up to a ratio of 0.3, then a squared fall: 0.8 gives 0.5 squared = 0.25. The damage
  // caps the gain on the next line.
  const float g = r < 0.3f ? 1.0f : (1.0f - (r - 0.3f)) * (1.0f - (r - 0.3f));
  const float a = std::max(std::min(g, input.engine_damage), 0.0f);
  // Pitch is 0.5 up to a ratio of 0.3 and reaches 0.85 at 1.0.
  const float pitch = std::clamp(0.5f + 0.5f * (r - 0.3f), 0.5f, 2.0f);
  out.loops.push_back({place, "damageEngineLoop", 0, engine_group, level_of(a), pitch});
}

void Damage::brakes(const Input& input, Frame& out) {
  const float b = input.brake;
  if (b <= 0.1f) {
    for (unsigned w = 0; w < 4; ++w) {
      if (brake_on[w]) out.stops.push_back(1 + w);
      brake_on[w] = false;
    }
    return;
  }
  const float speed = input.speed;
  // The base pitch sinks from 1.05 at rest to about 0.975 at speed 5, holds there up to 22.5, then
  // climbs to about 1.025 at 40 and stays.
  const float base = speed < 5.0f ? 1.05f - 0.0749999f * std::clamp(speed * 0.2f, 0.0f, 1.0f)
                                  : 0.975f + 0.04999995f * std::clamp((speed - 22.5f) * 0.0571429f, 0.0f, 1.0f);
  // Full pedal gives the base pitch itself; half pedal lies 0.025 below it.
  const float pitch = std::clamp(base - 0.05f + 0.05f * b, 0.5f, 2.0f);
  for (std::uint8_t w = 0; w < 4; ++w) {
    const float d = input.part_damage[8 + w];
    if (d <= 0.1f) continue;
    const Place place{Place::Tag::wheel, w};
    const unsigned slot = 1u + w;
    if (!brake_on[w]) {
      brake_on[w] = true;
      out.loops.push_back({place, "DamageBreak", slot, other_mech_group, -48.0f, 1.0f});
      continue;
    }
    // A cleared wheel flag restarts the smoothing, so while it stays clear the value is held at a
    // fifth of the pedal.
    if (!input.wheel_flags[w]) brake_smooth[w] = 0.0f;
    // Each tick closes a fifth of the gap: from 0 towards a full pedal it goes 0.2, 0.36, 0.488.
    brake_smooth[w] += (b - brake_smooth[w]) * 0.2f;
    // Below speed 5 the sound fades in proportion to speed; at 5 the factor is 1, so the two cases
    // meet without a jump.
    const float f = speed < 5.0f ? speed * 0.2f * brake_smooth[w] : brake_smooth[w];
    out.loops.push_back({place, "DamageBreak", slot, other_mech_group, level_of(d * f * 0.75f), pitch});
  }
}

void Damage::steering_loop(const Bank& bank, const Input& input, Frame& out) {
  const float s = input.steering;
  // The worse of the third and fourth wheel's damage drives the steering sound.
  const float m = std::max(input.part_damage[2], input.part_damage[3]);
  if (m <= 0.3f || std::abs(s) <= 0.05f) {
    if (steer_on) out.stops.push_back(5);
    steer_on = false;
    return;
  }
  // Smoothed with its sign, so a quick change of lock passes through zero and the sound dips on
  // the way.
  steer_smooth += (s - steer_smooth) * 0.1f;
  float x = std::abs(steer_smooth);
  if (!steer_on) {
    steer_on = true;
  } else {
    // The damaged rack wobbles once the wheel is turned past the whine's threshold.
    const float a = steer_smooth == 0.0f ? 0.0f : 0.1f;
    const auto entry = bank.impacts.find("DamageSteering");
    const Curve* second = entry == bank.impacts.end() ? nullptr : bank.curve(entry->second[1]);
    // The wobble is at most a in either direction, so asking for a above the threshold keeps x
    // from falling below it.
    if (second != nullptr && x > second->min_vel + a) {
      wobble_phase += 1.0f;
      x += a * std::sin(wobble_phase * 0.333333f) * std::sin(wobble_phase * 0.1f);
    }
  }
  const auto info = pick(bank, "DamageSteering", x);
  // Without a curve no loop is requested in this tick, but steer_on stays set and the stop for
  // slot 5 is still sent later.
  if (!info) return;
  const float t = collision_audio::along(info->second, x);
  out.loops.push_back({Place{Place::Tag::steering, 0}, info->second.variety, 5, other_mech_group,
                       collision_audio::level_at(info->second, t), collision_audio::pitch_at(info->second, t)});
}

}  // namespace quor_tools::damage_audio
