/*
 * Mixes one-shots and looped slots of a bank's varieties into stereo frames. Calls to start,
 * looped, stop and hush only change voice state; sample then reads that state, adds up one output
 * frame and moves each voice on by its step. Both kinds of voice choose their sound through pick,
 * which shares one random seed and one record of last picks across the mixer. prepare should come
 * before the other calls, because it does the allocations they would otherwise make on first use.
 */
#include "quor_tools/audio/collision_mixer.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace quor_tools::collision_audio {
namespace {

// A sound without samples counts as 0 frames, and a channel count of 0 is read as 1 so the
// division holds.
std::size_t frames_of(const hud_audio::Sound& sound) {
  const std::size_t channels = std::max<std::size_t>(sound.channels, 1);
  return sound.samples ? sound.samples->size() / channels : 0;
}

// The first channel of the sound between frames i and j, t of the way.
float value_at(const hud_audio::Sound& sound, std::size_t i, std::size_t j, double t) {
  const std::size_t channels = std::max<std::size_t>(sound.channels, 1);
  const std::vector<float>& v = *sound.samples;
  // Samples are interleaved, so frame i starts at i * channels. The caller must pass frames that
  // exist and a sound whose samples are not null.
  const float a = v[i * channels];
  const float b = v[j * channels];
  return a + (b - a) * static_cast<float>(t);
}

}  // namespace

Mixer::Mixer(std::shared_ptr<const Bank> bank, std::uint32_t rate) : bank_(std::move(bank)), rate_(rate) {}

void Mixer::prepare(std::size_t loop_slots) {
  // Only ever grows the list, so loops already playing keep their slots.
  if (loops_.size() < loop_slots) loops_.resize(loop_slots);
  // No sample is this index, so a variety never picked plays as one without an entry.
  for (const auto& [name, variety] : bank_->varieties) picked_.try_emplace(name, never_picked);
}

std::optional<std::size_t> Mixer::pick(std::string_view name) {
  const Variety* variety = bank_->variety(name);
  if (variety == nullptr || variety->samples.empty()) return std::nullopt;
  const auto last = picked_.find(name);
  const auto& samples = variety->samples;
  // Never the same sample twice in a row, unless there is nothing else to play.
  const bool avoid = last != picked_.end() && last->second != never_picked && samples.size() > 1 &&
                     std::ranges::any_of(samples, [&](std::size_t s) { return s != last->second; });
  // Counts list entries, not distinct sounds, so a sample listed twice is twice as likely. With
  // samples {1, 2} and 1 played last, the count is 1 and the choice must be 2.
  const std::size_t count =
      avoid ? static_cast<std::size_t>(std::ranges::count_if(samples, [&](std::size_t s) { return s != last->second; }))
            : samples.size();
  // The unsigned product wraps by design. The shift drops the low bits, which repeat with short
  // periods in this kind of generator.
  seed_ = seed_ * 1664525u + 1013904223u;
  std::size_t k = (seed_ >> 8) % count;
  std::size_t choice = samples.front();
  for (const std::size_t s : samples) {
    if (avoid && s == last->second) continue;
    if (k-- == 0) {
      choice = s;
      break;
    }
  }
  // After prepare the entry exists and is overwritten in place; the emplace below allocates, and
  // serves a mixer that was not prepared.
  if (last != picked_.end()) {
    last->second = choice;
  } else {
    picked_.emplace(std::string(name), choice);
  }
  return choice;
}

// Source frames to advance per output frame: a 24000 Hz sound at a 48000 Hz output and factor 1
// moves 0.5 a frame.
double Mixer::step_of(std::size_t sound, float rate_factor) const {
  return static_cast<double>(rate_factor) * static_cast<double>(bank_->sounds[sound].rate) / static_cast<double>(rate_);
}

bool Mixer::start(std::string_view variety, std::array<float, 2> gains, float rate_factor, float level) {
  // Written as a negation so that a NaN level is refused too. It comes before pick, so a start
  // refused here does not change the seed or the last pick.
  if (!(level > 0.0f) || shot_count_ == max_shots) return false;
  const auto sound = pick(variety);
  if (!sound || *sound >= bank_->sounds.size()) return false;
  shots_[shot_count_++] = Shot{*sound, 0.0, step_of(*sound, rate_factor), {level * gains[0], level * gains[1]}};
  return true;
}

void Mixer::looped(std::size_t slot, std::string_view variety, std::array<float, 2> gains, float rate_factor,
                   float level) {
  if (loops_.size() <= slot) loops_.resize(slot + 1);
  Loop& loop = loops_[slot];
  // The variety is looked up only when the slot is idle. A playing slot keeps its sound whatever
  // name is passed, so changing the sound takes a stop first.
  if (!loop.active) {
    const auto sound = pick(variety);
    if (!sound || *sound >= bank_->sounds.size()) return;
    const double step = step_of(*sound, rate_factor);
    // The step begins at its target, so a new loop fades in from silence without a slide in pitch.
    loop = Loop{true, *sound, 0.0, step, step, {0.0f, 0.0f}, {0.0f, 0.0f}};
  }
  const float g = std::max(level, 0.0f);
  loop.target_gains = {g * gains[0], g * gains[1]};
  loop.target_step = step_of(loop.sound, rate_factor);
}

void Mixer::stop(std::size_t slot) {
  // Cuts the loop at once, with no glide; a slot beyond the list is ignored.
  if (slot < loops_.size()) loops_[slot].active = false;
}

void Mixer::hush() {
  for (Loop& loop : loops_) {
    // The loop stays active and keeps advancing, so a later looped call on the slot raises the
    // same sound again.
    if (loop.active) loop.target_gains = {0.0f, 0.0f};
  }
}

std::array<float, 2> Mixer::sample() {
  std::array<float, 2> out{};
  // No increment in the loop header: after a removal the voice moved into place k has yet to be
  // mixed.
  for (std::size_t k = 0; k < shot_count_;) {
    Shot& shot = shots_[k];
    const hud_audio::Sound& sound = bank_->sounds[shot.sound];
    const std::size_t frames = frames_of(sound);
    const auto i = static_cast<std::size_t>(std::floor(shot.position));
    // Interpolation needs a following frame, so a shot ends on reaching its last one. A sound of 0
    // frames ends here as well.
    if (i + 1 < frames) {
      const float v = value_at(sound, i, i + 1, shot.position - static_cast<double>(i));
      out[0] += shot.gains[0] * v;
      out[1] += shot.gains[1] * v;
      shot.position += shot.step;
      ++k;
    } else {
      // The voice ended: the last one takes its place.
      shots_[k] = shots_[--shot_count_];
    }
  }
  for (Loop& loop : loops_) {
    if (!loop.active) continue;
    const hud_audio::Sound& sound = bank_->sounds[loop.sound];
    const std::size_t frames = frames_of(sound);
    // Also keeps the modulo below from dividing by zero; such a loop stays active but silent.
    if (frames <= 1) continue;
    // Each frame closes 0.2 % of the remaining gap, so about 63 % of a change is done after 500
    // frames.
    for (std::size_t c = 0; c < 2; ++c) loop.gains[c] += (loop.target_gains[c] - loop.gains[c]) * 0.002f;
    loop.step += (loop.target_step - loop.step) * 0.002;
    const auto i = static_cast<std::size_t>(std::floor(loop.position)) % frames;
    // The last frame blends into the first, which carries the wave across the loop point.
    const std::size_t j = i + 1 < frames ? i + 1 : 0;
    const float v = value_at(sound, i, j, loop.position - std::floor(loop.position));
    out[0] += loop.gains[0] * v;
    out[1] += loop.gains[1] * v;
    // fmod keeps the fraction when wrapping, so the pitch stays even across the loop point.
    loop.position = std::fmod(loop.position + loop.step, static_cast<double>(frames));
  }
  return out;
}

}  // namespace quor_tools::collision_audio
