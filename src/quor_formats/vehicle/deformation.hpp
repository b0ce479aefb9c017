#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "quor_formats/core/error.hpp"

namespace quor_formats::binxml {
struct Attribute;
struct Document;
}  // namespace quor_formats::binxml
namespace quor_formats::pssg {
class Tree;
}

// Body-deformation settings of one car: the strength boxes and global factors of its damage
// document, the factors of the deformation consumers, and the bounds of the player model's LOD1
// joints.
namespace quor_formats::deformation {

// Word positions of the settings block.
inline constexpr std::size_t block_words = 1045;
inline constexpr std::size_t max_boxes = 32;
inline constexpr std::size_t box_words = 32;
inline constexpr std::size_t box_count_word = 1024;

// One block for direct upload: 32 strength-box slots of 32 words, the box count (an unsigned
// integer, word 1024) and the global factors (words 1029 to 1044). Every word but 1024 holds
// the bits of an f32.
struct Settings {
  std::array<std::uint32_t, block_words> words{};

  float value(std::size_t word) const;
  void set(std::size_t word, float value);
  std::uint32_t box_count() const { return words[box_count_word]; }
};

struct ConsumerSettings {
  float smash_light_cluster = 0.1f;
  float wheel_deformation_amount = 0.25f;
  float wheel_movement_level = 0.8f;

  bool operator==(const ConsumerSettings&) const = default;
};

struct Lod1Bounds {
  std::array<float, 4> min{};  // fourth value 1
  std::array<float, 4> max{};  // fourth value 1
  std::uint32_t selected_joints = 0;
  std::uint32_t excluded_joints = 0;  // joints whose id contains "aerial"
};

[[nodiscard]] Result<Settings> settings(const binxml::Document& document);
[[nodiscard]] Result<ConsumerSettings> consumer_settings(const binxml::Document& document);
[[nodiscard]] Result<Lod1Bounds> player_lod1_bounds(const pssg::Tree& tree);

// A decimal number, finite and of magnitude at most 10000; absent gives `fallback`.
[[nodiscard]] Result<float> scalar(std::span<const binxml::Attribute> attributes, std::string_view name, float fallback);

// "transform" (16 numbers) or "size" (3 numbers), separated by white space, each by the scalar
// rule; absent gives `fallback`.
template <std::size_t N>
  requires(N == 16 || N == 3)
[[nodiscard]] Result<std::array<float, N>> array(std::span<const binxml::Attribute> attributes,
                                                 const std::array<float, N>& fallback);

}  // namespace quor_formats::deformation
