#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quor_formats/core/error.hpp"

// A car's camera views (its "cameras.xml", a binary XML document): chase, mounted and head views,
// each with named tuning parameters that the camera installer asks for by name.
namespace quor_formats::vehicle_views {

enum class Kind : std::uint8_t { chase, mounted, head };

using Vector = std::array<float, 3>;
// A parameter's value: scalar, vector (x, y, z) or flag.
using Value = std::variant<float, Vector, bool>;

struct View {
  Kind kind = Kind::chase;
  std::string identifier;
  std::optional<std::string> reverse_camera;
  bool hidden = false;
  std::string transition_type;
  float transition_speed = 0.0f;
  float transition_strength = 0.0f;
  std::vector<std::pair<std::string, Value>> parameters;  // in file order; names may repeat

  // The first parameter whose name, trimmed of white space, equals `name` decides: its payload
  // when it holds the asked kind of value, else nothing.
  std::optional<bool> flag(std::string_view name) const;
  std::optional<float> scalar(std::string_view name) const;
  std::optional<Vector> vector(std::string_view name) const;
};

struct Views {
  std::string name;
  std::vector<View> views;
};

[[nodiscard]] Result<Views> read(std::span<const std::uint8_t> bytes);

}  // namespace quor_formats::vehicle_views
