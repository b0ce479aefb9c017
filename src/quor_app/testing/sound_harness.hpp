#pragma once

// Test support for the sound modules: the race application put together on an installation as a
// window-less drive, with the engine's offline audio output and the race's sound steps, run tick
// by tick with a script. After every tick 768 frames (one 0.016 s tick at 48000 Hz) are pulled
// from the output, so the mix lines up with the ticks; the mix can be written as a 48000 Hz
// stereo WAV file for a reviewer to listen to.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_app/assembly.hpp"
#include "quor_app/core/result.hpp"
#include "quor_base/result.hpp"
#include "quor_engine/app/app.hpp"
#include "quor_engine/audio/output.hpp"

namespace quor_app::test {

// Frames of the mix per simulation tick.
inline constexpr std::size_t frames_per_tick = 768;
inline constexpr std::uint32_t wav_rate = 48000;

// The race application's sound steps, in the assembly's order.
inline constexpr std::array<std::string_view, 3> sound_steps = {"audio_mix::Table::load", "engine_sound", "hud_sound"};
// The race's steps with its car sounds.
inline constexpr std::array<std::string_view, 4> car_sound_steps = {"audio_mix::Table::load", "collision_sound",
                                                                    "hud_sound", "tyre_sound"};

struct SoundRun {
  std::vector<float> mix;  // interleaved stereo, frames_per_tick frames per tick run
  std::uint64_t ticks = 0;
  std::string out;  // standard output and error of the whole run
  std::string err;
};

// Called after each tick's update, before its frames are pulled: tick counts from 1.
using SoundScript = std::function<void(quor_engine::App& app, std::uint64_t tick)>;

// Puts the drive together with `args` (a window-less drive: "--headless --drive --drive-ticks
// N ..."), with every built step and every step a window-less run goes on without, then the
// offline output and the sound steps (or only those of `steps`), and runs at most `ticks` ticks
// (fewer when the run ends).
[[nodiscard]] inline Result<SoundRun> sound_run(std::vector<std::string> args, std::uint64_t ticks,
                                                const SoundScript& script = {},
                                                std::span<const std::string_view> steps = sound_steps) {
  namespace a = assembly;
  std::vector<a::Step> built;
  const std::vector<std::string_view> on_the_race_package{"append_car", "load_livery", "final_resources"};
  for (const a::Step& step : a::steps()) {
    const bool waits = std::find(on_the_race_package.begin(), on_the_race_package.end(), step.name) !=
                       on_the_race_package.end();
    if (!waits && (step.install || step.soft != a::Soft::no || a::window_less_passes(step.name))) {
      built.push_back(step);
    }
  }
  a::Assembly assembly;
  assembly.args = std::move(args);
  SoundRun run;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const auto finish = [&] {
    run.out = testing::internal::GetCapturedStdout();
    run.err = testing::internal::GetCapturedStderr();
  };
  if (auto made = a::run(built, assembly); !made) {
    finish();
    return std::unexpected(made.error() + "\n" + run.out + run.err);
  }
  if (assembly.app == nullptr) {
    finish();
    return std::unexpected("no application was made");
  }
  quor_engine::App& app = *assembly.app;
  app.add_plugin(quor_engine::audio::output::offline_plugin());
  for (const std::string_view name : steps) {
    for (const a::Step& step : a::steps()) {
      if (step.name != name || !step.install) continue;
      if (auto installed = step.install(assembly); !installed) {
        finish();
        return std::unexpected(std::string(name) + ": " + installed.error());
      }
    }
  }
  run.mix.reserve(ticks * frames_per_tick * 2);
  for (std::uint64_t tick = 1; tick <= ticks; ++tick) {
    app.update();
    if (script) script(app, tick);
    auto* output = app.world().resource_mut<quor_engine::audio::output::Output>();
    auto frames = output->pull(frames_per_tick);
    if (!frames) {
      finish();
      return std::unexpected(frames.error());
    }
    run.mix.insert(run.mix.end(), frames->begin(), frames->end());
    run.ticks = tick;
    if (app.exit_requested()) break;
  }
  finish();
  return run;
}

// Writes interleaved stereo as a 16-bit PCM WAV file at 48000 Hz; values are held to -1..1.
inline void write_wav(const std::filesystem::path& path, const std::vector<float>& interleaved) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.put(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const auto u16 = [&](std::uint16_t v) {
    out.put(static_cast<char>(v & 0xff));
    out.put(static_cast<char>(v >> 8));
  };
  const auto data = static_cast<std::uint32_t>(interleaved.size() * 2);
  out.write("RIFF", 4);
  u32(36 + data);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(2);
  u32(wav_rate);
  u32(wav_rate * 4);
  u16(4);
  u16(16);
  out.write("data", 4);
  u32(data);
  for (const float value : interleaved) {
    const float held = std::isfinite(value) ? std::clamp(value, -1.0f, 1.0f) : 0.0f;
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(held * 32767.0f))));
  }
}

// A WAV file written by write_wav, read back as interleaved floats; empty when it is not one.
inline std::vector<float> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44 || std::string_view(bytes.data(), 4) != "RIFF" || std::string_view(bytes.data() + 8, 8) != "WAVEfmt ") {
    return {};
  }
  const auto le16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      (static_cast<std::uint8_t>(bytes[at + 1]) << 8));
  };
  const auto le32 = [&](std::size_t at) { return std::uint32_t{le16(at)} | (std::uint32_t{le16(at + 2)} << 16); };
  if (le16(20) != 1 || le16(22) != 2 || le32(24) != wav_rate || le16(34) != 16) return {};
  const std::uint32_t data = le32(40);
  if (44 + std::size_t{data} > bytes.size()) return {};
  std::vector<float> out(data / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<float>(static_cast<std::int16_t>(le16(44 + 2 * i))) / 32767.0f;
  }
  return out;
}

// The amplitude of a sine of `hertz` in the left channel of `frames` frames from `first`
// (Goertzel's single-bin transform).
inline double tone_level(const std::vector<float>& interleaved, std::size_t first, std::size_t frames, double hertz) {
  const double w = 2.0 * 3.14159265358979323846 * hertz / wav_rate;
  const double c = 2.0 * std::cos(w);
  double s1 = 0.0;
  double s2 = 0.0;
  for (std::size_t i = first; i < first + frames && 2 * i < interleaved.size(); ++i) {
    const double s = interleaved[2 * i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
  return 2.0 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(frames);
}

}  // namespace quor_app::test
