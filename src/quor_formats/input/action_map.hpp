#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quor_formats/core/error.hpp"

// Controller presets: one `ActionMap` naming a device type and control scheme, holding one
// `Action` per game action, each listing the `Axis` elements bound to it with their
// calibration. Texts are owned copies of the attribute values exactly as written.
namespace quor_formats::action_map {

class CalibrationType {
 public:
  enum Code : std::uint8_t {
    uni_directional_positive = 0,
    uni_directional_negative = 1,
    bi_directional_upper = 2,
    bi_directional_lower = 3,
  };

  constexpr CalibrationType(Code code = uni_directional_positive) : code_(code) {}
  constexpr Code code() const { return code_; }

  // "uniDirectionalPositive", "uniDirectionalNegative", "biDirectionalUpper",
  // "biDirectionalLower", exactly as written; none for anything else.
  static std::optional<CalibrationType> from_name(std::string_view name);

  bool operator==(const CalibrationType&) const = default;

 private:
  Code code_;
};

struct Axis {
  std::string axis_name;
  std::string device_name;
  CalibrationType base_calibration;
  // Absent values stay absent; the caller fills in its own defaults.
  std::optional<float> dead_zone;
  std::optional<float> saturation;
  std::optional<float> threshold;
};

struct Action {
  std::string action_name;
  std::vector<Axis> axes;  // at most 32
};

struct ActionMap {
  std::string device_type;
  std::string scheme_type;
  std::int32_t priority = 0;
  std::vector<Action> actions;  // at most 512
};

inline constexpr std::size_t max_bytes = 1'048'576;
inline constexpr std::size_t max_actions = 512;
inline constexpr std::size_t max_axes = 32;

[[nodiscard]] Result<ActionMap> read(std::span<const std::uint8_t> bytes);

}  // namespace quor_formats::action_map
