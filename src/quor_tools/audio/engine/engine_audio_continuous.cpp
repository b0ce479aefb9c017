/*
 * Plays a car's engine as six recorded layers, mixed one sample at a time. Loading gathers
 * everything a car needs from its files into one bank and refuses it at the first mismatch, apart
 * from the gear whine, which may be absent. The mixer then works at two speeds: each call yields
 * one output sample from the slots' positions, steps and gains, and once per block of samples a
 * control frame updates the engine model, shift, throttle effects and mechanical voices and
 * refreshes those slots. An error from the model silences the mixer until the car changes.
 */
#include "quor_tools/audio/engine/engine_audio_continuous.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "quor_base/file.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/audio/audio_dictionary.hpp"
#include "quor_formats/vehicle/tuning.hpp"
#include "quor_formats/vehicle/vehicle_properties.hpp"
#include "quor_tools/audio/engine/engine_audio_whine.hpp"
#include "quor_tools/install/game_file.hpp"

namespace quor_tools::engine_audio_continuous {
namespace {

namespace fs = std::filesystem;
namespace control = engine_audio_control;
namespace dictionary = quor_formats::audio_dictionary;

// The vehicle properties' engine speeds: the reference (idle) speed and the limit.
constexpr std::size_t min_rpm_offset = 480;
constexpr std::size_t max_rpm_offset = 488;

// Each control frame advances time by this fixed step; no clock is read.
constexpr float frame_time = 0.016f;

// A path named by the data (or by the car name), under the root.
Result<fs::path> under(const fs::path& root, std::string_view relative) {
  // The path comes from data, so it has to pass data_relative before it is joined to the root; a
  // refusal is returned to the caller.
  QUOR_TRY(const fs::path path, game_file::data_relative(relative));
  return root / path;
}

// -48 dB is the floor and gives true zero, as do NaN and either infinity. Otherwise -6.02 dB gives
// about 0.5.
float gain_of(float db) { return !std::isfinite(db) || db <= -48.0f ? 0.0f : std::pow(10.0f, db / 20.0f); }

// To the nearest whole number in 0..limit; not a number gives 0.
std::uint32_t scaled(float value, float limit) {
  if (!(value > 0.0f)) return 0;
  return static_cast<std::uint32_t>(std::lround(std::min(value, 1.0f) * limit));
}

}  // namespace

// Reads a whole file with a size limit, and words a failed read as an error that names the path.
Result<std::vector<std::uint8_t>> bounded(const fs::path& path, std::size_t limit) {
  auto bytes = quor_base::file::read(path, limit);
  if (!bytes) return fail(quor_base::file::refusal(path.string(), bytes.error(), "continuous engine resource bound"));
  return std::move(*bytes);
}

Result<std::shared_ptr<const Bank>> Bank::load(const fs::path& root, std::string_view car) {
  auto bank = std::make_shared<Bank>();
  // 1, 2: the set-up, which must name the car's own engine bank.
  QUOR_TRY(const auto setup_bytes, bounded(root / "audio" / "carsetup.bin", setup_bound));
  auto setup = quor_formats::audio_car_setup::read(setup_bytes, car);
  if (!setup) return fail(setup.error());
  bank->setup = std::move(*setup);
  // For the car "lac" the set-up must name "eng_lac"; a set-up that points to another car's bank
  // is refused.
  if (bank->setup.engine_bank != "eng_" + std::string(car)) return fail("continuous engine bank selection");

  // 3, 4: the dictionary's entry of that bank: six WIP samples.
  QUOR_TRY(const auto dictionary_bytes, bounded(root / "audio" / "CMSamples.dic", dictionary_bound));
  const auto dic = dictionary::read(dictionary_bytes);
  if (!dic) return fail(dic.error());
  const auto entry = std::ranges::find(dic->banks, std::string_view(bank->setup.engine_bank), &dictionary::Bank::name);
  if (entry == dic->banks.end()) return fail("missing continuous engine bank");
  // The sample count is tied to the recordings list, because the mixer finds a slot's layer by its
  // number modulo 6.
  if (entry->format != "WIP" || entry->samples.size() != recordings.size()) return fail("continuous bank layout");

  // 5: the bank's samples.
  QUOR_TRY(const fs::path bank_path, under(root, "audio/" + bank->setup.engine_bank + ".WIP"));
  QUOR_TRY(const auto bank_bytes, bounded(bank_path, bank_bound));

  // 6: the engine ini: the curves, then the gear-shift settings.
  QUOR_TRY(const fs::path ini_path, under(root, bank->setup.engine_ini));
  QUOR_TRY(const auto ini_bytes, bounded(ini_path, ini_bound));
  // A view into ini_bytes, which must outlive both readers below.
  const std::string_view ini(reinterpret_cast<const char*>(ini_bytes.data()), ini_bytes.size());
  if (const auto bad = quor_base::utf8::error(ini)) return fail(*bad);
  QUOR_TRY(bank->curves, control::read_curves(ini));
  QUOR_TRY(bank->shift, engine_audio_shift::Settings::read(ini));

  // 7: the six recordings, each of the set-up's length (or one sample short) at 32000 Hz.
  for (std::size_t k = 0; k < recordings.size(); ++k) {
    const auto& samples = entry->samples;
    // Looked up by name, so the dictionary may list its samples in any order while the layers keep
    // the order of recordings.
    const auto found = std::ranges::find(samples, recordings[k], &dictionary::Sample::name);
    if (found == samples.end()) return fail("missing continuous engine recording");
    const auto index = static_cast<std::size_t>(found - samples.begin());
    const auto pcm = entry->mono_pcm16(index, bank_bytes);
    if (!pcm) return fail(pcm.error());
    // The sample rate is the low 16 bits of the meta word.
    const std::uint32_t rate = found->meta & 0xffffu;
    const std::size_t n = pcm->size() / 2;
    const std::size_t expected = recordings[k].starts_with("dn") ? bank->setup.idle_length : bank->setup.throttle_length;
    // With an expected length of 1000, 1000 or 999 samples pass; 998 or 1001 do not.
    if (rate != layer_rate || (n != expected && n + 1 != expected)) {
      return fail("continuous setup/PCM rate or extent mismatch");
    }
    Layer layer{std::vector<float>(n), rate};
    for (std::size_t i = 0; i < n; ++i) {
      // The bytes are little-endian: 0x00 0x80 makes 0x8000, which is -32768 and scales to -1.0.
      // The largest value stays just under 1.
      const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>((*pcm)[2 * i]) |
                                                   static_cast<std::uint16_t>((*pcm)[2 * i + 1] << 8));
      layer.samples[i] = static_cast<float>(value) / 32768.0f;
    }
    bank->layers.push_back(std::move(layer));
  }

  // 8: the engine speed bounds from the car's one tuning row.
  const std::string name(car);
  QUOR_TRY(const fs::path tuning_path, under(root, "cars/" + name + "/" + name + ".csv"));
  QUOR_TRY(const auto tuning_bytes, bounded(tuning_path, tuning_bound));
  const auto table = quor_formats::tuning::read(tuning_bytes);
  if (!table) return fail(table.error());
  // Exactly one row, since nothing here could choose between several.
  if (table->rows.size() != 1) return fail("continuous source tuning row");
  const auto properties =
      quor_formats::vehicle_properties::read(table->rows[0], quor_formats::vehicle_properties::standard_stamp);
  if (!properties) return fail(properties.error());
  bank->min_rpm = properties->f32(min_rpm_offset);
  bank->max_rpm = properties->f32(max_rpm_offset);
  // The comparisons are negated so that NaN fails them as well. The upper bound later scales the
  // speed ratio to rpm.
  if (!std::isfinite(bank->min_rpm) || !(bank->min_rpm > 0.0f) || !std::isfinite(bank->max_rpm) ||
      !(bank->min_rpm < bank->max_rpm)) {
    return fail("continuous source RPM bounds");
  }

  // 9.
  if (bank->layers.size() != recordings.size()) return fail("continuous layer count");

  // The gear whine rides on the engine: a car without one still has its engine.
  if (auto whine = engine_audio::whine::Settings::load(root, car)) {
    bank->whine = std::make_shared<const engine_audio::whine::Settings>(std::move(*whine));
  } else {
    // The reason is kept in the bank, and loading still succeeds.
    bank->whine_error = std::move(whine.error());
  }
  // Handed out as const: mixers can share one bank, as nothing changes it after loading.
  return std::shared_ptr<const Bank>(std::move(bank));
}

// Goes through the same checks as any other car, so it fails with the same errors.
Result<std::shared_ptr<const Bank>> Bank::default_engine(const fs::path& root) { return load(root, "lac"); }

// --- The built model.

void Built::reset(const Bank&) {}

// Built keeps nothing of its own between calls: the engine's state lives in the caller's State,
// which is why its reset is empty.
Result<void> Built::update(control::State& state, const control::Curves& curves, float dt, float rpm, float max_rpm,
                           float min_rpm) {
  return control::update(state, curves, dt, rpm, max_rpm, min_rpm);
}

Result<void> Built::publish(control::State& state, const control::Curves& curves,
                            std::vector<engine_audio_schedule::Start>& starts) {
  return engine_audio_schedule::publish(state, curves, starts);
}

// --- The mixer.

Mixer::Mixer(std::shared_ptr<const Bank> bank, std::shared_ptr<const mech_audio::Bank> mech, std::unique_ptr<Model> model)
    : bank_(std::move(bank)), model_(model ? std::move(model) : std::make_unique<Built>()), shift_(bank_->shift) {
  // Without a mechanical bank voices_ stays empty, and each use of it is guarded.
  if (mech) voices_.emplace(std::move(mech), output_rate);
  // Room for every start a frame can make, so that a frame never allocates.
  starts_.reserve(4 * engine_audio_control::slot_count);
}

// Takes effect at the next control frame, where the slot gains are worked out, and not in the
// middle of a block.
void Mixer::set_bus(float engine_db, float exhaust_db) noexcept {
  engine_bus_ = engine_db;
  exhaust_bus_ = exhaust_db;
}

// Starts afresh for a car. The bus levels, the filter, the clock and the frame, error and clip
// counts are left as they are. Zero fade and countdown make the new car fade in from silence, with
// a control frame on its first audible sample.
void Mixer::reset(std::uint32_t car) {
  slots_ = {};
  if (voices_) voices_->list().clear();
  last_throttle_ = throttle_change_ = smoothed_ = pop_ = 0.0f;
  stutter_on_ = false;
  stutter_frames_ = 0;
  stutter_level_ = stutter_timer_ = 0.0f;
  whine_counter_.reset();
  brake_pressed_ = false;
  // Lets the first control frame play one handbrake sound even if the handbrake has not moved.
  brake_played_ = false;
  backfire_ = {};
  turbo_ = {};
  error_.reset();
  fade_ = 0.0f;
  countdown_ = 0;
  shift_ = engine_audio_shift::Shift(bank_->shift);
  control_ = {};
  for (std::size_t s = 0; s < engine_audio_control::slot_count; ++s) {
    // A bank made without its six layers leaves the missing ones empty: they never play.
    if (s % 6 >= bank_->layers.size()) continue;
    // Slots six apart play the same recording.
    const Layer& layer = bank_->layers[s % 6];
    control_.slots[s].length = layer.samples.size();
    control_.slots[s].rate = layer.rate;
  }
  // Comes after the slots have their lengths and rates, and before started_ lets sample() run
  // without a reset.
  model_->reset(*bank_);
  car_ = car;
  started_ = true;
}

// The error is latched: sample() then aims the fade at 0 and returns silence until reset() clears
// it.
void Mixer::stop(std::string message) {
  error_ = std::move(message);
  ++errors_;
  fade_ = 0.0f;
}

float Mixer::sample(const Input& in) {
  // The input as the engine sound source packs it: 16-bit speed, 8-bit throttle, gear, audible.
  const bool usable = std::isfinite(in.speed) && std::isfinite(in.throttle);
  // Going through the packed precision and back makes the engine react to the same steps as a
  // packed control word would give.
  const std::uint32_t speed16 = scaled(in.speed, 65535.0f);
  const std::uint32_t throttle8 = scaled(in.throttle, 255.0f);
  const std::uint32_t gear = std::min<std::uint32_t>(in.gear, 15);
  // A speed or throttle that is not finite counts as inaudible, so the sound fades out instead of
  // jumping.
  const bool audible = in.audible && usable;

  // Must come before the fade, as it clears the latched error and the fade of the previous car.
  if (!started_ || in.car != car_) reset(in.car);

  const float target = audible && !error_ ? 1.0f : 0.0f;
  constexpr float step = 1.0f / static_cast<float>(fade_samples);
  // A straight ramp of fade_samples steps. The min and max land exactly on the target, which the
  // comparison with 0 below relies on.
  fade_ = fade_ < target ? std::min(fade_ + step, target) : std::max(fade_ - step, target);
  // While silent nothing advances, neither positions nor countdown nor clock, so a sound that
  // returns for the same car goes on from where it stopped.
  if (fade_ == 0.0f) return 0.0f;

  // Runs ahead of the mixing, so that new gains and starts already apply to this sample.
  if (countdown_ == 0) {
    control_frame(static_cast<float>(speed16) / 65535.0f, static_cast<float>(throttle8) / 255.0f, gear, in.handbrake, in.whine);
    if (error_) return 0.0f;
    countdown_ = frame_samples;
  }
  --countdown_;

  float sum = 0.0f;
  for (Slot& slot : slots_) {
    const std::size_t s = static_cast<std::size_t>(&slot - slots_.data());
    if (!slot.active || s % 6 >= bank_->layers.size()) continue;
    // Linear interpolation between the two values around the position, within the recording.
    const std::vector<float>& x = bank_->layers[s % 6].samples;
    const double p = slot.position;
    // The last usable position is just before the final value, so x[i + 1] exists. The size test
    // also stops size() - 1 from wrapping on an empty layer. At position 2.25 the result is x[2]
    // plus a quarter of the way to x[3].
    if (p >= 0.0 && x.size() >= 2 && p < static_cast<double>(x.size() - 1)) {
      const auto i = static_cast<std::size_t>(p);
      sum += slot.gain * (x[i] + (x[i + 1] - x[i]) * static_cast<float>(p - static_cast<double>(i)));
    }
    // The position runs on past the end without looping; the slot then adds nothing until a start
    // rewinds it.
    slot.position += slot.step;
  }
  // The filter covers the engine layers alone; the mechanical voices join after it, and the fade
  // covers both.
  float out = lowpass_.process(sum);
  if (voices_) out += voices_->sample();
  out *= fade_;
  // Counted before the clamp, which would hide the overshoot.
  if (std::abs(out) > ceiling) ++clips_;
  return std::clamp(out, -ceiling, ceiling);
}

// One control step for the whole engine. The order matters: the model's update supplies the
// limiter, load, turbo and pop values used further down, and publish comes last, when the shift
// values are in control_.
void Mixer::control_frame(float speed, float throttle, std::uint32_t gear, bool handbrake, std::uint64_t whine) {
  ++frames_;
  // 1. The engine controller.
  control_.throttle = throttle;
  if (auto done = model_->update(control_, bank_->curves, frame_time, speed * bank_->max_rpm, bank_->max_rpm,
                                 bank_->min_rpm);
      !done) {
    stop(std::move(done.error()));
    return;
  }
  // 2. The clock and the gear shift.
  clock_ += frame_time;
  const engine_audio_shift::Output shifted = shift_.frame(gear, frame_time);
  control_.shift_pitch = shifted.pitch;
  control_.shift_level = shifted.level;
  control_.shift_wobble = shifted.wobble;
  // 3. The throttle, and a lift-off after sustained throttle raises the pop.
  throttle_change_ = throttle - last_throttle_;
  last_throttle_ = throttle;
  // Moves 1.6% of the way to the throttle each frame. From rest at full throttle it passes 0.55 on
  // the fiftieth frame, about 0.8 s.
  smoothed_ = throttle * 0.016f + smoothed_ * 0.984f;
  if (throttle < 0.1f && smoothed_ > 0.55f) {
    // Maps 0.55..0.9 to 0..1, so 0.725 gives 0.5, then a tenth of that times pop_factor. The max
    // keeps a louder pop that is still fading.
    pop_ = std::max(pop_, std::clamp((smoothed_ - 0.55f) * 2.857143f, 0.0f, 1.0f) * control_.pop_factor * 0.1f);
    // Dropping the average to the throttle gives one pop per lift-off, not one on each frame with
    // the pedal up.
    smoothed_ = throttle;
  }
  // 4. The limiter's stutter.
  if (gear <= 4 && control_.limiter >= 0.99f) {
    // The stutter flips every second frame. From rest the level runs 0, 0.05, 0.10, 0, 0, 0.05
    // over six frames.
    if (++stutter_frames_ % 2 == 0) {
      stutter_on_ = !stutter_on_;
      if (stutter_on_) stutter_timer_ = 0.0f;
    }
    stutter_timer_ += frame_time;
    stutter_level_ = stutter_on_ ? std::min(stutter_level_, 0.63f) + 0.05f : 0.0f;
  } else {
    // Leaving the limiter clears the count too, so the next stutter begins with the same silent
    // frame.
    stutter_on_ = false;
    stutter_frames_ = 0;
    stutter_level_ = 0.0f;
  }
  // 5, 6. The mechanical voices.
  if (voices_) {
    if (shifted.up_shift_done) voices_->begin("GearClucks", 1, 1.0f);
    // Takes the pop or the stutter, whichever is louder, not their sum.
    backfire_.frame({throttle_change_, control_.load, shift_.since_shift(), shift_.up_shift(), stutter_on_}, *voices_,
                    frame_time, std::max(pop_, stutter_level_));
    // The pop is spent on the frame it is offered and fades after.
    pop_ *= 0.9f;
    // Codes 1 and 2 are sent just while the time since the shift is exactly 0; on other frames the
    // code is 0.
    const std::uint8_t code = shift_.since_shift() != 0.0f ? 0 : shift_.up_shift() ? 1 : 2;
    const auto [dump, pip] = turbo_.frame(code, frame_time, control_.turbo, throttle);
    turbo_.play(dump, pip, *voices_);
    // The gear whine: a new voice counter (a new gear, or a new whine) starts its sample afresh.
    if (const auto voice = engine_audio::whine::Voice::unpack(whine)) {
      // An empty whine_counter_ differs from any counter, so the first whine after a reset or a
      // gap starts afresh.
      voices_->whine(voice->preset, whine_counter_ != voice->counter, voice->level_db, voice->pitch);
      whine_counter_ = voice->counter;
    } else {
      voices_->remove("Gearwhine");
      whine_counter_.reset();
    }
    if (handbrake && !brake_pressed_) {
      brake_pressed_ = true;
      brake_played_ = true;
      voices_->begin("hbrakeon", 1, 1.0f);
    } else if (!handbrake && brake_pressed_) {
      brake_pressed_ = false;
      brake_played_ = true;
      voices_->begin("hbrakeoff", 1, 1.0f);
    } else if (!brake_played_) {
      // Reached after a reset with the handbrake released: neither change above applies, so
      // "hbrakeoff" plays once.
      brake_played_ = true;
      voices_->begin(brake_pressed_ ? "hbrakeon" : "hbrakeoff", 1, 1.0f);
    }
    voices_->frame(levels_);
  }
  // 7. The schedule: each slot's rate and gain, and the starts.
  starts_.clear();
  // The slots are refreshed below only on success; on an error they keep their old values and the
  // zero fade hides them.
  if (auto done = model_->publish(control_, bank_->curves, starts_); !done) {
    stop(std::move(done.error()));
    return;
  }
  for (std::size_t s = 0; s < engine_audio_control::slot_count; ++s) {
    const control::Slot& c = control_.slots[s];
    // Rounded to whole hertz: ratio 1.5 at 32000 Hz gives 48000. The step is that rate over the
    // output rate.
    const double hz = std::floor(static_cast<double>(c.ratio) * static_cast<double>(c.rate) + 0.5);
    // A step that is not finite would spoil the position for good, so the slot stands still
    // instead.
    slots_[s].step = std::isfinite(hz) ? hz / static_cast<double>(output_rate) : 0.0;
    // Layers 0-2 follow the engine bus and 3-5 the exhaust bus. The -48 dB floor applies to the
    // sum: -40 and -10 give silence.
    slots_[s].gain = gain_of(c.level_db + (s % 6 < 3 ? engine_bus_ : exhaust_bus_));
  }
  for (const engine_audio_schedule::Start& start : starts_) {
    if (start.slot >= engine_audio_control::slot_count) continue;
    Slot& slot = slots_[start.slot];
    // Microseconds into samples: 500000 at 32000 Hz starts at position 16000. A slot that is
    // already playing jumps there.
    slot.position = static_cast<double>(start.offset_us) * static_cast<double>(control_.slots[start.slot].rate) / 1e6;
    slot.active = true;
  }
}

}  // namespace quor_tools::engine_audio_continuous
