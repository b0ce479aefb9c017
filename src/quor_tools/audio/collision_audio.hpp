#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_tools/audio/hud_audio.hpp"
#include "quor_tools/core/result.hpp"

namespace quor_formats::binxml {
struct Element;
}

// The collision sound bank: the decoded samples of the collision and mechanical banks, the sample
// varieties (interchangeable samples with a hearing distance), the collision curves (strength to
// level and pitch), the impact varieties (three curves per impact kind) and the audio materials
// (the scrape curve of each surface). Read once per race and shared read-only by the listener on
// the game thread and the mixer on the audio thread. The two document readers here serve the
// other sound banks too.
namespace quor_tools::collision_audio {

// A set of interchangeable samples and the distances over which the sound fades out.
struct Variety {
  std::vector<std::size_t> samples;  // into Bank::sounds, in document order; may be empty
  float min_dist = 1.0f;             // full level up to here
  float max_dist = 2.0f;             // silent from here on
};

// One collision info: an input strength range mapped to level (dB) and pitch.
struct Curve {
  std::string variety;  // empty when the document names none
  float min_vel = 0.0f;
  float max_vel = 0.0f;
  float min_vol = 0.0f;
  float max_vol = 0.0f;
  float min_pitch = 0.0f;
  float max_pitch = 0.0f;
};

using Infos = std::map<std::string, Curve, std::less<>>;
using Varieties = std::map<std::string, Variety, std::less<>>;

struct Bank {
  std::vector<hud_audio::Sound> sounds;
  Varieties varieties;
  Infos infos;
  std::map<std::string, std::array<std::string, 3>, std::less<>> impacts;
  std::map<std::string, std::string, std::less<>> materials;  // audio material -> scrape info

  // Reads "audio/CMSamples.dic", the two sample banks and the four documents under `root`.
  [[nodiscard]] static Result<std::shared_ptr<const Bank>> load(const std::filesystem::path& root);

  struct BankFile {
    std::string name;
    std::span<const std::uint8_t> bytes;
  };
  // The bank from the files' bytes. Every sample of the first bank is decoded; samples of the
  // others only when a variety names them.
  [[nodiscard]] static Result<Bank> parse(std::span<const std::uint8_t> dictionary, std::span<const BankFile> banks,
                                          std::span<const std::uint8_t> varieties,
                                          std::span<const std::uint8_t> infos,
                                          std::span<const std::uint8_t> impact_varieties,
                                          std::span<const std::uint8_t> materials);

  const Curve* curve(std::string_view info) const;
  const Variety* variety(std::string_view name) const;
};

// The largest dictionary and document the loaders read, and the largest sample bank.
inline constexpr std::size_t max_document_bytes = 16u << 20;
inline constexpr std::size_t max_bank_bytes = hud_audio::max_file_bytes;

// The first attribute of that name, or nothing.
std::optional<std::string_view> attr(const quor_formats::binxml::Element& element, std::string_view name);

// "CollisionInfos.bin": the curves by name, presets applied.
[[nodiscard]] Result<Infos> read_infos(std::span<const std::uint8_t> document);

// Finds a bank's sample by name: its index into the caller's sound list, nothing when it has
// none, or an error that ends the read.
using Resolver = std::function<Result<std::optional<std::size_t>>(std::string_view bank, std::string_view sample)>;

// "audioVarieties.bin": the varieties of the given banks, their samples found by `resolve`.
[[nodiscard]] Result<Varieties> read_varieties(std::span<const std::uint8_t> document,
                                               std::span<const std::string> banks, const Resolver& resolve);

// The vertical extent of a car's collision mesh, in car space.
struct Heights {
  float bottom = 0.0f;
  float top = 0.0f;

  // From "cars/{stem}/{stem}.ned" under `root`.
  [[nodiscard]] static Result<Heights> of(const std::filesystem::path& root, std::string_view stem);
};

// The position in 0..1 of x along a curve's strength range (1 above a range of no width, else 0).
float along(const Curve& curve, float x);
// The curve's level at t, clamped to -48..0 dB, and its pitch, clamped to 0.5..2.
float level_at(const Curve& curve, float t);
float pitch_at(const Curve& curve, float t);

}  // namespace quor_tools::collision_audio
