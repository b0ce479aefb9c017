#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quor_app/core/result.hpp"
#include "quor_formats/container/binxml.hpp"
#include "quor_formats/container/pssg.hpp"

// Where each car model's headlights sit, found once per race from the model's high-detail scene
// and its parts file, and the world-space headlight frame of a car each presented frame: an
// origin between the two lamps, a beam direction and an up vector. Every failure is a message;
// nothing is logged here.
namespace quor_app::headlight_frame {

using Vec3 = std::array<float, 3>;
// Column-major 4 x 4, translation in elements 12 to 14.
using Matrix = std::array<float, 16>;

// The raw data of one lamp joint's "BOUNDINGBOX" and "TRANSFORM" children.
struct Candidate {
  std::vector<std::vector<std::uint8_t>> bounds;
  std::vector<std::vector<std::uint8_t>> transforms;
};

inline constexpr std::string_view glass_pair = "canonical-LOD0-glass-pair";
inline constexpr std::string_view pod_pair = "canonical-LOD0-pod-pair";
inline constexpr std::string_view default_pair = "source-original-default-pair";

// One distinct car model: which pair gave its lamp point, and the point in the model's space.
struct Descriptor {
  std::string source;
  Vec3 point{};

  bool operator==(const Descriptor&) const = default;
};

// The lamp point of a model's high-detail scene and parts file (its "PARTS" element's light ray
// offsets): the front glass pair, else the reflector pod pair, else a default point.
[[nodiscard]] Result<Descriptor> descriptor(const quor_formats::pssg::Tree& tree,
                                            const quor_formats::binxml::Document& parts);

// One lamp's point: the centre of its bounds moved by its transform's translation.
[[nodiscard]] Result<Vec3> selected_point(const Candidate& candidate);

struct Frame {
  Vec3 origin{};
  Vec3 direction{};  // unit
  Vec3 up{};         // unit, at right angles to the direction

  bool operator==(const Frame&) const = default;
};

struct Slot {
  Matrix anchor{};  // from the model's space to the car body's presentation space
  std::size_t descriptor = 0;
};

class Prepared {
 public:
  Prepared() = default;
  Prepared(std::vector<Descriptor> descriptors, std::vector<Slot> slots)
      : descriptors_(std::move(descriptors)), slots_(std::move(slots)) {}

  // Car `slot`'s frame at the car's world matrix: nothing for beam mode 0 (lights off), the
  // shallow beam for mode 1, the steep beam for any other mode.
  [[nodiscard]] Result<std::optional<Frame>> frame(std::size_t slot, const Matrix& car, std::uint8_t mode) const;

  const std::vector<Descriptor>& descriptors() const noexcept { return descriptors_; }
  const std::vector<Slot>& slots() const noexcept { return slots_; }

 private:
  std::vector<Descriptor> descriptors_;
  std::vector<Slot> slots_;
};

class Preparation {
 public:
  Preparation() = default;
  // The descriptors already found, every anchor empty; fails when a car maps past them.
  [[nodiscard]] static Result<Preparation> make(std::vector<Descriptor> descriptors, std::vector<std::size_t> mapping);

  // Each model's descriptor from "cars/{stem}/{stem}_highLOD.pssg" and "cars/{stem}/{stem}.ned";
  // `mapping` gives each car of the field, in field order, its model's index.
  [[nodiscard]] static Result<Preparation> load(const std::filesystem::path& game_root,
                                                std::span<const std::string> model_stems,
                                                std::vector<std::size_t> mapping);

  // The model's anchor, once per model, every element finite.
  [[nodiscard]] Result<> retain_anchor(std::size_t descriptor, const Matrix& anchor);
  // A slot per car once every model has its anchor.
  [[nodiscard]] Result<Prepared> finish() const;

  const std::vector<Descriptor>& descriptors() const noexcept { return descriptors_; }
  const std::vector<std::size_t>& mapping() const noexcept { return mapping_; }

 private:
  std::vector<Descriptor> descriptors_;
  std::vector<std::optional<Matrix>> anchors_;
  std::vector<std::size_t> mapping_;
};

}  // namespace quor_app::headlight_frame
