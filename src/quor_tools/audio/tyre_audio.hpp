#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_tools/core/result.hpp"

namespace quor_formats::binxml {
struct Element;
}

// The tyre sound bank: the surface bank's samples, the collision infos that map a wheel's speed
// to level and pitch (each with its own samples), the five infos of each audio material's tyre
// modes and each material's kick-up knocks. Read once per race, strictly: unnamed entries and
// numbers that do not read fail the load. Shared read-only by the tyre drivers on the game
// thread and the tyre mixers on the audio thread.
namespace quor_tools::tyre_audio {

struct ColInfo {
  std::string name;
  float min_vel = 0.0f;
  float max_vel = 0.0f;
  float min_vol = 0.0f;
  float max_vol = 0.0f;
  float min_pitch = 0.0f;
  float max_pitch = 0.0f;
  std::vector<std::size_t> samples;  // into Bank::samples
};

// The tyre modes in slot order.
enum class Mode : std::uint8_t { rolling, peeling, sliding, skidding, scrubbing };
inline constexpr std::size_t mode_count = 5;
using ModeSet = std::array<std::optional<std::size_t>, mode_count>;  // into Bank::infos

struct Kick {
  std::array<std::optional<std::size_t>, 3> impacts{};  // into Bank::infos
  float multiplier = 0.0f;
};

struct Bank {
  std::vector<std::shared_ptr<const std::vector<float>>> samples;  // mono values
  std::vector<std::uint32_t> rates;
  std::vector<ColInfo> infos;
  std::map<std::string, ModeSet, std::less<>> materials;
  std::map<std::string, Kick, std::less<>> kicks;

  // Reads "CMSamples.dic", "car_surfaces.WIP" and the four documents in root/"audio".
  [[nodiscard]] static Result<std::shared_ptr<const Bank>> load(const std::filesystem::path& root);
};

// Bounds of the files the load reads.
inline constexpr std::size_t dictionary_bound = 16u << 20;
inline constexpr std::size_t bank_bound = 64u << 20;
inline constexpr std::size_t document_bound = 16u << 20;

// The whole file, or "{path}: {system error}", or "tyre audio source exceeds bound" past `bound`.
[[nodiscard]] Result<std::vector<std::uint8_t>> read(const std::filesystem::path& path, std::size_t bound);

// The first attribute of that name, or nothing.
std::optional<std::string_view> attr(const quor_formats::binxml::Element& element, std::string_view name);

}  // namespace quor_tools::tyre_audio
