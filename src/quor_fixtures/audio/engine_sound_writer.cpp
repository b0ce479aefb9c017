/*
 * Synthesises a car's engine recordings together with the curves that describe them, and packs
 * both into files. standard() uses one lowest engine speed for the sweeps and for the ini, so the
 * pitch heard at a moment of a recording agrees with the curve value for that moment. own_files()
 * gives what belongs to one car alone, and files() adds the tuning, set-up and dictionary files.
 */
#include "quor_fixtures/audio/engine_sound_writer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "quor_fixtures/audio/audio_car_setup.hpp"
#include "quor_fixtures/vehicle/drivable_car.hpp"

namespace quor_fixtures::engine_sound {
namespace {

constexpr std::size_t curve_length = 1024;

// The drivable car's engine speeds: its reference speed over its limit.
constexpr float drivable_min_revs = 90.0f / 700.0f;

// Straight lines over the recording: with min_revs 0.2 and t 0.25, falling gives 0.8 and rising
// 0.4.
float falling(float t, float min_revs) { return 1.0f - (1.0f - min_revs) * t; }
float rising(float t, float min_revs) { return min_revs + (1.0f - min_revs) * t; }

// A sweep of `count` samples whose engine speed runs along `revs` (time 0..1 to revs); the
// exhaust is a little rougher, the loaded layers carry more of the upper harmonics.
std::vector<std::int16_t> sweep(std::size_t count, bool up, bool exhaust, bool loaded, float min_revs) {
  std::vector<std::int16_t> out(count);
  // The phase is summed step by step because the frequency changes with every sample; multiplying
  // the current frequency by the elapsed time would bend the pitch away from the curve.
  double phase = 0.0;
  const double h2 = exhaust ? 0.35 : 0.25;
  const double h3 = loaded ? 0.2 : 0.08;
  // Dividing by the sum of the harmonic weights keeps the mix within 9000, well inside 16 bits:
  // exhaust and loaded give 9000 / 1.55, about 5806.
  const double peak = 9000.0 / (1.0 + h2 + h3);
  for (std::size_t i = 0; i < count; ++i) {
    // The last sample lands exactly on t = 1; a single sample would otherwise divide by zero.
    const float t = count > 1 ? static_cast<float>(i) / static_cast<float>(count - 1) : 0.0f;
    const float revs = up ? rising(t, min_revs) : falling(t, min_revs);
    phase += 2.0 * std::numbers::pi * tone_hertz(revs) / recording_rate;
    const double v = std::sin(phase) + h2 * std::sin(2.0 * phase) + h3 * std::sin(3.0 * phase);
    out[i] = static_cast<std::int16_t>(std::lround(peak * v));
  }
  return out;
}

std::vector<float> table(float (*f)(float, float), float min_revs) {
  std::vector<float> out(curve_length);
  // Dividing by curve_length - 1 makes the table cover 0 to 1 with both ends included.
  for (std::size_t i = 0; i < curve_length; ++i) out[i] = f(static_cast<float>(i) / (curve_length - 1), min_revs);
  return out;
}

}  // namespace

// Runs from 30 Hz at revs 0 to 300 Hz at revs 1; the drivable car's lowest speed, 90/700, gives
// about 64.7 Hz.
float tone_hertz(float revs) { return 30.0f + 270.0f * revs; }

std::string curve_section(const std::string& section, const std::string& key, const std::vector<float>& values) {
  std::string out = "[" + section + "]\n" + key + "=";
  // The header is written on each call, so ini() repeats [Idle] and [Throttle] for their second
  // curves.
  for (std::size_t i = 0; i < values.size(); ++i) out += fmt::format("{}{}", i == 0 ? "" : ",", values[i]);
  return out + "\n";
}

std::string ini(float min_revs) {
  // Time from revs: the inverse of each sweep, held to the recording.
  const auto idle_time = [](float r, float m) { return std::clamp((1.0f - r) / (1.0f - m), 0.0f, 1.0f); };
  // min_revs has to be below 1, as both inverses divide by 1 - m. With m = 0.2, revs 0.6 gives
  // time 0.5 in either; below m the idle time stays at 1 and the throttle time at 0.
  const auto throttle_time = [](float r, float m) { return std::clamp((r - m) / (1.0f - m), 0.0f, 1.0f); };
  std::string out = "; the engine's sound\n";
  out += curve_section("Idle", "RevsFromTime", table(falling, min_revs));
  out += curve_section("Idle", "TimeFromRevs", table(+idle_time, min_revs));
  out += curve_section("Throttle", "RevsFromTime", table(rising, min_revs));
  out += curve_section("Throttle", "TimeFromRevs", table(+throttle_time, min_revs));
  out +=
      "[Physics]\n"
      "fGearUpShiftTime=0.12\nfGearDownShiftTime=0.1\nGearUpWobbleLevel=0.05\nGearUpWobbleFadeOutTime=0.4\n"
      "GearUpWobbleRate=6\nfGearDownWobbleLoudness=0.04\nfGearDownWobbleRate=5\nfGearDownWobbleLength=0.3\n"
      "fUpWobbleStartDelay=0.05\nfDownWobbleStartDelay=0.02\nfWobbleRandomDown=10\nfWobbleRandomUp=10\n"
      "GearWhine=2\nfUpshiftWhineLength=0.2\nfUpshiftWhineLoudness=0.08\nfUpshiftWhineRandomness=10\n"
      "fUpshiftWhineStartDelay=0.1\nfUpshiftWhineRate=5\n";
  return out;
}

std::string whine_text(std::size_t volume_count) {
  std::string volume;
  std::string pitch;
  for (std::size_t k = 0; k < 128; ++k) {
    // One slow swell over the loop, and a pitch that sways a little with it.
    const float x = static_cast<float>(k) / 128.0f;
    // Rises from 0 to 1 at k = 64 and falls back to 0.015625 at k = 127, so the loop closes
    // without a jump.
    const float swell = x < 0.5f ? 2.0f * x : 2.0f - 2.0f * x;
    // Only the volume list is cut short; a volume_count above 128 still gives 128 values.
    if (k < volume_count) volume += (volume.empty() ? "" : ",") + std::to_string(swell);
    pitch += (pitch.empty() ? "" : ",") + std::to_string(swell - 0.5f);
  }
  return "; the gearbox's whine\n[Envelope]\nLength=1.5\nVolume=" + volume + "\nPitch=" + pitch +
         "\n[GearWhine]\nMPHForNormalEnvelopeRate=60\nMaxLowLoadEffectMultiple=0.5\nEnvelopeFullVolumeSpeed=40\n"
         "EnvelopeFadedOutSpeed=140\n";
}

Engine standard(const std::string& car, std::uint32_t idle_length, std::uint32_t throttle_length) {
  Engine out;
  out.car = car;
  out.setup = audio_car_setup::car(car);
  binxml::Element& bank = audio_car_setup::find(out.setup, "EngineBank");
  // These lengths have to equal the sample counts of the sweeps made below.
  audio_car_setup::set(bank, "throttleLength", std::to_string(throttle_length));
  audio_car_setup::set(bank, "idleLength", std::to_string(idle_length));
  const char* names[] = {"dn_en", "up_en", "up_en_load", "dn_ex", "up_ex", "up_ex_load"};
  for (std::size_t k = 0; k < 6; ++k) {
    // The order of names drives the flags: k = 5, up_ex_load, is a rising, exhaust, loaded sweep
    // of throttle_length samples.
    const bool dn = k % 3 == 0;
    out.recordings.push_back({names[k], sweep(dn ? idle_length : throttle_length, !dn, k >= 3, k % 3 == 2, drivable_min_revs),
                              0, recording_rate});
  }
  out.ini = ini(drivable_min_revs);
  out.whine = whine_text();
  out.tuning = drivable_car::row();
  out.tuning.at(1) = car;
  return out;
}

audio_dictionary::Bank bank_entry(const Engine& engine) {
  // The "eng_" prefix has to match the bank file's name in own_files().
  return sound_mix::wip_bank_entry("eng_" + engine.car, engine.recordings);
}

std::vector<std::uint8_t> setup_file(std::vector<binxml::Element> cars) {
  return binxml::write(audio_car_setup::document(std::move(cars), {audio_car_setup::gears("sports", 6, "")}));
}

Files own_files(const Engine& engine) {
  const std::string& car = engine.car;
  return {
      {"audio/eng_" + car + ".WIP", sound_mix::wip_bank_file(engine.recordings)},
      {"audio/cars/" + car + "/engine.ini", std::vector<std::uint8_t>(engine.ini.begin(), engine.ini.end())},
      {"audio/cars/" + car + "/gear.ini", std::vector<std::uint8_t>(engine.whine.begin(), engine.whine.end())},
  };
}

Files files(const Engine& engine) {
  Files out = own_files(engine);
  // The set-up and dictionary paths do not depend on the car, so for several engines under one
  // root these two files must be written once for all, with own_files() for each car.
  out.emplace_back("cars/" + engine.car + "/" + engine.car + ".csv", tuning::write({engine.tuning}));
  out.emplace_back("audio/carsetup.bin", setup_file({engine.setup}));
  out.emplace_back("audio/CMSamples.dic", audio_dictionary::write({{bank_entry(engine)}}));
  return out;
}

}  // namespace quor_fixtures::engine_sound
