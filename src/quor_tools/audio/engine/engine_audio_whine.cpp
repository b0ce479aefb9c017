/*
 * Builds the whine's settings from the car's files and turns the state record into one packed
 * voice per tick. `Settings::load` reads the files and hands their contents to `parse`, which
 * checks the values and stops at the first error. At run time `CarWhine::tick` decodes the record
 * with `Input::vehicle`, runs `Whine::frame` and packs the result. `Whine` keeps the smoothed
 * speed, envelope phase, shift and load timers and random state between frames, so frames must be
 * fed in order, one per tick.
 */
#include "quor_tools/audio/engine/engine_audio_whine.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "quor_base/file.hpp"
#include "quor_base/text/parse.hpp"
#include "quor_base/text/utf8.hpp"
#include "quor_formats/audio/audio_car_setup.hpp"
#include "quor_tools/audio/collision_audio.hpp"
#include "quor_tools/install/game_file.hpp"
#include "quor_world/vehicle/image/state_record.hpp"

namespace quor_tools::engine_audio::whine {
namespace {

namespace fs = std::filesystem;
namespace record = quor_world::state_record;

constexpr std::size_t text_bound = 1u << 20;
constexpr std::size_t setup_bound = quor_formats::audio_car_setup::max_bytes;

std::string_view trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The value of `key` in the sections named `section` (all of them), or nothing.
Result<std::optional<std::string_view>> key(std::string_view text, std::string_view section, std::string_view name) {
  // An optional keeps a key with an empty value apart from an absent key; callers report the two
  // differently.
  std::optional<std::string_view> found;
  std::string_view current;
  bool in_section = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
      // The name between the brackets is compared as it stands, so "[ Physics ]" does not match
      // "Physics".
      current = line.substr(1, line.size() - 2);
      in_section = true;
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!in_section || current != section || equals == std::string_view::npos) continue;
    if (trim(line.substr(0, equals)) != name) continue;
    // Scanning goes on after a match so that a second one is refused, even in a later section of
    // the same name, rather than one of them silently winning.
    if (found) return fail("duplicate [" + std::string(section) + "] " + std::string(name));
    found = trim(line.substr(equals + 1));
  }
  return found;
}

Result<float> number(std::string_view text, std::string_view section, std::string_view name) {
  const std::string where = "[" + std::string(section) + "] " + std::string(name);
  QUOR_TRY(const auto value, key(text, section, name));
  if (!value) return fail("missing " + where);
  const auto parsed = quor_base::parse::f32(*value);
  if (!parsed) return fail("invalid " + where);
  // The parser can let "inf" and "nan" through, so finiteness is checked here along with the bound
  // of a million either way.
  if (!std::isfinite(*parsed) || std::fabs(*parsed) > 1'000'000.0f) return fail(where + " out of range");
  return *parsed;
}

Result<std::array<float, envelope_length>> table(std::string_view text, std::string_view name) {
  const std::string key_name(name);
  QUOR_TRY(const auto value, key(text, "Envelope", name));
  if (!value) return fail("missing [Envelope] " + key_name);
  std::vector<float> values;
  std::string_view rest = *value;
  while (true) {
    // Without a further comma `substr` takes the rest, so the last item goes through the same
    // checks. A trailing comma leaves an empty item, which fails to parse.
    const std::size_t comma = rest.find(',');
    const auto parsed = quor_base::parse::f32(trim(rest.substr(0, comma)));
    if (!parsed) return fail("invalid [Envelope] " + key_name);
    if (!std::isfinite(*parsed)) return fail("[Envelope] " + key_name + " out of range");
    values.push_back(*parsed);
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  // The count must be checked before the copy below, since `out` has room for exactly
  // `envelope_length` values.
  if (values.size() != envelope_length) {
    return fail("[Envelope] " + key_name + " is not " + std::to_string(envelope_length) + " values");
  }
  std::array<float, envelope_length> out{};
  std::ranges::copy(values, out.begin());
  return out;
}

// [Physics] GearWhine: whether the upshift settings come from the physics text.
Result<bool> own_upshift(std::string_view physics) {
  QUOR_TRY(const auto value, key(physics, "Physics", "GearWhine"));
  if (!value) return false;
  std::string_view digits = *value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // `all_of` holds for an empty range, so a lone "+" needs its own test. A minus sign is not a
  // digit and is refused here.
  if (digits.empty() || !std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
    return fail("invalid GearWhine");
  }
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  // Comparing digits instead of converting them means a number of any length works without
  // overflow; "+01" has become "1" by now and keeps the default upshift.
  return !(digits == "0" || digits == "1");
}

Result<std::vector<std::uint8_t>> file(const fs::path& path, std::size_t limit) {
  auto bytes = quor_base::file::read(path, limit);
  if (!bytes) return fail(path.string() + ": " + bytes.error().message());
  return std::move(*bytes);
}

// A text the set-up names, under the root, as UTF-8.
Result<std::string> text_file(const fs::path& root, std::string_view relative) {
  QUOR_TRY(const fs::path path, game_file::data_relative(relative));
  QUOR_TRY(const auto bytes, file(root / path, text_bound));
  std::string text(bytes.begin(), bytes.end());
  if (const auto bad = quor_base::utf8::error(text)) return fail((root / path).string() + ": " + *bad);
  return text;
}

// `std::clamp` hands a NaN back unchanged, so it is turned into 0 first.
float clamp01(float v) noexcept { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

}  // namespace

Result<Settings> Settings::parse(const quor_formats::audio_car_setup::CarSetup& setup, std::string_view envelope,
                                 std::string_view physics, float curve_speed, float curve_level) {
  Settings out;
  for (std::size_t n = 1; n <= setup.gear_presets.size(); ++n) {
    const auto& preset = setup.gear_presets[n - 1];
    // Gears pick their preset by position, so entry n must name sample n exactly; "01" in the
    // first place is refused.
    if (preset.sample != std::to_string(n)) {
      return fail("GearPreset entry " + std::to_string(n) + " plays " + preset.sample);
    }
    out.presets.push_back({preset.base_pitch, preset.max_pitch});
  }
  QUOR_TRY(const bool own, own_upshift(physics));
  QUOR_TRY(out.length, number(envelope, "Envelope", "Length"));
  QUOR_TRY(out.volume, table(envelope, "Volume"));
  QUOR_TRY(out.pitch, table(envelope, "Pitch"));
  QUOR_TRY(out.mph_for_normal_rate, number(envelope, "GearWhine", "MPHForNormalEnvelopeRate"));
  QUOR_TRY(out.max_low_load_effect, number(envelope, "GearWhine", "MaxLowLoadEffectMultiple"));
  QUOR_TRY(out.full_volume_speed, number(envelope, "GearWhine", "EnvelopeFullVolumeSpeed"));
  QUOR_TRY(out.faded_out_speed, number(envelope, "GearWhine", "EnvelopeFadedOutSpeed"));
  // Otherwise the defaults in `Settings` stay, whose loudness of 0 keeps the upshift factor at 1.
  if (own) {
    QUOR_TRY(out.upshift_length, number(physics, "Physics", "fUpshiftWhineLength"));
    QUOR_TRY(out.upshift_loudness, number(physics, "Physics", "fUpshiftWhineLoudness"));
    QUOR_TRY(out.upshift_randomness, number(physics, "Physics", "fUpshiftWhineRandomness"));
    QUOR_TRY(out.upshift_start_delay, number(physics, "Physics", "fUpshiftWhineStartDelay"));
    QUOR_TRY(out.upshift_rate, number(physics, "Physics", "fUpshiftWhineRate"));
  }
  out.curve_speed = curve_speed;
  out.curve_level = curve_level;
  out.level_offset = setup.gear_trim;
  return out;
}

Result<Settings> Settings::load(const fs::path& root, std::string_view car) {
  QUOR_TRY(const auto setup_bytes, file(root / "audio" / "carsetup.bin", setup_bound));
  const auto setup = quor_formats::audio_car_setup::read(setup_bytes, car);
  if (!setup) return fail("carsetup: " + setup.error().text());
  QUOR_TRY(const std::string envelope, text_file(root, setup->gear_ini));
  QUOR_TRY(const std::string physics, text_file(root, setup->engine_ini));
  QUOR_TRY(const auto info_bytes, file(root / "audio" / "CollisionInfos.bin", collision_audio::max_document_bytes));
  QUOR_TRY(const auto infos, collision_audio::read_infos(info_bytes));
  const auto found = infos.find("Gearwhine");
  if (found == infos.end()) return fail("CollisionInfo Gearwhine absent");
  // The info's top level is in dB; the whine scales by it as a gain.
  const float level = std::pow(10.0f, found->second.max_vol / 20.0f);
  return parse(*setup, envelope, physics, found->second.max_vel, level);
}

Input Input::vehicle(std::span<const std::uint32_t> words) {
  Input in;
  // The record's count is capped at 4 before it indexes the wheel offsets; a larger value reads
  // four wheels.
  const std::uint32_t count = std::min<std::uint32_t>(record::read(words, record::whine_wheel_count), 4);
  float sum = 0.0f;
  for (std::uint32_t w = 0; w < count; ++w) {
    // The offsets are in bytes and the record is in words: 8000 becomes word 2000. An offset past
    // the end reads zeros, so such a wheel counts as lifted and adds no speed.
    const std::size_t base = record::read(words, record::whine_wheel_offsets[w]) / 4u;
    if (record::word_at(words, base + record::wheel_record_contact) == 0) ++in.lifted_wheels;
    const float rate = std::bit_cast<float>(record::word_at(words, base + record::wheel_record_rate));
    const float radius = std::bit_cast<float>(record::word_at(words, base + record::wheel_record_radius));
    sum += rate * radius;
  }
  in.speed = count == 0 ? 0.0f : sum / static_cast<float>(count);
  in.gear = record::read(words, record::gear);
  in.since_shift = record::read(words, record::since_gear_change);
  in.load = record::read(words, record::engine_load);
  // A record too short to say counts as a running engine.
  if (words.size() > record::engine_running.word()) in.running = record::read(words, record::engine_running) != 0;
  in.range_top = record::read(words, record::gear_range_top);
  // This is the record's own wheel count, not the capped one. The test for 0 below keeps it from
  // being divided by.
  const float wheels = static_cast<float>(record::read(words, record::whine_wheel_count));
  if (in.gear != 0 && in.range_top > 90.0f && wheels != 0.0f) {
    in.range_top = record::read(words, record::gear_range_span) / wheels * record::read(words, record::gear_range_ratio);
  }
  in.range_bottom = record::read(words, record::gear_range_bottom);
  return in;
}

std::uint64_t Voice::pack() const noexcept {
  if (!present) return 0;
  const float p = std::isnan(pitch) ? 0.0f : std::clamp(pitch, 0.0f, 6.0f);
  // The clamp to 6 makes the largest value 60000, which fits the 16 bits set aside for it;
  // unclamped, 7 would give 70000 and run into the preset.
  const auto pitch_bits = static_cast<std::uint64_t>(std::lround(p * 10000.0f));
  // Adding 1 keeps a present voice from packing to 0, the word for an absent one: a level of 0 dB,
  // pitch 0, preset 0 and counter 0 would otherwise be all zero bits.
  const auto preset_bits = static_cast<std::uint64_t>(std::min<std::size_t>(preset, 14) + 1);
  return static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(level_db)) | (pitch_bits << 32) | (preset_bits << 48) |
         (static_cast<std::uint64_t>(counter & 0x0f) << 52);
}

std::optional<Voice> Voice::unpack(std::uint64_t word) noexcept {
  if (word == 0) return std::nullopt;
  Voice v;
  v.present = true;
  v.level_db = std::bit_cast<float>(static_cast<std::uint32_t>(word));
  v.pitch = static_cast<float>((word >> 32) & 0xffffu) / 10000.0f;
  const auto preset = static_cast<std::size_t>((word >> 48) & 0xfu);
  v.preset = preset == 0 ? 0 : preset - 1;
  v.counter = static_cast<std::uint8_t>((word >> 52) & 0xfu);
  return v;
}

// The generator in `draw` would stay at 0 for ever if it started there, so a seed of 0 becomes 1.
Whine::Whine(std::shared_ptr<const Settings> settings, std::uint32_t seed)
    : settings_(std::move(settings)), random_(seed == 0 ? 1u : seed) {}

// A xorshift step: the state is also the output, so the same seed and the same inputs repeat the
// same wobbles and delays.
std::uint32_t Whine::draw() noexcept {
  std::uint32_t x = random_;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  random_ = x;
  return x;
}

std::size_t Whine::preset_of(std::uint32_t gear) const noexcept {
  // Neutral and reverse share the first gear's preset. Gears beyond the list take the last one:
  // with six presets, gear 8 gets index 5.
  const std::size_t index = gear == 0 || gear == 9 ? 0 : gear - 1;
  const std::size_t count = settings_->presets.size();
  return count == 0 ? 0 : std::min(index, count - 1);
}

Voice Whine::frame(const Input& in, float dt) {
  const Settings& s = *settings_;
  bool advanced = false;
  // The start counts as one step of the counter, and `advanced` stops the first gear, which
  // differs from the 0 set here, from adding a second.
  if (!started_) {
    started_ = true;
    counter_ = static_cast<std::uint8_t>((counter_ + 1) & 0x0f);
    advanced = true;
    last_gear_ = 0;
    phase_ = 0.0f;
    load_timer_ = 0.0f;
  }

  // Road speed, smoothed in two stages, and in mph for the envelope.
  smooth_first_ += (in.speed - smooth_first_) * 0.1f;
  // The stages move a tenth of the way per call whatever `dt` is, so the smoothing depends on the
  // call rate. From rest at 10 m/s the first call gives 1.0, then 0.1 here, then about 0.022 mph.
  smooth_second_ += (smooth_first_ - smooth_second_) * 0.1f;
  mph_ += (smooth_second_ * 2.2369363f - mph_) * 0.1f;
  // A stopped engine drops the mph to 0 at once, while the two smoothed speeds above go on
  // following the wheels.
  mph_ = in.running ? std::clamp(std::isnan(mph_) ? 0.0f : mph_, 0.0f, 200.0f) : 0.0f;

  // The envelope loops once per `length` at the normal rate's speed.
  const float step = dt * mph_ / s.mph_for_normal_rate;
  // At the normal speed the phase moves by `dt`, at half of it by half as much. A normal rate of 0
  // makes the step infinite or NaN; it is skipped so that it cannot spoil the stored phase.
  if (std::isfinite(step)) phase_ += step;
  if (phase_ >= s.length) phase_ -= s.length;
  float u = s.length > 0.0f ? phase_ / s.length : 0.0f;
  u = std::isfinite(u) ? u - std::floor(u) : 0.0f;
  const float at = u * static_cast<float>(envelope_length);
  const auto i = static_cast<std::size_t>(std::clamp(std::floor(at), 0.0f, static_cast<float>(envelope_length - 1)));
  // The table is a loop, so the last entry blends into the first: a position of 127.5 is halfway
  // between entries 127 and 0.
  const std::size_t next = (i + 1) % envelope_length;
  const float f = at - static_cast<float>(i);
  const float volume = s.volume[i] + (s.volume[next] - s.volume[i]) * f;
  const float envelope_pitch = s.pitch[i] + (s.pitch[next] - s.pitch[i]) * f;

  if (in.gear != last_gear_) {
    upshift_ = in.gear != 9 && in.gear > last_gear_;
    last_gear_ = in.gear;
    if (!advanced) counter_ = static_cast<std::uint8_t>((counter_ + 1) & 0x0f);
  }

  // The upshift's wobble, with one random factor drawn while it waits.
  float upshift_pitch = 1.0f;
  if (in.since_shift <= s.upshift_start_delay || !upshift_) {
    // Redrawn on every waiting frame, then left alone, so the wobble keeps the last value drawn
    // before it began.
    factor_ = static_cast<float>(draw() & 255u) / 256.0f;
  } else {
    const float t = in.since_shift - s.upshift_start_delay;
    // Higher gears wobble longer: a length of 0.25 s lasts 0.75 s in third. As t is above 0 here,
    // t < span also rules out dividing by zero below.
    const float span = s.upshift_length * static_cast<float>(in.gear);
    if (t < span) {
      upshift_pitch = 1.0f + s.upshift_loudness * (1.0f - t / span) *
                                 (1.0f + s.upshift_randomness * (2.0f * factor_ - 1.0f) * 0.01f) *
                                 std::sin(t * s.upshift_rate * 6.2831855f);
    }
  }

  // Light load lets the whine through after a short random delay.
  float load = in.load;
  if (in.load < 0.0f) {
    load_timer_ += dt;
    load = 0.0f;
  } else if (in.load < 0.5f) {
    load_timer_ += dt;
  } else if (load_timer_ > 0.0f) {
    // Reaching half load ends the light spell and draws the delay for the next one, from 0.05 s to
    // 0.5 s (255 x 0.0017647 + 0.05).
    load_delay_ = static_cast<float>(draw() & 255u) * 0.0017647059f + 0.05f;
    load_timer_ = 0.0f;
  }
  // The ramp takes 0.01 s, less than a 16 ms frame, so the fade is nearly a switch once the delay
  // has passed.
  const float load_fade = clamp01((load_timer_ - load_delay_) * 100.0f);

  const float fade_span = s.faded_out_speed - s.full_volume_speed;
  // With limits of 40 and 140 mph, 90 mph gives 0.5. Equal limits would divide by zero, so they
  // act as a plain threshold.
  const float speed_fade = fade_span != 0.0f ? clamp01((s.faded_out_speed - mph_) / fade_span)
                                             : (mph_ < s.faded_out_speed ? 1.0f : 0.0f);
  const float low_speed = mph_ < 10.0f ? mph_ * 0.1f : 1.0f;
  const float wheels = 1.0f - static_cast<float>(in.lifted_wheels) / 8.0f;

  const float m = s.max_low_load_effect;
  // `k` says how far the envelope is flattened to 1. An effect of 0 gives k = 1 and no envelope at
  // all; an effect of 0.5 at load 0.2, with both fades at 1, gives 0.5 + 0.5 x 0.2 = 0.6.
  const float k = std::min(1.0f - m + m * (1.0f - (1.0f - load) * load_fade * speed_fade), 1.0f);
  const float env_volume = 0.5f * volume + 0.5f;
  const float env_pitch = 0.1f * envelope_pitch + 0.9f;
  const float moved_volume = env_volume + (1.0f - env_volume) * k;
  const float moved_pitch = env_pitch + (1.0f - env_pitch) * k;
  float range = (smooth_second_ - in.range_bottom) / (in.range_top - in.range_bottom);
  // An empty speed range divides by zero; 0 then selects the preset's first pitch. The value is
  // not clamped, so a speed above the range raises the pitch past the second one.
  if (!std::isfinite(range)) range = 0.0f;
  const float curve = s.curve_speed != 0.0f
                          ? std::clamp(s.curve_level * smooth_second_ / s.curve_speed, 0.0f, std::max(s.curve_level, 0.0f))
                          : std::max(s.curve_level, 0.0f);
  // Speed beyond the top of the range also costs level: a range of 1.2 takes 0.2 off the linear
  // volume.
  const float reduced = range > 1.0f ? moved_volume - (range - 1.0f) : moved_volume;
  const float linear = low_speed * wheels * reduced * (std::isnan(curve) ? 0.0f : curve);
  // The floor also stands for zero, negative and NaN volumes, which fail both comparisons and so
  // never reach the logarithm.
  float db = -48.0f;
  if (linear >= 1.0f) {
    db = 0.0f;
  } else if (linear > 0.0f) {
    db = std::max(20.0f * std::log10(linear), -48.0f);
  }

  Voice voice;
  voice.counter = counter_;
  if (in.gear == 0) {
    voice.present = true;
    voice.preset = preset_of(last_gear_);
    voice.level_db = -48.0f;
    voice.pitch = 1.0f;
    return voice;
  }
  if (s.presets.empty()) return voice;
  const std::size_t preset = preset_of(in.gear);
  const Settings::Preset& p = s.presets[preset];
  voice.present = true;
  voice.preset = preset;
  // Load moves the level by at most 1 dB when it lies in 0 to 1. This and the trim come after the
  // floor, so the result can fall below -48 dB or rise above 0.
  voice.level_db = db + load - 1.0f + s.level_offset;
  voice.pitch = (p.first + (p.second - p.first) * range) * upshift_pitch * moved_pitch;
  return voice;
}

std::uint64_t CarWhine::tick(CarWhine& car, const std::shared_ptr<const Settings>& settings, std::uint32_t generation,
                             std::uint32_t seed, std::span<const std::uint32_t> state) {
  if (!settings) return 0;
  // Settings are taken only when the whine is made, so new ones need a new generation to be heard.
  // Remaking it also clears the phase, the smoothed speed and the counter.
  if (!car.whine || car.generation != generation) {
    car.whine.emplace(settings, seed);
    car.generation = generation;
  }
  return car.whine->frame(Input::vehicle(state), 0.016f).pack();
}

}  // namespace quor_tools::engine_audio::whine
